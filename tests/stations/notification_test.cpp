// Stations as processes of their own on one shared fileblock: user numbers,
// the exclusion of NetWare and DOS-lock stations, and what a station learns
// from the station table after another station changed the fileblock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/stations/station_fixture.h"

namespace stations {
namespace {

constexpr int Keys = 3;
constexpr int Records = 40;  // one page per key
constexpr int32_t KeyOffset2 = 1308;

// The lock and unlock requests of a network type.
char LockKind(int net) {
  return net == 1 ? 'N' : 'L';
}
char UnlockKind(int net) {
  return net == 1 ? 'C' : 'U';
}

class NotificationTest : public StationsTest {};

TEST_F(NotificationTest, StationsGetDifferentUserNumbersOfEitherType) {
  Build("FB", Keys, Records);
  StationProcess& a = Opened(1, "FB");
  StationProcess& b = Opened(2, "FB");
  StationProcess& c = Opened(1, "FB", "d");
  const int na = UserNr(a), nb = UserNr(b), nc = UserNr(c);
  for (int n : {na, nb, nc}) {
    EXPECT_GE(n, 1);
    EXPECT_LE(n, 250);
  }
  EXPECT_NE(na, nb);
  EXPECT_NE(na, nc);
  EXPECT_NE(nb, nc);
  // A closed station's number is free again: a station that claims it
  // must hold it (the region is its lock).
  EXPECT_EQ(b.Send("close"), "ok");
  StationProcess& foreign = Foreign("FB.DIA");
  EXPECT_EQ(foreign.Send("lock " + std::to_string(UserNrBase - nb) + " 1"), "ok");
  EXPECT_EQ(foreign.Send("lock " + std::to_string(UserNrBase - na) + " 1"), "busy");
}

// Writer and reader of every pairing of the network types: a reader waits
// 768 ms for a writer and gets 10399, a writer waits for another writer and
// gets 10330, the open waits at the gate (10355); all go once it unlocks.
struct Pairing {
  int Holder, Other;
};

class ExclusionTest : public StationsTest, public ::testing::WithParamInterface<Pairing> {};

TEST_P(ExclusionTest, AWriterKeepsOutEveryOtherStation) {
  Build("FB", Keys, Records);
  const Pairing p = GetParam();
  StationProcess& holder = Opened(p.Holder, "FB");
  StationProcess& other = Opened(p.Other, "FB");
  StationProcess& opener = Station(p.Other);
  ASSERT_EQ(holder.Send("lock"), "ok");

  EXPECT_EQ(other.Send("used 1"), "err 10399");
  EXPECT_EQ(other.Send("walk 2"), "err 10399");
  EXPECT_EQ(other.Send("get 3"), "err 10399");
  EXPECT_EQ(other.Send("lock"), "err 10330");
  EXPECT_EQ(opener.Send("open " + DosName("FB") + " s"), "err 10355");
  // A record read without a lock is not held up.
  EXPECT_EQ(other.Send("getnolock 3").substr(0, 3), "ok ");

  // A call waiting for the lock goes through when the holder lets go.
  other.Post("lock");
  EXPECT_FALSE(other.Answered());
  ASSERT_EQ(holder.Send("unlock"), "ok");
  EXPECT_EQ(other.Receive(), "ok");
  EXPECT_EQ(holder.Send("used 1"), "err 10399");
  EXPECT_EQ(other.Send("unlock"), "ok");
  EXPECT_EQ(holder.Send("used 1"), "ok 40");
  EXPECT_EQ(opener.Send("open " + DosName("FB") + " s"), "ok");
}

INSTANTIATE_TEST_SUITE_P(NetworkTypes, ExclusionTest,
                         ::testing::Values(Pairing{1, 2}, Pairing{2, 1}, Pairing{1, 1},
                                           Pairing{2, 2}),
                         [](const ::testing::TestParamInfo<Pairing>& info) {
                           return "holder" + std::to_string(info.param.Holder) + "_other" +
                                  std::to_string(info.param.Other);
                         });

TEST_F(NotificationTest, AChangeOfKey2IsAllTheOtherStationReReads) {
  Build("FB", Keys, Records);
  for (const int net : {1, 2}) {
    SCOPED_TRACE("reader of network type " + std::to_string(net));
    StationProcess& a = Opened(net, "FB");
    StationProcess& b = Opened(3 - net, "FB");
    const int n = UserNr(a);
    for (int k = 1; k <= Keys; ++k)
      ASSERT_EQ(a.Send("walk " + std::to_string(k)).substr(0, 5), "ok 40");
    ASSERT_EQ(a.Send("pool"), "ok 3:1 2:1 1:1");

    const std::string text = "2N" + std::to_string(net);
    ASSERT_EQ(b.Send("lock"), "ok");
    ASSERT_EQ(b.Send("add 2 7 " + text), "ok");
    ASSERT_EQ(b.Send("unlock"), "ok");

    ASSERT_EQ(a.Send("log on"), "ok");
    EXPECT_EQ(a.Send("used 1"), "ok 40");
    const int32_t own = 3 + n;
    const std::vector<Request> expected = {
        {LockKind(net), 'g', own, 1, true},  // the read lock on the own slot
        {'R', 'g', 0, 3, true},              // the marker
        {'R', 'g', own, 1, true},            // the own slot: key 2 changed
        {'R', 'd', 20, 1, true},             // the update mark: the change is whole
        {'W', 'g', own, 1, true},            // cleared
        {'R', 'x', KeyOffset2, 26, true},    // key 2's header, nothing else
        {UnlockKind(net), 'g', own, 1, true},
    };
    const std::vector<Request> made = ParseRequests(a.Send("log"));
    EXPECT_EQ(made, expected) << Describe(made);
    EXPECT_EQ(a.Send("pool"), "ok 3:1 1:1") << "key 2's page dropped, the others kept";
    EXPECT_EQ(a.Send("path 2"), "ok 0");
    EXPECT_EQ(a.Send("path 1"), "ok 1");

    // The next call finds the slot empty and reads nothing more.
    EXPECT_EQ(a.Send("used 2"), "ok 41");
    EXPECT_EQ(ParseRequests(a.Send("log")).size(), 4u);
    const std::string walk = a.Send("walk 2");
    EXPECT_NE(walk.find(text + "/7"), std::string::npos) << walk;
    EXPECT_EQ(walk.substr(0, 5), "ok 41");
    ASSERT_EQ(b.Send("lock"), "ok");
    ASSERT_EQ(b.Send("del 2 7 " + text), "ok");
    ASSERT_EQ(b.Send("unlock"), "ok");
    ASSERT_EQ(a.Send("close"), "ok");
    ASSERT_EQ(b.Send("close"), "ok");
  }
  EXPECT_TRUE(Checked("FB"));
}

TEST_F(NotificationTest, AKeyAnotherStationGrewKeepsItsPagesWhenThisOneGrowsAnother) {
  // Keys 1 and 2 of one full page each, in the index file's first record.
  Build("FB", 2, 62, isamcheck::DialogContent::None, 200);
  StationProcess& a = Opened(2, "FB");
  StationProcess& b = Opened(1, "FB");
  ASSERT_EQ(a.Send("used 2"), "ok 62");
  // B grows key 1 into index records that A has not seen.
  ASSERT_EQ(b.Send("lock"), "ok");
  for (int i = 100; i < 200; ++i) {
    ASSERT_EQ(b.Send("add 1 " + std::to_string(i) + " 1M" + std::to_string(i)), "ok");
  }
  ASSERT_EQ(b.Send("unlock"), "ok");
  const std::vector<isamcheck::KeyItem> key1 = Entries("FB", 1);
  ASSERT_EQ(key1.size(), 162u);
  // A learns of it, then splits key 2's page: the new page goes into a
  // record that holds pages of key 1 now, beside them.
  EXPECT_EQ(a.Send("used 1"), "ok 162");
  ASSERT_EQ(a.Send("lock"), "ok");
  ASSERT_EQ(a.Send("add 2 63 2K00063"), "ok");
  ASSERT_EQ(a.Send("unlock"), "ok");
  EXPECT_TRUE(Checked("FB"));
  EXPECT_EQ(Entries("FB", 1), key1);
  EXPECT_EQ(Entries("FB", 2).size(), 63u);
  EXPECT_EQ(b.Send("walk 1"), WalkAnswer(key1));
}

TEST_F(NotificationTest, AStationThatChangedNothingPostsNothing) {
  Build("FB", Keys, Records);
  StationProcess& a = Opened(2, "FB");
  StationProcess& b = Opened(2, "FB");
  ASSERT_EQ(a.Send("used 1"), "ok 40");
  ASSERT_EQ(b.Send("used 1"), "ok 40");  // its slot, all ones from the first open, read
  const int nb = UserNr(b);
  ASSERT_EQ(b.Send("log on"), "ok");
  ASSERT_EQ(b.Send("lock"), "ok");
  ASSERT_EQ(b.Send("get 5").substr(0, 3), "ok ");
  ASSERT_EQ(b.Send("unlock"), "ok");
  const std::vector<Request> expected = {
      {'L', 'g', 3, 251, true},                                // the write lock on the whole table
      {'R', 'g', 0, static_cast<uint32_t>(3 + nb + 1), true},  // marker and own slot in one read
      {'R', 'd', 20, 1, true},                                 // the update mark
      {'R', 'd', 5 * 40, 40, true},                            // the record, without a read lock
      {'U', 'g', 3, 251, true},
  };
  const std::vector<Request> made = ParseRequests(b.Send("log"));
  EXPECT_EQ(made, expected) << Describe(made);
  ASSERT_EQ(a.Send("log on"), "ok");
  ASSERT_EQ(a.Send("used 1"), "ok 40");
  EXPECT_EQ(ParseRequests(a.Send("log")).size(), 4u) << "lock, marker, slot, unlock";
}

TEST_F(NotificationTest, AStationWithTheDialogFileTellsEveryoneEverythingChanged) {
  Build("FB", Keys, Records);
  StationProcess& a = Opened(2, "FB");
  StationProcess& b = Opened(1, "FB", "d");
  for (int k = 1; k <= Keys; ++k)
    ASSERT_EQ(a.Send("walk " + std::to_string(k)).substr(0, 5), "ok 40");
  ASSERT_EQ(b.Send("log on"), "ok");
  ASSERT_EQ(b.Send("lock"), "ok");
  // The journal begins at the lock: the table is cut back to the first byte.
  std::vector<Request> locking = ParseRequests(b.Send("log"));
  ASSERT_FALSE(locking.empty());
  EXPECT_EQ(locking.back(), (Request{'W', 'g', 1, 0, true})) << Describe(locking);
  ASSERT_EQ(b.Send("add 3 9 3NEW"), "ok");
  (void)b.Send("log");  // the change's own requests
  ASSERT_EQ(b.Send("unlock"), "ok");
  // All ones for every other station, the own slot cleared: one write of
  // marker and table, nothing read first.
  const std::vector<Request> unlocking = ParseRequests(b.Send("log"));
  ASSERT_EQ(unlocking.size(), 2u) << Describe(unlocking);
  EXPECT_EQ(unlocking[0], (Request{'W', 'g', 1, 253, true}));
  EXPECT_EQ(unlocking[1], (Request{'C', 'g', 3, 251, true}));

  ASSERT_EQ(a.Send("log on"), "ok");
  ASSERT_EQ(a.Send("used 1"), "ok 40");
  const std::vector<Request> made = ParseRequests(a.Send("log"));
  int headerReads = 0;
  for (const Request& r : made) {
    headerReads += r.Kind == 'R' && (r.File == 'x' || (r.File == 'd' && r.Offset == 0));
  }
  EXPECT_EQ(headerReads, 4) << "the data header and the three key headers\n" << Describe(made);
  EXPECT_EQ(a.Send("pool"), "ok");
  EXPECT_NE(a.Send("walk 3").find("3NEW/9"), std::string::npos);
}

TEST_F(NotificationTest, AReadOnlyStationNeverClearsItsSlot) {
  Build("FB", Keys, Records);
  StationProcess& writer = Opened(2, "FB");
  StationProcess& reader =
      Opened(2, "FB", "r");  // (the table exists: a read-only open cannot make it)
  ASSERT_EQ(writer.Send("lock"), "ok");
  ASSERT_EQ(writer.Send("add 1 30 1NEW"), "ok");
  ASSERT_EQ(writer.Send("unlock"), "ok");
  ASSERT_EQ(reader.Send("log on"), "ok");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(reader.Send("used 1"), "ok 41");
    const std::vector<Request> made = ParseRequests(reader.Send("log"));
    int writes = 0;
    int keyHeaderReads = 0;
    for (const Request& r : made) {
      writes += r.Kind == 'W';
      keyHeaderReads += r.Kind == 'R' && r.File == 'x' && r.Offset == 0 && r.Count == 26;
    }
    EXPECT_EQ(writes, 0) << Describe(made);
    EXPECT_EQ(keyHeaderReads, 1) << "key 1 re-read at every call\n" << Describe(made);
  }
  EXPECT_EQ(reader.Send("add 1 31 1MORE"), "err 10065");
}

}  // namespace
}  // namespace stations
