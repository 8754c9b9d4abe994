/*
 * Turns a number of entries into the page layout of a B-tree and deals sorted entries out into it,
 * from the leaves up to the root. A TreeShape comes from DefaultShape or from the caller,
 * ValidateShape tests it against the entry count, SortKeyItems puts the items in key order, and
 * PlanTree builds the pages from both. PlanTree tests nothing itself, so the shape and the items
 * must have passed those checks first. No state is kept between calls.
 */
#include "tools/isamcheck/tree_plan.h"

#include <algorithm>
#include <numeric>

#include "tools/isamcheck/key_text.h"

namespace isamcheck {

namespace {

// Deepest tree a shape may ask for, also with AllowUnderfull.
constexpr int MaxPlannedDepth = 32;

// Entry counts of the pages of one level that holds `items` entries and
// separators: with k pages, the pages hold items - (k - 1) entries.
std::vector<int> ArrangeLevel(int64_t items, int fill) {
  // A level that fits in one page becomes the root, which may hold fewer than MinPageFill entries,
  // so the fill plays no part here.
  if (items <= PageCapacity) return {static_cast<int>(items)};
  // A page and the separator after it use up fill + 1 items, and the last page has no separator,
  // so the count is (items + 1) / (fill + 1) rounded up. 126 items at fill 62 give 3 pages, with
  // 126 - 2 * 63 = 0 entries left for the last.
  int64_t pages = (items + 1 + fill) / (fill + 1);
  std::vector<int> counts(static_cast<std::size_t>(pages), fill);
  int64_t rest = items - (pages - 1) * (fill + 1);
  counts.back() = static_cast<int>(rest);
  if (rest >= MinPageFill) return counts;
  if (fill + rest >= 2 * MinPageFill) {
    // The last two pages share their entries.
    int64_t both = fill + rest;
    // In the example of 126 items the last two pages have 62 + 0 entries between them and end up
    // with 31 each.
    counts[counts.size() - 2] = static_cast<int>((both + 1) / 2);
    counts.back() = static_cast<int>(both / 2);
    return counts;
  }
  // Too little to share: one page fewer, the entries spread evenly.
  --pages;
  // With a page less there is also a separator less, which becomes an entry again. 64 items at
  // fill 31 would give 31, 31 and 0; two pages hold 64 - 1 = 63 entries, dealt as 32 and 31.
  int64_t entries = items - (pages - 1);
  counts.assign(static_cast<std::size_t>(pages), static_cast<int>(entries / pages));
  for (int64_t i = 0; i < entries % pages; ++i) ++counts[static_cast<std::size_t>(i)];
  return counts;
}

// Names a page for ValidateShape's messages, counting pages and inner levels from 1. A tree of a
// single leaf is just called "leaf 1", without the note on the root level.
std::string PageName(int level, int depth, std::size_t index) {
  std::string name = level == 0 ? "leaf " : "page ";
  name += std::to_string(index + 1);
  if (level > 0) name += " of inner level " + std::to_string(level);
  if (level == depth - 1 && depth > 1) name += " (the root level)";
  return name;
}

}  // namespace

int64_t TreeShape::PageCount() const {
  int64_t total = static_cast<int64_t>(LeafCounts.size());
  for (const auto& level : InnerChildren) total += static_cast<int64_t>(level.size());
  return total;
}

bool DefaultShape(int64_t entryCount, int leafFill, int innerFill, TreeShape& shape,
                  std::string& error) {
  for (int fill : {leafFill, innerFill}) {
    if (fill < MinPageFill || fill > PageCapacity) {
      error = "a page fill of " + std::to_string(fill) + " lies outside " +
              std::to_string(MinPageFill) + ".." + std::to_string(PageCapacity);
      return false;
    }
  }
  if (entryCount < 0) {
    error = "a negative number of entries";
    return false;
  }
  // The caller's shape is replaced only after the arguments have passed, and an empty key keeps
  // the empty shape of depth 0.
  shape = TreeShape{};
  if (entryCount == 0) return true;
  shape.LeafCounts = ArrangeLevel(entryCount, leafFill);
  int64_t pagesBelow = static_cast<int64_t>(shape.LeafCounts.size());
  while (pagesBelow > 1) {
    // The n pages below have n - 1 separators between them, and these are the entries of this
    // level. 4000 entries at fill 62 give 64 leaves, then 63 separators on two pages of 31
    // entries, then one separator in the root.
    std::vector<int> children = ArrangeLevel(pagesBelow - 1, innerFill);
    // InnerChildren counts children, one more than the entries: the two pages of 31 entries are
    // stored as 32 and 32.
    for (int& c : children) ++c;
    pagesBelow = static_cast<int64_t>(children.size());
    shape.InnerChildren.push_back(std::move(children));
  }
  return true;
}

bool ValidateShape(const TreeShape& shape, int64_t entryCount, std::string& error) {
  if (shape.LeafCounts.empty()) {
    if (!shape.InnerChildren.empty()) {
      error = "inner levels above no leaves";
      return false;
    }
    if (entryCount != 0) {
      error = "a shape without leaves cannot hold " + std::to_string(entryCount) + " entries";
      return false;
    }
    return true;
  }
  const int depth = shape.Depth();
  const int depthLimit = shape.AllowUnderfull ? MaxPlannedDepth : MaxTreeDepth;
  if (depth > depthLimit) {
    error = "a tree of " + std::to_string(depth) + " levels is deeper than " +
            std::to_string(depthLimit);
    return false;
  }
  // The lower limit holds for pages below the top; the root needs one entry in either mode.
  const int minFill = shape.AllowUnderfull ? 1 : MinPageFill;
  int64_t total = 0;
  std::size_t pagesBelow = shape.LeafCounts.size();
  for (int level = 0; level < depth; ++level) {
    const bool top = level == depth - 1;
    const std::vector<int>& counts =
        level == 0 ? shape.LeafCounts : shape.InnerChildren[static_cast<std::size_t>(level - 1)];
    if (level > 0) {
      // Each page of the level below must have exactly one parent, so the children must add up to
      // the number of those pages. An inner level without pages fails here too, with a sum of 0.
      int64_t children = std::accumulate(counts.begin(), counts.end(), int64_t{0});
      if (children != static_cast<int64_t>(pagesBelow)) {
        error = "inner level " + std::to_string(level) + " has " + std::to_string(children) +
                " children for the " + std::to_string(pagesBelow) + " pages of the level below";
        return false;
      }
    }
    if (top && counts.size() != 1) {
      error = "the top level has " + std::to_string(counts.size()) +
              " pages; a tree has one root (give another inner level)";
      return false;
    }
    for (std::size_t i = 0; i < counts.size(); ++i) {
      int entries = level == 0 ? counts[i] : counts[i] - 1;
      int least = top ? 1 : minFill;
      if (entries < least || entries > PageCapacity) {
        error = PageName(level, depth, i) + " would hold " + std::to_string(entries) +
                " entries; a" + (top ? " root" : " page other than the root") + " holds " +
                std::to_string(least) + ".." + std::to_string(PageCapacity);
        if (!top && !shape.AllowUnderfull && entries >= 1 && entries < MinPageFill) {
          error += " (AllowUnderfull permits fewer)";
        }
        return false;
      }
      // Separators are entries of the key as well, so the total runs over all levels and not just
      // the leaves.
      total += entries;
    }
    pagesBelow = counts.size();
  }
  if (total != entryCount) {
    error = "the shape holds " + std::to_string(total) + " entries, the key has " +
            std::to_string(entryCount);
    return false;
  }
  return true;
}

bool SortKeyItems(std::vector<KeyItem>& items, int keyLength, bool allowDuplicates,
                  std::string& error) {
  for (const KeyItem& item : items) {
    if (item.KeyText.size() > static_cast<std::size_t>(keyLength)) {
      error = "the key text \"" + EscapeKeyText(item.KeyText) +
              "\" is longer than the key length " + std::to_string(keyLength);
      return false;
    }
  }
  auto less = [allowDuplicates](const KeyItem& a, const KeyItem& b) {
    // With duplicates allowed the RefNr takes part in the order, so equal texts with different
    // RefNrs are distinct items.
    return CompareKeys(a.KeyText, b.KeyText, a.RefNr, b.RefNr, allowDuplicates) < 0;
  };
  std::stable_sort(items.begin(), items.end(), less);
  // Equal items are neighbours after the sort, so comparing each item with the one before finds
  // any repetition. The items stay sorted when this fails.
  for (std::size_t i = 1; i < items.size(); ++i) {
    if (!less(items[i - 1], items[i])) {
      error = "the key text \"" + EscapeKeyText(items[i].KeyText) + "\"";
      if (allowDuplicates) error += " with RefNr " + std::to_string(items[i].RefNr);
      error += " appears twice";
      if (!allowDuplicates) error += " in a key without duplicates";
      return false;
    }
  }
  return true;
}

PlannedTree PlanTree(const std::vector<KeyItem>& items, const TreeShape& shape,
                     std::span<const int32_t> pageNumbers) {
  PlannedTree tree;
  if (shape.LeafCounts.empty()) return tree;
  const int depth = shape.Depth();
  std::size_t nextNumber = 0;
  const std::vector<KeyItem>* levelItems = &items;  // the entries and separators of the level
  std::vector<KeyItem> separators;                  // those going up from the level
  std::vector<int32_t> below;                       // page numbers of the level below
  for (int level = 0; level < depth; ++level) {
    const std::vector<int>& counts =
        level == 0 ? shape.LeafCounts : shape.InnerChildren[static_cast<std::size_t>(level - 1)];
    std::vector<KeyItem> up;
    std::vector<int32_t> numbers;
    std::size_t item = 0;
    std::size_t child = 0;
    // item and child run on across the pages of a level. Five items A to E in leaves of 2 and 2
    // with page numbers 1, 2, 3 give A, B on page 1 and D, E on page 2; the root, page 3, has
    // LeftChild 1 and the entry C with ChildPage 2.
    for (std::size_t p = 0; p < counts.size(); ++p) {
      int entries = level == 0 ? counts[p] : counts[p] - 1;
      IndexPage page;
      if (level > 0) page.LeftChild = below[child++];
      for (int e = 0; e < entries; ++e, ++item) {
        const KeyItem& source = (*levelItems)[item];
        PageEntry entry{source.KeyText, source.RefNr, 0};
        if (level > 0) entry.ChildPage = below[child++];
        page.Entries.push_back(std::move(entry));
      }
      // The item after a page goes up instead of into the next page; the last page of a level has
      // none after it.
      if (p + 1 < counts.size()) up.push_back((*levelItems)[item++]);
      int32_t number = pageNumbers[nextNumber++];
      numbers.push_back(number);
      tree.Pages.emplace_back(number, std::move(page));
    }
    tree.Levels.push_back(numbers);
    below = std::move(numbers);
    // levelItems may still point at separators while the level is built, so the new ones are
    // gathered in `up` and moved over only now.
    separators = std::move(up);
    levelItems = &separators;
  }
  tree.RootPage = below.front();
  return tree;
}

}  // namespace isamcheck
