// Another program of the BBS, without this engine, taking the documented
// regions of the dialog file with host byte-range locks: our stations wait
// for it and keep it out exactly where the regions overlap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/stations/station_fixture.h"

namespace stations {
namespace {

constexpr int Keys = 3;  // SlotLen 1, TableLen 251
constexpr int Records = 40;
const std::string Table = "3 251";
const std::string Gate = "3 1";

std::string UserNrRegion(int n) {
  return std::to_string(UserNrBase - n) + " 1";
}
std::string SlotRegion(int n) {
  return std::to_string(3 + n) + " 1";
}

class ForeignStationTest : public StationsTest {
 protected:
  void SetUp() override { Build("FB", Keys, Records, isamcheck::DialogContent::StationTable); }
};

TEST_F(ForeignStationTest, AForeignWriterKeepsOurStationsOut) {
  StationProcess& ours = Opened(2, "FB");
  StationProcess& netware = Opened(1, "FB");
  StationProcess& foreign = Foreign("FB.DIA");
  ASSERT_EQ(foreign.Send("lock " + Table), "ok");
  for (StationProcess* s : {&ours, &netware}) {
    EXPECT_EQ(s->Send("used 1"), "err 10399");
    EXPECT_EQ(s->Send("lock"), "err 10330");
  }
  StationProcess& opener = Station(2);
  EXPECT_EQ(opener.Send("open " + DosName("FB") + " s"), "err 10355");
  // Our writer gets the table once the foreign one lets it go.
  ours.Post("lock");
  ASSERT_EQ(foreign.Send("sleep 300"), "ok");
  ASSERT_EQ(foreign.Send("unlock " + Table), "ok");
  EXPECT_EQ(ours.Receive(), "ok");
  EXPECT_EQ(ours.Send("unlock"), "ok");
  EXPECT_EQ(opener.Send("open " + DosName("FB") + " s"), "ok");
}

TEST_F(ForeignStationTest, TheGateHoldsOpensAndWritersButNotReaders) {
  StationProcess& ours = Opened(1, "FB");
  StationProcess& foreign = Foreign("FB.DIA");
  ASSERT_EQ(foreign.Send("lock " + Gate), "ok");
  EXPECT_EQ(ours.Send("used 1"), "ok 40");
  EXPECT_EQ(ours.Send("walk 1").substr(0, 5), "ok 40");
  EXPECT_EQ(ours.Send("lock"), "err 10330");
  StationProcess& opener = Station(2);
  EXPECT_EQ(opener.Send("open " + DosName("FB") + " s"), "err 10355");
  ASSERT_EQ(foreign.Send("unlock " + Gate), "ok");
  EXPECT_EQ(opener.Send("open " + DosName("FB") + " s"), "ok");
}

TEST_F(ForeignStationTest, AForeignReaderInsideItsCallHoldsOffOurWriterOnly) {
  StationProcess& ours = Opened(2, "FB");
  StationProcess& foreign = Foreign("FB.DIA");
  const int foreignNr = UserNr(ours) == 200 ? 201 : 200;
  ASSERT_EQ(foreign.Send("lock " + UserNrRegion(foreignNr)), "ok");
  ASSERT_EQ(foreign.Send("lock " + SlotRegion(foreignNr)), "ok");
  EXPECT_EQ(ours.Send("used 2"), "ok 40");
  EXPECT_EQ(ours.Send("lock"), "err 10330");
  StationProcess& opener = Opened(1, "FB");
  EXPECT_NE(UserNr(opener), foreignNr);
  ASSERT_EQ(foreign.Send("unlock " + SlotRegion(foreignNr)), "ok");
  EXPECT_EQ(ours.Send("lock"), "ok");
  // Now the foreign station waits for us, on the gate, on its slot and on
  // our user number.
  EXPECT_EQ(foreign.Send("lock " + Gate), "busy");
  EXPECT_EQ(foreign.Send("lock " + SlotRegion(foreignNr)), "busy");
  EXPECT_EQ(foreign.Send("lock " + UserNrRegion(UserNr(ours))), "busy");
  EXPECT_EQ(foreign.Send("lock 0 3"), "ok") << "the bytes in front of the table are no region";
  ASSERT_EQ(foreign.Send("unlock 0 3"), "ok");
  EXPECT_EQ(ours.Send("unlock"), "ok");
  EXPECT_EQ(foreign.Send("lock " + SlotRegion(foreignNr)), "ok");
}

TEST_F(ForeignStationTest, UserNumbersHeldByAForeignProgram) {
  StationProcess& foreign = Foreign("FB.DIA");
  for (int n = 1; n <= 250; ++n) ASSERT_EQ(foreign.Send("lock " + UserNrRegion(n)), "ok") << n;
  StationProcess& first = Station(2);
  EXPECT_EQ(first.Send("open " + DosName("FB") + " s"), "err 10306");
  // One number free: whatever the random start, the search finds it.
  ASSERT_EQ(foreign.Send("unlock " + UserNrRegion(137)), "ok");
  EXPECT_EQ(first.Send("open " + DosName("FB") + " s"), "ok");
  EXPECT_EQ(UserNr(first), 137);
  StationProcess& second = Station(1);
  EXPECT_EQ(second.Send("open " + DosName("FB") + " s"), "err 10306");
  // A read-only open without locks takes no number.
  EXPECT_EQ(second.Send("open " + DosName("FB") + " sn"), "ok");
}

TEST_F(ForeignStationTest, APostingOfAForeignProgramIsAppliedLikeOurs) {
  StationProcess& ours = Opened(1, "FB");
  for (int k = 1; k <= Keys; ++k)
    ASSERT_EQ(ours.Send("walk " + std::to_string(k)).substr(0, 5), "ok 40");
  const int n = UserNr(ours);
  StationProcess& foreign = Foreign("FB.DIA");
  ASSERT_EQ(foreign.Send("lockwait " + Table + " 3000"), "ok");
  // Key 3 and the something-changed bit (KeyCount + 1 = 4) in our slot.
  ASSERT_EQ(foreign.Send("write " + std::to_string(3 + n) + " 18"), "ok");
  ASSERT_EQ(foreign.Send("unlock " + Table), "ok");
  ASSERT_EQ(ours.Send("log on"), "ok");
  EXPECT_EQ(ours.Send("used 1"), "ok 40");
  const std::vector<Request> made = ParseRequests(ours.Send("log"));
  const std::vector<Request> expected = {
      {'N', 'g', 3 + n, 1, true}, {'R', 'g', 0, 3, true},     {'R', 'g', 3 + n, 1, true},
      {'R', 'd', 20, 1, true},    {'W', 'g', 3 + n, 1, true}, {'R', 'x', 2 * 1308, 26, true},
      {'C', 'g', 3 + n, 1, true},
  };
  EXPECT_EQ(made, expected) << Describe(made);
  EXPECT_EQ(ours.Send("pool"), "ok 2:1 1:1");
  EXPECT_EQ(foreign.Send("read " + std::to_string(3 + n) + " 1"), "ok 00") << "our slot cleared";
}

TEST_F(ForeignStationTest, AForeignProgramInsideItsCallKeepsARebuildOff) {
  // A lost table (the dialog file cut back to its byte) is rebuilt only
  // while no other station is inside a call: with the foreign program in
  // one, our reader cannot lock the other slots (10330) and changes nothing.
  StationProcess& ours = Opened(2, "FB");
  const int n = UserNr(ours);
  const int foreignNr = n == 9 ? 10 : 9;
  StationProcess& foreign = Foreign("FB.DIA");
  ASSERT_EQ(foreign.Send("lockwait " + Table + " 3000"), "ok");
  ASSERT_EQ(foreign.Send("truncate 1"), "ok");  // cut back, as by a journaling station
  ASSERT_EQ(foreign.Send("unlock " + Table), "ok");
  ASSERT_EQ(foreign.Send("lock " + SlotRegion(foreignNr)), "ok");
  EXPECT_EQ(ours.Send("used 1"), "err 10330");
  EXPECT_EQ(foreign.Send("size"), "ok 1");
  ASSERT_EQ(foreign.Send("unlock " + SlotRegion(foreignNr)), "ok");
  EXPECT_EQ(ours.Send("used 1"), "ok 40");
  EXPECT_EQ(foreign.Send("read 1 2"), "ok d007") << "the marker written anew";
  EXPECT_EQ(foreign.Send("read " + SlotRegion(foreignNr)), "ok ff") << "all ones for the others";
  EXPECT_EQ(foreign.Send("read " + SlotRegion(n)), "ok 00");
}

}  // namespace
}  // namespace stations
