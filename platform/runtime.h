// Run-time support of the program: the chain of exit procedures, program
// halts, Ctrl-C and termination signals, and the pseudo-random generator.
//
// Exit procedures form a chain as in the run-time library of the time: the
// variable ExitProc holds the first; a module that hooks in saves the old
// value and puts its own procedure there, and its procedure puts the saved
// value back before it returns. RunExitChain calls ExitProc until it is empty.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

using ExitProcedure = void (*)();

ExitProcedure GetExitProc();
void SetExitProc(ExitProcedure procedure);

// Thrown by Halt; caught by RunProgram. Carries the exit code.
struct ProgramHalt {
  int ExitCode;
};

// Ends the program with the exit code: unwinds to RunProgram, which runs the
// exit chain once.
[[noreturn]] void Halt(int exitCode);

// Runs the program body: installs the signal handling, runs body, then the
// exit chain (once, also after Halt, Ctrl-C and SIGTERM/SIGHUP), restores the
// console, and answers the exit code. After a termination signal the process
// ends by that signal once the exit chain has run.
int RunProgram(const std::function<int()>& body);

// Acts on a pending Ctrl-C (while break checking is on) or termination signal
// by halting. Console operations, child waits and sleeps call it; long loops
// of the program call it too. Never acts inside a signal handler.
void PollTermination();

// Break checking: Ctrl-C ends the program while the console's CheckBreak or
// the DOS break flag (Platform::SetBreakFlag) is on, and is ignored while both
// are off.
bool BreakCheckingOn();

// The pseudo-random generator, seeded from the time of day by Randomize.
void Randomize();
uint32_t Random(uint32_t range);  // 0 .. range - 1; 0 when range is 0

}  // namespace platform
