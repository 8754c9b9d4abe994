// What a client of the share may keep in its memory. With the BBS share's
// settings (no oplocks, no leases) Samba grants a client no caching, so its
// postings to the station table reach the file at once and our next engine
// call applies them, and it reads our postings from the file. With Samba's
// defaults it is granted a batch oplock or a read-write-handle lease
// although our stations have the dialog file open, and a write of ours
// breaks neither: a client that caches as its grant allows (as DOS and
// Windows redirectors do) keeps reading the table as it was, and its own
// posting stays in its memory, unseen by us, until the server breaks its
// grant for another client's open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/samba/samba_fixture.h"

namespace samba_test {
namespace {

using stations::Request;
using stations::UserNrBase;

constexpr int Keys = 3;  // SlotLen 1, TableLen 251: key 3 and the something-changed bit are 18h
constexpr int Records = 40;
const std::string Table = "3 251";

std::string SlotOf(int n) {
  return std::to_string(3 + n) + " 1";
}

// Whether our station re-read key 3's header (its share of a posting that
// names key 3) among the requests of its log.
bool ReadKey3Header(const std::vector<Request>& made) {
  for (const Request& r : made) {
    if (r.Kind == 'R' && r.File == 'x' && r.Offset == 2 * 1308 && r.Count == 26) return true;
  }
  return false;
}

class ShareCachingTest : public SambaTest {
 protected:
  void SetUp() override {
    SambaTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Build("FB", Keys, Records, isamcheck::DialogContent::StationTable);
  }

  // A change of ours that names key 3: its entry of record 1 out and in
  // again under the write lock.
  static void ChangeKey3(StationProcess& ours) {
    ASSERT_EQ(ours.Send("lock"), "ok");
    ASSERT_EQ(ours.Send("del 3 1 3K00001"), "ok");
    ASSERT_EQ(ours.Send("add 3 1 3K00001"), "ok");
    ASSERT_EQ(ours.Send("unlock"), "ok");
  }

  // The client stations' user number: one our station does not hold.
  int ClientNr = 9;

  // A client station (user number ClientNr) that caches as its grant
  // allows; answers the grant.
  std::string CachingClient(const std::string& ask, StationProcess*& client) {
    std::string granted;
    client = &ClientOn("FB.DIA", "smb2", ask, &granted);
    EXPECT_EQ(client->Send("caching on"), "ok");
    EXPECT_EQ(client->Send("lock " + std::to_string(UserNrBase - ClientNr) + " 1"), "ok");
    return granted;
  }

  // The client's engine call: its own slot read, and cleared when it names
  // something, under its read lock.
  std::string ClientReadsItsSlot(StationProcess& client) const {
    EXPECT_EQ(client.Send("lockwait " + SlotOf(ClientNr) + " 768"), "ok");
    std::string slot = client.Send("read " + SlotOf(ClientNr));
    if (slot != "ok 00") {
      EXPECT_EQ(client.Send("write " + std::to_string(3 + ClientNr) + " 00"), "ok");
    }
    EXPECT_EQ(client.Send("unlock " + SlotOf(ClientNr)), "ok");
    return slot;
  }

  // The client's posting of a change of key 3 into our slot.
  static void ClientPostsKey3(StationProcess& client, int ourNr) {
    ASSERT_EQ(client.Send("lockwait " + Table + " 3072"), "ok");
    ASSERT_EQ(client.Send("write " + std::to_string(3 + ourNr) + " 18"), "ok");
    ASSERT_EQ(client.Send("unlock " + Table), "ok");
  }
};

TEST_P(ShareCachingTest, WithTheShareSettingsPostingsReachBothWays) {
  StationProcess& ours = Opened(2, "FB");
  ClientNr = UserNr(ours) == 9 ? 10 : 9;
  for (int k = 1; k <= Keys; ++k)
    ASSERT_EQ(ours.Send("walk " + std::to_string(k)).substr(0, 5), "ok 40");
  for (const std::string ask : {"batch", "lease"}) {
    SCOPED_TRACE(ask);
    StationProcess* client = nullptr;
    EXPECT_EQ(CachingClient(ask, client), "none") << "no caching granted";
    EXPECT_EQ(ClientReadsItsSlot(*client), "ok 00");
    // Ours to the client.
    ChangeKey3(ours);
    EXPECT_EQ(ClientReadsItsSlot(*client), "ok 18");
    // The client's to our next call.
    ClientPostsKey3(*client, UserNr(ours));
    ASSERT_EQ(ours.Send("log on"), "ok");
    EXPECT_EQ(ours.Send("used 1"), "ok 40");
    EXPECT_TRUE(ReadKey3Header(stations::ParseRequests(ours.Send("log"))))
        << "our call applied the client's posting";
    EXPECT_EQ(client->Send("breaks"), "ok 0");
    EXPECT_EQ(client->Send("quit"), "ok");
  }
  EXPECT_TRUE(Checked("FB"));
}

TEST_P(ShareCachingTest, WithCachingLeftOnAClientReadsAStaleTableAndHidesItsPosting) {
  ShareSettings defaults;
  defaults.NoCaching = false;
  StartServer(defaults);
  StationProcess& ours = Opened(2, "FB");
  ClientNr = UserNr(ours) == 9 ? 10 : 9;
  StationProcess& host = Foreign("FB.DIA");
  for (const auto& [ask, grant] : {std::pair<std::string, std::string>{"batch", "batch"},
                                   std::pair<std::string, std::string>{"lease", "lease:RWH"}}) {
    SCOPED_TRACE(ask);
    StationProcess* client = nullptr;
    EXPECT_EQ(CachingClient(ask, client), grant) << "granted while our station has the file open";
    EXPECT_EQ(ClientReadsItsSlot(*client), "ok 00");
    ChangeKey3(ours);
    EXPECT_EQ(host.Send("read " + SlotOf(ClientNr)), "ok 18") << "our posting is in the file";
    EXPECT_EQ(ClientReadsItsSlot(*client), "ok 00") << "the client's memory";
    EXPECT_EQ(client->Send("breaks"), "ok 0") << "our write broke nothing";
    // The client's posting stays with it; our next call finds nothing.
    ClientPostsKey3(*client, UserNr(ours));
    EXPECT_EQ(host.Send("read " + SlotOf(UserNr(ours))), "ok 00");
    ASSERT_EQ(ours.Send("log on"), "ok");
    EXPECT_EQ(ours.Send("used 1"), "ok 40");
    EXPECT_FALSE(ReadKey3Header(stations::ParseRequests(ours.Send("log"))));
    // Until the server breaks its grant, for another client's open: then
    // it sends what it kept and reads the file again.
    StationProcess& other = Client();
    other.Post("open FB.DIA");
    std::string breaks = client->Send("breaks");
    for (int i = 0; i < 250 && breaks == "ok 0"; ++i) {
      ASSERT_EQ(client->Send("sleep 20"), "ok");
      breaks = client->Send("breaks");
    }
    EXPECT_NE(breaks, "ok 0") << "a break reaches the client";
    EXPECT_EQ(other.Receive().substr(0, 3), "ok ");
    ASSERT_EQ(ours.Send("log on"), "ok");
    EXPECT_EQ(ours.Send("used 1"), "ok 40");
    EXPECT_TRUE(ReadKey3Header(stations::ParseRequests(ours.Send("log"))));
    EXPECT_EQ(ClientReadsItsSlot(*client), "ok 18");
    EXPECT_EQ(client->Send("quit"), "ok");
    EXPECT_EQ(other.Send("quit"), "ok");
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, ShareCachingTest,
                         ::testing::Values(Setting::Loopback, Setting::SecondMachine), SettingName);

}  // namespace
}  // namespace samba_test
