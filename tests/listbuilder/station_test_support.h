// Helpers of the list builder's file tests: a fresh temporary directory that
// a hermetic station (platform_test::StationOptions) offers as drive C:,
// installed as the service table for the test's life.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/host/host_platform.h"
#include "platform/platform.h"
#include "tests/platform/host_test_support.h"

namespace listbuilder_test {

// The platform tests' station (drive C: a fresh directory) as the service
// table, and its files by name.
class StationTest : public platform_test::StationTest {
 protected:
  StationTest() { platform::SetServices(&station); }
  ~StationTest() override { platform::SetServices(nullptr); }

  std::string HostPath(const std::string& name) const { return dir / name; }
  void WriteHostFile(const std::string& name, const std::string& content) const {
    platform_test::WriteHostFile(HostPath(name), content);
  }
  std::string ReadHostFile(const std::string& name) const {
    return platform_test::ReadHostFile(HostPath(name));
  }
  bool HostFileExists(const std::string& name) const {
    return std::filesystem::exists(HostPath(name));
  }
  // The host station, to wrap (a wrapper is installed with SetServices; the
  // destructor takes the service table back).
  platform::HostPlatform& Host() { return station; }
};

}  // namespace listbuilder_test
