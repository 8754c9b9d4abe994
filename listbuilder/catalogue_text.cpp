#include "listbuilder/catalogue_text.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/cp437.h"

namespace listbuilder {

namespace {

constexpr char ControlSequenceStart = '[';
constexpr unsigned char FirstFinalByte = 0x40;
constexpr unsigned char LastFinalByte = 0x7E;

constexpr int CharacterCount = 256;
constexpr std::size_t FormRoom = 8;  // every form is copied whole, 8 bytes

// One character's form in the output, copied whole and counted by Length.
struct Form {
  std::array<char, FormRoom> Bytes{};
  uint8_t Length = 0;
  uint8_t JsonEscape = 0;  // 1 for the characters a JSON string escapes: '"' and '\\'
};

using FormTable = std::array<Form, CharacterCount>;

FormTable MakeTable(bool html) {
  FormTable table;
  for (int i = 0; i < CharacterCount; ++i) {
    const uint8_t byte = static_cast<uint8_t>(i);
    std::string form;
    if (byte >= 0x20 && byte < 0x7F) {
      form.push_back(static_cast<char>(byte));
    } else {
      form = std::string(platform::Cp437ToUtf8(byte));
    }
    if (html) {
      std::string escaped;
      AppendHtmlEscaped(form, escaped);
      form = escaped;
    }
    std::memcpy(table[i].Bytes.data(), form.data(), form.size());
    table[i].Length = static_cast<uint8_t>(form.size());
    table[i].JsonEscape = byte == '"' || byte == '\\' ? 1 : 0;
  }
  return table;
}

char* PutForms(std::string_view cp437, char* at, const FormTable& table) {
  for (char c : cp437) {
    const Form& form = table[static_cast<unsigned char>(c)];
    std::memcpy(at, form.Bytes.data(), FormRoom);
    at += form.Length;
  }
  return at;
}

}  // namespace

char* PutUtf8(std::string_view cp437, char* at) {
  static const FormTable table = MakeTable(false);
  return PutForms(cp437, at, table);
}

char* PutUtf8(std::string_view cp437, char* at, bool& jsonEscapes) {
  static const FormTable table = MakeTable(false);
  uint8_t escapes = 0;
  for (char c : cp437) {
    const Form& form = table[static_cast<unsigned char>(c)];
    std::memcpy(at, form.Bytes.data(), FormRoom);
    at += form.Length;
    escapes |= form.JsonEscape;
  }
  jsonEscapes = escapes != 0;
  return at;
}

char* PutHtmlText(std::string_view cp437, char* at) {
  static const FormTable table = MakeTable(true);
  return PutForms(cp437, at, table);
}

void AppendHtmlEscaped(std::string_view text, std::string& out) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
}

void AppendUtf8(std::string_view cp437, std::string& out) {
  const std::size_t used = out.size();
  out.resize(used + Utf8Room(cp437.size()));
  char* const end = PutUtf8(cp437, out.data() + used);
  out.resize(static_cast<std::size_t>(end - out.data()));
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
