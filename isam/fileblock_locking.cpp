#include "isam/fileblock_locking.h"

#include "isam/engine_state.h"
#include "isam/entry_guard.h"
#include "isam/status.h"

void LockFileBlock(IsamFileBlock* fb) {
  const IsamLockState* const state = fb->LockState;
  if (state == nullptr || state->NoLocking || state->Locked) return;
  // The station-table write lock and the synchronisation under it belong
  // to the shared open, which this engine refuses so far.
  Fail(IsamSharedUnavailable);
}

void UnlockFileBlock(IsamFileBlock* fb) {
  const IsamLockState* const state = fb->LockState;
  if (state == nullptr || state->NoLocking || !state->Locked) return;
  Fail(IsamSharedUnavailable);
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
