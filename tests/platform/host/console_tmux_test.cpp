// The terminal back end in a real terminal: tmux runs console_driver in an
// 80x25 pane; the test types with send-keys and reads the screen with
// capture-pane (characters, positions, colours) and the cursor with
// display, and checks that the terminal is usable after the driver ended.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/platform/tmux_pane.h"

namespace platform_test {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ConsoleInTmux, ScreenInputCursorAndTheEnd) {
  const std::string tmux = FindInPath("tmux");
  if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";
  const std::string driver = (BinaryDir() / "console_driver").string();
  ASSERT_EQ(access(driver.c_str(), X_OK), 0) << driver;

  struct Ending {
    const char* mode;
    const char* endLine;  // what the shell reports after the driver
  };
  const std::vector<Ending> endings = {
      {"normal", "driver ended 0"}, {"abort", "driver ended 134"},  // 128 + SIGABRT
  };
  const std::string full = "\xE2\x96\x88";   // DBh
  const std::string shade = "\xE2\x96\x91";  // B0h
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.mode);
    const std::string command =
        "stty -g > before; '" + driver + "' " + ending.mode +
        "; echo driver ended $?; stty -g > after; echo FINISHED; exec sleep 600";
    TempDir dir;
    TmuxPane pane(tmux, dir.Path(), command);
    ASSERT_TRUE(pane.WaitForText(5, 6, "Name:")) << pane.Row(6);

    // The screen: texts at their positions, code page 437 shades and blocks.
    struct Expect {
      int row, column;
      std::string text;
    };
    const std::vector<Expect> screen = {
        {1, 1, "Console driver"},
        {4, 20, "Configuration File Name: DRIVER.CFG"},
        {18, 15, Repeated(full, 3) + Repeated(shade, 47)},
        {19, 22, "Percent Complete"},
        {19, 61, "6%"},
    };
    const std::vector<std::string> rows = pane.Screen();
    for (const Expect& e : screen) {
      EXPECT_EQ(GlyphsAt(rows[e.row - 1], e.column, GlyphCount(e.text)), e.text) << "row " << e.row;
    }
    EXPECT_EQ(GlyphsAt(rows[3], 1, 19), std::string(19, ' '));
    EXPECT_EQ(GlyphsAt(rows[17], 65, 1), " ");  // the bar ends at column 64
    EXPECT_EQ(pane.Display("#{cursor_x},#{cursor_y},#{cursor_flag}"), "10,5,1");
    // Colours: yellow text, light green blocks, light magenta shades.
    const std::vector<std::string> coloured = pane.Screen(true);
    EXPECT_NE(coloured[3].find("\x1b[93mConfiguration File Name"), std::string::npos)
        << coloured[3];
    EXPECT_NE(coloured[17].find("\x1b[92m" + full), std::string::npos);
    EXPECT_NE(coloured[17].find("\x1b[95m" + shade), std::string::npos);

    // A line with a correction, then a key without echo.
    pane.Type("hellx");
    pane.Keys({"BSpace"});
    pane.Type("o");
    pane.Keys({"Enter"});
    ASSERT_TRUE(pane.WaitForText(5, 8, "Key:"));
    pane.Type("k");
    ASSERT_TRUE(pane.WaitForText(5, 10, "Line=[hello] Key=[k]")) << pane.Row(10);
    EXPECT_EQ(pane.Row(6), "    Name: hello");
    EXPECT_EQ(pane.Row(8), "    Key:");

    ASSERT_TRUE(pane.WaitForText(5, 12, "Cursor hidden"));
    EXPECT_TRUE(pane.WaitFor([&] { return pane.Display("#{cursor_flag}") == "0"; }));
    pane.Type("x");

    // After the end, whichever it was: cursor visible, input modes as before.
    ASSERT_TRUE(pane.WaitForAnywhere("FINISHED"));
    EXPECT_TRUE(pane.WaitForAnywhere(ending.endLine));
    EXPECT_EQ(pane.Display("#{cursor_flag}"), "1");
    const std::string before = ReadFile(dir / "before");
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(ReadFile(dir / "after"), before);
    // The shell's lines come in the terminal's own colours: no attributes left set.
    for (const std::string& row : pane.Screen(true)) {
      if (row.find("FINISHED") != std::string::npos) {
        EXPECT_EQ(row, "FINISHED");
      }
    }
  }
}

// Ctrl-C while break checking is off is dropped by the program, and the
// terminal must not drop the output already written either: the console
// writes only cells that changed, so whatever the terminal threw away would
// never be drawn again.
TEST(ConsoleInTmux, CtrlCWithBreakCheckingOffLosesNoOutput) {
  const std::string tmux = FindInPath("tmux");
  if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";
  const std::string stty = FindInPath("stty");
  const std::string driver = (BinaryDir() / "console_driver").string();
  ASSERT_EQ(access(driver.c_str(), X_OK), 0) << driver;
  // The pane's shell outlives the Ctrl-Cs (a trap, not an ignored signal,
  // so that the driver starts with the signal's default disposition).
  TempDir dir;
  TmuxPane pane(tmux, dir.Path(),
                "trap : INT; '" + driver + "' flood; echo driver ended $?; exec sleep 600");
  ASSERT_TRUE(pane.WaitForText(1, 1, "Flood"));
  // The terminal's own setting while the program runs: no flush on a signal.
  const std::string tty = pane.Display("#{pane_tty}");
  if (!stty.empty()) {
    const std::string modes = CaptureOutput({stty, "-F", tty, "-a"});
    EXPECT_NE(modes.find(" noflsh"), std::string::npos) << modes;
    EXPECT_EQ(modes.find("-noflsh"), std::string::npos) << modes;
  }
  // Ctrl-C after Ctrl-C while the rows are rewritten, for a while.
  const std::vector<std::string> presses(50, "C-c");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < end) pane.Keys(presses);
  std::ofstream(dir / "STOP") << "stop";
  // Lost output can be the last frame itself: then the text never comes.
  EXPECT_TRUE(pane.WaitForText(5, 22, "Flood done")) << pane.Row(22);
  const std::vector<std::string> rows = pane.Screen();
  for (int row = 5; row <= 20; ++row) {
    EXPECT_EQ(GlyphsAt(rows[row - 1], 5, 70), std::string(70, static_cast<char>('A' + row - 5)))
        << "row " << row;
  }
  EXPECT_EQ(GlyphsAt(rows[0], 1, 5), "Flood");
  pane.Type("x");
  EXPECT_TRUE(pane.WaitForAnywhere("driver ended 0"));
}

}  // namespace
}  // namespace platform_test
