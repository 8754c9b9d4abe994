// The texts of the station programs' line protocol (zentorix-station,
// foreign-station), written once for the programs and the tests that read
// their answers: bytes as two lower-case hex digits each, and key texts with
// the bytes that would break an answer apart escaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace stations {

// Each byte as two lower-case hex digits.
inline std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 15]);
  }
  return text;
}

// The bytes of a text of hex digit pairs; a last odd digit is left out.
inline std::vector<uint8_t> FromHex(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// A key text in an answer: bytes outside '!'..'~', and the separators ','
// '/' and '%', as %XX.
inline std::string Escaped(std::string_view text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x21 || b > 0x7E || c == ',' || c == '/' || c == '%') {
      out += '%';
      out += digits[b >> 4];
      out += digits[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace stations
