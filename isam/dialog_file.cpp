#include "isam/dialog_file.h"

#include <algorithm>
#include <array>

#include "isam/disk_bytes.h"
#include "isam/dos_file.h"
#include "isam/engine_state.h"
#include "isam/fileblock_locking.h"
#include "isam/index_page.h"
#include "isam/page_pool.h"
#include "isam/records.h"

namespace {

// Offsets within a page record.
constexpr size_t KeyNumberAt = 2;
constexpr size_t AfterKeyNumberAt = 4;
// Offsets within a header record.
constexpr size_t HeaderKeyAt = 0;  // behind the tag
constexpr size_t HeaderImageAt = 2;
constexpr size_t HeaderFreeLinkAt = 28;
constexpr size_t HeaderBodySize = HeaderRecordSize - 2;
static_assert(HeaderFreeLinkAt + 4 == HeaderBodySize);
// Offsets within a header image (isam/headers.h).
constexpr size_t ImageFreeHeadAt = 0;
constexpr size_t ImageFreeCountAt = 4;
constexpr size_t ImageSlotCountAt = 8;
constexpr size_t ImageSlotSizeAt = 12;
constexpr size_t ImageKeyCountAt = 16;  // data header
constexpr size_t ImageRootPageAt = 16;  // key header
constexpr size_t ImageDuplicatesAt = 20;
constexpr size_t ImageEntryTotalAt = 22;

int32_t touchedPages[TouchedSetCapacity];
int touchedCount = 0;

void Fail(int16_t error) {
  IsamOK = false;
  IsamError = error;
}

bool FlushesThrough(const IsamFileBlock* fb) {
  return fb->LockState == nullptr || CurNetType == NetNone;
}

size_t DiskEntriesSize(int count, uint8_t keyLength) {
  return static_cast<size_t>(count) * (keyLength + EntryOverhead);
}

}  // namespace

void EmptyTouchedSet() {
  touchedCount = 0;
}

bool InTouchedSet(int32_t pageNr) {
  return std::find(touchedPages, touchedPages + touchedCount, pageNr) !=
         touchedPages + touchedCount;
}

bool AddToTouchedSet(int32_t pageNr) {
  if (touchedCount == TouchedSetCapacity) return false;
  touchedPages[touchedCount++] = pageNr;
  return true;
}

void JournalPage(uint8_t* page) {
  PageBuffer* const b = BufferOfPage(page);
  IsamFileBlock* const fb = b->Owner;
  const uint8_t keyLength = fb->KeyDescs[b->KeyNr]->KeyLength;
  const int count = PageEntryCount(page);
  if (count < 1 || count > static_cast<int>(PageEntrySlots)) return Fail(IsamPageDamaged);
  PackPage(page, keyLength);
  // The packed page starts with the tag (EntryCount) and LeftChild; the key
  // number takes LeftChild's low word, and the page number and LeftChild go
  // behind the entries, into the spare room when the page is full.
  const int32_t leftChild = PageLeftChild(page);
  PutU16(page + KeyNumberAt, static_cast<uint16_t>(b->KeyNr));
  uint8_t* const tail = page + PageHeaderSize + DiskEntriesSize(count, keyLength);
  PutI32(tail, b->PageNr);
  PutI32(tail + 4, leftChild);
  WriteBlock(fb->DialogFile, std::span<const uint8_t>(
                                 page, PageRecordOverhead + DiskEntriesSize(count, keyLength)));
  SetPageLeftChild(page, leftChild);
  UnpackPage(page, keyLength);
  if (IsamOK) b->Journaled = true;
}

void JournalHeader(IsamFileBlock* fb, int key, std::span<const uint8_t, KeyHeaderSize> image,
                   int32_t freeLink) {
  std::array<uint8_t, HeaderRecordSize> record{};
  PutU16(&record[0], HeaderRecordTag);
  PutU16(&record[2], static_cast<uint16_t>(key));
  std::copy(image.begin(), image.end(), record.begin() + 4);
  PutI32(&record[30], freeLink);
  WriteBlock(fb->DialogFile, record);
}

void FlushDialog(IsamFileBlock* fb, bool keepAppending) {
  bool done = false;
  CommitFile(fb->DialogFile, done, fb->LockState != nullptr && CurNetType != NetNone);
  if (IsamOK && !done && keepAppending) {
    int32_t size = 0;
    FileSizeOf(fb->DialogFile, size);  // leaves the position at the end
  }
}

void CreateDialog(IsamFile& F) {
  CreateFile(F);
  if (!IsamOK) return;
  constexpr std::array<uint8_t, 1> IdleByte{0};
  WriteBlock(F, IdleByte);
}

void TruncateDialog(IsamFileBlock* fb) {
  WriteAt(fb->DialogFile, 1, {});
}

void ResetDialog(IsamFileBlock* fb) {
  TruncateDialog(fb);
  if (IsamOK && FlushesThrough(fb)) FlushDialog(fb, true);
}

namespace {

// Why a replay walk ended.
enum class WalkEnd : uint8_t { Complete, Damaged, Failed };

bool InSlots(int32_t n, int32_t slotCount) {
  return n >= 1 && n <= slotCount;
}

// A page record whose tag has been read: rebuilt in the least recently used
// buffer and written into its slot of the index file.
WalkEnd ReplayPageRecord(IsamFileBlock* fb, uint16_t tag) {
  PageBuffer* const b = PoolHead;
  if (b->Owner != nullptr && b->Dirty) {
    WritePage(PageAddress(b), true);
    if (!IsamOK) return WalkEnd::Failed;
  }
  b->Owner = nullptr;
  b->Dirty = false;
  uint8_t* const page = PageAddress(b);
  ReadExact(fb->DialogFile, std::span(page + KeyNumberAt, 2));
  if (!IsamOK) return WalkEnd::Failed;
  const int key = GetU16(page + KeyNumberAt);
  if (key < 1 || key > fb->KeyCount) return WalkEnd::Damaged;
  const IsamKeyDesc& d = *fb->KeyDescs[key];
  const size_t entries = DiskEntriesSize(tag, d.KeyLength);
  // The rest of the record, from its offset 4 on, lies in the page area as
  // at the same offsets; it ends at the spare room's end at most.
  static_assert(AfterKeyNumberAt + PageEntrySlots * PageEntrySlotSize + 10 <= PageBackRefOffset);
  ReadExact(fb->DialogFile, std::span(page + AfterKeyNumberAt, entries + 10));
  if (!IsamOK) return WalkEnd::Failed;
  const int32_t pageNr = GetI32(page + PageHeaderSize + entries);
  const int32_t leftChild = GetI32(page + PageHeaderSize + entries + 4);
  if (!InSlots(pageNr, d.SlotCount)) return WalkEnd::Damaged;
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
  std::array<uint8_t, HeaderBodySize> body{};
  ReadExact(fb->DialogFile, body);
  if (!IsamOK) return WalkEnd::Failed;
  const int key = GetU16(&body[HeaderKeyAt]);
  if (key > fb->KeyCount) return WalkEnd::Damaged;
  const uint8_t* const image = &body[HeaderImageAt];
  IsamKeyDesc& d = *fb->KeyDescs[key];
  const int32_t freeHead = GetI32(image + ImageFreeHeadAt);
  const int32_t freeCount = GetI32(image + ImageFreeCountAt);
  const int32_t slotCount = GetI32(image + ImageSlotCountAt);
  const int32_t slotSize = GetI32(image + ImageSlotSizeAt);
  const int32_t rootPage = GetI32(image + ImageRootPageAt);
  const int32_t freeLink = GetI32(&body[HeaderFreeLinkAt]);
  // An image can only be the one the fileblock had: the same layout (page
  // size or record length, key count), chains and root within its slots.
  const bool layoutKept = slotSize == d.SlotSize &&
                          (key != 0 || static_cast<int8_t>(image[ImageKeyCountAt]) == fb->KeyCount);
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
  d.SlotCount = slotCount;
  if (key != 0) {
    d.RootPage = rootPage;
    d.AllowDuplicates = image[ImageDuplicatesAt] != 0;
    d.EntryTotal = GetI32(image + ImageEntryTotalAt);
  }
  WriteHeader(fb, key, UpdateMarkSaved);
  if (!IsamOK) return WalkEnd::Failed;
  d.HeaderDirty = false;
  return WalkEnd::Complete;
}

// Applies the records from the current position (offset 1) on.
WalkEnd ReplayRecords(IsamFileBlock* fb) {
  for (;;) {
    std::array<uint8_t, 2> tagBytes{};
    ReadExact(fb->DialogFile, tagBytes);
    if (!IsamOK) return WalkEnd::Failed;
    const uint16_t tag = GetU16(tagBytes.data());
    WalkEnd end = WalkEnd::Damaged;
    if (tag >= 1 && tag <= PageEntrySlots) {
      end = ReplayPageRecord(fb, tag);
    } else if (tag == HeaderRecordTag) {
      end = ReplayHeaderRecord(fb);
    } else if (tag == TableMarker) {
      return WalkEnd::Complete;
    }
    if (end != WalkEnd::Complete) return end;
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
  // Pages in expanded memory would have the caller's mapping saved here;
  // the pool places none there.
  ResetIsamStatus();
  DiscardFileBlockPages(fb);
  constexpr std::array<uint8_t, 1> StartByte{0};
  WriteAt(fb->DialogFile, 0, StartByte);
  if (!IsamOK) return Fail(IsamReplayFailed);
  const WalkEnd end = ReplayRecords(fb);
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
