// The walk of the listing writer under faults, in the test's own process:
// the engine on a real fileblock (built with the isamcheck loader) and the
// station's requests broken on purpose at the layer below the engine.
#include "listbuilder/listing_walk.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "listbuilder/listing_writer.h"
#include "listbuilder/messages.h"
#include "platform/doubles/fault_platform.h"
#include "platform/doubles/memory_console.h"
#include "platform/host/host_program.h"
#include "platform/runtime.h"
#include "tests/isam/engine_test_support.h"
#include "tests/listbuilder/bbs_fixture.h"
#include "tests/listbuilder/fault_support.h"
#include "tests/stations/station_process.h"
#include "tools/isamcheck/disk_format.h"
#include "tools/isamcheck/fileblock_source.h"

namespace listbuilder {
namespace {

namespace fs = std::filesystem;
using listbuilder_test::BbsFixture;
using listbuilder_test::FileFault;
using listbuilder_test::FixtureRecord;

// A clock that stands still: neither reading it nor sleeping moves it.
class StoppedClock : public platform::PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
  platform::DosTime GetTime() override { return {}; }
  void SleepMs(uint32_t ms) override { (void)ms, ++Sleeps; }
  int Sleeps = 0;
};

class ListingWalkTest : public ::testing::Test {
 protected:
  // The program runs in the BBS's directory: AREAn.BBS is looked for there.
  ListingWalkTest() : host_(Options()), clock_(host_), faults_(clock_), cwd_(fs::current_path()) {
    isam_test::ForgetEngineState();
    platform::SetServices(&faults_);
    fs::current_path(dir_.Path());
    // Calibrated once on the fake clock: a clock that stands still would
    // never end the calibration.
    if (IsamModule.DelayLoopCount == -1) WaitMs(0);
  }
  ~ListingWalkTest() override {
    fs::current_path(cwd_);
    isam_test::ForgetEngineState();
    platform::SetServices(nullptr);
  }

  platform::HostOptions Options() {
    platform::HostOptions options;
    options.Drives = {{'C', dir_.Path().string()}};
    options.DrivesFromEnvironment = false;
    return options;
  }

  // Walks the fixture's fileblock as the driver does, the services topped
  // by `top`; `arm` runs right before the walk. The text listing is the
  // walk's first output, `more` are fed after it. Answers the exit code.
  int Walk(const BbsFixture& fixture, platform::Platform& top,
           const std::function<void()>& arm = nullptr, std::vector<ListingOutput*> more = {},
           bool shared = false) {
    listbuilder_test::WriteFixture(dir_.Path(), fixture);
    platform::SetServices(&top);
    console_ =
        std::make_unique<platform::Console>(std::make_unique<platform::MemoryConsoleDevice>());
    platform::SetProgramConsole(console_.get());
    struct Unset {
      ~Unset() { platform::SetProgramConsole(nullptr); }
    } unset;
    return platform::RunProgram([&] {
      StartIsamModule();
      (void)BTInitIsam(shared ? NetDos : NetNone, MinimalPool, 0);
      EXPECT_TRUE(IsamOK) << IsamError;
      IsamFileBlock* fb = nullptr;
      BTOpenFileBlock(fb, "C:\\BBS\\DATA\\zentorix", false, false, false, shared);
      EXPECT_TRUE(IsamOK) << IsamError;
      platform::RecordFile areas;
      EXPECT_EQ(OpenAreaFile("C:\\BBS\\", areas), platform::IoOk);
      platform::TextFile listing;
      listing.Assign("C:\\LISTS\\LIST.TXT");
      EXPECT_EQ(listing.Rewrite(ListingBufferSize), platform::IoOk);
      if (beforeCount_) beforeCount_();
      counted_ = CountListingEntries(fb, WalkRetry{});
      ProgressDisplay progress(*console_, counted_);
      ExclusionTable exclusions;
      exclusions.ParseExclusions(fixture.Config.ExcludeAreas.View());
      ListingJob job;
      job.FileBlock = fb;
      job.Shared = shared;
      job.RecordLength = BTRecordLength(fb);
      job.Listing = &listing;
      job.Areas = &areas;
      job.Config = &fixture.Config;
      listbuilder::BbsSetupRecord setup;
      setup.BbsName.Assign(fixture.BbsName);
      job.Setup = &setup;
      job.Exclusions = &exclusions;
      job.Progress = &progress;
      job.Console = console_.get();
      if (arm) arm();
      keysRead_ = -1;
      if (more.empty()) {
        archive_ = WriteListing(job);
      } else {
        TextListing text(listing, fixture.Config.SingleLines());
        const ExcludedAreas selection(exclusions);
        ListingWalkJob walk;
        walk.FileBlock = fb;
        walk.RecordLength = job.RecordLength;
        walk.Areas = &areas;
        walk.ArchiveName = fixture.Config.ArchiveName.View();
        walk.Selection = &selection;
        walk.Candidates = candidates_;
        walk.Progress = &progress;
        walk.Console = console_.get();
        walk.Start.Setup = &setup;
        more.insert(more.begin(), &text);
        archive_ = WalkListing(walk, more);
      }
      keysRead_ = progress.KeysRead();
      BTCloseFileBlock(fb);
      BTExitIsam();
      return 0;
    });
  }

  std::string Screen() const { return platform::ScreenText(*console_); }
  std::string Listing() const { return listbuilder_test::ReadWhole(dir_ / "LISTS" / "LIST.TXT"); }

  static BbsFixture ThreeRecords() {
    BbsFixture fixture;
    fixture.Config.ListingStyle = 'S';
    fixture.Records = {FixtureRecord(1, "A.ZIP", 1, "a"), FixtureRecord(1, "B.ZIP", 2, "b"),
                       FixtureRecord(2, "LIST.ZIP", 3, "the archive")};
    return fixture;
  }

  listbuilder_test::ScratchDir dir_;
  platform::HostPlatform host_;
  isam_test::FakeClockPlatform clock_;
  platform::FaultPlatform faults_;
  fs::path cwd_;
  std::unique_ptr<platform::Console> console_;
  ArchivePlace archive_;
  int32_t keysRead_ = -1;  // the progress display's count after the walk; -1: it did not return
  const CandidateRecords* candidates_ = nullptr;  // the walk's, when outputs are added
  std::function<void()> beforeCount_;             // runs before the entries are counted
  int32_t counted_ = -1;                          // the count the progress display was given
};

// Writes down every event it is told, one line each.
class EventLog : public ListingOutput {
 public:
  void Begin(const CatalogueStart& start) override {
    Events.push_back("begin " + start.Setup->BbsName.Str());
  }
  void SectionStart(const AreaSection& s) override {
    const char* kinds[] = {"text", "banner", "invalid"};
    std::string event = "section " + std::to_string(s.AreaNumber) + " " +
                        kinds[static_cast<int>(s.Kind)] + " '" + std::string(s.AreaName) + "' " +
                        std::string(s.FirstFileName);
    if (s.Ended != nullptr) event += " after " + Totals(*s.Ended);
    Events.push_back(event);
  }
  void HeaderLine(std::string_view line) override {
    Events.push_back("line '" + std::string(line) + "'");
  }
  void HeadingEnd() override { Events.push_back("heading end"); }
  void Entry(const FileRecord& record) override { Events.push_back(record.FileName.Str()); }
  void End(const ListingTotals& last, const ListingTotals& all) override {
    Events.push_back("end " + Totals(last) + " of " + Totals(all));
  }
  static std::string Totals(const ListingTotals& t) {
    return std::to_string(t.Files) + "/" + std::to_string(t.Bytes);
  }
  std::vector<std::string> Events;
};

TEST_F(ListingWalkTest, OneWalkTellsEveryOutputTheSameSectionsEntriesAndTotals) {
  BbsFixture fixture;
  fixture.Config.ListingStyle = 'S';
  fixture.Config.ExcludeAreas.Assign("4");
  fixture.HeaderFiles = {{3, "Comms\r\n\r\nlast"}};
  fixture.Records = {FixtureRecord(3, "A.ZIP", 10, "a"),     FixtureRecord(3, "B.ZIP", 20, "b"),
                     FixtureRecord(4, "HIDDEN.ZIP", 1, "h"), FixtureRecord(5, "C.ZIP", 30, "c"),
                     FixtureRecord(1, "LIST.ZIP", 7, "l"),   FixtureRecord(9, "D.ZIP", 40, "d"),
                     FixtureRecord(3, "E.ZIP", 50, "e")};
  // The text listing alone, then with two more outputs of the same walk.
  ASSERT_EQ(Walk(fixture, faults_), 0);
  const std::string alone = Listing();
  EventLog first;
  EventLog second;
  ASSERT_EQ(Walk(fixture, faults_, nullptr, {&first, &second}), 0);
  EXPECT_EQ(Listing(), alone);
  const std::vector<std::string> expected = {"begin Test Harbour BBS",
                                             "section 3 text 'Comms' A.ZIP",
                                             "line 'Comms'",
                                             "line ''",
                                             "line 'last'",
                                             "heading end",
                                             "A.ZIP",
                                             "B.ZIP",
                                             "section 5 banner 'Misc' C.ZIP after 2/30",
                                             "heading end",
                                             "C.ZIP",
                                             "section 9 invalid '' D.ZIP after 1/30",
                                             "heading end",
                                             "D.ZIP",
                                             "section 3 text 'Comms' E.ZIP after 1/40",
                                             "line 'Comms'",
                                             "line ''",
                                             "line 'last'",
                                             "heading end",
                                             "E.ZIP",
                                             "end 1/50 of 5/150"};
  EXPECT_EQ(first.Events, expected);
  EXPECT_EQ(second.Events, expected);
  EXPECT_EQ(archive_.RefNr, 5);
  EXPECT_EQ(archive_.Area, 1);
  // The invalid area's console line comes once, whatever the outputs.
  const std::string written = platform::MemoryConsoleDevice::Of(*console_).WrittenText();
  EXPECT_EQ(written.find("D.ZIP has an invalid file area!"),
            written.rfind("D.ZIP has an invalid file area!"));
}

TEST_F(ListingWalkTest, AFailingNextKeyIsAskedAgainWithinABoundedTime) {
  // Undisturbed, for comparison.
  ASSERT_EQ(Walk(ThreeRecords(), faults_), 0);
  const std::string undisturbed = Listing();
  EXPECT_EQ(archive_.RefNr, 3);
  EXPECT_EQ(archive_.Area, 2);

  // One failing request for the index page: the walk asks again and lists
  // everything, after one pause.
  clock_.ClearSleeps();
  ASSERT_EQ(
      Walk(ThreeRecords(), faults_,
           [&] { faults_.FailRequest(platform::RequestKind::Read, 1, platform::DosAccessDenied); }),
      0);
  EXPECT_EQ(Listing(), undisturbed);
  EXPECT_EQ(clock_.Sleeps(), std::vector<uint32_t>{64});
  EXPECT_EQ(Screen().find("IsamError"), std::string::npos) << Screen();

  // A failure that persists ends the run with the report once the window
  // of 5 seconds has passed, in pauses of 64 ms.
  clock_.ClearSleeps();
  EXPECT_EQ(Walk(ThreeRecords(), faults_,
                 [&] {
                   faults_.FailRequest(platform::RequestKind::Read, 1, platform::DosAccessDenied,
                                       true);
                 }),
            0);
  EXPECT_GE(clock_.Slept(), 5000 - 2 * 64);  // the clock's readings count too
  EXPECT_LE(clock_.Slept(), 5000);
  for (uint32_t pause : clock_.Sleeps()) EXPECT_EQ(pause, 64u);
  EXPECT_NE(Screen().find("IsamError : "), std::string::npos) << Screen();
  EXPECT_EQ(archive_.RefNr, 3) << "unchanged: the walk did not return";
}

// The records of a few RefNrs.
class Chosen : public CandidateRecords {
 public:
  explicit Chosen(std::set<int32_t> refNrs) : refNrs_(std::move(refNrs)) {}
  bool Contains(int32_t refNr) const override { return refNrs_.count(refNr) != 0; }

 private:
  std::set<int32_t> refNrs_;
};

// Counts the hints that records will be read soon.
class PrefetchCount : public platform::PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
  void PrefetchRead(uint16_t handle, uint32_t position, uint32_t count) override {
    ++Hints;
    PlatformWrapper::PrefetchRead(handle, position, count);
  }
  int Hints = 0;
};

// A walk that reads only chosen records lists them alone, and the engine
// tells the host of no other record to come; a walk of every record lets
// it tell of each leaf's records.
TEST_F(ListingWalkTest, AWalkOfChosenRecordsHasNoOtherRecordAskedFor) {
  BbsFixture fixture;
  fixture.Config.ListingStyle = 'S';
  for (int i = 1; i <= 300; ++i) {
    fixture.Records.push_back(FixtureRecord(static_cast<uint16_t>(1 + i / 150),
                                            "F" + std::to_string(i) + ".ZIP", i, "d"));
  }
  PrefetchCount prefetches(faults_);
  EventLog every;
  ASSERT_EQ(Walk(fixture, prefetches, nullptr, {&every}), 0);
  EXPECT_GT(prefetches.Hints, 250) << "some entries lie in inner pages";

  const Chosen chosen({2, 149, 150, 300});
  candidates_ = &chosen;
  prefetches.Hints = 0;
  EventLog some;
  ASSERT_EQ(Walk(fixture, prefetches, nullptr, {&some}), 0);
  EXPECT_EQ(prefetches.Hints, 0);
  EXPECT_EQ(keysRead_, 300 + 1);
  std::vector<std::string> entries;
  for (const std::string& event : some.Events) {
    if (event.find(".ZIP") != std::string::npos && event.rfind("section", 0) != 0) {
      entries.push_back(event);
    }
  }
  EXPECT_EQ(entries, (std::vector<std::string>{"F2.ZIP", "F149.ZIP", "F150.ZIP", "F300.ZIP"}));
}

// Another station writing all the time, as the walk's station sees it:
// before each lock of the station's own slot of the station table, a
// change naming every file is posted into that slot (as a writer posts its
// changes into the others' slots). Every lock and unlock of the slot is
// noted with the fine clock, which moves on by StepUs at each reading and
// by the sleeps.
class WritersAtWork : public platform::PlatformWrapper {
 public:
  static constexpr uint64_t StepUs = 1000;
  static constexpr uint32_t TableBegin = 3;      // the station table's first slot (slot 0)
  static constexpr uint32_t TableEnd = 3 + 251;  // one byte per slot with few keys
  struct Hold {
    uint64_t LockedUs = 0;
    uint64_t UnlockedUs = 0;
  };

  using PlatformWrapper::PlatformWrapper;
  uint64_t FineClockUs() override { return nowUs_ += StepUs; }
  void SleepMs(uint32_t ms) override { nowUs_ += uint64_t{ms} * 1000; }
  uint16_t LockRegion(uint16_t handle, uint32_t offset, uint32_t length) override {
    const bool ownSlot = Recording && length == 1 && offset >= TableBegin && offset < TableEnd;
    if (ownSlot) {
      const uint8_t everything = 0xFF;
      uint32_t position = 0;
      uint16_t taken = 0;
      EXPECT_EQ(PlatformWrapper::Seek(handle, platform::SeekFromStart, static_cast<int32_t>(offset),
                                      position),
                platform::DosOk);
      EXPECT_EQ(PlatformWrapper::Write(handle, &everything, 1, taken), platform::DosOk);
    }
    const uint16_t result = PlatformWrapper::LockRegion(handle, offset, length);
    if (ownSlot && result == platform::DosOk) Holds.push_back({nowUs_, 0});
    return result;
  }
  uint16_t UnlockRegion(uint16_t handle, uint32_t offset, uint32_t length) override {
    const uint16_t result = PlatformWrapper::UnlockRegion(handle, offset, length);
    if (Recording && length == 1 && offset >= TableBegin && offset < TableEnd && !Holds.empty()) {
      Holds.back().UnlockedUs = nowUs_;
    }
    return result;
  }

  bool Recording = false;
  std::vector<Hold> Holds;

 private:
  uint64_t nowUs_ = 0;
};

// While other stations write, a writer that finds the walk's read lock held
// and tries again after its 64 ms pause (or a few milliseconds more) finds
// the lock free: no moment of a hold has another hold 64 to 68 ms later.
// The walk lists every entry as an undisturbed private walk does.
TEST_F(ListingWalkTest, WhileOthersWriteAWriterGetsTheLockAtItsNextTry) {
  BbsFixture fixture;
  for (int i = 0; i < 1500; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%05d.ZIP", i);
    fixture.Records.push_back(FixtureRecord(static_cast<uint16_t>(1 + i / 400), name, i, "file"));
  }
  ASSERT_EQ(Walk(fixture, faults_), 0);
  const std::string undisturbed = Listing();

  WritersAtWork writers(faults_);
  ASSERT_EQ(Walk(
                fixture, writers, [&] { writers.Recording = true; }, {}, true),
            0);
  EXPECT_EQ(Listing(), undisturbed);
  EXPECT_EQ(Screen().find("IsamError"), std::string::npos) << Screen();

  const std::vector<WritersAtWork::Hold>& holds = writers.Holds;
  ASSERT_GT(holds.size(), 10u);
  ASSERT_GT(holds.back().UnlockedUs - holds.front().LockedUs, 4 * 64000u)
      << "the walk spans some of a writer's pauses";
  constexpr uint64_t PauseUs = 64000;
  constexpr uint64_t LateUs = 4000;
  for (const auto& first : holds) {
    ASSERT_GE(first.UnlockedUs, first.LockedUs);
    for (const auto& next : holds) {
      const bool meets = next.LockedUs <= first.UnlockedUs + PauseUs + LateUs &&
                         next.UnlockedUs >= first.LockedUs + PauseUs;
      EXPECT_FALSE(meets) << "held " << first.LockedUs << ".." << first.UnlockedUs
                          << " us and again " << next.LockedUs << ".." << next.UnlockedUs;
      if (meets) return;
    }
  }
}

// Another program of the BBS, a process of its own (foreign-station),
// holding the station table's write lock as a writer does: the walk's
// station sees the lock of its own slot refused. The holder lets go once
// ReleaseAfter refusals have come (never, with 0).
class TableHolder : public platform::PlatformWrapper {
 public:
  static constexpr uint32_t TableBegin = WritersAtWork::TableBegin;
  static constexpr uint32_t TableEnd = WritersAtWork::TableEnd;

  TableHolder(platform::Platform& target, const fs::path& dialogFile)
      : PlatformWrapper(target),
        dialogFile_(dialogFile),
        holder_("foreign-station", dialogFile.parent_path()) {}
  // REQUIRES: the fileblock is open (its dialog file made).
  void Hold() {
    EXPECT_EQ(holder_.Send("open " + dialogFile_.string()), "ok");
    EXPECT_EQ(holder_.Send("lock " + Region()), "ok");
  }
  uint16_t LockRegion(uint16_t handle, uint32_t offset, uint32_t length) override {
    const uint16_t result = PlatformWrapper::LockRegion(handle, offset, length);
    if (result != platform::DosOk && length == 1 && offset >= TableBegin && offset < TableEnd &&
        ++Refused == ReleaseAfter) {
      EXPECT_EQ(holder_.Send("unlock " + Region()), "ok");
    }
    return result;
  }

  int ReleaseAfter = 0;
  int Refused = 0;

 private:
  static std::string Region() {
    return std::to_string(TableBegin) + " " + std::to_string(TableEnd - TableBegin);
  }
  const fs::path dialogFile_;
  stations::StationProcess holder_;
};

// The walk's start (BTClearKey) rides out another station's lock as the
// rest of the walk does; any other failure ends the run at once.
TEST_F(ListingWalkTest, AStartRefusedByAnotherStationsLockIsAskedAgain) {
  ASSERT_EQ(Walk(ThreeRecords(), faults_, nullptr, {}, true), 0);
  const std::string undisturbed = Listing();
  EXPECT_EQ(keysRead_, 3 + 1);
  const fs::path dialog = listbuilder_test::FileBlockHostName(dir_.Path()).string() + ".DIA";
  // The request's own read lock is tried 768 / 64 times before the engine
  // gives up with 10399.
  constexpr int Attempts = 12;

  // Let go while the third request waits: two refused starts, each one
  // pause of the walk, and counted as a request for a key.
  {
    constexpr int RefusedStarts = 2;
    TableHolder table(faults_, dialog);
    table.ReleaseAfter = RefusedStarts * Attempts + 1;
    ASSERT_EQ(Walk(
                  ThreeRecords(), table,
                  [&] {
                    table.Hold();
                    clock_.ClearSleeps();
                  },
                  {}, true),
              0);
    EXPECT_EQ(Screen().find("IsamError"), std::string::npos) << Screen();
    EXPECT_EQ(Listing(), undisturbed);
    EXPECT_EQ(table.Refused, table.ReleaseAfter);
    EXPECT_EQ(clock_.Sleeps().size(), std::size_t{RefusedStarts * Attempts + 1});
    for (uint32_t pause : clock_.Sleeps()) EXPECT_EQ(pause, 64u);
    EXPECT_EQ(keysRead_, 3 + 1 + RefusedStarts);
  }

  // A lock that stays: the report once the window of 5 seconds has passed.
  {
    TableHolder table(faults_, dialog);
    ASSERT_EQ(Walk(
                  ThreeRecords(), table,
                  [&] {
                    table.Hold();
                    clock_.ClearSleeps();
                  },
                  {}, true),
              0);
    EXPECT_NE(Screen().find("IsamError : " + std::to_string(IsamReadLockFailed) + "TRUE"),
              std::string::npos)
        << Screen();
    EXPECT_GE(clock_.Slept(), 5000);
    EXPECT_LE(clock_.Slept(), 5000 + 2 * Attempts * 64);
    EXPECT_EQ(keysRead_, -1) << "the walk did not return";
  }

  // Anything else ends the run without a pause: here the update mark that
  // a writer stopped in its change left set, met at the start through the
  // change the writer posted.
  WritersAtWork writers(faults_);
  ASSERT_EQ(
      Walk(
          ThreeRecords(), writers,
          [&] {
            const std::vector<uint8_t> mark{1};
            ASSERT_TRUE(isamcheck::PatchFile(
                listbuilder_test::FileBlockHostName(dir_.Path()).string() + ".DAT", 20, mark));
            writers.Recording = true;
            clock_.ClearSleeps();
          },
          {}, true),
      0);
  EXPECT_NE(Screen().find("IsamError : " + std::to_string(IsamIndexNotOpen) + "TRUE"),
            std::string::npos)
      << Screen();
  EXPECT_TRUE(clock_.Sleeps().empty());
}

// The count of entries for the progress display rides out another
// station's lock too: a passing one leaves the display its total, one that
// stays leaves it none, and the walk then reports it.
TEST_F(ListingWalkTest, TheCountOfEntriesRidesOutAPassingLock) {
  ASSERT_EQ(Walk(ThreeRecords(), faults_, nullptr, {}, true), 0);
  EXPECT_EQ(counted_, 3);
  const fs::path dialog = listbuilder_test::FileBlockHostName(dir_.Path()).string() + ".DIA";
  constexpr int Attempts = 12;  // the engine's own tries of the read lock per request
  {
    constexpr int RefusedCounts = 2;
    TableHolder table(faults_, dialog);
    table.ReleaseAfter = RefusedCounts * Attempts + 1;
    beforeCount_ = [&] {
      table.Hold();
      clock_.ClearSleeps();
    };
    ASSERT_EQ(Walk(ThreeRecords(), table, nullptr, {}, true), 0);
    EXPECT_EQ(counted_, 3);
    EXPECT_EQ(table.Refused, table.ReleaseAfter);
    EXPECT_EQ(clock_.Sleeps().size(), std::size_t{RefusedCounts * Attempts + 1});
    EXPECT_EQ(Screen().find("IsamError"), std::string::npos) << Screen();
    EXPECT_EQ(keysRead_, 3 + 1);
  }
  {
    TableHolder table(faults_, dialog);
    beforeCount_ = [&] {
      table.Hold();
      clock_.ClearSleeps();
    };
    ASSERT_EQ(Walk(ThreeRecords(), table, nullptr, {}, true), 0);
    EXPECT_EQ(counted_, 0);
    EXPECT_GE(clock_.Slept(), 2 * 5000) << "the count's window, then the walk's";
    EXPECT_NE(Screen().find("IsamError : " + std::to_string(IsamReadLockFailed) + "TRUE"),
              std::string::npos)
        << Screen();
  }
  beforeCount_ = nullptr;
}

TEST_F(ListingWalkTest, AStoppedClockStillEndsTheRetries) {
  StoppedClock stopped(faults_);
  EXPECT_EQ(Walk(ThreeRecords(), stopped,
                 [&] {
                   faults_.FailRequest(platform::RequestKind::Read, 1, platform::DosAccessDenied,
                                       true);
                 }),
            0);
  EXPECT_EQ(stopped.Sleeps, WalkRetry().MaxRetries);
  EXPECT_NE(Screen().find("IsamError : "), std::string::npos) << Screen();
}

TEST_F(ListingWalkTest, RecordsThatCannotBeReadAreNotListed) {
  // The index page comes with the first read; every record read after it
  // fails, also the read around a lock.
  EXPECT_EQ(Walk(ThreeRecords(), faults_,
                 [&] {
                   faults_.FailRequest(platform::RequestKind::Read, 2, platform::DosAccessDenied,
                                       true);
                 }),
            0);
  // Each line is written at the cursor, after the percentage: the later
  // ones cover the earlier ones on the screen, so look at what was written.
  const std::string screen = platform::MemoryConsoleDevice::Of(*console_).WrittenText();
  for (int refNr = 1; refNr <= 3; ++refNr) {
    EXPECT_NE(screen.find("Record " + std::to_string(refNr) +
                          " could not be read and is not listed. IsamError "),
              std::string::npos)
        << screen;
  }
  const std::string listing = Listing();
  EXPECT_NE(listing.find("\r\n \r\nTotal Bytes-        0    File Count- 0\r\n\f"),
            std::string::npos)
      << listing;
  EXPECT_FALSE(archive_.Found());
}

TEST_F(ListingWalkTest, AReadAroundALockIsListed) {
  // One failing read of a record: the engine reads it again without its
  // first 4 bytes (10205), and the fields are all there.
  ASSERT_EQ(Walk(ThreeRecords(), faults_), 0);
  const std::string undisturbed = Listing();
  ASSERT_EQ(
      Walk(ThreeRecords(), faults_,
           [&] { faults_.FailRequest(platform::RequestKind::Read, 2, platform::DosAccessDenied); }),
      0);
  EXPECT_EQ(Listing(), undisturbed);
  EXPECT_EQ(Screen().find("could not be read"), std::string::npos);
}

// Key 1 of the fixture's file database: its root and the pages below it.
struct Key1Pages {
  int32_t Root = 0;
  std::vector<int32_t> Children;  // LeftChild, then each entry's ChildPage
};

Key1Pages ReadKey1(const fs::path& index, const isamcheck::IndexLayout& layout) {
  const std::string bytes = listbuilder_test::ReadWhole(index);
  const std::span<const uint8_t> all(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  Key1Pages pages;
  pages.Root = isamcheck::GetI32(all, 16);
  const int keyLength = layout.KeyLengths[0];
  const isamcheck::DecodedPage root =
      isamcheck::DecodePage(all.subspan(static_cast<std::size_t>(layout.PageOffset(1, pages.Root)),
                                        static_cast<std::size_t>(isamcheck::PageSize(keyLength))),
                            keyLength);
  pages.Children.push_back(root.LeftChild);
  for (const isamcheck::PageEntry& entry : root.Entries) pages.Children.push_back(entry.ChildPage);
  return pages;
}

TEST_F(ListingWalkTest, ADamagedIndexEndsTheWalkAtOnce) {
  // 100 records: two leaves under one root. Either damage would make the
  // walk endless: a cycle, or the first leaf met after every separator.
  struct Case {
    const char* Name;
    int Page;      // 0 the root, 1 its LeftChild, 2 the child of its entry 1
    int Offset;    // in that page
    int LinkedTo;  // the page the patched link then names, as Page counts
  };
  const Case cases[] = {
      {"the second leaf leading back to the root", 2, 2, 0},
      {"both children of the root the first leaf", 0, 6 + 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BbsFixture fixture;
    fixture.Config.ListingStyle = 'S';
    for (int i = 0; i < 100; ++i) {
      fixture.Records.push_back(FixtureRecord(1, "F" + std::to_string(i) + ".ZIP", i, "d"));
    }
    const isamcheck::IndexLayout layout{{8, 12, 11}};
    const fs::path index = listbuilder_test::FileBlockHostName(dir_.Path()).string() + ".IX";
    EXPECT_EQ(Walk(fixture, faults_,
                   [&] {
                     const Key1Pages pages = ReadKey1(index, layout);
                     ASSERT_EQ(pages.Children.size(), 2u);
                     const int32_t numbers[] = {pages.Root, pages.Children[0], pages.Children[1]};
                     std::vector<uint8_t> link(4);
                     isamcheck::PutI32(link, 0, numbers[c.LinkedTo]);
                     ASSERT_TRUE(isamcheck::PatchFile(
                         index, layout.PageOffset(1, numbers[c.Page]) + c.Offset, link));
                     clock_.ClearSleeps();
                   }),
              0);
    // The report, without asking again: damage does not pass.
    const std::string written = platform::MemoryConsoleDevice::Of(*console_).WrittenText();
    EXPECT_NE(written.find("IsamError : " + std::to_string(IsamTreeLinksDamaged) + "TRUE"),
              std::string::npos)
        << written;
    EXPECT_TRUE(clock_.Sleeps().empty());
    // Nothing listed twice, and no percentage above 100 was shown.
    const std::string listing = Listing();
    std::size_t entries = 0;
    for (std::size_t at = listing.find(".ZIP"); at != std::string::npos;
         at = listing.find(".ZIP", at + 1)) {
      ++entries;
    }
    EXPECT_LE(entries, 100u);
    for (int percent = 101; percent <= 400; ++percent) {
      EXPECT_EQ(written.find(std::to_string(percent) + "%"), std::string::npos) << percent;
    }
  }
}

TEST_F(ListingWalkTest, FileErrorsOutsideTheEngineStopTheProgram) {
  const struct {
    const char* Name;
    const char* File;
    bool Writes;
    int ExitCode;
  } cases[] = {
      {"a header text that cannot be read", "AREA1.BBS", false, platform::DosReadFault},
      {"a listing that does not fit the disk", "LIST.TXT", true, platform::IoDiskFull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    BbsFixture fixture = ThreeRecords();
    fixture.HeaderFiles = {{1, "Area one\r\n"}};
    // Enough text to fill the listing's buffer.
    for (int i = 0; i < 300; ++i)
      fixture.Records.push_back(FixtureRecord(2, "F" + std::to_string(i), i, std::string(60, 'x')));
    FileFault fault(faults_, c.File, c.Writes, platform::DosReadFault);
    EXPECT_EQ(Walk(fixture, fault), c.ExitCode);
    EXPECT_NE(Screen().find("Runtime error " + std::to_string(c.ExitCode)), std::string::npos)
        << Screen();
  }
}

}  // namespace
}  // namespace listbuilder
