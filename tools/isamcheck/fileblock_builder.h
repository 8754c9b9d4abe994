// Building fileblocks from scratch: `create` (an empty fileblock) and
// `load` (records and key entries, every B-tree built bottom-up in disk form,
// never by insertion), so that what the engine reads and writes can be held
// against an independent writer.
//
// A load may ask for exact tree shapes, free chains, page numbers, slot
// counts beyond what is used, the UpdateMark and a dialog file, so that
// tests can set up the states they need. Damaged variants are made by
// patching the files afterwards (PatchFile, IndexLayout::PageOffset,
// RecordOffset).
//
// Example: key 1 as two full leaves under a root, page 4 free, checked after
// the engine has worked on it:
//   FileBlockContents c;
//   c.Layout = {164, {{12, false}}};
//   c.Keys.resize(1);
//   c.Keys[0].Items = ...;                          // 125 (text, RefNr) pairs
//   c.Keys[0].Shape = TreeShape{{62, 62}, {{2}}};   // leaves 1, 2; root 3
//   c.Keys[0].FreePages = {4};
//   BuildResult built = LoadFileBlock(dir + "/FB", c);
//   ... the engine opens dir + "/FB" ...
//   CheckReport report = CheckFileBlock(dir + "/FB");
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/isamcheck/disk_format.h"
#include "tools/isamcheck/fileblock_source.h"
#include "tools/isamcheck/tree_plan.h"

namespace isamcheck {

struct KeyLayout {
  int KeyLength = 0;  // 1..30
  bool AllowDuplicates = false;
};

struct FileBlockLayout {
  int32_t RecordLength = 0;     // at least 21, the data header's size
  std::vector<KeyLayout> Keys;  // 0..10 keys, key 1 first
};

struct DataRecord {
  int32_t RefNr = 0;           // 1 or more
  std::vector<uint8_t> Bytes;  // at most RecordLength; the rest of the slot is zero
};

// Fills the record of a used slot that `Records` does not name; the span
// holds RecordLength zero bytes on entry.
using RecordMaker = std::function<void(int32_t refNr, std::span<uint8_t> record)>;

struct DataContents {
  std::vector<DataRecord> Records;  // any order
  RecordMaker MakeRecord;           // optional, for large loads
  std::vector<int32_t> FreeSlots;   // the free chain, head first
  int32_t SlotCount = 0;            // 0: the highest RefNr or free slot named
  uint8_t UpdateMark = UpdateMarkSaved;
};

struct KeyContents {
  std::vector<KeyItem> Items;      // any order; sorted into key order by the load
  std::optional<TreeShape> Shape;  // none: DefaultShape with the fills below
  int LeafFill = PageCapacity;
  int InnerFill = PageCapacity;
  std::vector<int32_t> FreePages;  // the free chain, head first
  // Page numbers in build order (leaves left to right, then each level up,
  // the root last); empty: the smallest numbers not on the free chain.
  std::vector<int32_t> PageNumbers;
  int32_t SlotCount = 0;  // 0: the highest page number used
};

enum class DialogContent {
  None,          // no NAME.DIA (an old one is removed)
  Idle,          // one byte: no change pending
  StationTable,  // the table marker and a zeroed station table of StationUsers + 1 slots
};

struct FileBlockContents {
  FileBlockLayout Layout;
  DataContents Data;
  std::vector<KeyContents> Keys;  // key 1 first; keys not given are empty
  DialogContent Dialog = DialogContent::None;
  int StationUsers = NetUserSlots;
};

struct BuiltKey {
  TreeShape Shape;
  PlannedTree Tree;  // page numbers per level and the pages written
  int32_t SlotCount = 0;
  int32_t EntryTotal = 0;
};

struct BuildResult {
  bool Ok = false;
  std::string Error;  // why nothing (or not everything) was written
  FileBlockPaths Paths;
  IndexLayout Layout;
  int32_t DataSlotCount = 0;
  int32_t IndexRecordCount = 0;  // page records after record 0
  std::vector<BuiltKey> Keys;    // key 1 first
};

// Writes NAME.DAT, NAME.IX (when there are keys) and the dialog file as
// asked, replacing what was there. Everything is checked before the first
// byte is written; a failed write leaves the files incomplete.
BuildResult LoadFileBlock(std::string_view name, const FileBlockContents& contents);

// An empty fileblock: no records, empty keys (RootPage 0, FreeHead -1,
// SlotCount 0, EntryTotal 0), an index file of page record 0 alone.
BuildResult CreateFileBlock(std::string_view name, const FileBlockLayout& layout,
                            DialogContent dialog = DialogContent::None);

}  // namespace isamcheck
