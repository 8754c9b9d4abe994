// The freshen step: end to end with build/bin/zentorix as a real process,
// and its failure paths in the test's own process with faults aimed at the
// file database.
#include "listbuilder/freshen_step.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "listbuilder/messages.h"
#include "platform/doubles/fault_platform.h"
#include "platform/doubles/memory_console.h"
#include "platform/host/host_program.h"
#include "platform/runtime.h"
#include "tests/isam/engine_test_support.h"
#include "tests/listbuilder/bbs_fixture.h"
#include "tests/listbuilder/fault_support.h"
#include "tools/isamcheck/fileblock_checker.h"
#include "tools/isamcheck/tree_walk.h"

namespace listbuilder {
namespace {

namespace fs = std::filesystem;
using listbuilder_test::BbsFixture;
using listbuilder_test::FixtureRecord;
using listbuilder_test::ReadWhole;
using listbuilder_test::RunZentorix;
using listbuilder_test::ScratchDir;
using listbuilder_test::WriteWhole;

// Checks that, once the archive is made, its record takes over the file's size, date and time and
// its entry in key 3 moves along, while the rest of the record and key 1 stay as they were. The
// end-to-end table runs the whole program and reads the database before and after with the
// isamcheck tools, not through the engine. FreshenFaultTest calls the step alone on a platform
// that can fail a read or a write. Both start from FreshenFixture, where the archive is the second
// record, hence reference number 2.
constexpr int32_t ArchiveRefNr = 2;
constexpr uint16_t ArchiveArea = 2;
// The archive the operator's program makes: 7 bytes stamped 7 March 1996,
// 20:00:00, a leap year after February.
constexpr const char* ArchiveBytes = "ARCHIVE";
// Days counted from 1 January 1900 as day 0: 96 * 365 = 35040, plus 23 leap days up to 1992, gives
// 35063 for 1 January 1996; 31 + 29 + 6 more days give 35129.
constexpr DayNumber NewDate = 35129;
// Seconds since midnight: 20 * 3600.
constexpr int32_t NewTime = 72000;

// The operator's program of these tests: writes the archive ($1) and sets
// its time stamp.
constexpr const char* StampScript =
    "#!/bin/sh\n"
    "printf 'ARCHIVE' > \"$1\"\n"
    "touch -d '1996-03-07 20:00:00' \"$1\"\n";

// The marker text and the download count are set so that the comparison of whole records notices
// if the step clears fields it should leave alone. The size of 48213 is far from the 7 bytes of
// the new archive.
FileRecord ArchiveRecord(const std::string& name = "LIST.ZIP") {
  FileRecord record = FixtureRecord(ArchiveArea, name, 48213, "The list of all files");
  record.PMarkerText.Assign("KEEP");
  record.DownloadCount = 77;
  return record;
}

BbsFixture FreshenFixture() {
  BbsFixture fixture;
  fixture.Config.FreshenArchive = 'Y';
  fixture.Config.CompressorCommand.Assign("C:\\STAMP.SH");
  // The order fixes the reference numbers: the first record is 1, so the archive gets
  // ArchiveRefNr. Its neighbours show whether the step touches entries other than its own.
  fixture.Records = {FixtureRecord(1, "A.ZIP", 10, "a"), ArchiveRecord(),
                     FixtureRecord(2, "B.ZIP", 20, "b")};
  return fixture;
}

std::string DatabaseName(const fs::path& dir) {
  return listbuilder_test::FileBlockHostName(dir).string();
}

// Reads the file directly, without the engine. A failure is recorded but does not stop the test,
// so the caller may get an empty vector.
std::vector<uint8_t> Record(const fs::path& dir, int32_t refNr) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(isamcheck::ReadRecord(DatabaseName(dir), refNr, bytes, error)) << error;
  return bytes;
}

std::vector<isamcheck::KeyItem> Keys(const fs::path& dir, int key) {
  std::vector<isamcheck::KeyItem> entries;
  std::string error;
  EXPECT_TRUE(isamcheck::ReadKeyEntries(DatabaseName(dir), key, entries, error)) << error;
  return entries;
}

bool HasEntry(const std::vector<isamcheck::KeyItem>& entries, const IsamKeyStr& text,
              int32_t refNr) {
  for (const isamcheck::KeyItem& e : entries) {
    // Both parts must match: the same key text with another reference number would be the entry of
    // another record.
    if (e.KeyText == text.View() && e.RefNr == refNr) return true;
  }
  return false;
}

// The date and time the fixture gives its records, on the scale of NewDate: 34398 is 731 days
// earlier, 7 March 1994, and 48605 is 13:30:05 (13 * 3600 + 30 * 60 + 5).
const IsamKeyStr OldKey = BuildFileDateKey(ArchiveArea, 34398, 48605);
const IsamKeyStr NewKey = BuildFileDateKey(ArchiveArea, NewDate, NewTime);

// The archive's record as it should stand after the step: the fixture's
// bytes with size, date and time replaced.
std::vector<uint8_t> Freshened(std::vector<uint8_t> before) {
  // The expected bytes come from StoreFreshenedValues itself, so the end-to-end test also decodes
  // the record and compares size, date and time with fixed values.
  StoreFreshenedValues(before, 7, NewDate, NewTime);
  return before;
}

struct EndToEnd {
  const char* Name;
  std::function<void(BbsFixture&)> Change;
  int ExitCode;
  bool Freshens;                // the record and key 3 are changed
  std::string OutputHas;        // a text the console shows
  bool EarlierArchive = false;  // an archive of an earlier run lies in the area
};

TEST(FreshenStep, EndToEnd) {
  const std::vector<EndToEnd> cases = {
      {"the record and its date key freshened", nullptr, 0, true, ""},
      {"the old date key missing: reported, the new one still added",
       [](BbsFixture& f) { f.WithoutDateKey = {ArchiveRefNr}; }, 0, true,
       "Old File Date Key Not Found, cannot delete. 10220"},
      {"on a network, with DOS record locks", [](BbsFixture& f) { f.NetworkType = 2; }, 0, true,
       ""},
      {"FreshenArchive N", [](BbsFixture& f) { f.Config.FreshenArchive = 'N'; }, 0, false, ""},
      {"a lower-case y in the file does not freshen",
       [](BbsFixture& f) { f.Config.FreshenArchive = 'y'; }, 0, false, ""},
      {"no record of the archive: the step does not run",
       [](BbsFixture& f) { f.Config.ArchiveName.Assign("OTHER.ZIP"); }, 0, false,
       "No record for OTHER.ZIP in the file database: archive made in C:\\LISTS\\"},
      {"the archive was not made: the program stops before the database is opened",
       [](BbsFixture& f) { f.Config.CompressorCommand.Assign("/bin/true"); }, 2, false,
       "Runtime error 2"},
      {"a program that cannot be started: the earlier archive is not taken for a new one",
       [](BbsFixture& f) { f.Config.CompressorCommand.Assign("/usr/bin/zipp -j"); }, 0, false,
       "The compression program could not be started: /usr/bin/zipp (DOS error 2). Nothing was "
       "compressed or freshened.\n",
       true},
  };
  for (const EndToEnd& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchDir dir;
    BbsFixture fixture = FreshenFixture();
    if (c.Change) c.Change(fixture);
    listbuilder_test::WriteFixture(dir.Path(), fixture);
    WriteWhole(dir / "STAMP.SH", StampScript);
    ::chmod((dir / "STAMP.SH").c_str(), 0755);
    if (c.EarlierArchive) WriteWhole(dir / "FILES" / "A2" / "LIST.ZIP", "EARLIER ARCHIVE");
    const std::vector<uint8_t> before = Record(dir.Path(), ArchiveRefNr);
    const std::vector<isamcheck::KeyItem> key1 = Keys(dir.Path(), 1);

    const listbuilder_test::RunResult run = RunZentorix(dir.Path());
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Out;
    if (!c.OutputHas.empty()) {
      EXPECT_NE(run.Out.find(c.OutputHas), std::string::npos) << run.Out;
    }
    const std::vector<uint8_t> after = Record(dir.Path(), ArchiveRefNr);
    const std::vector<isamcheck::KeyItem> key3 = Keys(dir.Path(), 3);
    if (c.Freshens) {
      EXPECT_EQ(after, Freshened(before));
      const FileRecord fields = DecodeFileRecord(after, after.size());
      EXPECT_EQ(fields.FileSize, 7);
      EXPECT_EQ(DateTextView(DayNumberToText(fields.FileDate)), "03/07/96");
      EXPECT_EQ(fields.FileTime, NewTime);
      EXPECT_TRUE(HasEntry(key3, NewKey, ArchiveRefNr));
      EXPECT_EQ(ReadWhole(dir / "FILES" / "A2" / "LIST.ZIP"), ArchiveBytes);
    } else {
      EXPECT_EQ(after, before);
      EXPECT_FALSE(HasEntry(key3, NewKey, ArchiveRefNr));
    }
    const bool oldKeyBuilt = fixture.WithoutDateKey.empty();
    EXPECT_EQ(HasEntry(key3, OldKey, ArchiveRefNr), oldKeyBuilt && !c.Freshens);
    EXPECT_EQ(key3.size(), oldKeyBuilt || c.Freshens ? 3u : 2u);
    EXPECT_EQ(Keys(dir.Path(), 1), key1);
    const isamcheck::CheckReport report = isamcheck::CheckFileBlock(DatabaseName(dir.Path()));
    EXPECT_TRUE(report.AllHold()) << (report.Findings.empty() ? "" : report.Findings[0].Message);
  }
}

// The failure paths, in this process: the step alone, the archive made by
// the test, faults aimed at the data file.
class FreshenFaultTest : public ::testing::Test {
 protected:
  // Options() reads dir_, which works because dir_ is declared before host_ and is therefore
  // constructed first. Swapping the two members would break this.
  FreshenFaultTest() : host_(Options()) {
    isam_test::ForgetEngineState();
    platform::SetServices(&host_);
  }
  // The global pointer is cleared here because host_ is destroyed right after this body.
  ~FreshenFaultTest() override {
    isam_test::ForgetEngineState();
    platform::SetServices(nullptr);
  }
  platform::HostOptions Options() {
    platform::HostOptions options;
    options.Drives = {{'C', dir_.Path().string()}};
    options.DrivesFromEnvironment = false;
    return options;
  }

  // Runs the step on the fixture, the services topped by `top`; `arm` runs
  // right before it. Answers what the console was given.
  std::string Freshen(platform::Platform& top, const std::function<void()>& arm = nullptr,
                      const BbsFixture& fixture = FreshenFixture()) {
    listbuilder_test::WriteFixture(dir_.Path(), fixture);
    WriteWhole(dir_ / "FILES" / "A2" / "LIST.ZIP", ArchiveBytes);
    before_ = Record(dir_.Path(), ArchiveRefNr);
    platform::SetServices(&top);
    auto device = std::make_unique<platform::MemoryConsoleDevice>();
    platform::MemoryConsoleDevice& memory = *device;
    platform::Console console(std::move(device));
    BbsSetupRecord setup;
    setup.DataDirectory.Assign("C:\\BBS\\DATA\\");
    EXPECT_EQ(platform::RunProgram([&] {
                StartIsamModule();
                (void)BTInitIsam(NetNone, MinimalPool, 0);
                if (arm) arm();
                FreshenArchiveRecord(fixture.Config, "C:\\FILES\\A2\\", setup, ArchiveRefNr,
                                     console);
                BTExitIsam();
                EXPECT_TRUE(IsamOK) << "everything closed: " << IsamError;
                return 0;
              }),
              0);
    platform::SetServices(&host_);
    return memory.WrittenText();
  }

  ScratchDir dir_;
  platform::HostPlatform host_;
  std::vector<uint8_t> before_;
};

TEST_F(FreshenFaultTest, AFailedWriteLeavesTheDateKeyAsItWas) {
  listbuilder_test::FileFault full(host_, "zentorix.DAT", true, 0);
  // A record starts at its number times the record length, here 2 * 316 = 632. Writes that begin
  // below this offset still go through.
  full.FromOffset = ArchiveRefNr * 316;  // the record, not the data header
  const std::string said = Freshen(full);
  EXPECT_NE(said.find("Unable to BTPutRec 10075\r\n"), std::string::npos) << said;
  EXPECT_NE(said.find(KeysKept), std::string::npos) << said;
  // The failed write took no bytes, so the record must be the old one in full, and the date key
  // has to stay with it.
  EXPECT_EQ(Record(dir_.Path(), ArchiveRefNr), before_);
  const std::vector<isamcheck::KeyItem> key3 = Keys(dir_.Path(), 3);
  EXPECT_TRUE(HasEntry(key3, OldKey, ArchiveRefNr));
  EXPECT_FALSE(HasEntry(key3, NewKey, ArchiveRefNr));
}

// Key 3 in full leaves of 62 entries: the archive's old entry lies in the
// first leaf, its new one (a later date) belongs in the last, so that adding
// it needs room that the full leaves do not have: a page more at the end of
// the index file, unless the old entry's leaf is the last one's neighbour.
BbsFixture FullLeavesFixture(int leaves) {
  BbsFixture fixture = FreshenFixture();
  fixture.Records.clear();
  const int32_t entries = 63 * leaves - 1;  // the leaves and the separators between them
  for (int32_t refNr = 1; refNr <= entries; ++refNr) {
    fixture.Records.push_back(
        refNr == ArchiveRefNr
            ? ArchiveRecord()
            : FixtureRecord(ArchiveArea, "F" + std::to_string(refNr), refNr, "a file"));
  }
  return fixture;
}

// The entries of key 3 that belong to the record.
std::vector<std::string> EntriesOf(const std::vector<isamcheck::KeyItem>& entries, int32_t refNr) {
  std::vector<std::string> texts;
  for (const isamcheck::KeyItem& e : entries) {
    if (e.RefNr == refNr) texts.push_back(e.KeyText);
  }
  return texts;
}

// A full disk: whatever the add of the new date key can or cannot do, the
// record keeps exactly one key 3 entry (it had none left when the old entry
// went first and the add failed).
TEST_F(FreshenFaultTest, AFullDiskLeavesTheRecordOneDateKey) {
  struct Case {
    const char* Name;
    int Leaves;
    bool NewKeyIn;     // else the old one stays
    const char* Says;  // a line of the console, or none
  };
  const Case cases[] = {
      // The old entry's leaf takes an entry of the last one when the old
      // entry has made room.
      {"the old entry's leaf next to the new one's", 2, true, nullptr},
      {"no room short of a page more", 3, false, "Old File Date Key kept."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    listbuilder_test::FileFault full(host_, "zentorix.IX", true, 0);
    const fs::path index = dir_ / "BBS" / "DATA" / "zentorix.IX";
    const std::string said = Freshen(
        full, [&] { full.FromOffset = static_cast<int64_t>(fs::file_size(index)); },
        FullLeavesFixture(c.Leaves));
    const std::vector<isamcheck::KeyItem> key3 = Keys(dir_.Path(), 3);
    const std::vector<std::string> entries = EntriesOf(key3, ArchiveRefNr);
    ASSERT_EQ(entries.size(), 1u) << said;
    EXPECT_EQ(entries[0] == OldKey.Str(), !c.NewKeyIn) << said;
    EXPECT_EQ(key3.size(), static_cast<std::size_t>(63 * c.Leaves - 1));
    if (c.Says != nullptr) {
      EXPECT_NE(said.find(NewKeyNotAdded), std::string::npos) << said;
      EXPECT_NE(said.find(std::string(c.Says) + "\r\n"), std::string::npos) << said;
    } else {
      EXPECT_EQ(said, "") << "nothing to report";
    }
    const std::vector<uint8_t> record = Record(dir_.Path(), ArchiveRefNr);
    EXPECT_EQ(DecodeFileRecord(record, record.size()).FileSize, 7) << "the record is written";
    const isamcheck::CheckReport report = isamcheck::CheckFileBlock(DatabaseName(dir_.Path()));
    EXPECT_TRUE(report.AllHold()) << (report.Findings.empty() ? "" : report.Findings[0].Message);
    isam_test::ForgetEngineState();
    fs::remove(dir_ / "BBS" / "DATA" / "zentorix.DIA");
  }
}

// The same on a real file system that is full: a small one of the test's own
// (a tmpfs in a mount table of the test process's own, mounted over the
// test's directory), filled up but for a number of blocks, from none to
// enough for the whole freshen step. Where the machine allows no mounts the
// test is skipped.
class FreshenFullDiskTest : public FreshenFaultTest {
 protected:
  static constexpr int64_t Block = 4096;

  void SetUp() override {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      GTEST_SKIP() << "no mount table of our own (it takes root): " << std::strerror(errno);
    }
    if (::mount("zentorix-full", dir_.Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m") !=
        0) {
      GTEST_SKIP() << "cannot mount a small file system: " << std::strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(dir_.Path().c_str(), MNT_DETACH);
  }

  // Fills the file system but for `freeBlocks` blocks.
  void Fill(int64_t freeBlocks) {
    const fs::path filler = dir_ / "FILLER";
    {
      std::ofstream out(filler, std::ios::binary);
      const std::string block(Block, 'f');
      while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
      }
    }
    const auto size = static_cast<int64_t>(fs::file_size(filler));
    fs::resize_file(filler,
                    static_cast<uintmax_t>(std::max<int64_t>(0, size - freeBlocks * Block)));
  }

  bool mounted_ = false;
};

TEST_F(FreshenFullDiskTest, EveryFillLeavesTheRecordOneDateKey) {
  constexpr int Leaves = 3;
  int newKeyFrom = -1;  // the fewest free blocks that let the new key in
  for (int freeBlocks = 0; freeBlocks <= 24; ++freeBlocks) {
    SCOPED_TRACE(testing::Message() << freeBlocks << " blocks free");
    for (const char* name : {"FILLER", "BBS/DATA/zentorix.DIA"}) fs::remove(dir_ / name);
    const std::string said = Freshen(
        host_, [&] { Fill(freeBlocks); }, FullLeavesFixture(Leaves));
    isam_test::ForgetEngineState();
    fs::remove(dir_ / "FILLER");  // room for the checker's reading
    const std::vector<isamcheck::KeyItem> key3 = Keys(dir_.Path(), 3);
    const std::vector<std::string> entries = EntriesOf(key3, ArchiveRefNr);
    ASSERT_EQ(entries.size(), 1u) << said;
    EXPECT_EQ(key3.size(), static_cast<std::size_t>(63 * Leaves - 1)) << said;
    const isamcheck::CheckReport report = isamcheck::CheckFileBlock(DatabaseName(dir_.Path()));
    EXPECT_TRUE(report.AllHold()) << isamcheck::FormatFinding(report.Findings.front());
    if (entries[0] != OldKey.Str() && newKeyFrom < 0) newKeyFrom = freeBlocks;
    if (newKeyFrom >= 0) {
      EXPECT_NE(entries[0], OldKey.Str()) << "room enough once, room enough after";
    }
  }
  EXPECT_GE(newKeyFrom, 0) << "with room enough the new key goes in";
  std::cout << "the new date key went in from " << newKeyFrom << " free blocks on\n";
}

TEST_F(FreshenFaultTest, AFailedReadWritesNothingBack) {
  listbuilder_test::FileFault unreadable(host_, "zentorix.DAT", false, platform::DosReadFault);
  // The same offset as for the failed write: the earlier parts of the data file stay readable, so
  // it is the archive's record that cannot be read.
  unreadable.FromOffset = ArchiveRefNr * 316;
  const std::string said = Freshen(unreadable);
  EXPECT_NE(said.find(CannotGetRec), std::string::npos) << said;
  // After a failed read the buffer does not hold the record, so writing it back would destroy the
  // data.
  EXPECT_EQ(said.find("BTPutRec"), std::string::npos) << said;
  EXPECT_EQ(Record(dir_.Path(), ArchiveRefNr), before_);
  EXPECT_TRUE(HasEntry(Keys(dir_.Path(), 3), OldKey, ArchiveRefNr));
}

TEST_F(FreshenFaultTest, AFailedReopenChangesNothing) {
  // The data file is moved away after the engine has started, so the step finds it missing when it
  // opens the fileblock.
  const std::string said = Freshen(host_, [&] {
    fs::rename(dir_ / "BBS" / "DATA" / "zentorix.DAT", dir_ / "BBS" / "DATA" / "moved.DAT");
  });
  EXPECT_NE(said.find(std::string(CannotReopen) + "9903\r\n"), std::string::npos) << said;
  // Moved back first, because Record below reads the file under its usual name.
  fs::rename(dir_ / "BBS" / "DATA" / "moved.DAT", dir_ / "BBS" / "DATA" / "zentorix.DAT");
  EXPECT_EQ(Record(dir_.Path(), ArchiveRefNr), before_);
}

TEST_F(FreshenFaultTest, AnArchiveThatCannotBeOpenedStopsTheProgram) {
  // Before the fileblock is opened: the I/O error number is the exit code.
  platform::FaultPlatform faults(host_);
  std::string said;
  {
    const BbsFixture fixture = FreshenFixture();
    // Unlike Freshen, this puts no LIST.ZIP into the area's directory, so the step fails at its
    // first look at the archive.
    listbuilder_test::WriteFixture(dir_.Path(), fixture);
    platform::SetServices(&faults);
    platform::Console console(std::make_unique<platform::MemoryConsoleDevice>());
    BbsSetupRecord setup;
    setup.DataDirectory.Assign("C:\\BBS\\DATA\\");
    const int code = platform::RunProgram([&] {
      StartIsamModule();
      (void)BTInitIsam(NetNone, MinimalPool, 0);
      // Drops the requests of the engine's start, so the log holds only what the step itself asks
      // for.
      faults.ClearLog();
      FreshenArchiveRecord(fixture.Config, "C:\\FILES\\A2\\", setup, ArchiveRefNr, console);
      return 0;
    });
    // The stop leaves the lambda before its return 0, and the error number of the failed open
    // becomes the exit code.
    EXPECT_EQ(code, platform::DosFileNotFound);
    for (const platform::LoggedRequest& r : faults.Log()) {
      EXPECT_EQ(r.Name.find("zentorix"), std::string::npos) << "the fileblock was not opened";
    }
    // `faults` ends with this test, while the destructor of the fixture still runs afterwards.
    platform::SetServices(&host_);
  }
}

}  // namespace
}  // namespace listbuilder
