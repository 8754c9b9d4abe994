#include "isam/engine.h"

#include "emsheap/ems_heap.h"
#include "isam/engine_state.h"
#include "isam/network.h"
#include "isam/open_close.h"
#include "isam/page_pool.h"
#include "isam/status.h"
#include "platform/platform.h"
#include "platform/runtime.h"

namespace {

// The DOS version from which the commit request exists (3.30).
constexpr uint16_t CommitDosVersion = 0x031E;

}  // namespace

int32_t BTInitIsam(uint8_t NetType, int32_t KeepFree, uint16_t EmsBuffers) {
  if (Engine.EngineReady) {
    Fail(IsamAlreadyInit);
    return 0;
  }
  ResetIsamStatus();
  ResetEngineState();
  Engine.CommitAvailable = platform::Services().GetVersion().Word() >= CommitDosVersion;

  if (!SetupNetwork(NetType)) {
    if (IsamOK) Fail(IsamNetSetupFailed);
    return 0;
  }
  Engine.SingleUser = NetType == NetNone;
  Engine.CurNetType = NetType;

  // With buffers in expanded memory the caller's mapping would be saved
  // here and put back below; the EMSHeap is inactive until that support exists.
  if (!EmsHeapActive) EmsBuffers = 0;
  if (KeepFree < 0) KeepFree = 0;

  const int32_t result = InitPagePool(KeepFree, EmsBuffers);
  if (!IsamOK) {
    (void)Engine.EndNetwork();
    return result;
  }
  Engine.PoolUsesEms = (static_cast<uint32_t>(result) >> 16) != 0;
  Engine.EngineReady = true;
  return result;
}

void BTExitIsam() {
  ResetIsamStatus();
  if (!Engine.EngineReady) return Fail(IsamNotInit);
  CloseAllFileBlocks();
  if (!IsamOK) return;
  // With buffers in expanded memory the caller's mapping is saved before the
  // pool is released and put back at the end (PoolUsesEms is false for now).
  Engine.EngineReady = false;
  FreePagePool();
  const bool ended = Engine.EndNetwork();
  ResetEngineState();
  if (!ended) Fail(IsamNetEndFailed);
}

void IsamExitHook() {
  if (Engine.EngineReady) {
    CloseAllFileBlocks();
    ResetIsamStatus();
  }
  RemoveDriveNotReadyHandler();
  platform::SetExitProc(IsamModule.PreviousExitProc);
  IsamModule.ExitHookInstalled = false;
}

void StartIsamModule() {
  WaitMs(0);  // calibrates DelayLoopCount
  InstallDriveNotReadyHandler();
  Engine.EngineReady = false;
  // A second start while the hook is in the chain must not make the hook
  // its own successor.
  if (!IsamModule.ExitHookInstalled) {
    IsamModule.PreviousExitProc = platform::GetExitProc();
    platform::SetExitProc(IsamExitHook);
    IsamModule.ExitHookInstalled = true;
  }
}
