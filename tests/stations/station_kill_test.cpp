// A station ended with SIGKILL while it holds the write lock, in the middle
// of a journaled change: the station that comes next rebuilds the table,
// replays the journal and finds the index as before the change.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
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

TEST_F(StationKillTest, AnOpenThatCreatedTheDialogFileStillReplaysAJournalFoundThere) {
  // The first station creates the dialog file and is held before the open
  // gate; another opens the file it created, and is killed inside a change.
  // When the first goes on, the dialog file it created holds a journal.
  Build("FB", 1, FullLeaf, isamcheck::DialogContent::None, FullLeaf + 1);
  const std::vector<isamcheck::KeyItem> before = Entries("FB", 1);
  ASSERT_FALSE(std::filesystem::exists(HostName("FB.DIA")));
  StationProcess& first = Station(2);
  ASSERT_EQ(first.Send("holdcreate"), "ok");
  first.Post("open " + DosName("FB") + " s");
  ASSERT_EQ(first.Receive(), "held");
  KillInsideAnAddition(7);
  ASSERT_NE(Entries("FB", 1), before);  // the killed change reached the index
  first.Post("go");
  ASSERT_EQ(first.Receive(), "ok");
  EXPECT_EQ(first.Send("replays"), "ok 1");
  EXPECT_EQ(first.Send("walk 1"), WalkAnswer(before));
  EXPECT_EQ(Entries("FB", 1), before);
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

// A writer without the dialog file is killed at each write of a change of
// key 1, or of the unlock after it. It wrote the update mark first; the
// change's pages reach the index file when the pool needs their buffers,
// the rest at the unlock, which also writes the key's header, posts what
// changed and puts the mark back. Two readers, one of each network type,
// hold key 1's pages as they were before. Wherever the kill fell, each
// reader's next call and every call after it either walks the key as the
// files hold it, none of the change or all of it, or reports the mark
// (10010): never the copies the change made stale, nor part of the change. Once the mark is cleared
// where it is the one finding (as isamtool clear-mark would), each walks the key as the files hold
// it; where the files hold part of the change, the mark stays and so do the reports.
TEST_F(StationKillTest, AWriterWithoutTheDialogFileKilledAnywhereLeavesNoStaleCopies) {
  struct Case {
    const char* What;
    int Entries;
    std::vector<std::string> Change;
  };
  std::vector<std::string> spread;  // one entry into each leaf of ten and more
  for (int i = 30; i <= 600; i += 60) {
    char text[16];
    std::snprintf(text, sizeof text, "1K%05da", i);
    spread.push_back("add 1 " + std::to_string(700 + i) + " " + text);
  }
  const Case cases[] = {
      {"one page", FullLeaf - 1, {"add 1 62 K00062"}},
      {"pages written before the unlock", 600, spread},
  };
  const auto run = [](StationProcess& s, const std::vector<std::string>& commands) {
    for (const std::string& command : commands) {
      const std::string answer = s.Send(command);
      if (answer != "ok") return answer;
    }
    return std::string("ok");
  };
  const auto onDisk = [&] {
    std::vector<isamcheck::KeyItem> items;
    std::string error;
    if (!isamcheck::ReadKeyEntries(HostName("FB"), 1, items, error)) return "unreadable: " + error;
    return WalkAnswer(items);
  };
  int reported = 0;
  for (const Case& c : cases) {
    Build("FB", 1, c.Entries, isamcheck::DialogContent::None, 1400);
    size_t changeWrites = 0;
    size_t unlockWrites = 0;
    {
      StationProcess& twin = Opened(2, "FB");
      ASSERT_EQ(twin.Send("lock"), "ok");
      ASSERT_EQ(twin.Send("log on"), "ok");
      ASSERT_EQ(run(twin, c.Change), "ok");
      for (const Request& r : ParseRequests(twin.Send("log"))) changeWrites += r.Kind == 'W';
      ASSERT_EQ(twin.Send("unlock"), "ok");
      for (const Request& r : ParseRequests(twin.Send("log"))) unlockWrites += r.Kind == 'W';
      ASSERT_EQ(twin.Send("close"), "ok");
    }
    const std::string after = onDisk();
    ASSERT_GE(unlockWrites, 4u) << c.What << ": a page, the header, the posting and the mark";
    for (size_t point = 0; point < changeWrites + unlockWrites; ++point) {
      const bool inUnlock = point >= changeWrites;
      const size_t nth = inUnlock ? point - changeWrites + 1 : point + 1;
      const int writerNet = 1 + static_cast<int>(point % 2);
      SCOPED_TRACE(std::string(c.What) + ": writer of network type " + std::to_string(writerNet) +
                   " killed at write " + std::to_string(nth) +
                   (inUnlock ? " of its unlock" : " of its change"));
      Build("FB", 1, c.Entries, isamcheck::DialogContent::None, 1400);
      const std::string before = onDisk();
      StationProcess* readers[] = {&Opened(1, "FB"), &Opened(2, "FB")};
      for (StationProcess* reader : readers) ASSERT_EQ(reader->Send("walk 1"), before);
      StationProcess& dying = Opened(writerNet, "FB");
      ASSERT_EQ(dying.Send("lock"), "ok");
      if (inUnlock) {
        ASSERT_EQ(run(dying, c.Change), "ok");
      }
      ASSERT_EQ(dying.Send("killat " + std::to_string(nth)), "ok");
      EXPECT_EQ(inUnlock ? dying.Send("unlock") : run(dying, c.Change), "eof");
      EXPECT_EQ(dying.Wait(), 128 + 9);

      const std::string now = onDisk();
      for (StationProcess* reader : readers) {
        for (int call = 1; call <= 2; ++call) {
          SCOPED_TRACE("call " + std::to_string(call));
          const std::string walk = reader->Send("walk 1");
          if (walk == "err 10010") {
            ++reported;
          } else {
            // The files as they are, holding none of the change or all of it.
            EXPECT_TRUE(walk == now && (now == before || now == after))
                << walk.substr(0, 60) << " ... where the files hold " << now.substr(0, 60);
          }
        }
      }
      // The mark goes only when it is the one finding.
      const isamcheck::CheckReport report = isamcheck::CheckFileBlock(HostName("FB"));
      const bool marked = report.Has(isamcheck::FindingKind::UpdateMarkSet);
      const bool markAlone = marked && report.Findings.size() == 1;
      if (markAlone) {
        std::fstream data(HostName("FB.DAT"), std::ios::in | std::ios::out | std::ios::binary);
        data.seekp(20);
        data.put('\0');
        data.close();
        ASSERT_TRUE(data) << "the mark cleared";
      }
      for (StationProcess* reader : readers) {
        const std::string walk = reader->Send("walk 1");
        if (marked && !markAlone) {
          EXPECT_EQ(walk, "err 10010") << "with the mark left";
        } else {
          EXPECT_TRUE(walk == now) << "with the mark cleared: " << walk.substr(0, 60);
        }
      }
      for (StationProcess* reader : readers) ASSERT_EQ(reader->Send("close"), "ok");
    }
  }
  EXPECT_GT(reported, 0);
}

}  // namespace
}  // namespace stations
