// The exclusion list: file areas that the operator leaves out of the listing,
// named in the setting ExcludeAreas as decimal numbers separated by blanks or
// commas, n-m naming the areas n to m ("5 9 12", "5,9,12", "1-4,20").
//
// The table holds 999 entries, filled from the first in the order the numbers
// are found; the first 0 entry ends the used part. It is neither sorted nor
// free of repeats. Nothing in the setting is an error: a number text that is
// not a decimal number from 0 to 32767 (such as "12x") is stored as 0 and so
// ends the part of the table that is consulted. Numbers beyond the 999th
// entry are ignored: the table is never written past its end, and a range
// stops filling once the table is full.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace listbuilder {

constexpr std::size_t ExclusionEntries = 999;

class ExclusionTable {
 public:
  // A cleared table: every entry 0, so that only area 0 counts as excluded.
  ExclusionTable() = default;

  // Fills the table from the setting. REQUIRES: the table is cleared.
  void ParseExclusions(std::string_view excludeAreas);

  // True when the look through the used part of the table stops at an entry
  // equal to the area.
  bool IsExcluded(uint16_t area) const;

  // Entry 1 .. 999, for tests and reports.
  int16_t Entry(std::size_t number) const { return entries_[number - 1]; }
  std::size_t UsedEntries() const { return nextFree_; }

 private:
  void StoreNumber(std::string_view text);
  void StoreRange(std::string_view startText, std::string_view endText);
  void Store(int16_t value);

  std::array<int16_t, ExclusionEntries> entries_{};
  std::size_t nextFree_ = 0;  // index of the next free entry (entry nextFree_ + 1)
};

}  // namespace listbuilder
