#include "platform/host/host_program.h"

#include "platform/host/termination_signals.h"

namespace platform {

int RunProgram(const std::function<int()>& body) {
  return RunProgram(HostTerminationSignals(), body);
}

}  // namespace platform
