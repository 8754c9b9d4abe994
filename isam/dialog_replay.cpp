#include "isam/dialog_replay.h"

#include <algorithm>
#include <array>

#include "isam/caller_mapping.h"
#include "isam/dialog_file.h"
#include "isam/disk_bytes.h"
#include "isam/dos_file.h"
#include "isam/engine_state.h"
#include "isam/headers.h"
#include "isam/index_page.h"
#include "isam/page_pool.h"
#include "isam/slots.h"
#include "isam/status.h"

namespace {

// A page record is read in two steps, its key number first.
constexpr size_t AfterKeyAt = RecordKeyAt + RecordKeySize;

// Why a replay walk ended (or how one record went). Cut: the record, and
// everything behind it, lies in an all-zero tail of the file.
enum class WalkEnd : uint8_t { Complete, Damaged, Failed, Cut };

bool InSlots(int32_t n, int32_t slotCount) {
  return n >= 1 && n <= slotCount;
}

// Whether every byte of the dialog file from `from` to its end is 0: a tail
// that never reached the disk before the power went (some file systems
// lengthen a file before its data arrive). Reads to the end of the file, no
// further; false also when a read fails (its error stands).
bool ZeroToEnd(IsamFile& dialog, int64_t from) {
  SeekFile(dialog, static_cast<int32_t>(from));
  if (!IsamOK) return false;
  std::array<uint8_t, 512> block{};
  for (;;) {
    uint16_t got = 0;
    ReadBlock(dialog, block, got);
    if (!IsamOK) return false;
    if (got == 0) return true;
    if (std::any_of(block.begin(), block.begin() + got, [](uint8_t b) { return b != 0; })) {
      return false;
    }
  }
}

// A page record whose tag has been read: rebuilt in the least recently used
// buffer and written into its slot of the index file. length receives the
// record's length once its key is known (0 before).
WalkEnd ReplayPageRecord(IsamFileBlock* fb, uint16_t tag, int64_t at, int64_t& length) {
  PageBuffer* const b = Engine.PoolHead;
  uint8_t* const page = PageAddress(b);
  if (page == nullptr) return WalkEnd::Failed;
  if (b->Owner != nullptr && b->Dirty) {
    WritePage(page, true);
    if (!IsamOK) return WalkEnd::Failed;
  }
  b->Owner = nullptr;
  b->Dirty = false;
  ReadExact(fb->DialogFile, std::span(page + RecordKeyAt, RecordKeySize));
  if (!IsamOK) return WalkEnd::Failed;
  const int key = GetU16(page + RecordKeyAt);
  if (key < 1 || key > fb->KeyCount) return WalkEnd::Damaged;
  const IsamKeyDesc& d = *fb->KeyDescs[key];
  // The rest of the record, from behind the key number on, lies in the page
  // area at the same offsets: the entries where a packed page has them, the
  // trailer behind them, at most into the spare room.
  const size_t trailerAt = DiskEntryOffset(tag + 1, d.KeyLength);
  static_assert(PageRecordEntriesAt == PageHeaderSize &&
                PageWorkingSize + PageRecordTrailerSize <= PageBackRefOffset);
  length = static_cast<int64_t>(trailerAt + PageRecordTrailerSize);
  ReadExact(fb->DialogFile,
            std::span(page + AfterKeyAt, trailerAt + PageRecordTrailerSize - AfterKeyAt));
  if (!IsamOK) return WalkEnd::Failed;
  const int32_t pageNr = GetI32(page + trailerAt + TrailerPageNrAt);
  const int32_t leftChild = GetI32(page + trailerAt + TrailerLeftChildAt);
  if (!InSlots(pageNr, d.SlotCount)) return WalkEnd::Damaged;
  // An inner page (entries with children) has a LeftChild too: a 0 there
  // with nothing but zeros behind it is the start of a tail that never
  // reached the disk, not the page's LeftChild.
  const bool inner = GetI32(page + DiskEntryOffset(1, d.KeyLength) + EntryChildPageAt) != 0;
  if (inner && leftChild == 0) {
    const bool cut = ZeroToEnd(fb->DialogFile, at + length - 4);
    if (!IsamOK) return WalkEnd::Failed;
    if (cut) return WalkEnd::Cut;
    // Not cut: the record stands as it is, as the page did; read on behind it.
    SeekFile(fb->DialogFile, static_cast<int32_t>(at + length));
    if (!IsamOK) return WalkEnd::Failed;
  }
  SetPageEntryCount(page, tag);
  SetPageLeftChild(page, leftChild);
  b->Owner = fb;
  b->KeyNr = static_cast<int16_t>(key);
  b->PageNr = pageNr;
  b->Journaled = false;
  b->Dirty = false;
  UnpackPage(page, d.KeyLength);
  WritePage(page, true);
  b->Owner = nullptr;
  b->Dirty = false;
  return IsamOK ? WalkEnd::Complete : WalkEnd::Failed;
}

// A header record whose tag has been read: the free-chain link it carries
// is repaired, and the image goes into the descriptor and the file.
WalkEnd ReplayHeaderRecord(IsamFileBlock* fb) {
  // The record behind its tag, at the offsets of the whole record.
  std::array<uint8_t, HeaderRecordSize> record{};
  ReadExact(fb->DialogFile, std::span(record).subspan(RecordTagSize));
  if (!IsamOK) return WalkEnd::Failed;
  const int key = GetU16(&record[RecordKeyAt]);
  if (key > fb->KeyCount) return WalkEnd::Damaged;
  IsamKeyDesc& d = *fb->KeyDescs[key];
  const HeaderFields image = DecodeHeaderImage(
      key, std::span<const uint8_t, KeyHeaderSize>(&record[HeaderRecordImageAt], KeyHeaderSize));
  const int32_t freeHead = image.FreeHead;
  const int32_t freeCount = image.FreeCount;
  const int32_t slotCount = image.SlotCount;
  const int32_t rootPage = image.RootPage;
  const int32_t freeLink = GetI32(&record[HeaderRecordFreeLinkAt]);
  // An image can only be the one the fileblock had: the same layout (page
  // size or record length, key count), chains and root within its slots.
  const bool layoutKept =
      image.SlotSize == d.SlotSize && (key != 0 || image.KeyCount == fb->KeyCount);
  const bool chainSound =
      slotCount >= 0 && freeCount >= 0 && (freeHead == NoFreeSlot || InSlots(freeHead, slotCount));
  const bool rootSound = key == 0 || (rootPage >= 0 && rootPage <= slotCount);
  const bool linkSound =
      freeLink == NoFreeLink ||
      (InSlots(freeHead, slotCount) && (freeLink == NoFreeSlot || InSlots(freeLink, slotCount)));
  if (!layoutKept || !chainSound || !rootSound || !linkSound) return WalkEnd::Damaged;
  if (freeLink != NoFreeLink) {
    // The first page taken from the chain held freeLink; its new contents
    // overwrote it.
    d.FreeHead = freeLink;
    FreeSlot(fb, key, freeHead);
    if (!IsamOK) return WalkEnd::Failed;
  }
  d.FreeHead = freeHead;
  d.FreeCount = freeCount;
  d.ChainChecked = false;
  d.SlotCount = slotCount;
  if (key != 0) {
    d.RootPage = rootPage;
    d.AllowDuplicates = image.AllowDuplicates;
    d.EntryTotal = image.EntryTotal;
  }
  WriteHeader(fb, key, UpdateMarkSaved);
  if (!IsamOK) return WalkEnd::Failed;
  d.HeaderDirty = false;
  return WalkEnd::Complete;
}

// Applies the records from the current position (JournalOffset) on.
//
// The journal ends at the table marker, at the end of the file, or where an
// all-zero tail of the file begins: a tag of 0 with nothing but zeros behind
// it, or a record that the tail cuts (it cannot be sound, or its LeftChild
// is missing). Such a tail is what a power loss leaves where the file was
// lengthened but its last records never reached the disk; they were not
// flushed, so no page they protect was written to the index file. A tag of
// 0 followed by anything else is damage.
WalkEnd ReplayRecords(IsamFileBlock* fb) {
  int64_t at = JournalOffset;
  for (;;) {
    std::array<uint8_t, RecordTagSize> tagBytes{};
    ReadExact(fb->DialogFile, tagBytes);
    if (!IsamOK) return WalkEnd::Failed;
    const uint16_t tag = GetU16(tagBytes.data());
    WalkEnd end = WalkEnd::Damaged;
    int64_t length = 0;
    int64_t tailFrom = -1;  // where a zero tail would have to begin for the record to be cut
    if (tag == 0) {
      tailFrom = at;
    } else if (tag <= PageCapacity) {
      end = ReplayPageRecord(fb, tag, at, length);
      // The key number when it was of no use, else the trailer: page number
      // and LeftChild, never 0 together in a page record that reached the disk.
      tailFrom = length == 0 ? at + RecordTagSize : at + length - PageRecordTrailerSize;
    } else if (tag == HeaderRecordTag) {
      length = static_cast<int64_t>(HeaderRecordSize);
      end = ReplayHeaderRecord(fb);
      tailFrom = at + length - FreeLinkSize;  // FreeLink is never 0
    } else if (tag == TableMarker) {
      return WalkEnd::Complete;
    } else if ((tag & 0xFF) == (HeaderRecordTag & 0xFF) || (tag & 0xFF) == (TableMarker & 0xFF)) {
      tailFrom = at + 1;  // a tag whose second byte never reached the disk
    }
    if (end == WalkEnd::Cut) return WalkEnd::Complete;
    if (end == WalkEnd::Damaged && tailFrom >= 0) {
      const bool cut = ZeroToEnd(fb->DialogFile, tailFrom);
      if (!IsamOK) return WalkEnd::Failed;
      if (cut) return WalkEnd::Complete;
    }
    if (end != WalkEnd::Complete) return end;
    at += length;
  }
}

// Cuts the index file behind the last page record that a key's SlotCount
// names: pages a failed change appended are gone with its header.
void CutUnusedPageRecords(IsamFileBlock* fb) {
  if (fb->KeyCount == 0) return;
  int32_t highest = 0;
  for (int k = 1; k <= fb->KeyCount; ++k) highest = std::max(highest, fb->KeyDescs[k]->SlotCount);
  const int64_t used = (int64_t{highest} + 1) * fb->IndexRecordSize;
  int32_t size = 0;
  FileSizeOf(fb->IndexFile, size);
  if (!IsamOK) return;
  if (size > used) WriteAt(fb->IndexFile, static_cast<int32_t>(used), {});
  if (IsamOK) fb->IndexRecordCount = highest;
}

}  // namespace

void ReplayDialog(IsamFileBlock* fb) {
  if (fb->ReadOnly) return Fail(IsamReplayReadOnly);
  // With page buffers in expanded memory the caller's mapping is held for
  // the walk, unless the call holds it already; the walk's end puts back
  // what it held.
  const bool held = Engine.PoolUsesEms && !CallerMappingHeld();
  if (held && !HoldCallerMapping()) return Fail(IsamReplayFailed);
  ResetIsamStatus();
  DiscardFileBlockPages(fb);
  constexpr std::array<uint8_t, JournalOffset> StartByte{0};
  WriteAt(fb->DialogFile, 0, StartByte);  // the position is then JournalOffset
  WalkEnd end = WalkEnd::Failed;
  const bool started = IsamOK;
  if (started) end = ReplayRecords(fb);
  if (held) {
    KeepStatus keep;  // the walk's outcome, whatever the restore answers
    RestoreCallerMapping();
  }
  if (!started) return Fail(IsamReplayFailed);
  // The end of the file, inside a tag or a record, ends the journal.
  if (end == WalkEnd::Damaged || (end == WalkEnd::Failed && IsamError != IsamShortRead)) {
    return Fail(IsamReplayFailed);
  }
  ResetIsamStatus();
  CutUnusedPageRecords(fb);
  if (IsamOK && FlushesThrough(fb)) {
    SaveDataHeader(fb);
    if (IsamOK && fb->KeyCount > 0) CommitIndexFile(fb);
  }
  if (IsamOK) ResetDialog(fb);
  if (!IsamOK) Fail(IsamReplayFailed);
}
