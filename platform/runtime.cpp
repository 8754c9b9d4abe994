#include "platform/runtime.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

namespace {

constexpr char RunErrorText[] = "Runtime error ";
constexpr int SignalExitBase = 128;  // exit code 128 + signal, as shells report it

enum class Phase { Outside, Running, Ending };

ExitProcedure exitProc = nullptr;
int exitCode = 0;
Phase phase = Phase::Outside;
int endSignal = 0;          // the signal that ended the program, 0 none
uint16_t runErrorCode = 0;  // the number of the run-time error line, 0 none
bool runErrorPending = false;
std::string runErrorDetail;  // lines that follow the run-time error line
ProgramConsole* programConsole = nullptr;
TerminationSignals* signals = nullptr;  // RunProgram's, while it runs

bool started = false;  // StartRunTimeSupport ran: the service table is filled
FarPtr savedVectors[SavedVectorCount] = {};
bool swapped = false;  // the table holds the vectors of the start (a child runs)

uint32_t randSeed = 0;
constexpr uint32_t RandMultiplier = 134775813;

// Reports of escaped exceptions, written to standard error once the console
// is restored, so that they do not land inside a full-screen display.
std::string exceptionReports;

void ReportException(const char* what) {
  exceptionReports += RunErrorText + std::to_string(UncaughtExceptionExitCode) + ": " + what + "\n";
}

void WriteExceptionReports() {
  if (exceptionReports.empty()) return;
  std::cerr << exceptionReports << std::flush;
  exceptionReports.clear();
}

// Runs `step` and takes the end it comes to: a Halt (or RunError) gives its
// exit code; an escaping exception is reported and gives
// UncaughtExceptionExitCode.
template <typename Step>
void CatchingEnds(const Step& step) {
  try {
    step();
  } catch (const ProgramHalt& halt) {
    exitCode = halt.ExitCode;
  } catch (const std::exception& e) {
    ReportException(e.what());
    exitCode = UncaughtExceptionExitCode;
  } catch (...) {
    ReportException("unknown exception");
    exitCode = UncaughtExceptionExitCode;
  }
}

// The signal that ends the program now, taking the notes: SIGTERM and SIGHUP
// always, a Ctrl-C only while break checking is on (else it is dropped).
int TakeEndingSignal() {
  signals->DrainWakeUps();
  if (const int signal = signals->TakeTerminationSignal(); signal != 0) return signal;
  if (signals->TakeInterrupt() && BreakCheckingOn()) return SIGINT;
  return 0;
}

void WriteRunErrorLine() {
  if (!runErrorPending) return;
  runErrorPending = false;
  std::vector<std::string> lines = {RunErrorText + std::to_string(runErrorCode)};
  for (std::size_t start = 0; start < runErrorDetail.size();) {
    std::size_t end = runErrorDetail.find('\n', start);
    if (end == std::string::npos) end = runErrorDetail.size();
    lines.push_back(runErrorDetail.substr(start, end - start));
    start = end + 1;
  }
  runErrorDetail.clear();
  if (programConsole != nullptr) {
    // The line stands on a row of its own, below whatever the run left at the cursor.
    bool ownRow = true;
    for (const std::string& line : lines) {
      programConsole->WriteProgramLine(line, ownRow);
      ownRow = false;
    }
  } else {
    for (const std::string& line : lines) std::cout << line << "\n";
  }
}

}  // namespace

// ---- Exit chain ----------------------------------------------------------------

ExitProcedure GetExitProc() {
  return exitProc;
}
void SetExitProc(ExitProcedure procedure) {
  exitProc = procedure;
}
int GetExitCode() {
  return exitCode;
}

void RunExitChain() {
  std::vector<ExitProcedure> called;
  while (exitProc != nullptr) {
    const ExitProcedure procedure = exitProc;
    exitProc = nullptr;
    bool again = false;
    for (ExitProcedure seen : called) again = again || seen == procedure;
    if (again) continue;
    called.push_back(procedure);
    CatchingEnds(procedure);
  }
  if (phase != Phase::Ending) WriteExceptionReports();  // RunProgram writes them later
}

// ---- Ending the program ----------------------------------------------------------

void Halt(int code) {
  exitCode = code;
  throw ProgramHalt{code};
}

void RunError(uint16_t errorNumber) {
  RunError(errorNumber, {});
}

void RunError(uint16_t errorNumber, std::string_view detail) {
  runErrorCode = errorNumber;
  runErrorPending = true;
  runErrorDetail = std::string(detail);
  Halt(errorNumber);
}

void WriteProgramLine(std::string_view line) {
  if (programConsole != nullptr) {
    programConsole->WriteProgramLine(line, false);
  } else {
    std::cout << line << "\n";
  }
}

int RunProgram(TerminationSignals& hostSignals, const std::function<int()>& body) {
  signals = &hostSignals;
  signals->Install();
  exitCode = 0;
  endSignal = 0;
  runErrorPending = false;
  runErrorDetail.clear();
  phase = Phase::Running;
  CatchingEnds([&body] {
    exitCode = body();
    // A signal that came while the body ran but was never polled still ends it.
    if (const int signal = TakeEndingSignal(); signal != 0) {
      endSignal = signal;
      exitCode = SignalExitBase + signal;
    }
  });
  phase = Phase::Ending;
  RunExitChain();
  EndRunTimeSupport();
  WriteRunErrorLine();
  if (programConsole != nullptr) programConsole->RestoreDevice();
  std::cout.flush();
  std::fflush(stdout);
  WriteExceptionReports();
  phase = Phase::Outside;
  signals->Remove();
  signals = nullptr;
  if (endSignal != 0) hostSignals.RaiseWithDefaultDisposition(endSignal);
  return exitCode;
}

// ---- Break checking and signals -----------------------------------------------------

void PollTermination() {
  if (phase != Phase::Running || !signals->Noted()) return;
  const int signal = TakeEndingSignal();
  if (signal == 0) return;
  endSignal = signal;
  Halt(SignalExitBase + signal);
}

bool BreakCheckingOn() {
  if (programConsole != nullptr && programConsole->ChecksBreak()) return true;
  return started && Services().GetBreakFlag();
}

void SetProgramConsole(ProgramConsole* console) {
  programConsole = console;
}

// ---- Start-up and the saved interrupt vectors --------------------------------------

CriticalAction GeneralCriticalHandler(const CriticalError&) {
  return CriticalAction::Fail;
}

void StartRunTimeSupport() {
  Platform& services = Services();
  for (int i = 0; i < SavedVectorCount; ++i) {
    savedVectors[i] = services.GetVector(SavedVectorNumbers[i]);
  }
  started = true;
  swapped = false;
  services.SetVector(CriticalErrorVector, services.RegisterCriticalHandler(GeneralCriticalHandler));
}

void SwapSavedVectors() {
  if (!started) return;
  Platform& services = Services();
  for (int i = 0; i < SavedVectorCount; ++i) {
    const FarPtr current = services.GetVector(SavedVectorNumbers[i]);
    services.SetVector(SavedVectorNumbers[i], savedVectors[i]);
    savedVectors[i] = current;
  }
  swapped = !swapped;
}

void EndRunTimeSupport() {
  if (!started) return;
  if (!swapped) SwapSavedVectors();
  started = false;
  swapped = false;
}

// ---- Pseudo-random generator -----------------------------------------------------------

void Randomize() {
  const DosTime now = Services().GetTime();
  randSeed = (static_cast<uint32_t>(now.Hour) << 24) | (static_cast<uint32_t>(now.Minute) << 16) |
             (static_cast<uint32_t>(now.Second) << 8) | now.Hundredths;
}

uint32_t Random(uint32_t range) {
  randSeed = randSeed * RandMultiplier + 1;
  return static_cast<uint32_t>((static_cast<uint64_t>(randSeed) * range) >> 32);
}

uint32_t GetRandSeed() {
  return randSeed;
}
void SetRandSeed(uint32_t seed) {
  randSeed = seed;
}

}  // namespace platform
