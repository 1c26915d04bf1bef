#include "platform/ansiCodePage.h"

#include <array>
#include <atomic>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <locale.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

// The locales whose ANSI code page under Wine is not 1252, as Debian's Wine 8 gave them to a program run in
// each of the C library's locales (and in "ja", "ru" and "zh" without a region). Wine knows a locale by its
// language and region together: a pair it does not know ("ar_IN", "ru_UA", "tr_CY") is 1252, whatever the
// language alone would be. A script modifier names a locale of its own ("sr_RS@latin" is 1250, "sr_RS"
// 1252); other modifiers ("tt_RU@iqtelif", "de_DE@euro") play no part.
struct TCodePageLocales {
    unsigned CodePage;
    std::string_view Names; // separated by blanks
};
constexpr TCodePageLocales KnownLocales[] = {
    {874, "th th_TH"},
    {932, "ja ja_JP"},
    {936, "zh zh_CN zh_SG"},
    {949, "ko ko_KR"},
    {950, "zh_HK zh_TW"},
    {1250, "cs cs_CZ hr hr_HR hu hu_HU pl pl_PL ro ro_RO sk sk_SK sl sl_SI sq sq_AL sr_RS@latin tk "
           "tk_TM"},
    {1251, "be_BY bg bg_BG ky ky_KG mk mk_MK mn mn_MN ru ru_RU sah sah_RU tg tg_TJ tt tt_RU uk "
           "uk_UA uz_UZ@cyrillic"},
    {1253, "el el_GR"},
    {1254, "tr tr_TR"},
    {1255, "he he_IL"},
    {1256, "ar ar_AE ar_BH ar_DZ ar_EG ar_IQ ar_JO ar_KW ar_LB ar_LY ar_MA ar_OM ar_QA ar_SA ar_SY "
           "ar_TN ar_YE ckb ckb_IQ fa fa_IR ug ug_CN ur ur_IN ur_PK"},
    {1257, "et et_EE lt lt_LT lv lv_LV"},
    {1258, "vi vi_VN"},
    {65001, "am am_ET as as_IN bn bn_BD bn_IN bo bo_CN chr chr_US dv dv_MV dz dz_BT gu gu_IN hi "
            "hi_IN hy hy_AM ka ka_GE kk kk_KZ km km_KH kn kn_IN kok kok_IN ks_IN@devanagari lo lo_LA "
            "mi mi_NZ ml ml_IN mni mni_IN mr mr_IN mt mt_MT my my_MM ne ne_NP om om_ET or or_IN pa "
            "pa_IN ps ps_AF sa sa_IN sd_IN@devanagari si si_LK so so_SO st st_ZA syr ta ta_IN ta_LK "
            "te te_IN ti ti_ER ti_ET ts ts_ZA ve ve_ZA"},
};

// The name the table knows a locale by: "language_REGION", with "@script" for a script modifier.
std::string TableName(std::string_view localeName) {
    std::string_view modifier;
    if (const size_t at = localeName.find('@'); at != std::string_view::npos) {
        modifier = localeName.substr(at + 1);
        localeName = localeName.substr(0, at);
    }
    std::string name(localeName.substr(0, localeName.find('.')));
    if (modifier == "latin" || modifier == "cyrillic" || modifier == "devanagari")
        name.append("@").append(modifier);
    return name;
}

std::atomic<unsigned> TestCodePage{0};

// ---- Converters ----

// A single-byte code page as two tables: each byte's code point, and the byte of each code point.
struct TSingleByteTable {
    std::array<char32_t, 256> CodePoints{};
    std::unordered_map<char32_t, unsigned char> Bytes;
};

struct TIcuConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using TIcuConverter = std::unique_ptr<UConverter, TIcuConverterCloser>;

const char* IcuName(unsigned codePage) {
    switch (codePage) {
    case 932:
        return "windows-31j";
    case 936:
        return "windows-936";
    case 949:
        return "windows-949";
    case 950:
        return "windows-950";
    default:
        return nullptr;
    }
}

bool IsSingleByte(unsigned codePage) {
    return codePage == 874 || (codePage >= 1250 && codePage <= 1258);
}

TIcuConverter OpenConverter(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    TIcuConverter converter(ucnv_open(name.c_str(), &status));
    if (U_FAILURE(status))
        return {};
    return converter;
}

std::unique_ptr<TSingleByteTable> BuildSingleByteTable(unsigned codePage) {
    auto table = std::make_unique<TSingleByteTable>();
    TIcuConverter converter = OpenConverter("windows-" + std::to_string(codePage));
    std::array<bool, 256> defined{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        table->CodePoints[byte] = byte;
        if (!converter)
            continue;
        UErrorCode status = U_ZERO_ERROR;
        ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        const char in = static_cast<char>(byte);
        UChar out[4] = {};
        const int32_t length = ucnv_toUChars(converter.get(), out, 4, &in, 1, &status);
        if (U_SUCCESS(status) && length == 1 && !U16_IS_SURROGATE(out[0])) {
            table->CodePoints[byte] = out[0];
            defined[byte] = true;
        }
    }
    // A defined byte owns its code point; a byte that stands for itself gets it back only where no
    // defined byte claims the same code point.
    for (unsigned byte = 0; byte < 256; ++byte)
        if (defined[byte])
            table->Bytes.try_emplace(table->CodePoints[byte], static_cast<unsigned char>(byte));
    for (unsigned byte = 0; byte < 256; ++byte)
        table->Bytes.try_emplace(table->CodePoints[byte], static_cast<unsigned char>(byte));
    return table;
}

const TSingleByteTable& SingleByteTable(unsigned codePage) {
    static std::mutex lock;
    static std::map<unsigned, std::unique_ptr<TSingleByteTable>> tables;
    const std::lock_guard guard(lock);
    std::unique_ptr<TSingleByteTable>& table = tables[codePage];
    if (!table)
        table = BuildSingleByteTable(codePage);
    return *table;
}

// A multi-byte code page through ICU. ICU's table of 932 follows IBM's habit of exchanging the control
// codes 0x1A, 0x1C and 0x7F, which Windows keeps as they are: Controls undoes that. An ICU converter is not
// to be shared between threads: each thread keeps its own.
struct TMultiByteConverter {
    TIcuConverter Converter;
    std::array<char16_t, 128> Controls{}; // what ICU gives for each ASCII byte -> that byte
    std::array<char16_t, 128> Bytes{};    // the inverse
};

TMultiByteConverter* MultiByteConverter(unsigned codePage) {
    thread_local std::map<unsigned, std::unique_ptr<TMultiByteConverter>> converters;
    std::unique_ptr<TMultiByteConverter>& converter = converters[codePage];
    if (!converter) {
        converter = std::make_unique<TMultiByteConverter>();
        converter->Converter = OpenConverter(IcuName(codePage));
        for (char16_t byte = 0; byte < 128; ++byte)
            converter->Controls[byte] = converter->Bytes[byte] = byte;
        if (!converter->Converter)
            return nullptr;
        UErrorCode status = U_ZERO_ERROR;
        ucnv_setSubstChars(converter->Converter.get(), "?", 1, &status);
        for (char16_t byte = 0; byte < 128; ++byte) {
            const char in = static_cast<char>(byte);
            UChar out[2] = {};
            status = U_ZERO_ERROR;
            if (ucnv_toUChars(converter->Converter.get(), out, 2, &in, 1, &status) == 1 && out[0] < 128) {
                converter->Controls[out[0]] = byte;
                converter->Bytes[byte] = out[0];
            }
        }
    }
    if (!converter->Converter)
        return nullptr;
    ucnv_reset(converter->Converter.get());
    return converter.get();
}

void AppendUtf8(std::string& out, char32_t codePoint) {
    char bytes[4];
    int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, codePoint);
    out.append(bytes, static_cast<size_t>(length));
}

std::string Utf16ToUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (size_t i = 0; i < text.size();) {
        UChar32 codePoint = 0;
        U16_NEXT(text.data(), i, text.size(), codePoint);
        AppendUtf8(out, static_cast<char32_t>(codePoint));
    }
    return out;
}

// UTF-8 as UTF-16; a byte that is not UTF-8 becomes U+FFFD, which no code page holds.
std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 codePoint = 0;
        U8_NEXT_OR_FFFD(bytes, i, length, codePoint);
        if (U_IS_BMP(codePoint)) {
            out.push_back(static_cast<char16_t>(codePoint));
        } else {
            out.push_back(static_cast<char16_t>(U16_LEAD(codePoint)));
            out.push_back(static_cast<char16_t>(U16_TRAIL(codePoint)));
        }
    }
    return out;
}

std::string MultiByteToUtf8(std::string_view ansi, unsigned codePage) {
    TMultiByteConverter* converter = MultiByteConverter(codePage);
    if (converter == nullptr)
        return std::string(ansi);
    // A byte gives at most one unit, a substitution included; the room to spare keeps any table safe.
    std::u16string wide(ansi.size() * 2 + 2, u'\0');
    UChar* target = wide.data();
    const char* source = ansi.data();
    UErrorCode status = U_ZERO_ERROR;
    // Not flushed: a lead byte at the very end, whose character the end cut off, stays in the converter
    // and is dropped with it.
    ucnv_toUnicode(converter->Converter.get(), &target, wide.data() + wide.size(), &source,
                   ansi.data() + ansi.size(), nullptr, false, &status);
    wide.resize(static_cast<size_t>(target - wide.data()));
    for (char16_t& unit : wide)
        if (unit < 128)
            unit = converter->Controls[unit];
    return Utf16ToUtf8(wide);
}

std::string Utf8ToMultiByte(std::string_view utf8, unsigned codePage) {
    TMultiByteConverter* converter = MultiByteConverter(codePage);
    if (converter == nullptr)
        return std::string(utf8);
    std::u16string wide = Utf8ToUtf16(utf8);
    for (char16_t& unit : wide)
        if (unit < 128)
            unit = converter->Bytes[unit];
    std::string out(wide.size() * 2 + 1, '\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        ucnv_fromUChars(converter->Converter.get(), out.data(), static_cast<int32_t>(out.size()), wide.data(),
                        static_cast<int32_t>(wide.size()), &status);
    out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
    return out;
}

} // namespace

unsigned AnsiCodePageOfLocale(std::string_view localeName) {
    const std::string name = TableName(localeName);
    for (const TCodePageLocales& entry : KnownLocales) {
        std::string_view names = entry.Names;
        while (!names.empty()) {
            const size_t blank = names.find(' ');
            if (names.substr(0, blank) == name)
                return entry.CodePage;
            names = blank == std::string_view::npos ? std::string_view() : names.substr(blank + 1);
        }
    }
    return CodePageWestern;
}

unsigned AnsiCodePageOfEnvironment() {
    // A character locale the machine lacks leaves the C library, and Wine, in the C locale.
    const locale_t available = newlocale(LC_CTYPE_MASK, "", nullptr);
    if (available == nullptr)
        return CodePageWestern;
    freelocale(available);
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return AnsiCodePageOfLocale(value);
    }
    return CodePageWestern;
}

unsigned AnsiCodePage() {
    if (const unsigned codePage = TestCodePage.load(); codePage != 0)
        return codePage;
    static const unsigned environment = AnsiCodePageOfEnvironment();
    return environment;
}

void SetAnsiCodePageForTesting(unsigned codePage) {
    TestCodePage = codePage;
}

std::string AnsiToUtf8(std::string_view ansi, unsigned codePage) {
    if (codePage == CodePageUtf8 || IsAsciiText(ansi))
        return std::string(ansi);
    if (!IsSingleByte(codePage) && IcuName(codePage) != nullptr)
        return MultiByteToUtf8(ansi, codePage);
    const TSingleByteTable& table = SingleByteTable(IsSingleByte(codePage) ? codePage : CodePageWestern);
    std::string out;
    out.reserve(ansi.size() * 2);
    for (const char c : ansi)
        AppendUtf8(out, table.CodePoints[static_cast<unsigned char>(c)]);
    return out;
}

std::string Utf8ToAnsi(std::string_view utf8, unsigned codePage) {
    if (codePage == CodePageUtf8 || IsAsciiText(utf8))
        return std::string(utf8);
    if (!IsSingleByte(codePage) && IcuName(codePage) != nullptr)
        return Utf8ToMultiByte(utf8, codePage);
    const TSingleByteTable& table = SingleByteTable(IsSingleByte(codePage) ? codePage : CodePageWestern);
    std::string out;
    out.reserve(utf8.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    for (int32_t i = 0; i < length;) {
        UChar32 codePoint = 0;
        U8_NEXT(bytes, i, length, codePoint);
        const auto found =
            codePoint < 0 ? table.Bytes.end() : table.Bytes.find(static_cast<char32_t>(codePoint));
        out += found == table.Bytes.end() ? '?' : static_cast<char>(found->second);
    }
    return out;
}

std::string AnsiToUtf8(std::string_view ansi) {
    return AnsiToUtf8(ansi, AnsiCodePage());
}

std::string Utf8ToAnsi(std::string_view utf8) {
    return Utf8ToAnsi(utf8, AnsiCodePage());
}

} // namespace platform
