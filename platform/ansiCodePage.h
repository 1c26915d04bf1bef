#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace platform {

// Texts that come from the Windows side (the database files, the update server's exchanges) are in the
// Windows ANSI code page; inside the programs every text is UTF-8. The ANSI code page is the one Wine gives
// Windows programs: the Windows code page of the locale the C library takes for LC_CTYPE from LC_ALL,
// LC_CTYPE or LANG, and 1252 when none is set or the machine lacks a locale they name (then the C library
// stays in the C locale, and so does Wine).
//
// Single-byte code pages convert every byte without loss: a byte the code page leaves undefined stands for
// the code point of the same value, as Wine's tables have it. In a multi-byte code page a character cut
// by the end of the text is left out. Utf8ToAnsi is the exact inverse for every text AnsiToUtf8 gave;
// a character the code page lacks becomes "?", as Windows writes its default character.

inline constexpr unsigned CodePageUtf8 = 65001;
inline constexpr unsigned CodePageWestern = 1252;

// The ANSI code page of a locale named as the C library names it ("ja_JP.UTF-8", "sr_RS@latin", "C"), as
// Wine chooses it: by language and region together, and a script modifier; 1252 for the C locale and for
// every locale Wine does not know; 65001 for the languages Windows writes in Unicode only. The code set
// part of the name plays no part.
unsigned AnsiCodePageOfLocale(std::string_view localeName);

// The ANSI code page of this process's environment, asked anew at each call.
unsigned AnsiCodePageOfEnvironment();

// The ANSI code page the programs convert with: the environment's, decided at the first call, or the one
// a test set (0 goes back to the environment's).
unsigned AnsiCodePage();
void SetAnsiCodePageForTesting(unsigned codePage);

// Whether the text is plain ASCII, which every supported code page keeps as it is. Inline and a word at a
// time: the database's texts are nearly all ASCII, and each is asked before it is converted.
inline bool IsAsciiText(std::string_view text) {
    const char* bytes = text.data();
    size_t left = text.size();
    uint64_t seen = 0;
    for (; left >= 8; bytes += 8, left -= 8) {
        uint64_t word = 0;
        std::memcpy(&word, bytes, 8);
        seen |= word;
    }
    for (; left > 0; ++bytes, --left)
        seen |= static_cast<unsigned char>(*bytes);
    return (seen & 0x8080808080808080ULL) == 0;
}

std::string AnsiToUtf8(std::string_view ansi, unsigned codePage);
std::string Utf8ToAnsi(std::string_view utf8, unsigned codePage);
// In AnsiCodePage().
std::string AnsiToUtf8(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8);

} // namespace platform
