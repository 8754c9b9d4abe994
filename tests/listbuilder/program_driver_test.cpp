#include "listbuilder/program_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listbuilder/messages.h"
#include "listbuilder/program_stops.h"
#include "platform/doubles/fault_platform.h"
#include "platform/doubles/memory_console.h"
#include "platform/host/host_program.h"
#include "platform/runtime.h"
#include "tests/isam/engine_test_support.h"
#include "tests/listbuilder/bbs_fixture.h"

namespace listbuilder {
namespace {

namespace fs = std::filesystem;

TEST(ProgramDriver, ReportLine) {
  const struct {
    int16_t Error;
    const char* Line;
  } lines[] = {
      {9903, "IsamError : 9903TRUE"},
      {10250, "IsamError : 10250TRUE"},
      {5, "IsamError :    5TRUE"},
      {-1, "IsamError :   -1TRUE"},
  };
  for (const auto& c : lines) EXPECT_EQ(IsamErrorLine(c.Error), c.Line);
}

// Keeps every cursor shape the program asks for.
class ShapeDevice : public platform::MemoryConsoleDevice {
 public:
  void CursorShape(uint8_t start, uint8_t end) override {
    Shapes.push_back({start, end});
    MemoryConsoleDevice::CursorShape(start, end);
  }
  std::vector<std::pair<uint8_t, uint8_t>> Shapes;
};

class ProgramDriverTest : public ::testing::Test {
 protected:
  ProgramDriverTest() : host_(Options()), faults_(host_) {
    isam_test::ForgetEngineState();
    platform::SetServices(&faults_);
  }
  ~ProgramDriverTest() override {
    isam_test::ForgetEngineState();
    platform::SetServices(nullptr);
  }
  platform::HostOptions Options() {
    platform::HostOptions options;
    options.Drives = {{'C', dir_.Path().string()}};
    options.DrivesFromEnvironment = false;
    options.HeapSize = ProgramHeapSize;
    return options;
  }

  // The whole run in this process, on the fixture; answers the exit code.
  int RunDriver(const listbuilder_test::BbsFixture& fixture) {
    listbuilder_test::WriteFixture(dir_.Path(), fixture);
    auto device = std::make_unique<ShapeDevice>();
    device_ = device.get();
    console_ = std::make_unique<platform::Console>(std::move(device));
    platform::SetProgramConsole(console_.get());
    const std::vector<std::string> arguments = {"C:\\ZENTORIX.CFG"};
    const int code = platform::RunProgram([&] { return RunListBuilder(*console_, arguments); });
    platform::SetProgramConsole(nullptr);
    return code;
  }

  int DatabaseOpens() const {
    int opens = 0;
    for (const platform::LoggedRequest& r : faults_.Log()) {
      opens += r.Kind == platform::RequestKind::Open && r.Name.ends_with("zentorix.DAT") ? 1 : 0;
    }
    return opens;
  }

  listbuilder_test::ScratchDir dir_;
  platform::HostPlatform host_;
  platform::FaultPlatform faults_;
  ShapeDevice* device_ = nullptr;
  std::unique_ptr<platform::Console> console_;
};

listbuilder_test::BbsFixture TwoRecords() {
  listbuilder_test::BbsFixture fixture;
  fixture.Records = {listbuilder_test::FixtureRecord(1, "A.ZIP", 1, "a"),
                     listbuilder_test::FixtureRecord(1, "LIST.ZIP", 2, "the archive")};
  return fixture;
}

TEST_F(ProgramDriverTest, TheRunInItsOrder) {
  ASSERT_EQ(RunDriver(TwoRecords()), 0);
  // The screens in their order, then the finishing line.
  const std::string written = device_->WrittenText();
  std::size_t at = 0;
  for (std::string_view text : {CreditLine, InitialisingText, BannerLine1, ConfigNameLabel,
                                ProgressLabel, FullPercent, FinishingUp}) {
    const std::size_t found = written.find(text, at);
    ASSERT_NE(found, std::string::npos) << text;
    at = found + text.size();
  }
  EXPECT_NE(written.find("Configuration File Name: C:\\ZENTORIX."), std::string::npos);
  // After "100%": a line end, the finishing line with its own line end and
  // two more; then the compression step's line end. /bin/true writes nothing
  // and the fileblock is not reopened, so nothing follows.
  const std::string tail =
      std::string(FullPercent) + "\r\n" + std::string(FinishingUp) + "\r\n" + "\r\n\r\n" + "\r\n";
  EXPECT_TRUE(written.ends_with(tail)) << written.substr(written.size() - tail.size() - 8);
  // Hidden after the progress screen was drawn, restored at the end.
  EXPECT_EQ(device_->Shapes,
            (std::vector<std::pair<uint8_t, uint8_t>>{{0x0E, 0x00}, {0x06, 0x07}}));
  // Break checking is off from the setup record on.
  EXPECT_FALSE(console_->CheckBreak);
  EXPECT_FALSE(platform::Services().GetBreakFlag());
  EXPECT_EQ(console_->CurrentColour(), 7);
  EXPECT_EQ(DatabaseOpens(), 1) << "FreshenArchive N: the fileblock is opened once";
}

TEST_F(ProgramDriverTest, AStopLeavesTheCursorHidden) {
  listbuilder_test::BbsFixture fixture = TwoRecords();
  fixture.Config.EraseListing = 'Y';
  fixture.Config.ListingName.Assign("GONE.TXT");
  // The compression program takes the listing away: the delete fails.
  fixture.Config.CompressorCommand.Assign("/bin/rm -f");
  EXPECT_EQ(RunDriver(fixture), platform::DosFileNotFound);
  EXPECT_EQ(device_->Shapes, (std::vector<std::pair<uint8_t, uint8_t>>{{0x0E, 0x00}}));
  EXPECT_NE(device_->WrittenText().find("Runtime error 2"), std::string::npos);
}

}  // namespace
}  // namespace listbuilder
