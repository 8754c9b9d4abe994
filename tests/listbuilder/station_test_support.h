// Helpers of the list builder's file tests: a fresh temporary directory that
// the host platform offers as drive C:, installed as the service table for
// the test's life.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/host/host_platform.h"
#include "platform/platform.h"

namespace listbuilder_test {

class StationTest : public ::testing::Test {
 protected:
  StationTest() : station_(Options(MakeDir())) { platform::SetServices(&station_); }
  ~StationTest() override {
    platform::SetServices(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string HostPath(const std::string& name) const { return dir_ + "/" + name; }
  void WriteHostFile(const std::string& name, const std::string& content) const {
    std::ofstream out(HostPath(name), std::ios::binary | std::ios::trunc);
    out << content;
  }
  std::string ReadHostFile(const std::string& name) const {
    std::ifstream in(HostPath(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool HostFileExists(const std::string& name) const {
    return std::filesystem::exists(HostPath(name));
  }
  // The host station, to wrap (a wrapper is installed with SetServices; the
  // destructor takes the service table back).
  platform::HostPlatform& Host() { return station_; }

 private:
  const std::string& MakeDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zentorix-lb-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    return dir_;
  }
  static platform::HostOptions Options(const std::string& dir) {
    platform::HostOptions options;
    options.Drives = {{'C', dir}};
    options.DrivesFromEnvironment = false;
    return options;
  }

  std::string dir_;
  platform::HostPlatform station_;
};

}  // namespace listbuilder_test
