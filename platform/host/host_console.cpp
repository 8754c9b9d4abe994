#include "platform/host/host_console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <memory>
#include <string_view>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/host/plain_console.h"
#include "platform/host/terminal_console.h"

namespace platform {

namespace {

// SmallTerminalNote: TerminalHasText, the columns, ColumnsAndText, the rows,
// RowsText, 80, ByText, 25, PlainLinesText.
constexpr std::string_view TerminalHasText = "The terminal has ";
constexpr std::string_view ColumnsAndText = " columns and ";
constexpr std::string_view RowsText = " rows; the screens need ";
constexpr std::string_view ByText = " by ";
constexpr std::string_view PlainLinesText = ", so the run writes plain lines instead.";

}  // namespace

TerminalSize TerminalSizeOf(int fd) {
  winsize size{};
  if (isatty(fd) == 0 || ioctl(fd, TIOCGWINSZ, &size) != 0) return {};
  return TerminalSize{size.ws_col, size.ws_row};
}

std::string SmallTerminalNote(TerminalSize size) {
  const bool known = size.Columns != UnknownTerminalSize && size.Rows != UnknownTerminalSize;
  if (!known || (size.Columns >= ScreenColumns && size.Rows >= ScreenRows)) return {};
  return std::string(TerminalHasText) + std::to_string(size.Columns) + std::string(ColumnsAndText) +
         std::to_string(size.Rows) + std::string(RowsText) + std::to_string(ScreenColumns) +
         std::string(ByText) + std::to_string(ScreenRows) + std::string(PlainLinesText);
}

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
