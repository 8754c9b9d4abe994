// The engine's timing services under a controllable clock: the millisecond
// clock, deadlines across midnight, the calibration and the waits.
#include <gtest/gtest.h>

#include <cstdint>

#include "isam/engine_state.h"
#include "isam/network.h"
#include "tests/isam/engine_test_support.h"

namespace isam_test {
namespace {

constexpr int32_t At(int h, int m, int s, int ms) {
  return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

TEST(DeadlinePassed, AcrossMidnight) {
  struct Case {
    const char* Name;
    int32_t Now, Start, Deadline;
    bool Passed;
  };
  const int32_t lateStart = At(23, 59, 59, 0);
  const int32_t lateDeadline = lateStart + 2000;  // 00:00:01 of the next day
  const Case cases[] = {
      {"before the deadline", At(12, 0, 0, 500), At(12, 0, 0, 0), At(12, 0, 1, 0), false},
      {"at the deadline", At(12, 0, 1, 0), At(12, 0, 0, 0), At(12, 0, 1, 0), false},
      {"after the deadline", At(12, 0, 1, 10), At(12, 0, 0, 0), At(12, 0, 1, 0), true},
      {"no time gone by yet", lateStart, lateStart, lateDeadline, false},
      {"before midnight", At(23, 59, 59, 990), lateStart, lateDeadline, false},
      {"the clock has wrapped", At(0, 0, 0, 500), lateStart, lateDeadline, false},
      {"at the deadline after midnight", At(0, 0, 1, 0), lateStart, lateDeadline, false},
      {"after the deadline after midnight", At(0, 0, 1, 10), lateStart, lateDeadline, true},
      {"deadline exactly at midnight", At(0, 0, 0, 0), At(23, 59, 59, 0), MsPerDay, false},
      {"just past midnight", At(0, 0, 0, 10), At(23, 59, 59, 0), MsPerDay, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeadlinePassed(c.Now, c.Start, c.Deadline), c.Passed) << c.Name;
  }
}

TEST_F(EngineTest, MilliClockFromTheTimeOfDay) {
  clock.ReadingStepMs = 0;
  clock.SetNow(At(23, 59, 59, 990));
  EXPECT_EQ(MilliClock(), 86399990);
  clock.SetNow(At(1, 2, 3, 456));
  EXPECT_EQ(MilliClock(), At(1, 2, 3, 450)) << "hundredths";
}

// ---- WaitMs ----------------------------------------------------------------------

// The first call counts passes (a clock reading and a deadline test each)
// over a span of the fine clock and keeps them as passes per 110 ms; it waits
// nothing else, whatever it was asked to wait. Here every reading of the
// fake clock takes 1 ms, so 110 passes fit in 110 ms, and the calibration
// is over within the fine clock's span (a few readings), not two ticks of
// the DOS clock.
TEST_F(EngineTest, CalibrationCountsPassesPer110MsAndWaitsNothingElse) {
  for (const int32_t ms : {0, 64, 5000}) {
    SCOPED_TRACE(ms);
    IsamModule.DelayLoopCount = -1;
    clock.ClearSleeps();
    clock.SetNow(At(10, 0, 0, 3));
    WaitMs(ms);
    EXPECT_EQ(IsamModule.DelayLoopCount, 110);
    EXPECT_TRUE(clock.Sleeps().empty());
    EXPECT_LE(clock.Now(), At(10, 0, 0, 3) + 10);
  }
  // Slower passes, fewer of them: at 4 ms a reading 110 ms hold 27.
  IsamModule.DelayLoopCount = -1;
  clock.ReadingStepMs = 4;
  WaitMs(0);
  EXPECT_EQ(IsamModule.DelayLoopCount, 27);
  clock.ReadingStepMs = 1;
  // Calibrated: a wait of 0 returns at once.
  const int64_t readings = clock.Readings();
  WaitMs(0);
  EXPECT_EQ(clock.Readings(), readings);
}

TEST_F(EngineTest, WaitDurations) {
  ASSERT_GT(IsamModule.DelayLoopCount, 0);
  struct Case {
    const char* Name;
    int32_t StartAt;
    int32_t Ms;
    int64_t MinElapsed, MaxElapsed;
  };
  const Case cases[] = {
      // Clock readings advance the fake clock by 1 ms each; polling sleeps 10 ms.
      {"zero", At(12, 0, 0, 0), 0, 0, 0},
      {"negative", At(12, 0, 0, 0), -40, 0, 0},
      {"a lock pause", At(12, 0, 0, 0), 64, 64, 66},
      {"a second", At(12, 0, 0, 0), 1000, 1000, 1002},
      {"polled", At(12, 0, 0, 0), 2500, 2500, 2525},
      {"across midnight", At(23, 59, 59, 0), 2000, 2000, 2025},
      {"at most one hour", At(8, 0, 0, 0), 5000000, 3600000, 3600025},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    clock.SetNow(c.StartAt);
    clock.ClearSleeps();
    WaitMs(c.Ms);
    const int64_t elapsed =
        (clock.Now() - c.StartAt + FakeClockPlatform::MsPerDay) % FakeClockPlatform::MsPerDay;
    EXPECT_GE(elapsed, c.MinElapsed);
    EXPECT_LE(elapsed, c.MaxElapsed);
  }
}

}  // namespace
}  // namespace isam_test
