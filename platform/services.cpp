#include <cstdlib>

#include "platform/platform.h"

namespace platform {

namespace {
Platform* current = nullptr;
}

Platform& Services() {
  if (current == nullptr) std::abort();  // the service table is filled before any request
  return *current;
}

void SetServices(Platform* platform) {
  current = platform;
}

}  // namespace platform
