// Planning a key's B-tree bottom-up from its sorted entries: the shape (how
// many entries each page holds, level by level) and the pages it gives.
//
// A shape is given from the leaves up. The sorted entries are dealt out to
// the leaves from left to right, and the one entry between two neighbouring
// leaves goes one level up as their separator. An inner level groups the
// pages of the level below: a page with c children holds the c - 1
// separators between them, and the separators between neighbouring inner
// pages go up again, until a single page, the root, remains. So a tree of
// N entries with leaves l_1..l_n has l_1 + .. + l_n + (n - 1) = N.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tools/isamcheck/disk_format.h"

namespace isamcheck {

struct TreeShape {
  std::vector<int> LeafCounts;                  // entries per leaf, left to right
  std::vector<std::vector<int>> InnerChildren;  // per inner level, bottom-up: children per page
  // Lets pages other than the root hold fewer than 31 entries, and trees
  // grow deeper than 8 levels: shapes the engine never makes, for tests of
  // how damage is met. A page still holds 1..62 entries.
  bool AllowUnderfull = false;

  int Depth() const { return LeafCounts.empty() ? 0 : 1 + static_cast<int>(InnerChildren.size()); }
  int64_t PageCount() const;
  friend bool operator==(const TreeShape&, const TreeShape&) = default;
};

// The shape a bulk load gives to `entryCount` entries: every page of a level
// holds `leafFill` (leaves) or `innerFill` (inner pages) entries except the
// last ones of the level, which share what is left so that each holds at
// least 31; a level of up to 62 entries is one page. Fills lie in 31..62.
// Answers false with a message in `error` for a fill outside that range.
[[nodiscard]] bool DefaultShape(int64_t entryCount, int leafFill, int innerFill, TreeShape& shape,
                                std::string& error);

// Checks that the shape can hold `entryCount` entries; false with a message
// naming the level and page that make it impossible.
[[nodiscard]] bool ValidateShape(const TreeShape& shape, int64_t entryCount, std::string& error);

// Sorts the items into key order (CompareKeys) and checks them against the
// key: texts of at most keyLength bytes, no text twice in a key without
// duplicates, no (text, RefNr) twice in one with them.
[[nodiscard]] bool SortKeyItems(std::vector<KeyItem>& items, int keyLength, bool allowDuplicates,
                                std::string& error);

struct PlannedTree {
  std::vector<std::vector<int32_t>> Levels;          // page numbers, leaves first
  std::vector<std::pair<int32_t, IndexPage>> Pages;  // page number and contents
  int32_t RootPage = 0;                              // 0 for an empty tree
};

// Deals the sorted items out into the pages of the shape. The pages get the
// numbers of `pageNumbers` in build order: the leaves from left to right,
// then each inner level from left to right, the root last.
// REQUIRES: items sorted (SortKeyItems), the shape valid for items.size(),
// pageNumbers.size() == shape.PageCount().
PlannedTree PlanTree(const std::vector<KeyItem>& items, const TreeShape& shape,
                     std::span<const int32_t> pageNumbers);

}  // namespace isamcheck
