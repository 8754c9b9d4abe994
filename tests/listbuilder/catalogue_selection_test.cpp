#include "listbuilder/catalogue_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listbuilder/new_files.h"

namespace listbuilder {
namespace {

TEST(MatchesPattern, DosWildcardsWithoutRegardToCase) {
  const struct {
    const char* Pattern;
    const char* Name;
    bool Matches;
  } cases[] = {
      {"*.GIF", "PIC.GIF", true},     {"*.GIF", "pic.gif", true},
      {"*.gif", "PIC.GIF", true},     {"*.GIF", "PIC.GIFS", false},
      {"*.GIF", "GIF", false},        {"README.*", "README.TXT", true},
      {"README.*", "README", true},   {"README.*", "READMEX", false},
      {"README.*", "README.", true},  {"*.*", "ANYTHING", true},
      {"*.*", "A.B", true},           {"*", "", true},
      {"A?.ZIP", "AB.ZIP", true},     {"A?.ZIP", "A.ZIP", false},
      {"A?.ZIP", "ABC.ZIP", false},   {"*X*", "BOXES.ZIP", true},
      {"*X*", "BOZES.ZIP", false},    {"A*B*C", "AXXBXXBC", true},
      {"A*B*C", "AXXBXXBCD", false},  {"ONE.ZIP", "ONE.ZIP", true},
      {"ONE.ZIP", "ONE.ZIPX", false}, {"\x82*", "\x82T\x90", true},  // no folding past ASCII
      {"\x82*", "\x90T", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesPattern(c.Pattern, c.Name), c.Matches) << c.Pattern << " " << c.Name;
  }
}

TEST(ParseAreaList, RangesAndNumbersOrTheTextThatIsWrong) {
  const struct {
    const char* Text;
    std::vector<int> Areas;  // empty: refused
    const char* Error;
  } cases[] = {
      {"5 9 12", {5, 9, 12}, ""},
      {"5,9,12", {5, 9, 12}, ""},
      {" 5, 9 ,12 ", {5, 9, 12}, ""},
      {"1-4,20", {1, 2, 3, 4, 20}, ""},
      {"4-4", {4}, ""},
      {"65535", {65535}, ""},
      {"12x", {}, "\"12x\" is no area number"},
      {"0", {}, "\"0\" is no area number"},
      {"8-5", {}, "the range \"8-5\" ends below its start"},
      {"5 - 8", {}, "\"-\" is no range"},
      {"1-3-5", {}, "\"1-3-5\" is no range"},
      {"5-", {}, "\"5-\" is no range"},
      {"", {}, "names no area"},
      {"99999", {}, "\"99999\" is no area number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    AreaSet areas;
    std::string error;
    const bool parsed = ParseAreaList(c.Text, areas, error);
    EXPECT_EQ(parsed, !c.Areas.empty()) << error;
    if (parsed) {
      EXPECT_EQ(areas.count(), c.Areas.size());
      for (int area : c.Areas) EXPECT_TRUE(areas.test(area)) << area;
    } else {
      EXPECT_NE(error.find(c.Error), std::string::npos) << error;
    }
  }
}

TEST(CatalogueSelection, TheConfiguredExclusionsAndEveryChoiceApply) {
  ExclusionTable exclusions;
  exclusions.ParseExclusions("7");
  SelectionChoice choice;
  AreaSet areas;
  areas.set(1);
  areas.set(7);
  choice.Areas = areas;
  choice.FirstDay = 1000;
  choice.ExcludedNames = {"*.GIF"};
  const CatalogueSelection selection(exclusions, choice);
  const auto record = [](uint16_t area, const char* name, DayNumber day) {
    FileRecord r;
    r.AreaNumber = area;
    r.FileName.Assign(name);
    r.FileDate = day;
    return r;
  };
  EXPECT_TRUE(selection.Listed(record(1, "A.ZIP", 1000)));
  EXPECT_FALSE(selection.Listed(record(1, "A.ZIP", 999)));   // too old
  EXPECT_FALSE(selection.Listed(record(2, "A.ZIP", 2000)));  // not among the areas
  EXPECT_FALSE(selection.Listed(record(7, "A.ZIP", 2000)));  // excluded by setting 2
  EXPECT_FALSE(selection.Listed(record(1, "A.gif", 2000)));  // a pattern
}

TEST(RefNrSet, HoldsWhatWasAddedUpToItsLimit) {
  RefNrSet set(3);
  EXPECT_TRUE(set.Add(5));
  EXPECT_TRUE(set.Add(1000000));
  EXPECT_TRUE(set.Add(7));
  EXPECT_FALSE(set.Add(8));  // full
  ASSERT_TRUE(set.Seal());
  EXPECT_EQ(set.Size(), 3u);
  for (int32_t refNr : {5, 7, 1000000}) EXPECT_TRUE(set.Contains(refNr)) << refNr;
  for (int32_t refNr : {-1, 0, 6, 8, 999999, 1000001}) EXPECT_FALSE(set.Contains(refNr)) << refNr;
  // A RefNr no data file of such a size holds (a damaged key) is refused.
  for (int32_t refNr : {0, -5, MaxCandidateRefNr + 1}) {
    RefNrSet damaged(4);
    EXPECT_TRUE(damaged.Add(3));
    EXPECT_TRUE(damaged.Add(refNr));
    EXPECT_FALSE(damaged.Seal()) << refNr;
    EXPECT_FALSE(damaged.Contains(3));
  }
  EXPECT_EQ(CandidateLimit(0), CandidateLimitLeast);
  EXPECT_EQ(CandidateLimit(1000000), 40000u);
  EXPECT_EQ(CandidateLimit(100000000), CandidateLimitMost);
}

}  // namespace
}  // namespace listbuilder
