// The lasting read lock of a shared fileblock (BTReadLockFileBlock), between
// stations that are processes of their own: while it is held no writer gets
// the station table, and it is given up by BTReadUnlockFileBlock, before the
// station's own write lock and at close, after which another station takes
// the table at once.
#include <gtest/gtest.h>

#include <string>

#include "tests/stations/station_fixture.h"

namespace stations {
namespace {

constexpr int Keys = 3;
constexpr int Records = 40;
// The station table with three keys: one byte per slot, slots 0 .. 250.
const std::string TableRegion = "3 251";

class ReadLockTest : public StationsTest, public ::testing::WithParamInterface<int> {};

TEST_P(ReadLockTest, HeldAcrossCallsUntilGivenUpByEachWay) {
  Build("FB", Keys, Records);
  StationProcess& reader = Opened(GetParam(), "FB");
  StationProcess& writer = Opened(GetParam(), "FB");
  StationProcess& foreign = Foreign("FB.DIA");
  const auto tableIsFree = [&] {
    const std::string answer = foreign.Send("lock " + TableRegion);
    if (answer == "ok") {
      EXPECT_EQ(foreign.Send("unlock " + TableRegion), "ok");
    }
    return answer == "ok";
  };

  // What another station changed before the lock is learnt with it.
  ASSERT_EQ(writer.Send("lock"), "ok");
  ASSERT_EQ(writer.Send("add 2 7 2K99999"), "ok");
  ASSERT_EQ(writer.Send("unlock"), "ok");
  ASSERT_EQ(reader.Send("readlock"), "ok");
  EXPECT_FALSE(tableIsFree()) << "held after the call";
  EXPECT_EQ(reader.Send("used 2"), "ok " + std::to_string(Records + 1));
  EXPECT_EQ(reader.Send("walk 1"), WalkAnswer(Entries("FB", 1)));
  EXPECT_FALSE(tableIsFree()) << "held across reading calls";
  EXPECT_EQ(reader.Send("readlock"), "ok") << "a second one changes nothing";
  EXPECT_EQ(reader.Send("readunlock"), "ok");
  EXPECT_TRUE(tableIsFree());
  EXPECT_EQ(reader.Send("readunlock"), "ok") << "none held: nothing to do";

  // The station's own write lock gives it up first (the own slot lies
  // inside the table); nothing is held after the unlock.
  ASSERT_EQ(reader.Send("readlock"), "ok");
  EXPECT_EQ(reader.Send("lock"), "ok");
  EXPECT_EQ(reader.Send("unlock"), "ok");
  EXPECT_TRUE(tableIsFree());
  EXPECT_EQ(reader.Send("readunlock"), "ok");

  // The close gives it up.
  ASSERT_EQ(reader.Send("readlock"), "ok");
  EXPECT_FALSE(tableIsFree());
  EXPECT_EQ(reader.Send("close"), "ok");
  EXPECT_TRUE(tableIsFree());
  EXPECT_EQ(writer.Send("lock"), "ok");
  EXPECT_EQ(writer.Send("unlock"), "ok");
}

// BTChangesSeen counts the locks that met another station's changes: a
// lasting read lock and a call's own read lock alike, each change once, and
// neither the station's own changes nor another station's lock that changed
// nothing.
TEST_P(ReadLockTest, ChangesSeenCountsTheLocksThatMeetOtherStationsChanges) {
  Build("FB", Keys, Records);
  StationProcess& reader = Opened(GetParam(), "FB");
  StationProcess& writer = Opened(GetParam(), "FB");
  const std::string start = reader.Send("changes");
  ASSERT_EQ(start.rfind("ok ", 0), 0u) << start;
  const int first = std::stoi(start.substr(3));
  const auto seen = [&] { return reader.Send("changes"); };
  const auto after = [&](int more) { return "ok " + std::to_string(first + more); };

  ASSERT_EQ(reader.Send("readlock"), "ok");
  ASSERT_EQ(reader.Send("readunlock"), "ok");
  EXPECT_EQ(seen(), after(0)) << "nobody changed anything";

  ASSERT_EQ(writer.Send("lock"), "ok");
  ASSERT_EQ(writer.Send("add 2 7 2K99999"), "ok");
  ASSERT_EQ(writer.Send("unlock"), "ok");
  EXPECT_EQ(seen(), after(0)) << "learnt only when the reader locks";
  ASSERT_EQ(reader.Send("readlock"), "ok");
  EXPECT_EQ(seen(), after(1));
  ASSERT_EQ(reader.Send("readunlock"), "ok");
  ASSERT_EQ(reader.Send("readlock"), "ok");
  ASSERT_EQ(reader.Send("readunlock"), "ok");
  EXPECT_EQ(seen(), after(1)) << "a change is met once";

  // A write lock that changed nothing posts nothing.
  ASSERT_EQ(writer.Send("lock"), "ok");
  ASSERT_EQ(writer.Send("unlock"), "ok");
  EXPECT_EQ(reader.Send("used 2"), "ok " + std::to_string(Records + 1));
  EXPECT_EQ(seen(), after(1));

  // A call's own read lock meets a change as the lasting one does.
  ASSERT_EQ(writer.Send("lock"), "ok");
  ASSERT_EQ(writer.Send("del 2 7 2K99999"), "ok");
  ASSERT_EQ(writer.Send("unlock"), "ok");
  EXPECT_EQ(reader.Send("used 2"), "ok " + std::to_string(Records));
  EXPECT_EQ(seen(), after(2));

  // The station's own changes are not another station's.
  ASSERT_EQ(reader.Send("lock"), "ok");
  ASSERT_EQ(reader.Send("add 2 8 2K88888"), "ok");
  ASSERT_EQ(reader.Send("unlock"), "ok");
  ASSERT_EQ(reader.Send("readlock"), "ok");
  ASSERT_EQ(reader.Send("readunlock"), "ok");
  EXPECT_EQ(seen(), after(2));
  // ... but they are the writer's.
  const std::string writerSeen = writer.Send("changes");
  ASSERT_EQ(writer.Send("readlock"), "ok");
  ASSERT_EQ(writer.Send("readunlock"), "ok");
  EXPECT_NE(writer.Send("changes"), writerSeen);
}

INSTANTIATE_TEST_SUITE_P(NetworkTypes, ReadLockTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "network" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace stations
