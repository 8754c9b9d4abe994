// What the fileblock checker reports: one finding per broken invariant, each
// of a kind that names the invariant, so that callers (and tests) can ask
// for the kind rather than parse a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace isamcheck {

// `Where` of a finding is given with each kind.
enum class FindingKind {
  // Files and headers.
  DataFileMissing,         // NAME.DAT cannot be opened
  DataHeaderShort,         // the data file is shorter than its header; Where = file size
  RecordLengthTooSmall,    // record length below 21; Where = record length
  KeyCountOutOfRange,      // byte 16 outside 0..10; Where = the value
  UpdateMarkSet,           // UpdateMark 1: changed without the dialog file and not saved
  UpdateMarkInvalid,       // UpdateMark neither 0 nor 1; Where = the value
  SlotCountInvalid,        // a negative SlotCount; Where = the value
  DataFileShort,           // a slot in use passes the end of the data file; Where = slot
  IndexFileMissing,        // keys but no NAME.IX
  KeyHeaderShort,          // the index file ends inside a key header; Where = key
  PageSizeInvalid,         // page size not 62 x (L + 9) + 6; Where = the size
  KeyLengthOutOfRange,     // the page size gives a key length outside 1..30; Where = the size
  AllowDuplicatesInvalid,  // AllowDuplicates neither 0 nor 1; Where = the value
  IndexFileLength,         // not (IndexRecordCount + 1) x IndexRecordSize; Where = file size
  // Free chains (Key 0 = the data file).
  FreeHeadOutOfRange,   // Where = the head
  FreeLinkOutOfRange,   // Where = the slot whose link is bad
  FreeSlotOutsideFile,  // Where = the slot
  FreeChainCycle,       // Where = the slot met a second time
  FreeCountMismatch,    // Where = the chain's length
  // Trees.
  RootPageOutOfRange,   // Where = RootPage
  ChildPageOutOfRange,  // Where = the page holding the reference
  PageOutsideFile,      // Where = the page
  PageReachedTwice,     // a cycle or a shared child; Where = the page
  EntryCountInvalid,    // 0 or above 62; Where = the page
  PageUnderfull,        // a page other than the root below 31 entries; Where = the page
  KeyTextTooLong,       // a length byte above the key length; Where = the page
  KeyOrder,             // an entry not greater than the one before it; Where = the page
  ChildLinksMixed,      // zero and non-zero child references in one page; Where = the page
  LeafDepthMismatch,    // leaves at different depths; Where = the page
  TreeTooDeep,          // more than 8 levels; Where = the page not descended into
  EntryTotalMismatch,   // EntryTotal differs from the entries counted; Where = the count
  RefNrOutOfRange,      // RefNr outside 1..the data file's SlotCount; Where = the page
  RefNrOnFreeSlot,      // RefNr names a slot on the data file's free chain; Where = the page
  FreePageInTree,       // a page both in the tree and on the free chain; Where = the page
  LeakedPages,          // pages neither in the tree nor free; Where = how many
  // Dialog file.
  JournalPending,  // journal records wait for a replay; Where = the file size
  JournalDamaged,  // a replay would fail; Where = the offset of the bad record
  // The list ended early.
  FindingsTruncated,  // Where = how many more were found
};

std::string_view FindingKindName(FindingKind kind);

struct Finding {
  FindingKind Kind;
  int Key = 0;        // 0 = the data file or the fileblock as a whole, 1..10 = a key
  int64_t Where = 0;  // see the kind
  std::string Message;
};

// "key 2: PageUnderfull: page 5 holds 12 entries ..." (no prefix for key 0).
std::string FormatFinding(const Finding& finding);

// Findings collected up to a limit; what passes the limit is only counted
// and shows as one FindingsTruncated at the end.
class FindingList {
 public:
  explicit FindingList(std::size_t limit) : limit_(limit) {}
  void Add(FindingKind kind, int key, int64_t where, std::string message);
  // The findings, with FindingsTruncated last when some were dropped.
  std::vector<Finding> Take();

 private:
  std::size_t limit_;
  std::vector<Finding> findings_;
  int64_t dropped_ = 0;
};

}  // namespace isamcheck
