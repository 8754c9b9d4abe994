// Stations on other machines, reaching the fileblock through the Samba
// share, take the lock regions of the dialog file with SMB lock requests;
// Samba makes them host locks on exactly those ranges. Our stations and a
// host program holding the same regions exclude them, both ways, and our
// stations give the answers and keep the time limits they give for any
// other station.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/samba/samba_fixture.h"

namespace samba_test {
namespace {

using stations::UserNrBase;

constexpr int Keys = 3;  // SlotLen 1, TableLen 251
constexpr int Records = 40;
const std::string Table = "3 251";
const std::string Gate = "3 1";

std::string Region(int64_t offset, int64_t length) {
  return std::to_string(offset) + " " + std::to_string(length);
}
std::string UserNrRegion(int n) {
  return Region(UserNrBase - n, 1);
}
std::string SlotRegion(int n) {
  return Region(3 + n, 1);
}

class ShareLocksTest : public SambaTest {
 protected:
  void SetUp() override {
    SambaTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Build("FB", Keys, Records, isamcheck::DialogContent::StationTable);
  }
};

struct LockRegion {
  const char* Name;
  int64_t Offset;
  int64_t Length;
};

// The regions of the lock protocol for a station with user number 7.
const LockRegion Regions[] = {
    {"the open gate", 3, 1},
    {"the station table (write lock)", 3, 251},
    {"slot 7 (a read lock)", 10, 1},
    {"slots 1-6 (a rebuild by station 7)", 4, 6},
    {"slots 8-250 (a rebuild by station 7)", 11, 243},
    {"slots 1-250 (an open's set-up)", 4, 250},
    {"user number 1", UserNrBase - 1, 1},
    {"user number 7", UserNrBase - 7, 1},
    {"user number 250", UserNrBase - 250, 1},
};

// `holder` holds the region; `other` must be refused on its first and last
// byte and granted the bytes just outside it.
void ExpectExcluded(stations::StationProcess& other, const LockRegion& r) {
  const int64_t last = r.Offset + r.Length - 1;
  EXPECT_EQ(other.Send("lock " + Region(r.Offset, 1)), "busy") << r.Name << ": its first byte";
  EXPECT_EQ(other.Send("lock " + Region(last, 1)), "busy") << r.Name << ": its last byte";
  EXPECT_EQ(other.Send("lock " + Region(r.Offset, r.Length)), "busy") << r.Name;
  for (const int64_t outside : {r.Offset - 1, last + 1}) {
    EXPECT_EQ(other.Send("lock " + Region(outside, 1)), "ok") << r.Name << ": byte " << outside;
    EXPECT_EQ(other.Send("unlock " + Region(outside, 1)), "ok");
  }
}

TEST_P(ShareLocksTest, EveryRegionExcludesAHostLockBothWays) {
  // SMB 2 LOCK and SMB1 LOCKING_ANDX with 64-bit and 32-bit ranges.
  for (const std::string protocol : {"smb2", "smb1", "smb1-32"}) {
    SCOPED_TRACE(protocol);
    StationProcess& client = ClientOn("FB.DIA", protocol);
    StationProcess& host = Foreign("FB.DIA");
    for (const LockRegion& r : Regions) {
      const std::string whole = Region(r.Offset, r.Length);
      ASSERT_EQ(client.Send("lock " + whole), "ok") << r.Name;
      ExpectExcluded(host, r);
      ASSERT_EQ(client.Send("unlock " + whole), "ok") << r.Name;
      ASSERT_EQ(host.Send("lock " + whole), "ok") << r.Name;
      ExpectExcluded(client, r);
      ASSERT_EQ(host.Send("unlock " + whole), "ok") << r.Name;
    }
  }
}

TEST_P(ShareLocksTest, WithoutPosixLockingNothingExcludes) {
  ShareSettings settings;
  settings.PosixLocking = false;
  StartServer(settings);
  StationProcess& client = ClientOn("FB.DIA");
  StationProcess& host = Foreign("FB.DIA");
  ASSERT_EQ(client.Send("lock " + Table), "ok");
  EXPECT_EQ(host.Send("lock " + Table), "ok") << "the client's lock stays inside Samba";
  ASSERT_EQ(host.Send("unlock " + Table), "ok");
  StationProcess& ours = Opened(2, "FB");
  EXPECT_EQ(ours.Send("lock"), "ok") << "our writer beside the client's";
  EXPECT_EQ(ours.Send("unlock"), "ok");
}

TEST_P(ShareLocksTest, AClientWriterKeepsOurStationsOut) {
  StationProcess& ours = Opened(2, "FB");
  StationProcess& netware = Opened(1, "FB");
  StationProcess& client = ClientOn("FB.DIA");
  ASSERT_EQ(client.Send("lock " + Table), "ok");
  for (StationProcess* s : {&ours, &netware}) {
    const char* type = s == &ours ? "DOS locks" : "NetWare locks";
    const auto [read, readMs] = Timed(*s, "used 1");
    EXPECT_EQ(read, "err 10399");
    Figure(std::string("a reading call refused (10399), ") + type, readMs);
    const auto [lock, lockMs] = Timed(*s, "lock");
    EXPECT_EQ(lock, "err 10330");
    Figure(std::string("the write lock refused (10330), ") + type, lockMs);
  }
  StationProcess& opener = Station(2);
  const auto [open, openMs] = Timed(opener, "open " + DosName("FB") + " s");
  EXPECT_EQ(open, "err 10355");
  Figure("an open refused (10355), DOS locks", openMs);
  // Our writer gets the table once the client lets it go.
  ours.Post("lock");
  ASSERT_EQ(client.Send("sleep 300"), "ok");
  ASSERT_EQ(client.Send("unlock " + Table), "ok");
  EXPECT_EQ(ours.Receive(), "ok");
  EXPECT_EQ(ours.Send("unlock"), "ok");
  EXPECT_EQ(opener.Send("open " + DosName("FB") + " s"), "ok");
  EXPECT_TRUE(Checked("FB"));
}

TEST_P(ShareLocksTest, TheGateHeldByAClientHoldsOpensAndWritersButNotReaders) {
  StationProcess& ours = Opened(2, "FB");
  StationProcess& client = ClientOn("FB.DIA");
  ASSERT_EQ(client.Send("lock " + Gate), "ok");
  EXPECT_EQ(ours.Send("used 1"), "ok 40");
  EXPECT_EQ(ours.Send("walk 1").substr(0, 5), "ok 40");
  EXPECT_EQ(ours.Send("lock"), "err 10330");
  StationProcess& opener = Station(2);
  EXPECT_EQ(opener.Send("open " + DosName("FB") + " s"), "err 10355");
  ASSERT_EQ(client.Send("unlock " + Gate), "ok");
  EXPECT_EQ(opener.Send("open " + DosName("FB") + " s"), "ok");
}

TEST_P(ShareLocksTest, AClientInsideItsCallHoldsOffOurWriterOnlyAndWaitsForOurs) {
  StationProcess& ours = Opened(2, "FB");
  StationProcess& client = ClientOn("FB.DIA");
  const int clientNr = UserNr(ours) == 200 ? 201 : 200;
  ASSERT_EQ(client.Send("lock " + UserNrRegion(clientNr)), "ok");
  ASSERT_EQ(client.Send("lock " + SlotRegion(clientNr)), "ok");
  EXPECT_EQ(ours.Send("used 2"), "ok 40");
  EXPECT_EQ(ours.Send("lock"), "err 10330");
  StationProcess& opener = Opened(2, "FB");
  EXPECT_NE(UserNr(opener), clientNr);
  ASSERT_EQ(client.Send("unlock " + SlotRegion(clientNr)), "ok");
  EXPECT_EQ(ours.Send("lock"), "ok");
  // Now the client waits for us, on the gate, on its slot and on our user
  // number; a client that waits gets the table when we let it go.
  EXPECT_EQ(client.Send("lock " + Gate), "busy");
  EXPECT_EQ(client.Send("lock " + SlotRegion(clientNr)), "busy");
  EXPECT_EQ(client.Send("lock " + UserNrRegion(UserNr(ours))), "busy");
  EXPECT_EQ(client.Send("lock 0 3"), "ok") << "the bytes in front of the table are no region";
  ASSERT_EQ(client.Send("unlock 0 3"), "ok");
  client.Post("lockwait " + Table + " 3000");
  ASSERT_EQ(ours.Send("sleep 200"), "ok");
  EXPECT_FALSE(client.Answered());
  EXPECT_EQ(ours.Send("unlock"), "ok");
  EXPECT_EQ(client.Receive(), "ok");
  EXPECT_EQ(client.Send("unlock " + Table), "ok");
}

TEST_P(ShareLocksTest, UserNumbersHeldByAClient) {
  StationProcess& client = ClientOn("FB.DIA");
  const auto start = std::chrono::steady_clock::now();
  for (int n = 1; n <= 250; ++n) ASSERT_EQ(client.Send("lock " + UserNrRegion(n)), "ok") << n;
  Figure("250 user numbers taken through the share", MsSince(start));
  StationProcess& first = Station(2);
  EXPECT_EQ(first.Send("open " + DosName("FB") + " s"), "err 10306");
  // One number free: whatever the random start, the search finds it.
  ASSERT_EQ(client.Send("unlock " + UserNrRegion(137)), "ok");
  EXPECT_EQ(first.Send("open " + DosName("FB") + " s"), "ok");
  EXPECT_EQ(UserNr(first), 137);
  StationProcess& second = Station(1);
  EXPECT_EQ(second.Send("open " + DosName("FB") + " s"), "err 10306");
}

TEST_P(ShareLocksTest, SharingModesAreNotCoordinated) {
  // A client's open that shares the file with nobody, and our private
  // (compatibility-mode) open of the fileblock, do not see each other.
  StationProcess& client = ClientOn("FB.DAT", "smb2", "denyall");
  StationProcess& ours = Station(0);
  EXPECT_EQ(ours.Send("open " + DosName("FB") + " -"), "ok");
  EXPECT_EQ(ours.Send("used 1"), "ok 40");
  StationProcess& second = Client();
  EXPECT_EQ(second.Send("open FB.DAT denyall").substr(0, 3), "err") << "Samba's own opens do";
  EXPECT_EQ(client.Send("quit"), "ok");
  StationProcess& third = Client();
  EXPECT_EQ(third.Send("open FB.DAT denyall"), "ok none") << "beside our private open";
}

INSTANTIATE_TEST_SUITE_P(Settings, ShareLocksTest,
                         ::testing::Values(Setting::Loopback, Setting::SecondMachine), SettingName);

}  // namespace
}  // namespace samba_test
