#include "isam/slots.h"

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

bool InChain(int32_t slot, int32_t slotCount) {
  return slot == NoFreeSlot || (slot >= 1 && slot <= slotCount);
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
        return;
      }
      ++fb->IndexRecordCount;
    }
    n = d.SlotCount;
    return;
  }
  if (d.FreeHead < 1 || d.FreeHead > d.SlotCount) return Fail(IsamFreeChainDamaged);
  int32_t pos = 0;
  if (!SlotOffset(fb, key, d.FreeHead, pos)) return Fail(IsamFreeChainDamaged);
  std::array<uint8_t, FreeLinkSize> link{};
  ReadAt(FileOf(fb, key), pos, link);
  if (!IsamOK) return;
  const int32_t next = GetI32(link.data());
  // A link naming its own slot would hand that slot out again and again.
  if (!InChain(next, d.SlotCount) || next == d.FreeHead) return Fail(IsamFreeChainDamaged);
  n = d.FreeHead;
  d.FreeHead = next;
  d.TookFromFreeChain = true;
  --d.FreeCount;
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
  d.FreeHead = n;
  ++d.FreeCount;
}
