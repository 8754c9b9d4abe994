// Case-blind look-ups reuse a directory's scan only while the directory
// shows it has not changed: names that appear, disappear or get a smaller
// case-blind twin are met at the next look-up.
#include "platform/host/directory_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/dos_types.h"
#include "platform/host/name_mapping.h"
#include "tests/platform/host_test_support.h"

namespace platform {
namespace {

using platform_test::TempDir;
using platform_test::WriteHostFile;

class DirectoryNamesTest : public ::testing::Test {
 protected:
  DirectoryNamesTest() : drives({{'C', dir.Path()}}, false) {
    std::filesystem::create_directories(dir / "Bbs");
    WriteHostFile(dir / "Bbs/Area1.Bbs", "x");
  }

  // Lets the directories' last change fall behind the margin within which
  // a scan is not kept (whole seconds where the file system keeps no more).
  void LetChangesAge() {
    struct stat st {};
    ASSERT_EQ(::stat((dir / "Bbs").c_str(), &st), 0);
    std::this_thread::sleep_for(st.st_mtim.tv_nsec != 0 ? std::chrono::milliseconds(150)
                                                        : std::chrono::milliseconds(3100));
  }

  // The host path of a DOS name, relative to the directory; "-" when it does
  // not map.
  std::string Mapped(const std::string& name) {
    std::string hostPath;
    if (MapDosName(drives, name, false, hostPath) != DosOk) return "-";
    return hostPath.substr(dir.Path().size() + 1);
  }

  TempDir dir;
  DriveMap drives;
};

TEST_F(DirectoryNamesTest, KeptScanFollowsEveryChangeOfTheDirectory) {
  LetChangesAge();
  EXPECT_EQ(Mapped("C:\\BBS\\AREA1.BBS"), "Bbs/Area1.Bbs");
  const uint64_t scans = CaseBlindScans();
  EXPECT_EQ(Mapped("C:\\BBS\\AREA2.BBS"), "-");
  EXPECT_EQ(Mapped("C:\\BBS\\AREA1.BBS"), "Bbs/Area1.Bbs");
  EXPECT_EQ(CaseBlindScans(), scans) << "both answered from the kept scans";

  WriteHostFile(dir / "Bbs/area2.BBS", "x");
  EXPECT_EQ(Mapped("C:\\BBS\\AREA2.BBS"), "Bbs/area2.BBS") << "a name that appeared";
  WriteHostFile(dir / "Bbs/AREA2.bbs", "x");
  EXPECT_EQ(Mapped("C:\\BBS\\AREA2.BBS"), "Bbs/AREA2.bbs") << "a smaller twin that appeared";
  ASSERT_EQ(std::remove((dir / "Bbs/Area1.Bbs").c_str()), 0);
  EXPECT_EQ(Mapped("C:\\BBS\\AREA1.BBS"), "-") << "a name that disappeared";
  ASSERT_EQ(std::rename((dir / "Bbs/AREA2.bbs").c_str(), (dir / "Bbs/Area1.BBS").c_str()), 0);
  EXPECT_EQ(Mapped("C:\\BBS\\AREA1.BBS"), "Bbs/Area1.BBS") << "renamed in";
  EXPECT_EQ(Mapped("C:\\BBS\\AREA2.BBS"), "Bbs/area2.BBS") << "renamed away";

  // A directory put in the place of another under the same name.
  std::filesystem::rename(dir / "Bbs", dir / "Old");
  std::filesystem::create_directories(dir / "Bbs");
  WriteHostFile(dir / "Bbs/AREA3.bbs", "x");
  LetChangesAge();
  EXPECT_EQ(Mapped("C:\\BBS\\AREA3.BBS"), "Bbs/AREA3.bbs");
  EXPECT_EQ(Mapped("C:\\BBS\\AREA2.BBS"), "-");
}

// A change made within the file system clock's step after a scan could leave
// the directory's times as the scan saw them: a directory changed so
// recently is scanned again at every look-up.
TEST_F(DirectoryNamesTest, RecentlyChangedDirectoryIsScannedEachTime) {
  EXPECT_EQ(Mapped("C:\\BBS\\AREA2.BBS"), "-");
  const uint64_t scans = CaseBlindScans();
  EXPECT_EQ(Mapped("C:\\BBS\\AREA2.BBS"), "-");
  EXPECT_GT(CaseBlindScans(), scans);
}

// What is kept is bounded: a directory of more entries than all kept scans
// may hold is scanned at every look-up.
TEST_F(DirectoryNamesTest, LargeDirectoryIsNotKept) {
  std::filesystem::create_directories(dir / "Big");
  for (int i = 0; i < 16384; ++i) WriteHostFile(dir / ("Big/f" + std::to_string(i)), "");
  LetChangesAge();
  EXPECT_EQ(Mapped("C:\\BIG\\F77"), "Big/f77");
  const uint64_t scans = CaseBlindScans();
  EXPECT_EQ(Mapped("C:\\BIG\\F77"), "Big/f77");
  EXPECT_EQ(CaseBlindScans(), scans + 1) << "the root's scan is kept, Big's is not";
}

// A pseudo file system shows entries without changing its directories'
// times: its scans are never kept.
TEST_F(DirectoryNamesTest, ScansOfPseudoFileSystemsAreNotKept) {
  if (!std::filesystem::exists("/proc/self")) GTEST_SKIP() << "no /proc";
  EXPECT_EQ(FindIgnoringCase("/proc", "SELF"), "self");
  const uint64_t scans = CaseBlindScans();
  EXPECT_EQ(FindIgnoringCase("/proc", "SELF"), "self");
  EXPECT_EQ(CaseBlindScans(), scans + 1);
}

}  // namespace
}  // namespace platform
