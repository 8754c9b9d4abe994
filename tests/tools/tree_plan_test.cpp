// Tree shapes: the default fill of a bulk load, explicit shapes and the
// reasons an impossible one is refused, and how entries are dealt out.
#include "tools/isamcheck/tree_plan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

namespace isamcheck {
namespace {

// The tests work out by hand how many entries and children each page of a tree should get, and
// compare that with the planned shapes. A page holds at most 62 entries, and one other than the
// root at least 31; a separator between two pages moves up a level, so entries are the sum over
// leaves and inner pages alike. Shapes from DefaultShape are passed on to ValidateShape as a
// second opinion. The items made here are numbered with leading zeros, so text order and RefNr
// order agree.
std::vector<KeyItem> Items(int count) {
  std::vector<KeyItem> items;
  for (int i = 1; i <= count; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "K%05d", i);
    items.push_back({text, i});
  }
  return items;
}

TEST(DefaultShape, FillsPagesAndKeepsEveryPageButTheRootAtLeastHalfFull) {
  struct Case {
    int64_t entries;
    int fill;
    TreeShape expected;
  };
  // Inner levels count children, one more than the entries of the page. So 63 is 31 + 1 + 31, and
  // 3905 is 62 x 62 in the leaves plus 61 separators in the root. For 3969, 64 leaves are one more
  // than a root can have as children: 62 full leaves and two of 31 make 3906, and the 63
  // separators need two inner pages and a root.
  const Case cases[] = {
      {0, 62, {}},
      {1, 62, {{1}, {}}},
      {62, 47, {{62}, {}}},          // up to 62 entries stay in one page
      {63, 62, {{31, 31}, {{2}}}},   // the last two leaves share
      {100, 47, {{50, 49}, {{2}}}},  // too little to share: spread evenly
      {3905, 62, {std::vector<int>(62, 62), {{62}}}},
      {3969,
       62,
       {[] {
          std::vector<int> l(64, 62);
          l[62] = l[63] = 31;
          return l;
        }(),
        {{32, 32}, {2}}}},
  };
  for (const Case& c : cases) {
    TreeShape shape;
    std::string error;
    ASSERT_TRUE(DefaultShape(c.entries, c.fill, c.fill, shape, error)) << error;
    EXPECT_EQ(shape, c.expected) << c.entries << " entries, fill " << c.fill;
    // The expected value could itself be wrong, so the shape must also pass the validator with the
    // same count.
    EXPECT_TRUE(ValidateShape(shape, c.entries, error)) << c.entries << ": " << error;
  }
}

TEST(DefaultShape, GivesAValidShapeForEveryCountAndFill) {
  // The fills include both limits. Several counts sit at the edge of a split: 95 = 3 x 31 + 2 and
  // 127 = 4 x 31 + 3 are the smallest that three and four leaves can hold, and 2047 = 64 x 31 + 63
  // is the smallest for 64.
  for (int fill : {31, 32, 40, 47, 61, 62}) {
    for (int64_t n :
         {2, 61, 62, 63, 64, 93, 94, 95, 127, 128, 500, 1983, 1984, 2047, 4000, 123457}) {
      TreeShape shape;
      std::string error;
      ASSERT_TRUE(DefaultShape(n, fill, fill, shape, error));
      EXPECT_TRUE(ValidateShape(shape, n, error))
          << n << " entries, fill " << fill << ": " << error;
    }
  }
  TreeShape shape;
  std::string error;
  // Each of the two fills is checked separately: here the first is too low, and further down the
  // second is too high.
  EXPECT_FALSE(DefaultShape(10, 30, 62, shape, error));
  EXPECT_NE(error.find("outside 31..62"), std::string::npos) << error;
  EXPECT_FALSE(DefaultShape(10, 62, 63, shape, error));
}

TEST(ValidateShape, SaysWhyAShapeIsImpossible) {
  struct Case {
    TreeShape shape;
    int64_t entries;
    const char* error;  // nullptr: valid
  };
  // Leaves of a single entry under inner pages of two children give 256 + 255 = 511 entries.
  std::vector<int> nineLevelsLeaves(256, 1);
  TreeShape deep{nineLevelsLeaves, {}, true};
  // Adds levels of 128, 64 and so on down to 1 page, eight in all, which with the leaves makes
  // nine.
  for (int pages = 128; pages >= 1; pages /= 2)
    deep.InnerChildren.push_back(std::vector<int>(pages, 2));
  TreeShape deepStrict = deep;
  deepStrict.AllowUnderfull = false;
  // The counts match the shape where another fault is meant to show: 31 + 30 + 1 is 62, so only
  // the short leaf is wrong. An inner page with one child has no entry and is refused. The nine
  // levels pass with AllowUnderfull; without it the depth is reported, not the underfull pages.
  const Case cases[] = {
      {{{31, 31}, {{2}}}, 63, nullptr},
      {{{63}, {}}, 63, "leaf 1 would hold 63 entries"},
      {{{0}, {}}, 0, "leaf 1 would hold 0 entries"},
      {{{31, 31}, {}}, 63, "the top level has 2 pages"},
      {{{31, 30}, {{2}}},
       62,
       "leaf 2 would hold 30 entries; a page other than the root holds 31..62 (AllowUnderfull"},
      {{{1, 1}, {{2}}, true}, 3, nullptr},
      {{{31, 31}, {{3}}}, 63, "inner level 1 has 3 children for the 2 pages"},
      {{{31, 31}, {{2}}}, 64, "the shape holds 63 entries, the key has 64"},
      {{{}, {}}, 5, "cannot hold 5"},
      {{{}, {{2}}}, 0, "inner levels above no leaves"},
      {{{31, 31}, {{1, 1}, {2}}}, 64, "page 1 of inner level 1 would hold 0 entries"},
      {deep, 511, nullptr},
      {deepStrict, 511, "a tree of 9 levels is deeper than 8"},
  };
  for (const Case& c : cases) {
    std::string error;
    bool valid = ValidateShape(c.shape, c.entries, error);
    // A null text must not reach find(), so valid shapes take a branch of their own.
    if (c.error == nullptr) {
      EXPECT_TRUE(valid) << error;
    } else {
      EXPECT_FALSE(valid) << c.error;
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

TEST(SortKeyItems, SortsAndRefusesWhatTheKeyCannotHold) {
  std::vector<KeyItem> items = {{"B", 1}, {"ABC", 2}, {"AB", 3}, {"\x82", 4}, {"z", 5}};
  std::string error;
  ASSERT_TRUE(SortKeyItems(items, 5, false, error)) << error;
  // Bytes compare as unsigned, which puts \x82 after z, and a text comes before a longer one that
  // starts with it.
  std::vector<KeyItem> expected = {{"AB", 3}, {"ABC", 2}, {"B", 1}, {"z", 5}, {"\x82", 4}};
  EXPECT_EQ(items, expected);

  std::vector<KeyItem> dups = {{"X", 12}, {"X", 7}, {"X", -3}};
  ASSERT_TRUE(SortKeyItems(dups, 5, true, error));
  // Equal texts are ordered by RefNr as a signed number, so -3 comes first.
  EXPECT_EQ(dups, (std::vector<KeyItem>{{"X", -3}, {"X", 7}, {"X", 12}}));

  struct Bad {
    std::vector<KeyItem> items;
    bool dup;
    const char* error;
  };
  // Duplicates allow the same text under different RefNrs, but the same pair twice is refused even
  // then.
  const Bad bad[] = {
      {{{"X", 1}, {"X", 2}}, false, "\"X\" appears twice in a key without duplicates"},
      {{{"X", 2}, {"X", 2}}, true, "\"X\" with RefNr 2 appears twice"},
      {{{"TOOLONG", 1}}, false, "longer than the key length 5"},
  };
  for (const Bad& b : bad) {
    // Sorting works in place, and the table is const.
    std::vector<KeyItem> copy = b.items;
    EXPECT_FALSE(SortKeyItems(copy, 5, b.dup, error));
    EXPECT_NE(error.find(b.error), std::string::npos) << error;
  }
}

TEST(PlanTree, DealsEntriesOutInOrderWithSeparatorsGoingUp) {
  const std::vector<KeyItem> items = Items(63);
  TreeShape shape{{31, 31}, {{2}}};
  // Page numbers are given out leaves first and the root last, and need not ascend.
  const std::vector<int32_t> numbers = {4, 7, 2};
  PlannedTree tree = PlanTree(items, shape, numbers);
  ASSERT_EQ(tree.Pages.size(), 3u);
  EXPECT_EQ(tree.RootPage, 2);
  EXPECT_EQ(tree.Levels, (std::vector<std::vector<int32_t>>{{4, 7}, {2}}));
  const IndexPage& left = tree.Pages[0].second;
  const IndexPage& right = tree.Pages[1].second;
  const IndexPage& root = tree.Pages[2].second;
  EXPECT_EQ(left.Entries.front().KeyText, "K00001");
  EXPECT_EQ(left.Entries.back().KeyText, "K00031");
  EXPECT_EQ(right.Entries.front().KeyText, "K00033");
  // Entry 32 falls between the two leaves of 31 and exists only in the root. LeftChild leads to
  // the entries before it, page 4, and its ChildPage to those after it, page 7.
  ASSERT_EQ(root.Entries.size(), 1u);
  EXPECT_EQ(root.Entries[0].KeyText, "K00032");
  EXPECT_EQ(root.Entries[0].RefNr, 32);
  EXPECT_EQ(root.LeftChild, 4);
  EXPECT_EQ(root.Entries[0].ChildPage, 7);
  // Child 0 marks a leaf.
  EXPECT_EQ(left.LeftChild, 0);
  EXPECT_EQ(left.Entries[0].ChildPage, 0);
}

}  // namespace
}  // namespace isamcheck
