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

INSTANTIATE_TEST_SUITE_P(NetworkTypes, ReadLockTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "network" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace stations
