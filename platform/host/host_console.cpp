#include "platform/host/host_console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

namespace {

int FdOf(ConsoleStream stream) {
  return stream == ConsoleStream::StandardError ? STDERR_FILENO : STDOUT_FILENO;
}

// The terminal back end on outputFd when it is a terminal big enough for
// the screens, else the plain one; input from inputFd.
std::unique_ptr<ConsoleDevice> DeviceOn(int inputFd, int outputFd) {
  const bool utf8 = HostLocaleIsUtf8();
  if (isatty(outputFd) != 0) {
    const std::string note = SmallTerminalNote(TerminalSizeOf(outputFd));
    if (note.empty()) {
      return std::make_unique<TerminalConsoleDevice>(
          TerminalConsoleOptions{inputFd, outputFd, utf8, true});
    }
    (void)WriteAll(STDERR_FILENO, note + "\n");
  }
  return std::make_unique<PlainConsoleDevice>(PlainConsoleOptions{inputFd, outputFd, utf8});
}

// A device that owns its descriptor: closes it after the device is gone.
class OwnedTerminalDevice : public ConsoleDevice {
 public:
  OwnedTerminalDevice(int fd, std::unique_ptr<ConsoleDevice> device)
      : fd_(fd), device_(std::move(device)) {}
  ~OwnedTerminalDevice() override {
    device_.reset();
    ::close(fd_);
  }
  void Cleared(const Console& c) override { device_->Cleared(c); }
  void Placed(const Console& c, int x, int y) override { device_->Placed(c, x, y); }
  void Written(const Console& c, std::string_view t) override { device_->Written(c, t); }
  void Show(const Console& c) override { device_->Show(c); }
  [[nodiscard]] bool ReadByte(uint8_t& byte) override { return device_->ReadByte(byte); }
  bool InputIsLines() const override { return device_->InputIsLines(); }
  bool EchoesInput() const override { return device_->EchoesInput(); }
  void CursorShape(uint8_t start, uint8_t end) override { device_->CursorShape(start, end); }
  void Suspend() override { device_->Suspend(); }
  void Resume() override { device_->Resume(); }
  void Restore() override { device_->Restore(); }
  bool IsPlain() const override { return device_->IsPlain(); }

 private:
  int fd_;
  std::unique_ptr<ConsoleDevice> device_;
};

constexpr std::string_view NoTerminalText =
    "The setup screen has no terminal to ask on: standard output is not a terminal, and the "
    "terminal (/dev/tty) does not open: ";

class HostQuestionTerminal : public QuestionTerminal {
 public:
  explicit HostQuestionTerminal(ConsoleStream stream) : fd_(FdOf(stream)) {}
  bool Needed() const override { return isatty(fd_) == 0 && isatty(STDIN_FILENO) != 0; }
  std::unique_ptr<ConsoleDevice> Open(std::string& why) override {
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
      why = std::string(NoTerminalText) + std::strerror(errno) + ".";
      return nullptr;
    }
    return std::make_unique<OwnedTerminalDevice>(tty, DeviceOn(tty, tty));
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<ConsoleDevice> MakeHostConsoleDevice(ConsoleStream stream) {
  return DeviceOn(STDIN_FILENO, FdOf(stream));
}

std::unique_ptr<QuestionTerminal> MakeHostQuestionTerminal(ConsoleStream stream) {
  return std::make_unique<HostQuestionTerminal>(stream);
}

}  // namespace platform
