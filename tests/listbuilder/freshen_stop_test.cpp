// The freshen step stopped wherever it can be stopped, and the program run
// again: a whole run of the list builder in this process loses the power at
// one write of its freshen step (that write lost, or torn after half its
// bytes, and nothing after it reaching the disk), and then a second run,
// whose archive has another time stamp, must leave the archive's record
// exactly one key 3 entry, the one for its values, in a file database that
// keeps every invariant.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "listbuilder/bbs_files.h"
#include "listbuilder/dates_keys.h"
#include "listbuilder/program_driver.h"
#include "platform/doubles/fault_platform.h"
#include "platform/doubles/memory_console.h"
#include "platform/host/host_program.h"
#include "platform/runtime.h"
#include "tests/isam/engine_test_support.h"
#include "tests/listbuilder/bbs_fixture.h"
#include "tools/isamcheck/fileblock_checker.h"
#include "tools/isamcheck/tree_walk.h"

namespace listbuilder {
namespace {

namespace fs = std::filesystem;
using listbuilder_test::BbsFixture;
using listbuilder_test::FixtureRecord;
using listbuilder_test::WriteWhole;

constexpr int32_t ArchiveRefNr = 2;

// The operator's program: writes the archive ($1) with the stamp given.
std::string StampScript(const char* stamp) {
  return std::string("#!/bin/sh\nprintf 'ARCHIVE' > \"$1\"\ntouch -d '") + stamp + "' \"$1\"\n";
}

struct PowerLossAt {
  uint32_t Write;  // counted from the start of the run
  uint16_t Torn;   // bytes of that write that still reach the file
};

class FreshenStopTest : public ::testing::Test {
 protected:
  FreshenStopTest() { isam_test::ForgetEngineState(); }
  ~FreshenStopTest() override {
    isam_test::ForgetEngineState();
    platform::SetServices(nullptr);
  }

  void WriteBbs(const char* stamp) {
    BbsFixture fixture;
    fixture.NetworkType = networkType_;
    fixture.Config.FreshenArchive = 'Y';
    fixture.Config.CompressorCommand.Assign("C:\\STAMP.SH");
    fixture.Records = {FixtureRecord(1, "A.ZIP", 10, "a"), FixtureRecord(2, "LIST.ZIP", 48213, "x"),
                       FixtureRecord(2, "B.ZIP", 20, "b")};
    listbuilder_test::WriteFixture(dir_.Path(), fixture);
    SetStamp(stamp);
  }
  void SetStamp(const char* stamp) {
    WriteWhole(dir_ / "STAMP.SH", StampScript(stamp));
    ::chmod((dir_ / "STAMP.SH").c_str(), 0755);
  }

  // One whole run of the program on its own station; answers the exit code
  // and keeps the station's request log.
  int Run(std::optional<PowerLossAt> loss = std::nullopt) {
    isam_test::ForgetEngineState();
    platform::HostOptions options;
    options.Drives = {{'C', dir_.Path().string()}};
    options.DrivesFromEnvironment = false;
    options.HeapSize = ProgramHeapSize;
    platform::HostPlatform host(options);
    platform::FaultPlatform faults(host);
    if (loss) faults.PowerLoss(loss->Write, loss->Torn);
    platform::SetServices(&faults);
    platform::Console console(std::make_unique<platform::MemoryConsoleDevice>());
    platform::SetProgramConsole(&console);
    const fs::path cwd = fs::current_path();
    fs::current_path(dir_.Path());
    const std::vector<std::string> arguments;
    const int code = platform::RunProgram([&] { return RunListBuilder(console, arguments); });
    fs::current_path(cwd);
    platform::SetProgramConsole(nullptr);
    said_ = platform::MemoryConsoleDevice::Of(console).WrittenText();
    log_ = faults.Log();
    platform::SetServices(nullptr);
    isam_test::ForgetEngineState();
    return code;
  }

  // The writes of the last run, and how many came before its freshen step
  // (which begins by opening the new archive).
  void CountWrites(uint32_t& before, uint32_t& total) const {
    before = 0;
    total = 0;
    bool freshening = false;
    for (const platform::LoggedRequest& r : log_) {
      if (r.Kind == platform::RequestKind::Open &&
          r.Name.find("FILES\\A2\\LIST.ZIP") != std::string::npos) {
        freshening = true;
      }
      if (r.Kind != platform::RequestKind::Write) continue;
      ++total;
      if (!freshening) ++before;
    }
  }

  void StopAtEveryWrite();

  std::string Database() const { return listbuilder_test::FileBlockHostName(dir_.Path()).string(); }

  // What must hold after the second run.
  void ExpectOneMatchingDateKey(const std::string& why) {
    SCOPED_TRACE(why);
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(isamcheck::ReadRecord(Database(), ArchiveRefNr, bytes, error)) << error;
    const FileRecord record = DecodeFileRecord(bytes, bytes.size());
    std::vector<isamcheck::KeyItem> key3;
    ASSERT_TRUE(isamcheck::ReadKeyEntries(Database(), 3, key3, error)) << error;
    std::vector<std::string> entries;
    for (const isamcheck::KeyItem& e : key3) {
      if (e.RefNr == ArchiveRefNr) entries.push_back(e.KeyText);
    }
    const IsamKeyStr expected =
        BuildFileDateKey(record.AreaNumber, record.FileDate, record.FileTime);
    EXPECT_EQ(entries, std::vector<std::string>{expected.Str()}) << said_;
    EXPECT_EQ(DateTextView(DayNumberToText(record.FileDate)), "04/09/97")
        << "the second run's values";
    EXPECT_EQ(key3.size(), 3u);
    const isamcheck::CheckReport report = isamcheck::CheckFileBlock(Database());
    EXPECT_TRUE(report.AllHold()) << report.Findings.front().Message;
  }

  listbuilder_test::ScratchDir dir_;
  uint8_t networkType_ = 0;
  std::string said_;
  std::vector<platform::LoggedRequest> log_;
};

TEST_F(FreshenStopTest, ARunStoppedAtAnyWriteOfTheFreshenConvergesOnTheNextRun) {
  for (const uint8_t network : {uint8_t{0}, uint8_t{2}}) {
    SCOPED_TRACE(network == 0 ? "no network" : "DOS record locks");
    networkType_ = network;
    StopAtEveryWrite();
    if (HasFailure()) return;
  }
}

void FreshenStopTest::StopAtEveryWrite() {
  const char* first = "1996-03-07 20:00:00";
  const char* second = "1997-04-09 08:30:00";
  WriteBbs(first);
  ASSERT_EQ(Run(), 0) << said_;
  uint32_t before = 0;
  uint32_t total = 0;
  CountWrites(before, total);
  ASSERT_GT(total, before + 4) << "the freshen step writes the record and key 3";
  RecordProperty(networkType_ == 0 ? "FreshenWrites" : "FreshenWritesOnANetwork",
                 static_cast<int>(total - before));
  int stops = 0;
  for (uint32_t write = before + 1; write <= total + 1; ++write) {
    for (uint16_t torn : {uint16_t{0}, uint16_t{1}, uint16_t{3}}) {
      WriteBbs(first);
      EXPECT_EQ(Run(PowerLossAt{write, torn}), 0) << said_;
      SetStamp(second);
      EXPECT_EQ(Run(), 0) << said_;
      EXPECT_EQ(said_.find("IsamError"), std::string::npos) << said_;
      ExpectOneMatchingDateKey("power lost at write " + std::to_string(write - before) + " of " +
                               std::to_string(total - before) + ", " + std::to_string(torn) +
                               " bytes torn");
      ++stops;
      if (HasFailure()) return;
    }
  }
  EXPECT_GE(stops, 12);
}

// A run stopped after the record was written and before its key (as an
// older program's run could be) left a second entry: the next run removes
// the one that no longer matches, and says so.
TEST_F(FreshenStopTest, AStaleDateKeyIsRemoved) {
  WriteBbs("1996-03-07 20:00:00");
  ASSERT_EQ(Run(), 0) << said_;
  EXPECT_EQ(said_.find("Stale File Date Key"), std::string::npos) << said_;
  {
    // The entry of the values before that run, back in key 3.
    isam_test::ForgetEngineState();
    platform::HostOptions options;
    options.Drives = {{'C', dir_.Path().string()}};
    options.DrivesFromEnvironment = false;
    platform::HostPlatform host(options);
    platform::SetServices(&host);
    ASSERT_EQ(BTInitIsam(NetNone, MinimalPool, 0), 8);
    IsamFileBlock* fb = nullptr;
    BTOpenFileBlock(fb, "C:\\BBS\\DATA\\zentorix", false, false, false, false);
    ASSERT_TRUE(IsamOK) << IsamError;
    BTAddKey(fb, 3, ArchiveRefNr, BuildFileDateKey(2, 34398, 48605).View());
    EXPECT_TRUE(IsamOK) << IsamError;
    BTCloseFileBlock(fb);
    BTExitIsam();
    platform::SetServices(nullptr);
  }
  SetStamp("1997-04-09 08:30:00");
  ASSERT_EQ(Run(), 0) << said_;
  EXPECT_NE(said_.find("Stale File Date Key removed.\r\n"), std::string::npos) << said_;
  ExpectOneMatchingDateKey("a stale entry");
}

}  // namespace
}  // namespace listbuilder
