// A lock held by a station in another process: what the engine's file layer
// and lock requests meet, with and without NetCritHandler.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "isam/dos_file.h"
#include "isam/engine_state.h"
#include "isam/network.h"
#include "isam/status.h"
#include "tests/isam/engine_test_support.h"

namespace isam_test {
namespace {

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
      const bool locked = station.Open(dosName, platform::AccessReadWrite | platform::ShareDenyNone,
                                       handle) == platform::DosOk &&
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
  EXPECT_FALSE(Engine.LockRegion(1010, 10, file.Handle, 0, 0));
  EXPECT_EQ(IsamDosError, platform::DosLockViolation);
  EXPECT_EQ(IsamDosFunc, 0x5C00);

  // Without NetCritHandler the conflict reaches the handler behind it, which
  // fails it too; the request's own error (83) is then what the table turns
  // into 10140.
  ASSERT_TRUE(Engine.EndNetwork());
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
