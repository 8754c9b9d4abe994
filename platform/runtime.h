// Run-time support of the program: the chain of exit procedures, program
// halts, Ctrl-C and termination signals, the interrupt vectors saved at
// start, and the pseudo-random generator.
//
// Exit procedures form a chain as in the run-time library of the time: the
// variable ExitProc holds the first; a module that hooks in saves the old
// value and puts its own procedure there, and its procedure puts the saved
// value back before it returns. RunExitChain calls ExitProc until it is empty,
// taking each procedure out before calling it, so the procedure hooked in last
// runs first:
//
//     ExitProc -> EngineExitHook -> EmsHeapExit -> (empty)
//
// The life of a program (RunProgram):
//
//     Running --body returns------------------+
//        |  --Halt / RunError-----------------+--> Ending: RunExitChain once,
//        |  --PollTermination on a signal-----+    the run-time error line,
//        |  --an exception escapes------------+    Console Restore, flush
//        |                                              |
//        |                       a signal ended it: default disposition,
//        |                       re-raise (the process ends by the signal);
//        |                       otherwise RunProgram answers the exit code.
//
// Signals never run program code: their handlers (the host's,
// TerminationSignals) only note the signal and wake the waits of the host's
// console. PollTermination acts on them in normal context.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/dos_types.h"

namespace platform {

// ---- The program's console --------------------------------------------------------

// The program's console as the run-time support uses it: break checking reads
// its CheckBreak, the run-time error line and WriteProgramLine go to its
// cursor, and RunProgram restores its device at every end. The text console
// (console.h) is one. The run-time support sits below the console, which polls
// for termination in every operation (PollTermination), so it knows the
// console only through this.
class ProgramConsole {
 public:
  // CheckBreak of the CRT unit: while true, Ctrl-C ends the program.
  virtual bool ChecksBreak() const = 0;
  // Writes the line and a line end at the cursor. With `ownRow`, a line end
  // comes first unless the cursor is at column 1, so that the line stands on
  // a row of its own below what the program left there.
  virtual void WriteProgramLine(std::string_view line, bool ownRow) = 0;
  // Puts the device back in the state it had before the program started.
  virtual void RestoreDevice() = 0;

 protected:
  ~ProgramConsole() = default;
};

// ---- Exit chain --------------------------------------------------------------

using ExitProcedure = void (*)();

ExitProcedure GetExitProc();
void SetExitProc(ExitProcedure procedure);

// Calls ExitProc until it is empty, each procedure taken out (ExitProc set to
// empty) before it is called. A procedure that comes up a second time in one
// run of the chain is not called again, so a hook that puts itself back
// cannot loop for ever. Halt or RunError inside a procedure sets the exit
// code and the chain goes on with what the procedure left in ExitProc; an
// exception escaping a procedure is reported on standard error and gives
// exit code UncaughtExceptionExitCode.
void RunExitChain();

// The exit code the program is ending with: valid inside exit procedures.
int GetExitCode();

// ---- Termination signals --------------------------------------------------------

// The host's notes of SIGINT, SIGTERM and SIGHUP, as the run-time support
// reads them (platform/host/termination_signals.h keeps them for the host;
// RunProgram there runs a program with them). Signal numbers are the host's,
// compared with SIGINT, SIGTERM and SIGHUP of <csignal>.
class TerminationSignals {
 public:
  // Starts noting the signals, clearing earlier notes, and ignores SIGPIPE;
  // a signal inherited as ignored (nohup) stays ignored.
  virtual void Install() = 0;
  // Puts back the dispositions Install replaced.
  virtual void Remove() = 0;
  // A pending SIGTERM or SIGHUP (the first that came), taken out; 0 for none.
  virtual int TakeTerminationSignal() = 0;
  // True when a Ctrl-C (SIGINT) came since the last call; takes it out.
  virtual bool TakeInterrupt() = 0;
  // True when a termination signal or a Ctrl-C is noted (nothing taken out).
  virtual bool Noted() = 0;
  // Takes back the wake-ups of the signals noted so far.
  virtual void DrainWakeUps() = 0;
  // Ends the process by the signal. Returns only when the signal did not end it.
  virtual void RaiseWithDefaultDisposition(int signal) = 0;

 protected:
  ~TerminationSignals() = default;
};

// ---- Ending the program --------------------------------------------------------

// The exit code after an exception escaped the program body or an exit
// procedure (it is reported on standard error).
constexpr int UncaughtExceptionExitCode = 255;

// Thrown by Halt; caught by RunProgram. Carries the exit code.
struct ProgramHalt {
  int ExitCode;
};

// Ends the program with the exit code: unwinds to RunProgram, which runs the
// exit chain once. REQUIRES: called inside RunProgram (elsewhere the throw is
// not caught).
[[noreturn]] void Halt(int exitCode);

// Ends the program because of a run-time error, such as a file error outside
// the engine: Halt(errorNumber), and once the exit chain has run the line
// "Runtime error " followed by the number in decimal is written to the
// console at the cursor (to standard output without a console).
[[noreturn]] void RunError(uint16_t errorNumber);
// The same, and the lines of `detail` (separated by "\n") follow the
// run-time error line, each on a line of its own: what the error was about,
// such as the file that could not be used.
[[noreturn]] void RunError(uint16_t errorNumber, std::string_view detail);

// Writes the line and a line end to the program's output: at the cursor of
// the program's console (SetProgramConsole), or to standard output without
// one. For the messages a module writes just before it ends the program.
void WriteProgramLine(std::string_view line);

// Runs the program body: installs the handling of SIGINT, SIGTERM and SIGHUP
// through `signals` (a signal the process inherited as ignored, as under
// nohup, stays ignored) and ignores SIGPIPE (output into a pipe nobody reads
// is lost), runs body,
// then the exit chain exactly once whatever the end (return, Halt, RunError,
// Ctrl-C while break checking is on, SIGTERM, SIGHUP, an escaping exception),
// restores the program's console (SetProgramConsole), flushes standard
// output, puts the earlier signal dispositions back and answers the exit
// code: body's result, the Halt code, or UncaughtExceptionExitCode. After a
// signal ended the program, the process ends by that signal instead of
// returning (exit code 128 + signal should the signal not end it). A
// termination signal that arrived while body ran but was never polled counts
// when body returns.
// REQUIRES: not nested; `signals` lives until RunProgram returns.
int RunProgram(TerminationSignals& signals, const std::function<int()>& body);

// ---- Break checking and signals --------------------------------------------------

// Acts on a pending signal by halting with exit code 128 + signal: SIGTERM and
// SIGHUP always; a Ctrl-C (SIGINT) while BreakCheckingOn(), else the Ctrl-C
// is dropped. Does nothing outside RunProgram's body (before, or while the
// exit chain runs). Console operations call it, and the program's long loops
// (the listing walk) between engine operations; never code inside the engine
// (no exception may leave an engine operation) and never a signal handler.
void PollTermination();

// Break checking: Ctrl-C ends the program while the program console's
// CheckBreak or the DOS break flag (Platform::SetBreakFlag; read once
// StartRunTimeSupport has run) is on, and is ignored while both are off.
bool BreakCheckingOn();

// The program's console (ProgramConsole): break checking reads its
// CheckBreak, RunProgram writes the run-time error line through it and
// restores its device at every end. nullptr (the start value) for none.
// REQUIRES: the console stays alive until RunProgram returns, or is unset first.
void SetProgramConsole(ProgramConsole* console);

// ---- Start-up and the saved interrupt vectors -------------------------------------

// The interrupt vectors that the program saves at start and exchanges around
// a child program: divide error, NMI, Ctrl-Break, DOS, Ctrl-C, critical error,
// the floating-point emulator's 34h-3Fh, and 75h.
constexpr uint8_t SavedVectorNumbers[] = {0x00, 0x02, 0x1B, 0x21, 0x23, 0x24, 0x34,
                                          0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B,
                                          0x3C, 0x3D, 0x3E, 0x3F, 0x75};
constexpr int SavedVectorCount = sizeof(SavedVectorNumbers);
static_assert(SavedVectorCount == 19);

// The run-time support's part of the program start: saves the vectors of
// SavedVectorNumbers from the service table and installs the program's
// general critical-error handler (GeneralCriticalHandler) in entry 24h.
// Modules that hook entry 24h later (the engine) chain to it.
// REQUIRES: the service table is filled (SetServices).
void StartRunTimeSupport();

// The run-time support's part of the program end; RunProgram calls it once
// the exit chain has run: puts the vectors saved at start back (unless an
// exchange for a child left them in place) and forgets them; break checking
// then no longer reads the DOS break flag. Does nothing before
// StartRunTimeSupport.
// REQUIRES: the service table of StartRunTimeSupport is still filled.
void EndRunTimeSupport();

// Exchanges the vectors of SavedVectorNumbers with the saved values: called
// before a child program runs (the child gets the vectors found at start)
// and after it ended (the program's own handlers are back). Does nothing
// before StartRunTimeSupport and after EndRunTimeSupport.
void SwapSavedVectors();

// The program's general critical-error handler: fails every critical error at
// once, without a prompt. A file routine then answers 150 + the critical code.
CriticalAction GeneralCriticalHandler(const CriticalError& error);

// ---- Pseudo-random generator ----------------------------------------------------------

// Seeds the generator from the time of day of the service table (function
// 2Ch: hour, minute, second and hundredths make the 32-bit seed).
void Randomize();
uint32_t Random(uint32_t range);  // 0 .. range - 1; 0 when range is 0
uint32_t GetRandSeed();
void SetRandSeed(uint32_t seed);

}  // namespace platform
