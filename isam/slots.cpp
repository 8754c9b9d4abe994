#include "isam/slots.h"

#include <algorithm>
#include <array>
#include <limits>

#include "isam/disk_bytes.h"
#include "isam/dos_file.h"
#include "isam/status.h"

namespace {

constexpr int64_t LargestPosition = std::numeric_limits<int32_t>::max();

IsamFile& FileOf(IsamFileBlock* fb, int key) {
  return key == 0 ? fb->DataFile : fb->IndexFile;
}

int16_t RangeError(int key) {
  return key == 0 ? IsamRecordNrRange : IsamPageNrDamaged;
}

bool InSlots(int32_t slot, int32_t slotCount) {
  return slot >= 1 && slot <= slotCount;
}

// The link held by free slot n of entry `key`; false when it cannot be read.
bool ReadLink(IsamFileBlock* fb, int key, int32_t n, int32_t& link) {
  int32_t pos = 0;
  if (!SlotOffset(fb, key, n, pos)) {
    Fail(IsamFreeChainDamaged);
    return false;
  }
  std::array<uint8_t, FreeLinkSize> bytes{};
  ReadAt(FileOf(fb, key), pos, bytes);
  if (!IsamOK) return false;
  link = GetI32(bytes.data());
  return true;
}

// The slots of entry `key` that its file holds whole; false when its size
// cannot be had.
bool SlotsInFile(IsamFileBlock* fb, int key, int64_t& slots) {
  int32_t size = 0;
  FileSizeOf(FileOf(fb, key), size);
  if (!IsamOK) return false;
  const IsamKeyDesc& d = *fb->KeyDescs[key];
  const int64_t slotSize = key == 0 ? d.SlotSize : fb->IndexRecordSize;
  // Slot 0 (the headers) holds no free slot.
  slots = slotSize > 0 ? std::max<int64_t>(0, int64_t{size} / slotSize - 1) : 0;
  return true;
}

// Whether the chain may be taken from: walked whole, FreeCount links from
// FreeHead, each naming a slot within 1 .. SlotCount, and NoFreeSlot behind
// the last. A loop never reaches the end within FreeCount links, and more or
// fewer links than FreeCount say is damage too (10170); so is a FreeCount
// above the slots the file holds, which also bounds the walk. The walk is
// made once; taking the head keeps the rest of a sound chain sound.
bool ChainSound(IsamFileBlock* fb, int key) {
  IsamKeyDesc& d = *fb->KeyDescs[key];
  if (d.ChainChecked && d.CheckedHead == d.FreeHead && d.CheckedCount == d.FreeCount) return true;
  d.ChainChecked = false;
  int64_t slots = 0;
  if (!SlotsInFile(fb, key, slots)) return false;
  if (d.FreeCount < 1 || d.FreeCount > d.SlotCount || d.FreeCount > slots) {
    Fail(IsamFreeChainDamaged);
    return false;
  }
  int32_t slot = d.FreeHead;
  for (int32_t taken = 0; taken < d.FreeCount; ++taken) {
    if (!InSlots(slot, d.SlotCount)) {
      Fail(IsamFreeChainDamaged);
      return false;
    }
    if (!ReadLink(fb, key, slot, slot)) return false;
  }
  if (slot != NoFreeSlot) {
    Fail(IsamFreeChainDamaged);
    return false;
  }
  d.ChainChecked = true;
  d.CheckedHead = d.FreeHead;
  d.CheckedCount = d.FreeCount;
  return true;
}

// A full disk may have taken part of a record appended to the file: the
// file is cut back to `length`, the end of the records its headers name, so
// that it is never longer than they say. The append's failure stays the
// status, whatever the cut answers.
void CutBack(IsamFile& file, int32_t length) {
  KeepStatus keep;
  ResetIsamStatus();
  int32_t size = 0;
  FileSizeOf(file, size);
  if (IsamOK && size > length) WriteAt(file, length, {});
}

}  // namespace

bool SlotOffset(const IsamFileBlock* fb, int key, int32_t n, int32_t& pos) {
  if (n < 0) return false;
  const IsamKeyDesc& d = *fb->KeyDescs[key];
  const int64_t start =
      key == 0 ? int64_t{n} * d.SlotSize : int64_t{n} * fb->IndexRecordSize + d.KeyOffset;
  if (start + d.SlotSize > LargestPosition) return false;
  pos = static_cast<int32_t>(start);
  return true;
}

void PrefetchSlot(const IsamFileBlock* fb, int key, int32_t n) {
  int32_t pos = 0;
  if (!SlotOffset(fb, key, n, pos)) return;
  PrefetchAt(key == 0 ? fb->DataFile : fb->IndexFile, pos, fb->KeyDescs[key]->SlotSize);
}

void AllocSlot(IsamFileBlock* fb, int key, int32_t& n) {
  IsamKeyDesc& d = *fb->KeyDescs[key];
  d.HeaderDirty = true;
  if (d.FreeHead == NoFreeSlot) {
    int32_t pos = 0;
    if (d.SlotCount == std::numeric_limits<int32_t>::max() ||
        !SlotOffset(fb, key, d.SlotCount + 1, pos)) {
      return Fail(RangeError(key));
    }
    d.TookFromFreeChain = false;
    ++d.SlotCount;
    if (key > 0 && d.SlotCount > fb->IndexRecordCount) {
      const int64_t recordAt = (int64_t{fb->IndexRecordCount} + 1) * fb->IndexRecordSize;
      ZeroFill(fb->IndexFile, static_cast<int32_t>(recordAt), fb->IndexRecordSize);
      if (!IsamOK) {
        --d.SlotCount;
        CutBack(fb->IndexFile, static_cast<int32_t>(recordAt));
        return;
      }
      ++fb->IndexRecordCount;
    }
    n = d.SlotCount;
    return;
  }
  if (!InSlots(d.FreeHead, d.SlotCount)) return Fail(IsamFreeChainDamaged);
  if (!ChainSound(fb, key)) return;
  int32_t next = 0;
  if (!ReadLink(fb, key, d.FreeHead, next)) return;
  // The walk found this link sound; a change of the file since is damage.
  if (next != NoFreeSlot && (!InSlots(next, d.SlotCount) || next == d.FreeHead)) {
    d.ChainChecked = false;
    return Fail(IsamFreeChainDamaged);
  }
  n = d.FreeHead;
  d.FreeHead = next;
  d.TookFromFreeChain = true;
  --d.FreeCount;
  d.CheckedHead = d.FreeHead;
  d.CheckedCount = d.FreeCount;
}

void FreeSlot(IsamFileBlock* fb, int key, int32_t n) {
  IsamKeyDesc& d = *fb->KeyDescs[key];
  d.HeaderDirty = true;
  int32_t pos = 0;
  if (!SlotOffset(fb, key, n, pos)) return Fail(RangeError(key));
  std::array<uint8_t, FreeLinkSize> link{};
  PutI32(link.data(), d.FreeHead);
  WriteAt(FileOf(fb, key), pos, link);
  if (!IsamOK) return;
  // A slot freed twice would close a loop: the chain is walked again before
  // the next slot is taken from it.
  d.ChainChecked = false;
  d.FreeHead = n;
  ++d.FreeCount;
}
