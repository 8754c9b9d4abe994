#include "isam/records.h"

#include <array>
#include <limits>

#include "isam/disk_bytes.h"
#include "isam/dos_file.h"
#include "isam/engine_state.h"
#include "isam/headers.h"

namespace {

constexpr int64_t LargestPosition = std::numeric_limits<int32_t>::max();

void Fail(int16_t error) {
  IsamOK = false;
  IsamError = error;
}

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

namespace {

// Where record RefNr lies, and that the caller's buffer holds it; false with
// the status set when it cannot be read or written.
bool LocateRecord(IsamFileBlock* fb, int32_t RefNr, size_t bufferSize, int32_t& pos) {
  const int32_t length = fb->KeyDescs[0]->SlotSize;
  if (bufferSize < static_cast<size_t>(length)) {
    Fail(IsamRecordBufferSmall);
    return false;
  }
  if (!SlotOffset(fb, 0, RefNr, pos)) {
    Fail(IsamRecordNrRange);
    return false;
  }
  return true;
}

}  // namespace

int32_t BTRecordLength(IsamFileBlock* fb) {
  EnterOperation(fb, 0);
  const int32_t length = IsamOK ? fb->KeyDescs[0]->SlotSize : 0;
  LeaveOperation(fb);
  return length;
}

void BTGetRec(IsamFileBlock* fb, int32_t RefNr, std::span<uint8_t> dest, bool SkipLock) {
  EnterOperation(fb, SkipLock ? 0 : TempReadLock);
  int32_t pos = 0;
  if (IsamOK && LocateRecord(fb, RefNr, dest.size(), pos)) {
    ReadAt(fb->DataFile, pos, dest.first(static_cast<size_t>(fb->KeyDescs[0]->SlotSize)));
  }
  LeaveOperation(fb);
}

void BTGetRecNoLock(IsamFileBlock* fb, int32_t RefNr, std::span<uint8_t> dest) {
  EnterOperation(fb, 0);
  int32_t pos = 0;
  if (IsamOK && LocateRecord(fb, RefNr, dest.size(), pos)) {
    const auto length = static_cast<size_t>(fb->KeyDescs[0]->SlotSize);
    ReadAt(fb->DataFile, pos, dest.first(length));
    if (IsamError == IsamDosFailure) {
      // Another station's lock on the record's region (or a DOS failure
      // without a number of its own): read the record again behind its first
      // 4 bytes, which stay as they were in the destination.
      ResetIsamStatus();
      ReadAt(fb->DataFile, pos + FreeLinkSize, dest.subspan(FreeLinkSize, length - FreeLinkSize));
      if (IsamOK) Fail(IsamReadAroundLock);
    }
  }
  LeaveOperation(fb);
}

void BTPutRec(IsamFileBlock* fb, int32_t RefNr, std::span<const uint8_t> source, bool SkipLock) {
  EnterOperation(fb, static_cast<uint16_t>(NeedWritable | (SkipLock ? 0 : NeedLocked)));
  if (IsamOK) {
    int32_t pos = 0;
    if (RefNr == 0) {
      Fail(IsamRecordZero);
    } else if (LocateRecord(fb, RefNr, source.size(), pos)) {
      WriteAt(fb->DataFile, pos, source.first(static_cast<size_t>(fb->KeyDescs[0]->SlotSize)));
      if (IsamOK && fb->DialogActive && (fb->LockState == nullptr || SingleUser)) {
        CommitDataFile(fb);
      }
    }
  }
  LeaveOperation(fb);
}
