// build/bin/zentorix on a BBS whose setup record names a network, as a
// process of its own beside other stations of the BBS: the listing made
// while another station changes the file database, and the freshen step
// while another station holds a lock for longer than the time limits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "listbuilder/dates_keys.h"
#include "tests/listbuilder/bbs_fixture.h"
#include "tests/stations/station_fixture.h"

namespace stations {
namespace {

namespace fs = std::filesystem;
using listbuilder_test::BbsFixture;
using listbuilder_test::FixtureRecord;

constexpr int Areas = 4;
constexpr int PerArea = 400;
constexpr int MovingEvery = 8;  // every 8th record's key 1 entry comes and goes

std::string NameOf(int i, bool moving) {
  char name[32];
  std::snprintf(name, sizeof name, "%c%04d.ZIP", moving ? 'M' : 'S', i);
  return name;
}
bool Moving(int i) {
  return i % MovingEvery == 0;
}

// zentorix started in `dir` (drive C:), its output in files there.
pid_t StartZentorix(const fs::path& dir) {
  const std::string program = (ProgramDir() / "zentorix").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open((dir / "zentorix.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::setenv("ZENTORIX_DRIVE_C", dir.c_str(), 1);
    ::setenv("LANG", "C", 1);
    ::setenv("LC_ALL", "C", 1);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The names of the entries of a single-line listing, in the order listed.
std::vector<std::string> ListedNames(const std::string& listing) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(start, end - start);
    if (line.size() > 9 && (line[0] == 'S' || line[0] == 'M') && line.compare(5, 4, ".ZIP") == 0) {
      names.push_back(line.substr(0, 9));
    }
    start = end + 1;
  }
  return names;
}

class SharedListingTest : public StationsTest, public ::testing::WithParamInterface<int> {
 protected:
  BbsFixture Fixture(int network) {
    BbsFixture f;
    f.NetworkType = static_cast<uint8_t>(network);
    f.Config.ListingStyle = 'S';
    f.Records.clear();
    for (int i = 1; i <= Areas * PerArea; ++i) {
      const auto area = static_cast<uint16_t>((i - 1) / PerArea + 1);
      f.Records.push_back(
          FixtureRecord(area, NameOf(i, Moving(i)), 1000 + i, "file " + std::to_string(i)));
    }
    return f;
  }
};

TEST_P(SharedListingTest, AListingMadeWhileAnotherStationChangesTheDatabase) {
  const int network = GetParam();
  listbuilder_test::WriteFixture(Dir(), Fixture(network));
  const std::string db = "BBS\\DATA\\zentorix";
  // The other station: its key 1 entries of the moving records leave and
  // come back, half of them in each write-locked section, page splits and
  // merges with them.
  StationProcess& other = Opened(3 - network, db, "d");
  std::vector<int> moving;
  for (int i = MovingEvery; i <= Areas * PerArea; i += MovingEvery) moving.push_back(i);
  const auto section = [&](int round) {
    ASSERT_EQ(other.Send("lock"), "ok");
    for (std::size_t j = 0; j < moving.size(); ++j) {
      const int i = moving[j];
      const bool out = (j + static_cast<std::size_t>(round)) % 2 == 0;
      const std::string entry =
          "1 " + std::to_string(i) + " " + listbuilder_test::Key1Text(static_cast<std::size_t>(i));
      ASSERT_EQ(other.Send(std::string(out ? "del " : "add ") + entry), "ok") << entry;
    }
    ASSERT_EQ(other.Send("unlock"), "ok");
  };
  // The first section takes half of them out; from then on each section
  // swaps the halves.
  const auto first = [&] {
    ASSERT_EQ(other.Send("lock"), "ok");
    for (std::size_t j = 0; j < moving.size(); j += 2) {
      const int i = moving[j];
      ASSERT_EQ(other.Send("del 1 " + std::to_string(i) + " " +
                           listbuilder_test::Key1Text(static_cast<std::size_t>(i))),
                "ok");
    }
    ASSERT_EQ(other.Send("unlock"), "ok");
  };
  first();
  const pid_t run = StartZentorix(Dir());
  int rounds = 1;
  int status = 0;
  // Between two sections a pause, as a BBS station makes between changes:
  // readers and openers get in (a writer that never lets go starves them,
  // by the design of the locks).
  while (::waitpid(run, &status, WNOHANG) == 0) {
    section(rounds++);
    if (HasFatalFailure()) break;
    ASSERT_EQ(other.Send("sleep 30"), "ok");
  }
  if (HasFatalFailure()) {
    WaitFor(run);
    return;
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string out = listbuilder_test::ReadWhole(Dir() / "zentorix.out");
  EXPECT_EQ(out.find("IsamError"), std::string::npos) << out;
  std::cout << "sections of the other station during the listing: " << rounds - 1 << "\n";

  // In key order; every record that stayed is listed once; a moving one at
  // most once.
  const std::vector<std::string> names =
      ListedNames(listbuilder_test::ReadWhole(Dir() / listbuilder_test::FixtureListing));
  std::set<std::string> seen;
  std::string last;
  for (const std::string& name : names) {
    EXPECT_TRUE(last.empty() || last.substr(1) < name.substr(1)) << "out of order at " << name;
    EXPECT_TRUE(seen.insert(name).second) << name << " listed twice";
    last = name;
  }
  for (int i = 1; i <= Areas * PerArea; ++i) {
    if (!Moving(i)) {
      EXPECT_EQ(seen.count(NameOf(i, false)), 1u) << NameOf(i, false);
    }
  }
  EXPECT_TRUE(Checked("BBS/DATA/zentorix"));
}

INSTANTIATE_TEST_SUITE_P(NetworkTypes, SharedListingTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "network" + std::to_string(info.param);
                         });

// ---- Records rewritten during the listing ----------------------------------------------

constexpr int RewrittenEach = 8;   // records rewritten in one write-locked section
constexpr int TornRecords = 4000;  // in two areas
constexpr int32_t TornRecordLength = 316;
// The two writes of a record's rewrite: its size and the first part of its
// description, then the rest of the description.
constexpr std::size_t FirstPartBegin = 4;
constexpr std::size_t SecondPartBegin = 100;
constexpr std::size_t SecondPartEnd = 164;

// Record i in generation g: its size is g, and every word of its
// description names g, so a record read half before and half after a
// rewrite shows two generations.
listbuilder::FileRecord SelfChecking(int i, int g) {
  char word[32];
  std::snprintf(word, sizeof word, "G%07d ", g);
  std::string description;
  while (description.size() + 9 <= 72) description += word;
  return FixtureRecord(static_cast<uint16_t>((i - 1) / (TornRecords / 2) + 1), NameOf(i, false), g,
                       description);
}

class TornRecordTest : public StationsTest, public ::testing::WithParamInterface<int> {};

// Another program of the BBS rewrites records under the station table's
// write lock, each in two writes with a pause between them (as a record
// that spans two sectors reaches the disk): a listing that reads a record
// outside every lock would meet some half rewritten.
TEST_P(TornRecordTest, NoRecordIsListedHalfRewritten) {
  BbsFixture f;
  f.NetworkType = static_cast<uint8_t>(GetParam());
  f.Config.ListingStyle = 'S';
  f.RecordLength = TornRecordLength;
  f.Records.clear();
  for (int i = 1; i <= TornRecords; ++i) f.Records.push_back(SelfChecking(i, 0));
  listbuilder_test::WriteFixture(Dir(), f);
  // A station of the BBS has the database open (and so the dialog file
  // made) before the other program and the listing come.
  Opened(GetParam(), "BBS\\DATA\\zentorix");
  StationProcess& table = Foreign("BBS/DATA/zentorix.DIA");
  StationProcess& data = Foreign("BBS/DATA/zentorix.DAT");
  const pid_t run = StartZentorix(Dir());
  int generation = 0;
  int status = 0;
  while (::waitpid(run, &status, WNOHANG) == 0) {
    ++generation;
    // The documented limit of a writer's wait, which a listing must never
    // make it exceed.
    ASSERT_EQ(table.Send("lockwait 3 251 3072"), "ok") << "generation " << generation;
    // Records all over the listing, other ones each time.
    for (int j = 0; j < RewrittenEach; ++j) {
      const int i = 1 + ((generation * RewrittenEach + j) * 397) % TornRecords;
      std::vector<uint8_t> bytes(TornRecordLength, 0);
      listbuilder::EncodeFileRecord(SelfChecking(i, generation), bytes);
      const int64_t at = int64_t{i} * TornRecordLength;
      const auto part = [&](std::size_t begin, std::size_t end) {
        return std::to_string(at + static_cast<int64_t>(begin)) + " " +
               Hex(std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(end)));
      };
      ASSERT_EQ(data.Send("write " + part(FirstPartBegin, SecondPartBegin)), "ok");
      ASSERT_EQ(data.Send("sleep 1"), "ok");
      ASSERT_EQ(data.Send("write " + part(SecondPartBegin, SecondPartEnd)), "ok");
    }
    ASSERT_EQ(table.Send("unlock 3 251"), "ok");
    ASSERT_EQ(table.Send("sleep 2"), "ok");
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string out = listbuilder_test::ReadWhole(Dir() / "zentorix.out");
  EXPECT_EQ(out.find("IsamError"), std::string::npos) << out;
  std::cout << "rewrites during the listing: " << generation << "\n";

  // Every record listed once, in key order, each of one generation.
  const std::string listing = listbuilder_test::ReadWhole(Dir() / listbuilder_test::FixtureListing);
  int listed = 0;
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(start, end - start);
    start = end + 1;
    if (line.size() < 30 || line[0] != 'S' || line.compare(5, 4, ".ZIP") != 0) continue;
    ++listed;
    EXPECT_EQ(line.substr(0, 9), NameOf(listed, false)) << "out of order or missing";
    const int size = std::stoi(line.substr(13, 7));
    char word[32];
    std::snprintf(word, sizeof word, "G%07d", size);
    for (std::size_t at = 21; at + 8 <= line.size() && line[at] == 'G'; at += 9) {
      EXPECT_EQ(line.substr(at, 8), word) << "half rewritten: " << line;
    }
  }
  EXPECT_EQ(listed, TornRecords);
}

INSTANTIATE_TEST_SUITE_P(NetworkTypes, TornRecordTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "network" + std::to_string(info.param);
                         });

// ---- The freshen step -----------------------------------------------------------------

constexpr int32_t ArchiveRefNr = 2;

class SharedFreshenTest : public StationsTest {
 protected:
  // A BBS whose compression program makes the archive and then starts a
  // foreign program holding `region` of the dialog file for 8 seconds (the
  // open gate waits some 6 s with NetWare locks: the shell's own wait, then
  // the engine's retries); it ends only once the region is held. No region:
  // just the archive.
  void WriteBbs(int network, const std::string& region) {
    BbsFixture f;
    f.NetworkType = static_cast<uint8_t>(network);
    f.Config.FreshenArchive = 'Y';
    f.Config.CompressorCommand.Assign("C:\\MAKE.SH");
    f.Records = {FixtureRecord(1, "A.ZIP", 10, "a"),
                 FixtureRecord(2, "LIST.ZIP", 48213, "the list"),
                 FixtureRecord(2, "B.ZIP", 20, "b")};
    listbuilder_test::WriteFixture(Dir(), f);
    std::string script = "#!/bin/sh\nprintf 'ARCHIVE' > \"$1\"\n";
    if (!region.empty()) {
      const std::string out = (Dir() / "foreign.out").string();
      script += "( printf 'open " + (Dir() / "BBS/DATA/zentorix.DIA").string() + "\\nlock " +
                region + "\\nsleep 8000\\nquit\\n' | " +
                (ProgramDir() / "foreign-station").string() + " > " + out + " ) &\n" +
                "i=0\nwhile [ \"$(grep -c ok " + out +
                " 2>/dev/null)\" != 2 ] && [ $i -lt 250 ]; do sleep 0.02; i=$((i+1)); done\n";
    }
    listbuilder_test::WriteWhole(Dir() / "MAKE.SH", script);
    ::chmod((Dir() / "MAKE.SH").c_str(), 0755);
  }
  std::string Freshen() {
    const int code = WaitFor(StartZentorix(Dir()));
    EXPECT_EQ(code, 0);
    return listbuilder_test::ReadWhole(Dir() / "zentorix.out");
  }
  // Waits for the foreign program's end (its four answers).
  void ForeignDone() {
    for (int i = 0; i < 500; ++i) {
      const std::string out = listbuilder_test::ReadWhole(Dir() / "foreign.out");
      std::size_t oks = 0;
      for (std::size_t at = out.find("ok"); at != std::string::npos; at = out.find("ok", at + 1))
        ++oks;
      if (oks >= 4) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::vector<uint8_t> ArchiveRecord() {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(isamcheck::ReadRecord(HostName("BBS/DATA/zentorix"), ArchiveRefNr, bytes, error))
        << error;
    return bytes;
  }
};

TEST_F(SharedFreshenTest, AStationInsideALongCallKeepsTheLockAway) {
  // Slot 10 held, as by a station inside an engine call: the open passes,
  // the write lock waits its 3072 ms and fails.
  WriteBbs(2, "13 1");
  const std::vector<uint8_t> before = ArchiveRecord();
  const std::string out = Freshen();
  EXPECT_NE(out.find("Cannot Lock All Open File Blocks! 10330"), std::string::npos) << out;
  ForeignDone();
  EXPECT_EQ(ArchiveRecord(), before);
  EXPECT_TRUE(Checked("BBS/DATA/zentorix"));
}

TEST_F(SharedFreshenTest, AWriterHoldingTheTableKeepsTheOpenAway) {
  WriteBbs(1, "3 251");
  const std::vector<uint8_t> before = ArchiveRecord();
  const std::string out = Freshen();
  EXPECT_NE(out.find("Cannot open the file database, cannot Freshen! 10355"), std::string::npos)
      << out;
  ForeignDone();
  EXPECT_EQ(ArchiveRecord(), before);
}

TEST_F(SharedFreshenTest, FreshenedBesideAnotherStationThatSeesTheNewKey) {
  WriteBbs(2, "");
  StationProcess& other = Opened(1, "BBS\\DATA\\zentorix");
  const std::string keysBefore = other.Send("walk 3");
  ASSERT_EQ(keysBefore.substr(0, 4), "ok 3");
  const std::string out = Freshen();
  EXPECT_EQ(out.find("Cannot"), std::string::npos) << out;
  const listbuilder::FileRecord after =
      listbuilder::DecodeFileRecord(ArchiveRecord(), ArchiveRecord().size());
  EXPECT_EQ(after.FileSize, 7);
  const std::string keysAfter = other.Send("walk 3");
  EXPECT_EQ(keysAfter.substr(0, 4), "ok 3");
  EXPECT_NE(keysAfter, keysBefore) << "the other station saw the replaced date key";
  const IsamKeyStr newKey = listbuilder::BuildFileDateKey(2, after.FileDate, after.FileTime);
  EXPECT_NE(keysAfter.find(Escaped(newKey.View()) + "/2"), std::string::npos) << keysAfter;
  EXPECT_TRUE(Checked("BBS/DATA/zentorix"));
}

}  // namespace
}  // namespace stations
