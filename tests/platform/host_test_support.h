// Shared helpers of the platform tests: a fresh temporary directory, small
// file helpers on host paths, and a host platform with drive C: mapped to
// the directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/host_platform.h"

namespace platform_test {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zentorix-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteHostFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool HostFileExists(const std::string& path) { return std::filesystem::exists(path); }

// Options of a hermetic station: drive C: is the directory, nothing from
// the environment.
inline platform::HostOptions StationOptions(const TempDir& dir) {
  platform::HostOptions options;
  options.Drives = {{'C', dir.Path()}};
  options.DrivesFromEnvironment = false;
  return options;
}

// A station on a temporary directory, reachable as drive C:.
class StationTest : public ::testing::Test {
 protected:
  StationTest() : station(StationOptions(dir)) {}

  // Creates C:\<name> with the content and answers a read-write handle to it.
  uint16_t OpenWith(const std::string& name, const std::string& content,
                    uint8_t access = platform::AccessReadWrite) {
    WriteHostFile(dir / name, content);
    uint16_t handle = 0;
    EXPECT_EQ(station.Open("C:\\" + name, access, handle), platform::DosOk);
    return handle;
  }

  TempDir dir;
  platform::HostPlatform station;
};

}  // namespace platform_test
