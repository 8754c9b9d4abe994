#include "isam/network.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "isam/dos_file.h"
#include "isam/engine_state.h"
#include "isam/status.h"
#include "platform/heap.h"
#include "platform/platform.h"

using platform::CriticalAction;
using platform::CriticalError;
using platform::Services;

namespace {

// Function words (AX) of the lock requests, recorded in IsamDosFunc.
enum : uint16_t {
  FuncDosLock = 0x5C00,
  FuncDosUnlock = 0x5C01,
  FuncNetWareLock = 0xBC01,
  FuncNetWareClear = 0xBE00,
};

constexpr uint8_t CriticalVector = 0x24;

// DOS version from which SHARE and the remote-drive request answer (3.10).
constexpr uint16_t ShareDosVersion = 0x030A;

// NetWare: log physical record with the lock flag; completion codes.
constexpr uint8_t NetWareLockNow = 0x01;
constexpr uint8_t NetWareDone = 0x00;
constexpr uint8_t NetWareTimedOut = 0xFF;
constexpr uint16_t MsPerTick = 55;

// NetWare file server information (E3h, subfunction 11h) in a work block
// taken from the heap for the one request:
//   offset 0, 3 bytes   request: length 1, subfunction
//   offset 3, 130 bytes reply: length 128, then the server name from offset 5
constexpr uint8_t NetWareFileServerInfo = 0x11;
constexpr uint8_t NetWareServiceRequest = 0xE3;
constexpr uint16_t NetWareWorkBlock = 133;
constexpr size_t NetWareRequestLength = 3;
constexpr size_t NetWareReplyLength = 130;
constexpr uint16_t NetWareReplyDataLength = 128;
constexpr size_t NetWareServerName = 5;
static_assert(NetWareRequestLength + NetWareReplyLength == NetWareWorkBlock);

// IOCTL 4409h: device attribute bit of a remote drive; drives A..Z.
constexpr uint16_t RemoteDriveBit = 0x1000;
constexpr uint8_t LastDrive = 26;

// Pause between clock readings of a long wait.
constexpr uint32_t LongWaitPollMs = 10;
// Waits above this poll the clock instead of being measured in passes.
constexpr int32_t LongWaitFrom = 1000;
// The calibration counts passes of the short wait's shape (one clock reading,
// one deadline test) over this span of the host's fine clock, and scales the
// count to DelayLoopSpanUs, the span DelayLoopCount counts passes of. The
// DOS clock steps by about 55 ms, so counting with it took two of its ticks
// (110 ms) at every start; the fine clock needs a tenth of a millisecond,
// which holds several hundred passes (a pass takes well under a microsecond
// on the host), so the count is still good to a fraction of a percent. The
// host's waits sleep, so the count sets no wait's length there; the span is
// what every run pays at start-up.
constexpr uint64_t CalibrationSpanUs = 100;
constexpr int64_t DelayLoopSpanUs = 110000;
// Passes between two readings of the fine clock, which are not part of a pass.
constexpr int PassesPerFineReading = 8;
// The deadline of the calibration's passes: not reached within its span.
constexpr int32_t CalibrationDeadlineMs = 80;

// ---- NetNone ----

bool NoLock(int32_t, uint32_t, uint16_t, uint16_t, uint16_t) {
  return true;
}
bool NoUnlock(int32_t, uint32_t, uint16_t) {
  return true;
}

// ---- NetDos ----

bool DosLockRequest(int32_t offset, uint32_t length, uint16_t handle) {
  NoteDosRequest(FuncDosLock);
  const uint16_t result = Services().LockRegion(handle, static_cast<uint32_t>(offset), length);
  NoteDosError(result);
  return result == platform::DosOk;
}

bool DosLock(int32_t offset, uint32_t length, uint16_t handle, uint16_t timeoutMs,
             uint16_t retryMs) {
  // A pause of 0 would never use up the time limit: one attempt.
  if (retryMs == 0) return DosLockRequest(offset, length, handle);
  int32_t elapsed = 0;
  bool ok = false;
  do {
    elapsed += retryMs;
    ok = DosLockRequest(offset, length, handle);
    if (!ok && elapsed < timeoutMs) WaitMs(retryMs);
  } while (!ok && elapsed < timeoutMs);
  return ok;
}

bool DosUnlock(int32_t offset, uint32_t length, uint16_t handle) {
  NoteDosRequest(FuncDosUnlock);
  const uint16_t result = Services().UnlockRegion(handle, static_cast<uint32_t>(offset), length);
  NoteDosError(result);
  return result == platform::DosOk;
}

// ---- NetNetWare ----

uint8_t NetWareLockRequest(int32_t offset, uint32_t length, uint16_t handle, uint16_t ticks) {
  NoteDosRequest(FuncNetWareLock);
  const uint8_t code = Services().NetWareLogPhysicalRecord(handle, static_cast<uint32_t>(offset),
                                                           length, NetWareLockNow, ticks);
  NoteDosError(code);
  return code;
}

bool NetWareLock(int32_t offset, uint32_t length, uint16_t handle, uint16_t timeoutMs,
                 uint16_t retryMs) {
  uint8_t code =
      NetWareLockRequest(offset, length, handle, static_cast<uint16_t>(timeoutMs / MsPerTick));
  // Only a timeout is worth another try; a pause of 0 would never use up the limit.
  if (code != NetWareTimedOut || timeoutMs == 0 || retryMs == 0) return code == NetWareDone;
  int32_t elapsed = retryMs;
  while (code != NetWareDone && elapsed < timeoutMs) {
    code = NetWareLockRequest(offset, length, handle, 0);
    elapsed += retryMs;
    if (code != NetWareDone && elapsed < timeoutMs) WaitMs(retryMs);
  }
  return code == NetWareDone;
}

bool NetWareUnlock(int32_t offset, uint32_t length, uint16_t handle) {
  NoteDosRequest(FuncNetWareClear);
  const uint8_t code =
      Services().NetWareClearPhysicalRecord(handle, static_cast<uint32_t>(offset), length);
  NoteDosError(code);
  return code == NetWareDone;
}

// ---- Common ----

bool RemoveNetCritHandler() {
  Services().SetVector(CriticalVector, Engine.NetCritChain);
  return true;
}

}  // namespace

bool SetupNetwork(uint8_t NetType) {
  LockRegionProc lock = nullptr;
  UnlockRegionProc unlock = nullptr;
  switch (NetType) {
    case NetNone:
      lock = NoLock;
      unlock = NoUnlock;
      break;
    case NetNetWare:
      if (CheckNetPresence && !NetWareShellPresent()) return false;
      lock = NetWareLock;
      unlock = NetWareUnlock;
      break;
    case NetDos:
      // One retry without pause: a conflict reaches NetCritHandler at once.
      if (!SetSharingRetry(1, 0)) return false;
      if (CheckNetPresence && !ShareLoaded() && !AnyRemoteDrive()) return false;
      lock = DosLock;
      unlock = DosUnlock;
      break;
    default:
      return false;
  }
  Engine.MaxUsers = NetType == NetNone ? 0 : NetUserSlots;
  Engine.NetCritChain = Services().GetVector(CriticalVector);
  Services().SetVector(CriticalVector, Services().RegisterCriticalHandler(NetCritHandler));
  Engine.LockRegion = lock;
  Engine.UnlockRegion = unlock;
  Engine.EndNetwork = RemoveNetCritHandler;
  return true;
}

bool NetWareShellPresent() {
  void* block = nullptr;
  if (!platform::TryGetMem(NetWareWorkBlock, block)) return false;
  auto* work = static_cast<uint8_t*>(block);
  std::memset(work, 0, NetWareWorkBlock);
  work[0] = 1;  // request length, little-endian
  work[1] = 0;
  work[2] = NetWareFileServerInfo;
  uint8_t* reply = work + NetWareRequestLength;
  reply[0] = static_cast<uint8_t>(NetWareReplyDataLength & 0xFF);
  reply[1] = static_cast<uint8_t>(NetWareReplyDataLength >> 8);
  (void)Services().NetWareRequest(NetWareServiceRequest,
                                  std::span<const uint8_t>(work, NetWareRequestLength),
                                  std::span<uint8_t>(reply, NetWareReplyLength));
  const bool present = work[NetWareServerName] != 0;
  platform::ReleaseMem(NetWareWorkBlock, block);
  return present;
}

bool ShareLoaded() {
  if (Services().GetVersion().Word() < ShareDosVersion) return false;
  // Without a file-sharing module DOS does not know the lock request.
  const uint16_t result = Services().LockRegion(0, 0, 0);
  return result != platform::DosOk && result != platform::DosInvalidFunction;
}

bool AnyRemoteDrive() {
  if (Services().GetVersion().Word() < ShareDosVersion) return false;
  for (uint8_t drive = 1; drive <= LastDrive; ++drive) {
    uint16_t attributes = 0;
    if (Services().IoctlIsRemoteDrive(drive, attributes) == platform::DosOk &&
        (attributes & RemoteDriveBit) != 0) {
      return true;
    }
  }
  return false;
}

int32_t MilliClock() {
  const platform::DosTime t = Services().GetTime();
  return ((t.Hour * 60 + t.Minute) * 60 + t.Second) * 1000 + t.Hundredths * 10;
}

bool DeadlinePassed(int32_t now, int32_t start, int32_t deadline) {
  if (deadline >= MsPerDay) {
    // The wait runs past midnight. A reading not below the start is still of
    // the same day, also one taken within the start's own clock step (no wait
    // lasts a day).
    if (now >= start) return false;
    return now > deadline - MsPerDay;
  }
  return now > deadline;
}

namespace {

// Passes of a short wait per 110 ms, measured over CalibrationSpanUs.
int32_t CountDelayLoop() {
  const int32_t start = MilliClock();
  const int32_t deadline = start + CalibrationDeadlineMs;
  const uint64_t began = Services().FineClockUs();
  uint64_t now = began;
  int64_t passes = 0;
  bool passed = false;
  do {
    for (int i = 0; i < PassesPerFineReading && !passed; ++i) {
      ++passes;
      passed = DeadlinePassed(MilliClock(), start, deadline);
    }
    now = Services().FineClockUs();
  } while (!passed && now - began < CalibrationSpanUs);
  const uint64_t span = std::max<uint64_t>(now - began, 1);
  const int64_t count = passes * DelayLoopSpanUs / static_cast<int64_t>(span);
  return static_cast<int32_t>(std::clamp<int64_t>(count, 1, INT32_MAX));
}

}  // namespace

void WaitMs(int32_t ms) {
  if (ms > LongestWait) ms = LongestWait;
  if (IsamModule.DelayLoopCount == -1) {
    // The call that calibrates performs no other wait, whatever ms it was given.
    IsamModule.DelayLoopCount = CountDelayLoop();
    return;
  }
  if (ms <= 0) return;
  const int32_t start = MilliClock();
  const int32_t deadline = start + ms;
  if (ms > LongWaitFrom) {
    while (!DeadlinePassed(MilliClock(), start, deadline)) Services().SleepMs(LongWaitPollMs);
    return;
  }
  // A short wait would spin ms * DelayLoopCount / 110 passes; the host sleeps
  // for that time instead.
  Services().SleepMs(static_cast<uint32_t>(ms));
}

CriticalAction DriveNotReadyHandler(const CriticalError& error) {
  if (error.Code == platform::CritDriveNotReady) DriveNotReadyFlag = true;
  return Services().CallCriticalHandler(IsamModule.DriveNotReadyChain, error);
}

CriticalAction NetCritHandler(const CriticalError& error) {
  if (error.Code == platform::CritDriveNotReady || error.Code == platform::CritPrinterOutOfPaper) {
    return Services().CallCriticalHandler(Engine.NetCritChain, error);
  }
  const platform::ExtendedError extended = Services().GetExtendedError();
  if (extended.Class == platform::ClassTemporary || extended.Class == platform::ClassLocked) {
    LockViolationFlag = true;
    return CriticalAction::Fail;
  }
  return Services().CallCriticalHandler(Engine.NetCritChain, error);
}

void InstallDriveNotReadyHandler() {
  IsamModule.DriveNotReadyChain = Services().GetVector(CriticalVector);
  Services().SetVector(CriticalVector, Services().RegisterCriticalHandler(DriveNotReadyHandler));
}

void RemoveDriveNotReadyHandler() {
  Services().SetVector(CriticalVector, IsamModule.DriveNotReadyChain);
}
