// The records a run lists, chosen on the command line on top of the
// configured exclusions (setting 2, exclusion_list.h), which always apply:
//
//   areas        only the areas of a list in the syntax of setting 2: decimal
//                numbers separated by blanks or commas, n-m naming the areas
//                n to m ("1-4,20"); unlike the setting, the list is checked:
//                anything else is refused with the text that is wrong
//   file names   records whose FileName matches one of a list of DOS
//                wildcard patterns are left out, without regard to case
//   new files    only records whose FileDate is a given day or later
//
// Wildcards: '*' matches any run of characters (none too), '?' exactly one;
// as on DOS, a pattern that ends in ".*" also matches a name without an
// extension ("README.*" matches README and README.TXT), and "*.*" matches
// every name. Letters a to z match their capitals and nothing else is folded.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "listbuilder/bbs_files.h"
#include "listbuilder/dates_keys.h"
#include "listbuilder/exclusion_list.h"
#include "listbuilder/listing_walk.h"

namespace listbuilder {

constexpr std::size_t AreaNumberCount = 65536;  // AreaNumber is unsigned 16-bit
constexpr std::size_t MaxPatternLength = 64;

// A set of area numbers 1 .. 65535.
using AreaSet = std::bitset<AreaNumberCount>;

// Parses an area list; false with `error` saying what is wrong ("x5" is no
// area number, "8-5" ends below its start, 0 and 65536 lie outside 1 ..
// 65535, an empty list names no area).
[[nodiscard]] bool ParseAreaList(std::string_view text, AreaSet& areas, std::string& error);

// Splits a comma-separated list of patterns and checks each: not empty, at
// most 64 characters, no path (\ / :) and no control character.
[[nodiscard]] bool ParseNamePatterns(std::string_view text, std::vector<std::string>& patterns,
                                     std::string& error);

// Whether a file name matches a DOS wildcard pattern (above).
bool MatchesPattern(std::string_view pattern, std::string_view name);

// What the command line chose; empty members choose nothing.
struct SelectionChoice {
  std::optional<AreaSet> Areas;
  std::vector<std::string> ExcludedNames;  // patterns
  std::optional<DayNumber> FirstDay;       // new files: FileDate on or after it

  bool Narrowed() const { return Areas || !ExcludedNames.empty() || FirstDay; }
};

// The configured exclusions and the command line's choice together.
class CatalogueSelection : public RecordSelection {
 public:
  CatalogueSelection(const ExclusionTable& exclusions, const SelectionChoice& choice)
      : exclusions_(exclusions), choice_(choice) {}

  bool Listed(const FileRecord& record) const override;

 private:
  const ExclusionTable& exclusions_;
  const SelectionChoice& choice_;
};

}  // namespace listbuilder
