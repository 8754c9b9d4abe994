#include "platform/host/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace platform {

namespace {

constexpr int HandledSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int HandledCount = sizeof(HandledSignals) / sizeof(HandledSignals[0]);

// Written by the handlers, taken in normal context. Taking is one atomic
// exchange: a signal that arrives between a read and a clear would be lost.
std::atomic<int> interruptNoted{0};
std::atomic<int> terminationNoted{0};  // the first SIGTERM or SIGHUP, 0 none
static_assert(std::atomic<int>::is_always_lock_free, "the handlers may use only lock-free atomics");

// The self-pipe: created once, kept for the life of the process.
int wakeRead = -1;
int wakeWrite = -1;

bool installed = false;
struct sigaction earlier[HandledCount];
bool replaced[HandledCount] = {};
struct sigaction earlierPipe;
bool pipeReplaced = false;

void NoteSignal(int signal) {
  const int savedErrno = errno;
  if (signal == SIGINT) {
    interruptNoted.store(1);
  } else {
    int none = 0;
    terminationNoted.compare_exchange_strong(none, signal);  // the first one stays
  }
  if (wakeWrite >= 0) {
    const char byte = 0;
    const ssize_t written = write(wakeWrite, &byte, 1);  // a full pipe already wakes
    (void)written;
  }
  errno = savedErrno;
}

void OpenWakePipe() {
  if (wakeRead >= 0) return;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;  // without it, waits rely on EINTR
  wakeRead = ends[0];
  wakeWrite = ends[1];
}

}  // namespace

void InstallTerminationHandlers() {
  OpenWakePipe();
  interruptNoted.store(0);
  terminationNoted.store(0);
  DrainWakePipe();
  if (installed) return;
  struct sigaction action = {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : HandledSignals) sigaddset(&action.sa_mask, signal);
  action.sa_flags = 0;  // no SA_RESTART: blocking calls return EINTR
  for (int i = 0; i < HandledCount; ++i) {
    replaced[i] = false;
    if (sigaction(HandledSignals[i], nullptr, &earlier[i]) != 0) continue;
    if (earlier[i].sa_handler == SIG_IGN) continue;  // nohup and the like keep their choice
    replaced[i] = sigaction(HandledSignals[i], &action, nullptr) == 0;
  }
  // Output nobody reads (a closed pipe) is lost, as on DOS; it must not end
  // the program past its exit procedures. Writes then answer EPIPE.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  pipeReplaced = sigaction(SIGPIPE, &ignore, &earlierPipe) == 0;
  installed = true;
}

void RemoveTerminationHandlers() {
  if (!installed) return;
  for (int i = 0; i < HandledCount; ++i) {
    if (replaced[i]) sigaction(HandledSignals[i], &earlier[i], nullptr);
    replaced[i] = false;
  }
  if (pipeReplaced) sigaction(SIGPIPE, &earlierPipe, nullptr);
  pipeReplaced = false;
  installed = false;
}

int TakeTerminationSignal() {
  return terminationNoted.exchange(0);
}

bool TakeInterrupt() {
  return interruptNoted.exchange(0) != 0;
}

bool SignalNoted() {
  return interruptNoted.load() != 0 || terminationNoted.load() != 0;
}

void DrainWakePipe() {
  if (wakeRead < 0) return;
  char bytes[64];
  while (read(wakeRead, bytes, sizeof bytes) > 0) {
  }
}

int WakePipeFd() {
  return wakeRead;
}

void RaiseWithDefaultDisposition(int signal) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
}

TerminationSignals& HostTerminationSignals() {
  class HostSignals final : public TerminationSignals {
   public:
    void Install() override { InstallTerminationHandlers(); }
    void Remove() override { RemoveTerminationHandlers(); }
    int TakeTerminationSignal() override { return platform::TakeTerminationSignal(); }
    bool TakeInterrupt() override { return platform::TakeInterrupt(); }
    bool Noted() override { return SignalNoted(); }
    void DrainWakeUps() override { DrainWakePipe(); }
    void RaiseWithDefaultDisposition(int signal) override {
      platform::RaiseWithDefaultDisposition(signal);
    }
  };
  static HostSignals signals;
  return signals;
}

}  // namespace platform
