// The terminal back end: its output captured through a pipe, its input and
// input modes through a pseudo-terminal, its restore at the end of a real
// child process.
#include "platform/host/terminal_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace platform {
namespace {

// A pipe whose read end never blocks: Drain answers what was written so far.
struct CapturePipe {
  int readFd = -1;
  int writeFd = -1;
  CapturePipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
    readFd = fds[0];
    writeFd = fds[1];
    fcntl(readFd, F_SETFL, O_NONBLOCK);
  }
  ~CapturePipe() {
    close(readFd);
    if (writeFd >= 0) close(writeFd);
  }
  std::string Drain() const {
    std::string text;
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(readFd, buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }
};

// A pseudo-terminal: the device reads the slave side, the test types into the master.
struct PseudoTerminal {
  int master = -1;
  int slave = -1;
  PseudoTerminal() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) std::abort();
  }
  ~PseudoTerminal() {
    close(master);
    close(slave);
  }
  void Type(std::string_view keys) const {
    if (write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) std::abort();
  }
  termios Modes() const {
    termios modes{};
    tcgetattr(slave, &modes);
    return modes;
  }
};

struct TerminalSetup {
  CapturePipe output;
  int inputFd;
  TerminalConsoleDevice* device = nullptr;
  std::unique_ptr<Console> console;
  explicit TerminalSetup(bool utf8 = true, int input = -1) : inputFd(input) {
    auto owned = std::make_unique<TerminalConsoleDevice>(
        TerminalConsoleOptions{inputFd, output.writeFd, utf8, false});
    device = owned.get();
    console = std::make_unique<Console>(std::move(owned));
  }
};

// Whether text holds a cursor position sequence (ESC [ row ; column H).
bool ContainsPositioning(const std::string& text) {
  for (std::size_t at = text.find("\x1b["); at != std::string::npos;
       at = text.find("\x1b[", at + 1)) {
    std::size_t end = at + 2;
    while (end < text.size() &&
           (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == ';')) {
      ++end;
    }
    if (end < text.size() && text[end] == 'H') return true;
  }
  return false;
}

TEST(TerminalConsole, IdenticalWritesCostNothing) {
  TerminalSetup t;
  t.console->ClrScr();
  t.console->TextColor(10);
  t.console->GotoXY(61, 19);
  t.console->Write("50%");
  EXPECT_FALSE(t.output.Drain().empty());
  const std::size_t calls = t.device->OutputCalls();
  for (int i = 0; i < 100000; ++i) {
    t.console->GotoXY(61, 19);
    t.console->Write("50%");
  }
  EXPECT_EQ(t.device->OutputCalls(), calls);
  EXPECT_EQ(t.output.Drain(), "");
  // One changed cell: a jump to it, the digit, the cursor back where the model has it.
  t.console->GotoXY(61, 19);
  t.console->Write("51%");
  EXPECT_EQ(t.output.Drain(), "\x1b[19;62H1\x1b[19;64H");
  EXPECT_EQ(t.device->OutputCalls(), calls + 1);
}

TEST(TerminalConsole, HiddenCursorIsNotPlaced) {
  TerminalSetup t;
  t.console->ClrScr();
  t.console->SetCursorShape(HiddenCursorStart, HiddenCursorEnd);
  EXPECT_EQ(t.output.Drain().substr(0), "\x1b[1;25r\x1b[0;37;40m\x1b[H\x1b[2J\x1b[?25l");
  t.console->GotoXY(15, 18);
  t.console->Write("\xDB");
  EXPECT_EQ(t.output.Drain(), "\x1b[18;15H\xE2\x96\x88");
  t.console->SetCursorShape(NormalCursorStart, NormalCursorEnd);
  EXPECT_EQ(t.output.Drain(), "\x1b[?25h");
}

TEST(TerminalConsole, ColoursAsAnsiSequences) {
  struct ColourCase {
    uint8_t colour;
    const char* sequence;
  };
  const std::vector<ColourCase> cases = {
      {0, "\x1b[0;30;40m"},  {1, "\x1b[0;34;40m"},           {2, "\x1b[0;32;40m"},
      {3, "\x1b[0;36;40m"},  {4, "\x1b[0;31;40m"},           {5, "\x1b[0;35;40m"},
      {6, "\x1b[0;33;40m"},  {7, "\x1b[0;37;40m"},           {8, "\x1b[0;90;40m"},
      {9, "\x1b[0;94;40m"},  {10, "\x1b[0;92;40m"},          {11, "\x1b[0;96;40m"},
      {12, "\x1b[0;91;40m"}, {13, "\x1b[0;95;40m"},          {14, "\x1b[0;93;40m"},
      {15, "\x1b[0;97;40m"}, {0x80 | 12, "\x1b[0;5;91;40m"},
  };
  for (const ColourCase& test : cases) {
    SCOPED_TRACE(int(test.colour));
    TerminalSetup t;
    t.console->TextColor(test.colour == 7 ? 15 : 7);
    t.console->ClrScr();
    t.output.Drain();
    t.console->TextColor(test.colour);
    t.console->Write("x");
    EXPECT_EQ(t.output.Drain(), std::string(test.sequence) + "x");
  }
}

TEST(TerminalConsole, GlyphsForTheLocale) {
  struct GlyphCase {
    bool utf8;
    std::string text;
    std::string shown;
  };
  const std::vector<GlyphCase> cases = {
      {true, "\xB0\xDB", "\xE2\x96\x91\xE2\x96\x88"},
      {false, "\xB0\xDB", ".#"},
      {true, "A\x82\x01", "A\xC3\xA9\xE2\x98\xBA"},
      {false, "A\x82\xC4\xC9", "Ae-+"},
  };
  for (const GlyphCase& test : cases) {
    TerminalSetup t(test.utf8);
    t.console->Write(test.text);  // stream mode: the text as it is written
    EXPECT_EQ(t.output.Drain(), "\x1b[0;37;40m" + test.shown);
  }
}

TEST(TerminalConsole, ScrollUsesTheScrollRegion) {
  TerminalSetup t;
  t.console->ClrScr();
  t.console->GotoXY(1, 25);
  t.console->Write("last");
  t.output.Drain();
  t.console->Write("\r\n");
  // The terminal scrolls rows 1-25 itself; nothing is redrawn.
  EXPECT_EQ(t.output.Drain(), "\x1b[1S\x1b[25;1H");
  EXPECT_EQ(t.console->RowText(24).substr(0, 4), "last");
}

TEST(TerminalConsole, StreamUntilClearScreenAndAfterAChild) {
  TerminalSetup t;
  t.console->WriteLn("IsamError : 9903TRUE");
  t.console->GotoXY(10, 5);
  t.console->Write("here");
  t.console->GotoXY(1, 8);
  t.console->Write("next");
  t.console->GotoXY(20, 9);
  const std::string before = t.output.Drain();
  EXPECT_FALSE(ContainsPositioning(before)) << before;
  // A GotoXY to another row ends a line that has text, and only such a line.
  EXPECT_EQ(before, "\x1b[0;37;40mIsamError : 9903TRUE\r\nhere\r\nnext\r\n");
  EXPECT_FALSE(t.device->FullScreen());

  t.console->ClrScr();
  EXPECT_TRUE(t.device->FullScreen());
  t.console->GotoXY(1, 20);
  t.console->Write("Finishing");
  t.output.Drain();

  t.device->Suspend();
  // Colours reset, scrolling region back to the whole terminal, the cursor
  // at the model's cursor and visible.
  EXPECT_EQ(t.output.Drain(), "\x1b[0m\x1b[r\x1b[20;10H\x1b[?25h");
  t.device->Resume();
  EXPECT_FALSE(t.device->FullScreen());
  t.console->WriteLn("Unable to BTPutRec 10399");
  t.console->GotoXY(1, 1);
  t.console->Write("x");
  const std::string after = t.output.Drain();
  EXPECT_FALSE(ContainsPositioning(after)) << after;
  EXPECT_EQ(after, "\x1b[0;37;40mUnable to BTPutRec 10399\r\nx");
  t.console->ClrScr();
  EXPECT_TRUE(t.device->FullScreen());
  EXPECT_NE(t.output.Drain().find("\x1b[2J"), std::string::npos);
}

TEST(TerminalConsole, RestoreLeavesTheTerminalUsable) {
  TerminalSetup t;
  t.console->ClrScr();
  t.console->TextColor(13);
  t.console->SetCursorShape(HiddenCursorStart, HiddenCursorEnd);
  t.console->GotoXY(15, 18);
  t.console->Write("\xB0");
  t.output.Drain();
  t.device->Restore();
  EXPECT_EQ(t.output.Drain(), "\x1b[0m\x1b[r\x1b[18;16H\x1b[?25h");
  t.device->Restore();
  EXPECT_EQ(t.output.Drain(), "");
  // Whatever the program still does, the terminal stays the shell's.
  t.console->ClrScr();
  t.console->SetCursorShape(HiddenCursorStart, HiddenCursorEnd);
  t.console->Write("late");
  EXPECT_EQ(t.output.Drain(), "\x1b[0;95;40mlate");
}

TEST(TerminalConsole, InputModesFollowSuspendAndRestore) {
  PseudoTerminal pty;
  const termios before = pty.Modes();
  ASSERT_NE(before.c_lflag & ICANON, 0u);
  TerminalSetup t(true, pty.slave);
  auto raw = [](const termios& m) {
    return (m.c_lflag & (ICANON | ECHO)) == 0 && (m.c_lflag & ISIG) != 0 &&
           (m.c_iflag & ICRNL) == 0 && m.c_cc[VINTR] != _POSIX_VDISABLE &&
           m.c_cc[VQUIT] == _POSIX_VDISABLE && m.c_cc[VSUSP] == _POSIX_VDISABLE;
  };
  EXPECT_TRUE(raw(pty.Modes()));
  EXPECT_FALSE(t.device->InputIsLines());
  t.device->Suspend();
  EXPECT_EQ(pty.Modes().c_lflag, before.c_lflag);
  EXPECT_EQ(pty.Modes().c_iflag, before.c_iflag);
  t.device->Resume();
  EXPECT_TRUE(raw(pty.Modes()));
  t.device->Restore();
  EXPECT_EQ(pty.Modes().c_lflag, before.c_lflag);
  EXPECT_EQ(pty.Modes().c_iflag, before.c_iflag);
  EXPECT_EQ(pty.Modes().c_cc[VQUIT], before.c_cc[VQUIT]);
  EXPECT_EQ(pty.Modes().c_cc[VSUSP], before.c_cc[VSUSP]);
}

TEST(TerminalConsole, KeysFromATerminal) {
  struct KeyCase {
    const char* name;
    std::string typed;
    std::string line;
  };
  const std::vector<KeyCase> cases = {
      {"Enter is CR", "C:\\BBS\r", "C:\\BBS"},
      {"backspace key sends DEL", "abx\x7f\r", "ab"},
      {"arrow and function keys dropped", "\x1b[Aa\x1b[15~b\x1bOPc\r", "abc"},
      {"UTF-8 letters as code page 437", "caf\xC3\xA9\r", "caf\x82"},
      {"characters code page 437 lacks", "\xE2\x82\xAC\r", "?"},
  };
  for (const KeyCase& test : cases) {
    SCOPED_TRACE(test.name);
    PseudoTerminal pty;
    TerminalSetup t(true, pty.slave);
    pty.Type(test.typed);
    std::string line;
    ASSERT_TRUE(t.console->ReadLine(line, 67));
    EXPECT_EQ(line, test.line);
  }
}

TEST(TerminalConsole, EscapeAloneIsAKey) {
  PseudoTerminal pty;
  TerminalSetup t(true, pty.slave);
  pty.Type("\x1b");
  char key = 0;
  ASSERT_TRUE(t.console->ReadKey(key));
  EXPECT_EQ(key, '\x1b');
}

// A child process builds a guarded terminal device, hides the cursor, and
// ends without Restore; the terminal must be usable afterwards.
TEST(TerminalConsole, EveryEndRestoresTheTerminal) {
  enum class Ending { Abort, Exit, Segfault };
  struct EndCase {
    const char* name;
    Ending ending;
    int signal;  // 0: a normal exit
  };
  const std::vector<EndCase> cases = {
      {"abort", Ending::Abort, SIGABRT},
      {"exit without Restore", Ending::Exit, 0},
      {"segmentation fault", Ending::Segfault, SIGSEGV},
  };
  for (const EndCase& test : cases) {
    SCOPED_TRACE(test.name);
    PseudoTerminal pty;
    CapturePipe output;
    const termios before = pty.Modes();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Sanitizers would report the fault themselves rather than pass it on.
      signal(SIGSEGV, SIG_DFL);
      // Kept in a static so that the leak checker sees it reachable at exit.
      static Console* console = new Console(std::make_unique<TerminalConsoleDevice>(
          TerminalConsoleOptions{pty.slave, output.writeFd, true, true}));
      console->ClrScr();
      console->SetCursorShape(HiddenCursorStart, HiddenCursorEnd);
      console->Write("working");
      if (test.ending == Ending::Abort) std::abort();
      if (test.ending == Ending::Segfault) raise(SIGSEGV);
      std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (test.signal != 0) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), test.signal);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << status;
    }
    const std::string shown = output.Drain();
    EXPECT_NE(shown.find("\x1b[?25l"), std::string::npos);
    const std::string leaving =
        "\x1b[0m\x1b"
        "7\x1b[r\x1b"
        "8\x1b[?25h";
    ASSERT_GE(shown.size(), leaving.size());
    EXPECT_EQ(shown.substr(shown.size() - leaving.size()), leaving);
    EXPECT_EQ(pty.Modes().c_lflag, before.c_lflag);
    EXPECT_EQ(pty.Modes().c_iflag, before.c_iflag);
  }
}

}  // namespace
}  // namespace platform
