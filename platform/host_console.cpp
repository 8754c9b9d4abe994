#include "platform/host_console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <memory>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/plain_console.h"
#include "platform/terminal_console.h"

namespace platform {

TerminalSize TerminalSizeOf(int fd) {
  winsize size{};
  if (isatty(fd) == 0 || ioctl(fd, TIOCGWINSZ, &size) != 0) return {};
  return TerminalSize{size.ws_col, size.ws_row};
}

std::string SmallTerminalNote(TerminalSize size) {
  const bool known = size.Columns != UnknownTerminalSize && size.Rows != UnknownTerminalSize;
  if (!known || (size.Columns >= ScreenColumns && size.Rows >= ScreenRows)) return {};
  return "The terminal has " + std::to_string(size.Columns) + " columns and " +
         std::to_string(size.Rows) + " rows; the screens need " + std::to_string(ScreenColumns) +
         " by " + std::to_string(ScreenRows) + ", so the run writes plain lines instead.";
}

// A small terminal gets its note on standard error, apart from the program's output, then falls
// through to the same plain device that a file or pipe gets without a note.
std::unique_ptr<ConsoleDevice> MakeHostConsoleDevice() {
  const bool utf8 = HostLocaleIsUtf8();
  if (isatty(STDOUT_FILENO) != 0) {
    const std::string note = SmallTerminalNote(TerminalSizeOf(STDOUT_FILENO));
    if (note.empty()) {
      return std::make_unique<TerminalConsoleDevice>(
          TerminalConsoleOptions{STDIN_FILENO, STDOUT_FILENO, utf8, true});
    }
    (void)WriteAll(STDERR_FILENO, note + "\n");
  }
  return std::make_unique<PlainConsoleDevice>(
      PlainConsoleOptions{STDIN_FILENO, STDOUT_FILENO, utf8});
}

}  // namespace platform
