// Engine-wide state: everything the engine keeps between two calls, in two
// records, each with one instance for the whole process.
//
//   Engine      from BTInitIsam to BTExitIsam: the network set-up, the open
//               fileblocks, the page buffer pool, the expanded-memory mapping.
//               BTInitIsam starts from its initial values (ResetEngineState)
//               and fills it; BTExitIsam, having closed and released
//               everything, gives it its initial values again (so do the
//               tests, to forget a session).
//   IsamModule  from StartIsamModule to the program's end: the calibration of
//               the millisecond wait, the drive-not-ready handler's chain and
//               the exit hook. It outlives BTExitIsam.
//
// The status (IsamOK, IsamError, ...) is kept by isam/status.h. Each field is
// written by one module, named with it; the others only read it.
#pragma once

#include <cstdint>

#include "isam/fileblock.h"
#include "isam/isam.h"
#include "platform/dos_types.h"
#include "platform/runtime.h"

struct PageBuffer;

// The lock operations SetupNetwork selects (isam/network.h).
// LockRegion: takes the lock, trying until timeoutMs has gone by with
// retryMs between attempts (a time limit of 0 is one attempt). Answers success.
using LockRegionProc = bool (*)(int32_t offset,      // first byte of the region
                                uint32_t length,     // bytes in the region
                                uint16_t handle,     // DOS handle of the file
                                uint16_t timeoutMs,  // time limit
                                uint16_t retryMs);   // pause between attempts
// UnlockRegion: one request, no retry. Answers success.
using UnlockRegionProc = bool (*)(int32_t offset, uint32_t length, uint16_t handle);
// EndNetwork: removes the network's critical-error handler. Answers success.
using EndNetworkProc = bool (*)();

constexpr uint8_t NoEmsMap = 0;

// Room of the TouchedSet: two pages per tree level and the header marker.
constexpr int TouchedSetCapacity = 2 * PathLevels + 1;

struct EngineState {
  // The engine's start and end (isam/engine.h); EngineBusy belongs to the
  // entry guard (isam/entry_guard.h), and to the engine while it closes
  // every fileblock at its end.
  bool EngineReady = false;      // between a successful BTInitIsam and BTExitIsam
  bool EngineBusy = false;       // a public operation is in progress (expanded memory only)
  uint8_t CurNetType = NetNone;  // the NetType given to BTInitIsam
  bool SingleUser = true;        // CurNetType == NetNone
  bool CommitAvailable = true;   // the commit request may be used (DOS 3.30 or later)

  // The network layer (isam/network.h). Before SetupNetwork every lock
  // request is refused and there is no network to end.
  uint16_t MaxUsers = 0;  // user slots of every station table; 0 without network
  LockRegionProc LockRegion = [](int32_t, uint32_t, uint16_t, uint16_t, uint16_t) { return false; };
  UnlockRegionProc UnlockRegion = [](int32_t, uint32_t, uint16_t) { return false; };
  EndNetworkProc EndNetwork = [] { return false; };
  platform::FarPtr NetCritChain = 0;  // the vector NetCritHandler found in entry 24h

  // Open and close (isam/open_close.h): the open fileblocks in the order of opening.
  OpenFileBlockEntry* OpenFileBlocks = nullptr;

  // The page buffer pool (isam/page_pool.h); PoolUsesEms is set by BTInitIsam
  // from what the pool's set-up placed.
  PageBuffer* PoolHead = nullptr;  // least recently used buffer; null before set-up
  uint16_t PoolCount = 0;          // buffers in the pool
  bool PoolUsesEms = false;        // at least one page buffer lives in expanded memory
  // The caller's expanded-memory mapping (isam/caller_mapping.h), NoEmsMap = none.
  uint8_t SavedEmsMap = NoEmsMap;

  // The dialog file (isam/dialog_file.h): the TouchedSet of the current
  // BTAddKey or BTDeleteKey call, the pages journaled in it and the header marker.
  int32_t TouchedPages[TouchedSetCapacity] = {};
  int TouchedCount = 0;
};

struct IsamModuleState {
  // The network layer's timing: passes of the wait per 110 ms; -1 = not calibrated.
  int32_t DelayLoopCount = -1;
  // The vector DriveNotReadyHandler found in entry 24h.
  platform::FarPtr DriveNotReadyChain = 0;
  // The engine's exit hook (isam/engine.h): the exit procedure in place before it.
  platform::ExitProcedure PreviousExitProc = nullptr;
  bool ExitHookInstalled = false;
};

extern EngineState Engine;
extern IsamModuleState IsamModule;

// Engine := its initial values (uninitialised, no network, no fileblock, no
// pool), and a clean status. Nothing is closed or released: the caller has
// done that, or abandons it with the platform it belonged to (tests).
void ResetEngineState();

// Whether fb is shared with other stations on a network: then its files are
// never closed to commit them and the dialog file is not flushed through.
inline bool SharedOnNetwork(const IsamFileBlock* fb) {
  return fb->LockState != nullptr && Engine.CurNetType != NetNone;
}
