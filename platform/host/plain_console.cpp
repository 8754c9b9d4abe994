#include "platform/host/plain_console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/cp437.h"

namespace platform {

void AppendGlyph(std::string& out, uint8_t character, bool utf8) {
  if (utf8) {
    out += Cp437ToUtf8(character);
  } else {
    out += Cp437ToAscii(character);
  }
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t done = write(fd, text.data(), text.size());
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(done));
  }
  return true;
}

PlainConsoleDevice::PlainConsoleDevice(PlainConsoleOptions options)
    : options_(options), input_(options.InputFd) {
  termios modes{};
  terminalEchoes_ = isatty(options_.InputFd) != 0 && tcgetattr(options_.InputFd, &modes) == 0 &&
                    (modes.c_lflag & ICANON) != 0 && (modes.c_lflag & ECHO) != 0;
}

PlainConsoleDevice::~PlainConsoleDevice() {
  Flush();
}

void PlainConsoleDevice::Cleared(const Console&) {
  if (lineOpen_) EndLine();
  pendingReturn_ = false;
}

void PlainConsoleDevice::Placed(const Console& console, int, int fromRow) {
  if (console.WhereY() != fromRow && lineOpen_) {
    EndLine();
    pendingReturn_ = false;
  }
}

void PlainConsoleDevice::Written(const Console&, std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    switch (byte) {
      case KeyLineFeed:
        EndLine();
        pendingReturn_ = false;
        break;
      case KeyEnter:
        pendingReturn_ = true;
        break;
      case KeyBackspace:
        if (!line_.empty()) line_.pop_back();
        break;
      case 0x07:  // the bell rings nowhere
        break;
      default:
        if (pendingReturn_ && lineOpen_) EndLine();
        pendingReturn_ = false;
        line_ += c;
        lineOpen_ = true;
        break;
    }
  }
}

void PlainConsoleDevice::Show(const Console&) {}

bool PlainConsoleDevice::ReadByte(uint8_t& byte) {
  // The prompt goes out before a wait, and always before a terminal's echo.
  if (terminalEchoes_ || !input_.Buffered()) Flush();
  if (!input_.Next(byte)) return false;
  if (terminalEchoes_ && (byte == KeyLineFeed || byte == KeyEnter)) {
    // The terminal's echo of the line end has ended the output line.
    lineOpen_ = false;
    pendingReturn_ = false;
  }
  return true;
}

void PlainConsoleDevice::Suspend() {
  Flush();
}

void PlainConsoleDevice::Resume() {
  // The child's output stands between; what the program writes next starts afresh.
  lineOpen_ = false;
  pendingReturn_ = false;
}

void PlainConsoleDevice::Restore() {
  if (lineOpen_) EndLine();
  Flush();
}

void PlainConsoleDevice::EndLine() {
  for (char c : line_) AppendGlyph(out_, static_cast<uint8_t>(c), options_.Utf8);
  line_.clear();
  out_ += '\n';
  lineOpen_ = false;
  Flush();
}

void PlainConsoleDevice::Flush() {
  for (char c : line_) AppendGlyph(out_, static_cast<uint8_t>(c), options_.Utf8);
  line_.clear();
  if (out_.empty()) return;
  (void)WriteAll(options_.OutputFd, out_);
  out_.clear();
}

}  // namespace platform
