// Keyboard or file input of the host console devices: bytes from a file
// descriptor (standard input), read in blocks, while staying responsive to
// Ctrl-C and termination signals. A blocking wait also watches the wake
// pipe of the termination signals (WakePipeFd, termination_signals.h) and
// calls PollTermination when it wakes, so a signal that must end the program
// ends it (by Halt, an exception that leaves through the caller) even while
// the console waits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace platform {

class ConsoleInput {
 public:
  explicit ConsoleInput(int fd) : fd_(fd) {}

  // The next byte. Answers false at the end of input, and for good after a
  // read error (a terminal that hung up gives no more input).
  [[nodiscard]] bool Next(uint8_t& byte);
  // The next byte without taking it, waiting at most waitMs milliseconds.
  // Answers false when none came in that time (or input ended).
  [[nodiscard]] bool Peek(uint8_t& byte, int waitMs);

  // Whether Next can answer without reading (a wait would follow otherwise).
  bool Buffered() const { return start_ < end_; }

 private:
  // Fills the buffer; waitMs < 0 waits as long as it takes. Answers false
  // when nothing came (time up, end of input).
  bool Fill(int waitMs);

  int fd_;
  bool ended_ = false;
  std::array<uint8_t, 256> buffer_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

}  // namespace platform
