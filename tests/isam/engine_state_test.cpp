// The entry guard, the completion step, BTInitIsam / BTExitIsam and the
// engine's start-up and exit hook, on a real station with fileblock records
// built by hand in the platform heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <tuple>
#include <vector>

#include "emsheap/ems_heap.h"
#include "isam/dos_file.h"
#include "isam/engine_state.h"
#include "isam/network.h"
#include "isam/page_pool.h"
#include "platform/heap.h"
#include "platform/runtime.h"
#include "tests/isam/engine_test_support.h"

namespace isam_test {
namespace {

// Interrupt 24h is the DOS critical error entry. The tests compare its vector before and after a
// call to see whether a handler was put in or taken out.
constexpr uint8_t CriticalVector = 0x24;
// Key numbers 1 to 3 pass CheckKeyNr with this count; the cases below use 0, 4 and 9 as refused
// ones.
constexpr int8_t TestKeyCount = 3;
// With a slot of 2 bytes, user 2 owns bytes 7 and 8 of the dialog file: 3 + 2 * 2 = 7.
constexpr uint16_t TestUserNr = 2;
constexpr uint16_t TestSlotLen = 2;
// The own slot of TestUserNr: 3 + n * L.
constexpr uint32_t OwnSlotOffset = 3 + TestUserNr * TestSlotLen;

// Constructs T in raw storage from the platform heap. T{} gives each field its default or zero, so
// a test sets only what it cares about. The result is null when the heap cannot supply sizeof(T)
// bytes.
template <typename T>
T* HeapNew() {
  void* p = nullptr;
  if (!platform::TryGetMem(sizeof(T), p)) return nullptr;
  return new (p) T{};
}

// Counterpart of HeapNew. It passes the same sizeof(T) back, so the pointer must have the exact
// type it was created with. No destructor runs, so T must not own anything that needs one. Null is
// accepted because a private fileblock has no LockState.
template <typename T>
void HeapDelete(T* p) {
  if (p != nullptr) platform::ReleaseMem(sizeof(T), p);
}

// A fileblock record as an open leaves it, in the heap, with a dialog file
// open deny-none for the read lock of a shared one.
class FileBlockTest : public EngineTest {
 protected:
  // NetDos is chosen because lock requests must reach DOS to show up in the probe's log; under
  // NetNone they succeed without a request. The dialog file has to exist before it can be reopened
  // in the shared mode that lets a second station open it too.
  void SetUp() override {
    ASSERT_EQ(BTInitIsam(NetDos, MinimalPool, 0), MinimalPoolBuffers);
    ASSERT_TRUE(IsamOK);
    AssignName(dialog, DosName("GUARD.DIA"));
    CreateFile(dialog);
    CloseFile(dialog);
    OpenFile(dialog, true, false);
    ASSERT_TRUE(IsamOK) << IsamError;
  }
  // The lock state goes before the record, since the record holds the only pointer to it. The
  // records carry copies of the dialog file, so its handle is closed once here and not per record.
  void TearDown() override {
    for (IsamFileBlock* fb : made) {
      HeapDelete(fb->LockState);
      HeapDelete(fb);
    }
    CloseFile(dialog);
  }

  // Builds a record that passes the signature check. A shared fileblock is one with a LockState; a
  // private one leaves it null. The fixture keeps ownership through the made list, so a test must
  // not release the record itself.
  IsamFileBlock* MakeFileBlock(bool readOnly, bool shared) {
    IsamFileBlock* fb = HeapNew<IsamFileBlock>();
    EXPECT_NE(fb, nullptr);
    fb->Signature = FileBlockSignature;
    fb->KeyCount = TestKeyCount;
    fb->ReadOnly = readOnly;
    fb->DialogFile = dialog;
    if (shared) {
      fb->LockState = HeapNew<IsamLockState>();
      fb->LockState->UserNr = TestUserNr;
      fb->LockState->SlotLen = TestSlotLen;
    }
    made.push_back(fb);
    return fb;
  }

  IsamFile dialog;
  std::vector<IsamFileBlock*> made;
};

// ---- EnterOperation ------------------------------------------------------------

enum class Ref { Null, None, FileBlock };

// One row: the state before the call, then the outcome. Signature and ReadOnly count only for
// Ref::FileBlock, and Locked, ReadLocked and NoLocking only when Shared is set as well, because
// they live in the LockState.
struct GuardCase {
  const char* Name;
  bool Ready;
  bool Busy;
  Ref Reference;
  uint32_t Signature;
  bool ReadOnly;
  bool Shared;
  bool Locked;
  bool ReadLocked;
  bool NoLocking;
  // Check bits combined with a key number in the low byte: CheckKeyNr | 4 asks for key 4, which is
  // above the KeyCount of 3.
  uint16_t Flags;
  // 0 stands for success; IsamOK is expected to agree with it.
  int16_t Expected;
  bool ReadLockTaken;  // a lock request on the own slot, and TempReadLockHeld
};

// Leaves the key number at 0, so a row using this value would also fail the key check if the guard
// got that far. The error actually reported then shows which check came first.
constexpr uint16_t AllChecks = NeedWritable | NeedLocked | CheckKeyNr | TempReadLock;
constexpr uint32_t Sig = FileBlockSignature;

// Several rows break more than one rule at once to pin the order: readiness and busy come ahead of
// the reference, then signature, read-only, lock, key number and last the read lock. For example,
// "read-only before lock and key" has a read-only record, no lock and key 0, yet must give 10065
// and not 10398 or 10164. A new check needs a row that collides with its neighbours.
const GuardCase GuardCases[] = {
    // name                      ready  busy   ref            sig  RO     shared locked rdlk   nolk   flags                          expected  lock
    {"not ready before null", false, false, Ref::Null, Sig, false, false, false, false, false, 0, 10455, false},
    {"not ready, fileblock", false, false, Ref::FileBlock, Sig, true, true, false, false, false, AllChecks, 10455, false},
    {"busy before null", true, true, Ref::Null, Sig, false, false, false, false, false, 0, 10446, false},
    {"null reference", true, false, Ref::Null, Sig, false, false, false, false, false, 0, 10445, false},
    {"NoFileBlock skips the fileblock checks", true, false, Ref::None, 0, false, false, false, false, false, AllChecks, 0, false},
    {"signature before read-only", true, false, Ref::FileBlock, Sig ^ 1, true, true, false, false, false, AllChecks, 10445, false},
    {"signature 0 (closed)", true, false, Ref::FileBlock, 0, false, false, false, false, false, 0, 10445, false},
    {"read-only before lock and key", true, false, Ref::FileBlock, Sig, true, true, false, false, false, AllChecks, 10065, false},
    {"read-only without NeedWritable", true, false, Ref::FileBlock, Sig, true, false, false, false, false, CheckKeyNr | 1, 0, false},
    {"not locked before key", true, false, Ref::FileBlock, Sig, false, true, false, false, false, NeedLocked | CheckKeyNr, 10398, false},
    {"private fileblock needs no lock", true, false, Ref::FileBlock, Sig, false, false, false, false, false, NeedLocked | NeedWritable, 0, false},
    {"locked shared fileblock", true, false, Ref::FileBlock, Sig, false, true, true, false, false, NeedLocked | CheckKeyNr | TempReadLock | 2, 0, false},
    {"key 0", true, false, Ref::FileBlock, Sig, false, false, false, false, false, CheckKeyNr, 10164, false},
    {"key above KeyCount", true, false, Ref::FileBlock, Sig, false, false, false, false, false, CheckKeyNr | 4, 10164, false},
    {"key KeyCount", true, false, Ref::FileBlock, Sig, false, false, false, false, false, CheckKeyNr | 3, 0, false},
    {"key number ignored without CheckKeyNr", true, false, Ref::FileBlock, Sig, false, false, false, false, false, 0xFF, 0, false},
    {"bad key before the read lock", true, false, Ref::FileBlock, Sig, false, true, false, false, false, CheckKeyNr | TempReadLock | 9, 10164, false},
    {"read lock on a shared fileblock", true, false, Ref::FileBlock, Sig, false, true, false, false, false, CheckKeyNr | TempReadLock | 1, 0, true},
    {"read lock on a read-only shared fileblock", true, false, Ref::FileBlock, Sig, true, true, false, false, false, TempReadLock, 0, true},
    {"no read lock with NoLocking", true, false, Ref::FileBlock, Sig, true, true, false, false, true, TempReadLock, 0, false},
    {"no read lock while read-locked", true, false, Ref::FileBlock, Sig, false, true, false, true, false, TempReadLock, 0, false},
    {"no read lock without the flag", true, false, Ref::FileBlock, Sig, false, true, false, false, false, CheckKeyNr | 1, 0, false},
    {"no read lock on a private fileblock", true, false, Ref::FileBlock, Sig, false, false, false, false, false, TempReadLock, 0, false},
};

// Every row gets a fresh record, so nothing a previous guard call wrote into a LockState can
// influence the next one.
TEST_F(FileBlockTest, GuardChecksInOrder) {
  for (const GuardCase& c : GuardCases) {
    SCOPED_TRACE(c.Name);
    IsamFileBlock* fb = nullptr;
    if (c.Reference == Ref::None) fb = NoFileBlock;
    if (c.Reference == Ref::FileBlock) {
      fb = MakeFileBlock(c.ReadOnly, c.Shared);
      // Replaces the valid signature set by MakeFileBlock; Sig ^ 1 differs from it in a single
      // bit, so a near match must be refused too.
      fb->Signature = c.Signature;
      if (c.Shared) {
        fb->LockState->Locked = c.Locked;
        fb->LockState->ReadLocked = c.ReadLocked;
        fb->LockState->NoLocking = c.NoLocking;
        fb->LockState->TempReadLockHeld = true;  // stale: every guard clears it first
      }
    }
    EngineReady = c.Ready;
    EngineBusy = c.Busy;
    IsamDosError = 99;  // the guard starts from a clean status
    // Cleared right before the call, so the count below and entry 0 of the log belong to this
    // guard alone.
    probe.ClearLog();

    EnterOperation(fb, c.Flags);

    EXPECT_EQ(IsamError, c.Expected);
    EXPECT_EQ(IsamOK, c.Expected == 0);
    EXPECT_EQ(IsamDosError, 0);
    EXPECT_EQ(EngineBusy, c.Busy) << "busy is raised only with buffers in expanded memory";
    const size_t lockRequests = probe.Count(ProbePlatform::DosLock);
    EXPECT_EQ(lockRequests, c.ReadLockTaken ? 1u : 0u);
    // EXPECT_EQ does not stop the test, so the count is tested again before entry 0 is read;
    // otherwise a missing request would index an empty log.
    if (c.ReadLockTaken && lockRequests == 1) {
      EXPECT_EQ(probe.Log()[0].Offset, OwnSlotOffset);
      EXPECT_EQ(probe.Log()[0].Length, TestSlotLen);
      EXPECT_EQ(probe.Log()[0].Handle, dialog.Handle);
    }
    // NoFileBlock is a marker and must not be dereferenced, and only shared records have a
    // LockState. For a successful row the stale mark must now say exactly whether this call took
    // the lock.
    if (fb != nullptr && fb != NoFileBlock && c.Shared && c.Expected == 0) {
      EXPECT_EQ(fb->LockState->TempReadLockHeld, c.ReadLockTaken);
    }
    if (c.ReadLockTaken) {
      // Give the lock back for the next case.
      ASSERT_TRUE(UnlockRegion(OwnSlotOffset, TestSlotLen, dialog.Handle));
    }
    // Rows switch these globals by hand, so they are put back to a running, idle engine before the
    // next row and the teardown.
    EngineReady = true;
    EngineBusy = false;
  }
}

// PoolUsesEms is switched by hand here, so the busy logic can be tested without any expanded
// memory. The sequence is a running call, a second call arriving inside it, and then both
// completions.
TEST_F(FileBlockTest, GuardRaisesBusyOnlyWithBuffersInExpandedMemory) {
  IsamFileBlock* fb = MakeFileBlock(false, false);
  PoolUsesEms = true;
  EnterOperation(fb, NeedWritable);
  EXPECT_TRUE(IsamOK);
  EXPECT_TRUE(EngineBusy);
  // A call arriving now is refused, and its completion leaves the running
  // call's state alone.
  EnterOperation(fb, 0);
  EXPECT_EQ(IsamError, 10446);
  // Same fileblock as the running call, so only the 10446 still in IsamError tells LeaveOperation
  // that this completion belongs to the refused call. Changing the status between a refusal and
  // its completion would drop the running call's busy mark.
  LeaveOperation(fb);
  EXPECT_TRUE(EngineBusy);
  EXPECT_EQ(IsamError, 10446);
  // The running call's completion ends it.
  ResetIsamStatus();
  LeaveOperation(fb);
  EXPECT_FALSE(EngineBusy);
  // A refused guard does not raise it.
  EnterOperation(fb, CheckKeyNr);
  EXPECT_EQ(IsamError, 10164);
  EXPECT_FALSE(EngineBusy);
  PoolUsesEms = false;
}

TEST_F(FileBlockTest, ReadLockHeldByAnotherStationGives10399) {
  // Another station holds the write lock on the whole station table.
  platform::HostPlatform other(platform_test::StationOptions(dir));
  uint16_t handle = 0;
  ASSERT_EQ(other.Open(DosName("GUARD.DIA"), platform::AccessReadWrite | platform::ShareDenyNone,
                       handle),
            platform::DosOk);
  // Bytes 3 to 102 are locked, which includes the own slot at 7 and 8, so every attempt of the
  // guard must fail.
  ASSERT_EQ(other.LockRegion(handle, 3, 100), platform::DosOk);

  IsamFileBlock* fb = MakeFileBlock(false, true);
  // Drops the pauses and requests recorded so far, so that only the guard's retries are measured.
  clock.ClearSleeps();
  probe.ClearLog();
  EnterOperation(fb, CheckKeyNr | TempReadLock | 1);
  EXPECT_EQ(IsamError, 10399);
  EXPECT_FALSE(fb->LockState->TempReadLockHeld);
  // 768 ms in steps of 64 ms: 12 attempts with a pause between two.
  EXPECT_EQ(probe.Count(ProbePlatform::DosLock), 12u);
  // 11 * 64 = 704 ms: no pause follows the twelfth and last failed attempt.
  EXPECT_EQ(clock.Slept(), 11 * 64);

  probe.ClearLog();
  // The completion must pass 10399 through unchanged even on a shared fileblock, where 10140 would
  // become 10397.
  LeaveOperation(fb);
  EXPECT_EQ(IsamError, 10399);
  EXPECT_EQ(probe.Count(ProbePlatform::DosUnlock), 0u) << "no read lock to give back";
  ASSERT_EQ(other.Close(handle), platform::DosOk);
}

// ---- LeaveOperation ------------------------------------------------------------

struct LeaveCase {
  // ErrorIn is the status the operation left, with 0 for success. The test gives NoFileBlock only
  // to Ref::None; any other reference gets a real record.
  const char* Name;
  Ref Reference;
  bool ReadOnly;
  bool Shared;
  int16_t ErrorIn;
  int16_t Expected;
};

// 10140 turns into 10397 as soon as the fileblock is read-only or shared, and stays for a private
// writable one and for NoFileBlock. The rows with 10070 and 10110 show that no other number is
// caught by the same conditions.
const LeaveCase LeaveCases[] = {
    {"NoFileBlock keeps 10140", Ref::None, false, false, 10140, 10140},
    {"private writable keeps 10140", Ref::FileBlock, false, false, 10140, 10140},
    {"private read-only: 10397", Ref::FileBlock, true, false, 10140, 10397},
    {"shared writable: 10397", Ref::FileBlock, false, true, 10140, 10397},
    {"shared read-only: 10397", Ref::FileBlock, true, true, 10140, 10397},
    {"other numbers stay (read-only)", Ref::FileBlock, true, false, 10070, 10070},
    {"other numbers stay (shared)", Ref::FileBlock, false, true, 10110, 10110},
    {"success stays", Ref::FileBlock, true, true, 0, 0},
};

// No guard call comes first, so no read lock is held and the completion only has the error number
// to deal with.
TEST_F(FileBlockTest, LeaveOperationTranslations) {
  for (const LeaveCase& c : LeaveCases) {
    SCOPED_TRACE(c.Name);
    IsamFileBlock* fb =
        c.Reference == Ref::None ? NoFileBlock : MakeFileBlock(c.ReadOnly, c.Shared);
    IsamOK = c.ErrorIn == 0;
    IsamError = c.ErrorIn;
    LeaveOperation(fb);
    EXPECT_EQ(IsamError, c.Expected);
    // The translation swaps the number only; success or failure must stay as the operation left
    // it.
    EXPECT_EQ(IsamOK, c.ErrorIn == 0);
  }
}

// Goes through the real guard so that a region is truly locked, then checks that one completion
// does both jobs: it returns the lock and translates the conflict.
TEST_F(FileBlockTest, LeaveOperationGivesTheReadLockBack) {
  IsamFileBlock* fb = MakeFileBlock(false, true);
  EnterOperation(fb, TempReadLock);
  ASSERT_TRUE(fb->LockState->TempReadLockHeld);
  IsamOK = false;
  IsamError = 10140;  // the operation met a lock conflict
  // Removes the guard's own lock request from the log, so entry 0 below is the unlock.
  probe.ClearLog();
  LeaveOperation(fb);
  EXPECT_EQ(IsamError, 10397);
  EXPECT_FALSE(fb->LockState->TempReadLockHeld);
  ASSERT_EQ(probe.Count(ProbePlatform::DosUnlock), 1u);
  EXPECT_EQ(probe.Log()[0].Offset, OwnSlotOffset);
  EXPECT_EQ(probe.Log()[0].Length, TestSlotLen);
  // The slot is free again: another station can lock it at once.
  platform::HostPlatform other(platform_test::StationOptions(dir));
  uint16_t handle = 0;
  ASSERT_EQ(other.Open(DosName("GUARD.DIA"), platform::AccessReadWrite | platform::ShareDenyNone,
                       handle),
            platform::DosOk);
  EXPECT_EQ(other.LockRegion(handle, OwnSlotOffset, TestSlotLen), platform::DosOk);
  ASSERT_EQ(other.Close(handle), platform::DosOk);
}

// The failed release outranks the operation's own error: 10070 goes in and 10341 comes out. The
// mark has to stay set because the lock was not given back.
TEST_F(FileBlockTest, FailedReadLockReleaseGives10341AndKeepsTheMark) {
  IsamFileBlock* fb = MakeFileBlock(false, true);
  fb->LockState->TempReadLockHeld = true;  // marked, but no lock is held: the unlock fails
  IsamOK = false;
  IsamError = 10070;
  LeaveOperation(fb);
  EXPECT_FALSE(IsamOK);
  EXPECT_EQ(IsamError, 10341);
  EXPECT_TRUE(fb->LockState->TempReadLockHeld);
}

// After a 10445 the fileblock cannot be relied on, so the completion must neither use its
// LockState nor end a call that is running. The signature of 0 and the raised marks would expose
// either step.
TEST_F(FileBlockTest, RefusedReferencesLeaveTheStateAlone) {
  IsamFileBlock* fb = MakeFileBlock(true, true);
  fb->Signature = 0;
  fb->LockState->TempReadLockHeld = true;
  EngineBusy = true;
  EnterOperation(nullptr, 0);
  EngineBusy = true;
  // Set by hand, because the guard call above ran with EngineBusy raised and so was refused as
  // busy before its null reference was looked at.
  IsamError = 10445;
  LeaveOperation(fb);
  EXPECT_TRUE(EngineBusy);
  EXPECT_TRUE(fb->LockState->TempReadLockHeld);
  EXPECT_EQ(probe.Count(ProbePlatform::DosUnlock), 0u);
  EngineBusy = false;
}

// ---- BTInitIsam / BTExitIsam ------------------------------------------------------

// What one heap page buffer costs: its page area and its descriptor.
constexpr uint32_t BufferCost = 2440 + (sizeof(PageBuffer) + 7) / 8 * 8;

// Free memory and the vector are noted before the start, so the exit can be shown to undo both
// completely. The return value of BTInitIsam is the number of buffers in the pool.
TEST_F(EngineTest, InitAndExit) {
  const uint32_t freeBefore = Heap().MemAvail();
  const platform::FarPtr vectorBefore = probe.GetVector(CriticalVector);
  EXPECT_EQ(BTInitIsam(NetNone, MinimalPool, 0), 8);
  EXPECT_TRUE(IsamOK);
  EXPECT_TRUE(EngineReady);
  EXPECT_TRUE(SingleUser);
  EXPECT_EQ(MaxUsers, 0);
  EXPECT_EQ(PoolCount, 8);
  EXPECT_EQ(freeBefore - Heap().MemAvail(), 8 * BufferCost);
  EXPECT_NE(probe.GetVector(CriticalVector), vectorBefore) << "NetCritHandler installed";
  // NetNone probe succeed without a request.
  EXPECT_TRUE(LockRegion(3, 10, 5, 3072, 64));
  EXPECT_TRUE(UnlockRegion(3, 10, 5));
  EXPECT_TRUE(probe.Log().empty());

  BTExitIsam();
  EXPECT_TRUE(IsamOK);
  EXPECT_FALSE(EngineReady);
  EXPECT_EQ(Heap().MemAvail(), freeBefore);
  EXPECT_EQ(PoolHead, nullptr);
  EXPECT_EQ(probe.GetVector(CriticalVector), vectorBefore);
}

TEST_F(EngineTest, SecondInitIsRefusedAndLeavesTheEngineRunning) {
  ASSERT_EQ(BTInitIsam(NetNone, MinimalPool, 0), 8);
  const uint32_t freeAfterInit = Heap().MemAvail();
  IsamDosError = 5;  // the refusal changes nothing else
  // Both arguments differ from the first call's on purpose: a start that got partly through would
  // change CurNetType or, with 0 bytes to keep free, grow the pool over the whole heap.
  EXPECT_EQ(BTInitIsam(NetDos, 0, 0), 0);
  EXPECT_FALSE(IsamOK);
  EXPECT_EQ(IsamError, 10450);
  EXPECT_EQ(IsamDosError, 5);
  EXPECT_TRUE(EngineReady);
  EXPECT_EQ(CurNetType, NetNone);
  EXPECT_EQ(PoolCount, 8);
  EXPECT_EQ(Heap().MemAvail(), freeAfterInit);
}

// Relies on EngineTest leaving the engine down. NoFileBlock has no record to check, so readiness
// alone decides the guard's answer.
TEST_F(EngineTest, ExitOfAnUninitialisedEngine) {
  BTExitIsam();
  EXPECT_FALSE(IsamOK);
  EXPECT_EQ(IsamError, 10455);
  // And every guarded call is refused the same way.
  EnterOperation(NoFileBlock, 0);
  EXPECT_EQ(IsamError, 10455);
}

TEST_F(EngineTest, UnknownNetTypeInstallsNothing) {
  const uint32_t freeBefore = Heap().MemAvail();
  const platform::FarPtr vectorBefore = probe.GetVector(CriticalVector);
  // 3 is not a known network type; heap and vector are compared afterwards because a refused start
  // must leave no trace.
  EXPECT_EQ(BTInitIsam(3, MinimalPool, 0), 0);
  EXPECT_FALSE(IsamOK);
  EXPECT_EQ(IsamError, 10310);
  EXPECT_FALSE(EngineReady);
  EXPECT_EQ(probe.GetVector(CriticalVector), vectorBefore);
  EXPECT_EQ(Heap().MemAvail(), freeBefore);
}

TEST_F(EngineTest, NetWareAndDosNetworks) {
  // NetDos comes last and each pass ends with BTExitIsam, so the retry checks after the loop see
  // what remains once the engine is down.
  for (const uint8_t type : {NetNetWare, NetDos}) {
    SCOPED_TRACE(static_cast<int>(type));
    const platform::FarPtr vectorBefore = probe.GetVector(CriticalVector);
    EXPECT_EQ(BTInitIsam(type, MinimalPool, 0), 8);
    EXPECT_TRUE(IsamOK);
    EXPECT_FALSE(SingleUser);
    EXPECT_EQ(CurNetType, type);
    EXPECT_EQ(MaxUsers, 250);
    EXPECT_EQ(probe.GetVector(CriticalVector),
              probe.RegisterCriticalHandler(NetCritHandler));
    BTExitIsam();
    EXPECT_TRUE(IsamOK);
    EXPECT_EQ(probe.GetVector(CriticalVector), vectorBefore);
  }
  // NetDos cut DOS's sharing retries to one without pause, and it stays so.
  EXPECT_EQ(host.SharingRetries(), 1);
  EXPECT_EQ(host.SharingPause(), 0);
}

// Expected counts come from the free heap measured first, so they hold for any heap size. Whole
// buffers only: the division drops a rest smaller than BufferCost.
TEST_F(EngineTest, KeepFreeAndMinimalPool) {
  const uint32_t size = Heap().MemAvail();
  struct Case {
    const char* Name;
    int32_t KeepFree;
    uint32_t Buffers;
  };
  const Case cases[] = {
      {"everything the heap holds", 0, size / BufferCost},
      {"negative counts as 0", -12345, size / BufferCost},
      {"keeps bytes free", 100000, (size - 100000) / BufferCost},
      {"minimal pool", MinimalPool, 8},
      {"minimal pool keeping bytes free", MinimalPool + 100000, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(BTInitIsam(NetNone, c.KeepFree, 0), static_cast<int32_t>(c.Buffers));
    EXPECT_TRUE(IsamOK);
    // The remainder strips MinimalPool from the argument: MinimalPool + 100000 leaves 100000 bytes
    // that must stay free. For -12345 the remainder is negative, as C++ keeps the sign of the
    // dividend, and max turns it into 0.
    EXPECT_GE(Heap().MemAvail(), static_cast<uint32_t>(std::max(0, c.KeepFree % MinimalPool)));
    BTExitIsam();
    EXPECT_EQ(Heap().MemAvail(), size);
  }
}

TEST_F(EngineTest, NoExpandedMemoryWhileTheEmsHeapIsInactive) {
  ASSERT_FALSE(EmsHeapActive);
  // A nonzero third argument has no effect as long as EmsHeapActive is false: the count stays at
  // the 8 heap buffers.
  EXPECT_EQ(BTInitIsam(NetNone, MinimalPool, 20), 8) << "no buffer in expanded memory";
  EXPECT_FALSE(PoolUsesEms);
}

// A refused start still returns how many buffers it could get, so a caller must look at IsamOK or
// IsamError and not just for a nonzero result.
TEST_F(EngineTest, PoolOfFewerThan8BuffersIsRefused) {
  struct Case {
    uint32_t HeapSize;
    int32_t KeepFree;
    int32_t Result;
    int16_t Error;
  };
  // With 8 bytes too few, 7 buffers fit and the rest of BufferCost - 8 bytes is too small for
  // another. Asking to keep 8 bytes free in a heap of exactly 8 buffers comes to the same, and 100
  // bytes hold none.
  const Case cases[] = {
      {8 * BufferCost, MinimalPool, 8, 0},
      {8 * BufferCost - 8, MinimalPool, 7, 10000},
      {8 * BufferCost, MinimalPool + 8, 7, 10000},
      {8 * BufferCost - 8, 0, 7, 10000},
      {100, MinimalPool, 0, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.HeapSize);
    platform::HostOptions options;
    options.HeapSize = c.HeapSize;
    platform::HostPlatform station(options);
    // The services pointer now refers to a local station that dies with this pass, so
    // UseServices(probe) after the loop must run before the fixture touches the platform again.
    platform::SetServices(&station);
    const platform::FarPtr vectorBefore = station.GetVector(CriticalVector);
    EXPECT_EQ(BTInitIsam(NetDos, c.KeepFree, 0), c.Result);
    EXPECT_EQ(IsamError, c.Error);
    EXPECT_EQ(EngineReady, c.Error == 0);
    if (c.Error != 0) {
      EXPECT_EQ(station.GetHeap().MemAvail(), station.GetHeap().Size()) << "nothing left";
      EXPECT_EQ(station.GetVector(CriticalVector), vectorBefore) << "network ended";
    } else {
      BTExitIsam();
    }
  }
  UseServices(probe);
}

// 3.30 is the boundary, the first DOS with the commit call (INT 21h, function 68h). The minor
// number is 30 and not 3, so 3.20 falls below it.
TEST_F(EngineTest, CommitAvailableFollowsTheDosVersion) {
  for (const auto& [major, minor, available] :
       {std::tuple{6, 22, true}, std::tuple{3, 30, true}, std::tuple{3, 20, false}}) {
    platform::HostOptions options;
    options.Version = {static_cast<uint8_t>(major), static_cast<uint8_t>(minor)};
    platform::HostPlatform station(options);
    platform::SetServices(&station);
    ASSERT_EQ(BTInitIsam(NetNone, MinimalPool, 0), 8);
    EXPECT_EQ(CommitAvailable, available) << major << "." << minor;
    BTExitIsam();
  }
  UseServices(probe);
}

// ---- Start-up and exit hook ---------------------------------------------------------

TEST_F(EngineTest, StartUpAndExitHook) {
  const platform::FarPtr vectorBefore = probe.GetVector(CriticalVector);
  const platform::ExitProcedure exitBefore = platform::GetExitProc();
  // An impossible count, so a positive value afterwards can only come from the calibration in
  // StartIsamModule.
  DelayLoopCount = -1;
  StartIsamModule();
  EXPECT_GT(DelayLoopCount, 0) << "calibrated";
  EXPECT_FALSE(EngineReady);
  EXPECT_EQ(probe.GetVector(CriticalVector), probe.RegisterCriticalHandler(DriveNotReadyHandler));
  EXPECT_EQ(platform::GetExitProc(), &IsamExitHook);

  // The engine is still up at program end: the hook closes what is open and
  // takes both handlers out of entry 24h.
  ASSERT_EQ(BTInitIsam(NetDos, MinimalPool, 0), 8);
  // A leftover error from the program; IsamOK can be true afterwards only if the hook reset the
  // status.
  IsamOK = false;
  IsamError = 10140;
  platform::RunExitChain();
  EXPECT_TRUE(IsamOK) << "status reset by the hook";
  EXPECT_EQ(probe.GetVector(CriticalVector), vectorBefore);
  // The hook must also unlink itself, leaving the exit procedure that was there before start-up.
  EXPECT_EQ(platform::GetExitProc(), exitBefore);
}

}  // namespace
}  // namespace isam_test
