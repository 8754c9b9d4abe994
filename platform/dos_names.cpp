#include "platform/dos_names.h"

namespace platform {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

int DriveOfName(std::string_view name) {
  if (name.size() < 2 || name[1] != ':') return -1;
  const char letter = name[0];
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  return -1;
}

bool InDosForm(std::string_view word) {
  return word.find('\\') != std::string_view::npos || DriveOfName(word) >= 0;
}

std::vector<std::string> SplitCommandTail(std::string_view tail) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && IsBlank(tail[i])) ++i;
    const std::size_t start = i;
    while (i < tail.size() && !IsBlank(tail[i])) ++i;
    if (i > start) arguments.emplace_back(tail.substr(start, i - start));
  }
  return arguments;
}

}  // namespace platform
