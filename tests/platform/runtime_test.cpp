// Run-time support: the exit chain, halts, and the ends of a program by
// signals, the latter in real child processes.
#include "platform/runtime.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform {
namespace {

// ---- The chain in this process --------------------------------------------------

std::vector<std::string> calls;
ExitProcedure savedByFirst = nullptr;
ExitProcedure savedBySecond = nullptr;
ExitProcedure savedByThird = nullptr;

void FirstHook() {
  calls.push_back("first");
  SetExitProc(savedByFirst);
}
void SecondHook() {
  calls.push_back("second");
  SetExitProc(savedBySecond);
}
void ThirdHook() {
  calls.push_back("third");
  SetExitProc(savedByThird);
}
void HaltingHook() {
  calls.push_back("halting " + std::to_string(GetExitCode()));
  SetExitProc(savedBySecond);
  Halt(9);
}
void SelfHook() {  // puts itself back instead of the one it replaced
  calls.push_back("self");
  SetExitProc(SelfHook);
}
void ThrowingHook() {
  calls.push_back("throwing");
  SetExitProc(savedBySecond);
  throw std::runtime_error("hook failed");
}

// Hooks first, then second, then third in front of the chain, as modules do
// at start-up, each remembering the procedure it replaced.
void HookThree(ExitProcedure second) {
  calls.clear();
  SetExitProc(nullptr);
  savedByFirst = GetExitProc();
  SetExitProc(FirstHook);
  savedBySecond = GetExitProc();
  SetExitProc(second);
  savedByThird = GetExitProc();
  SetExitProc(ThirdHook);
}

TEST(ExitChain, RunsFrontToBackOnceEachAndEndsEmpty) {
  struct Case {
    const char* name;
    ExitProcedure second;
    std::vector<std::string> expected;
    int exitCode;  // after the chain
  };
  const Case cases[] = {
      {"plain", SecondHook, {"third", "second", "first"}, 0},
      {"halt inside", HaltingHook, {"third", "halting 0", "first"}, 9},
      {"puts itself back", SelfHook, {"third", "self"}, 0},
      {"throws", ThrowingHook, {"third", "throwing", "first"}, UncaughtExceptionExitCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HookThree(c.second);
    RunProgram([] { return 0; });  // the chain runs at the end of the program
    EXPECT_EQ(calls, c.expected);
    EXPECT_EQ(GetExitProc(), nullptr);
    EXPECT_EQ(GetExitCode(), c.exitCode);
  }
  // A chain that has run is empty: running it again calls nothing.
  calls.clear();
  RunExitChain();
  EXPECT_TRUE(calls.empty());
}

TEST(ExitChain, EachProcedureIsTakenOutBeforeItRuns) {
  static ExitProcedure seenInside = FirstHook;
  static auto probe = [] { seenInside = GetExitProc(); };
  SetExitProc(+[] { probe(); });
  RunExitChain();
  EXPECT_EQ(seenInside, nullptr);
}

// ---- RunProgram's ends in this process ---------------------------------------------

int chainRuns = 0;
ExitProcedure savedByCounter = nullptr;
void CountingHook() {
  ++chainRuns;
  SetExitProc(savedByCounter);
}

TEST(RunProgram, AnswersTheExitCodeOfEveryEndAndRunsTheChainOnce) {
  struct Case {
    const char* name;
    std::function<int()> body;
    int exitCode;
    std::string output;  // written to standard output at the end
  };
  const Case cases[] = {
      {"return", [] { return 7; }, 7, ""},
      {"halt", []() -> int { Halt(3); }, 3, ""},
      {"run error", []() -> int { RunError(152); }, 152, "Runtime error 152\r\n"},
      {"exception", []() -> int { throw std::runtime_error("boom"); }, UncaughtExceptionExitCode,
       ""},
      {"halt below", [] {
         auto deep = [] { Halt(101); };
         deep();
         return 0;
       },
       101, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chainRuns = 0;
    SetExitProc(nullptr);
    savedByCounter = GetExitProc();
    SetExitProc(CountingHook);
    testing::internal::CaptureStdout();
    const int code = RunProgram(c.body);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, c.exitCode);
    EXPECT_EQ(chainRuns, 1);
    EXPECT_EQ(output, c.output);
  }
}

// ---- Ends by signals, in real child processes ------------------------------------------

// A fresh temporary directory, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rt_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string markerPath;
ExitProcedure savedByMarker = nullptr;
void MarkerHook() {
  std::ofstream(markerPath, std::ios::app) << "exit " << GetExitCode() << "\n";
  SetExitProc(savedByMarker);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

enum class Body {
  Return5,       // returns 5 at once
  Halt3,         // halts with 3 at once
  PollUntilWoken,  // waits for a signal on the wake pipe, polls, then returns 0
  WaitUnpolled,  // waits for the parent's go without ever polling, then returns 0
};

constexpr int ChildWaitMs = 10000;  // a child that hears nothing gives up (exit 99)

int RunChildBody(Body body, int readyFd, int goFd) {
  const char ready = 'R';
  if (write(readyFd, &ready, 1) != 1) return 98;
  switch (body) {
    case Body::Return5:
      return 5;
    case Body::Halt3:
      Halt(3);
    case Body::PollUntilWoken: {
      pollfd wake = {TerminationWakeFd(), POLLIN, 0};
      while (true) {
        const int n = poll(&wake, 1, ChildWaitMs);
        if (n == 0) return 99;
        if (n > 0) break;
        if (errno != EINTR) return 97;
      }
      PollTermination();  // halts unless the signal is dropped
      return 0;
    }
    case Body::WaitUnpolled: {
      char go;
      while (read(goFd, &go, 1) < 0 && errno == EINTR) {
      }
      return 0;
    }
  }
  return 96;
}

struct ChildEnd {
  bool signalled;
  int number;  // the signal, or the exit status
};

// Runs the body under RunProgram in a child with MarkerHook in the chain,
// sends the signals once it is ready, and answers how the child ended.
ChildEnd RunChild(Body body, const std::vector<int>& signals, bool ignoreHangup) {
  int ready[2];
  int go[2];
  if (pipe(ready) != 0 || pipe(go) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    close(go[1]);
    if (ignoreHangup) signal(SIGHUP, SIG_IGN);
    SetExitProc(nullptr);
    savedByMarker = GetExitProc();
    SetExitProc(MarkerHook);
    _exit(RunProgram([&] { return RunChildBody(body, ready[1], go[0]); }));
  }
  close(ready[1]);
  close(go[0]);
  char byte;
  EXPECT_EQ(read(ready[0], &byte, 1), 1);
  for (int s : signals) kill(pid, s);
  if (body == Body::WaitUnpolled) {
    EXPECT_EQ(write(go[1], "G", 1), 1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  close(ready[0]);
  close(go[1]);
  if (WIFSIGNALED(status)) return {true, WTERMSIG(status)};
  return {false, WEXITSTATUS(status)};
}

TEST(RunProgram, EndsOfAChildProcess) {
  struct Case {
    const char* name;
    Body body;
    std::vector<int> signals;
    bool ignoreHangup;
    ChildEnd end;
    std::string marker;  // what the exit procedure wrote: the chain ran once
  };
  const Case cases[] = {
      {"normal end", Body::Return5, {}, false, {false, 5}, "exit 5\n"},
      {"halt", Body::Halt3, {}, false, {false, 3}, "exit 3\n"},
      {"SIGTERM", Body::PollUntilWoken, {SIGTERM}, false, {true, SIGTERM}, "exit 143\n"},
      {"SIGHUP", Body::PollUntilWoken, {SIGHUP}, false, {true, SIGHUP}, "exit 129\n"},
      {"unpolled SIGTERM counts at the end", Body::WaitUnpolled, {SIGTERM}, false,
       {true, SIGTERM}, "exit 143\n"},
      {"SIGHUP ignored as under nohup", Body::PollUntilWoken, {SIGHUP, SIGTERM}, true,
       {true, SIGTERM}, "exit 143\n"},
      {"Ctrl-C while break checking is off", Body::PollUntilWoken, {SIGINT}, false, {false, 0},
       "exit 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    markerPath = (dir.Path() / "marker").string();
    const ChildEnd end = RunChild(c.body, c.signals, c.ignoreHangup);
    EXPECT_EQ(end.signalled, c.end.signalled);
    EXPECT_EQ(end.number, c.end.number);
    EXPECT_EQ(ReadFile(markerPath), c.marker);
  }
}

// ---- Pseudo-random generator --------------------------------------------------------------

TEST(Random, StaysInRangeAndRepeatsFromTheSameSeed) {
  constexpr uint32_t Seed = 20240601;
  std::printf("seed %u\n", Seed);
  SetRandSeed(Seed);
  std::vector<uint32_t> first;
  uint32_t counts[10] = {};
  for (int i = 0; i < 10000; ++i) {
    const uint32_t r = Random(10);
    ASSERT_LT(r, 10u);
    ++counts[r];
    if (i < 20) first.push_back(r);
  }
  for (uint32_t n : counts) {  // every value comes up, none far too often
    EXPECT_GT(n, 800u);
    EXPECT_LT(n, 1200u);
  }
  SetRandSeed(Seed);
  for (uint32_t expected : first) EXPECT_EQ(Random(10), expected);
  EXPECT_EQ(Random(0), 0u);
  EXPECT_EQ(Random(1), 0u);
}

}  // namespace
}  // namespace platform
