// Requests on a drive whose network share has gone away. The share is a FUSE
// mount whose server is gone (its device closed at once), so that every
// request on it meets "transport endpoint is not connected", as on a
// network share that has dropped. The mount lives in a mount table of the
// test process's own and goes with it. Where the machine allows no mounts
// the tests are skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/rt_files.h"
#include "platform/runtime.h"
#include "tests/platform/host_test_support.h"

namespace platform {
namespace {

using platform_test::TempDir;

int criticalCalls = 0;
CriticalError lastCritical;
CriticalAction answer = CriticalAction::Fail;
CriticalAction NotingHandler(const CriticalError& error) {
  ++criticalCalls;
  lastCritical = error;
  return answer;
}

class VanishedDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    share_ = dir_ / "share";
    ASSERT_EQ(::mkdir(share_.c_str(), 0755), 0);
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      GTEST_SKIP() << "no mount table of our own: " << std::strerror(errno);
    }
    const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0) GTEST_SKIP() << "no FUSE device: " << std::strerror(errno);
    const std::string options =
        "fd=" + std::to_string(device) + ",rootmode=40000,user_id=0,group_id=0";
    const int mounted =
        ::mount("zentorix", share_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str());
    const int error = errno;
    ::close(device);  // the server is gone
    if (mounted != 0) GTEST_SKIP() << "cannot mount: " << std::strerror(error);
    mounted_ = true;
    struct stat st;
    ASSERT_NE(::stat(share_.c_str(), &st), 0);
    ASSERT_EQ(errno, ENOTCONN);
  }
  void TearDown() override {
    if (mounted_) ::umount2(share_.c_str(), MNT_DETACH);
  }

  // A station with drive C: on the share itself and drive D: on the live
  // directory around it.
  HostOptions Options() const {
    HostOptions options;
    options.Drives = {{'C', share_}, {'D', dir_.Path()}};
    options.DrivesFromEnvironment = false;
    return options;
  }

  TempDir dir_;
  std::string share_;
  bool mounted_ = false;
};

TEST_F(VanishedDrive, RequestsTakeTheCriticalErrorPathAsDriveNotReady) {
  HostPlatform station(Options());
  station.SetVector(CriticalErrorVector, station.RegisterCriticalHandler(NotingHandler));
  struct Case {
    const char* What;
    uint8_t Drive;
    bool Writing;
    uint16_t (*Request)(Platform&);
  };
  const Case cases[] = {
      {"open on the drive", 2, false,
       [](Platform& p) {
         uint16_t h;
         return p.Open("C:\\FILES.DAT", AccessReadOnly, h);
       }},
      {"create on the drive", 2, true,
       [](Platform& p) {
         uint16_t h;
         return p.Create("C:\\NEW.TXT", 0, h);
       }},
      {"delete on the drive", 2, true, [](Platform& p) { return p.Delete("c:\\old.txt"); }},
      {"a directory on the share", 3, false,
       [](Platform& p) {
         uint16_t h;
         return p.Open("D:\\SHARE\\BBS\\X.DAT", AccessReadOnly, h);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    criticalCalls = 0;
    answer = CriticalAction::Fail;
    EXPECT_EQ(c.Request(station), DosFailOnInt24);
    EXPECT_EQ(criticalCalls, 1);
    EXPECT_EQ(lastCritical.Code, CritDriveNotReady);
    EXPECT_EQ(lastCritical.Drive, c.Drive);
    EXPECT_EQ(lastCritical.Writing, c.Writing);
    EXPECT_EQ(station.GetExtendedError().Code, DosDriveNotReady);
    EXPECT_EQ(station.GetExtendedError().Class, ClassHardwareFailure);
    // Retry looks again, a bounded number of times.
    criticalCalls = 0;
    answer = CriticalAction::Retry;
    EXPECT_EQ(c.Request(station), DosFailOnInt24);
    EXPECT_EQ(criticalCalls, 1 + MaxCriticalRetries);
  }
  // The mapping alone, and a program on the drive, answer without a handler.
  criticalCalls = 0;
  std::string hostPath = "unchanged";
  EXPECT_EQ(station.MapName("C:\\LIST.TXT", true, hostPath), DosDriveNotReady);
  EXPECT_EQ(hostPath, "unchanged");
  uint16_t exitCode = 0;
  EXPECT_EQ(station.Exec("C:\\PACK.EXE", "-a", exitCode), DosDriveNotReady);
  EXPECT_EQ(criticalCalls, 0);
}

TEST_F(VanishedDrive, FileRoutinesAnswerDriveNotReady) {
  HostPlatform station(Options());
  SetServices(&station);
  StartRunTimeSupport();  // the general handler fails every critical error
  RecordFile records;
  records.Assign("C:\\FILEAREA.DAT");
  EXPECT_EQ(records.Reset(AccessReadOnly | ShareDenyNone, 119), IoDriveNotReady);
  TextFile listing;
  listing.Assign("D:\\share\\LIST.TXT");
  EXPECT_EQ(listing.Rewrite(), IoDriveNotReady);
  EXPECT_EQ(EraseFile("C:\\LIST.TXT"), IoDriveNotReady);
  EndRunTimeSupport();
}

}  // namespace
}  // namespace platform
