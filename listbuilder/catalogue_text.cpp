#include "listbuilder/catalogue_text.h"

#include "platform/cp437.h"

namespace listbuilder {

namespace {

constexpr char ControlSequenceStart = '[';
constexpr unsigned char FirstFinalByte = 0x40;
constexpr unsigned char LastFinalByte = 0x7E;

}  // namespace

void AppendUtf8(std::string_view cp437, std::string& out) {
  for (char c : cp437) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out.push_back(c);
    } else {
      out.append(platform::Cp437ToUtf8(byte));
    }
  }
}

std::string Utf8Of(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size() + cp437.size() / 2);
  AppendUtf8(cp437, out);
  return out;
}

std::string WithoutAnsi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != AnsiEscape) {
      out.push_back(text[i++]);
      continue;
    }
    ++i;  // the escape
    if (i < text.size() && text[i] == ControlSequenceStart) {
      ++i;
      while (i < text.size()) {
        const unsigned char byte = static_cast<unsigned char>(text[i++]);
        if (byte >= FirstFinalByte && byte <= LastFinalByte) break;
      }
    } else if (i < text.size()) {
      ++i;  // ESC and one byte
    }
  }
  return out;
}

}  // namespace listbuilder
