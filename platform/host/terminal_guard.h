// The process guard of the terminal: whatever way the process ends, the
// terminal is left usable. An exit hook (atexit) and handlers for the fatal
// signals (SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL) write
// TerminalLeavingSequence and put back the input modes saved when the guard
// was set, using async-signal-safe calls only; a handler then passes the
// signal on to the disposition it replaced (the default one ends the
// process, a sanitizer's reports first). SIGINT, SIGTERM and SIGHUP belong
// to the run-time support and are not touched.
//
// One terminal is guarded at a time: the last GuardTerminal wins.
#pragma once

#include <termios.h>

#include <string_view>

namespace platform {

// What every end leaves on the terminal: default colours, the whole
// terminal scrolling again (the cursor saved and restored around it, since
// resetting the scroll region homes the cursor), a visible cursor.
constexpr std::string_view TerminalLeavingSequence =
    "\x1b[0m\x1b"
    "7\x1b[r\x1b"
    "8\x1b[?25h";

// Guards the terminal on outputFd, and the input modes of inputFd when
// modes is not null (copied). owner names the caller for UnguardTerminal.
// The hook and the handlers are installed once per process.
void GuardTerminal(const void* owner, int inputFd, int outputFd, const termios* modes);

// The owner restored the terminal itself: the guard has nothing more to do.
// Does nothing when another owner guards the terminal now.
void UnguardTerminal(const void* owner);

}  // namespace platform
