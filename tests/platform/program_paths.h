// Where the tests and the benchmarks find programs: the ones this build
// made, and the host's along PATH. Without GoogleTest, so that the
// benchmarks can use it too.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/host/child_program.h"

namespace platform_test {

// The directory of the programs: $ZENTORIX_BIN, else the running program's own.
inline std::filesystem::path BinaryDir() {
  if (const char* bin = std::getenv("ZENTORIX_BIN"); bin != nullptr && *bin != '\0') return bin;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

// The path of the executable `program` along PATH, found as the platform
// finds a child program (an empty entry is the current directory); empty
// when there is none.
inline std::string FindInPath(const std::string& program) {
  return platform::FindOnPath(program);
}

}  // namespace platform_test
