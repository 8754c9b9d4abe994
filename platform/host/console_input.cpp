#include "platform/host/console_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/termination_signals.h"
#include "platform/runtime.h"

namespace platform {

bool ConsoleInput::Next(uint8_t& byte) {
  if (start_ == end_ && !Fill(-1)) return false;
  byte = buffer_[start_++];
  return true;
}

bool ConsoleInput::Peek(uint8_t& byte, int waitMs) {
  if (start_ == end_ && !Fill(waitMs)) return false;
  byte = buffer_[start_];
  return true;
}

bool ConsoleInput::Fill(int waitMs) {
  if (ended_) return false;
  // PollTermination empties the wake pipe when it takes the signal. Outside
  // the program body it leaves the signal pending and the pipe readable; the
  // pipe is then watched no further in this wait, so the wait cannot spin.
  bool watchWake = true;
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {WakePipeFd(), POLLIN, 0}};
    const nfds_t count = (watchWake && fds[1].fd >= 0) ? 2 : 1;
    const int ready = poll(fds, count, waitMs);
    if (ready < 0) {
      if (errno != EINTR) {
        ended_ = true;
        return false;
      }
      PollTermination();
      continue;
    }
    if (ready == 0) return false;  // time up
    if (count == 2 && (fds[1].revents & POLLIN) != 0) {
      PollTermination();
      pollfd wake = {fds[1].fd, POLLIN, 0};
      watchWake = poll(&wake, 1, 0) == 0;
      continue;
    }
    if (fds[0].revents == 0) continue;
    const ssize_t got = read(fd_, buffer_.data(), buffer_.size());
    if (got > 0) {
      start_ = 0;
      end_ = static_cast<std::size_t>(got);
      return true;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      PollTermination();
      continue;
    }
    ended_ = true;  // end of file, or a read error such as a hung-up terminal
    return false;
  }
}

}  // namespace platform
