#include "isam/entry_guard.h"

#include "isam/caller_mapping.h"
#include "isam/engine_state.h"
#include "isam/lock_regions.h"
#include "isam/status.h"

namespace {

// The record NoFileBlock designates: never open, never handed to a caller.
IsamFileBlock noFileBlockRecord;

}  // namespace

IsamFileBlock* const NoFileBlock = &noFileBlockRecord;

void EnterOperation(IsamFileBlock* fb, uint16_t flags) {
  ResetIsamStatus();
  if (!Engine.EngineReady) return Fail(IsamNotInit);
  if (Engine.EngineBusy) return Fail(IsamBusy);
  if (fb == nullptr) return Fail(IsamNoFileBlock);
  if (fb != NoFileBlock) {
    if (fb->Signature != FileBlockSignature) return Fail(IsamNoFileBlock);
    if ((flags & NeedWritable) != 0 && fb->ReadOnly) return Fail(IsamReadOnlyChange);
    IsamLockState* const state = fb->LockState;
    if ((flags & NeedLocked) != 0 && state != nullptr && !state->Locked) {
      return Fail(IsamNotLocked);
    }
    if ((flags & CheckKeyNr) != 0) {
      const int key = flags & KeyNrMask;
      if (key < 1 || key > fb->KeyCount) return Fail(IsamBadKeyNr);
    }
    if (state != nullptr) {
      state->TempReadLockHeld = false;
      if ((flags & TempReadLock) != 0 && !state->Locked && !state->ReadLocked &&
          !state->NoLocking) {
        // Taking the lock may replay a journal through the page buffers:
        // from here on the call is in progress (the completion ends it).
        if (Engine.PoolUsesEms) Engine.EngineBusy = true;
        TakeTempReadLock(fb);
        if (!IsamOK) return RenameFailure(IsamDosFailure, IsamReadLockFailed);
        state->TempReadLockHeld = true;
      }
    }
  }
  if (Engine.PoolUsesEms && IsamOK) Engine.EngineBusy = true;
}

void LeaveOperation(IsamFileBlock* fb) {
  // A call refused as busy must not end the busy state of the call in
  // progress, nor give back the mapping saved for it.
  if (!Engine.EngineReady || IsamError == IsamNoFileBlock || IsamError == IsamBusy) return;
  if (Engine.PoolUsesEms && CallerMappingHeld()) {
    // The caller finds its frame as it left it. A failed restore is the
    // EMSHeap's error; the call's own outcome stays.
    KeepStatus keep;
    RestoreCallerMapping();
  }
  Engine.EngineBusy = false;
  if (fb == NoFileBlock) return;
  if (fb->ReadOnly) RenameFailure(IsamDosFailure, IsamLockConflict);
  IsamLockState* const state = fb->LockState;
  if (state == nullptr) return;
  RenameFailure(IsamDosFailure, IsamLockConflict);
  if (state->TempReadLockHeld) {
    if (ReleaseTempReadLock(fb)) {
      state->TempReadLockHeld = false;
    } else {
      Fail(IsamReadUnlockFailed);
    }
  }
}
