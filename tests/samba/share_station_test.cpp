// A whole station on another machine: it reads and writes the fileblock's
// files only by SMB requests and follows the lock protocol for its change
// (the open gate and a user number at its open; the write lock on the
// station table, its own slot read and cleared, the data file's update mark,
// the record rewritten, the change posted to every other slot). Run beside
// two of our stations that change the same record and key 3: no change is
// lost and the station table is as the lock protocol leaves it.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/samba/samba_fixture.h"

namespace samba_test {
namespace {

constexpr int Keys = 3;  // SlotLen 1; key 3 and the something-changed bit are 18h
constexpr int Records = 40;
constexpr int CounterAt = 20;  // the counter's offset in record 1
constexpr int ClientRounds = 40;
constexpr int OurRounds = 20;  // for each of our two stations

int32_t CounterOf(const std::vector<uint8_t>& record) {
  int32_t value = 0;
  std::memcpy(&value, record.data() + CounterAt, sizeof value);
  return value;
}

class ShareStationTest : public SambaTest {
 protected:
  void SetUp() override {
    SambaTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Build("FB", Keys, Records, isamcheck::DialogContent::StationTable);
  }

  // One change of ours: the counter of record 1 one higher, and record n's
  // key 3 entry out and in again, under the write lock.
  static void OurChange(StationProcess& ours, int n) {
    ASSERT_EQ(ours.Send("lock"), "ok");
    const std::string got = ours.Send("get 1");
    ASSERT_EQ(got.substr(0, 3), "ok ");
    std::vector<uint8_t> record = stations::FromHex(got.substr(3));
    const int32_t counter = CounterOf(record) + 1;
    std::memcpy(record.data() + CounterAt, &counter, sizeof counter);
    ASSERT_EQ(ours.Send("put 1 " + stations::Hex(record)), "ok");
    char text[16];
    std::snprintf(text, sizeof text, "3K%05d", n);
    const std::string entry = std::to_string(n) + " " + text;
    ASSERT_EQ(ours.Send("del 3 " + entry), "ok");
    ASSERT_EQ(ours.Send("add 3 " + entry), "ok");
    ASSERT_EQ(ours.Send("unlock"), "ok");
  }
};

TEST_P(ShareStationTest, AClientStationBesideOursLosesNothing) {
  StationProcess& dos = Opened(2, "FB");
  StationProcess& netware = Opened(1, "FB");
  StationProcess& client = Client();
  const std::string opened = client.Send("station FB");
  ASSERT_EQ(opened.substr(0, 3), "ok ") << opened;
  const int clientNr = std::stoi(opened.substr(3));
  EXPECT_NE(clientNr, UserNr(dos));
  EXPECT_NE(clientNr, UserNr(netware));

  // One change of ours before the client's first: it meets a posting.
  OurChange(dos, 40);
  client.Post("change 1 " + std::to_string(CounterAt) + " " + std::to_string(ClientRounds) + " 5");
  for (int round = 0; round < OurRounds; ++round) {
    OurChange(dos, 1 + round % Records);
    OurChange(netware, 1 + (round + 7) % Records);
    ASSERT_FALSE(HasFatalFailure()) << "round " << round;
  }
  // "ok <done> <refused> <slot bytes seen> <counter>"
  std::istringstream answer(client.Receive());
  std::string ok, seen;
  int done = -1, refused = -1;
  answer >> ok >> done >> refused >> seen;
  ASSERT_EQ(ok, "ok");
  EXPECT_EQ(done, ClientRounds);
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(seen, "18") << "the client station met our postings in its slot, and only them";

  // Nothing lost: every change of every station is in the counter.
  std::vector<uint8_t> record;
  std::string error;
  ASSERT_TRUE(isamcheck::ReadRecord(HostName("FB"), 1, record, error)) << error;
  EXPECT_EQ(CounterOf(record), ClientRounds + 2 * OurRounds + 1);
  EXPECT_EQ(dos.Send("walk 3").substr(0, 5), "ok 40");
  EXPECT_EQ(netware.Send("walk 3").substr(0, 5), "ok 40");

  // The table: the marker, slot 0 untouched, our slots cleared by our last
  // calls, the client's holding at most what we posted after its last
  // change, and every slot of no station the OR of every posting.
  StationProcess& host = Foreign("FB.DIA");
  EXPECT_EQ(host.Send("size"), "ok 254");
  EXPECT_EQ(host.Send("read 1 2"), "ok d007");
  const std::string table = host.Send("read 3 251").substr(3);
  ASSERT_EQ(table.size(), 502u);
  const auto slot = [&](int n) { return table.substr(static_cast<std::size_t>(2 * n), 2); };
  EXPECT_EQ(slot(0), "00");
  EXPECT_EQ(slot(UserNr(dos)), "00");
  EXPECT_EQ(slot(UserNr(netware)), "00");
  EXPECT_TRUE(slot(clientNr) == "00" || slot(clientNr) == "18") << slot(clientNr);
  for (int n = 1; n <= 250; ++n) {
    if (n == clientNr || n == UserNr(dos) || n == UserNr(netware)) continue;
    EXPECT_EQ(slot(n), "18") << "slot " << n;
  }
  EXPECT_EQ(client.Send("leave"), "ok");
  EXPECT_TRUE(Checked("FB"));
  // Its user number is free again.
  EXPECT_EQ(host.Send("lock " + std::to_string(stations::UserNrBase - clientNr) + " 1"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Settings, ShareStationTest,
                         ::testing::Values(Setting::Loopback, Setting::SecondMachine), SettingName);

}  // namespace
}  // namespace samba_test
