// A client station that goes away while it holds the write lock. Killed on
// a machine whose network stays up, its connection closes and Samba lets
// its locks go at once. Vanished from the network (its link cut), the
// server learns of it only from the keepalive and user timeout of the
// share's socket options, some 25 s on; meanwhile every writer of ours is
// refused with 10330.
#include <gtest/gtest.h>

#include <string>

#include "tests/samba/samba_fixture.h"

namespace samba_test {
namespace {

constexpr int Keys = 3;
constexpr int Records = 40;
const std::string Table = "3 251";

class ShareLossTest : public SambaTest {
 protected:
  void SetUp() override {
    SambaTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Build("FB", Keys, Records, isamcheck::DialogContent::StationTable);
  }
};

TEST_P(ShareLossTest, AKilledClientsLocksGoAtOnce) {
  StationProcess& ours = Opened(2, "FB");
  StationProcess& host = Foreign("FB.DIA");
  StationProcess& client = ClientOn("FB.DIA");
  const std::string clientNrRegion =
      std::to_string(stations::UserNrBase - (UserNr(ours) == 9 ? 10 : 9)) + " 1";
  ASSERT_EQ(client.Send("lock " + Table), "ok");
  ASSERT_EQ(client.Send("lock " + clientNrRegion), "ok");
  ASSERT_EQ(host.Send("lock " + Table), "busy");
  ours.Post("lock");
  host.Post("lockwait " + Table + " 2500");
  const auto killed = std::chrono::steady_clock::now();
  client.Post("die");
  EXPECT_EQ(host.Receive(), "ok") << "the host lock went with the client";
  Figure("a killed client's lock released (seen by a host program trying every 10 ms)",
         MsSince(killed));
  ASSERT_EQ(host.Send("unlock " + Table), "ok");
  EXPECT_EQ(ours.Receive(), "ok");
  Figure("our writer's wait for the table after the kill", MsSince(killed));
  EXPECT_EQ(ours.Send("unlock"), "ok");
  StationProcess& second = ClientOn("FB.DIA");
  EXPECT_EQ(second.Send("lock " + Table), "ok") << "and from Samba's own table";
  EXPECT_EQ(second.Send("lock " + clientNrRegion), "ok");
}

INSTANTIATE_TEST_SUITE_P(Settings, ShareLossTest,
                         ::testing::Values(Setting::Loopback, Setting::SecondMachine), SettingName);

// Only a second machine can vanish: its link is cut, its process lives on.
class ShareVanishTest : public ShareLossTest {};

TEST_P(ShareVanishTest, AVanishedClientsLocksGoWithTheKeepalive) {
  StationProcess& ours = Opened(2, "FB");
  StationProcess& client = ClientOn("FB.DIA");
  ASSERT_EQ(client.Send("lock " + Table), "ok");
  ASSERT_TRUE(Server().CutClientsOff());
  const auto cut = std::chrono::steady_clock::now();
  int refused = 0;
  std::string answer;
  // The share's settings promise some 25 s; 60 s is plenty.
  while ((answer = ours.Send("lock")) == "err 10330" && MsSince(cut) < 60000) ++refused;
  EXPECT_EQ(answer, "ok") << "the vanished client's lock is still held after 60 s";
  Figure("a vanished client's lock released, our writer refused " + std::to_string(refused) +
             " times with 10330 meanwhile",
         MsSince(cut));
  EXPECT_GT(refused, 0);
  EXPECT_EQ(ours.Send("unlock"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Settings, ShareVanishTest, ::testing::Values(Setting::SecondMachine),
                         SettingName);

}  // namespace
}  // namespace samba_test
