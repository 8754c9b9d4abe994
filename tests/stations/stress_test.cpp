// The multi-station stress run in its short form: eight stations of both
// network types, two of them killed inside a journaled change, one
// read-only and one without the dialog file, all on one fileblock; every
// outcome, walk and read checked against the model rebuilt from their logs.
//
// ZENTORIX_STRESS_OPS=N makes each station do N operations instead (the
// long run; station-stress runs it with any settings).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "tests/stations/station_fixture.h"
#include "tests/stations/stress/stress_driver.h"

namespace stations {
namespace {

class StressTest : public StationsTest {};

TEST_F(StressTest, EightStationsOfBothTypesAgreeWithTheModel) {
  StressOptions options;
  options.Dir = Dir();
  options.Stations = 8;
  options.Ops = 150;
  if (const char* ops = std::getenv("ZENTORIX_STRESS_OPS"); ops != nullptr && *ops != '\0') {
    options.Ops = std::stoi(ops);
  }
  options.Records = 60;
  options.Kills = 2;
  options.ReadOnly = 1;
  options.WithoutDialog = 1;
  options.Seed = 7;
  const StressFigures figures = RunStress(options);
  std::cout << DescribeFigures(figures);
  EXPECT_TRUE(figures.Ok) << figures.Failure;
  EXPECT_EQ(figures.Kills, 2);
  EXPECT_GT(figures.Sections, 0);
  EXPECT_GT(figures.Walks, 0);
  EXPECT_GT(figures.EntriesChecked, 0);
}

}  // namespace
}  // namespace stations
