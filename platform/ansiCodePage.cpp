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

struct TLanguageCodePage {
    std::string_view Language;
    unsigned CodePage;
};

// The languages whose ANSI code page is not 1252, as Wine chooses them (measured with Debian's Wine 8 on
// generated locales). Languages that Wine knows only with a script (Serbian, Bosnian, Azerbaijani, Uzbek)
// fall to 1252 without a script modifier; the modifiers are handled below.
constexpr TLanguageCodePage LanguageCodePages[] = {
    {"ar", 1256}, {"be", 1251},  {"bg", 1251}, {"cs", 1250}, {"el", 1253}, {"et", 1257},  {"fa", 1256},
    {"he", 1255}, {"hi", 65001}, {"hr", 1250}, {"hu", 1250}, {"ja", 932},  {"ka", 65001}, {"kk", 65001},
    {"ko", 949},  {"lt", 1257},  {"lv", 1257}, {"mk", 1251}, {"mn", 1251}, {"pl", 1250},  {"ro", 1250},
    {"ru", 1251}, {"sk", 1250},  {"sl", 1250}, {"sq", 1250}, {"th", 874},  {"tr", 1254},  {"tt", 1251},
    {"uk", 1251}, {"ur", 1256},  {"vi", 1258},
};

struct TLocaleName {
    std::string_view Language;
    std::string_view Region;
    std::string_view Modifier;
};

// "language_REGION.codeset@modifier", each part but the language optional.
TLocaleName SplitLocaleName(std::string_view name) {
    TLocaleName parts;
    if (const size_t at = name.find('@'); at != std::string_view::npos) {
        parts.Modifier = name.substr(at + 1);
        name = name.substr(0, at);
    }
    name = name.substr(0, name.find('.'));
    const size_t underscore = name.find('_');
    parts.Language = name.substr(0, underscore);
    if (underscore != std::string_view::npos)
        parts.Region = name.substr(underscore + 1);
    return parts;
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
    std::u16string wide(ansi.size() + 1, u'\0');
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
    const TLocaleName name = SplitLocaleName(localeName);
    if (name.Language == "zh")
        return name.Region == "TW" || name.Region == "HK" || name.Region == "MO" ? 950 : 936;
    if (name.Modifier == "latin" && name.Language == "sr")
        return 1250;
    if (name.Modifier == "cyrillic" && name.Language == "uz")
        return 1251;
    for (const TLanguageCodePage& entry : LanguageCodePages)
        if (entry.Language == name.Language)
            return entry.CodePage;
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

bool IsAsciiText(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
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
