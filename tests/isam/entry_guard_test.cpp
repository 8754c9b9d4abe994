// The entry guard and the completion step on fileblock records built by
// hand in the platform heap, on a real station.
#include "isam/entry_guard.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "isam/dos_file.h"
#include "isam/engine_state.h"
#include "isam/network.h"
#include "isam/page_pool.h"
#include "isam/status.h"
#include "platform/heap.h"
#include "tests/isam/engine_test_support.h"

namespace isam_test {
namespace {
// Key numbers 1 to 3 are therefore valid; the guard table below tries 0, 3, 4 and 9 against this
// limit.
constexpr int8_t TestKeyCount = 3;
constexpr uint16_t TestUserNr = 2;
// With user number 2 and two bytes per slot, the own slot starts at 3 + 2 * 2 = 7 and covers bytes
// 7 and 8 of the dialog file.
constexpr uint16_t TestSlotLen = 2;
// The own slot of TestUserNr: 3 + n * L.
constexpr uint32_t OwnSlotOffset = 3 + TestUserNr * TestSlotLen;

// Takes sizeof(T) bytes from the platform heap and constructs a T in them; returns null when the
// heap cannot supply them. The block must go back through HeapDelete with the same T, since the
// release passes the size again.
template <typename T>
T* HeapNew() {
  void* p = nullptr;
  if (!platform::TryGetMem(sizeof(T), p)) return nullptr;
  // The empty braces value-initialise the record, so the builders below need to set only the
  // fields that differ from the defaults.
  return new (p) T{};
}

// Counterpart of HeapNew. It releases the memory without running a destructor, so it suits only
// records that own nothing themselves. Null is accepted, which lets TearDown pass the missing
// LockState of a private fileblock.
template <typename T>
void HeapDelete(T* p) {
  if (p != nullptr) platform::ReleaseMem(sizeof(T), p);
}

// A fileblock record as an open leaves it, in the heap, with a dialog file
// open deny-none for the read lock of a shared one; the dialog file holds
// an empty station table, so that the read lock finds nothing to refresh.
class FileBlockTest : public EngineTest {
 protected:
  void SetUp() override {
    // NetDos sends region locks through the DOS services, which is why the tests count DosLock and
    // DosUnlock entries in the probe.
    ASSERT_EQ(BTInitIsam(NetDos, MinimalPool, 0), MinimalPoolBuffers);
    ASSERT_TRUE(IsamOK);
    // Three leading bytes and 251 slots of two bytes, 505 bytes in all, everything zero except the
    // marker.
    std::string table(3 + TestSlotLen * 251, '\0');
    // Stored low byte first: 0xD0 + 0x07 * 256 = 208 + 1792 = 2000.
    table[1] = static_cast<char>(0xD0);  // the marker, 2000
    table[2] = 0x07;
    platform_test::WriteHostFile(HostName("GUARD.DIA"), table);
    AssignName(dialog, DosName("GUARD.DIA"));
    OpenFile(dialog, true, false);
    ASSERT_TRUE(IsamOK) << IsamError;
  }
  // Runs before the EngineTest destructor, so the records are released and the file is closed
  // while the engine and the service table are still in place. LockState goes first because its
  // pointer is read from the fileblock record.
  void TearDown() override {
    for (IsamFileBlock* fb : made) {
      HeapDelete(fb->LockState);
      HeapDelete(fb);
    }
    CloseFile(dialog);
  }

  // Builds a record without going through an open. Each record gets a copy of the dialog file's
  // record and so the same DOS handle; the handle is closed once, in TearDown, and not per
  // fileblock. Whether LockState is set is what makes the fileblock shared or private.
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
  // Owns the records made by a test until TearDown; a table-driven test collects one for each
  // fileblock case.
  std::vector<IsamFileBlock*> made;
};

// ---- EnterOperation ------------------------------------------------------------

enum class Ref { Null, None, FileBlock };

// The engine's and the fileblock's state for one case, as bits.
enum : unsigned {
  NotReady = 1 << 0,
  Busy = 1 << 1,
  BadSignature = 1 << 2,  // Signature differs in its high word
  ReadOnly = 1 << 3,
  Shared = 1 << 4,  // has a LockState
  // This bit and the two after it are stored in the LockState, so they have an effect only
  // together with Shared.
  Locked = 1 << 5,
  ReadLocked = 1 << 6,
  NoLocking = 1 << 7,
};

struct GuardCase {
  const char* Name;
  Ref Reference;
  unsigned State;
  // Check bits combined with the key number in the low bits: CheckKeyNr | 4 asks for a check of
  // key 4, while 0xFF without CheckKeyNr is accepted unchecked.
  uint16_t Flags;
  int16_t Expected;
  bool ReadLockTaken;  // a lock request on the own slot, and TempReadLockHeld
};

// Carries no key number, so the key check sees 0 and would fail too. That makes the order visible:
// a read-only, shared, unlocked fileblock could give 10065, 10398 or 10164, and the table expects
// 10065.
constexpr uint16_t AllChecks = NeedWritable | NeedLocked | CheckKeyNr | TempReadLock;
constexpr Ref Null = Ref::Null;
constexpr Ref None = Ref::None;
constexpr Ref Fb = Ref::FileBlock;

// clang-format off
const GuardCase GuardCases[] = {
  // name                                      ref   state                    flags                                   error  read lock
  {"not ready before null",                    Null, NotReady | Busy,         0,                                      10455, false},
  {"not ready, fileblock",                     Fb,   NotReady | ReadOnly,     AllChecks,                              10455, false},
  {"busy before null",                         Null, Busy,                    0,                                      10446, false},
  {"null reference",                           Null, 0,                       0,                                      10445, false},
  {"NoFileBlock skips the fileblock checks",   None, 0,                       AllChecks,                              0,     false},
  {"signature before read-only",               Fb,   BadSignature | ReadOnly, AllChecks,                              10445, false},
  {"read-only before lock and key",            Fb,   ReadOnly | Shared,       AllChecks,                              10065, false},
  {"read-only without NeedWritable",           Fb,   ReadOnly,                CheckKeyNr | 1,                         0,     false},
  {"not locked before key",                    Fb,   Shared,                  NeedLocked | CheckKeyNr,                10398, false},
  {"private fileblock needs no lock",          Fb,   0,                       NeedLocked | NeedWritable,              0,     false},
  {"locked shared fileblock",                  Fb,   Shared | Locked,         NeedLocked | CheckKeyNr | TempReadLock | 2, 0, false},
  {"key 0",                                    Fb,   0,                       CheckKeyNr,                             10164, false},
  {"key above KeyCount",                       Fb,   0,                       CheckKeyNr | 4,                         10164, false},
  {"key KeyCount",                             Fb,   0,                       CheckKeyNr | 3,                         0,     false},
  {"key number ignored without CheckKeyNr",    Fb,   0,                       0xFF,                                   0,     false},
  {"bad key before the read lock",             Fb,   Shared,                  CheckKeyNr | TempReadLock | 9,          10164, false},
  {"read lock on a shared fileblock",          Fb,   Shared,                  CheckKeyNr | TempReadLock | 1,          0,     true},
  {"read lock on a read-only shared one",      Fb,   Shared | ReadOnly,       TempReadLock,                           0,     true},
  {"no read lock with NoLocking",              Fb,   Shared | NoLocking,      TempReadLock,                           0,     false},
  {"no read lock while read-locked",           Fb,   Shared | ReadLocked,     TempReadLock,                           0,     false},
  {"no read lock without the flag",            Fb,   Shared,                  CheckKeyNr | 1,                         0,     false},
  {"no read lock on a private fileblock",      Fb,   0,                       TempReadLock,                           0,     false},
};
// clang-format on

TEST_F(FileBlockTest, GuardChecksInOrder) {
  for (const GuardCase& c : GuardCases) {
    SCOPED_TRACE(c.Name);
    IsamFileBlock* fb = nullptr;
    // NoFileBlock is a reference of its own, distinct from null: it passes the guard, whereas null
    // gives 10445.
    if (c.Reference == Ref::None) fb = NoFileBlock;
    const bool shared = (c.State & Shared) != 0;
    if (c.Reference == Ref::FileBlock) {
      fb = MakeFileBlock((c.State & ReadOnly) != 0, shared);
      // The low word stays correct, so a guard comparing only 16 bits would wrongly accept this
      // record.
      if ((c.State & BadSignature) != 0) fb->Signature ^= 0x00010000;  // the high word
      if (shared) {
        fb->LockState->Locked = (c.State & Locked) != 0;
        fb->LockState->ReadLocked = (c.State & ReadLocked) != 0;
        fb->LockState->NoLocking = (c.State & NoLocking) != 0;
        fb->LockState->TempReadLockHeld = true;  // stale: every guard clears it first
      }
    }
    Engine.EngineReady = (c.State & NotReady) == 0;
    Engine.EngineBusy = (c.State & Busy) != 0;
    IsamDosError = 99;  // the guard starts from a clean status
    probe.ClearLog();

    EnterOperation(fb, c.Flags);

    EXPECT_EQ(IsamError, c.Expected);
    EXPECT_EQ(IsamOK, c.Expected == 0);
    EXPECT_EQ(IsamDosError, 0);
    EXPECT_EQ(Engine.EngineBusy, (c.State & Busy) != 0)
        << "busy is raised only with buffers in expanded memory";
    const size_t lockRequests = probe.Count(ProbePlatform::DosLock);
    EXPECT_EQ(lockRequests, c.ReadLockTaken ? 1u : 0u);
    // The count is tested again because a failed EXPECT does not stop the test, and Log()[0] needs
    // an entry.
    if (c.ReadLockTaken && lockRequests == 1) {
      EXPECT_EQ(probe.Log()[0].Offset, OwnSlotOffset);
      EXPECT_EQ(probe.Log()[0].Length, TestSlotLen);
      EXPECT_EQ(probe.Log()[0].Handle, dialog.Handle);
    }
    // Since the mark was set before the call, false here shows that the guard cleared it even
    // where it took no lock. Refused cases are not compared.
    if (c.Reference == Ref::FileBlock && shared && c.Expected == 0) {
      EXPECT_EQ(fb->LockState->TempReadLockHeld, c.ReadLockTaken);
    }
    // All cases use the same handle and slot, so a lock left here would stand in the way of the
    // next shared case.
    if (c.ReadLockTaken) {
      // Give the lock back for the next case.
      ASSERT_TRUE(Engine.UnlockRegion(OwnSlotOffset, TestSlotLen, dialog.Handle));
    }
    // The fixture's destructor shuts the engine down only if EngineReady is set, so the flag must
    // not stay false after a case.
    Engine.EngineReady = true;
    Engine.EngineBusy = false;
  }
}

TEST_F(FileBlockTest, GuardRaisesBusyOnlyWithBuffersInExpandedMemory) {
  IsamFileBlock* fb = MakeFileBlock(false, false);
  // Set by hand; this flag is what makes the guard raise EngineBusy.
  Engine.PoolUsesEms = true;
  EnterOperation(fb, NeedWritable);
  EXPECT_TRUE(IsamOK);
  EXPECT_TRUE(Engine.EngineBusy);
  // A call arriving now is refused, and its completion leaves the running
  // call's state alone.
  EnterOperation(fb, 0);
  EXPECT_EQ(IsamError, 10446);
  // The status still holds 10446, which tells the completion that this call never entered.
  LeaveOperation(fb);
  EXPECT_TRUE(Engine.EngineBusy);
  EXPECT_EQ(IsamError, 10446);
  // The running call's completion ends it.
  ResetIsamStatus();
  // Needs the reset before it: with 10446 still in the status, this call would leave EngineBusy
  // raised, as the one above did.
  LeaveOperation(fb);
  EXPECT_FALSE(Engine.EngineBusy);
  // A refused guard does not raise it.
  EnterOperation(fb, CheckKeyNr);
  EXPECT_EQ(IsamError, 10164);
  EXPECT_FALSE(Engine.EngineBusy);
  Engine.PoolUsesEms = false;
}

TEST_F(FileBlockTest, ReadLockHeldByAnotherStationGives10399) {
  // Another station holds the write lock on the whole station table.
  platform::HostPlatform other(platform_test::StationOptions(dir));
  uint16_t handle = 0;
  ASSERT_EQ(
      other.Open(DosName("GUARD.DIA"), platform::AccessReadWrite | platform::ShareDenyNone, handle),
      platform::DosOk);
  // Bytes 3 to 102, which include the own slot at bytes 7 and 8, so every attempt of the guard
  // conflicts.
  ASSERT_EQ(other.LockRegion(handle, 3, 100), platform::DosOk);

  IsamFileBlock* fb = MakeFileBlock(false, true);
  // Slept() then counts only the pauses of the guard call. They advance the fake clock, so the
  // test does not wait in real time.
  clock.ClearSleeps();
  probe.ClearLog();
  EnterOperation(fb, CheckKeyNr | TempReadLock | 1);
  EXPECT_EQ(IsamError, 10399);
  EXPECT_FALSE(fb->LockState->TempReadLockHeld);
  // 768 ms in steps of 64 ms: 12 attempts with a pause between two.
  EXPECT_EQ(probe.Count(ProbePlatform::DosLock), 12u);
  // No pause follows the last attempt, hence 11 pauses for 12 attempts, 704 ms.
  EXPECT_EQ(clock.Slept(), 11 * 64);

  probe.ClearLog();
  LeaveOperation(fb);
  EXPECT_EQ(IsamError, 10399);
  EXPECT_EQ(probe.Count(ProbePlatform::DosUnlock), 0u) << "no read lock to give back";
  ASSERT_EQ(other.Close(handle), platform::DosOk);
}

// ---- LeaveOperation ------------------------------------------------------------

struct LeaveCase {
  const char* Name;
  Ref Reference;
  bool ReadOnly;
  bool Shared;
  // The status the operation ended with, planted before LeaveOperation; 0 stands for success.
  int16_t ErrorIn;
  int16_t Expected;
};

// Only 10140 is translated, to 10397, and only for a fileblock that is read-only or shared. A
// private writable one and NoFileBlock keep the number.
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

TEST_F(FileBlockTest, LeaveOperationTranslations) {
  for (const LeaveCase& c : LeaveCases) {
    SCOPED_TRACE(c.Name);
    IsamFileBlock* fb =
        c.Reference == Ref::None ? NoFileBlock : MakeFileBlock(c.ReadOnly, c.Shared);
    // IsamOK and IsamError are set as a matching pair, as an operation would leave them. The fresh
    // records have no read lock marked, so no release can change the result.
    IsamOK = c.ErrorIn == 0;
    IsamError = c.ErrorIn;
    LeaveOperation(fb);
    EXPECT_EQ(IsamError, c.Expected);
    EXPECT_EQ(IsamOK, c.ErrorIn == 0);
  }
}

TEST_F(FileBlockTest, LeaveOperationGivesTheReadLockBack) {
  IsamFileBlock* fb = MakeFileBlock(false, true);
  EnterOperation(fb, TempReadLock);
  ASSERT_TRUE(fb->LockState->TempReadLockHeld);
  IsamOK = false;
  IsamError = 10140;  // the operation met a lock conflict
  // Drops the lock request of the guard, so that Log()[0] below is the unlock.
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
  ASSERT_EQ(
      other.Open(DosName("GUARD.DIA"), platform::AccessReadWrite | platform::ShareDenyNone, handle),
      platform::DosOk);
  // Proves the release on the file itself: a cleared mark alone would not let another station lock
  // these bytes.
  EXPECT_EQ(other.LockRegion(handle, OwnSlotOffset, TestSlotLen), platform::DosOk);
  ASSERT_EQ(other.Close(handle), platform::DosOk);
}

TEST_F(FileBlockTest, FailedReadLockReleaseGives10341AndKeepsTheMark) {
  IsamFileBlock* fb = MakeFileBlock(false, true);
  fb->LockState->TempReadLockHeld = true;  // marked, but no lock is held: the unlock fails
  IsamOK = false;
  // An error of the operation itself, which the failed release replaces with 10341.
  IsamError = 10070;
  LeaveOperation(fb);
  EXPECT_FALSE(IsamOK);
  EXPECT_EQ(IsamError, 10341);
  EXPECT_TRUE(fb->LockState->TempReadLockHeld);
}

TEST_F(FileBlockTest, RefusedReferencesLeaveTheStateAlone) {
  IsamFileBlock* fb = MakeFileBlock(true, true);
  fb->Signature = 0;
  fb->LockState->TempReadLockHeld = true;
  Engine.EngineBusy = true;
  EnterOperation(nullptr, 0);
  // Raised again so that the check below depends on LeaveOperation alone, whatever the guard did
  // to the flag.
  Engine.EngineBusy = true;
  // The number of a refused reference, planted by hand, because the guard above met the busy
  // engine first and that check precedes the null check.
  IsamError = 10445;
  LeaveOperation(fb);
  EXPECT_TRUE(Engine.EngineBusy);
  EXPECT_TRUE(fb->LockState->TempReadLockHeld);
  EXPECT_EQ(probe.Count(ProbePlatform::DosUnlock), 0u);
  // Lowered by hand, as the completion rightly left it raised and the engine is still to be shut
  // down.
  Engine.EngineBusy = false;
}

}  // namespace
}  // namespace isam_test
