#include "isam/fileblock_locking.h"

#include <array>

#include "isam/dialog_file.h"
#include "isam/dos_file.h"
#include "isam/engine_state.h"
#include "isam/entry_guard.h"
#include "isam/headers.h"
#include "isam/key_change.h"
#include "isam/lock_regions.h"
#include "isam/network.h"
#include "isam/page_pool.h"
#include "isam/station_table.h"
#include "isam/status.h"

namespace {

// Puts the UpdateMark back to 0 once the other stations have been told of
// the change (or must re-read everything): until then a station that stops
// leaves it, and no writer builds on copies that the change made stale.
// Without a network the fileblock stays Modified until its close, and the
// mark with it.
void PutUpdateMarkBack(IsamFileBlock* fb) {
  if (fb->DialogActive || Engine.SingleUser) return;
  constexpr std::array<uint8_t, 1> Saved{UpdateMarkSaved};
  WriteAt(fb->DataFile, UpdateMarkOffset, Saved);
}

}  // namespace

void LockFileBlock(IsamFileBlock* fb) {
  IsamLockState* const state = fb->LockState;
  if (state == nullptr || state->NoLocking || state->Locked) return;
  // The own slot lies inside the table: a read lock held on it would keep
  // the write lock away (and DOS refuses an overlapping lock of one handle).
  if (!GiveUpLastingReadLock(fb)) return Fail(IsamReadUnlockFailed);
  const uint16_t handle = fb->DialogFile.Handle;
  const auto table = static_cast<uint32_t>(state->TableLen);
  if (!Engine.LockRegion(StationTableOffset, table, handle, LockTimeoutBase * LockTimeoutFactor,
                         LockRetryDelay)) {
    return Fail(IsamTableLockFailed);
  }
  const auto giveBack = [&](int16_t error) {
    (void)Engine.UnlockRegion(StationTableOffset, table, handle);
    Fail(error);
  };
  SynchroniseFileBlock(fb, true);
  if (!IsamOK) return giveBack(IsamError);
  // A fileblock still Modified from an earlier section (without a network
  // it stays so until its close) carries its own mark.
  if (!fb->ReadOnly && !fb->Modified) {
    const bool marked = UpdateMarkSet(fb);
    if (!IsamOK) return giveBack(IsamError);
    if (marked) return giveBack(IsamIndexNotOpen);
  }
  if (fb->DialogActive) {
    ResetDialog(fb);
    if (!IsamOK) return giveBack(IsamError);
  }
  state->Locked = true;
  state->AnnouncedKeys = 0;
  for (int i = 0; i <= fb->KeyCount; ++i) fb->KeyDescs[i]->HeaderChanged = false;
}

void FlushAndPost(IsamFileBlock* fb) {
  IsamLockState& s = *fb->LockState;
  ChangeSet set;
  if (fb->DialogActive) {
    // A journal whose replay failed must not be overwritten by the table.
    if (!ReplayPendingJournal(fb)) return;
    set = ChangeSet::AllOnes();
    s.PostAllPending = false;
    fb->KeyDescs[0]->HeaderDirty = false;
  } else {
    if (!fb->Modified && !s.PostAllPending) return;
    set = ComputeChangeSet(fb);
    FlushFileBlock(fb, false);
    if (!IsamOK) return;
    IsamKeyDesc& data = *fb->KeyDescs[0];
    if (data.HeaderDirty || data.HeaderChanged) {
      WriteHeader(fb, 0, UpdateMarkChanged);
      if (!IsamOK) return;
      data.HeaderDirty = false;
    }
  }
  PostChangeSet(fb, set);
  if (!IsamOK) {
    // The other stations must not go on with copies of what changed: with
    // the table cut back each rebuilds it at its next lock and re-reads
    // everything (so the mark can go), and this station's next unlock posts
    // all ones.
    KeepStatus keep;  // the posting's failure and its request
    ResetIsamStatus();
    TruncateDialog(fb);
    if (IsamOK) PutUpdateMarkBack(fb);
    s.PostAllPending = true;
    return;
  }
  PutUpdateMarkBack(fb);
}

void UnlockFileBlock(IsamFileBlock* fb) {
  IsamLockState* const state = fb->LockState;
  if (state == nullptr || state->NoLocking || !state->Locked) return;
  if (!fb->ReadOnly) {
    FlushAndPost(fb);
    if (!IsamOK) return;
  }
  if (!Engine.UnlockRegion(StationTableOffset, static_cast<uint32_t>(state->TableLen),
                           fb->DialogFile.Handle)) {
    return Fail(IsamUnlockFailed);
  }
  state->Locked = false;
  if (!Engine.SingleUser) fb->Modified = false;
}

void ReleaseAllFileBlocks() {
  int16_t last = 0;
  for (OpenFileBlockEntry* entry = Engine.OpenFileBlocks; entry != nullptr; entry = entry->Next) {
    ResetIsamStatus();
    UnlockFileBlock(entry->FileBlock);
    if (!IsamOK) last = IsamError;
  }
  ResetIsamStatus();
  if (last != 0) Fail(last);
}

void BTLockAllOpenFileBlocks() {
  EnterOperation(NoFileBlock, 0);
  if (IsamOK) {
    for (OpenFileBlockEntry* entry = Engine.OpenFileBlocks; entry != nullptr && IsamOK;
         entry = entry->Next) {
      LockFileBlock(entry->FileBlock);
    }
    if (!IsamOK) {
      // None stays locked.
      const int16_t kept = IsamError;
      ReleaseAllFileBlocks();
      Fail(kept);
    }
  }
  LeaveOperation(NoFileBlock);
}

void BTUnlockAllOpenFileBlocks() {
  EnterOperation(NoFileBlock, 0);
  if (IsamOK) ReleaseAllFileBlocks();
  LeaveOperation(NoFileBlock);
}

void BTReadLockFileBlock(IsamFileBlock* fb) {
  EnterOperation(fb, 0);
  IsamLockState* const state = IsamOK ? fb->LockState : nullptr;
  if (state != nullptr && !state->NoLocking && !state->Locked && !state->ReadLocked) {
    TakeTempReadLock(fb);
    if (IsamOK) {
      state->ReadLocked = true;
    } else {
      RenameFailure(IsamDosFailure, IsamReadLockFailed);
    }
  }
  LeaveOperation(fb);
}

uint32_t BTChangesSeen(IsamFileBlock* fb) {
  EnterOperation(fb, 0);
  const uint32_t seen = IsamOK && fb->LockState != nullptr ? fb->LockState->ChangesSeen : 0;
  LeaveOperation(fb);
  return seen;
}

void BTReadUnlockFileBlock(IsamFileBlock* fb) {
  EnterOperation(fb, 0);
  if (IsamOK && fb->LockState != nullptr && !GiveUpLastingReadLock(fb)) {
    Fail(IsamReadUnlockFailed);
  }
  LeaveOperation(fb);
}
