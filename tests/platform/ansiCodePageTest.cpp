#include "platform/ansiCodePage.h"

#include "support/scopedVariable.h"
#include "support/tempMachine.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;
using namespace platform;

// The C library's newlocale keeps the list it splits LOCPATH into (some bytes a call), and these tests set
// LOCPATH: the leak checker of the sanitizer build is told to pass over it.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:__argz_add_sep\n";
}

namespace {

// The locales Debian's Wine 8 was run in, with the ANSI code page it gave its programs (GetACP of a program
// run in that locale, as the probe below asks it).
struct TLocaleCase {
    const char* Locale;
    unsigned CodePage;
};

class LocaleCodePageTest : public testing::TestWithParam<TLocaleCase> {};

TEST_P(LocaleCodePageTest, IsTheOneWineGives) {
    EXPECT_EQ(AnsiCodePageOfLocale(GetParam().Locale), GetParam().CodePage) << GetParam().Locale;
}

INSTANTIATE_TEST_SUITE_P(
    Measured, LocaleCodePageTest,
    testing::Values(
        TLocaleCase{"", 1252}, TLocaleCase{"C", 1252}, TLocaleCase{"POSIX", 1252},
        TLocaleCase{"C.UTF-8", 1252}, TLocaleCase{"en_US.UTF-8", 1252}, TLocaleCase{"de_DE.ISO-8859-1", 1252},
        TLocaleCase{"fr_FR.UTF-8", 1252}, TLocaleCase{"es_ES.UTF-8", 1252}, TLocaleCase{"pt_BR.UTF-8", 1252},
        TLocaleCase{"nl_NL.UTF-8", 1252}, TLocaleCase{"sv_SE.UTF-8", 1252}, TLocaleCase{"fi_FI.UTF-8", 1252},
        TLocaleCase{"cs_CZ.UTF-8", 1250}, TLocaleCase{"pl_PL.UTF-8", 1250}, TLocaleCase{"hu_HU.UTF-8", 1250},
        TLocaleCase{"sk_SK.UTF-8", 1250}, TLocaleCase{"ro_RO.UTF-8", 1250}, TLocaleCase{"hr_HR.UTF-8", 1250},
        TLocaleCase{"sl_SI.UTF-8", 1250}, TLocaleCase{"sq_AL.UTF-8", 1250},
        TLocaleCase{"sr_RS.UTF-8@latin", 1250}, TLocaleCase{"ru_RU.UTF-8", 1251},
        TLocaleCase{"uk_UA.UTF-8", 1251}, TLocaleCase{"bg_BG.UTF-8", 1251}, TLocaleCase{"be_BY.UTF-8", 1251},
        TLocaleCase{"mk_MK.UTF-8", 1251}, TLocaleCase{"mn_MN.UTF-8", 1251}, TLocaleCase{"tt_RU.UTF-8", 1251},
        TLocaleCase{"uz_UZ.UTF-8@cyrillic", 1251}, TLocaleCase{"el_GR.UTF-8", 1253},
        TLocaleCase{"tr_TR.UTF-8", 1254}, TLocaleCase{"he_IL.UTF-8", 1255}, TLocaleCase{"ar_EG.UTF-8", 1256},
        TLocaleCase{"fa_IR.UTF-8", 1256}, TLocaleCase{"ur_PK.UTF-8", 1256}, TLocaleCase{"et_EE.UTF-8", 1257},
        TLocaleCase{"lt_LT.UTF-8", 1257}, TLocaleCase{"lv_LV.UTF-8", 1257}, TLocaleCase{"vi_VN.UTF-8", 1258},
        TLocaleCase{"th_TH.UTF-8", 874}, TLocaleCase{"ja_JP.UTF-8", 932}, TLocaleCase{"ja_JP.EUC-JP", 932},
        TLocaleCase{"zh_CN.UTF-8", 936}, TLocaleCase{"zh_SG.UTF-8", 936}, TLocaleCase{"ko_KR.UTF-8", 949},
        TLocaleCase{"zh_TW.UTF-8", 950}, TLocaleCase{"zh_HK.UTF-8", 950},
        // Languages Windows writes in Unicode only.
        TLocaleCase{"hi_IN.UTF-8", 65001}, TLocaleCase{"ka_GE.UTF-8", 65001},
        TLocaleCase{"kk_KZ.UTF-8", 65001},
        // A language with a region that Wine does not know, or that it knows only with a script, is 1252.
        TLocaleCase{"ar_IN.UTF-8", 1252}, TLocaleCase{"ru_UA.UTF-8", 1252}, TLocaleCase{"tr_CY.UTF-8", 1252},
        TLocaleCase{"be_BY.UTF-8@latin", 1252}, TLocaleCase{"tt_RU.UTF-8@iqtelif", 1251},
        TLocaleCase{"ja", 932}, TLocaleCase{"zh", 936}, TLocaleCase{"ky_KG.UTF-8", 1251},
        TLocaleCase{"tk_TM.UTF-8", 1250}, TLocaleCase{"ug_CN.UTF-8", 1256}, TLocaleCase{"am_ET.UTF-8", 65001},
        TLocaleCase{"sr_RS.UTF-8", 1252}, TLocaleCase{"sr_ME.UTF-8", 1252}, TLocaleCase{"bs_BA.UTF-8", 1252},
        TLocaleCase{"az_AZ.UTF-8", 1252}, TLocaleCase{"uz_UZ.UTF-8", 1252}));

// ---- The environment, judged by real Wine ----

const fs::path WineLoader = "/usr/lib/wine/wine64";
const fs::path WineServer = "/usr/lib/wine/wineserver";

std::string RunText(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    pclose(pipe);
    return out;
}

class EnvironmentCodePageTest : public testing::Test {
protected:
    void SetUp() override {
        if (RunText("command -v localedef").empty() || !fs::exists("/usr/share/i18n/locales/ja_JP"))
            GTEST_SKIP() << "the C library's locale sources (Debian's locales) are not installed";
        FLocales = FMachine.Root() / "locales";
        fs::create_directories(FLocales);
        // Locales made for the test only, found by the C library (and Wine) through LOCPATH.
        for (const char* locale : {"ja_JP", "ru_RU"}) {
            const std::string command = "localedef -i " + std::string(locale) + " -f UTF-8 '" +
                                        (FLocales / (std::string(locale) + ".UTF-8")).string() +
                                        "' >/dev/null 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
    }

    TTempMachine FMachine;
    fs::path FLocales;
};

struct TEnvironmentCase {
    const char* LcAll;
    const char* LcCtype;
    const char* Lang;
    const char* LcMessages;
    unsigned CodePage;
};

// LC_ALL, then LC_CTYPE, then LANG; an empty variable counts as unset; a character locale the machine lacks
// leaves the C locale and 1252, while the other categories play no part.
constexpr TEnvironmentCase EnvironmentCases[] = {
    {nullptr, nullptr, nullptr, nullptr, 1252},
    {nullptr, nullptr, "ja_JP.UTF-8", nullptr, 932},
    {nullptr, "ru_RU.UTF-8", "ja_JP.UTF-8", nullptr, 1251},
    {"ru_RU.UTF-8", nullptr, "ja_JP.UTF-8", nullptr, 1251},
    {"", "ru_RU.UTF-8", "ja_JP.UTF-8", nullptr, 1251},
    {"C", nullptr, "ja_JP.UTF-8", nullptr, 1252},
    {nullptr, nullptr, "ja_JP.UTF-8", "ru_RU.UTF-8", 932},
    {nullptr, nullptr, "ko_KR.UTF-8", nullptr, 1252},
    {nullptr, "xx_YY.UTF-8", "ja_JP.UTF-8", nullptr, 1252},
    {nullptr, nullptr, "ja_JP.UTF-8", "xx_YY.UTF-8", 932},
    {nullptr, nullptr, "ja_JP.utf8", nullptr, 1252}, // the locale is made as ja_JP.UTF-8 only
};

TEST_F(EnvironmentCodePageTest, FollowsTheCLibrarysLocale) {
    const TScopedVariable path("LOCPATH", FLocales.c_str());
    for (const TEnvironmentCase& c : EnvironmentCases) {
        const TScopedVariable all("LC_ALL", c.LcAll), ctype("LC_CTYPE", c.LcCtype), lang("LANG", c.Lang),
            messages("LC_MESSAGES", c.LcMessages);
        EXPECT_EQ(AnsiCodePageOfEnvironment(), c.CodePage)
            << (c.LcAll ? c.LcAll : "-") << " " << (c.LcCtype ? c.LcCtype : "-") << " "
            << (c.Lang ? c.Lang : "-") << " " << (c.LcMessages ? c.LcMessages : "-");
    }
}

TEST_F(EnvironmentCodePageTest, IsTheOneRealWineGives) {
#ifndef KORVANE_ACP_PROBE
    GTEST_SKIP() << "the code-page probe was not built (LLVM's Windows tools are missing)";
#else
    if (!fs::exists(WineLoader))
        GTEST_SKIP() << "Wine is not installed";
    const std::string base =
        "env -u LC_ALL -u LC_CTYPE -u LANG -u LC_MESSAGES HOME='" + FMachine.Home().string() +
        "' WINEPREFIX='" + (FMachine.Root() / "wineprefix").string() +
        "' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' LOCPATH='" + FLocales.string() + "' ";
    for (const TEnvironmentCase& c : EnvironmentCases) {
        std::string variables;
        const std::pair<const char*, const char*> named[] = {
            {"LC_ALL", c.LcAll}, {"LC_CTYPE", c.LcCtype}, {"LANG", c.Lang}, {"LC_MESSAGES", c.LcMessages}};
        for (const auto& [name, value] : named)
            if (value != nullptr)
                variables += std::string(name) + "='" + value + "' ";
        const std::string reply =
            RunText(base + variables + WineLoader.string() + " '" + KORVANE_ACP_PROBE + "' 2>/dev/null");
        ASSERT_FALSE(reply.empty()) << variables;
        EXPECT_EQ(std::stoul(reply), c.CodePage) << variables;
    }
    std::system((base + WineServer.string() + " -k >/dev/null 2>&1").c_str());
    std::system((base + WineServer.string() + " -w >/dev/null 2>&1").c_str());
#endif
}

// ---- Conversions ----

TEST(AnsiConversionTest, EveryByteOfASingleByteCodePageReadsBackAsStored) {
    for (unsigned codePage : {874U, 1250U, 1251U, 1252U, 1253U, 1254U, 1255U, 1256U, 1257U, 1258U}) {
        std::string all;
        for (int byte = 1; byte < 256; ++byte)
            all += static_cast<char>(byte);
        const std::string utf8 = AnsiToUtf8(all, codePage);
        EXPECT_EQ(Utf8ToAnsi(utf8, codePage), all) << codePage;
        for (int byte = 0; byte < 256; ++byte) {
            const std::string one(1, static_cast<char>(byte));
            EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(one, codePage), codePage), one) << codePage << " byte " << byte;
        }
    }
}

TEST(AnsiConversionTest, Western) {
    struct TCase {
        std::string Ansi;
        std::string Utf8;
    } cases[] = {
        {"Caf\xE9 Tool", "Caf\xC3\xA9 Tool"},
        {"\x80", "\xE2\x82\xAC"}, // the euro sign
        {"\x9F", "\xC5\xB8"},
        {"\xFF", "\xC3\xBF"},
        // Bytes 1252 leaves undefined stand for the code point of their value.
        {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(AnsiToUtf8(c.Ansi, 1252), c.Utf8);
        EXPECT_EQ(Utf8ToAnsi(c.Utf8, 1252), c.Ansi);
    }
    // What 1252 lacks, and bytes that are not UTF-8, become "?".
    EXPECT_EQ(Utf8ToAnsi("\xE6\x97\xA5 \xD0\x96", 1252), "? ?");
    EXPECT_EQ(Utf8ToAnsi("a\xE9z", 1252), "a?z");
    EXPECT_EQ(AnsiToUtf8("\xC6", 1251), "\xD0\x96");
    EXPECT_EQ(Utf8ToAnsi("\xD0\x96", 1251), "\xC6");
}

TEST(AnsiConversionTest, MultiByteTextAndACutCharacter) {
    struct TCase {
        unsigned CodePage;
        std::string Ansi;
        std::string Utf8;
    } cases[] = {
        {932, "\x93\xFA\x96\x7B\x8C\xEA", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"}, // a Japanese word
        {932, "C:\\\x95\\\\x", "C:\\\xE8\xA1\xA8\\x"}, // a trail byte that is a backslash
        {932, "\xB1", "\xEF\xBD\xB1"},                 // a half-width katakana: one byte
        {936, "\xD6\xD0\xCE\xC4 Tool", "\xE4\xB8\xAD\xE6\x96\x87 Tool"},
        {949, "\xC7\xD1", "\xED\x95\x9C"},
        {950, "\xA4\xA4", "\xE4\xB8\xAD"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(AnsiToUtf8(c.Ansi, c.CodePage), c.Utf8) << c.CodePage;
        EXPECT_EQ(Utf8ToAnsi(c.Utf8, c.CodePage), c.Ansi) << c.CodePage;
    }
    // A field's end that cuts a character in two leaves the character out.
    EXPECT_EQ(AnsiToUtf8("Ab\x93\xFA\x96", 932), "Ab\xE6\x97\xA5");
    EXPECT_EQ(AnsiToUtf8("\xD6", 936), "");
    EXPECT_EQ(Utf8ToAnsi("\xC3\xA9", 932), "?");
}

TEST(AnsiConversionTest, Utf8CodePageAndAsciiStayAsTheyAre) {
    EXPECT_EQ(AnsiToUtf8("\xE0\xA4\x95 \xFF", CodePageUtf8), "\xE0\xA4\x95 \xFF");
    EXPECT_EQ(Utf8ToAnsi("\xE0\xA4\x95", CodePageUtf8), "\xE0\xA4\x95");
    std::string ascii;
    for (int byte = 0; byte < 128; ++byte)
        ascii += static_cast<char>(byte);
    for (unsigned codePage : {874U, 932U, 936U, 949U, 950U, 1250U, 1252U, 1258U}) {
        EXPECT_EQ(AnsiToUtf8(ascii, codePage), ascii) << codePage;
        EXPECT_EQ(AnsiToUtf8(ascii + "\x80", codePage).substr(0, 128), ascii) << codePage;
    }
    // Also beside characters that go through the code page's table.
    EXPECT_EQ(Utf8ToAnsi(ascii + "\xE6\x97\xA5", 932), ascii + "\x93\xFA");
}

// ASCII is told apart a word at a time: a byte above it is seen wherever it stands.
TEST(AnsiConversionTest, OneByteAboveAsciiAnywhereIsConverted) {
    for (size_t length = 1; length <= 20; ++length)
        for (size_t at = 0; at < length; ++at) {
            std::string text(length, 'a');
            EXPECT_TRUE(IsAsciiText(text));
            text[at] = '\xE9';
            EXPECT_FALSE(IsAsciiText(text)) << length << " " << at;
            std::string expected(length + 1, 'a');
            expected.replace(at, 2, "\xC3\xA9");
            EXPECT_EQ(AnsiToUtf8(text, 1252), expected) << length << " " << at;
        }
}

TEST(AnsiConversionTest, TheProgramsCodePageIsTheEnvironmentsUnlessATestSetsOne) {
    SetAnsiCodePageForTesting(1251);
    EXPECT_EQ(AnsiCodePage(), 1251U);
    EXPECT_EQ(AnsiToUtf8("\xC6"), "\xD0\x96");
    EXPECT_EQ(Utf8ToAnsi("\xD0\x96"), "\xC6");
    SetAnsiCodePageForTesting(0);
    EXPECT_EQ(AnsiCodePage(), AnsiCodePageOfEnvironment());
}

} // namespace
