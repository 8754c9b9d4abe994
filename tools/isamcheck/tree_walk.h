// Walking a key's B-tree in key order straight from the index file, bounded
// whatever the pages hold: every page is visited at most once, the walk goes
// no deeper than 8 levels, and a page that cannot be read or holds an
// impossible entry count is reported and passed over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/isamcheck/disk_format.h"
#include "tools/isamcheck/fileblock_layout.h"
#include "tools/isamcheck/fileblock_source.h"
#include "tools/isamcheck/findings.h"
#include "tools/isamcheck/tree_plan.h"

namespace isamcheck {

// Told about the tree as the walk meets it.
class TreeVisitor {
 public:
  virtual ~TreeVisitor() = default;
  // Each page once, before its entries; depth 1 is the root.
  virtual void OnPage(int32_t /*page*/, int /*depth*/, const DecodedPage& /*contents*/) {}
  // Each entry in key order: the page, the entry's index in it (from 0).
  virtual void OnEntry(int32_t /*page*/, int /*index*/, const PageEntry& /*entry*/) {}
};

struct WalkSummary {
  int64_t Entries = 0;        // entries met
  int LeafDepth = 0;          // depth of the first leaf met, 0 for an empty tree
  std::vector<bool> Visited;  // page number -> the walk read it (PagesInFile + 1 entries)
  bool Clean = true;          // no structural finding: the walk saw the whole tree
};

// Walks the tree of `key` and adds structural findings (RootPageOutOfRange,
// ChildPageOutOfRange, PageOutsideFile, PageReachedTwice, EntryCountInvalid,
// ChildLinksMixed, LeafDepthMismatch, TreeTooDeep) to `findings`.
WalkSummary WalkTree(const KeyView& key, TreeVisitor& visitor, FindingList& findings);

// ---- Helpers for tests ------------------------------------------------------------
// All entries of a key in tree order; false with a message when the files
// do not give a sound tree to walk.
[[nodiscard]] bool ReadKeyEntries(const FileBlockSource& source, int key,
                                  std::vector<KeyItem>& entries, std::string& error);
[[nodiscard]] bool ReadKeyEntries(std::string_view name, int key, std::vector<KeyItem>& entries,
                                  std::string& error);

// The shape of a key's tree as it stands (entry counts of the leaves from
// left to right, children of the inner pages level by level).
[[nodiscard]] bool ReadTreeShape(std::string_view name, int key, TreeShape& shape,
                                 std::string& error);

// The page numbers of a key's tree, level by level from the leaves up, each
// level from left to right.
[[nodiscard]] bool ReadTreeLevels(std::string_view name, int key,
                                  std::vector<std::vector<int32_t>>& levels, std::string& error);

// Record `refNr` (its whole slot) from the data file.
[[nodiscard]] bool ReadRecord(std::string_view name, int32_t refNr, std::vector<uint8_t>& record,
                              std::string& error);

}  // namespace isamcheck
