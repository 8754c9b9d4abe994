// The notes of the signal handlers and the program that takes them: a signal
// that arrives while the program takes the notes must never be lost, or a
// SIGTERM would not end the program. Real signals sent to a real child
// process, which takes the notes over and over as a busy program would.
#include "platform/host/termination_signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace platform {
namespace {

constexpr int Rounds = 200;
constexpr int TakesBetweenLooks = 20000;
constexpr auto LetItLand = std::chrono::microseconds(100);  // the signal meets the busy loop

bool Take(int signal) {
  return signal == SIGINT ? TakeInterrupt() : TakeTerminationSignal() == signal;
}

// The child: takes the notes without end; whenever the parent's byte has
// come (and with it, at the latest, the signal sent before it), answers
// whether the signal was taken since the last answer.
[[noreturn]] void TakingChild(int signal, int in, int out) {
  InstallTerminationHandlers();
  ::fcntl(in, F_SETFL, O_NONBLOCK);
  if (::write(out, "r", 1) != 1) ::_exit(2);
  bool taken = false;
  for (;;) {
    for (int i = 0; i < TakesBetweenLooks; ++i) taken = Take(signal) || taken;
    char byte = 0;
    const ssize_t got = ::read(in, &byte, 1);
    if (got == 0) ::_exit(0);
    if (got < 0) continue;
    taken = Take(signal) || taken;
    const char answer = taken ? 'y' : 'n';
    if (::write(out, &answer, 1) != 1) ::_exit(3);
    taken = false;
  }
}

TEST(TerminationSignals, NoSignalIsLostWhileTheNotesAreTaken) {
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal);
    int toChild[2];
    int toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(toChild[1]);
      ::close(toParent[0]);
      TakingChild(signal, toChild[0], toParent[1]);
    }
    ::close(toChild[0]);
    ::close(toParent[1]);
    char byte = 0;
    ASSERT_EQ(::read(toParent[0], &byte, 1), 1);
    int lost = 0;
    for (int round = 0; round < Rounds; ++round) {
      ASSERT_EQ(::kill(child, signal), 0);
      std::this_thread::sleep_for(LetItLand);
      ASSERT_EQ(::write(toChild[1], "x", 1), 1);
      ASSERT_EQ(::read(toParent[0], &byte, 1), 1);
      lost += byte == 'n' ? 1 : 0;
    }
    EXPECT_EQ(lost, 0) << "signals lost in " << Rounds << " rounds";
    ::close(toChild[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(toParent[0]);
  }
}

}  // namespace
}  // namespace platform
