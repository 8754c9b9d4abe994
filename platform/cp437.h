// Code page 437, the character set of the text screen: every byte of the
// console model is a CP437 character, and the host shows it either as its
// Unicode equivalent (UTF-8 output) or as an ASCII stand-in.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// The UTF-8 form of the glyph the text screen shows for a byte: the
// graphic characters of the control range (01h smiley ... 1Fh down
// triangle), the accented letters, the box-drawing and shade characters
// (B0h light shade, DBh full block), Greek and mathematical signs. 00h and
// FFh show as blanks. The view refers to static storage.
std::string_view Cp437ToUtf8(uint8_t character);

// A printable ASCII character standing in for the glyph on a terminal that
// cannot show Unicode: letters lose their accents, lines become '-', '|'
// and '+', shades and blocks become '.', ':', '%' and '#'.
char Cp437ToAscii(uint8_t character);

// The CP437 byte for a Unicode code point, for keys typed on a UTF-8
// terminal. Answers false when code page 437 has no such character.
[[nodiscard]] bool UnicodeToCp437(uint32_t codePoint, uint8_t& character);

// Whether a locale name selects UTF-8 ("C.UTF-8", "de_DE.utf8", ...).
bool LocaleNameIsUtf8(std::string_view name);

// Whether the locale environment selects UTF-8: the first non-empty of
// LC_ALL, LC_CTYPE and LANG decides, as the C library decides it; none set
// means the "C" locale, which is not UTF-8. Each argument may be null.
bool LocaleIsUtf8(const char* lcAll, const char* lcCtype, const char* lang);

// LocaleIsUtf8 of this process's environment.
bool HostLocaleIsUtf8();

}  // namespace platform
