// Helpers of the multi-station tests: a fresh directory that every station
// reaches as drive C:, fileblocks built there with the independent loader,
// stations started on it, and the parsing of their answers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/stations/station_process.h"
#include "tests/stations/station_protocol.h"
#include "tools/isamcheck/fileblock_builder.h"
#include "tools/isamcheck/fileblock_checker.h"
#include "tools/isamcheck/tree_walk.h"

namespace stations {

constexpr uint16_t MaxUsersOfTable = 250;
constexpr int64_t UserNrBase = 2147483647;  // the user-number locks count down from here

inline uint16_t SlotLenOf(int keyCount) {
  return static_cast<uint16_t>((keyCount + 1) / 8 + 1);
}
inline int32_t TableLenOf(int keyCount) {
  return SlotLenOf(keyCount) * (MaxUsersOfTable + 1);
}

// One request a station made on its fileblock's files (its "log" answer).
struct Request {
  char Kind = 0;  // R, W, L, U, N, C
  char File = 0;  // d data, x index, g dialog
  int64_t Offset = 0;
  uint32_t Count = 0;
  bool Ok = true;
  friend bool operator==(const Request&, const Request&) = default;
};

inline std::vector<Request> ParseRequests(const std::string& answer) {
  std::vector<Request> requests;
  if (answer.rfind("ok", 0) != 0 || answer.size() <= 3) return requests;
  std::stringstream in(answer.substr(3));
  std::string item;
  while (std::getline(in, item, ';')) {
    std::istringstream words(item);
    Request r;
    std::string bad;
    words >> r.Kind >> r.File >> r.Offset >> r.Count >> bad;
    r.Ok = bad != "!";
    requests.push_back(r);
  }
  return requests;
}

inline std::string Describe(const std::vector<Request>& requests) {
  std::string text;
  for (const Request& r : requests) {
    text += std::string(1, r.Kind) + " " + r.File + " " + std::to_string(r.Offset) + " " +
            std::to_string(r.Count) + (r.Ok ? "" : " !") + "\n";
  }
  return text;
}

// n entries K00001 .. of key length 12 over records 1 .. n.
inline std::vector<isamcheck::KeyItem> Numbered(int n, const char* format = "K%05d") {
  std::vector<isamcheck::KeyItem> items;
  for (int i = 1; i <= n; ++i) {
    char text[40];
    std::snprintf(text, sizeof text, format, i);
    items.push_back({text, i});
  }
  return items;
}

class StationsTest : public ::testing::Test {
 protected:
  StationsTest() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zentorix-st-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
  }
  ~StationsTest() override {
    stations_.clear();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  const std::filesystem::path& Dir() const { return dir_; }
  std::string HostName(const std::string& name) const { return (dir_ / name).string(); }
  static std::string DosName(const std::string& name) { return "C:\\" + name; }

  // Builds `name` with `keys` keys (each of length 12; key 1 without
  // duplicates, the others with), max(n, records) records, key k holding
  // Numbered(n) with the key number in front of each text.
  void Build(const std::string& name, int keys, int n,
             isamcheck::DialogContent dialog = isamcheck::DialogContent::None, int records = 0) {
    isamcheck::FileBlockContents c;
    c.Layout.RecordLength = 40;
    for (int k = 1; k <= keys; ++k) c.Layout.Keys.push_back({12, k != 1});
    for (int i = 1; i <= std::max(n, records); ++i) {
      const std::string text = "record " + std::to_string(i);
      c.Data.Records.push_back({i, std::vector<uint8_t>(text.begin(), text.end())});
    }
    c.Keys.resize(static_cast<std::size_t>(keys));
    for (int k = 1; k <= keys; ++k) {
      const std::string format = std::to_string(k) + "K%05d";
      c.Keys[static_cast<std::size_t>(k - 1)].Items = Numbered(n, format.c_str());
    }
    c.Dialog = dialog;
    const isamcheck::BuildResult built = isamcheck::LoadFileBlock(HostName(name), c);
    ASSERT_TRUE(built.Ok) << built.Error;
  }

  // A station started on the directory, engine up with network type `net`.
  StationProcess& Station(int net) {
    stations_.push_back(std::make_unique<StationProcess>("zentorix-station", dir_));
    StationProcess& s = *stations_.back();
    EXPECT_EQ(s.Send("init " + std::to_string(net)), "ok 8");
    return s;
  }
  // A station with `name` open shared (flags besides s).
  StationProcess& Opened(int net, const std::string& name, const std::string& flags = "") {
    StationProcess& s = Station(net);
    EXPECT_EQ(s.Send("open " + DosName(name) + " s" + flags), "ok");
    return s;
  }
  StationProcess& Foreign(const std::string& file) {
    stations_.push_back(std::make_unique<StationProcess>("foreign-station", dir_));
    StationProcess& s = *stations_.back();
    EXPECT_EQ(s.Send("open " + HostName(file)), "ok");
    return s;
  }

  static int UserNr(StationProcess& s) {
    const std::string answer = s.Send("usernr");
    return answer.rfind("ok ", 0) == 0 ? std::stoi(answer.substr(3)) : -1;
  }

  std::vector<isamcheck::KeyItem> Entries(const std::string& name, int key) {
    std::vector<isamcheck::KeyItem> items;
    std::string error;
    EXPECT_TRUE(isamcheck::ReadKeyEntries(HostName(name), key, items, error)) << error;
    return items;
  }
  // "ok n text/ref,..." as a station's walk answers it.
  static std::string WalkAnswer(const std::vector<isamcheck::KeyItem>& items) {
    std::string text = "ok " + std::to_string(items.size()) + " ";
    if (items.empty()) return text + "-";
    for (std::size_t i = 0; i < items.size(); ++i) {
      text +=
          (i == 0 ? "" : ",") + Escaped(items[i].KeyText) + "/" + std::to_string(items[i].RefNr);
    }
    return text;
  }
  ::testing::AssertionResult Checked(const std::string& name) {
    const isamcheck::CheckReport report = isamcheck::CheckFileBlock(HostName(name));
    if (report.AllHold()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << isamcheck::FormatFinding(report.Findings[0]);
  }

 private:
  std::filesystem::path dir_;
  std::vector<std::unique_ptr<StationProcess>> stations_;
};

}  // namespace stations
