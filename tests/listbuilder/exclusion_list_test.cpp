#include "listbuilder/exclusion_list.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace listbuilder {
namespace {

std::vector<int16_t> UsedPart(const ExclusionTable& table) {
  std::vector<int16_t> entries;
  for (std::size_t i = 1; i <= table.UsedEntries(); ++i) entries.push_back(table.Entry(i));
  return entries;
}

// Each setting with the entries it stores and the areas 1 .. 40 it excludes.
// Area 0 always counts as excluded while the table is not full: the look stops
// at the first 0 entry, which equals it.
TEST(ExclusionTable, ParsesTheSettingsOfTheOperator) {
  struct Case {
    const char* Setting;
    std::vector<int16_t> Entries;
    std::set<uint16_t> Excluded;
  } cases[] = {
      {"", {}, {}},
      {"5 9 12", {5, 9, 12}, {5, 9, 12}},
      {"5,9,12", {5, 9, 12}, {5, 9, 12}},
      {"5, 9, 12", {5, 9, 12}, {5, 9, 12}},
      {"1-4,20", {1, 2, 3, 4, 20}, {1, 2, 3, 4, 20}},
      {"1-4 5-8", {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"4-4", {4}, {4}},
      {"8-5", {8}, {8}},
      {"5 - 8", {5, 8}, {5, 8}},
      {"1-3-5",
       {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
        19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35},
       {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
        19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35}},
      {"5-", {5}, {5}},
      {"0,5", {0, 5}, {}},
      {"12x,5", {0, 5}, {}},
      {"3,12x,5", {3, 0, 5}, {3}},
      {"32768 7", {0, 7}, {}},
      {"007,,  9", {7, 9}, {7, 9}},
      {"-5", {}, {}},     // no start: no range, nothing stored
      {"2-x", {2}, {2}},  // an end that is no number gives 0: nothing more
      {"  ,, ", {}, {}},
  };
  for (const Case& c : cases) {
    ExclusionTable table;
    table.ParseExclusions(c.Setting);
    EXPECT_EQ(UsedPart(table), c.Entries) << "setting \"" << c.Setting << "\"";
    std::set<uint16_t> excluded;
    EXPECT_TRUE(table.IsExcluded(0)) << "setting \"" << c.Setting << "\"";
    for (uint16_t area = 1; area <= 40; ++area) {
      if (table.IsExcluded(area)) excluded.insert(area);
    }
    EXPECT_EQ(excluded, c.Excluded) << "setting \"" << c.Setting << "\"";
  }
}

TEST(ExclusionTable, CompareAreasAsNumbers) {
  ExclusionTable table;
  table.ParseExclusions("32767");
  EXPECT_TRUE(table.IsExcluded(32767));
  EXPECT_FALSE(table.IsExcluded(65535));  // not the same number as a signed entry of -1 would be
  EXPECT_FALSE(table.IsExcluded(32767 + 1));
}

// A setting that names more than 999 areas fills the table and ignores the
// rest; the last entry still counts.
TEST(ExclusionTable, IgnoresWhatDoesNotFit) {
  struct Case {
    std::string Setting;
    uint16_t LastExcluded;
    uint16_t FirstListed;
  } cases[] = {
      {"1-5000", 999, 1000},
      {"1-998,2000,3000", 2000, 3000},
      {"1-10000,7", 999, 1000},
  };
  for (const Case& c : cases) {
    ExclusionTable table;
    table.ParseExclusions(c.Setting);
    EXPECT_EQ(table.UsedEntries(), ExclusionEntries) << c.Setting;
    EXPECT_TRUE(table.IsExcluded(1)) << c.Setting;
    EXPECT_TRUE(table.IsExcluded(c.LastExcluded)) << c.Setting;
    EXPECT_FALSE(table.IsExcluded(c.FirstListed)) << c.Setting;
    EXPECT_EQ(table.Entry(ExclusionEntries), static_cast<int16_t>(c.LastExcluded)) << c.Setting;
  }
  // Many single numbers: the same.
  std::string many;
  for (int area = 1; area <= 1200; ++area) many += std::to_string(area) + " ";
  ExclusionTable table;
  table.ParseExclusions(many);
  EXPECT_EQ(table.UsedEntries(), ExclusionEntries);
  EXPECT_TRUE(table.IsExcluded(999));
  EXPECT_FALSE(table.IsExcluded(1000));
}

}  // namespace
}  // namespace listbuilder
