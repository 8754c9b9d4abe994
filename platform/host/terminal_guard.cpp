#include "platform/host/terminal_guard.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace platform {

namespace {

// What a fatal signal or the exit hook needs to put the terminal back, kept
// in plain static storage so a signal handler can use it.

constexpr int GuardedSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};

struct ProcessGuard {
  volatile sig_atomic_t Active = 0;
  int InputFd = -1;
  int OutputFd = -1;
  volatile sig_atomic_t HaveModes = 0;
  termios Modes{};
  const void* Owner = nullptr;
  bool Installed = false;
  struct sigaction Previous[NSIG] = {};
};

ProcessGuard guard;

void RestoreFromGuard() {
  if (guard.Active == 0) return;
  guard.Active = 0;
  const int savedErrno = errno;
  ssize_t ignored =
      write(guard.OutputFd, TerminalLeavingSequence.data(), TerminalLeavingSequence.size());
  (void)ignored;
  if (guard.HaveModes != 0) tcsetattr(guard.InputFd, TCSANOW, &guard.Modes);
  errno = savedErrno;
}

void FatalSignalHandler(int signal) {
  RestoreFromGuard();
  // The signal is blocked while this handler runs: raised again, it reaches
  // the replaced disposition (default: the end of the process) on return.
  sigaction(signal, &guard.Previous[signal], nullptr);
  raise(signal);
}

void AtExitHook() {
  RestoreFromGuard();
}

// A stack for the signal handlers, so a stack overflow can be restored from
// too. Used only when nobody (a sanitizer, say) has given the thread one.
constexpr std::size_t SignalStackSize = 64 * 1024;
alignas(16) char signalStack[SignalStackSize];

void InstallGuard() {
  if (guard.Installed) return;
  guard.Installed = true;
  std::atexit(AtExitHook);
  stack_t current = {};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    stack_t own = {};
    own.ss_sp = signalStack;
    own.ss_size = sizeof signalStack;
    (void)sigaltstack(&own, nullptr);
  }
  struct sigaction action = {};
  action.sa_handler = FatalSignalHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK;
  for (int signal : GuardedSignals) {
    sigaction(signal, &action, &guard.Previous[signal]);
    // A signal the process was started with ignored stays ignored.
    if (guard.Previous[signal].sa_handler == SIG_IGN)
      sigaction(signal, &guard.Previous[signal], nullptr);
  }
}

}  // namespace

void GuardTerminal(const void* owner, int inputFd, int outputFd, const termios* modes) {
  guard.Active = 0;
  guard.InputFd = inputFd;
  guard.OutputFd = outputFd;
  if (modes != nullptr) guard.Modes = *modes;
  guard.HaveModes = modes != nullptr ? 1 : 0;
  guard.Owner = owner;
  guard.Active = 1;
  InstallGuard();
}

void UnguardTerminal(const void* owner) {
  if (guard.Owner != owner) return;
  guard.Active = 0;
  guard.Owner = nullptr;
}

}  // namespace platform
