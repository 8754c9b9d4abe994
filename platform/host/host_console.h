// The program's choice of console device (MakeHostConsoleDevice): the
// screens need a terminal of at least 80 columns and 25 rows. On a
// smaller one the run writes plain lines, as it does into a file or a pipe,
// and says why on standard error; the terminal's own line editing and echo
// then serve the setup screen's answers.
#pragma once

#include <memory>
#include <string>

#include "platform/console.h"

namespace platform {

// Where the program's console writes: standard output, or standard error
// when standard output carries the program's own output.
enum class ConsoleStream { StandardOutput, StandardError };

// The console device for the program: the terminal back end when the
// stream is a terminal of at least 80 columns and 25 rows, the plain back
// end otherwise; UTF-8 output when the locale environment asks for it. On
// a smaller terminal a line on standard error says why the screens are not
// drawn (SmallTerminalNote). Input is standard input.
std::unique_ptr<ConsoleDevice> MakeHostConsoleDevice(
    ConsoleStream stream = ConsoleStream::StandardOutput);

// The host's QuestionTerminal (console.h): Needed when the stream is not a
// terminal and standard input is; Open opens the process's terminal
// (/dev/tty), closed again with the device.
std::unique_ptr<QuestionTerminal> MakeHostQuestionTerminal(
    ConsoleStream stream = ConsoleStream::StandardOutput);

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
