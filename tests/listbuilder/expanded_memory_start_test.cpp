// The list builder's start-up with and without an expanded-memory manager:
// the heap takes its pages when the manager is suitable, the listing is the
// same either way, and every end of the run gives the pages back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "emsheap/ems_heap.h"
#include "listbuilder/program_driver.h"
#include "platform/doubles/fault_platform.h"
#include "platform/doubles/memory_console.h"
#include "platform/host/host_program.h"
#include "platform/runtime.h"
#include "tests/isam/engine_test_support.h"
#include "tests/listbuilder/bbs_fixture.h"
#include "tests/listbuilder/run_support.h"

namespace listbuilder {
namespace {

namespace fs = std::filesystem;

// Runs the list builder on a small BBS over an emulated host whose expanded memory each case
// configures, and compares the listing, the exit code and the count of memory requests. RunBuilder
// does one such run in this process and reduces it to a RunOutcome; the last test starts the real
// program instead and sets the manager through the environment. Services, console and engine state
// are global to the process, so RunBuilder installs them before the run and takes them back before
// its local host and console are destroyed.
struct Manager {
  const char* What;
  bool Present;
  uint8_t Version;
  uint16_t Pages;
  bool Used;  // the heap takes its pages
};

// The rows sit on both sides of each limit: version 3.2 is accepted and 3.0 is not, 12 pages are
// enough and 11 are not. The version has one digit in each half of the byte, so 0x32 is 3.2. The
// tests pick rows 0 and 1 by index, so these two must keep their places.
const Manager managers[] = {
    {"no manager", false, 0x40, 0, false},    {"4.0, 64 pages", true, 0x40, 64, true},
    {"3.2, 12 pages", true, 0x32, 12, true},  {"3.0", true, 0x30, 64, false},
    {"4.0, 11 pages", true, 0x40, 11, false},
};

// ExitCode and HeapActiveAfter start at values the tests reject. FreePagesAfter keeps its -1 when
// the host has no manager, and the tests expect exactly that.
struct RunOutcome {
  int ExitCode = -1;
  std::string Listing;
  uint32_t Allocations = 0;    // 43h requests that succeeded
  uint32_t Deallocations = 0;  // 45h requests that succeeded
  int FreePagesAfter = -1;
  bool HeapActiveAfter = true;
};

enum class Ending { Normal, NoDatabase, NoSetupRecord, EraseFails };

RunOutcome RunBuilder(const Manager& manager, Ending ending) {
  listbuilder_test::ScratchDir dir;
  listbuilder_test::BbsFixture fixture;
  fixture.Records = {listbuilder_test::FixtureRecord(1, "A.ZIP", 1, "a"),
                     listbuilder_test::FixtureRecord(2, "B.ZIP", 20, "b"),
                     listbuilder_test::FixtureRecord(2, "LIST.ZIP", 2, "the archive")};
  if (ending == Ending::NoDatabase) fixture.WriteDatabase = false;
  if (ending == Ending::EraseFails) {
    fixture.Config.EraseListing = 'Y';
    // With rm as the compressor the listing is already gone when the program comes to erase it, so
    // the erase fails with DosFileNotFound. -f keeps rm from complaining about a file that does
    // not exist.
    fixture.Config.CompressorCommand.Assign("/bin/rm -f");
  }
  listbuilder_test::WriteFixture(dir.Path(), fixture);
  // Only possible after WriteFixture, which creates the file.
  if (ending == Ending::NoSetupRecord) fs::remove(dir / "BBS" / "MAKEVANT.DAT");

  platform::HostOptions options;
  options.Drives = {{'C', dir.Path().string()}};
  options.DrivesFromEnvironment = false;
  options.HeapSize = ProgramHeapSize;
  // Keeps a ZENTORIX_EMS set in the tester's shell from replacing the manager of the case.
  options.ExpandedMemory.FromEnvironment = false;
  options.ExpandedMemory.Present = manager.Present;
  options.ExpandedMemory.Version = manager.Version;
  options.ExpandedMemory.Pages = manager.Pages;
  platform::HostPlatform host(options);
  // No fault is set here; the wrapper serves for its log of requests, which is counted after the
  // run.
  platform::FaultPlatform faults(host);
  isam_test::ForgetEngineState();
  platform::SetServices(&faults);
  platform::Console console(std::make_unique<platform::MemoryConsoleDevice>());
  platform::SetProgramConsole(&console);
  RunOutcome outcome;
  const std::vector<std::string> arguments = {"C:\\ZENTORIX.CFG"};
  // A stop inside the program comes back here as its exit code, so the clean-up and the counting
  // below run for every ending.
  outcome.ExitCode = platform::RunProgram([&] { return RunListBuilder(console, arguments); });
  platform::SetProgramConsole(nullptr);
  for (const platform::LoggedRequest& r : faults.Log()) {
    // Refused requests are left out, so the two counts can be compared as pages taken and pages
    // returned.
    if (r.Kind != platform::RequestKind::ExpandedMemory || r.Result != 0) continue;
    outcome.Allocations += r.Method == 0x43;
    outcome.Deallocations += r.Method == 0x45;
  }
  // Has to be asked while the host still exists; the pointer is null when no manager is present.
  if (host.ExpandedMemory() != nullptr) outcome.FreePagesAfter = host.ExpandedMemory()->FreePages();
  outcome.HeapActiveAfter = EmsHeapActive;
  outcome.Listing = listbuilder_test::ReadWhole(dir / "LISTS" / "LIST.TXT");
  isam_test::ForgetEngineState();
  // The services point at a local object, so the pointer must not outlive this function.
  platform::SetServices(nullptr);
  return outcome;
}

TEST(ExpandedMemoryStart, TheListingIsTheSameWithAndWithoutAManager) {
  const RunOutcome plain = RunBuilder(managers[0], Ending::Normal);
  ASSERT_EQ(plain.ExitCode, 0);
  // Makes sure that the comparisons below are not between listings without content.
  ASSERT_NE(plain.Listing.find("B.ZIP"), std::string::npos);
  for (const Manager& manager : managers) {
    const RunOutcome run = RunBuilder(manager, Ending::Normal);
    EXPECT_EQ(run.ExitCode, 0) << manager.What;
    EXPECT_EQ(run.Listing, plain.Listing) << manager.What;
    // The number of handles does not depend on the page count: 12 pages and 64 pages both give ten
    // requests.
    EXPECT_EQ(run.Allocations, manager.Used ? 10u : 0u) << manager.What << ": ten handles";
    EXPECT_EQ(run.Deallocations, run.Allocations) << manager.What;
    // A manager that is present but refused must still have all its pages, for example 11 of 11.
    EXPECT_EQ(run.FreePagesAfter, manager.Present ? manager.Pages : -1) << manager.What;
    EXPECT_FALSE(run.HeapActiveAfter) << manager.What;
  }
}

TEST(ExpandedMemoryStart, EveryEndGivesThePagesBack) {
  const struct {
    Ending How;
    int ExitCode;
  } endings[] = {
      {Ending::Normal, 0},
      {Ending::NoDatabase, 0},                             // the IsamError report
      {Ending::NoSetupRecord, platform::DosFileNotFound},  // a stop on a file error
      {Ending::EraseFails, platform::DosFileNotFound},     // a stop after the engine ended
  };
  for (const auto& e : endings) {
    const RunOutcome run = RunBuilder(managers[1], e.How);
    EXPECT_EQ(run.ExitCode, e.ExitCode) << static_cast<int>(e.How);
    EXPECT_EQ(run.Allocations, 10u) << static_cast<int>(e.How);
    EXPECT_EQ(run.Deallocations, 10u) << static_cast<int>(e.How);
    EXPECT_EQ(run.FreePagesAfter, 64) << static_cast<int>(e.How);
    EXPECT_FALSE(run.HeapActiveAfter) << static_cast<int>(e.How);
  }
}

// The program itself, as a process, with the manager chosen by ZENTORIX_EMS.
TEST(ExpandedMemoryStart, TheVariableChoosesTheManagerOfTheProgram) {
  // The first setting gives the listing that the others are compared with. The last one is
  // malformed: it earns a message, yet the program must still run to a normal end.
  const char* settings[] = {"none", "version=3.2,pages=12", "pages=300", "version=3.0", "pages=x"};
  std::string first;
  for (const char* setting : settings) {
    listbuilder_test::ScratchDir dir;
    listbuilder_test::BbsFixture fixture;
    fixture.Records = {listbuilder_test::FixtureRecord(1, "A.ZIP", 1, "a")};
    listbuilder_test::WriteFixture(dir.Path(), fixture);
    listbuilder_test::RunRequest request;
    request.Argv = {(listbuilder_test::BinaryDir() / "zentorix").string()};
    request.Directory = dir.Path();
    request.Environment = {
        {"ZENTORIX_DRIVE_C", dir.Path().string()}, {"LANG", "C"}, {"ZENTORIX_EMS", setting}};
    const listbuilder_test::RunResult result = listbuilder_test::RunProgram(request);
    EXPECT_EQ(result.ExitCode, 0) << setting << "\n" << result.Out << result.Err;
    const std::string listing = listbuilder_test::ReadWhole(dir / "LISTS" / "LIST.TXT");
    if (first.empty()) first = listing;
    EXPECT_EQ(listing, first) << setting;
    const bool refused = std::string(setting) == "pages=x";
    // Compares two truth values, so the message must appear for the malformed setting and must be
    // absent for the others.
    EXPECT_EQ(result.Err.find("ZENTORIX_EMS: pages must be a number") != std::string::npos, refused)
        << setting << ": " << result.Err;
  }
  // If every listing were empty, the comparisons in the loop would hold without proving anything.
  EXPECT_FALSE(first.empty());
}

}  // namespace
}  // namespace listbuilder
