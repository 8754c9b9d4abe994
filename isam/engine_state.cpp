#include "isam/engine_state.h"

#include "emsheap/ems_heap.h"
#include "isam/fileblock_locking.h"
#include "isam/network.h"
#include "isam/page_pool.h"
#include "platform/platform.h"
#include "platform/runtime.h"

bool IsamOK = true;
int16_t IsamError = 0;
uint16_t IsamDosError = 0;
uint16_t IsamDosFunc = 0;

bool DriveNotReadyFlag = false;
bool LockViolationFlag = false;
bool EngineReady = false;
bool EngineBusy = false;
uint8_t CurNetType = NetNone;
bool SingleUser = true;
OpenFileBlockEntry* OpenFileBlocks = nullptr;
bool PoolUsesEms = false;
uint8_t SavedEmsMap = NoEmsMap;
bool CommitAvailable = true;

namespace {

// The record NoFileBlock designates: never open, never handed to a caller.
IsamFileBlock noFileBlockRecord;

// The exit procedure in place before the engine's.
platform::ExitProcedure previousExitProc = nullptr;
bool exitHookInstalled = false;

void Refuse(int16_t error) {
  IsamOK = false;
  IsamError = error;
}

}  // namespace

IsamFileBlock* const NoFileBlock = &noFileBlockRecord;

void ResetIsamStatus() {
  IsamOK = true;
  IsamError = 0;
  LockViolationFlag = false;
  DriveNotReadyFlag = false;
  IsamDosError = 0;
  IsamDosFunc = 0;
}

void EnterOperation(IsamFileBlock* fb, uint16_t flags) {
  ResetIsamStatus();
  if (!EngineReady) return Refuse(IsamNotInit);
  if (EngineBusy) return Refuse(IsamBusy);
  if (fb == nullptr) return Refuse(IsamNoFileBlock);
  if (fb != NoFileBlock) {
    if (fb->Signature != FileBlockSignature) return Refuse(IsamNoFileBlock);
    if ((flags & NeedWritable) != 0 && fb->ReadOnly) return Refuse(IsamReadOnlyChange);
    IsamLockState* const state = fb->LockState;
    if ((flags & NeedLocked) != 0 && state != nullptr && !state->Locked) {
      return Refuse(IsamNotLocked);
    }
    if ((flags & CheckKeyNr) != 0) {
      const int key = flags & KeyNrMask;
      if (key < 1 || key > fb->KeyCount) return Refuse(IsamBadKeyNr);
    }
    if (state != nullptr) {
      state->TempReadLockHeld = false;
      if ((flags & TempReadLock) != 0 && !state->Locked && !state->ReadLocked &&
          !state->NoLocking) {
        TakeTempReadLock(fb);
        if (!IsamOK) {
          if (IsamError == IsamDosFailure) IsamError = IsamReadLockFailed;
          return;
        }
        state->TempReadLockHeld = true;
      }
    }
  }
  if (PoolUsesEms && IsamOK) EngineBusy = true;
}

void LeaveOperation(IsamFileBlock* fb) {
  // A call refused as busy must not end the busy state of the call in
  // progress, nor give back the mapping saved for it.
  if (!EngineReady || IsamError == IsamNoFileBlock || IsamError == IsamBusy) return;
  if (PoolUsesEms && SavedEmsMap != NoEmsMap) {
    // The caller's expanded-memory mapping is put back here once buffers can
    // live in expanded memory (PoolUsesEms stays false until then).
    SavedEmsMap = NoEmsMap;
  }
  EngineBusy = false;
  if (fb == NoFileBlock) return;
  if (IsamError == IsamDosFailure && fb->ReadOnly) IsamError = IsamLockConflict;
  IsamLockState* const state = fb->LockState;
  if (state == nullptr) return;
  if (IsamError == IsamDosFailure) IsamError = IsamLockConflict;
  if (state->TempReadLockHeld) {
    if (ReleaseTempReadLock(fb)) {
      state->TempReadLockHeld = false;
    } else {
      Refuse(IsamReadUnlockFailed);
    }
  }
}

int32_t BTInitIsam(uint8_t NetType, int32_t KeepFree, uint16_t EmsBuffers) {
  if (EngineReady) {
    Refuse(IsamAlreadyInit);
    return 0;
  }
  ResetIsamStatus();
  EngineBusy = false;
  OpenFileBlocks = nullptr;
  SavedEmsMap = NoEmsMap;
  CommitAvailable = platform::Services().GetVersion().Word() >= CommitDosVersion;

  if (!SetupNetwork(NetType)) {
    if (IsamOK) Refuse(IsamNetSetupFailed);
    return 0;
  }
  SingleUser = NetType == NetNone;
  CurNetType = NetType;

  // With buffers in expanded memory the caller's mapping would be saved
  // here and put back below; the EMSHeap is inactive until that support exists.
  if (!EmsHeapActive) EmsBuffers = 0;
  if (KeepFree < 0) KeepFree = 0;

  const int32_t result = InitPagePool(KeepFree, EmsBuffers);
  if (!IsamOK) {
    (void)EndNetwork();
    return result;
  }
  PoolUsesEms = (static_cast<uint32_t>(result) >> 16) != 0;
  EngineReady = true;
  return result;
}

void BTExitIsam() {
  ResetIsamStatus();
  if (!EngineReady) return Refuse(IsamNotInit);
  CloseAllFileBlocks();
  if (!IsamOK) return;
  // With buffers in expanded memory the caller's mapping is saved before the
  // pool is released and put back at the end (PoolUsesEms is false for now).
  EngineReady = false;
  FreePagePool();
  if (!EndNetwork()) Refuse(IsamNetEndFailed);
}

void IsamExitHook() {
  if (EngineReady) {
    CloseAllFileBlocks();
    ResetIsamStatus();
  }
  RemoveDriveNotReadyHandler();
  platform::SetExitProc(previousExitProc);
  exitHookInstalled = false;
}

void StartIsamModule() {
  WaitMs(0);  // calibrates DelayLoopCount
  InstallDriveNotReadyHandler();
  EngineReady = false;
  // A second start while the hook is in the chain must not make the hook
  // its own successor.
  if (!exitHookInstalled) {
    previousExitProc = platform::GetExitProc();
    platform::SetExitProc(IsamExitHook);
    exitHookInstalled = true;
  }
}
