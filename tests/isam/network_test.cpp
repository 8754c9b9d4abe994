// The network layer: network set-up and its presence tests, lock attempts
// and pauses under a controllable clock, the timing services, and the two
// critical-error handlers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "isam/dos_file.h"
#include "isam/engine_state.h"
#include "isam/network.h"
#include "platform/heap.h"
#include "tests/isam/engine_test_support.h"

namespace isam_test {
namespace {

constexpr uint8_t CriticalVector = 0x24;

constexpr int32_t At(int h, int m, int s, int ms) { return ((h * 60 + m) * 60 + s) * 1000 + ms; }

TEST(DeadlinePassed, AcrossMidnight) {
  struct Case {
    const char* Name;
    int32_t Now, Start, Deadline;
    bool Passed;
  };
  const int32_t lateStart = At(23, 59, 59, 0);
  const int32_t lateDeadline = lateStart + 2000;  // 00:00:01 of the next day
  const Case cases[] = {
      {"before the deadline", At(12, 0, 0, 500), At(12, 0, 0, 0), At(12, 0, 1, 0), false},
      {"at the deadline", At(12, 0, 1, 0), At(12, 0, 0, 0), At(12, 0, 1, 0), false},
      {"after the deadline", At(12, 0, 1, 10), At(12, 0, 0, 0), At(12, 0, 1, 0), true},
      {"no time gone by yet", lateStart, lateStart, lateDeadline, false},
      {"before midnight", At(23, 59, 59, 990), lateStart, lateDeadline, false},
      {"the clock has wrapped", At(0, 0, 0, 500), lateStart, lateDeadline, false},
      {"at the deadline after midnight", At(0, 0, 1, 0), lateStart, lateDeadline, false},
      {"after the deadline after midnight", At(0, 0, 1, 10), lateStart, lateDeadline, true},
      {"deadline exactly at midnight", At(0, 0, 0, 0), At(23, 59, 59, 0), MsPerDay, false},
      {"just past midnight", At(0, 0, 0, 10), At(23, 59, 59, 0), MsPerDay, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeadlinePassed(c.Now, c.Start, c.Deadline), c.Passed) << c.Name;
  }
}

TEST_F(EngineTest, MilliClockFromTheTimeOfDay) {
  clock.ReadingStepMs = 0;
  clock.SetNow(At(23, 59, 59, 990));
  EXPECT_EQ(MilliClock(), 86399990);
  clock.SetNow(At(1, 2, 3, 456));
  EXPECT_EQ(MilliClock(), At(1, 2, 3, 450)) << "hundredths";
}

// ---- WaitMs ----------------------------------------------------------------------

TEST_F(EngineTest, CalibrationSpansTwoTicksAndWaitsNothingElse) {
  for (const int32_t ms : {0, 5000}) {
    SCOPED_TRACE(ms);
    DelayLoopCount = -1;
    clock.ClearSleeps();
    clock.SetNow(At(10, 0, 0, 3));  // between two clock steps
    WaitMs(ms);
    EXPECT_GT(DelayLoopCount, 0);
    EXPECT_TRUE(clock.Sleeps().empty());
    // It began at the next clock step (10 ms) and ended past 80 ms after it.
    EXPECT_GT(clock.Now(), At(10, 0, 0, 10) + 80);
    EXPECT_LE(clock.Now(), At(10, 0, 0, 10) + 90);
  }
}

TEST_F(EngineTest, WaitDurations) {
  ASSERT_GT(DelayLoopCount, 0);
  struct Case {
    const char* Name;
    int32_t StartAt;
    int32_t Ms;
    int64_t MinElapsed, MaxElapsed;
  };
  const Case cases[] = {
      // Clock readings advance the fake clock by 1 ms each; polling sleeps 10 ms.
      {"zero", At(12, 0, 0, 0), 0, 0, 0},
      {"negative", At(12, 0, 0, 0), -40, 0, 0},
      {"a lock pause", At(12, 0, 0, 0), 64, 64, 66},
      {"a second", At(12, 0, 0, 0), 1000, 1000, 1002},
      {"polled", At(12, 0, 0, 0), 2500, 2500, 2525},
      {"across midnight", At(23, 59, 59, 0), 2000, 2000, 2025},
      {"at most one hour", At(8, 0, 0, 0), 5000000, 3600000, 3600025},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    clock.SetNow(c.StartAt);
    clock.ClearSleeps();
    WaitMs(c.Ms);
    const int64_t elapsed = (clock.Now() - c.StartAt + FakeClockPlatform::MsPerDay) %
                            FakeClockPlatform::MsPerDay;
    EXPECT_GE(elapsed, c.MinElapsed);
    EXPECT_LE(elapsed, c.MaxElapsed);
  }
}

// ---- SetupNetwork and the presence tests ------------------------------------------

TEST_F(EngineTest, RefusedSetUpInstallsNothing) {
  struct Case {
    const char* Name;
    uint8_t NetType;
    platform::DosVersion Version;
    bool NetWareShell;
    uint16_t SharingRetryAnswer;
  };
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
    MaxUsers = 77;
    const LockRegionProc lockBefore = LockRegion;
    const platform::FarPtr vectorBefore = station.GetVector(CriticalVector);

    EXPECT_FALSE(SetupNetwork(c.NetType));
    EXPECT_EQ(station.GetVector(CriticalVector), vectorBefore);
    EXPECT_EQ(MaxUsers, 77);
    EXPECT_EQ(LockRegion, lockBefore);
  }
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
  ASSERT_LT(Heap().MaxAvail(), 133u);
  EXPECT_FALSE(NetWareShellPresent());
  EXPECT_EQ(probe.NetWareRequests(), 1);
  Heap().FreeMem(hog, freeBefore - 128);
}

TEST_F(EngineTest, ShareLoaded) {
  struct Case {
    const char* Name;
    platform::DosVersion Version;
    int Answer;  // of the lock request; -1 the station's own
    bool Loaded;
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
    ASSERT_EQ(scripted.Count(ProbePlatform::DosLock), c.Requests);
    if (c.Requests == 1) {
      EXPECT_EQ(scripted.Log()[0].Handle, 0);
      EXPECT_EQ(scripted.Log()[0].Length, 0u);
    }
  }
  UseServices(probe);
}

TEST_F(EngineTest, AnyRemoteDriveStopsAtTheFirst) {
  probe.RemoteDrive = 3;  // C:
  EXPECT_TRUE(AnyRemoteDrive());
  EXPECT_EQ(probe.DrivesAsked(), (std::vector<uint8_t>{1, 2, 3}));
  probe.RemoteDrive = 0;  // the test directory lies on a local disk
  EXPECT_FALSE(AnyRemoteDrive());
  EXPECT_EQ(probe.DrivesAsked().size(), 3u + 26u);
}

TEST_F(EngineTest, NetDosFindsARemoteDriveWithoutASharingModule) {
  platform::HostOptions options = platform_test::StationOptions(dir);
  platform::HostPlatform station(options);
  ProbePlatform scripted(station);
  scripted.DosLockAnswer = platform::DosInvalidFunction;
  scripted.RemoteDrive = 7;
  platform::SetServices(&scripted);
  EXPECT_TRUE(SetupNetwork(NetDos));
  EXPECT_EQ(MaxUsers, 250);
  EXPECT_TRUE(EndNetwork());
  UseServices(probe);
}

// ---- Lock attempts -----------------------------------------------------------------

// A file on which another station holds a lock over the first 1000 bytes.
class LockTest : public EngineTest {
 protected:
  void SetUp() override {
    platform_test::WriteHostFile(HostName("LOCKED.DAT"), std::string(2000, 'x'));
    ASSERT_EQ(other.Open(DosName("LOCKED.DAT"), platform::AccessReadWrite | platform::ShareDenyNone,
                         otherHandle),
              platform::DosOk);
    ASSERT_EQ(other.LockRegion(otherHandle, 0, 1000), platform::DosOk);
    AssignName(file, DosName("LOCKED.DAT"));
    OpenFile(file, true, false);
    ASSERT_TRUE(IsamOK);
  }
  void TearDown() override {
    CloseFile(file);
    (void)other.Close(otherHandle);
  }

  platform::HostPlatform other{platform_test::StationOptions(dir)};
  uint16_t otherHandle = 0;
  IsamFile file;
};

struct AttemptCase {
  uint16_t TimeoutMs;
  uint16_t RetryMs;
  size_t Attempts;
  size_t Pauses;
};

TEST_F(LockTest, DosLockAttemptsAndPauses) {
  ASSERT_TRUE(SetupNetwork(NetDos));
  const AttemptCase cases[] = {
      {3072, 64, 48, 47},  // write lock and open gate
      {768, 64, 12, 11},   // read lock
      {0, 0, 1, 0},        // a single attempt
      {0, 64, 1, 0},
      {100, 0, 1, 0},      // a pause of 0 would never end: one attempt
      {64, 64, 1, 0},
      {65, 64, 2, 1},
  };
  for (const AttemptCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.TimeoutMs << "/" << c.RetryMs);
    probe.ClearLog();
    clock.ClearSleeps();
    ResetIsamStatus();
    EXPECT_FALSE(LockRegion(500, 10, file.Handle, c.TimeoutMs, c.RetryMs));
    EXPECT_EQ(probe.Count(ProbePlatform::DosLock), c.Attempts);
    EXPECT_EQ(clock.Sleeps(), std::vector<uint32_t>(c.Pauses, c.RetryMs));
    EXPECT_EQ(IsamDosError, platform::DosLockViolation);
    EXPECT_EQ(IsamDosFunc, 0x5C00);
    EXPECT_TRUE(IsamOK) << "the caller chooses the error";
  }
  // Outside the other station's region the first attempt succeeds.
  probe.ClearLog();
  ResetIsamStatus();
  EXPECT_TRUE(LockRegion(1500, 10, file.Handle, 3072, 64));
  EXPECT_EQ(probe.Count(ProbePlatform::DosLock), 1u);
  EXPECT_EQ(IsamDosFunc, 0x5C00);
  EXPECT_TRUE(UnlockRegion(1500, 10, file.Handle));
  EXPECT_EQ(IsamDosFunc, 0x5C01);
  EXPECT_EQ(IsamDosError, 0);
  // An unlock of a region that is not locked fails, once.
  probe.ClearLog();
  EXPECT_FALSE(UnlockRegion(1500, 10, file.Handle));
  EXPECT_EQ(probe.Count(ProbePlatform::DosUnlock), 1u);
  EXPECT_EQ(IsamDosError, platform::DosLockViolation);
  EXPECT_TRUE(EndNetwork());
}

TEST_F(LockTest, NetWareLockAttemptsAndPauses) {
  ASSERT_TRUE(SetupNetwork(NetNetWare));
  struct Case {
    const char* Name;
    uint16_t TimeoutMs;
    std::vector<uint8_t> Answers;  // scripted; the station answers after them
    bool Locked;
    size_t Requests;
    size_t Pauses;
    uint16_t FirstTicks;
    uint16_t FirstError;  // IsamDosError afterwards: the first failing answer
  };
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
    EXPECT_EQ(LockRegion(500, 10, file.Handle, c.TimeoutMs, 64), c.Locked);
    probe.NetWareAnswers.clear();
    ASSERT_EQ(probe.Count(ProbePlatform::NetWareLog), c.Requests);
    EXPECT_EQ(probe.Log()[0].Ticks, c.FirstTicks);
    for (size_t i = 1; i < probe.Log().size(); ++i) EXPECT_EQ(probe.Log()[i].Ticks, 0);
    EXPECT_EQ(clock.Sleeps(), std::vector<uint32_t>(c.Pauses, 64));
    EXPECT_EQ(IsamDosFunc, 0xBC01);
    EXPECT_EQ(IsamDosError, c.FirstError);
  }
  // A lock the station grants, and its release.
  ResetIsamStatus();
  EXPECT_TRUE(LockRegion(1500, 10, file.Handle, 3072, 64));
  EXPECT_TRUE(UnlockRegion(1500, 10, file.Handle));
  EXPECT_EQ(IsamDosFunc, 0xBE00);
  EXPECT_FALSE(UnlockRegion(1500, 10, file.Handle)) << "nothing locked there any more";
  EXPECT_EQ(IsamDosError, 0xFF);
  EXPECT_TRUE(EndNetwork());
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
  const Case cases[] = {
      {"drive not ready is passed on and marked", platform::CritDriveNotReady,
       platform::ClassLocked, CriticalAction::Ignore, true, false},
      {"lock violation is failed", platform::CritLockViolation, platform::ClassLocked,
       CriticalAction::Fail, false, true},
      {"sharing violation is failed", platform::CritSharingViolation, platform::ClassTemporary,
       CriticalAction::Fail, false, true},
      {"any code of class locked", platform::CritGeneralFailure, platform::ClassLocked,
       CriticalAction::Fail, false, true},
      {"printer out of paper is passed on", platform::CritPrinterOutOfPaper,
       platform::ClassLocked, CriticalAction::Ignore, false, false},
      {"other classes are passed on", platform::CritWriteProtected, platform::ClassMedia,
       CriticalAction::Ignore, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    DriveNotReadyFlag = false;
    LockViolationFlag = false;
    bottomCalls = 0;
    platform::ExtendedError extended;
    extended.Code = static_cast<uint16_t>(c.Code + 19);
    extended.Class = c.Class;
    EXPECT_EQ(probe.RaiseCriticalError({c.Code, 2, false}, extended), c.Action);
    EXPECT_EQ(DriveNotReadyFlag, c.DriveNotReady);
    EXPECT_EQ(LockViolationFlag, c.LockViolation);
    EXPECT_EQ(bottomCalls, c.Action == CriticalAction::Ignore ? 1 : 0);
  }

  // Without the network the drive-not-ready handler alone passes everything on.
  ASSERT_TRUE(EndNetwork());
  platform::ExtendedError locked;
  locked.Class = platform::ClassLocked;
  LockViolationFlag = false;
  bottomCalls = 0;
  EXPECT_EQ(probe.RaiseCriticalError({platform::CritLockViolation, 2, false}, locked),
            CriticalAction::Ignore);
  EXPECT_FALSE(LockViolationFlag);
  EXPECT_EQ(bottomCalls, 1);
  RemoveDriveNotReadyHandler();
  EXPECT_EQ(probe.GetVector(CriticalVector), probe.RegisterCriticalHandler(BottomHandler));
}

// ---- A lock held by another process -----------------------------------------------

// A second station in a child process holds a lock on bytes 1000..1099 of
// SHARED.DAT until the test lets it go.
class OtherProcessLock {
 public:
  OtherProcessLock(const TempDir& dir, const std::string& dosName) {
    if (::pipe(toParent_) != 0 || ::pipe(toChild_) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(toParent_[0]);
      ::close(toChild_[1]);
      platform::HostPlatform station(platform_test::StationOptions(dir));
      uint16_t handle = 0;
      const bool locked =
          station.Open(dosName, platform::AccessReadWrite | platform::ShareDenyNone, handle) ==
              platform::DosOk &&
          station.LockRegion(handle, 1000, 100) == platform::DosOk;
      char c = locked ? 'L' : 'E';
      (void)!::write(toParent_[1], &c, 1);
      (void)!::read(toChild_[0], &c, 1);  // until the parent lets go
      ::_exit(0);
    }
    ::close(toParent_[1]);
    ::close(toChild_[0]);
    char c = 0;
    locked_ = ::read(toParent_[0], &c, 1) == 1 && c == 'L';
  }
  // Lets the child end; answers its exit status.
  int Release() {
    ::close(toChild_[1]);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(toParent_[0]);
    pid_ = -1;
    return status;
  }
  ~OtherProcessLock() {
    if (pid_ > 0) Release();
  }
  bool Locked() const { return locked_; }

 private:
  int toParent_[2] = {-1, -1};
  int toChild_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool locked_ = false;
};

TEST_F(EngineTest, LockConflictWithAnotherProcess) {
  platform_test::WriteHostFile(HostName("SHARED.DAT"), std::string(4096, 'a'));
  OtherProcessLock other(dir, DosName("SHARED.DAT"));
  ASSERT_TRUE(other.Locked());

  ASSERT_EQ(BTInitIsam(NetDos, MinimalPool, 0), 8);
  IsamFile file;
  AssignName(file, DosName("SHARED.DAT"));
  OpenFile(file, true, false);
  ASSERT_TRUE(IsamOK) << IsamError;
  std::vector<uint8_t> buffer(50);

  // The read meets the lock: NetCritHandler fails it and marks the lock
  // violation, which the file layer reports before looking at DOS's answer.
  ResetIsamStatus();
  ReadAt(file, 1050, buffer);
  EXPECT_EQ(IsamError, 10140);
  EXPECT_EQ(IsamDosError, 0) << "DOS's own error code was not examined";
  EXPECT_EQ(IsamDosFunc, 0x3F00);
  EXPECT_FALSE(LockViolationFlag) << "consumed by the check";

  ResetIsamStatus();
  WriteAt(file, 990, std::vector<uint8_t>(20, 'b'));
  EXPECT_EQ(IsamError, 10140);
  EXPECT_EQ(IsamDosFunc, 0x4000);

  ResetIsamStatus();
  ReadAt(file, 0, buffer);
  EXPECT_TRUE(IsamOK) << "outside the region";

  ResetIsamStatus();
  EXPECT_FALSE(LockRegion(1010, 10, file.Handle, 0, 0));
  EXPECT_EQ(IsamDosError, platform::DosLockViolation);
  EXPECT_EQ(IsamDosFunc, 0x5C00);

  // Without NetCritHandler the conflict reaches the handler behind it, which
  // fails it too; the request's own error (83) is then what the table turns
  // into 10140.
  ASSERT_TRUE(EndNetwork());
  ResetIsamStatus();
  ReadAt(file, 1050, buffer);
  EXPECT_EQ(IsamError, 10140);
  EXPECT_EQ(IsamDosError, platform::DosFailOnInt24);

  // The lock ends with the other process.
  const int status = other.Release();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ResetIsamStatus();
  ReadAt(file, 1050, buffer);
  EXPECT_TRUE(IsamOK) << IsamError;
  CloseFile(file);
}

}  // namespace
}  // namespace isam_test
