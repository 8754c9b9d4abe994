/*
 * Converts key texts between stored bytes and readable text, one way for dumps and the other for
 * loading entries. FormatKeyEntry and ParseKeyEntries are the two directions for a whole line,
 * built on EscapeKeyText and UnescapeKeyText. Since a TAB inside a key is written as an escape,
 * the separator in a written line is unambiguous.
 */
#include "tools/isamcheck/key_text.h"

#include <charconv>

namespace isamcheck {

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";
constexpr char CommentMark = '#';
constexpr char FieldSeparator = '\t';

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string EscapeKeyText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) {
    // Where char is signed, a byte such as 82h would be negative and give a bad index into
    // HexDigits; unsigned, it yields 8 and 2.
    auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        text += "\\\\";
        break;
      case '"':
        text += "\\\"";
        break;
      case '\t':
        text += "\\t";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\r':
        text += "\\r";
        break;
      default:
        if (b >= 0x20 && b <= 0x7E) {
          text += c;
        } else {
          text += "\\x";
          text += HexDigits[b >> 4];
          text += HexDigits[b & 0xF];
        }
    }
  }
  return text;
}

bool UnescapeKeyText(std::string_view text, std::string& bytes, std::string& error) {
  bytes.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Anything but a backslash is taken as it is, so hand-written texts may hold raw quotes or
    // bytes that EscapeKeyText would have escaped.
    if (text[i] != '\\') {
      bytes += text[i];
      continue;
    }
    if (++i == text.size()) {
      error = "a backslash at the end of the key text";
      return false;
    }
    switch (text[i]) {
      case '\\':
        bytes += '\\';
        break;
      case '"':
        bytes += '"';
        break;
      case 't':
        bytes += '\t';
        break;
      case 'n':
        bytes += '\n';
        break;
      case 'r':
        bytes += '\r';
        break;
      case 'x': {
        // A digit beyond the end of the text counts as -1, so a text ending in \x8 is refused
        // without reading past it.
        int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
          error = "\\x needs two hex digits";
          return false;
        }
        bytes += static_cast<char>(high * 16 + low);
        // Moves to the second digit; the loop's own step then passes it.
        i += 2;
        break;
      }
      default:
        error = std::string("unknown escape \\") + text[i];
        return false;
    }
  }
  return true;
}

std::string FormatKeyEntry(const KeyItem& item) {
  std::string text = EscapeKeyText(item.KeyText);
  // Only a leading mark could turn the line into a comment. "#A" becomes \x23A, which reads back
  // correctly because \x takes exactly two digits.
  if (!text.empty() && text.front() == CommentMark) text.replace(0, 1, "\\x23");
  return text + FieldSeparator + std::to_string(item.RefNr);
}

bool ParseInt32(std::string_view text, int32_t& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [at, failure] = std::from_chars(text.data(), end, value);
  // Both tests are needed: 2147483648 fails as out of range, while "17x" converts but stops before
  // the end.
  return failure == std::errc() && at == end;
}

bool ParseKeyEntries(std::istream& in, std::vector<KeyItem>& items, std::string& error) {
  std::string line;
  // The number also advances over skipped lines, so messages match the line in the file.
  for (long number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == CommentMark) continue;
    auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    // The last TAB separates, so a raw TAB typed inside a key text stays part of it.
    std::size_t tab = line.rfind(FieldSeparator);
    if (tab == std::string::npos) return fail("no TAB between the key text and the RefNr");
    KeyItem item;
    std::string why;
    if (!UnescapeKeyText(std::string_view(line).substr(0, tab), item.KeyText, why))
      return fail(why);
    if (!ParseInt32(std::string_view(line).substr(tab + 1), item.RefNr)) {
      return fail("the RefNr \"" + line.substr(tab + 1) + "\" is not a 32-bit number");
    }
    // Entries are appended, and those from lines before a bad one remain in items after a failure.
    items.push_back(std::move(item));
  }
  if (in.bad()) {
    error = "the key entries file cannot be read";
    return false;
  }
  return true;
}

}  // namespace isamcheck
