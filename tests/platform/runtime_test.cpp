// Run-time support: the exit chain, halts, and the ends of a program by
// signals, the latter in real child processes.
#include "platform/runtime.h"

#include <fcntl.h>
#include <gtest/gtest.h>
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

#include "platform/console.h"
#include "platform/doubles/memory_console.h"
#include "platform/host/host_platform.h"
#include "platform/host/host_program.h"
#include "platform/host/plain_console.h"
#include "platform/host/termination_signals.h"
#include "platform/platform.h"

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
    std::string errors;  // written to standard error at the end
  };
  const Case cases[] = {
      {"return", [] { return 7; }, 7, "", ""},
      {"halt", []() -> int { Halt(3); }, 3, "", ""},
      {"run error", []() -> int { RunError(152); }, 152, "Runtime error 152\n", ""},
      {"run error with its detail", []() -> int { RunError(2, "File: A.DAT\nHost path: /a"); }, 2,
       "Runtime error 2\nFile: A.DAT\nHost path: /a\n", ""},
      {"exception", []() -> int { throw std::runtime_error("boom"); }, UncaughtExceptionExitCode,
       "", "Runtime error 255: boom\n"},
      {"other exception", []() -> int { throw 42; }, UncaughtExceptionExitCode, "",
       "Runtime error 255: unknown exception\n"},
      {"halt below",
       [] {
         auto deep = [] { Halt(101); };
         deep();
         return 0;
       },
       101, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chainRuns = 0;
    SetExitProc(nullptr);
    savedByCounter = GetExitProc();
    SetExitProc(CountingHook);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = RunProgram(c.body);
    const std::string errors = testing::internal::GetCapturedStderr();
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, c.exitCode);
    EXPECT_EQ(chainRuns, 1);
    EXPECT_EQ(output, c.output);
    EXPECT_EQ(errors, c.errors);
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
  Return5,         // returns 5 at once
  Halt3,           // halts with 3 at once
  PollUntilWoken,  // waits for a signal on the wake pipe, polls, then returns 0
  WaitUnpolled,    // waits for the parent's go without ever polling, then returns 0
  WriteLine5,      // writes a line to the child's console, then returns 5
};

Console* childConsole = nullptr;

constexpr int ChildWaitMs = 10000;  // a child that hears nothing gives up (exit 99)

int RunChildBody(Body body, int readyFd, int goFd) {
  const char ready = 'R';
  if (write(readyFd, &ready, 1) != 1) return 98;
  switch (body) {
    case Body::Return5:
      return 5;
    case Body::WriteLine5:
      childConsole->WriteLn("nobody reads this");
      return 5;
    case Body::Halt3:
      Halt(3);
    case Body::PollUntilWoken: {
      pollfd wake = {WakePipeFd(), POLLIN, 0};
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

// How the child is set up before RunProgram.
struct ChildSetup {
  bool ignoreHangup = false;  // SIGHUP ignored, as under nohup
  bool services = false;      // a service table, StartRunTimeSupport run
  bool dosBreak = false;      // the DOS break flag (with services)
  bool console = false;       // a program console
  bool checkBreak = false;    // its CheckBreak (with console)
  bool closedOutput = false;  // the console writes plain lines into a pipe nobody reads
};

// Runs the body under RunProgram in a child with MarkerHook in the chain,
// sends the signals once it is ready, and answers how the child ended.
ChildEnd RunChild(Body body, const std::vector<int>& signals, const ChildSetup& setup) {
  int ready[2];
  int go[2];
  if (pipe(ready) != 0 || pipe(go) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    close(go[1]);
    if (setup.ignoreHangup) signal(SIGHUP, SIG_IGN);
    HostPlatform host;
    if (setup.services) {
      SetServices(&host);
      StartRunTimeSupport();
      host.SetBreakFlag(setup.dosBreak);
    }
    int output[2];
    if (pipe(output) != 0) std::abort();
    close(output[0]);
    std::unique_ptr<ConsoleDevice> device = std::make_unique<MemoryConsoleDevice>();
    if (setup.closedOutput) {
      device = std::make_unique<PlainConsoleDevice>(PlainConsoleOptions{0, output[1], false});
    }
    Console console(std::move(device));
    childConsole = &console;
    console.CheckBreak = setup.checkBreak;
    if (setup.console) SetProgramConsole(&console);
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
  const ChildSetup plain;
  const ChildSetup nohup{.ignoreHangup = true};
  const ChildSetup bothOff{.services = true, .console = true};
  const ChildSetup dosBreakOn{.services = true, .dosBreak = true, .console = true};
  const ChildSetup checkBreakOn{.services = true, .console = true, .checkBreak = true};
  const ChildSetup closedOutput{.console = true, .closedOutput = true};
  struct Case {
    const char* name;
    Body body;
    std::vector<int> signals;
    ChildSetup setup;
    ChildEnd end;
    std::string marker;  // what the exit procedure wrote: the chain ran once
  };
  const Case cases[] = {
      {"normal end", Body::Return5, {}, plain, {false, 5}, "exit 5\n"},
      {"halt", Body::Halt3, {}, plain, {false, 3}, "exit 3\n"},
      {"console output nobody reads", Body::WriteLine5, {}, closedOutput, {false, 5}, "exit 5\n"},
      {"SIGTERM", Body::PollUntilWoken, {SIGTERM}, plain, {true, SIGTERM}, "exit 143\n"},
      {"SIGHUP", Body::PollUntilWoken, {SIGHUP}, plain, {true, SIGHUP}, "exit 129\n"},
      {"SIGTERM with break checking off",
       Body::PollUntilWoken,
       {SIGTERM},
       bothOff,
       {true, SIGTERM},
       "exit 143\n"},
      {"unpolled SIGTERM counts at the end",
       Body::WaitUnpolled,
       {SIGTERM},
       plain,
       {true, SIGTERM},
       "exit 143\n"},
      {"SIGHUP ignored as under nohup",
       Body::PollUntilWoken,
       {SIGHUP, SIGTERM},
       nohup,
       {true, SIGTERM},
       "exit 143\n"},
      {"Ctrl-C, DOS break flag on",
       Body::PollUntilWoken,
       {SIGINT},
       dosBreakOn,
       {true, SIGINT},
       "exit 130\n"},
      {"Ctrl-C, console CheckBreak on",
       Body::PollUntilWoken,
       {SIGINT},
       checkBreakOn,
       {true, SIGINT},
       "exit 130\n"},
      {"Ctrl-C, break checking off: dropped",
       Body::PollUntilWoken,
       {SIGINT},
       bothOff,
       {false, 0},
       "exit 0\n"},
      {"Ctrl-C without console or services: dropped",
       Body::PollUntilWoken,
       {SIGINT},
       plain,
       {false, 0},
       "exit 0\n"},
      {"unpolled Ctrl-C, break checking off",
       Body::WaitUnpolled,
       {SIGINT},
       bothOff,
       {false, 0},
       "exit 0\n"},
      {"unpolled Ctrl-C, break checking on",
       Body::WaitUnpolled,
       {SIGINT},
       dosBreakOn,
       {true, SIGINT},
       "exit 130\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    markerPath = (dir.Path() / "marker").string();
    const ChildEnd end = RunChild(c.body, c.signals, c.setup);
    EXPECT_EQ(end.signalled, c.end.signalled);
    EXPECT_EQ(end.number, c.end.number);
    EXPECT_EQ(ReadFile(markerPath), c.marker);
  }
}

void EarlierHandler(int) {}

TEST(RunProgram, PutsTheEarlierSignalDispositionsBack) {
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
  struct sigaction earlier {};
  earlier.sa_handler = EarlierHandler;
  sigemptyset(&earlier.sa_mask);
  struct sigaction saved[4];
  for (int i = 0; i < 4; ++i) sigaction(signals[i], &earlier, &saved[i]);
  const auto handlerOf = [](int signal) {
    struct sigaction now {};
    sigaction(signal, nullptr, &now);
    return now.sa_handler;
  };
  std::vector<void (*)(int)> during;
  EXPECT_EQ(RunProgram([&] {
              for (int signal : signals) during.push_back(handlerOf(signal));
              return 0;
            }),
            0);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(signals[i]);
    EXPECT_NE(during[i], EarlierHandler);
    if (signals[i] == SIGPIPE) {
      EXPECT_EQ(during[i], SIG_IGN);
    }
    EXPECT_EQ(handlerOf(signals[i]), EarlierHandler);
    sigaction(signals[i], &saved[i], nullptr);
  }
}

// ---- The program console ----------------------------------------------------------------

TEST(RunProgram, RestoresTheConsoleAtEveryEndAndWritesTheRunErrorThere) {
  struct Case {
    const char* name;
    std::function<int()> body;
    int exitCode;
    std::string row1;  // the console's first row afterwards
  };
  const Case cases[] = {
      {"return", [] { return 0; }, 0, ""},
      {"halt", []() -> int { Halt(4); }, 4, ""},
      {"run error", []() -> int { RunError(2); }, 2, "Runtime error 2"},
      {"exception", []() -> int { throw std::runtime_error("boom"); }, UncaughtExceptionExitCode,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Console console(std::make_unique<MemoryConsoleDevice>());
    SetProgramConsole(&console);
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunProgram(c.body), c.exitCode);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the line went to the console
    SetProgramConsole(nullptr);
    EXPECT_EQ(MemoryConsoleDevice::Of(console).RestoreCalls(), 1);
    const std::string screen = ScreenText(console);
    EXPECT_EQ(screen.substr(0, screen.find('\n')), c.row1);
  }
}

TEST(RunProgram, TheRunErrorLineStartsARowOfItsOwn) {
  Console console(std::make_unique<MemoryConsoleDevice>());
  SetProgramConsole(&console);
  testing::internal::CaptureStdout();
  console.GotoXY(15, 15);
  console.Write("INITIALIZING.......Please wait!");
  EXPECT_EQ(RunProgram([]() -> int { RunError(2); }), 2);
  EXPECT_EQ(console.RowText(15).substr(14, 31), "INITIALIZING.......Please wait!");
  EXPECT_EQ(console.RowText(16).substr(0, 15), "Runtime error 2");

  // The lines of the detail follow, each on a row of its own; a run that
  // follows without a detail writes none of them again.
  EXPECT_EQ(RunProgram([]() -> int { RunError(3, "File: B.DAT\nHost path: /b"); }), 3);
  EXPECT_EQ(RunProgram([]() -> int { RunError(5); }), 5);
  testing::internal::GetCapturedStdout();
  SetProgramConsole(nullptr);
  EXPECT_EQ(console.RowText(17).substr(0, 16), "Runtime error 3 ");
  EXPECT_EQ(console.RowText(18).substr(0, 12), "File: B.DAT ");
  EXPECT_EQ(console.RowText(19).substr(0, 14), "Host path: /b ");
  EXPECT_EQ(console.RowText(20).substr(0, 16), "Runtime error 5 ");
  EXPECT_EQ(console.RowText(21).substr(0, 1), " ");
}

// ---- Start-up: the saved vectors and the general critical-error handler ------------------

int moduleHandlerCalls = 0;
FarPtr savedByModule = 0;
CriticalAction ModuleHandler(const CriticalError& error) {  // passes on, as the engine's does
  ++moduleHandlerCalls;
  return Services().CallCriticalHandler(savedByModule, error);
}

TEST(StartRunTimeSupport, InstallsTheGeneralHandlerAndSwapsTheSavedVectors) {
  HostPlatform host;
  SetServices(&host);
  const auto vectors = [&] {
    std::vector<FarPtr> all;
    for (int n = 0; n < 256; ++n) all.push_back(host.GetVector(static_cast<uint8_t>(n)));
    return all;
  };
  const std::vector<FarPtr> atStart = vectors();

  StartRunTimeSupport();
  const FarPtr general = host.RegisterCriticalHandler(GeneralCriticalHandler);
  std::vector<FarPtr> expected = atStart;
  expected[0x24] = general;
  EXPECT_NE(general, atStart[0x24]);
  EXPECT_EQ(vectors(), expected);
  const CriticalError notReady{CritDriveNotReady, 2, false};
  const ExtendedError notReadyInfo{DosDriveNotReady, ClassHardwareFailure, 0, 2};
  EXPECT_EQ(host.RaiseCriticalError(notReady, notReadyInfo), CriticalAction::Fail);

  // A module hooks entry 24h in front of the general handler.
  savedByModule = host.GetVector(0x24);
  const FarPtr module = host.RegisterCriticalHandler(ModuleHandler);
  host.SetVector(0x24, module);
  moduleHandlerCalls = 0;
  EXPECT_EQ(host.RaiseCriticalError(notReady, notReadyInfo), CriticalAction::Fail);
  EXPECT_EQ(moduleHandlerCalls, 1);
  expected[0x24] = module;
  host.SetVector(0x10, 0x1234'5678);  // a vector outside the saved set stays as it is
  expected[0x10] = 0x1234'5678;
  std::vector<FarPtr> beforeChild = expected;

  SwapSavedVectors();  // the child runs with the vectors found at start
  std::vector<FarPtr> forChild = atStart;
  forChild[0x10] = 0x1234'5678;
  EXPECT_EQ(vectors(), forChild);
  moduleHandlerCalls = 0;
  EXPECT_EQ(host.RaiseCriticalError(notReady, notReadyInfo), CriticalAction::Fail);
  EXPECT_EQ(moduleHandlerCalls, 0);

  SwapSavedVectors();  // and the program's own are back
  EXPECT_EQ(vectors(), beforeChild);

  // At the end the vectors of the start are put back, and nothing is
  // exchanged any more; also when the end comes while a child's exchange
  // is in place.
  for (bool inChild : {false, true}) {
    SCOPED_TRACE(inChild ? "end while a child runs" : "end");
    host.SetVector(0x24, atStart[0x24]);  // the module has gone
    ASSERT_EQ(vectors(), forChild);
    StartRunTimeSupport();
    if (inChild) SwapSavedVectors();
    EndRunTimeSupport();
    EXPECT_EQ(vectors(), forChild);
    SwapSavedVectors();
    EXPECT_EQ(vectors(), forChild);
  }
  SetServices(nullptr);
}

// ---- Pseudo-random generator --------------------------------------------------------------

// The host platform with a clock that shows a chosen time of day.
class FixedClock : public PlatformWrapper {
 public:
  explicit FixedClock(Platform& target) : PlatformWrapper(target) {}
  DosTime GetTime() override { return now; }
  DosTime now;
};

TEST(Random, RandomizeSeedsFromTheTimeOfDay) {
  HostPlatform host;
  FixedClock clock(host);
  SetServices(&clock);
  struct Case {
    DosTime time;
    uint32_t seed;
  };
  const Case cases[] = {
      {{12, 34, 56, 78}, 0x0C22384Eu},
      {{0, 0, 0, 0}, 0u},
      {{23, 59, 59, 99}, 0x173B3B63u},
  };
  for (const Case& c : cases) {
    clock.now = c.time;
    Randomize();
    EXPECT_EQ(GetRandSeed(), c.seed);
  }
  // The same time gives the same numbers, another time others.
  const auto draw = [] {
    std::vector<uint32_t> numbers;
    for (int i = 0; i < 8; ++i) numbers.push_back(Random(250));
    return numbers;
  };
  clock.now = {8, 15, 0, 1};
  Randomize();
  const std::vector<uint32_t> first = draw();
  Randomize();
  EXPECT_EQ(draw(), first);
  clock.now.Hundredths = 2;
  Randomize();
  EXPECT_NE(draw(), first);
  SetServices(nullptr);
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
