// A real terminal for the screen tests: tmux runs a command in a detached
// pane (80x25 unless told otherwise); the test types with send-keys and
// reads the screen (characters, colours) with capture-pane and the cursor
// with display-message. Waits are bounded; nothing is asserted about
// timings.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/host_test_support.h"

namespace platform_test {

inline constexpr auto TmuxWaitLimit = std::chrono::seconds(30);  // a loaded CI machine is slow
inline constexpr auto TmuxPollPause = std::chrono::milliseconds(25);

// Runs a program with arguments (no shell; argv[0] is its path) and answers
// its standard output.
inline std::string CaptureOutput(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) {
    out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return out;
}

// The bytes of the UTF-8 sequence that begins with `lead`.
inline std::size_t GlyphLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The glyphs (UTF-8 sequences) of a captured row from a column on (columns
// from 1); blanks past the end of the row (capture-pane drops trailing
// blanks).
inline std::string GlyphsAt(const std::string& row, int column, int count) {
  std::string glyphs;
  int taken = 0;
  int index = 1;
  for (std::size_t i = 0; i < row.size();) {
    const std::size_t length = GlyphLength(static_cast<unsigned char>(row[i]));
    if (index >= column && index < column + count) {
      glyphs += row.substr(i, length);
      ++taken;
    }
    i += length;
    ++index;
  }
  if (taken < count) glyphs.append(static_cast<std::size_t>(count - taken), ' ');
  return glyphs;
}

inline int GlyphCount(const std::string& text) {
  int count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

inline std::string Repeated(const std::string& glyph, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += glyph;
  return text;
}

// The text-mode colour of the glyph at a column of a row captured with
// colours (capture-pane -e), from the SGR foreground codes in effect there:
// 30-37 colours 0-7, 90-97 colours 8-15 (9 light blue 94, 10 light green
// 92, 12 light red 91, 13 light magenta 95, 14 yellow 93); -1 for the
// terminal's default colour or a column past the row.
inline int ColourAt(const std::string& row, int column) {
  static const int textColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // ANSI order -> text mode
  int colour = -1;
  int index = 1;
  for (std::size_t i = 0; i < row.size();) {
    if (row[i] == '\x1b' && i + 1 < row.size() && row[i + 1] == '[') {
      const std::size_t end = row.find('m', i);
      if (end == std::string::npos) break;
      std::string codes = row.substr(i + 2, end - i - 2);
      std::size_t start = 0;
      while (start <= codes.size()) {
        std::size_t semi = codes.find(';', start);
        if (semi == std::string::npos) semi = codes.size();
        const std::string part = codes.substr(start, semi - start);
        const int code = part.empty() ? 0 : std::stoi(part);
        if (code == 0 || code == 39) colour = -1;
        if (code >= 30 && code <= 37) colour = textColour[code - 30];
        if (code >= 90 && code <= 97) colour = textColour[code - 90] + 8;
        start = semi + 1;
      }
      i = end + 1;
      continue;
    }
    if (index == column) return colour;
    i += GlyphLength(static_cast<unsigned char>(row[i]));
    ++index;
  }
  return -1;
}

class TmuxPane {
 public:
  // Runs `command` through the shell of a new pane in `dir`, with a UTF-8
  // locale and the `environment` ("NAME=value" each).
  TmuxPane(const std::string& tmux, const std::filesystem::path& dir, const std::string& command,
           const std::vector<std::string>& environment = {}, int columns = 80, int rows = 25)
      : tmux_(tmux), rows_(rows) {
    socket_ = socketDir_ / "socket";
    std::vector<std::string> args = {
        "-f", "/dev/null",          "new-session", "-d",          "-x", std::to_string(columns),
        "-y", std::to_string(rows), "-e",          "LANG=C.UTF-8"};
    for (const std::string& variable : environment) args.insert(args.end(), {"-e", variable});
    args.insert(args.end(), {"-c", dir.string(), command});
    Tmux(args);
  }
  ~TmuxPane() { Tmux({"kill-server"}); }
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  std::string Tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), {tmux_, "-S", socket_});
    return CaptureOutput(args);
  }
  // The rows of the pane; with `colours`, with the SGR sequences in them.
  std::vector<std::string> Screen(bool colours = false) const {
    std::vector<std::string> args = {"capture-pane", "-p"};
    if (colours) args.push_back("-e");
    std::stringstream text(Tmux(args));
    std::vector<std::string> rows;
    std::string row;
    while (std::getline(text, row)) rows.push_back(row);
    rows.resize(static_cast<std::size_t>(rows_));
    return rows;
  }
  std::string Row(int row) const { return Screen()[static_cast<std::size_t>(row - 1)]; }
  std::string At(int column, int row, int count) const { return GlyphsAt(Row(row), column, count); }
  // A display-message format's text, without the line end.
  std::string Display(const std::string& format) const {
    std::string out = Tmux({"display-message", "-p", format});
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The cursor as "column,row" counted from 1.
  std::string Cursor() const {
    std::string out = Display("#{cursor_x},#{cursor_y}");
    const std::size_t comma = out.find(',');
    if (comma == std::string::npos) return out;
    return std::to_string(std::stoi(out.substr(0, comma)) + 1) + "," +
           std::to_string(std::stoi(out.substr(comma + 1)) + 1);
  }
  bool CursorShown() const { return Display("#{cursor_flag}").rfind('1', 0) == 0; }
  // Types the text as it stands.
  void Type(const std::string& text) const {
    if (!text.empty()) Tmux({"send-keys", "-l", text});
  }
  // Presses keys by their tmux names ("Enter", "BSpace", "C-c").
  void Keys(const std::vector<std::string>& keys) const {
    std::vector<std::string> args = {"send-keys"};
    args.insert(args.end(), keys.begin(), keys.end());
    Tmux(args);
  }
  void Enter() const { Keys({"Enter"}); }
  void Answer(const std::string& text) const {
    Type(text);
    Enter();
  }

  // Waits (bounded) until the condition holds; answers whether it did.
  bool WaitFor(const std::function<bool()>& condition) const {
    const auto end = std::chrono::steady_clock::now() + TmuxWaitLimit;
    while (std::chrono::steady_clock::now() < end) {
      if (condition()) return true;
      std::this_thread::sleep_for(TmuxPollPause);
    }
    return condition();
  }
  bool WaitForText(int column, int row, const std::string& text) const {
    return WaitFor([&] { return At(column, row, GlyphCount(text)) == text; });
  }
  bool WaitForCursor(const std::string& place) const {
    return WaitFor([&] { return Cursor() == place; });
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
  int rows_;
  TempDir socketDir_;
  std::string socket_;
};

}  // namespace platform_test
