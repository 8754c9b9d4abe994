// The host side of break checking and termination: handlers for SIGINT,
// SIGTERM and SIGHUP that only note the signal and write one byte to a
// self-pipe. The run-time support (runtime.cpp) reads the notes in normal
// context; nothing here runs program code inside a handler. SIGPIPE is
// ignored meanwhile: output into a pipe nobody reads is lost (the write
// answers EPIPE) instead of ending the program past its exit procedures.
//
// Signal numbers are the host's; callers compare them with SIGINT, SIGTERM
// and SIGHUP of <csignal>.
#pragma once

#include "platform/runtime.h"

namespace platform {

// Installs the handlers (and ignores SIGPIPE), clearing earlier notes, and
// keeps the dispositions they replace. A signal whose disposition is "ignore" (inherited, as under
// nohup) keeps it. The handlers do not ask for restarted system calls: a
// blocking host call returns EINTR, and its caller polls the run-time
// support before it waits again.
void InstallTerminationHandlers();

// Puts the dispositions kept by InstallTerminationHandlers back.
void RemoveTerminationHandlers();

// A pending SIGTERM or SIGHUP (the first that came), taken out; 0 for none.
int TakeTerminationSignal();

// True when a Ctrl-C (SIGINT) came since the last call; takes it out.
bool TakeInterrupt();

// True when a termination signal or a Ctrl-C is noted (nothing taken out).
bool SignalNoted();

// Empties the self-pipe.
void DrainWakePipe();

// The read end of the self-pipe; -1 before InstallTerminationHandlers.
int WakePipeFd();

// Ends the process by the signal: default disposition, the signal unblocked,
// raised. Returns only when the signal did not end the process.
void RaiseWithDefaultDisposition(int signal);

// The functions above as the run-time support reads them (RunProgram of
// runtime.h); the one object of the process.
TerminationSignals& HostTerminationSignals();

}  // namespace platform
