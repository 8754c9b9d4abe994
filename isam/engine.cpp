#include "isam/engine.h"

#include "emsheap/ems_heap.h"
#include "isam/caller_mapping.h"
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

  // Buffers in expanded memory are placed under the caller's mapping held.
  if (!EmsHeapActive) EmsBuffers = 0;
  if (EmsBuffers > 0 && !HoldCallerMapping()) {
    ResetIsamStatus();
    EmsBuffers = 0;  // the frame cannot be given back: no buffer goes there
  }
  if (KeepFree < 0) KeepFree = 0;

  const int32_t result = InitPagePool(KeepFree, EmsBuffers);
  {
    KeepStatus keep;  // the pool's outcome, whatever the restore answers
    RestoreCallerMapping();
  }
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
  // Asked for from inside a call (an EMSHeap error hook), whose fileblock
  // and page buffers are still in use: refused, as every other call is then.
  if (Engine.EngineBusy) return Fail(IsamBusy);
  // The caller's mapping is held from before the closes, which write pages,
  // to the end, also when a close fails and the engine stays ready.
  if (Engine.PoolUsesEms && !HoldCallerMapping()) return;
  // The closes are a call of their own: what an EMSHeap error hook asks of
  // the engine meanwhile is refused as busy.
  Engine.EngineBusy = Engine.PoolUsesEms;
  CloseAllFileBlocks();
  if (!IsamOK) {
    KeepStatus keep;  // the close's failure, whatever the restore answers
    RestoreCallerMapping();
    Engine.EngineBusy = false;
    return;
  }
  Engine.EngineReady = false;
  FreePagePool();
  const bool ended = Engine.EndNetwork();
  RestoreCallerMapping();
  ResetEngineState();
  if (!ended) Fail(IsamNetEndFailed);
}

void IsamExitHook() {
  // The chain goes on to the exit procedure before this one even when an
  // expanded-memory error ends the program while the fileblocks close: the
  // EMSHeap's own exit procedure must still give its memory back.
  platform::SetExitProc(IsamModule.PreviousExitProc);
  IsamModule.ExitHookInstalled = false;
  if (Engine.EngineReady) {
    const bool busy = Engine.EngineBusy;
    Engine.EngineBusy = busy || Engine.PoolUsesEms;  // as in BTExitIsam
    CloseAllFileBlocks();
    ResetIsamStatus();
    Engine.EngineBusy = busy;
  }
  RemoveDriveNotReadyHandler();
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
