// The program's choice of console device (MakeHostConsoleDevice, console.h):
// the screens need a terminal of at least 80 columns and 25 rows. On a
// smaller one the run writes plain lines, as it does into a file or a pipe,
// and says why on standard error; the terminal's own line editing and echo
// then serve the setup screen's answers.
#pragma once

#include <string>

namespace platform {

constexpr int UnknownTerminalSize = 0;

struct TerminalSize {
  int Columns = UnknownTerminalSize;
  int Rows = UnknownTerminalSize;
};

// The size the terminal on fd reports; unknown (0, 0) when fd is no terminal
// or the terminal does not tell.
TerminalSize TerminalSizeOf(int fd);

// Empty when a terminal of that size can show the screens (at least 80 by
// 25, or a size it does not tell); otherwise the line that says why the run
// writes plain lines instead.
std::string SmallTerminalNote(TerminalSize size);

}  // namespace platform
