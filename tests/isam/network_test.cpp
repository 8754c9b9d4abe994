// The network layer: the set-up and its presence tests, lock attempts and
// pauses under a controllable clock, and the two critical-error handlers.
#include "isam/network.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "isam/dos_file.h"
#include "isam/engine_state.h"
#include "isam/status.h"
#include "platform/heap.h"
#include "tests/isam/engine_test_support.h"

namespace isam_test {
namespace {

// Tests of the network set-up, lock procedures and critical-error handlers against a probe
// platform that logs requests and can replace a station's answers. SetupNetwork checks that the
// chosen network is present and then fills Engine with the procedures the lock tests call;
// Engine.EndNetwork takes the set-up down again. The lock tests compare the request log with the
// pauses recorded by the test clock, so no real time has to pass. Tests that need another DOS
// version or answer put a platform of their own behind the services and must hand them back to the
// probe at the end.
constexpr uint8_t CriticalVector = 0x24;

// ---- SetupNetwork and the presence tests ------------------------------------------

TEST_F(EngineTest, RefusedSetUpInstallsNothing) {
  struct Case {
    const char* Name;
    uint8_t NetType;
    platform::DosVersion Version;
    bool NetWareShell;
    uint16_t SharingRetryAnswer;
  };
  // The last row gets past the presence test, since a 6.22 station reports its sharing module; the
  // refused sharing retry is then the only reason to fail.
  const Case cases[] = {
      {"NetType 3", 3, {6, 22}, true, 0},
      {"NetType 255", 255, {6, 22}, true, 0},
      {"no NetWare shell", NetNetWare, {6, 22}, false, 0},
      {"DOS 3.0: no sharing module, no remote drive", NetDos, {3, 0}, true, 0},
      {"sharing retry refused", NetDos, {6, 22}, true, platform::DosInvalidFunction},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    platform::HostOptions options = platform_test::StationOptions(dir);
    options.Version = c.Version;
    options.NetWareShell = c.NetWareShell;
    platform::HostPlatform station(options);
    ProbePlatform scripted(station);
    scripted.SharingRetryAnswer = c.SharingRetryAnswer;
    platform::SetServices(&scripted);
    // A marker no set-up here would write: a successful NetDos set-up stores 250, so a 77 that
    // survives shows the field was not touched.
    Engine.MaxUsers = 77;
    const LockRegionProc lockBefore = Engine.LockRegion;
    const platform::FarPtr vectorBefore = station.GetVector(CriticalVector);

    EXPECT_FALSE(SetupNetwork(c.NetType));
    EXPECT_EQ(station.GetVector(CriticalVector), vectorBefore);
    EXPECT_EQ(Engine.MaxUsers, 77);
    EXPECT_EQ(Engine.LockRegion, lockBefore);
  }
  // The scripted platforms lived only for one pass of the loop, so the services must point at the
  // fixture's probe again before anything else uses them.
  UseServices(probe);
}

TEST_F(EngineTest, NetWarePresenceBorrowsItsWorkBlockFromTheHeap) {
  const uint32_t freeBefore = Heap().MemAvail();
  EXPECT_TRUE(NetWareShellPresent());
  EXPECT_EQ(probe.NetWareRequests(), 1);
  EXPECT_EQ(Heap().MemAvail(), freeBefore);

  // No block of 133 bytes: no request, not present.
  void* hog = Heap().GetMem(freeBefore - 128);
  ASSERT_NE(hog, nullptr);
  // Precondition of the case: about 128 bytes are left once the hog is taken, too few for the
  // 133-byte work block.
  ASSERT_LT(Heap().MaxAvail(), 133u);
  EXPECT_FALSE(NetWareShellPresent());
  // Still the one request of the first call, as the log was not cleared: a failed allocation ends
  // the test before the shell is asked.
  EXPECT_EQ(probe.NetWareRequests(), 1);
  Heap().FreeMem(hog, freeBefore - 128);
}

TEST_F(EngineTest, ShareLoaded) {
  struct Case {
    const char* Name;
    platform::DosVersion Version;
    int Answer;  // of the lock request; -1 the station's own
    bool Loaded;
    // Lock requests the presence test may send; 0 where the DOS version alone settles the answer.
    size_t Requests;
  };
  const Case cases[] = {
      {"the host's sharing module", {6, 22}, -1, true, 1},
      {"invalid function: none", {6, 22}, platform::DosInvalidFunction, false, 1},
      {"a lock that succeeds counts as none", {6, 22}, platform::DosOk, false, 1},
      {"any other error: loaded", {3, 10}, platform::DosLockViolation, true, 1},
      {"DOS 3.0: none, without a request", {3, 0}, -1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    platform::HostOptions options = platform_test::StationOptions(dir);
    options.Version = c.Version;
    platform::HostPlatform station(options);
    ProbePlatform scripted(station);
    scripted.DosLockAnswer = c.Answer;
    platform::SetServices(&scripted);
    EXPECT_EQ(ShareLoaded(), c.Loaded);
    // Must stop the test on a mismatch, because the log's first entry is read below.
    ASSERT_EQ(scripted.Count(ProbePlatform::DosLock), c.Requests);
    if (c.Requests == 1) {
      // The probing request names handle 0 and a length of 0, so only the kind of error tells
      // whether a sharing module answered.
      EXPECT_EQ(scripted.Log()[0].Handle, 0);
      EXPECT_EQ(scripted.Log()[0].Length, 0u);
    }
  }
  UseServices(probe);
}

TEST_F(EngineTest, AnyRemoteDriveStopsAtTheFirst) {
  probe.RemoteDrive = 3;  // C:
  EXPECT_TRUE(AnyRemoteDrive());
  // Drives are numbered from 1 for A:, and the search ends with the first remote one, so D: and
  // later are not asked.
  EXPECT_EQ(probe.DrivesAsked(), (std::vector<uint8_t>{1, 2, 3}));
  probe.RemoteDrive = 0;  // the test directory lies on a local disk
  EXPECT_FALSE(AnyRemoteDrive());
  // The log still holds the 3 questions of the first call; without a remote drive the second call
  // adds one for each letter A: to Z:, 29 in all.
  EXPECT_EQ(probe.DrivesAsked().size(), 3u + 26u);
}

TEST_F(EngineTest, NetDosFindsARemoteDriveWithoutASharingModule) {
  platform::HostOptions options = platform_test::StationOptions(dir);
  platform::HostPlatform station(options);
  ProbePlatform scripted(station);
  // With the sharing module denied, the remote drive 7 (G:) is what lets NetDos be accepted.
  scripted.DosLockAnswer = platform::DosInvalidFunction;
  scripted.RemoteDrive = 7;
  platform::SetServices(&scripted);
  EXPECT_TRUE(SetupNetwork(NetDos));
  EXPECT_EQ(Engine.MaxUsers, 250);
  // Ended while the scripted platform still serves, so that the set-up is undone on the platform
  // it was made on.
  EXPECT_TRUE(Engine.EndNetwork());
  UseServices(probe);
}

// ---- Lock attempts -----------------------------------------------------------------

// A file on which another station holds a lock over the first 1000 bytes.
class LockTest : public EngineTest {
 protected:
  void SetUp() override {
    platform_test::WriteHostFile(HostName("LOCKED.DAT"), std::string(2000, 'x'));
    // Opened with deny-none so that the engine can open the same file beside it; the conflict is
    // then about the region alone.
    ASSERT_EQ(other.Open(DosName("LOCKED.DAT"), platform::AccessReadWrite | platform::ShareDenyNone,
                         otherHandle),
              platform::DosOk);
    // Bytes 0 to 999 are taken. The tests ask for 500 to 509 to meet this lock and for 1500 to
    // 1509 to miss it.
    ASSERT_EQ(other.LockRegion(otherHandle, 0, 1000), platform::DosOk);
    AssignName(file, DosName("LOCKED.DAT"));
    OpenFile(file, true, false);
    ASSERT_TRUE(IsamOK);
  }
  void TearDown() override {
    CloseFile(file);
    (void)other.Close(otherHandle);
  }

  // A second platform object over the same directory acts as another station, so its locks
  // conflict with the engine's although both run in one process.
  platform::HostPlatform other{platform_test::StationOptions(dir)};
  uint16_t otherHandle = 0;
  IsamFile file;
};

// With both times above 0, the attempts are the timeout divided by the retry time, rounded up:
// 3072/64 gives 48 and 65/64 gives 2. Pauses lie only between attempts, so there is one fewer.
struct AttemptCase {
  uint16_t TimeoutMs;
  uint16_t RetryMs;
  size_t Attempts;
  size_t Pauses;
};

TEST_F(LockTest, DosLockAttemptsAndPauses) {
  ASSERT_TRUE(SetupNetwork(NetDos));
  const AttemptCase cases[] = {
      {3072, 64, 48, 47},                  // write lock and open gate
      {768, 64, 12, 11},                   // read lock
      {0, 0, 1, 0},                        // a single attempt
      {0, 64, 1, 0},      {100, 0, 1, 0},  // a pause of 0 would never end: one attempt
      {64, 64, 1, 0},     {65, 64, 2, 1},
  };
  for (const AttemptCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.TimeoutMs << "/" << c.RetryMs);
    probe.ClearLog();
    clock.ClearSleeps();
    ResetIsamStatus();
    EXPECT_FALSE(Engine.LockRegion(500, 10, file.Handle, c.TimeoutMs, c.RetryMs));
    EXPECT_EQ(probe.Count(ProbePlatform::DosLock), c.Attempts);
    // Compares number and length together: 47 entries of 64 for the first row, an empty list for a
    // single attempt.
    EXPECT_EQ(clock.Sleeps(), std::vector<uint32_t>(c.Pauses, c.RetryMs));
    EXPECT_EQ(IsamDosError, platform::DosLockViolation);
    EXPECT_EQ(IsamDosFunc, 0x5C00);
    EXPECT_TRUE(IsamOK) << "the caller chooses the error";
  }
  // Outside the other station's region the first attempt succeeds.
  probe.ClearLog();
  ResetIsamStatus();
  EXPECT_TRUE(Engine.LockRegion(1500, 10, file.Handle, 3072, 64));
  EXPECT_EQ(probe.Count(ProbePlatform::DosLock), 1u);
  EXPECT_EQ(IsamDosFunc, 0x5C00);
  EXPECT_TRUE(Engine.UnlockRegion(1500, 10, file.Handle));
  EXPECT_EQ(IsamDosFunc, 0x5C01);
  EXPECT_EQ(IsamDosError, 0);
  // An unlock of a region that is not locked fails, once.
  probe.ClearLog();
  EXPECT_FALSE(Engine.UnlockRegion(1500, 10, file.Handle));
  EXPECT_EQ(probe.Count(ProbePlatform::DosUnlock), 1u);
  EXPECT_EQ(IsamDosError, platform::DosLockViolation);
  EXPECT_TRUE(Engine.EndNetwork());
}

TEST_F(LockTest, NetWareLockAttemptsAndPauses) {
  ASSERT_TRUE(SetupNetwork(NetNetWare));
  struct Case {
    const char* Name;
    uint16_t TimeoutMs;
    std::vector<uint8_t> Answers;  // scripted; the station answers after them
    bool Locked;
    size_t Requests;
    // Two fewer than the requests when more than one is sent: the second request follows the first
    // without a pause, and none comes after the last. 48 requests give 46 pauses.
    size_t Pauses;
    // The timeout in whole ticks of 55 ms, rounded down: 3072 gives 55, 768 gives 13 and 128 gives
    // 2.
    uint16_t FirstTicks;
    uint16_t FirstError;  // IsamDosError afterwards: the first failing answer
  };
  // More answers than the 48 requests of the longest case, so the station itself is not reached in
  // the timeout rows.
  const std::vector<uint8_t> timeouts(100, 0xFF);
  const Case cases[] = {
      {"write lock times out", 3072, timeouts, false, 48, 46, 55, 0xFF},
      {"read lock times out", 768, timeouts, false, 12, 10, 13, 0xFF},
      // The station itself waits the ticks of the first request (2 x 55 ms).
      {"the region held by the other station", 128, {}, false, 2, 0, 2, 0xFF},
      {"granted at once", 3072, {0x00}, true, 1, 0, 55, 0},
      {"another first answer is not retried", 3072, {0x01}, false, 1, 0, 55, 0x01},
      {"granted on the third request", 3072, {0xFF, 0xFF, 0x00}, true, 3, 1, 55, 0xFF},
      {"a single attempt", 0, {0xFF}, false, 1, 0, 0, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    probe.ClearLog();
    clock.ClearSleeps();
    ResetIsamStatus();
    probe.NetWareAnswers.assign(c.Answers.begin(), c.Answers.end());
    // The region lies inside the other station's lock, so a grant here can come only from a
    // scripted 0x00.
    EXPECT_EQ(Engine.LockRegion(500, 10, file.Handle, c.TimeoutMs, 64), c.Locked);
    probe.NetWareAnswers.clear();
    ASSERT_EQ(probe.Count(ProbePlatform::NetWareLog), c.Requests);
    EXPECT_EQ(probe.Log()[0].Ticks, c.FirstTicks);
    // Only the first request lets the shell wait; the later ones ask with 0 ticks, and the engine
    // does the waiting between them.
    for (size_t i = 1; i < probe.Log().size(); ++i) EXPECT_EQ(probe.Log()[i].Ticks, 0);
    EXPECT_EQ(clock.Sleeps(), std::vector<uint32_t>(c.Pauses, 64));
    EXPECT_EQ(IsamDosFunc, 0xBC01);
    EXPECT_EQ(IsamDosError, c.FirstError);
  }
  // A lock the station grants, and its release.
  ResetIsamStatus();
  EXPECT_TRUE(Engine.LockRegion(1500, 10, file.Handle, 3072, 64));
  EXPECT_TRUE(Engine.UnlockRegion(1500, 10, file.Handle));
  EXPECT_EQ(IsamDosFunc, 0xBE00);
  EXPECT_FALSE(Engine.UnlockRegion(1500, 10, file.Handle)) << "nothing locked there any more";
  EXPECT_EQ(IsamDosError, 0xFF);
  EXPECT_TRUE(Engine.EndNetwork());
}

// ---- Critical-error handlers ---------------------------------------------------------

// The handler found in entry 24h before the engine's: it records its calls
// and answers Ignore, so that passing on can be told from failing.
int bottomCalls = 0;
platform::CriticalAction BottomHandler(const platform::CriticalError&) {
  ++bottomCalls;
  return platform::CriticalAction::Ignore;
}

TEST_F(EngineTest, CriticalErrorHandlers) {
  probe.SetVector(CriticalVector, probe.RegisterCriticalHandler(BottomHandler));
  // The order builds the chain: the network's handler, installed last, is called first, then the
  // drive-not-ready handler, then BottomHandler.
  InstallDriveNotReadyHandler();
  ASSERT_TRUE(SetupNetwork(NetDos));

  struct Case {
    const char* Name;
    uint8_t Code;
    uint8_t Class;
    platform::CriticalAction Action;
    bool DriveNotReady;
    bool LockViolation;
  };
  using platform::CriticalAction;
  // The code can outweigh the class: drive not ready and out of paper are passed on although their
  // class is locked, and a sharing violation is failed although its class is temporary.
  const Case cases[] = {
      {"drive not ready is passed on and marked", platform::CritDriveNotReady,
       platform::ClassLocked, CriticalAction::Ignore, true, false},
      {"lock violation is failed", platform::CritLockViolation, platform::ClassLocked,
       CriticalAction::Fail, false, true},
      {"sharing violation is failed", platform::CritSharingViolation, platform::ClassTemporary,
       CriticalAction::Fail, false, true},
      {"any code of class locked", platform::CritGeneralFailure, platform::ClassLocked,
       CriticalAction::Fail, false, true},
      {"printer out of paper is passed on", platform::CritPrinterOutOfPaper, platform::ClassLocked,
       CriticalAction::Ignore, false, false},
      {"other classes are passed on", platform::CritWriteProtected, platform::ClassMedia,
       CriticalAction::Ignore, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Cleared for each case because the handlers set the flags and nothing in this loop resets
    // them.
    DriveNotReadyFlag = false;
    LockViolationFlag = false;
    bottomCalls = 0;
    platform::ExtendedError extended;
    // DOS numbers its extended errors 19 above the critical-error codes; drive not ready, for
    // instance, is 2 here and 21 there.
    extended.Code = static_cast<uint16_t>(c.Code + 19);
    extended.Class = c.Class;
    EXPECT_EQ(probe.RaiseCriticalError({c.Code, 2, false}, extended), c.Action);
    EXPECT_EQ(DriveNotReadyFlag, c.DriveNotReady);
    EXPECT_EQ(LockViolationFlag, c.LockViolation);
    // Ignore can come only from BottomHandler, so one call is expected with it; a handler that
    // answers Fail ends the chain and leaves the count at 0.
    EXPECT_EQ(bottomCalls, c.Action == CriticalAction::Ignore ? 1 : 0);
  }

  // Without the network the drive-not-ready handler alone passes everything on.
  ASSERT_TRUE(Engine.EndNetwork());
  platform::ExtendedError locked;
  locked.Class = platform::ClassLocked;
  LockViolationFlag = false;
  bottomCalls = 0;
  // The code and class that were failed above now reach BottomHandler, which shows that EndNetwork
  // took the network's handler out of the chain.
  EXPECT_EQ(probe.RaiseCriticalError({platform::CritLockViolation, 2, false}, locked),
            CriticalAction::Ignore);
  EXPECT_FALSE(LockViolationFlag);
  EXPECT_EQ(bottomCalls, 1);
  RemoveDriveNotReadyHandler();
  // Handlers came out in the reverse order of installing, so entry 24h holds BottomHandler again.
  // The comparison relies on a repeated registration of one function giving the same pointer.
  EXPECT_EQ(probe.GetVector(CriticalVector), probe.RegisterCriticalHandler(BottomHandler));
}

}  // namespace
}  // namespace isam_test
