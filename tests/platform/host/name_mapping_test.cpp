#include "platform/host/name_mapping.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/platform/host_test_support.h"

namespace platform {
namespace {

using namespace std::string_literals;
using platform_test::TempDir;
using platform_test::WriteHostFile;

class NameMappingTest : public ::testing::Test {
 protected:
  NameMappingTest() : drives({{'c', dir.Path()}, {'D', dir / "Data"}}, false) {
    std::filesystem::create_directories(dir / "Bbs/Files");
    std::filesystem::create_directories(dir / "Data");
    WriteHostFile(dir / "Bbs/MakeVant.Dat", "x");
    WriteHostFile(dir / "Bbs/Files/list.zip", "x");
    WriteHostFile(dir / "Data/ZENTORIX.DAT", "x");
  }
  TempDir dir;
  DriveMap drives;
};

TEST_F(NameMappingTest, MapsDosNamesToHostPaths) {
  struct Case {
    std::string Name;
    bool ForCreate;
    uint16_t Code;
    std::string Path;  // relative to the directory; empty when the code is not DosOk
  };
  const Case cases[] = {
      {"C:\\BBS\\MAKEVANT.DAT", false, DosOk, "Bbs/MakeVant.Dat"},
      {"c:/bbs/makevant.dat", false, DosOk, "Bbs/MakeVant.Dat"},
      {"C:\\Bbs\\Files\\LIST.ZIP", false, DosOk, "Bbs/Files/list.zip"},
      {"C:BBS\\MAKEVANT.DAT", false, DosOk, "Bbs/MakeVant.Dat"},
      {"C:\\\\BBS\\.\\MAKEVANT.DAT", false, DosOk, "Bbs/MakeVant.Dat"},
      {"C:\\BBS\\FILES\\..\\MAKEVANT.DAT", false, DosOk, "Bbs/MakeVant.Dat"},
      {"D:\\zentorix.dat", false, DosOk, "Data/ZENTORIX.DAT"},
      {"C:\\BBS\\", false, DosOk, "Bbs"},
      {"C:", false, DosOk, ""},
      // A new file keeps the name as given; its directory is still matched.
      {"C:\\bbs\\New.Txt", true, DosOk, "Bbs/New.Txt"},
      {"C:\\BBS\\MAKEVANT.DAT\0junk"s, false, DosOk, "Bbs/MakeVant.Dat"},
      // A missing file in an existing directory, a missing directory.
      {"C:\\BBS\\NOFILE.DAT", false, DosFileNotFound, ""},
      {"C:\\NODIR\\MAKEVANT.DAT", false, DosPathNotFound, ""},
      {"C:\\NODIR\\NEW.TXT", true, DosPathNotFound, ""},
      {"C:\\BBS\\MAKEVANT.DAT\\X", true, DosPathNotFound, ""},
      // Unmapped drive, escaping the drive's root, nothing at all.
      {"E:\\ANY.DAT", false, DosPathNotFound, ""},
      {"C:\\..\\ANY.DAT", true, DosPathNotFound, ""},
      {"C:\\BBS\\..\\..\\x", true, DosPathNotFound, ""},
      {"", false, DosPathNotFound, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string hostPath = "unchanged";
    const uint16_t code = MapDosName(drives, c.Name, c.ForCreate, hostPath);
    EXPECT_EQ(code, c.Code);
    if (c.Code == DosOk) {
      EXPECT_EQ(
          std::filesystem::path(hostPath).lexically_normal(),
          std::filesystem::path(c.Path.empty() ? dir.Path() : dir / c.Path).lexically_normal());
    } else {
      EXPECT_EQ(hostPath, "unchanged");
    }
  }
}

TEST_F(NameMappingTest, NamesWithoutDriveAreRelativeOrHostAbsolute) {
  const std::string previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  std::string hostPath;
  EXPECT_EQ(MapDosName(drives, "bbs\\makevant.dat", false, hostPath), DosOk);
  EXPECT_EQ(hostPath, "Bbs/MakeVant.Dat");
  EXPECT_EQ(MapDosName(drives,
                       "..\\" + std::filesystem::path(dir.Path()).filename().string() +
                           "\\BBS\\MAKEVANT.DAT",
                       false, hostPath),
            DosOk);
  EXPECT_EQ(MapDosName(drives, dir / "bbs/files/LIST.ZIP", false, hostPath), DosOk);
  EXPECT_EQ(hostPath, dir / "Bbs/Files/list.zip");
  std::filesystem::current_path(previous);
}

TEST_F(NameMappingTest, ALeadingBackslashNamesTheRootOfTheCurrentDrive) {
  const std::string previous = std::filesystem::current_path();
  std::string hostPath;
  // Inside drive C: (in a directory below its root), "\" is C:'s root and
  // ".." cannot leave it.
  std::filesystem::current_path(dir / "Bbs/Files");
  EXPECT_EQ(MapDosName(drives, "\\BBS\\MAKEVANT.DAT", false, hostPath), DosOk);
  EXPECT_EQ(std::filesystem::path(hostPath), std::filesystem::path(dir / "Bbs/MakeVant.Dat"));
  EXPECT_EQ(MapDosName(drives, "\\..\\x", true, hostPath), DosPathNotFound);
  // Inside drive D:, which lies inside C:'s directory, the innermost drive counts.
  std::filesystem::current_path(dir / "Data");
  EXPECT_EQ(MapDosName(drives, "\\ZENTORIX.DAT", false, hostPath), DosOk);
  EXPECT_EQ(std::filesystem::path(hostPath), std::filesystem::path(dir / "Data/ZENTORIX.DAT"));
  // A leading '/' is always a host path.
  EXPECT_EQ(MapDosName(drives, dir / "bbs/MAKEVANT.DAT", false, hostPath), DosOk);
  EXPECT_EQ(hostPath, dir / "Bbs/MakeVant.Dat");
  // Outside every mapped drive "\" is the host's root.
  std::filesystem::current_path("/");
  EXPECT_EQ(
      MapDosName(drives, "\\" + dir.Path().substr(1) + "\\BBS\\MAKEVANT.DAT", false, hostPath),
      DosOk);
  EXPECT_EQ(hostPath, dir / "Bbs/MakeVant.Dat");
  std::filesystem::current_path(previous);
}

TEST_F(NameMappingTest, AmongSeveralCaseMatchesTheSmallestNameWins) {
  WriteHostFile(dir / "Bbs/LIST.txt", "1");
  WriteHostFile(dir / "Bbs/List.txt", "2");
  std::string hostPath;
  EXPECT_EQ(MapDosName(drives, "C:\\BBS\\list.TXT", false, hostPath), DosOk);
  EXPECT_EQ(hostPath, dir / "Bbs/LIST.txt");
  // The exact name wins over every case match.
  EXPECT_EQ(MapDosName(drives, "C:\\BBS\\List.txt", false, hostPath), DosOk);
  EXPECT_EQ(hostPath, dir / "Bbs/List.txt");
}

TEST_F(NameMappingTest, DescribesWhereANameLeadsAndWhatIsMissing) {
  const std::string previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  const DriveMap withGone({{'C', dir.Path()}, {'G', dir / "Gone"}, {'R', "."}}, false);
  struct Case {
    std::string Name;
    std::string HostPath;  // relative to the directory; "-" for none
    std::string Missing;   // relative to the directory; "" for none
    char Drive;
    bool Mapped;
  };
  const Case cases[] = {
      {"C:\\BBS\\MAKEVANT.DAT", "Bbs/MakeVant.Dat", "", 'C', true},
      {"c:\\bbs\\new.txt", "Bbs/new.txt", "", 'C', true},  // a missing file, its directory found
      {"C:\\NODIR\\SUB\\X.DAT", "NODIR/SUB/X.DAT", "NODIR", 'C', true},
      {"C:\\bbs\\nodir\\X.DAT", "Bbs/nodir/X.DAT", "Bbs/nodir", 'C', true},
      {"C:NODIR\\X.DAT", "NODIR/X.DAT", "NODIR", 'C', true},
      // What follows the last directory found stands as written.
      {"C:\\BBS\\MAKEVANT.DAT\\X", "Bbs/MAKEVANT.DAT/X", "Bbs/MAKEVANT.DAT", 'C', true},
      // The drive's own directory is missing; a drive mapped relatively.
      {"G:\\X\\Y.DAT", "Gone/X/Y.DAT", "Gone", 'G', true},
      {"R:\\BBS\\MAKEVANT.DAT", "Bbs/MakeVant.Dat", "", 'R', true},
      // A drive without a mapping has no host path, nor has ".." above
      // the drive's root.
      {"E:\\ANY.DAT", "-", "", 'E', false},
      {"C:\\..\\ANY.DAT", "-", "", 'C', true},
      {"C:\\NODIR\\..\\..\\ANY.DAT", "-", "", 'C', true},
      {"C:\\NODIR\\..\\ANY.DAT", "ANY.DAT", "", 'C', true},
      {"e:", "-", "", 'E', false},
      // Names without a drive, relative to the current directory or host paths.
      {"bbs\\makevant.dat", "Bbs/MakeVant.Dat", "", 0, true},
      {"nodir\\x", "nodir/x", "nodir", 0, true},
      {dir / "nodir/x", "nodir/x", "nodir", 0, true},
      {"", "-", "", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const NameOnHost host = DescribeDosName(withGone, c.Name);
    EXPECT_EQ(host.HostPath, c.HostPath == "-" ? "" : dir / c.HostPath);
    EXPECT_EQ(host.MissingDirectory, c.Missing.empty() ? "" : dir / c.Missing);
    EXPECT_EQ(host.Drive, c.Drive);
    EXPECT_EQ(host.DriveMapped, c.Mapped);
  }
  std::filesystem::current_path(previous);
}

TEST_F(NameMappingTest, AChildsNameNeedsAHostPathButNotItsDirectories) {
  const DriveMap withGone({{'C', dir.Path()}, {'G', dir / "Gone"}}, false);
  struct Case {
    std::string Name;
    uint16_t Code;
    std::string HostPath;  // relative to the directory
  };
  const Case cases[] = {
      {"C:\\BBS\\MAKEVANT.DAT", DosOk, "Bbs/MakeVant.Dat"},
      {"C:\\bbs\\NEW.ZIP", DosOk, "Bbs/NEW.ZIP"},
      {"C:\\bbs\\NEW\\SUB\\NEW.ZIP", DosOk, "Bbs/NEW/SUB/NEW.ZIP"},
      {"C:\\BBS\\MAKEVANT.DAT\\X", DosOk, "Bbs/MAKEVANT.DAT/X"},  // the child's error
      {"G:\\X.ZIP", DosOk, "Gone/X.ZIP"},
      // What DOS makes of "." and ".." in a missing part: no ".." reaches
      // the child, which may create the directories it is given.
      {"C:\\NEW\\SUB\\..\\X.ZIP", DosOk, "NEW/X.ZIP"},
      {"C:\\NEW\\.\\A\\..\\SUB\\X.ZIP", DosOk, "NEW/SUB/X.ZIP"},
      {"C:\\bbs\\NEW\\SUB\\..\\..\\X\\Y.ZIP", DosOk, "Bbs/X/Y.ZIP"},
      {"C:\\..\\X.ZIP", DosPathNotFound, ""},
      {"C:\\NEW\\..\\..\\X.ZIP", DosPathNotFound, ""},
      {"Q:\\X.ZIP", DosPathNotFound, ""},
      {"", DosPathNotFound, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string hostPath = "unchanged";
    EXPECT_EQ(MapChildName(withGone, c.Name, hostPath), c.Code);
    EXPECT_EQ(hostPath, c.Code == DosOk ? dir / c.HostPath : "unchanged");
  }
}

TEST(DriveMap, TakesDrivesFromTheEnvironmentUnlessGivenPerInstance) {
  ::setenv("ZENTORIX_DRIVE_Q", "/from/env", 1);
  ::setenv("ZENTORIX_DRIVE_R", "/from/env/r", 1);
  const DriveMap withEnvironment({{'r', "/given"}}, true);
  const DriveMap withoutEnvironment({}, false);
  ::unsetenv("ZENTORIX_DRIVE_Q");
  ::unsetenv("ZENTORIX_DRIVE_R");
  EXPECT_EQ(withEnvironment.Directory('Q' - 'A').value_or(""), "/from/env");
  EXPECT_EQ(withEnvironment.Directory('R' - 'A').value_or(""), "/given");
  EXPECT_FALSE(withoutEnvironment.Directory('Q' - 'A').has_value());
  EXPECT_FALSE(withEnvironment.Directory(26).has_value());
}

}  // namespace
}  // namespace platform
