// The setup screen and the progress screen of build/bin/zentorix in a real
// terminal (tmux): answers typed with send-keys, texts, colours and the
// cursor read back with capture-pane and display-message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/listbuilder/bbs_fixture.h"
#include "tests/listbuilder/tmux_support.h"

namespace listbuilder_test {
namespace {

constexpr const char* EndMarker = "ZENTORIX ENDED ";

std::string TmuxOrSkip() {
  return FindInPath("tmux");
}

// The shell command of the pane: the program, then its exit code without a
// line end (so that the screen does not scroll), then a wait so that the
// pane stays to be read.
std::string PaneCommand() {
  return "'" + (BinaryDir() / "zentorix").string() + "'; printf '" + EndMarker +
         "%s' \"$?\"; exec sleep 600";
}

// The colour of a screen cell, from a capture with colours.
int Colour(const std::vector<std::string>& coloured, int column, int row) {
  return ColourAt(coloured[static_cast<std::size_t>(row - 1)], column);
}

TEST(ScreensInTerminal, SetupScreenPlacesPromptsAnswersAndRefusals) {
  const std::string tmux = TmuxOrSkip();
  if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  BbsFixture fixture;
  fixture.Records = {FixtureRecord(1, "ONE.ZIP", 1000, "The only file")};
  WriteFixture(dir.Path(), fixture);
  fs::remove(dir / "ZENTORIX.CFG");  // the setup screen comes up

  TmuxPane pane(tmux, dir.Path(), PaneCommand());
  ASSERT_TRUE(pane.WaitForText(5, 6, "1. Full Path to MAKEVANT.DAT: ")) << pane.Row(6);
  {
    const std::vector<std::string> coloured = pane.Screen(true);
    EXPECT_EQ(pane.At(25, 1, 29), "ZENTORIX File Listing Builder");
    EXPECT_EQ(Colour(coloured, 25, 1), 9) << coloured[0];
    EXPECT_EQ(pane.At(20, 4, 37), "Configuration File Name: ZENTORIX.CFG");
    EXPECT_EQ(Colour(coloured, 20, 4), 14) << coloured[3];
    EXPECT_EQ(Colour(coloured, 45, 4), 14);
    EXPECT_EQ(Colour(coloured, 5, 6), 14);
  }
  EXPECT_TRUE(pane.WaitForCursor("35,6"));

  // 1: placed once. An empty answer is refused and asked again where the
  // line end left the cursor, at the start of row 7.
  pane.Enter();
  EXPECT_TRUE(pane.WaitForCursor("1,7"));
  pane.Answer("C:\\BBS");

  // 2: placed once, an empty answer accepted.
  ASSERT_TRUE(pane.WaitForText(5, 8, "2. Up to 999 File Area Numbers to Exclude"));
  EXPECT_TRUE(pane.WaitForCursor("8,9"));
  pane.Enter();

  // 3: placed each try; " y" is refused, "yes" taken as Y.
  ASSERT_TRUE(
      pane.WaitForText(5, 10, "3. Freshen Date, Time, File Size of Compressed File? Y/N: "));
  EXPECT_TRUE(pane.WaitForCursor("64,10"));
  pane.Type(" y");
  EXPECT_TRUE(pane.WaitForCursor("66,10"));
  pane.Enter();
  EXPECT_TRUE(pane.WaitForCursor("64,10"));
  pane.Answer("yes");

  // 4: placed each try: after the refused empty answer the answer is typed
  // at column 8, row 13 again.
  ASSERT_TRUE(
      pane.WaitForText(5, 12, "4. Name of file compression utility program with Full Path"));
  EXPECT_TRUE(pane.WaitForCursor("8,13"));
  pane.Enter();
  pane.Answer("/bin/true");

  const struct {
    int PromptRow;
    const char* Prompt;
    const char* Cursor;
    std::vector<std::string> Attempts;  // the last one is accepted
  } rest[] = {
      {15, "5. Name of Compressed File as listed in ZENTORIX.DAT: ", "59,15", {"list.zip"}},
      {17, "6. Full Path for Location of .TXT file: ", "45,17", {"C:\\LISTS"}},
      {19, "7. Name for Text File: ", "28,19", {"LIST.TXT"}},
      {21, "8. Erase Text File after compressing? Y/N: ", "48,21", {"n"}},
      {23, "9. Single or Double Line Listing S/D: ", "43,23", {"x", "s"}},
  };
  for (const auto& question : rest) {
    SCOPED_TRACE(question.Prompt);
    ASSERT_TRUE(pane.WaitForText(5, question.PromptRow, question.Prompt))
        << pane.Row(question.PromptRow);
    for (const std::string& attempt : question.Attempts) {
      EXPECT_TRUE(pane.WaitForCursor(question.Cursor));
      pane.Answer(attempt);
    }
  }
  // The answers stand where they were typed.
  EXPECT_EQ(pane.At(1, 7, 6), "C:\\BBS");
  EXPECT_EQ(pane.At(64, 10, 3), "yes");
  EXPECT_EQ(pane.At(8, 13, 9), "/bin/true");

  // The line end of answer 9 and one more: the confirmation on row 25.
  const std::string confirm = "        Press \"C\" to Continue or any other Key to Redo ";
  ASSERT_TRUE(pane.WaitForText(1, 25, confirm)) << pane.Row(25);
  EXPECT_EQ(Colour(pane.Screen(true), 9, 25), 12);
  EXPECT_EQ(pane.At(43, 23, 1), "s") << "the refused x was typed over at the same place";
  pane.Type("c");
  ASSERT_TRUE(pane.WaitForAnywhere(EndMarker));
  EXPECT_TRUE(pane.WaitForAnywhere(std::string(EndMarker) + "0"));
  EXPECT_EQ(ReadWhole(dir / "ZENTORIX.CFG"),
            "C:\\BBS\\\r\n\r\nY\r\n/bin/true\r\nLIST.ZIP\r\nC:\\LISTS\\\r\nLIST.TXT\r\nN\r\nS\r\n");
  EXPECT_TRUE(fs::exists(dir / FixtureListing));
}

TEST(ScreensInTerminal, ProgressBarAfterOneThreeAndAHundredKeys) {
  const std::string tmux = TmuxOrSkip();
  if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";
  const struct {
    int Keys;
    int Cells;
  } cases[] = {{1, 1}, {3, 3}, {100, 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Keys) + " keys");
    ScratchDir dir;
    BbsFixture fixture;
    fixture.Config.ListingStyle = 'S';
    for (int i = 0; i < c.Keys; ++i) {
      fixture.Records.push_back(FixtureRecord(1, "F" + std::to_string(i) + ".ZIP", 10, "File"));
    }
    WriteFixture(dir.Path(), fixture);

    TmuxPane pane(tmux, dir.Path(), PaneCommand());
    ASSERT_TRUE(pane.WaitForAnywhere(std::string(EndMarker) + "0")) << pane.Row(20);
    const std::vector<std::string> rows = pane.Screen();
    EXPECT_EQ(GlyphsAt(rows[3], 20, 37), "Configuration File Name: ZENTORIX.CFG");
    EXPECT_EQ(GlyphsAt(rows[14], 15, 50), "                                                 1");
    EXPECT_EQ(GlyphsAt(rows[15], 15, 50), "         2         4         6         8         0");
    EXPECT_EQ(GlyphsAt(rows[16], 15, 50), "2        0         0         0         0         0");
    EXPECT_EQ(GlyphsAt(rows[17], 15, 50),
              Repeated(FullBlock, c.Cells) + Repeated(LightShade, 50 - c.Cells));
    EXPECT_EQ(GlyphsAt(rows[18], 22, 37), "Percent Complete-Reading ZENTORIX.DAT");
    EXPECT_EQ(GlyphsAt(rows[18], 61, 4), "100%");
    EXPECT_EQ(GlyphsAt(rows[19], 27, 15), "Finishing Up...");
    // Two more line ends after the finishing line, then the compression
    // step's: the fixture has no archive record, and the line saying so
    // stands on row 24.
    for (int row : {21, 22, 23}) {
      EXPECT_EQ(rows[static_cast<std::size_t>(row - 1)], "") << "row " << row;
    }
    EXPECT_EQ(GlyphsAt(rows[23], 1, 14), "No record for ");
    const std::vector<std::string> coloured = pane.Screen(true);
    EXPECT_EQ(Colour(coloured, 64, 15), 9);
    EXPECT_EQ(Colour(coloured, 15, 17), 9);
    EXPECT_EQ(Colour(coloured, 15, 18), 10);
    EXPECT_EQ(Colour(coloured, 14 + c.Cells, 18), 10);
    if (c.Cells < 50) {
      EXPECT_EQ(Colour(coloured, 15 + c.Cells, 18), 13);
    }
    EXPECT_EQ(Colour(coloured, 22, 19), 10);
    EXPECT_EQ(Colour(coloured, 61, 19), 10);
    EXPECT_TRUE(pane.CursorShown()) << "the cursor shape is restored at the end";
  }
}

// The screens need 80x25. A smaller terminal gets the plain lines of a run
// without a terminal, a line that says why, and the terminal's own echo of
// the answers (each shown once).
TEST(ScreensInTerminal, ASmallTerminalGetsPlainLines) {
  const std::string tmux = TmuxOrSkip();
  if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  BbsFixture fixture;
  fixture.Records = {FixtureRecord(1, "ONE.ZIP", 1000, "The only file")};
  WriteFixture(dir.Path(), fixture);
  fs::remove(dir / "ZENTORIX.CFG");

  TmuxPane pane(tmux, dir.Path(), PaneCommand(), 70, 20);
  const std::string note =
      "The terminal has 70 columns and 20 rows; the screens need 80 by 25, so the run";
  ASSERT_TRUE(pane.WaitForAnywhere("1. Full Path to MAKEVANT.DAT:")) << pane.Row(1);
  EXPECT_EQ(pane.Row(1), note.substr(0, 70));
  const auto count = [&](const std::string& text) {
    int found = 0;
    for (const std::string& row : pane.Screen()) {
      for (std::size_t at = row.find(text); at != std::string::npos; at = row.find(text, at + 1)) {
        ++found;
      }
    }
    return found;
  };
  pane.Answer("C:\\BBS");
  ASSERT_TRUE(pane.WaitForAnywhere("2. Up to 999 File Area Numbers to Exclude"));
  EXPECT_EQ(count("1. Full Path to MAKEVANT.DAT: C:\\BBS"), 1);
  EXPECT_EQ(count("C:\\BBS"), 1);
  for (const char* answer : {"", "Y", "/bin/true", "list.zip", "C:\\LISTS", "LIST.TXT", "N", "S"}) {
    pane.Answer(answer);
  }
  ASSERT_TRUE(pane.WaitForAnywhere("Press \"C\" to Continue"));
  EXPECT_EQ(count("LIST.TXT"), 1);
  pane.Answer("C");
  ASSERT_TRUE(pane.WaitForAnywhere(std::string(EndMarker) + "0")) << pane.Row(20);
  const std::vector<std::string> rows = pane.Screen();
  std::string screen;
  for (const std::string& row : rows) screen += row + "\n";
  // The progress comes as lines, with no bar of blocks.
  EXPECT_NE(screen.find("\n100%\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Finishing Up..."), std::string::npos) << screen;
  EXPECT_EQ(screen.find(FullBlock), std::string::npos) << screen;
  EXPECT_EQ(ReadWhole(dir / "ZENTORIX.CFG"),
            "C:\\BBS\\\r\n\r\nY\r\n/bin/true\r\nLIST.ZIP\r\nC:\\LISTS\\\r\nLIST.TXT\r\nN\r\nS\r\n");
  EXPECT_TRUE(fs::exists(dir / FixtureListing));
}

}  // namespace
}  // namespace listbuilder_test
