// Checking a fileblock against every invariant of its files, reading them
// independently of the engine. The checker never trusts what it reads: all
// reads are bounded by the file sizes, every walk by a visited set, the tree
// walk by 8 levels, and the findings by a limit, so that garbage gives
// findings, never a crash.
//
// What is checked:
// - data header: record length >= 21, KeyCount 0..10, UpdateMark 0, SlotCount
//   not negative; every slot in use (1..SlotCount, not free) lies wholly in
//   the data file, a free slot at least with its 4-byte link. A data file
//   longer than its slots is accepted: a record may be written beyond
//   SlotCount, and a stop between a record's write and the header's leaves
//   the same picture.
// - key headers: page sizes 62 x (L + 9) + 6 with L in 1..30, AllowDuplicates
//   0 or 1; the index file is exactly (IndexRecordCount + 1) x IndexRecordSize
//   long, IndexRecordCount being the largest SlotCount of the keys.
// - free chains (data file and each key): head and links -1 or 1..SlotCount,
//   inside the file, no cycle, as many slots as FreeCount says.
// - each tree: pages within 1..SlotCount and the file, none reached twice,
//   EntryCount 1..62 and at least 31 below the root, text lengths 0..L,
//   entries in strictly ascending key order across the whole tree, all
//   leaves at one depth, child references all zero (leaf) or all non-zero,
//   at most 8 levels, EntryTotal equal to the entries counted, RefNr within
//   1..the data file's SlotCount and not on its free chain, no page both in
//   the tree and free; optionally pages neither in the tree nor free (leaks).
// - dialog file: journal records pending a replay, or a journal a replay
//   would fail on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tools/isamcheck/dialog_reader.h"
#include "tools/isamcheck/fileblock_layout.h"
#include "tools/isamcheck/fileblock_source.h"
#include "tools/isamcheck/findings.h"

namespace isamcheck {

struct CheckOptions {
  bool ReportLeaks = true;         // pages neither in the tree nor on the free chain
  std::size_t MaxFindings = 1000;  // findings listed; the rest are counted
  NameLookUp LookUp;               // how a name's files are found (by name only)
};

struct CheckReport {
  std::vector<Finding> Findings;
  FileBlockInfo Info;  // the headers as read
  DialogInfo Dialog;
  std::vector<int64_t> EntriesCounted;  // per key, key 1 first (keys walked)

  bool AllHold() const { return Findings.empty(); }
  bool Has(FindingKind kind) const;
  int Count(FindingKind kind) const;
};

CheckReport CheckFileBlock(const FileBlockSource& source, const CheckOptions& options = {});
CheckReport CheckFileBlock(std::string_view name, const CheckOptions& options = {});

}  // namespace isamcheck
