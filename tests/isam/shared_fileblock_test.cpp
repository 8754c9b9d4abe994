// Shared fileblocks in this process, against another station of the same
// process (a second host platform) that holds regions of the dialog file:
// the lock requests of the open, of a reading call, of BTLockAllOpenFileBlocks
// and of the close in their order; user numbers; the time limits under the
// fake clock; the station table's slot sizes and its rebuild.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "isam/engine_state.h"
#include "isam/isam.h"
#include "isam/open_close.h"
#include "isam/page_pool.h"
#include "platform/runtime.h"
#include "tests/isam/fileblock_test_support.h"
#include "tools/isamcheck/fileblock_source.h"
#include "tools/isamcheck/tree_walk.h"

namespace isam_test {
namespace {

namespace fs = std::filesystem;
using platform::LoggedRequest;
using platform::RequestKind;

constexpr uint32_t UserNrBase = 2147483647;
constexpr uint16_t Users = 250;

struct Lock {
  char What;  // L lock, U unlock
  int64_t Offset;
  uint32_t Length;
  bool Ok;
  friend bool operator==(const Lock&, const Lock&) = default;
};

std::string Describe(const std::vector<Lock>& locks) {
  std::string text;
  for (const Lock& l : locks) {
    text += std::string(1, l.What) + " " + std::to_string(l.Offset) + " " +
            std::to_string(l.Length) + (l.Ok ? "" : " refused") + "\n";
  }
  return text;
}

// Contents of `keys` keys of length 12 over n records.
isamcheck::FileBlockContents KeysContents(int keys, int n) {
  isamcheck::FileBlockContents c = OneKeyContents(n);
  c.Layout.Keys.assign(static_cast<size_t>(keys), {12, true});
  c.Keys.resize(static_cast<size_t>(keys));
  for (int k = 0; k < keys; ++k) c.Keys[static_cast<size_t>(k)].Items = NumberedItems(n);
  return c;
}

class SharedFileBlockTest : public EngineTest {
 protected:
  SharedFileBlockTest() : faults(probe), other(platform_test::StationOptions(dir)) {
    UseServices(faults);
    EXPECT_EQ(BTInitIsam(NetDos, MinimalPool, 0), 8);
  }
  ~SharedFileBlockTest() override {
    for (uint16_t h : otherHandles) (void)other.Close(h);
    if (Engine.EngineReady) BTExitIsam();
    UseServices(probe);
  }

  void Build(const std::string& name, const isamcheck::FileBlockContents& c) {
    const isamcheck::BuildResult built = isamcheck::LoadFileBlock(HostName(name), c);
    ASSERT_TRUE(built.Ok) << built.Error;
  }
  IsamFileBlock* OpenShared(const std::string& name, bool readOnly = false, bool useDialog = false,
                            bool noLocking = false) {
    IsamFileBlock* fb = nullptr;
    BTOpenFileBlock(fb, DosName(name), readOnly, noLocking, useDialog, true);
    return IsamOK ? fb : nullptr;
  }
  // The lock and unlock requests logged since the last ClearLog.
  std::vector<Lock> Locks() const {
    std::vector<Lock> locks;
    for (const LoggedRequest& r : faults.Log()) {
      if (r.Kind == RequestKind::Lock || r.Kind == RequestKind::NetWareLock) {
        locks.push_back({'L', r.Offset, r.Count, r.Result == 0});
      } else if (r.Kind == RequestKind::Unlock || r.Kind == RequestKind::NetWareClear) {
        locks.push_back({'U', r.Offset, r.Count, r.Result == 0});
      }
    }
    return locks;
  }
  // Every request on one handle since the last ClearLog.
  std::vector<LoggedRequest> On(uint16_t handle) const {
    std::vector<LoggedRequest> requests;
    for (const LoggedRequest& r : faults.Log()) {
      if (r.Handle == handle && r.Kind != RequestKind::Seek) requests.push_back(r);
    }
    return requests;
  }
  // The other station opens a file (deny-none) and locks a region of it.
  uint16_t OtherOpens(const std::string& name) {
    uint16_t handle = 0;
    EXPECT_EQ(
        other.Open(DosName(name), platform::AccessReadWrite | platform::ShareDenyNone, handle),
        platform::DosOk);
    otherHandles.push_back(handle);
    return handle;
  }
  std::vector<uint8_t> Bytes(const std::string& file) const {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(isamcheck::ReadFileBytes(HostName(file), bytes)) << file;
    return bytes;
  }

  platform::FaultPlatform faults;
  platform::HostPlatform other;
  std::vector<uint16_t> otherHandles;
};

// ---- The open --------------------------------------------------------------------------

TEST_F(SharedFileBlockTest, OpenTakesTheGateAUserNumberAndSetsUpANewTable) {
  Build("FB", KeysContents(3, 10));
  faults.ClearLog();
  IsamFileBlock* fb = OpenShared("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  const uint16_t n = fb->LockState->UserNr;
  ASSERT_GE(n, 1);
  ASSERT_LE(n, Users);
  // The gate; user numbers from the random start downwards until one is
  // had (here the first); the set-up lock on slots 1 .. 250 while the new
  // table is written; the gate given back.
  const std::vector<Lock> expected = {
      {'L', 3, 1, true},         {'L', UserNrBase - n, 1, true},
      {'L', 3 + 1, Users, true}, {'U', 3 + 1, Users, true},
      {'U', 3, 1, true},
  };
  EXPECT_EQ(Locks(), expected) << Describe(Locks());
  // The table: marker, all ones for every other station, zero for slot 0
  // and the own slot, in one write from offset 1.
  const std::vector<uint8_t> dialog = Bytes("FB.DIA");
  ASSERT_EQ(dialog.size(), 3u + 251u);
  EXPECT_EQ(dialog[1], 0xD0);
  EXPECT_EQ(dialog[2], 0x07);
  EXPECT_EQ(dialog[3], 0) << "slot 0";
  for (uint16_t slot = 1; slot <= Users; ++slot) {
    EXPECT_EQ(dialog[3 + slot], slot == n ? 0 : 0xFF) << slot;
  }
  int tableWrites = 0;
  for (const LoggedRequest& r : On(fb->DialogFile.Handle)) {
    tableWrites += r.Kind == RequestKind::Write && r.Offset == 1 && r.Count == 253;
  }
  EXPECT_EQ(tableWrites, 1);
  EXPECT_EQ(fb->LockState->SlotLen, 1);
  EXPECT_EQ(fb->LockState->TableLen, 251);

  // A second open finds the table in place: gate and user number only.
  faults.ClearLog();
  IsamFileBlock* second = OpenShared("FB");
  ASSERT_NE(second, nullptr) << IsamError;
  const uint16_t m = second->LockState->UserNr;
  EXPECT_NE(m, n);
  const std::vector<Lock> locks = Locks();
  ASSERT_GE(locks.size(), 3u);
  EXPECT_EQ(locks.front(), (Lock{'L', 3, 1, true}));
  EXPECT_EQ(locks[locks.size() - 2], (Lock{'L', UserNrBase - m, 1, true}));
  EXPECT_EQ(locks.back(), (Lock{'U', 3, 1, true}));
  for (size_t i = 1; i + 2 < locks.size(); ++i) {
    EXPECT_FALSE(locks[i].Ok) << "numbers tried before " << m << ": taken\n" << Describe(locks);
  }
  BTCloseFileBlock(second);
  BTCloseFileBlock(fb);
  EXPECT_TRUE(IsamOK) << IsamError;
}

TEST_F(SharedFileBlockTest, UserNumbersRunDownFromARandomStartAndWrap) {
  Build("FB", KeysContents(1, 5));
  // The start the generator gives at a time of day, found by trying: the
  // clock is set so that the start is 2, and numbers 2 and 1 are taken.
  int64_t at = 0;
  for (int64_t t = 12 * 3600000; t < 12 * 3600000 + 60000; t += 10) {
    clock.SetNow(t - clock.ReadingStepMs);
    platform::Randomize();
    if (platform::Random(Users) + 1 == 2) {
      at = t;
      break;
    }
  }
  ASSERT_NE(at, 0);
  // The dialog file, made by a first open, for the other station.
  ASSERT_NE(OpenShared("FB"), nullptr);
  CloseAllFileBlocks();
  const uint16_t dialog = OtherOpens("FB.DIA");
  ASSERT_EQ(other.LockRegion(dialog, UserNrBase - 2, 1), platform::DosOk);
  ASSERT_EQ(other.LockRegion(dialog, UserNrBase - 1, 1), platform::DosOk);
  clock.SetNow(at - clock.ReadingStepMs);
  faults.ClearLog();
  IsamFileBlock* fb = OpenShared("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  EXPECT_EQ(fb->LockState->UserNr, Users) << "after 1 comes 250";
  std::vector<Lock> tried;
  for (const Lock& l : Locks()) {
    if (l.Offset > 1000) tried.push_back(l);
  }
  const std::vector<Lock> expected = {{'L', UserNrBase - 2, 1, false},
                                      {'L', UserNrBase - 1, 1, false},
                                      {'L', UserNrBase - Users, 1, true}};
  EXPECT_EQ(tried, expected) << Describe(tried);
}

TEST_F(SharedFileBlockTest, AllNumbersTakenGives10306AndLeavesNothing) {
  Build("FB", KeysContents(1, 5));
  ASSERT_NE(OpenShared("FB"), nullptr);
  CloseAllFileBlocks();
  const uint16_t dialog = OtherOpens("FB.DIA");
  for (uint32_t n = 1; n <= Users; ++n) ASSERT_EQ(other.LockRegion(dialog, UserNrBase - n, 1), 0);
  const uint32_t before = Heap().MemAvail();
  faults.ClearLog();
  IsamFileBlock* fb = nullptr;
  BTOpenFileBlock(fb, DosName("FB"), false, false, false, true);
  EXPECT_EQ(IsamError, IsamNoUserNr);
  EXPECT_EQ(fb, nullptr);
  EXPECT_EQ(Heap().MemAvail(), before);
  int attempts = 0;
  for (const Lock& l : Locks()) attempts += l.What == 'L' && l.Offset > 1000;
  EXPECT_EQ(attempts, Users) << "each number tried once";
  EXPECT_EQ(Locks().back(), (Lock{'U', 3, 1, true})) << "the gate given back";
  // A read-only open without locking needs no number.
  BTOpenFileBlock(fb, DosName("FB"), true, true, false, true);
  EXPECT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(fb->LockState->UserNr, 0);
  EXPECT_EQ(fb->DialogFile.Handle, NoHandle) << "the dialog file is not kept";
}

TEST_F(SharedFileBlockTest, AFailedSetUpGivesBackTheNumberAndTheGate) {
  Build("FB", KeysContents(1, 5));
  platform_test::WriteHostFile(HostName("FB.DIA"), std::string(1, '\0'));
  const uint16_t dialog = OtherOpens("FB.DIA");
  ASSERT_EQ(other.LockRegion(dialog, 3 + 77, 1), platform::DosOk);  // a station inside a call
  faults.ClearLog();
  IsamFileBlock* fb = nullptr;
  BTOpenFileBlock(fb, DosName("FB"), false, false, false, true);
  EXPECT_EQ(IsamError, IsamOpenLockFailed);
  const std::vector<Lock> locks = Locks();
  ASSERT_EQ(locks.size(), 5u) << Describe(locks);
  EXPECT_EQ(locks[2], (Lock{'L', 4, Users, false})) << "one attempt";
  EXPECT_EQ(locks[3].What, 'U');
  EXPECT_EQ(locks[3].Offset, locks[1].Offset) << "the user number given back";
  EXPECT_EQ(locks[4], (Lock{'U', 3, 1, true}));
  EXPECT_EQ(Bytes("FB.DIA").size(), 1u);
}

// ---- Calls ---------------------------------------------------------------------------------

TEST_F(SharedFileBlockTest, AReadingCallLocksItsOwnSlotAndReadsIt) {
  Build("FB", KeysContents(3, 10));
  IsamFileBlock* fb = OpenShared("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  const int64_t own = 3 + fb->LockState->UserNr;
  ASSERT_EQ(BTUsedKeys(fb, 1), 10);
  faults.ClearLog();
  int32_t ref = 0;
  IsamKeyStr text;
  BTClearKey(fb, 2);
  BTNextKey(fb, 2, ref, text);
  ASSERT_TRUE(IsamOK) << IsamError;
  std::vector<uint8_t> record(40);
  BTGetRec(fb, ref, record, false);
  ASSERT_TRUE(IsamOK) << IsamError;
  BTGetRecNoLock(fb, ref, record);
  BTGetRec(fb, ref, record, true);
  const std::vector<Lock> one = {{'L', own, 1, true}, {'U', own, 1, true}};
  std::vector<Lock> expected;
  for (int call = 0; call < 3; ++call) expected.insert(expected.end(), one.begin(), one.end());
  EXPECT_EQ(Locks(), expected) << "BTClearKey, BTNextKey, BTGetRec; not the others\n"
                               << Describe(Locks());
  // Each: the marker (3 bytes at 0), then the own slot.
  faults.ClearLog();
  EXPECT_EQ(BTUsedKeys(fb, 3), 10);
  const std::vector<LoggedRequest> made = On(fb->DialogFile.Handle);
  ASSERT_EQ(made.size(), 4u);
  EXPECT_EQ(made[1].Kind, RequestKind::Read);
  EXPECT_EQ(made[1].Offset, 0);
  EXPECT_EQ(made[1].Count, 3u);
  EXPECT_EQ(made[2].Kind, RequestKind::Read);
  EXPECT_EQ(made[2].Offset, own);
  EXPECT_EQ(made[2].Count, 1u);
}

TEST_F(SharedFileBlockTest, AReaderWaits768MsForAWriterAndGets10399) {
  Build("FB", KeysContents(1, 10));
  IsamFileBlock* fb = OpenShared("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  const uint16_t dialog = OtherOpens("FB.DIA");
  ASSERT_EQ(other.LockRegion(dialog, 3, 251), platform::DosOk);
  clock.ClearSleeps();
  faults.ClearLog();
  EXPECT_EQ(BTUsedKeys(fb, 1), 0);
  EXPECT_EQ(IsamError, IsamReadLockFailed);
  EXPECT_EQ(Locks().size(), 12u) << "12 attempts of 64 ms";
  EXPECT_EQ(clock.Slept(), 11 * 64);
  EXPECT_FALSE(fb->LockState->TempReadLockHeld);
  std::vector<uint8_t> record(40);
  BTGetRec(fb, 1, record, false);
  EXPECT_EQ(IsamError, IsamReadLockFailed);
  BTGetRecNoLock(fb, 1, record);
  EXPECT_TRUE(IsamOK) << "no lock, nothing to wait for";
}

TEST_F(SharedFileBlockTest, AWriterWaits3072MsAndGets10330) {
  Build("FB", KeysContents(1, 10));
  IsamFileBlock* fb = OpenShared("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  const uint16_t dialog = OtherOpens("FB.DIA");
  const uint16_t n = fb->LockState->UserNr == 9 ? 8 : 9;
  ASSERT_EQ(other.LockRegion(dialog, 3 + n, 1), platform::DosOk);  // inside its call
  clock.ClearSleeps();
  faults.ClearLog();
  BTLockAllOpenFileBlocks();
  EXPECT_EQ(IsamError, IsamTableLockFailed);
  EXPECT_EQ(Locks().size(), 48u);
  EXPECT_EQ(clock.Slept(), 47 * 64);
  EXPECT_FALSE(fb->LockState->Locked);
  BTAddKey(fb, 1, 3, "K00011");
  EXPECT_EQ(IsamError, IsamNotLocked);
  EXPECT_EQ(BTUsedKeys(fb, 1), 10) << "readers are not held up";
}

TEST_F(SharedFileBlockTest, TheSecondOfTwoFailingLeavesTheFirstUnlocked) {
  Build("A", KeysContents(1, 10));
  Build("B", KeysContents(1, 10));
  IsamFileBlock* a = OpenShared("A");
  IsamFileBlock* b = OpenShared("B");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const uint16_t dialog = OtherOpens("B.DIA");
  ASSERT_EQ(other.LockRegion(dialog, 3, 251), platform::DosOk);
  faults.ClearLog();
  BTLockAllOpenFileBlocks();
  EXPECT_EQ(IsamError, IsamTableLockFailed);
  EXPECT_FALSE(a->LockState->Locked);
  EXPECT_FALSE(b->LockState->Locked);
  const std::vector<Lock> locks = Locks();
  ASSERT_EQ(locks.size(), 1u + 48u + 1u) << Describe(locks);
  EXPECT_EQ(locks.front(), (Lock{'L', 3, 251, true}));
  EXPECT_EQ(locks.back(), (Lock{'U', 3, 251, true}));
  // The other station's writer can now have A.
  const uint16_t aDialog = OtherOpens("A.DIA");
  EXPECT_EQ(other.LockRegion(aDialog, 3, 251), platform::DosOk);
}

TEST_F(SharedFileBlockTest, LockUnlockAndCloseInTheirOrder) {
  Build("FB", KeysContents(3, 10));
  IsamFileBlock* fb = OpenShared("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  const uint16_t n = fb->LockState->UserNr;
  const uint16_t dialog = fb->DialogFile.Handle;
  faults.ClearLog();
  BTLockAllOpenFileBlocks();
  ASSERT_TRUE(IsamOK) << IsamError;
  // The write lock, then the marker and the own slot in one read, and the
  // update mark.
  std::vector<LoggedRequest> made = faults.Log();
  ASSERT_GE(made.size(), 3u);
  EXPECT_EQ(made[0].Kind, RequestKind::Lock);
  EXPECT_EQ(made[0].Offset, 3);
  EXPECT_EQ(made[0].Count, 251u);
  const std::vector<LoggedRequest> reads = On(dialog);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[1].Kind, RequestKind::Read);
  EXPECT_EQ(reads[1].Offset, 0);
  EXPECT_EQ(reads[1].Count, 3u + n + 1u);
  EXPECT_TRUE(fb->LockState->Locked);
  BTLockAllOpenFileBlocks();  // a second one changes nothing
  EXPECT_TRUE(IsamOK);
  BTAddKey(fb, 2, 3, "K00011");
  ASSERT_TRUE(IsamOK) << IsamError;
  ASSERT_TRUE(BTUsedKeys(fb, 2) == 11 && IsamOK) << "no read lock while locked";

  // The close posts, gives the write lock back, the user number, then
  // closes the files.
  faults.ClearLog();
  BTCloseFileBlock(fb);
  ASSERT_TRUE(IsamOK) << IsamError;
  made = faults.Log();
  std::vector<std::string> order;
  for (const LoggedRequest& r : made) {
    if (r.Kind == RequestKind::Write && r.Handle == dialog && r.Offset == 1)
      order.push_back("post");
    if (r.Kind == RequestKind::Unlock && r.Offset == 3) order.push_back("unlock table");
    if (r.Kind == RequestKind::Unlock && r.Offset == UserNrBase - n) order.push_back("unlock user");
    if (r.Kind == RequestKind::Close) order.push_back("close");
  }
  const std::vector<std::string> expected = {"post",  "unlock table", "unlock user",
                                             "close", "close",        "close"};
  EXPECT_EQ(order, expected);
  // What went to the other stations: key 2 and the something-changed bit.
  const std::vector<uint8_t> table = Bytes("FB.DIA");
  const uint16_t someone = n == 1 ? 2 : 1;
  EXPECT_EQ(table[3 + someone], 0xFF) << "all ones from the open are still there";
  EXPECT_EQ(table[3 + n], 0);
}

TEST_F(SharedFileBlockTest, ChangeSetsOfSixAndSevenKeys) {
  struct Case {
    int Keys;
    uint16_t SlotLen;
    std::vector<uint8_t> Posted;  // for a change of key 2
  } cases[] = {
      {6, 1, {0x84}},        // bit 2, and bit 7: something changed
      {7, 2, {0x04, 0x01}},  // bit 2, and bit 8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Keys);
    isamcheck::FileBlockContents contents = KeysContents(c.Keys, 10);
    contents.Dialog = isamcheck::DialogContent::StationTable;
    Build("FB", contents);
    IsamFileBlock* fb = OpenShared("FB");
    ASSERT_NE(fb, nullptr) << IsamError;
    EXPECT_EQ(fb->LockState->SlotLen, c.SlotLen);
    EXPECT_EQ(fb->LockState->TableLen, c.SlotLen * 251);
    const uint16_t n = fb->LockState->UserNr;
    BTLockAllOpenFileBlocks();
    BTAddKey(fb, 2, 3, "K00011");
    BTUnlockAllOpenFileBlocks();
    ASSERT_TRUE(IsamOK) << IsamError;
    const std::vector<uint8_t> table = Bytes("FB.DIA");
    ASSERT_EQ(table.size(), 3u + c.SlotLen * 251u);
    for (uint16_t slot = 0; slot <= Users; ++slot) {
      const std::vector<uint8_t> got(table.begin() + 3 + slot * c.SlotLen,
                                     table.begin() + 3 + (slot + 1) * c.SlotLen);
      const std::vector<uint8_t> want =
          slot == 0 || slot == n ? std::vector<uint8_t>(c.SlotLen, 0) : c.Posted;
      ASSERT_EQ(got, want) << "slot " << slot;
    }
    BTCloseFileBlock(fb);
  }
}

TEST_F(SharedFileBlockTest, AOneByteDialogFileIsRebuiltUnderTheReadLock) {
  Build("FB", KeysContents(2, 100));
  IsamFileBlock* fb = OpenShared("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  const uint16_t n = fb->LockState->UserNr;
  ASSERT_EQ(WalkKey(fb, 1).Entries.size(), 100u);
  int buffered = 0;
  for (PageBuffer* b = Engine.PoolHead->Next; b != Engine.PoolHead; b = b->Next)
    buffered += b->Owner == fb;
  ASSERT_GT(buffered, 0);
  fs::resize_file(HostName("FB.DIA"), 1);
  faults.ClearLog();
  EXPECT_EQ(BTUsedKeys(fb, 2), 100);
  ASSERT_TRUE(IsamOK) << IsamError;
  // The own slot, the others (one attempt each), given back in reverse.
  const std::vector<Lock> expected = {
      {'L', 3 + n, 1, true},
      {'L', 3, n, true},
      {'L', 3 + n + 1, static_cast<uint32_t>(Users - n), true},
      {'U', 3 + n + 1, static_cast<uint32_t>(Users - n), true},
      {'U', 3, n, true},
      {'U', 3 + n, 1, true},
  };
  if (n < Users) {
    EXPECT_EQ(Locks(), expected) << Describe(Locks());
  }
  for (PageBuffer* b = Engine.PoolHead->Next; b != Engine.PoolHead; b = b->Next)
    EXPECT_NE(b->Owner, fb);
  int headerReads = 0;
  for (const LoggedRequest& r : faults.Log()) {
    headerReads += r.Kind == RequestKind::Read &&
                   ((r.Handle == fb->DataFile.Handle && r.Offset == 0 && r.Count == 21) ||
                    (r.Handle == fb->IndexFile.Handle && r.Count == 26));
  }
  EXPECT_GE(headerReads, 3) << "every header";
  const std::vector<uint8_t> table = Bytes("FB.DIA");
  ASSERT_EQ(table.size(), 3u + 251u);
  EXPECT_EQ(table[1] | table[2] << 8, 2000);
  for (uint16_t slot = 0; slot <= Users; ++slot) {
    EXPECT_EQ(table[3 + slot], slot == 0 || slot == n ? 0 : 0xFF) << slot;
  }
  EXPECT_EQ(WalkKey(fb, 1).Entries.size(), 100u);
}

TEST_F(SharedFileBlockTest, SharedWithoutANetwork) {
  BTExitIsam();
  ASSERT_EQ(BTInitIsam(NetNone, MinimalPool, 0), 8);
  Build("FB", KeysContents(1, 10));
  faults.ClearLog();
  IsamFileBlock* fb = OpenShared("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  EXPECT_EQ(fb->LockState->UserNr, 0);
  EXPECT_EQ(fb->LockState->TableLen, 1);
  BTLockAllOpenFileBlocks();
  BTAddKey(fb, 1, 3, "K00011");
  BTUnlockAllOpenFileBlocks();
  EXPECT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(BTUsedKeys(fb, 1), 11);
  EXPECT_TRUE(Locks().empty()) << Describe(Locks());
  // Without a network the fileblock stays Modified from its first change to
  // its close, as a private one does, and so does the update mark: a change
  // of a later section is not saved before the close either.
  BTLockAllOpenFileBlocks();
  BTAddKey(fb, 1, 4, "K00012");
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(Bytes("FB.DAT")[20], 1) << "the update mark";
  BTUnlockAllOpenFileBlocks();
  EXPECT_EQ(Bytes("FB.DAT")[20], 1) << "the update mark until the close";
  BTCloseFileBlock(fb);
  EXPECT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(Bytes("FB.DAT")[20], 0);
  EXPECT_EQ(Bytes("FB.DIA").size(), 4u) << "marker and the one slot";
  const isamcheck::CheckReport report = isamcheck::CheckFileBlock(HostName("FB"));
  EXPECT_TRUE(report.AllHold()) << isamcheck::FormatFinding(report.Findings[0]);
}

}  // namespace
}  // namespace isam_test

namespace isam_test {
namespace {

// ---- Failures ---------------------------------------------------------------------------

// Whether the engine holds any lock on the dialog file: the other station
// can lock every byte a region of ours could lie on.
bool NoLockOn(platform::HostPlatform& other, uint16_t dialog) {
  if (other.LockRegion(dialog, 0, 0x80000000u) != platform::DosOk) return false;
  return other.UnlockRegion(dialog, 0, 0x80000000u) == platform::DosOk;
}

TEST_F(SharedFileBlockTest, AFailureAtEveryRequestOfASharedOpenLeavesNothing) {
  const RequestKind kinds[] = {RequestKind::Open,  RequestKind::Read,  RequestKind::Write,
                               RequestKind::Seek,  RequestKind::Close, RequestKind::Lock,
                               RequestKind::Unlock};
  for (const isamcheck::DialogContent dialog :
       {isamcheck::DialogContent::Idle, isamcheck::DialogContent::StationTable}) {
    SCOPED_TRACE(dialog == isamcheck::DialogContent::Idle ? "a new table" : "a table in place");
    isamcheck::FileBlockContents contents = KeysContents(2, 10);
    contents.Dialog = dialog;
    Build("FB", contents);
    faults.ClearLog();
    IsamFileBlock* fb = OpenShared("FB");
    ASSERT_NE(fb, nullptr) << IsamError;
    uint32_t counts[platform::RequestKindCount] = {};
    for (RequestKind kind : kinds) counts[static_cast<int>(kind)] = faults.Count(kind);
    BTCloseFileBlock(fb);
    for (RequestKind kind : kinds) {
      for (uint32_t n = 1; n <= counts[static_cast<int>(kind)]; ++n) {
        SCOPED_TRACE(testing::Message() << "request kind " << static_cast<int>(kind) << " #" << n);
        Build("FB", contents);
        const uint32_t before = Heap().MemAvail();
        faults.ClearLog();
        faults.FailRequest(kind, n, platform::DosAccessDenied);
        fb = OpenShared("FB");
        faults.ClearFaults();
        const uint16_t handle = OtherOpens("FB.DIA");
        if (fb != nullptr) {
          // A failure the open may pass over, or a lock tried again: it
          // holds its user number, and nothing of the table.
          EXPECT_FALSE(NoLockOn(other, handle));
          EXPECT_EQ(other.LockRegion(handle, 3, 251), platform::DosOk);
          EXPECT_EQ(other.UnlockRegion(handle, 3, 251), platform::DosOk);
          BTCloseFileBlock(fb);
          EXPECT_TRUE(IsamOK) << IsamError;
        }
        EXPECT_TRUE(NoLockOn(other, handle));
        EXPECT_EQ(Heap().MemAvail(), before);
        EXPECT_EQ(Engine.OpenFileBlocks, nullptr);
        (void)other.Close(handle);
        otherHandles.pop_back();
      }
    }
  }
}

// Fails the writes of more than MinCount - 1 bytes at one offset of one file
// while Failing is set.
class WriteAtFault : public platform::PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
  uint16_t Seek(uint16_t h, uint8_t m, int32_t o, uint32_t& p) override {
    const uint16_t result = PlatformWrapper::Seek(h, m, o, p);
    position_[h] = p;
    return result;
  }
  uint16_t Write(uint16_t h, const void* b, uint16_t c, uint16_t& t) override {
    if (Failing && h == Handle && position_[h] == Offset && c >= MinCount)
      return platform::DosWriteFault;
    return PlatformWrapper::Write(h, b, c, t);
  }
  uint16_t Handle = 0xFFFF;
  uint32_t Offset = 0;
  uint16_t MinCount = 0;
  bool Failing = false;

 private:
  std::map<uint16_t, uint32_t> position_;
};

// The station table's writes: from offset 1 of the dialog file, longer than
// the 2 bytes of the marker.
WriteAtFault TableWriteFault(platform::Platform& next) {
  WriteAtFault fault(next);
  fault.Offset = 1;
  fault.MinCount = 3;
  return fault;
}

TEST_F(SharedFileBlockTest, AFailedPostingCutsTheTableAndTheNextUnlockPostsAllOnes) {
  isamcheck::FileBlockContents contents = KeysContents(2, 10);
  contents.Dialog = isamcheck::DialogContent::StationTable;
  Build("FB", contents);
  WriteAtFault table = TableWriteFault(faults);
  UseServices(table);
  IsamFileBlock* fb = OpenShared("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  const uint16_t n = fb->LockState->UserNr;
  table.Handle = fb->DialogFile.Handle;
  BTLockAllOpenFileBlocks();
  BTAddKey(fb, 2, 4, "K00011");
  ASSERT_TRUE(IsamOK) << IsamError;
  table.Failing = true;
  BTUnlockAllOpenFileBlocks();
  EXPECT_EQ(IsamError, IsamDosFailure);
  EXPECT_TRUE(fb->LockState->Locked) << "the lock stays held";
  EXPECT_TRUE(fb->LockState->PostAllPending);
  EXPECT_EQ(Bytes("FB.DIA").size(), 1u) << "the table is lost: every station rebuilds it";
  EXPECT_EQ(Bytes("FB.DAT")[20], 0) << "and re-reads everything: the change is saved";
  table.Failing = false;
  // A change of another key under the lock still held writes the table
  // whole before any of its pages: all ones for every other station.
  BTAddKey(fb, 1, 4, "K00011");
  ASSERT_TRUE(IsamOK) << IsamError;
  std::vector<uint8_t> dialog = Bytes("FB.DIA");
  ASSERT_EQ(dialog.size(), 3u + 251u);
  for (uint16_t slot = 1; slot <= Users; ++slot) {
    EXPECT_EQ(dialog[3 + slot], slot == n ? 0 : 0xFF) << slot;
  }
  // The other stations have read their slots; the unlock tells them again.
  ASSERT_TRUE(isamcheck::PatchFile(HostName("FB.DIA"), 3, std::vector<uint8_t>(251, 0)));
  BTUnlockAllOpenFileBlocks();
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_FALSE(fb->LockState->Locked);
  dialog = Bytes("FB.DIA");
  ASSERT_EQ(dialog.size(), 3u + 251u);
  for (uint16_t slot = 1; slot <= Users; ++slot) {
    EXPECT_EQ(dialog[3 + slot], slot == n ? 0 : 0xFF) << slot;
  }
  BTCloseFileBlock(fb);
  UseServices(faults);
}

// Before a change without the dialog file writes anything of a key, the
// other stations are told of the key (their slots name it). When that
// posting fails the change does not go on: the key is as it was, in the
// session and on disk, and the unlock puts the mark back.
TEST_F(SharedFileBlockTest, AChangeWhoseStationsCannotBeToldDoesNotGoOn) {
  isamcheck::FileBlockContents contents = KeysContents(2, 10);
  contents.Dialog = isamcheck::DialogContent::StationTable;
  Build("FB", contents);
  WriteAtFault table = TableWriteFault(faults);
  UseServices(table);
  IsamFileBlock* fb = OpenShared("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  table.Handle = fb->DialogFile.Handle;
  BTLockAllOpenFileBlocks();
  ASSERT_TRUE(IsamOK) << IsamError;
  table.Failing = true;
  BTAddKey(fb, 1, 4, "K00011");
  table.Failing = false;
  EXPECT_EQ(IsamError, IsamLockConflict);  // a write error on a shared fileblock
  EXPECT_EQ(BTUsedKeys(fb, 1), 10);
  BTClearKey(fb, 1);
  EXPECT_EQ(WalkKey(fb, 1).Entries.size(), 10u);
  BTUnlockAllOpenFileBlocks();
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(Bytes("FB.DAT")[20], 0);
  BTCloseFileBlock(fb);
  UseServices(faults);
  const isamcheck::CheckReport report = isamcheck::CheckFileBlock(HostName("FB"));
  EXPECT_TRUE(report.AllHold()) << isamcheck::FormatFinding(report.Findings[0]);
  std::vector<KeyItem> entries;
  std::string error;
  ASSERT_TRUE(isamcheck::ReadKeyEntries(HostName("FB"), 1, entries, error)) << error;
  EXPECT_EQ(entries.size(), 10u);
}

TEST_F(SharedFileBlockTest, AJournalWhoseReplayFailedIsReplayedBeforeTheUnlockPosts) {
  isamcheck::FileBlockContents contents = KeysContents(1, 62);  // a full leaf: the add splits
  contents.Dialog = isamcheck::DialogContent::StationTable;
  Build("FB", contents);
  std::vector<KeyItem> before;
  std::string error;
  ASSERT_TRUE(isamcheck::ReadKeyEntries(HostName("FB"), 1, before, error)) << error;
  // The writes of the change, counted once.
  IsamFileBlock* fb = OpenShared("FB", false, true);
  ASSERT_NE(fb, nullptr) << IsamError;
  BTLockAllOpenFileBlocks();
  faults.ClearLog();
  BTAddKey(fb, 1, 5, "K00063");
  ASSERT_TRUE(IsamOK) << IsamError;
  const uint32_t writes = faults.Count(RequestKind::Write);
  BTUnlockAllOpenFileBlocks();
  BTCloseFileBlock(fb);
  for (uint32_t nth = 1; nth < writes; ++nth) {
    SCOPED_TRACE("write " + std::to_string(nth) + " of " + std::to_string(writes));
    Build("FB", contents);
    fb = OpenShared("FB", false, true);
    ASSERT_NE(fb, nullptr) << IsamError;
    BTLockAllOpenFileBlocks();
    ASSERT_TRUE(IsamOK) << IsamError;
    // The change fails, and so does the replay that would undo it.
    faults.FailRequest(RequestKind::Write, nth, platform::DosWriteFault);
    faults.FailRequest(RequestKind::Write, nth + 1, platform::DosWriteFault);
    BTAddKey(fb, 1, 5, "K00063");
    faults.ClearFaults();
    ASSERT_EQ(IsamError, IsamReplayFailed);
    // While the replay fails, the unlock fails and keeps the journal.
    faults.FailRequest(RequestKind::Write, 1, platform::DosWriteFault);
    BTUnlockAllOpenFileBlocks();
    faults.ClearFaults();
    EXPECT_EQ(IsamError, IsamReplayFailed);
    EXPECT_TRUE(fb->LockState->Locked);
    BTUnlockAllOpenFileBlocks();
    ASSERT_TRUE(IsamOK) << IsamError;
    std::vector<KeyItem> after;
    ASSERT_TRUE(isamcheck::ReadKeyEntries(HostName("FB"), 1, after, error)) << error;
    EXPECT_EQ(after, before);
    EXPECT_EQ(Bytes("FB.DIA").size(), 3u + 251u);
    BTCloseFileBlock(fb);
    ASSERT_TRUE(IsamOK) << IsamError;
    const isamcheck::CheckReport report = isamcheck::CheckFileBlock(HostName("FB"));
    EXPECT_TRUE(report.AllHold()) << isamcheck::FormatFinding(report.Findings[0]);
  }
}

TEST_F(SharedFileBlockTest, AHeaderAnotherStationLeftDamagedIsRefusedAndKept) {
  isamcheck::FileBlockContents contents = KeysContents(2, 10);
  contents.Dialog = isamcheck::DialogContent::StationTable;
  Build("FB", contents);
  IsamFileBlock* fb = OpenShared("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  const uint16_t n = fb->LockState->UserNr;
  ASSERT_EQ(BTUsedKeys(fb, 1), 10);
  const IsamKeyDesc key2 = *fb->KeyDescs[2];
  // Key 2's page size changed, and key 2 named in this station's slot (bit
  // 2 and the something-changed bit 3), as if another station had done it.
  const std::vector<uint8_t> original = [&] {
    std::vector<uint8_t> ix = Bytes("FB.IX");
    return std::vector<uint8_t>(ix.begin() + key2.KeyOffset + 12, ix.begin() + key2.KeyOffset + 16);
  }();
  ASSERT_TRUE(isamcheck::PatchFile(HostName("FB.IX"), key2.KeyOffset + 12,
                                   std::vector<uint8_t>{0x34, 0x0A, 0, 0}));
  ASSERT_TRUE(isamcheck::PatchFile(HostName("FB.DIA"), 3 + n, std::vector<uint8_t>{0x0C}));
  EXPECT_EQ(BTUsedKeys(fb, 1), 0);
  EXPECT_EQ(IsamError, IsamHeaderDamaged);
  EXPECT_EQ(fb->KeyDescs[2]->SlotSize, key2.SlotSize) << "the layout stays";
  EXPECT_TRUE(fb->LockState->RefreshAllPending);
  EXPECT_FALSE(fb->LockState->TempReadLockHeld);
  // Mended: the next call re-reads everything.
  ASSERT_TRUE(isamcheck::PatchFile(HostName("FB.IX"), key2.KeyOffset + 12, original));
  faults.ClearLog();
  EXPECT_EQ(BTUsedKeys(fb, 2), 10);
  EXPECT_FALSE(fb->LockState->RefreshAllPending);
  int headerReads = 0;
  for (const LoggedRequest& r : faults.Log()) {
    headerReads += r.Kind == RequestKind::Read && (r.Count == 26 || r.Count == 21);
  }
  EXPECT_EQ(headerReads, 3);
}

}  // namespace
}  // namespace isam_test

namespace isam_test {
namespace {

// Unlocks that fail, one at a time, and what each leaves.
TEST_F(SharedFileBlockTest, FailedUnlocksAndTheirNumbers) {
  Build("FB", KeysContents(1, 10));
  struct Case {
    const char* Name;
    bool Lock;     // BTLockAllOpenFileBlocks first
    int Step;      // 0: BTUnlockAllOpenFileBlocks, 1: BTCloseFileBlock
    uint32_t Nth;  // the unlock request that fails
    int16_t Error;
    bool StillOpen;  // the fileblock is still in the list
    bool Locked;
  } cases[] = {
      {"the table's unlock", true, 0, 1, IsamUnlockFailed, true, true},
      {"the table's unlock at the close", true, 1, 1, IsamUnlockOnClose, true, true},
      {"the user number's unlock at the close", false, 1, 1, IsamCloseFailed, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    IsamFileBlock* fb = OpenShared("FB");
    ASSERT_NE(fb, nullptr) << IsamError;
    if (c.Lock) BTLockAllOpenFileBlocks();
    ASSERT_TRUE(IsamOK) << IsamError;
    faults.FailRequest(RequestKind::Unlock, c.Nth, platform::DosLockViolation);
    IsamFileBlock* ref = fb;
    if (c.Step == 0) {
      BTUnlockAllOpenFileBlocks();
    } else {
      BTCloseFileBlock(ref);
    }
    faults.ClearFaults();
    EXPECT_EQ(IsamError, c.Error);
    bool listed = false;
    for (OpenFileBlockEntry* e = Engine.OpenFileBlocks; e != nullptr; e = e->Next) {
      listed = listed || e->FileBlock == fb;
    }
    EXPECT_EQ(listed, c.StillOpen);
    if (!c.StillOpen) continue;
    EXPECT_EQ(fb->LockState->Locked, c.Locked);
    BTUnlockAllOpenFileBlocks();
    EXPECT_TRUE(IsamOK) << IsamError;
    BTCloseFileBlock(fb);
    EXPECT_TRUE(IsamOK) << IsamError;
  }
  // The gate's release at the end of an open: the open fails and gives
  // everything back.
  const uint32_t before = Heap().MemAvail();
  faults.ClearLog();
  faults.FailRequest(RequestKind::Unlock, 1, platform::DosLockViolation);
  IsamFileBlock* fb = nullptr;
  BTOpenFileBlock(fb, DosName("FB"), false, false, false, true);
  faults.ClearFaults();
  EXPECT_EQ(IsamError, IsamGateUnlockFailed);
  EXPECT_EQ(fb, nullptr);
  EXPECT_EQ(Heap().MemAvail(), before);
  const uint16_t dialog = OtherOpens("FB.DIA");
  EXPECT_TRUE(NoLockOn(other, dialog));
}

TEST_F(SharedFileBlockTest, TooLittleHeapForTheLockState) {
  Build("FB", KeysContents(1, 10));
  ASSERT_NE(OpenShared("FB"), nullptr);  // the table in place
  CloseAllFileBlocks();
  const std::vector<int16_t> seen = OpenWithEveryHeapShortage("FB", true).Errors;
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), IsamNoMemLockState) << "the lock state is the open's last block";
}

}  // namespace
}  // namespace isam_test

namespace isam_test {
namespace {

// ---- What each section tells -------------------------------------------------------------

TEST_F(SharedFileBlockTest, EachSectionMarksAndPostsOnlyItsOwnChanges) {
  isamcheck::FileBlockContents contents = KeysContents(2, 10);  // bits 0 .. 2, bit 3 changed
  contents.Dialog = isamcheck::DialogContent::StationTable;
  Build("FB", contents);
  IsamFileBlock* fb = OpenShared("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  const uint16_t someone = fb->LockState->UserNr == 1 ? 2 : 1;
  const auto slot = [&] { return Bytes("FB.DIA")[3 + someone]; };
  // That station has read its slot.
  const auto read = [&] {
    ASSERT_TRUE(isamcheck::PatchFile(HostName("FB.DIA"), 3 + someone, std::vector<uint8_t>{0}));
  };

  BTLockAllOpenFileBlocks();
  BTAddKey(fb, 2, 4, "K00011");
  EXPECT_EQ(Bytes("FB.DAT")[20], 1) << "the update mark from the first change on";
  EXPECT_EQ(slot(), 0x0C) << "key 2 told before any of its pages is written";
  read();
  BTAddKey(fb, 2, 5, "K00012");
  EXPECT_EQ(slot(), 0) << "once per key and lock";
  BTDeleteKey(fb, 2, 5, "K00012");
  ASSERT_TRUE(IsamOK) << IsamError;
  BTUnlockAllOpenFileBlocks();
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(slot(), 0x0C) << "key 2";
  EXPECT_EQ(Bytes("FB.DAT")[20], 0);
  read();

  // A section that changes nothing writes nothing.
  faults.ClearLog();
  BTLockAllOpenFileBlocks();
  BTUnlockAllOpenFileBlocks();
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(faults.Count(RequestKind::Write), 0u);
  EXPECT_EQ(slot(), 0);

  // The next change marks the data file again, and what it posts is its
  // own key only, not the one of the earlier section.
  BTLockAllOpenFileBlocks();
  BTAddKey(fb, 1, 5, "K00012");
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(Bytes("FB.DAT")[20], 1);
  BTUnlockAllOpenFileBlocks();
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(slot(), 0x0A) << "key 1";
  EXPECT_EQ(Bytes("FB.DAT")[20], 0);
  BTCloseFileBlock(fb);
}

TEST_F(SharedFileBlockTest, AnUnlockRetriedAfterAFailedFlushPostsWhatTheFirstOneWrote) {
  isamcheck::FileBlockContents contents = KeysContents(2, 10);
  contents.Dialog = isamcheck::DialogContent::StationTable;
  Build("FB", contents);
  WriteAtFault header(faults);
  UseServices(header);
  IsamFileBlock* fb = OpenShared("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  const uint16_t someone = fb->LockState->UserNr == 1 ? 2 : 1;
  BTLockAllOpenFileBlocks();
  BTAddKey(fb, 1, 4, "K00011");
  BTAddKey(fb, 2, 4, "K00011");
  ASSERT_TRUE(IsamOK) << IsamError;
  // Key 1's header reaches the disk, key 2's does not.
  header.Handle = fb->IndexFile.Handle;
  header.Offset = static_cast<uint32_t>(fb->KeyDescs[2]->KeyOffset);
  header.Failing = true;
  BTUnlockAllOpenFileBlocks();
  header.Failing = false;
  EXPECT_FALSE(IsamOK);
  EXPECT_TRUE(fb->LockState->Locked);
  EXPECT_EQ(Bytes("FB.DIA")[3 + someone], 0x0E) << "keys 1 and 2, told before they changed";
  // What the retried unlock posts by itself shows in a slot read meanwhile.
  ASSERT_TRUE(isamcheck::PatchFile(HostName("FB.DIA"), 3 + someone, std::vector<uint8_t>{0}));
  BTUnlockAllOpenFileBlocks();
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(Bytes("FB.DIA")[3 + someone], 0x0E) << "keys 1 and 2";
  BTCloseFileBlock(fb);
  UseServices(faults);
  const isamcheck::CheckReport report = isamcheck::CheckFileBlock(HostName("FB"));
  EXPECT_TRUE(report.AllHold()) << isamcheck::FormatFinding(report.Findings[0]);
}

TEST_F(SharedFileBlockTest, OfTwoFailedUnlocksTheLastIsReported) {
  isamcheck::FileBlockContents contents = KeysContents(1, 10);
  contents.Dialog = isamcheck::DialogContent::StationTable;
  Build("A", contents);
  Build("B", contents);
  WriteAtFault table = TableWriteFault(faults);
  UseServices(table);
  IsamFileBlock* a = OpenShared("A");
  IsamFileBlock* b = OpenShared("B");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  BTLockAllOpenFileBlocks();
  BTAddKey(a, 1, 4, "K00011");
  ASSERT_TRUE(IsamOK) << IsamError;
  // A's posting fails (a file error), then B's unlock (10340).
  table.Handle = a->DialogFile.Handle;
  table.Failing = true;
  faults.FailRequest(RequestKind::Unlock, 1, platform::DosLockViolation);
  BTUnlockAllOpenFileBlocks();
  table.Failing = false;
  faults.ClearFaults();
  EXPECT_EQ(IsamError, IsamUnlockFailed);
  EXPECT_TRUE(a->LockState->Locked);
  EXPECT_TRUE(b->LockState->Locked);
  BTUnlockAllOpenFileBlocks();
  EXPECT_TRUE(IsamOK) << IsamError;
  CloseAllFileBlocks();
  UseServices(faults);
}

// ---- Opens and rebuilds -------------------------------------------------------------------

TEST_F(SharedFileBlockTest, AReadOnlyOpenWithoutLocksWritesNoTable) {
  isamcheck::FileBlockContents contents = KeysContents(1, 10);
  contents.Dialog = isamcheck::DialogContent::Idle;
  Build("FB", contents);
  faults.ClearLog();
  IsamFileBlock* fb = OpenShared("FB", true, false, true);
  ASSERT_NE(fb, nullptr) << IsamError;
  EXPECT_TRUE(Locks().empty()) << Describe(Locks());
  EXPECT_EQ(faults.Count(RequestKind::Write), 0u);
  EXPECT_EQ(WalkKey(fb, 1).Entries.size(), 10u);
  BTCloseFileBlock(fb);
  EXPECT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(Bytes("FB.DIA").size(), 1u);
}

TEST_F(SharedFileBlockTest, ADialogFileOfTheTablesLengthWithoutTheMarkerIsNoTable) {
  Build("FB", KeysContents(1, 10));
  // The length of a table of one-byte slots, and a tag that is no record.
  const std::string notATable = std::string(1, '\0') + std::string(2 + 251, '\xEE');
  platform_test::WriteHostFile(HostName("FB.DIA"), notATable);
  IsamFileBlock* fb = OpenShared("FB");
  EXPECT_EQ(fb, nullptr);
  EXPECT_EQ(IsamError, IsamReplayFailed) << "replayed, and its first tag is no record";
  EXPECT_EQ(Bytes("FB.DIA").size(), notATable.size()) << "the records stay";
}

TEST_F(SharedFileBlockTest, TheGateWaits3072MsAndGives10355) {
  isamcheck::FileBlockContents contents = KeysContents(1, 10);
  contents.Dialog = isamcheck::DialogContent::StationTable;
  Build("FB", contents);
  const uint16_t dialog = OtherOpens("FB.DIA");
  ASSERT_EQ(other.LockRegion(dialog, 3, 1), platform::DosOk);  // an open in progress
  clock.ClearSleeps();
  faults.ClearLog();
  EXPECT_EQ(OpenShared("FB"), nullptr);
  EXPECT_EQ(IsamError, IsamOpenLockFailed);
  const std::vector<Lock> locks = Locks();
  EXPECT_EQ(locks.size(), 48u) << Describe(locks);
  for (const Lock& l : locks) EXPECT_EQ(l, (Lock{'L', 3, 1, false}));
  EXPECT_EQ(clock.Slept(), 47 * 64);
}

TEST_F(SharedFileBlockTest, ARebuildThatCannotHaveTheSlotsAboveGivesBackThoseBelow) {
  isamcheck::FileBlockContents contents = KeysContents(1, 10);
  contents.Dialog = isamcheck::DialogContent::StationTable;
  Build("FB", contents);
  // Number 250 taken, so that this station has slots above its own.
  const uint16_t holder = OtherOpens("FB.DIA");
  ASSERT_EQ(other.LockRegion(holder, UserNrBase - Users, 1), platform::DosOk);
  IsamFileBlock* fb = OpenShared("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  const uint16_t n = fb->LockState->UserNr;
  ASSERT_LT(n, Users);
  fs::resize_file(HostName("FB.DIA"), 1);
  ASSERT_EQ(other.LockRegion(holder, 3 + Users, 1), platform::DosOk);  // inside a call
  faults.ClearLog();
  EXPECT_EQ(BTUsedKeys(fb, 1), 0);
  EXPECT_EQ(IsamError, IsamTableLockFailed);
  const std::vector<Lock> expected = {
      {'L', 3 + n, 1, true},
      {'L', 3, n, true},
      {'L', 3 + n + 1, static_cast<uint32_t>(Users - n), false},
      {'U', 3, n, true},
      {'U', 3 + n, 1, true},
  };
  EXPECT_EQ(Locks(), expected) << Describe(Locks());
  // Nothing of the table stays locked: another handle has it all but the
  // holder's slot.
  const uint16_t probe = OtherOpens("FB.DIA");
  EXPECT_EQ(other.LockRegion(probe, 3, Users), platform::DosOk);
  EXPECT_EQ(other.UnlockRegion(probe, 3, Users), platform::DosOk);
  EXPECT_EQ(Bytes("FB.DIA").size(), 1u) << "nothing written";
  BTCloseFileBlock(fb);
}

}  // namespace
}  // namespace isam_test

namespace isam_test {
namespace {

TEST_F(SharedFileBlockTest, AFailedOpenLeavesTheDialogFileItCreatedToTheOtherStations) {
  // The first open of a fileblock that has no dialog file makes one; other
  // stations opening at the same time may have it open by the time this
  // open fails, and must not be left on a file that is gone.
  Build("FB", KeysContents(1, 10));
  ASSERT_FALSE(fs::exists(HostName("FB.DIA")));
  // Opens: the dialog file (not found), again once it is made, the data file.
  faults.FailRequest(RequestKind::Open, 3, platform::DosAccessDenied);
  EXPECT_EQ(OpenShared("FB"), nullptr);
  faults.ClearFaults();
  EXPECT_NE(IsamError, 0);
  EXPECT_EQ(Bytes("FB.DIA").size(), 1u) << "left for the next open to set up";
  const uint16_t handle = OtherOpens("FB.DIA");
  EXPECT_TRUE(NoLockOn(other, handle));
  IsamFileBlock* fb = OpenShared("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  EXPECT_EQ(Bytes("FB.DIA").size(), 3u + 251u) << "a table";
  BTCloseFileBlock(fb);
}

}  // namespace
}  // namespace isam_test
