#include "isam/records.h"

#include "isam/dos_file.h"
#include "isam/engine_state.h"
#include "isam/entry_guard.h"
#include "isam/headers.h"
#include "isam/slots.h"
#include "isam/status.h"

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
      if (IsamOK && fb->DialogActive && (fb->LockState == nullptr || Engine.SingleUser)) {
        CommitDataFile(fb);
      }
    }
  }
  LeaveOperation(fb);
}
