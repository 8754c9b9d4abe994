// The fixture of the Samba tests: the directory of the stations' tests
// (drive C: of our stations) served as the share of a real smbd, and SMB
// client stations on the share (smb_station.py) beside our stations.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/samba/samba_server.h"
#include "tests/stations/station_fixture.h"

namespace samba_test {

using stations::StationProcess;

inline void PrintTo(Setting setting, std::ostream* out) {
  *out << (setting == Setting::Loopback ? "loopback" : "second machine");
}

inline std::string SettingName(const ::testing::TestParamInfo<Setting>& info) {
  return info.param == Setting::Loopback ? "Loopback" : "SecondMachine";
}

// Milliseconds since `start`.
inline long MsSince(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
}

// A line of the figures the tests measure (shown with ctest -V).
inline void Figure(const std::string& what, long ms) {
  std::cout << "[ figure ] " << what << ": " << ms << " ms" << std::endl;
}

class SambaTest : public stations::StationsTest, public ::testing::WithParamInterface<Setting> {
 protected:
  void SetUp() override { StartServer(ShareSettings{}); }

  // (Re)starts the server with the settings; skips the test where it cannot run.
  void StartServer(const ShareSettings& settings) {
    clients_.clear();
    if (!server_) {
      server_ = std::make_unique<SambaServer>(GetParam(), Dir());
      const std::string why = server_->Unavailable();
      if (!why.empty()) GTEST_SKIP() << why;
    }
    ASSERT_TRUE(server_->Start(settings));
  }

  // An SMB client station, connected to the share.
  StationProcess& Client(const std::string& protocol = "smb2") {
    const std::vector<std::string> argv = server_->ClientCommand(protocol);
    clients_.push_back(std::make_unique<StationProcess>(
        argv[0], Dir(), std::vector<std::string>(argv.begin() + 1, argv.end())));
    StationProcess& c = *clients_.back();
    EXPECT_EQ(c.Receive(), "ok connected") << server_->Log();
    return c;
  }
  // A client with `file` of the share open; `ask` adds what the open asks
  // for (batch, lease, durable); answers the grant in `granted`.
  StationProcess& ClientOn(const std::string& file, const std::string& protocol = "smb2",
                           const std::string& ask = "", std::string* granted = nullptr) {
    StationProcess& c = Client(protocol);
    const std::string answer = c.Send("open " + file + (ask.empty() ? "" : " " + ask));
    EXPECT_EQ(answer.substr(0, 3), "ok ") << answer;
    if (granted != nullptr) *granted = answer.size() > 3 ? answer.substr(3) : answer;
    return c;
  }

  // The answer to `command` and how long it took.
  static std::pair<std::string, long> Timed(StationProcess& s, const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    std::string answer = s.Send(command);
    return {answer, MsSince(start)};
  }

  SambaServer& Server() { return *server_; }

 private:
  // Declared in this order: the clients end before the server does.
  std::unique_ptr<SambaServer> server_;
  std::vector<std::unique_ptr<StationProcess>> clients_;
};

}  // namespace samba_test
