#include "platform/platform.h"

#include <cstdlib>

namespace platform {

namespace {
Platform* current = nullptr;
}

Platform& Services() {
  if (current == nullptr) std::abort();  // the service table is filled before any request
  return *current;
}

void SetServices(Platform* platform) { current = platform; }

}  // namespace platform
