#include "listbuilder/command_tail.h"

#include <gtest/gtest.h>

#include <string>

namespace listbuilder {
namespace {

TEST(BuildCompressionCommand, SplitsProgramAndSwitches) {
  struct Case {
    std::string Setting;
    std::string Program;
    std::string Tail;
  } cases[] = {
      {"C:\\UTIL\\PACK.EXE -a", "C:\\UTIL\\PACK.EXE",
       "-a C:\\FILES\\NEW\\LIST.ZIP C:\\BBS\\LIST.TXT"},
      {"C:\\UTIL\\PACK.EXE", "C:\\UTIL\\PACK.EXE", " C:\\FILES\\NEW\\LIST.ZIP C:\\BBS\\LIST.TXT"},
      // A blank as the last character: run whole, blank included, no switches.
      {"C:\\UTIL\\PACK.EXE ", "C:\\UTIL\\PACK.EXE ", " C:\\FILES\\NEW\\LIST.ZIP C:\\BBS\\LIST.TXT"},
      // Only the first blank separates: further blanks stay in the switches.
      {"C:\\UTIL\\PACK.EXE -a -ex", "C:\\UTIL\\PACK.EXE",
       "-a -ex C:\\FILES\\NEW\\LIST.ZIP C:\\BBS\\LIST.TXT"},
      {"C:\\UTIL\\PACK.EXE  -a", "C:\\UTIL\\PACK.EXE",
       " -a C:\\FILES\\NEW\\LIST.ZIP C:\\BBS\\LIST.TXT"},
      {"zip -j -q", "zip", "-j -q C:\\FILES\\NEW\\LIST.ZIP C:\\BBS\\LIST.TXT"},
      {" -a", "", "-a C:\\FILES\\NEW\\LIST.ZIP C:\\BBS\\LIST.TXT"},
      {"", "", " C:\\FILES\\NEW\\LIST.ZIP C:\\BBS\\LIST.TXT"},
  };
  for (const Case& c : cases) {
    CompressionCommand command =
        BuildCompressionCommand(c.Setting, "C:\\FILES\\NEW\\", "LIST.ZIP", "C:\\BBS\\", "LIST.TXT");
    EXPECT_EQ(command.ProgramPath.View(), c.Program) << "setting \"" << c.Setting << "\"";
    EXPECT_EQ(command.CommandTail.View(), c.Tail) << "setting \"" << c.Setting << "\"";
    // The parts: the switches as the tail begins, then the two paths.
    EXPECT_EQ(command.Switches + " " + command.ArchivePath + " " + command.ListingPath, c.Tail);
    EXPECT_EQ(command.ArchivePath, "C:\\FILES\\NEW\\LIST.ZIP");
    EXPECT_EQ(command.ListingPath, "C:\\BBS\\LIST.TXT");
  }
}

// The paths are parts of their own, whatever they hold: blanks and a
// leading '-' in a directory do not make switches of them.
TEST(BuildCompressionCommand, KeepsEachPathOnePart) {
  CompressionCommand command = BuildCompressionCommand("C:\\PACK.EXE -a", "-T -TT prog\\",
                                                       "MY LIST.ZIP", "C:\\B B\\", "L.TXT");
  EXPECT_EQ(command.CommandTail.View(), "-a -T -TT prog\\MY LIST.ZIP C:\\B B\\L.TXT");
  EXPECT_EQ(command.Switches, "-a");
  EXPECT_EQ(command.ArchivePath, "-T -TT prog\\MY LIST.ZIP");
  EXPECT_EQ(command.ListingPath, "C:\\B B\\L.TXT");
}

// With every setting at its longest the tail holds 225 characters; longer
// parts (the function takes any text) are cut at 255.
TEST(BuildCompressionCommand, CutsTheTailTo255Characters) {
  const std::string setting = "P " + std::string(65, 's');              // 67 characters
  const std::string areaDir = "C:\\" + std::string(63, 'A') + "\\";     // 67 characters
  const std::string listingDir = "D:\\" + std::string(63, 'L') + "\\";  // 67 characters
  const std::string longest =
      std::string(65, 's') + " " + areaDir + "ARCHIVE1.ZIP" + " " + listingDir + "LISTING1.TXT";
  CompressionCommand command =
      BuildCompressionCommand(setting, areaDir, "ARCHIVE1.ZIP", listingDir, "LISTING1.TXT");
  EXPECT_EQ(command.ProgramPath.View(), "P");
  EXPECT_EQ(command.CommandTail.View(), longest);
  EXPECT_EQ(longest.size(), 225u);

  const std::string longDir = "E:\\" + std::string(196, 'D') + "\\";  // 200 characters
  const std::string full =
      std::string(65, 's') + " " + longDir + "ARCHIVE1.ZIP" + " " + listingDir + "LISTING1.TXT";
  ASSERT_GT(full.size(), CommandTailLength);
  CompressionCommand cut =
      BuildCompressionCommand(setting, longDir, "ARCHIVE1.ZIP", listingDir, "LISTING1.TXT");
  EXPECT_EQ(cut.CommandTail.View(), full.substr(0, CommandTailLength));
  // The parts are what the cut left: here it falls inside the archive's
  // path, and no listing part is left at all.
  EXPECT_EQ(cut.Switches, std::string(65, 's'));
  EXPECT_EQ(cut.ArchivePath, (longDir + "ARCHIVE1.ZIP").substr(0, CommandTailLength - 66));
  EXPECT_EQ(cut.ListingPath, "");

  // A cut inside the listing's path leaves its beginning.
  const std::string longListing = "D:\\" + std::string(96, 'L') + "\\";  // 100 characters
  CompressionCommand inListing =
      BuildCompressionCommand(setting, areaDir, "ARCHIVE1.ZIP", longListing, "LISTING1.TXT");
  const std::size_t listingStart = 65 + 1 + areaDir.size() + 12 + 1;
  EXPECT_EQ(inListing.ArchivePath, areaDir + "ARCHIVE1.ZIP");
  EXPECT_EQ(inListing.ListingPath,
            (longListing + "LISTING1.TXT").substr(0, CommandTailLength - listingStart));
  EXPECT_EQ(inListing.Switches + " " + inListing.ArchivePath + " " + inListing.ListingPath,
            inListing.CommandTail.View());
}

}  // namespace
}  // namespace listbuilder
