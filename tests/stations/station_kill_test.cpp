// A station ended with SIGKILL while it holds the write lock, in the middle
// of a journaled change: the station that comes next rebuilds the table,
// replays the journal and finds the index as before the change.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/stations/station_fixture.h"

namespace stations {
namespace {

constexpr int FullLeaf = 62;  // key 1 as one full page: the next addition splits it

class StationKillTest : public StationsTest {
 protected:
  // A station of network type 2 with the dialog file, holding the write
  // lock, killed at the nth write of the addition that splits key 1.
  void KillInsideAnAddition(int nthWrite) {
    StationProcess& dying = Opened(2, "FB", "d");
    ASSERT_EQ(dying.Send("lock"), "ok");
    ASSERT_EQ(dying.Send("killat " + std::to_string(nthWrite)), "ok");
    EXPECT_EQ(dying.Send("add 1 63 K00063"), "eof");
    EXPECT_EQ(dying.Wait(), 128 + 9);
  }
};

TEST_F(StationKillTest, TheNextReaderRebuildsTheTableAndUndoesTheChange) {
  // Every point of the change up to its commit: the journal's records, the
  // page records added to the index, the pages and the header written.
  for (int nth = 1; nth <= 9; ++nth) {
    SCOPED_TRACE("killed at write " + std::to_string(nth));
    Build("FB", 1, FullLeaf, isamcheck::DialogContent::None, FullLeaf + 1);
    const std::vector<isamcheck::KeyItem> before = Entries("FB", 1);
    StationProcess& reader = Opened(1, "FB");
    ASSERT_EQ(reader.Send("walk 1"), WalkAnswer(before));
    const int n = UserNr(reader);
    KillInsideAnAddition(nth);

    ASSERT_EQ(reader.Send("log on"), "ok");
    EXPECT_EQ(reader.Send("used 1"), "ok 62");
    const std::vector<Request> made = ParseRequests(reader.Send("log"));
    // The read lock, the marker found missing, then the other slots, each
    // in one attempt, around the rebuild; the read lock given back last.
    // (User 250 has no slots above its own.)
    const auto n32 = static_cast<uint32_t>(n);
    std::vector<Request> opening = {
        {'N', 'g', 3 + n, 1, true}, {'R', 'g', 0, 3, true}, {'N', 'g', 3, n32, true}};
    std::vector<Request> closing = {{'C', 'g', 3, n32, true}, {'C', 'g', 3 + n, 1, true}};
    if (n < 250) {
      opening.push_back({'N', 'g', 3 + n + 1, 250 - n32, true});
      closing.insert(closing.begin(), {'C', 'g', 3 + n + 1, 250 - n32, true});
    }
    ASSERT_GE(made.size(), opening.size() + closing.size()) << Describe(made);
    EXPECT_TRUE(std::equal(opening.begin(), opening.end(), made.begin())) << Describe(made);
    EXPECT_TRUE(std::equal(closing.rbegin(), closing.rend(), made.rbegin())) << Describe(made);
    // In between: the replay begins by writing the first byte, and the fresh
    // table goes out with its marker in one write.
    const auto has = [&](const Request& r) {
      return std::find(made.begin(), made.end(), r) != made.end();
    };
    EXPECT_TRUE(has({'W', 'g', 0, 1, true})) << Describe(made);
    EXPECT_TRUE(has({'W', 'g', 1, 253, true})) << Describe(made);
    EXPECT_EQ(reader.Send("replays"), "ok 1");
    EXPECT_EQ(reader.Send("walk 1"), WalkAnswer(before));
    EXPECT_EQ(Entries("FB", 1), before);
    EXPECT_TRUE(Checked("FB"));
    // The table is whole again: the next call rebuilds nothing.
    (void)reader.Send("log");
    EXPECT_EQ(reader.Send("used 1"), "ok 62");
    EXPECT_EQ(ParseRequests(reader.Send("log")).size(), 4u);
    ASSERT_EQ(reader.Send("close"), "ok");
  }
}

TEST_F(StationKillTest, TheNextWriterRebuildsUnderItsWriteLock) {
  Build("FB", 1, FullLeaf, isamcheck::DialogContent::None, FullLeaf + 1);
  const std::vector<isamcheck::KeyItem> before = Entries("FB", 1);
  StationProcess& writer = Opened(2, "FB", "d");
  StationProcess& reader = Opened(1, "FB");
  KillInsideAnAddition(6);
  ASSERT_EQ(writer.Send("lock"), "ok");
  EXPECT_EQ(writer.Send("replays"), "ok 1");
  EXPECT_EQ(writer.Send("walk 1"), WalkAnswer(before));
  // The change made again, now to its end.
  EXPECT_EQ(writer.Send("add 1 63 K00063"), "ok");
  ASSERT_EQ(writer.Send("unlock"), "ok");
  std::vector<isamcheck::KeyItem> after = before;
  after.push_back({"K00063", 63});
  EXPECT_EQ(reader.Send("walk 1"), WalkAnswer(after));
  EXPECT_EQ(reader.Send("replays"), "ok 0");
  EXPECT_TRUE(Checked("FB"));
}

TEST_F(StationKillTest, AReaderThatMissedChangesRebuildsFromTheHeadersAsTheyStand) {
  // The reader last looked before another station grew key 1 to more
  // pages; the journal of the killed station names those pages, and the
  // notification of the growth went with the table. The rebuild checks the
  // journal against the headers as they stand now.
  Build("FB", 1, FullLeaf, isamcheck::DialogContent::None, 200);
  StationProcess& reader = Opened(1, "FB");
  ASSERT_EQ(reader.Send("used 1"), "ok 62");
  StationProcess& grower = Opened(2, "FB");
  ASSERT_EQ(grower.Send("lock"), "ok");
  for (int i = 100; i < 200; ++i) {
    ASSERT_EQ(grower.Send("add 1 " + std::to_string(i) + " 1M" + std::to_string(i)), "ok");
  }
  ASSERT_EQ(grower.Send("unlock"), "ok");
  const std::vector<isamcheck::KeyItem> before = Entries("FB", 1);
  ASSERT_EQ(before.size(), 162u);
  KillInsideAnAddition(2);
  EXPECT_EQ(reader.Send("used 1"), "ok 162");
  EXPECT_EQ(reader.Send("replays"), "ok 1");
  EXPECT_EQ(reader.Send("walk 1"), WalkAnswer(before));
  EXPECT_TRUE(Checked("FB"));
}

TEST_F(StationKillTest, TheNextOpenReplaysTheJournal) {
  Build("FB", 1, FullLeaf, isamcheck::DialogContent::None, FullLeaf + 1);
  const std::vector<isamcheck::KeyItem> before = Entries("FB", 1);
  KillInsideAnAddition(7);
  StationProcess& next = Opened(1, "FB");
  EXPECT_EQ(next.Send("replays"), "ok 1");
  EXPECT_EQ(next.Send("walk 1"), WalkAnswer(before));
  EXPECT_TRUE(Checked("FB"));
}

TEST_F(StationKillTest, AStationWithoutTheDialogFileKilledMidChangeBlocksFurtherChanges) {
  // Without a journal nothing can undo a change that was cut off; the next
  // writer refuses to build on it (10010, as the open does) and the readers
  // go on reading what is there.
  Build("FB", 1, FullLeaf, isamcheck::DialogContent::None, FullLeaf + 1);
  StationProcess& other = Opened(2, "FB");
  StationProcess& dying = Opened(2, "FB");
  ASSERT_EQ(dying.Send("lock"), "ok");
  ASSERT_EQ(dying.Send("killat 2"), "ok");
  EXPECT_EQ(dying.Send("add 1 63 K00063"), "eof");
  EXPECT_EQ(dying.Wait(), 128 + 9);
  EXPECT_EQ(other.Send("lock"), "err 10010");
  EXPECT_EQ(other.Send("state"), "ok modified=0 locked=0 temp=0 refreshall=0 postall=0");
  StationProcess& late = Station(2);
  EXPECT_EQ(late.Send("open " + DosName("FB") + " s"), "err 10010");
}

TEST_F(StationKillTest, AStationWithoutTheDialogFileKilledInItsUnlockBlocksFurtherChanges) {
  // The unlock writes the changed page and header, tells the other stations
  // and puts the update mark back. Killed at any of its writes, the other
  // stations were not told, or not surely: they hold key 1's page as it was
  // before the change, and a writer among them would write it over the
  // change. The mark stays until the posting is out.
  Build("FB", 1, FullLeaf - 1, isamcheck::DialogContent::None, FullLeaf + 1);
  std::vector<Request> writes;
  {
    StationProcess& twin = Opened(2, "FB");
    ASSERT_EQ(twin.Send("lock"), "ok");
    ASSERT_EQ(twin.Send("add 1 62 K00062"), "ok");
    ASSERT_EQ(twin.Send("log on"), "ok");
    ASSERT_EQ(twin.Send("unlock"), "ok");
    for (const Request& r : ParseRequests(twin.Send("log"))) {
      if (r.Kind == 'W') writes.push_back(r);
    }
    ASSERT_EQ(twin.Send("close"), "ok");
  }
  ASSERT_TRUE(std::find(writes.begin(), writes.end(), Request{'W', 'g', 1, 253, true}) !=
              writes.end())
      << "the posting\n"
      << Describe(writes);
  for (std::size_t nth = 1; nth <= writes.size(); ++nth) {
    SCOPED_TRACE("killed at write " + std::to_string(nth) + " of\n" + Describe(writes));
    Build("FB", 1, FullLeaf - 1, isamcheck::DialogContent::None, FullLeaf + 1);
    StationProcess& other = Opened(2, "FB");
    ASSERT_EQ(other.Send("walk 1").substr(0, 5), "ok 61");
    StationProcess& dying = Opened(1, "FB");
    ASSERT_EQ(dying.Send("lock"), "ok");
    ASSERT_EQ(dying.Send("add 1 62 K00062"), "ok");
    ASSERT_EQ(dying.Send("killat " + std::to_string(nth)), "ok");
    EXPECT_EQ(dying.Send("unlock"), "eof");
    EXPECT_EQ(dying.Wait(), 128 + 9);
    EXPECT_EQ(other.Send("lock"), "err 10010");
    StationProcess& late = Station(2);
    EXPECT_EQ(late.Send("open " + DosName("FB") + " s"), "err 10010");
    ASSERT_EQ(other.Send("close"), "ok");
  }
}

}  // namespace
}  // namespace stations
