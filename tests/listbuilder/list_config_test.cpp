#include "listbuilder/list_config.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/doubles/fault_platform.h"
#include "platform/rt_files.h"
#include "tests/listbuilder/station_test_support.h"

namespace listbuilder {
namespace {

class ListConfigTest : public listbuilder_test::StationTest {};

// The first nine members follow the order of the lines in the file, and the table below fills them
// by position, so reordering them would silently mismatch the cases. The three flags are answers
// computed from the switch characters: only a capital Y or S sets one, so 'y' is kept as read yet
// counts as off.
struct Expected {
  std::string SetupDataPath, ExcludeAreas;
  char Freshen;
  std::string Compressor, Archive, ListingDir, ListingName;
  char Erase, Style;
  bool FreshenSet, EraseSet, SingleLines;
};

// Values are taken exactly as they stand in the file.
TEST_F(ListConfigTest, ReadsTheNineLinesAsWritten) {
  const std::string full =
      "C:\\BBS\\\r\n5 9 12\r\nY\r\nC:\\UTIL\\PKZIP.EXE -a\r\nLIST.ZIP\r\nC:\\TXT\\\r\n"
      "LIST.TXT\r\nY\r\nS\r\n";
  // Longer than both the 67-character paths and the 12-character names, so one string shows either
  // cut; the 300-character line does the same for the 255 limit. The rest of a cut line must be
  // skipped, or it would be taken for the next setting.
  const std::string long80(80, 'L');
  const std::string long300(300, 'x');
  struct Case {
    const char* Name;
    std::string Content;
    // A switch is the first character of its line: "yes" gives 'y', an empty line gives its
    // carriage return, and a line past the end of the file gives '\x1A'.
    Expected Want;
  } cases[] = {
      {"full",
       full,
       {"C:\\BBS\\", "5 9 12", 'Y', "C:\\UTIL\\PKZIP.EXE -a", "LIST.ZIP", "C:\\TXT\\", "LIST.TXT",
        'Y', 'S', true, true, true}},
      {"lower-case switches",
       "C:\\BBS\\\r\n\r\nyes\r\nPK\r\nlist.zip\r\nC:\\\r\nl.txt\r\ny\r\ns\r\n",
       {"C:\\BBS\\", "", 'y', "PK", "list.zip", "C:\\", "l.txt", 'y', 's', false, false, false}},
      {"no completion",
       "C:\\BBS\r\n\r\nN\r\n zip \r\n a \r\nC:\\TXT\r\nX\r\nN\r\nD\r\n",
       {"C:\\BBS", "", 'N', " zip ", " a ", "C:\\TXT", "X", 'N', 'D', false, false, false}},
      {"three lines",
       "C:\\BBS\\\r\n1-4\r\nY\r\n",
       {"C:\\BBS\\", "1-4", 'Y', "", "", "", "", '\x1A', '\x1A', true, false, false}},
      {"no final line end",
       "A\r\n\r\nN\r\nB\r\nC\r\nD\r\nE\r\nN\r\nS",
       {"A", "", 'N', "B", "C", "D", "E", 'N', 'S', false, false, true}},
      {"empty switch lines",
       "A\r\n\r\n\r\nB\r\nC\r\nD\r\nE\r\n\r\n\r\n",
       {"A", "", '\r', "B", "C", "D", "E", '\r', '\r', false, false, false}},
      {"empty file", "", {"", "", '\x1A', "", "", "", "", '\x1A', '\x1A', false, false, false}},
      {"line feeds only",
       "A\nB\nY\nC\nD\nE\nF\nY\nS\n",
       {"A", "B", 'Y', "C", "D", "E", "F", 'Y', 'S', true, true, true}},
      {"long lines are cut",
       long80 + "\r\n" + long300 + "\r\nNo\r\n" + long80 + "\r\n" + long80 + "\r\n" + long80 +
           "\r\n" + long80 + "\r\nNo\r\nSingle\r\nextra line\r\n",
       {std::string(67, 'L'), std::string(255, 'x'), 'N', std::string(67, 'L'),
        std::string(12, 'L'), std::string(67, 'L'), std::string(12, 'L'), 'N', 'S', false, false,
        true}},
  };
  for (const Case& c : cases) {
    WriteHostFile("ZENTORIX.CFG", c.Content);
    // Fresh for each case, so a value left by the previous file cannot hide a line that was not
    // read.
    ListConfig config;
    bool opened = false;
    ASSERT_EQ(ReadConfigFile("C:\\ZENTORIX.CFG", config, opened), platform::IoOk) << c.Name;
    ASSERT_TRUE(opened) << c.Name;
    const Expected& w = c.Want;
    EXPECT_EQ(config.SetupDataPath.View(), w.SetupDataPath) << c.Name;
    EXPECT_EQ(config.ExcludeAreas.View(), w.ExcludeAreas) << c.Name;
    EXPECT_EQ(config.FreshenArchive, w.Freshen) << c.Name;
    EXPECT_EQ(config.CompressorCommand.View(), w.Compressor) << c.Name;
    EXPECT_EQ(config.ArchiveName.View(), w.Archive) << c.Name;
    EXPECT_EQ(config.ListingDir.View(), w.ListingDir) << c.Name;
    EXPECT_EQ(config.ListingName.View(), w.ListingName) << c.Name;
    EXPECT_EQ(config.EraseListing, w.Erase) << c.Name;
    EXPECT_EQ(config.ListingStyle, w.Style) << c.Name;
    EXPECT_EQ(config.FreshenSet(), w.FreshenSet) << c.Name;
    EXPECT_EQ(config.EraseSet(), w.EraseSet) << c.Name;
    EXPECT_EQ(config.SingleLines(), w.SingleLines) << c.Name;
  }
}

TEST_F(ListConfigTest, AFileThatDoesNotOpenIsNoError) {
  for (const char* name : {"C:\\MISSING.CFG", "C:\\NODIR\\ZENTORIX.CFG", "Q:\\ZENTORIX.CFG"}) {
    ListConfig config;
    config.ArchiveName.Assign("KEPT");
    // Starts true so that the check below proves the call itself cleared it.
    bool opened = true;
    EXPECT_EQ(ReadConfigFile(name, config, opened), platform::IoOk) << name;
    EXPECT_FALSE(opened) << name;
    EXPECT_EQ(config.ArchiveName.View(), "KEPT") << name;
  }
}

TEST_F(ListConfigTest, SavesNineLinesExactly) {
  ListConfig config;
  config.SetupDataPath.Assign("C:\\BBS\\");
  config.FreshenArchive = 'Y';
  config.CompressorCommand.Assign("C:\\UTIL\\PKZIP.EXE -a -ex");
  config.ArchiveName.Assign("LIST.ZIP");
  config.ListingDir.Assign("C:\\TXT\\");
  config.ListingName.Assign("LIST.TXT");
  config.EraseListing = 'N';
  config.ListingStyle = 'D';
  // Far longer than the nine lines, so any old bytes left behind the new text would show in the
  // comparison.
  WriteHostFile("ZENTORIX.CFG", std::string(5000, 'o'));  // replaced
  ASSERT_EQ(SaveConfigFile("C:\\ZENTORIX.CFG", config), platform::IoOk);
  EXPECT_EQ(ReadHostFile("ZENTORIX.CFG"),
            "C:\\BBS\\\r\n\r\nY\r\nC:\\UTIL\\PKZIP.EXE -a -ex\r\nLIST.ZIP\r\nC:\\TXT\\\r\n"
            "LIST.TXT\r\nN\r\nD\r\n");

  // Read back, the same settings.
  ListConfig again;
  bool opened = false;
  ASSERT_EQ(ReadConfigFile("C:\\ZENTORIX.CFG", again, opened), platform::IoOk);
  EXPECT_EQ(ConfigFileText(again), ConfigFileText(config));

  // Unlike reading, saving into a missing directory is an error.
  EXPECT_EQ(SaveConfigFile("C:\\NODIR\\ZENTORIX.CFG", config), platform::DosPathNotFound);
}

// Failures after the file opened stop the program with their number.
TEST_F(ListConfigTest, ReadAndWriteFailuresAnswerTheirNumber) {
  ListConfig config;
  config.SetupDataPath.Assign("C:\\BBS\\");
  config.FreshenArchive = config.EraseListing = 'N';
  config.ListingStyle = 'D';
  WriteHostFile("ZENTORIX.CFG", ConfigFileText(config));
  struct Case {
    const char* Name;
    bool Save;
    platform::RequestKind Kind;
    bool Critical;
    uint16_t Code;  // DOS error or critical code
    // A plain DOS error comes back unchanged, while a critical error is translated: drive not
    // ready becomes IoDriveNotReady.
    uint16_t Result;
  } cases[] = {
      {"read fails", false, platform::RequestKind::Read, false, platform::DosAccessDenied,
       platform::DosAccessDenied},
      {"drive not ready while reading", false, platform::RequestKind::Read, true,
       platform::CritDriveNotReady, platform::IoDriveNotReady},
      {"write fails", true, platform::RequestKind::Write, false, platform::DosAccessDenied,
       platform::DosAccessDenied},
      {"create fails", true, platform::RequestKind::Create, false, platform::DosAccessDenied,
       platform::DosAccessDenied},
  };
  for (const Case& c : cases) {
    // A new layer for each case, so the fault is aimed at request number 1 of its kind and no
    // earlier fault remains armed.
    platform::FaultPlatform faults(Host());
    platform::SetServices(&faults);
    if (c.Critical) {
      faults.CriticalRequest(c.Kind, 1, static_cast<uint8_t>(c.Code));
    } else {
      faults.FailRequest(c.Kind, 1, c.Code);
    }
    ListConfig read;
    bool opened = false;
    uint16_t result = c.Save ? SaveConfigFile("C:\\OTHER.CFG", config)
                             : ReadConfigFile("C:\\ZENTORIX.CFG", read, opened);
    EXPECT_EQ(result, c.Result) << c.Name;
    if (!c.Save) {
      // Tells a failed read apart from a missing file, which leaves this false.
      EXPECT_TRUE(opened) << c.Name;
    }
    platform::SetServices(&Host());
  }
  // A disk that takes fewer bytes than written.
  platform::FaultPlatform faults(Host());
  platform::SetServices(&faults);
  // The write reports no DOS error, only 3 bytes taken; the saver must compare counts to notice.
  faults.ShortWrite(1, 3);
  EXPECT_EQ(SaveConfigFile("C:\\OTHER.CFG", config), platform::IoDiskFull);
  platform::SetServices(&Host());
}

TEST(ConfigDisplayName, CutsTo12) {
  EXPECT_EQ(ConfigDisplayName("ZENTORIX.CFG"), "ZENTORIX.CFG");
  // The cut keeps the front, not the file name: "C:\BBS\" is 7 characters, leaving 5 for "CONFI".
  // The plain name above is exactly 12 and stays whole.
  EXPECT_EQ(ConfigDisplayName("C:\\BBS\\CONFIG\\ZENTORIX.CFG"), "C:\\BBS\\CONFI");
  EXPECT_EQ(ConfigDisplayName(""), "");
}

}  // namespace
}  // namespace listbuilder
