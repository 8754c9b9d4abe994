#include "listbuilder/exclusion_list.h"

#include <string>

namespace listbuilder {

namespace {

constexpr int32_t MaxAreaValue = 32767;  // numbers are read as signed 16-bit values

bool IsSeparator(char c) {
  return c == ' ' || c == ',';
}

// The value of a number text: its decimal value when it is made of digits
// only and lies within 0 .. 32767, else 0.
int16_t NumberValue(std::string_view text) {
  if (text.empty()) return 0;
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    if (value > MaxAreaValue) return 0;
  }
  return static_cast<int16_t>(value);
}

}  // namespace

void ExclusionTable::Store(int16_t value) {
  if (nextFree_ >= ExclusionEntries) return;  // the table is full: the rest is ignored
  entries_[nextFree_++] = value;
}

void ExclusionTable::StoreNumber(std::string_view text) {
  if (!text.empty()) Store(NumberValue(text));
}

void ExclusionTable::StoreRange(std::string_view startText, std::string_view endText) {
  // The start was stored when the '-' was met.
  int32_t start = NumberValue(startText);
  int32_t end = NumberValue(endText);
  for (int32_t area = start + 1; area <= end && nextFree_ < ExclusionEntries; ++area) {
    Store(static_cast<int16_t>(area));
  }
}

void ExclusionTable::ParseExclusions(std::string_view excludeAreas) {
  std::string number;
  std::string rangeStart;
  std::string rangeEnd;
  std::size_t i = 0;
  while (i < excludeAreas.size()) {
    char c = excludeAreas[i++];
    if (IsSeparator(c)) {
      StoreNumber(number);
      number.clear();
    } else if (c == '-') {
      rangeStart = number;
      StoreNumber(number);
      number.clear();
      // The range end: up to and including the next blank or comma; a
      // further '-' inside it is skipped.
      while (i < excludeAreas.size()) {
        char e = excludeAreas[i++];
        if (IsSeparator(e)) break;
        if (e != '-') rangeEnd.push_back(e);
      }
    } else {
      if (!rangeStart.empty() && !rangeEnd.empty()) {
        StoreRange(rangeStart, rangeEnd);
        rangeStart.clear();
        rangeEnd.clear();
      }
      number.push_back(c);
    }
  }
  StoreNumber(number);
  if (!rangeStart.empty() && !rangeEnd.empty()) StoreRange(rangeStart, rangeEnd);
}

bool ExclusionTable::IsExcluded(uint16_t area) const {
  // Entries are signed, areas unsigned: compared as numbers.
  for (int16_t entry : entries_) {
    if (int32_t{entry} == int32_t{area}) return true;
    if (entry == 0) return false;  // the end of the used part
  }
  return false;
}

}  // namespace listbuilder
