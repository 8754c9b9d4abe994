// The BBS's texts for the catalogues that are not code page 437: the text
// listing in UTF-8, JSON and the web page.
//
// Every byte of a CP437 text is a character of the text screen, the bytes
// below 20h and 7Fh included (01h is the smiley, 1Bh the arrow to the left):
// each becomes the Unicode character the screen shows (platform/cp437.h),
// so that a text holds no control character once converted, 00h becoming a
// blank and FFh a no-break space. Header texts (AREAn.BBS) often carry ANSI
// colour sequences, which mean nothing outside a terminal: they are taken
// out before the conversion.
#pragma once

#include <string>
#include <string_view>

namespace listbuilder {

constexpr char AnsiEscape = '\x1B';

enum class LineEnds { CrLf, Lf };

// The form of a text listing: the listing's own is code page 437 with CR LF.
struct TextForm {
  bool Utf8 = false;  // code page 437 turned into UTF-8
  LineEnds Ends = LineEnds::CrLf;
  bool Converted() const { return Utf8 || Ends != LineEnds::CrLf; }
};

// Writes the UTF-8 form of a CP437 text at `at` and answers the place
// after it. REQUIRES: Utf8Room(text size) bytes of room.
char* PutUtf8(std::string_view cp437, char* at);
constexpr std::size_t Utf8Room(std::size_t characters) {
  return 3 * characters + 8;  // 3 bytes at most a character, and 8 to copy a whole entry
}

// The same, telling whether the text holds what a JSON string escapes (a
// quotation mark or a backslash; the converted text holds no control
// character).
char* PutUtf8(std::string_view cp437, char* at, bool& jsonEscapes);

// The same with & < > " and ' written as character references, for a web
// page. REQUIRES: HtmlRoom(text size) bytes of room.
char* PutHtmlText(std::string_view cp437, char* at);
constexpr std::size_t HtmlRoom(std::size_t characters) {
  return 6 * characters + 8;  // "&quot;" is the longest
}

// Appends `text` (UTF-8) to `out` with & < > " and ' written as character
// references.
void AppendHtmlEscaped(std::string_view text, std::string& out);

// Appends the UTF-8 form of a CP437 text to `out`.
void AppendUtf8(std::string_view cp437, std::string& out);
// The UTF-8 form of a CP437 text.
std::string Utf8Of(std::string_view cp437);

// The text without its ANSI escape sequences: ESC [ with its parameter and
// intermediate bytes and its final byte (CSI, "\x1B[1;33m"), or ESC and
// the one byte after it. A sequence cut off by the end of the text is
// dropped whole.
std::string WithoutAnsi(std::string_view text);

}  // namespace listbuilder
