// build/bin/zentorix on a BBS whose setup record names a network, while a
// station on another machine, reaching the file database through the Samba
// share, holds a region of its dialog file: the listing and the freshen step
// wait for it and answer as they do for any other station.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "listbuilder/bbs_files.h"
#include "tests/listbuilder/bbs_fixture.h"
#include "tests/samba/samba_fixture.h"

namespace samba_test {
namespace {

using listbuilder_test::BbsFixture;
using listbuilder_test::FixtureRecord;

constexpr int32_t ArchiveRefNr = 2;
const std::string Dialog = "BBS/DATA/zentorix.DIA";  // as the client names it on the share
const std::string Table = "3 251";
constexpr int ClientNr = 10;

std::string ClientSlot() {
  return std::to_string(3 + ClientNr) + " 1";
}
std::string ClientUserNr() {
  return std::to_string(stations::UserNrBase - ClientNr) + " 1";
}

class ShareBbsTest : public SambaTest {
 protected:
  // A BBS with DOS record locks whose compression program writes the
  // archive; the run freshens its record. Its dialog file and station
  // table are made by one open of our station.
  void SetUp() override {
    SambaTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    BbsFixture f;
    f.NetworkType = 2;
    f.Config.FreshenArchive = 'Y';
    f.Config.CompressorCommand.Assign("C:\\MAKE.SH");
    f.Records = {FixtureRecord(1, "A.ZIP", 10, "a"),
                 FixtureRecord(2, "LIST.ZIP", 48213, "the list"),
                 FixtureRecord(2, "B.ZIP", 20, "b")};
    listbuilder_test::WriteFixture(Dir(), f);
    listbuilder_test::WriteWhole(Dir() / "MAKE.SH", "#!/bin/sh\nprintf 'ARCHIVE' > \"$1\"\n");
    ::chmod((Dir() / "MAKE.SH").c_str(), 0755);
    StationProcess& opener = Opened(2, "BBS\\DATA\\zentorix");
    ASSERT_EQ(opener.Send("close"), "ok");
  }

  // The run, with how long it took.
  std::string Run() {
    const auto start = std::chrono::steady_clock::now();
    const listbuilder_test::RunResult run = listbuilder_test::RunZentorix(Dir());
    runMs_ = MsSince(start);
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    return run.Out;
  }
  long RunMs() const { return runMs_; }

  std::vector<uint8_t> ArchiveRecord() {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(isamcheck::ReadRecord(HostName("BBS/DATA/zentorix"), ArchiveRefNr, bytes, error))
        << error;
    return bytes;
  }
  static bool Has(const std::string& out, const std::string& text) {
    return out.find(text) != std::string::npos;
  }

 private:
  long runMs_ = 0;
};

TEST_P(ShareBbsTest, AClientInsideItsCallLetsTheListingThroughAndKeepsTheFreshenOut) {
  StationProcess& client = ClientOn(Dialog);
  ASSERT_EQ(client.Send("lock " + ClientUserNr()), "ok");
  ASSERT_EQ(client.Send("lock " + ClientSlot()), "ok");
  const std::vector<uint8_t> before = ArchiveRecord();
  const std::string out = Run();
  EXPECT_TRUE(Has(out, "Finishing Up...")) << out;
  EXPECT_FALSE(Has(out, "IsamError")) << out;
  EXPECT_TRUE(Has(out, "Cannot Lock All Open File Blocks! 10330")) << out;
  Figure("a run whose freshen step waited for a client inside its call (10330)", RunMs());
  EXPECT_EQ(ArchiveRecord(), before);
  EXPECT_TRUE(Checked("BBS/DATA/zentorix"));
}

TEST_P(ShareBbsTest, AClientHoldingTheTableKeepsTheRunOut) {
  StationProcess& client = ClientOn(Dialog);
  ASSERT_EQ(client.Send("lock " + Table), "ok");
  const std::vector<uint8_t> before = ArchiveRecord();
  const std::string out = Run();
  EXPECT_TRUE(Has(out, "IsamError : 10355")) << out;
  Figure("a run whose open waited for a client holding the write lock (10355)", RunMs());
  EXPECT_EQ(ArchiveRecord(), before);
}

TEST_P(ShareBbsTest, TheRunWaitsForAClientWriterAndTheClientSeesItsFreshen) {
  StationProcess& client = ClientOn(Dialog);
  ASSERT_EQ(client.Send("lock " + ClientUserNr()), "ok");
  ASSERT_EQ(client.Send("lock " + Table), "ok");
  // Its slot cleared, as by its first call (the open of our station that
  // made the table told every slot that everything changed).
  ASSERT_EQ(client.Send("write " + std::to_string(3 + ClientNr) + " 00"), "ok");
  client.Post("sleep 1500");
  client.Post("unlock " + Table);
  const std::string out = Run();
  EXPECT_EQ(client.Receive(), "ok");
  EXPECT_EQ(client.Receive(), "ok");
  EXPECT_TRUE(Has(out, "Finishing Up...")) << out;
  EXPECT_FALSE(Has(out, "IsamError")) << out;
  EXPECT_FALSE(Has(out, "Cannot")) << out;
  Figure("a run that waited 1500 ms for a client writer, then listed and freshened", RunMs());
  const std::vector<uint8_t> after = ArchiveRecord();
  EXPECT_EQ(listbuilder::DecodeFileRecord(after, after.size()).FileSize, 7);
  // The freshen's posting, in the client's slot: the freshen step changes
  // the fileblock with its dialog file, whose unlock tells every other
  // station that everything changed.
  EXPECT_EQ(client.Send("read " + ClientSlot()), "ok ff");
  EXPECT_TRUE(Checked("BBS/DATA/zentorix"));
}

INSTANTIATE_TEST_SUITE_P(Settings, ShareBbsTest,
                         ::testing::Values(Setting::Loopback, Setting::SecondMachine), SettingName);

}  // namespace
}  // namespace samba_test
