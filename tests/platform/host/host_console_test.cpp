// The program's choice of console device by the terminal's size, and the
// plain device on a terminal in line mode, which echoes answers itself.
#include "platform/host/host_console.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/host/plain_console.h"

namespace platform {
namespace {

TEST(HostConsole, ASmallTerminalIsToldWhyItGetsPlainLines) {
  const struct {
    TerminalSize Size;
    bool Note;
  } cases[] = {
      {{80, 25}, false}, {{132, 50}, false}, {{0, 0}, false},  // the size not told
      {{79, 25}, true},  {{80, 24}, true},   {{40, 100}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Size.Columns) + "x" + std::to_string(c.Size.Rows));
    const std::string note = SmallTerminalNote(c.Size);
    EXPECT_EQ(!note.empty(), c.Note) << note;
    if (c.Note) {
      EXPECT_NE(note.find(std::to_string(c.Size.Columns) + " columns and " +
                          std::to_string(c.Size.Rows) + " rows"),
                std::string::npos)
          << note;
      EXPECT_NE(note.find("need 80 by 25"), std::string::npos) << note;
    }
  }
  EXPECT_EQ(SmallTerminalNote({60, 20}),
            "The terminal has 60 columns and 20 rows; the screens need 80 by 25, so the run "
            "writes plain lines instead.");
}

struct PseudoTerminal {
  int master = -1;
  int slave = -1;
  explicit PseudoTerminal(winsize size) {
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) std::abort();
  }
  ~PseudoTerminal() {
    close(master);
    close(slave);
  }
};

TEST(HostConsole, TheSizeATerminalReports) {
  PseudoTerminal small(winsize{20, 60, 0, 0});
  EXPECT_EQ(TerminalSizeOf(small.slave).Columns, 60);
  EXPECT_EQ(TerminalSizeOf(small.slave).Rows, 20);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(TerminalSizeOf(fds[0]).Columns, UnknownTerminalSize);
  close(fds[0]);
  close(fds[1]);
}

TEST(HostConsole, APlainConsoleOnAnEchoingTerminalDoesNotEchoAgain) {
  PseudoTerminal terminal(winsize{20, 60, 0, 0});
  termios modes{};
  ASSERT_EQ(tcgetattr(terminal.slave, &modes), 0);
  ASSERT_NE(modes.c_lflag & ECHO, 0u) << "a fresh pseudo-terminal echoes in line mode";
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  std::string first, second;
  char key = 0;
  {
    Console console(std::make_unique<PlainConsoleDevice>(
        PlainConsoleOptions{terminal.slave, output[1], false}));
    EXPECT_TRUE(console.Device().EchoesInput());
    const std::string typed = "C:\\BBS\rLIST\rC\r";
    ASSERT_EQ(write(terminal.master, typed.data(), typed.size()),
              static_cast<ssize_t>(typed.size()));
    console.GotoXY(5, 6);
    console.Write("1. Path: ");
    EXPECT_TRUE(console.ReadLine(first));
    console.GotoXY(5, 8);
    console.Write("2. Name: ");
    EXPECT_TRUE(console.ReadLine(second));
    console.Write("Press C ");
    EXPECT_TRUE(console.ReadKey(key));
    console.WriteLn();
    console.Write("ok");
    // The model holds the answers as the screens would show them.
    EXPECT_EQ(console.RowText(6).substr(4, 15), "1. Path: C:\\BBS");
    console.Device().Restore();
  }
  close(output[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got = 0; (got = read(output[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(output[0]);
  EXPECT_EQ(first, "C:\\BBS");
  EXPECT_EQ(second, "LIST");
  EXPECT_EQ(key, 'C');
  // The terminal showed the answers and their line ends; the program wrote
  // only its own text.
  EXPECT_EQ(text, "1. Path: 2. Name: Press C \nok\n");
}

}  // namespace
}  // namespace platform
