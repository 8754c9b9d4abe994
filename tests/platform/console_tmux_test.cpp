// The terminal back end in a real terminal: tmux runs console_driver in an
// 80x25 pane; the test types with send-keys and reads the screen with
// capture-pane (characters, positions, colours) and the cursor with
// display, and checks that the terminal is usable after the driver ended.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr auto WaitLimit = std::chrono::seconds(20);  // a loaded CI machine is slow
constexpr auto PollPause = std::chrono::milliseconds(30);

std::string FindInPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::string BinaryDir() {
  if (const char* bin = std::getenv("ZENTORIX_BIN"); bin != nullptr) return bin;
  return fs::read_symlink("/proc/self/exe").parent_path();
}

// Runs a program with arguments (no shell) and answers its standard output.
std::string Run(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<std::size_t>(got));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return out;
}

// The characters of a captured line from a column on (columns from 1), as UTF-8.
std::string CellsAt(const std::string& line, int column, int count) {
  std::string cells;
  int index = 1;
  for (std::size_t i = 0; i < line.size();) {
    std::size_t length = 1;
    const auto lead = static_cast<unsigned char>(line[i]);
    if (lead >= 0xF0)
      length = 4;
    else if (lead >= 0xE0)
      length = 3;
    else if (lead >= 0xC0)
      length = 2;
    if (index >= column && index < column + count) cells += line.substr(i, length);
    i += length;
    ++index;
  }
  return cells;
}

int GlyphCount(const std::string& text) {
  int count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

std::string Repeat(const std::string& glyph, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += glyph;
  return text;
}

class TmuxPane {
 public:
  TmuxPane(std::string tmux, const std::string& command) : tmux_(std::move(tmux)) {
    char pattern[] = "/tmp/console_tmux_XXXXXX";
    dir_ = mkdtemp(pattern);
    socket_ = dir_ + "/socket";
    Tmux({"-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25", "-e", "LANG=C.UTF-8",
          "-c", dir_, command});
  }
  ~TmuxPane() {
    Tmux({"kill-server"});
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const std::string& Dir() const { return dir_; }

  std::string Tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), {tmux_, "-S", socket_});
    return Run(args);
  }
  std::vector<std::string> Screen(bool colours = false) const {
    std::vector<std::string> args = {"capture-pane", "-p"};
    if (colours) args.push_back("-e");
    std::stringstream text(Tmux(args));
    std::vector<std::string> rows;
    std::string row;
    while (std::getline(text, row)) rows.push_back(row);
    rows.resize(25);
    return rows;
  }
  std::string Row(int row) const { return Screen()[row - 1]; }
  std::string Display(const std::string& format) const {
    std::string out = Tmux({"display", "-p", format});
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  void Keys(const std::vector<std::string>& keys) const {
    std::vector<std::string> args = {"send-keys"};
    args.insert(args.end(), keys.begin(), keys.end());
    Tmux(args);
  }
  void Literal(const std::string& text) const { Tmux({"send-keys", "-l", text}); }

  // Waits (bounded) until the condition holds; answers whether it did.
  bool WaitFor(const std::function<bool()>& condition) const {
    const auto end = std::chrono::steady_clock::now() + WaitLimit;
    while (std::chrono::steady_clock::now() < end) {
      if (condition()) return true;
      std::this_thread::sleep_for(PollPause);
    }
    return condition();
  }
  bool WaitForText(int row, int column, const std::string& text) const {
    return WaitFor([&] { return CellsAt(Row(row), column, GlyphCount(text)) == text; });
  }
  bool WaitForAnywhere(const std::string& text) const {
    return WaitFor([&] {
      for (const std::string& row : Screen()) {
        if (row.find(text) != std::string::npos) return true;
      }
      return false;
    });
  }

 private:
  std::string tmux_;
  std::string dir_;
  std::string socket_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ConsoleInTmux, ScreenInputCursorAndTheEnd) {
  const std::string tmux = FindInPath("tmux");
  if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";
  const std::string driver = BinaryDir() + "/console_driver";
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
    TmuxPane pane(tmux, command);
    ASSERT_TRUE(pane.WaitForText(6, 5, "Name:")) << pane.Row(6);

    // The screen: texts at their positions, code page 437 shades and blocks.
    struct Expect {
      int row, column;
      std::string text;
    };
    const std::vector<Expect> screen = {
        {1, 1, "Console driver"},
        {4, 20, "Configuration File Name: DRIVER.CFG"},
        {18, 15, Repeat(full, 3) + Repeat(shade, 47)},
        {19, 22, "Percent Complete"},
        {19, 61, "6%"},
    };
    const std::vector<std::string> rows = pane.Screen();
    for (const Expect& e : screen) {
      EXPECT_EQ(CellsAt(rows[e.row - 1], e.column, GlyphCount(e.text)), e.text) << "row " << e.row;
    }
    EXPECT_EQ(CellsAt(rows[3], 1, 19), std::string(19, ' '));
    EXPECT_EQ(CellsAt(rows[17], 65, 1), "");  // the bar ends at column 64
    EXPECT_EQ(pane.Display("#{cursor_x},#{cursor_y},#{cursor_flag}"), "10,5,1");
    // Colours: yellow text, light green blocks, light magenta shades.
    const std::vector<std::string> coloured = pane.Screen(true);
    EXPECT_NE(coloured[3].find("\x1b[93mConfiguration File Name"), std::string::npos)
        << coloured[3];
    EXPECT_NE(coloured[17].find("\x1b[92m" + full), std::string::npos);
    EXPECT_NE(coloured[17].find("\x1b[95m" + shade), std::string::npos);

    // A line with a correction, then a key without echo.
    pane.Literal("hellx");
    pane.Keys({"BSpace"});
    pane.Literal("o");
    pane.Keys({"Enter"});
    ASSERT_TRUE(pane.WaitForText(8, 5, "Key:"));
    pane.Literal("k");
    ASSERT_TRUE(pane.WaitForText(10, 5, "Line=[hello] Key=[k]")) << pane.Row(10);
    EXPECT_EQ(pane.Row(6), "    Name: hello");
    EXPECT_EQ(pane.Row(8), "    Key:");

    ASSERT_TRUE(pane.WaitForText(12, 5, "Cursor hidden"));
    EXPECT_TRUE(pane.WaitFor([&] { return pane.Display("#{cursor_flag}") == "0"; }));
    pane.Literal("x");

    // After the end, whichever it was: cursor visible, input modes as before.
    ASSERT_TRUE(pane.WaitForAnywhere("FINISHED"));
    EXPECT_TRUE(pane.WaitForAnywhere(ending.endLine));
    EXPECT_EQ(pane.Display("#{cursor_flag}"), "1");
    const std::string before = ReadFile(pane.Dir() + "/before");
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(ReadFile(pane.Dir() + "/after"), before);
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
  const std::string driver = BinaryDir() + "/console_driver";
  ASSERT_EQ(access(driver.c_str(), X_OK), 0) << driver;
  // The pane's shell outlives the Ctrl-Cs (a trap, not an ignored signal,
  // so that the driver starts with the signal's default disposition).
  TmuxPane pane(tmux, "trap : INT; '" + driver + "' flood; echo driver ended $?; exec sleep 600");
  ASSERT_TRUE(pane.WaitForText(1, 1, "Flood"));
  // The terminal's own setting while the program runs: no flush on a signal.
  const std::string tty = pane.Display("#{pane_tty}");
  if (!stty.empty()) {
    const std::string modes = ::Run({stty, "-F", tty, "-a"});
    EXPECT_NE(modes.find(" noflsh"), std::string::npos) << modes;
    EXPECT_EQ(modes.find("-noflsh"), std::string::npos) << modes;
  }
  // Ctrl-C after Ctrl-C while the rows are rewritten, for a while.
  const std::vector<std::string> presses(50, "C-c");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < end) pane.Keys(presses);
  std::ofstream(pane.Dir() + "/STOP") << "stop";
  // Lost output can be the last frame itself: then the text never comes.
  EXPECT_TRUE(pane.WaitForText(22, 5, "Flood done")) << pane.Row(22);
  const std::vector<std::string> rows = pane.Screen();
  for (int row = 5; row <= 20; ++row) {
    EXPECT_EQ(CellsAt(rows[row - 1], 5, 70), std::string(70, static_cast<char>('A' + row - 5)))
        << "row " << row;
  }
  EXPECT_EQ(CellsAt(rows[0], 1, 5), "Flood");
  pane.Literal("x");
  EXPECT_TRUE(pane.WaitForAnywhere("driver ended 0"));
}

}  // namespace
