// The program's run on the host: RunProgram of the run-time support
// (runtime.h) with the host's termination signals (termination_signals.h).
// The programs' mains and the tests run their bodies through this one.
#pragma once

#include <functional>

#include "platform/runtime.h"

namespace platform {

// RunProgram(HostTerminationSignals(), body); see runtime.h.
// REQUIRES: not nested.
int RunProgram(const std::function<int()>& body);

}  // namespace platform
