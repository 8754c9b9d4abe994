#include "listbuilder/compression_step.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "listbuilder/messages.h"
#include "platform/doubles/memory_console.h"
#include "platform/host/host_program.h"
#include "platform/runtime.h"
#include "tests/listbuilder/bbs_fixture.h"
#include "tests/listbuilder/station_test_support.h"

namespace listbuilder {
namespace {

using listbuilder_test::BbsFixture;
using listbuilder_test::ReadWhole;
using listbuilder_test::WriteWhole;
namespace fs = std::filesystem;

// Notes the command line and the interrupt vectors that a child program
// starts with.
class ExecWatch : public platform::PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
  // Notes the call and then passes it on to the wrapped platform, so the child really runs. The
  // vectors are read before that, because what counts is their state at the moment the child
  // starts.
  uint16_t ExecArguments(std::string_view program,
                         std::span<const platform::ChildArgument> arguments,
                         uint16_t& exitCode) override {
    ++Runs;
    Program = std::string(program);
    Parts.clear();
    for (const platform::ChildArgument& part : arguments) {
      // The kind is kept as a prefix because the text alone would not show whether a part may be
      // split: "words:-a -ex" reaches the child as two arguments, a "name:" part as one.
      const bool name = part.Kind == platform::ChildArgument::Form::Name;
      Parts.push_back((name ? "name:" : "words:") + std::string(part.Text));
    }
    for (int i = 0; i < platform::SavedVectorCount; ++i) {
      VectorsAtExec[i] = GetVector(platform::SavedVectorNumbers[i]);
    }
    return PlatformWrapper::ExecArguments(program, arguments, exitCode);
  }
  // Counts on from run to run, while the other fields hold the latest run only. A test that loops
  // over cases sets it back to 0 itself.
  int Runs = 0;
  std::string Program;
  std::vector<std::string> Parts;  // "words:" or "name:" and the text
  std::array<platform::FarPtr, platform::SavedVectorCount> VectorsAtExec{};
};

// Reads through the installed services, which in these tests are the ExecWatch of the fixture.
std::array<platform::FarPtr, platform::SavedVectorCount> Vectors() {
  std::array<platform::FarPtr, platform::SavedVectorCount> vectors{};
  for (int i = 0; i < platform::SavedVectorCount; ++i) {
    vectors[i] = platform::Services().GetVector(platform::SavedVectorNumbers[i]);
  }
  return vectors;
}

// The operator's program of these tests: writes each argument it got as a
// line into a file beside itself.
constexpr const char* RecorderScript =
    "#!/bin/sh\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n";

class CompressionStepTest : public listbuilder_test::StationTest {
 protected:
  // The wrapper takes the place of the test's host platform, so that the step's calls pass through
  // it without the step being told.
  CompressionStepTest() : watch_(Host()) { platform::SetServices(&watch_); }

  fs::path Dir() const { return fs::path(HostPath("")); }

  void WriteRecorder() const {
    WriteWhole(Dir() / "RECORD.SH", RecorderScript);
    ::chmod((Dir() / "RECORD.SH").c_str(), 0755);
  }

  // Runs the step as the program does, between the start of the run-time
  // support and the end of the program, in the BBS's directory (relative
  // names are relative to it); answers the exit code.
  int RunStep(const ListConfig& config, const ArchivePlace& archive, std::string& areaDir) {
    // For tests that need only the area's directory. If the program stops inside the step, the
    // outcome keeps its initial state and areaDir is set from that.
    CompressionOutcome outcome;
    const int exitCode = RunStep(config, archive, outcome);
    areaDir = outcome.AreaDir;
    return exitCode;
  }
  int RunStep(const ListConfig& config, const ArchivePlace& archive, CompressionOutcome& outcome) {
    const fs::path cwd = fs::current_path();
    fs::current_path(Dir());
    // The destructor restores the working directory on every way out of the function, an exception
    // included; later tests would otherwise start in this test's directory.
    struct Back {
      fs::path To;
      ~Back() { fs::current_path(To); }
    } back{cwd};
    // A new console for each run keeps the text of an earlier case out of the searches of the next
    // one.
    console_ =
        std::make_unique<platform::Console>(std::make_unique<platform::MemoryConsoleDevice>());
    // The body answers 0 when it reaches its end, so another exit code means that the program was
    // stopped before that, as with an area that has no record.
    return platform::RunProgram([&] {
      // This has to come before the start-up, which puts the program's own handlers in; the second
      // snapshot, below, is taken when both start calls are done.
      originalVectors_ = Vectors();
      platform::StartRunTimeSupport();
      StartIsamModule();
      startVectors_ = Vectors();
      platform::RecordFile areas;
      EXPECT_EQ(OpenAreaFile(config.SetupDataPath.View(), areas), platform::IoOk);
      outcome = RunCompression(config, archive, areas, *console_);
      // The step receives the area file open and has to hand it back closed.
      EXPECT_FALSE(areas.IsOpen());
      EXPECT_EQ(Vectors(), startVectors_) << "the program's own handlers are back";
      return 0;
    });
  }

  ExecWatch watch_;
  std::unique_ptr<platform::Console> console_;
  std::array<platform::FarPtr, platform::SavedVectorCount> originalVectors_{};  // before start-up
  std::array<platform::FarPtr, platform::SavedVectorCount> startVectors_{};     // the program's
};

TEST_F(CompressionStepTest, TheProgramGetsItsSwitchesTheArchiveAndTheListing) {
  WriteRecorder();
  const std::string archiveInArea2 = HostPath("FILES/A2/LIST.ZIP");
  const std::string archiveBesideListing = HostPath("LISTS/LIST.ZIP");
  const std::string listing = HostPath("LISTS/LIST.TXT");
  fs::create_directories(Dir() / "FILES" / "My Area");
  fs::create_directories(Dir() / "-T -TT C:" / "MADE.SH ");
  struct Case {
    const char* Name;
    const char* Command;
    const char* AreaPath;  // of area 2; empty: C:\FILES\A2\ .
    ArchivePlace Archive;
    const char* AreaDir;                 // answered for the freshen step
    std::vector<std::string> Parts;      // as the platform received them
    std::vector<std::string> Arguments;  // as the program received them
    bool Says;                           // the console names the missing record
  };
  const std::vector<Case> cases = {
      {"no switches",
       "C:\\RECORD.SH",
       "",
       {7, 2},
       "C:\\FILES\\A2\\",
       {"name:C:\\FILES\\A2\\LIST.ZIP", "name:C:\\LISTS\\LIST.TXT"},
       {archiveInArea2, listing},
       false},
      {"switches with blanks",
       "C:\\RECORD.SH -a -ex",
       "",
       {7, 2},
       "C:\\FILES\\A2\\",
       {"words:-a -ex", "name:C:\\FILES\\A2\\LIST.ZIP", "name:C:\\LISTS\\LIST.TXT"},
       {"-a", "-ex", archiveInArea2, listing},
       false},
      {"no archive record",
       "C:\\RECORD.SH -m",
       "",
       {},
       "C:\\LISTS\\",
       {"words:-m", "name:C:\\LISTS\\LIST.ZIP", "name:C:\\LISTS\\LIST.TXT"},
       {"-m", archiveBesideListing, listing},
       true},
      // An AreaPath from FILEAREA.DAT is one name, whatever it holds.
      {"an area path with a blank",
       "C:\\RECORD.SH -j",
       "C:\\FILES\\MY AREA\\",
       {7, 2},
       "C:\\FILES\\MY AREA\\",
       {"words:-j", "name:C:\\FILES\\MY AREA\\LIST.ZIP", "name:C:\\LISTS\\LIST.TXT"},
       {"-j", HostPath("FILES/My Area/LIST.ZIP"), listing},
       false},
      {"an area path that reads like switches",
       "C:\\RECORD.SH -j",
       "-T -TT C:\\MADE.SH \\",
       {7, 2},
       "-T -TT C:\\MADE.SH \\",
       {"words:-j", "name:-T -TT C:\\MADE.SH \\LIST.ZIP", "name:C:\\LISTS\\LIST.TXT"},
       {"-j", "./-T -TT C:/MADE.SH /LIST.ZIP", listing},
       false},
      // A name whose directories do not exist has a host path all the same:
      // what exists, then the rest as written. The program may make them.
      {"an area directory that is not there",
       "C:\\RECORD.SH",
       "C:\\FILES\\NEW\\SUB\\",
       {7, 2},
       "C:\\FILES\\NEW\\SUB\\",
       {"name:C:\\FILES\\NEW\\SUB\\LIST.ZIP", "name:C:\\LISTS\\LIST.TXT"},
       {HostPath("FILES/NEW/SUB/LIST.ZIP"), listing},
       false},
      {"directories not there that read like switches",
       "C:\\RECORD.SH",
       "-T -TT C:\\NONE \\",
       {7, 2},
       "-T -TT C:\\NONE \\",
       {"name:-T -TT C:\\NONE \\LIST.ZIP", "name:C:\\LISTS\\LIST.TXT"},
       {HostPath("-T -TT C:/NONE /LIST.ZIP"), listing},
       false},
      {"a switch in DOS form whose directory is not there",
       "C:\\RECORD.SH -b C:\\TEMP\\WORK",
       "",
       {7, 2},
       "C:\\FILES\\A2\\",
       {"words:-b C:\\TEMP\\WORK", "name:C:\\FILES\\A2\\LIST.ZIP", "name:C:\\LISTS\\LIST.TXT"},
       {"-b", HostPath("TEMP/WORK"), archiveInArea2, listing},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BbsFixture fixture;
    fixture.WriteDatabase = false;
    fixture.Areas[1].Path = c.AreaPath;
    fixture.Config.CompressorCommand.Assign(c.Command);
    listbuilder_test::WriteFixture(Dir(), fixture);
    fs::remove(Dir() / "RECORD.SH.args");
    watch_.Runs = 0;

    CompressionOutcome outcome;
    EXPECT_EQ(RunStep(fixture.Config, c.Archive, outcome), 0);
    EXPECT_EQ(outcome.AreaDir, c.AreaDir);
    EXPECT_TRUE(outcome.ProgramRan);
    EXPECT_EQ(watch_.Runs, 1);
    EXPECT_EQ(watch_.Parts, c.Parts);
    std::string expected;
    for (const std::string& a : c.Arguments) expected += a + "\n";
    EXPECT_EQ(ReadWhole(Dir() / "RECORD.SH.args"), expected);
    const std::string screen = platform::ScreenText(*console_);
    EXPECT_EQ(screen.find(NoArchiveRecordLabel) != std::string::npos, c.Says) << screen;
    // The child ran with the vectors found at the start, not the program's
    // own critical-error, Ctrl-C and Ctrl-Break handlers.
    EXPECT_EQ(watch_.VectorsAtExec, originalVectors_);
    EXPECT_NE(watch_.VectorsAtExec, startVectors_);
  }
}

TEST_F(CompressionStepTest, ANameWithoutHostPathKeepsTheProgramFromRunning) {
  WriteRecorder();
  struct Case {
    const char* Name;
    const char* Command;
    const char* AreaPath;    // of area 2
    const char* ListingDir;  // setting 6
    const char* Refused;     // the name the console line gives
    int Code;                // the DOS error it gives
  };
  const Case cases[] = {
      {"a drive without a mapping", "C:\\RECORD.SH", "D:\\FILES\\NEW\\", "C:\\LISTS\\",
       "D:\\FILES\\NEW\\LIST.ZIP", 3},
      {"above the drive's root", "C:\\RECORD.SH", "C:\\..\\NEW\\", "C:\\LISTS\\",
       "C:\\..\\NEW\\LIST.ZIP", 3},
      {"above the root after a directory that is not there", "C:\\RECORD.SH",
       "C:\\NONE\\..\\..\\NEW\\", "C:\\LISTS\\", "C:\\NONE\\..\\..\\NEW\\LIST.ZIP", 3},
      {"the listing's drive", "C:\\RECORD.SH", "", "Q:\\LISTS\\", "Q:\\LISTS\\LIST.TXT", 3},
      {"a switch in DOS form", "C:\\RECORD.SH -b Q:\\TEMP", "", "C:\\LISTS\\", "Q:\\TEMP", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BbsFixture fixture;
    fixture.WriteDatabase = false;
    fixture.Areas[1].Path = c.AreaPath;
    fixture.Config.CompressorCommand.Assign(c.Command);
    fixture.Config.ListingDir.Assign(c.ListingDir);
    listbuilder_test::WriteFixture(Dir(), fixture);
    fs::remove(Dir() / "RECORD.SH.args");
    watch_.Runs = 0;
    const auto before = std::distance(fs::directory_iterator(Dir()), fs::directory_iterator());

    CompressionOutcome outcome;
    EXPECT_EQ(RunStep(fixture.Config, {7, 2}, outcome), 0);
    EXPECT_FALSE(outcome.ProgramRan);
    EXPECT_EQ(watch_.Runs, 0);
    EXPECT_FALSE(fs::exists(Dir() / "RECORD.SH.args"));
    const std::string screen = platform::MemoryConsoleDevice::Of(*console_).WrittenText();
    EXPECT_NE(screen.find(std::string(NotRunLabel) + c.Refused + std::string(NotRunText) +
                          std::to_string(c.Code) + std::string(NotRunTrailer)),
              std::string::npos)
        << screen;
    // No file of a literal DOS name appeared where the program runs.
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir()), fs::directory_iterator()), before);
  }
}

TEST_F(CompressionStepTest, TrailingBlanksOfTheProgramNameDoNotBelongToIt) {
  // A command whose only blank is its last character is handed over whole,
  // blank included, with the tail of a command without switches; the
  // program's name ends before the blank, as on DOS.
  WriteRecorder();
  BbsFixture fixture;
  fixture.WriteDatabase = false;
  fixture.Config.CompressorCommand.Assign("C:\\RECORD.SH ");
  listbuilder_test::WriteFixture(Dir(), fixture);
  std::string areaDir;
  EXPECT_EQ(RunStep(fixture.Config, {3, 1}, areaDir), 0);
  // The wrapper still sees the blank, yet the script named without it runs, so the blank is
  // dropped further down, in the platform and not in the step.
  EXPECT_EQ(watch_.Program, "C:\\RECORD.SH ");
  // Empty switches give no "words:" part at all; an empty one could reach the child as an argument
  // of its own.
  EXPECT_EQ(watch_.Parts,
            (std::vector<std::string>{"name:C:\\FILES\\A1\\LIST.ZIP", "name:C:\\LISTS\\LIST.TXT"}));
  EXPECT_EQ(ReadWhole(Dir() / "RECORD.SH.args"),
            HostPath("FILES/A1/LIST.ZIP") + "\n" + HostPath("LISTS/LIST.TXT") + "\n");
  EXPECT_EQ(areaDir, "C:\\FILES\\A1\\");
}

// A program that cannot be started is named with the DOS error, and nothing
// is to be freshened (an archive of an earlier run is not a new one); one
// that fails is named with its exit status, and the run goes on.
TEST_F(CompressionStepTest, AProgramThatCannotStartOrFailsIsNamed) {
  WriteWhole(Dir() / "PLAIN.TXT", "not a program");
  WriteWhole(Dir() / "FAILS.SH", "#!/bin/sh\nexit 12\n");
  WriteWhole(Dir() / "KILLED.SH", "#!/bin/sh\nkill -KILL $$\n");
  ::chmod((Dir() / "FAILS.SH").c_str(), 0755);
  ::chmod((Dir() / "KILLED.SH").c_str(), 0755);
  struct Case {
    const char* Command;
    const char* Line;  // the console line, whole
    bool Ran;
  };
  const std::string prefix(NotStartedLabel);
  const std::string notStarted = std::string(NotStartedTrailer);
  const Case cases[] = {
      {"C:\\NO-SUCH.EXE -a",
       "The compression program could not be started: C:\\NO-SUCH.EXE (DOS error 2). "
       "Nothing was compressed or freshened.",
       false},
      {"/usr/bin/zipp -j",
       "The compression program could not be started: /usr/bin/zipp (DOS error 2). "
       "Nothing was compressed or freshened.",
       false},
      {"zentorix-no-such-program -j",
       "The compression program could not be started: zentorix-no-such-program (DOS error 2). "
       "Nothing was compressed or freshened.",
       false},
      {"C:\\NODIR\\PACK.EXE",
       "The compression program could not be started: C:\\NODIR\\PACK.EXE (DOS error 3). "
       "Nothing was compressed or freshened.",
       false},
      {"C:\\PLAIN.TXT",
       "The compression program could not be started: C:\\PLAIN.TXT (DOS error 5). "
       "Nothing was compressed or freshened.",
       false},
      {"C:\\FAILS.SH", "The compression program ended with exit status 12.", true},
      {"C:\\KILLED.SH", "The compression program ended with exit status 137.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Command);
    BbsFixture fixture;
    fixture.WriteDatabase = false;
    fixture.Config.CompressorCommand.Assign(c.Command);
    listbuilder_test::WriteFixture(Dir(), fixture);
    watch_.Runs = 0;
    CompressionOutcome outcome;
    EXPECT_EQ(RunStep(fixture.Config, {3, 1}, outcome), 0) << "the run's exit code stays";
    EXPECT_EQ(watch_.Runs, 1);
    EXPECT_EQ(outcome.ProgramRan, c.Ran);
    const std::string screen = platform::MemoryConsoleDevice::Of(*console_).WrittenText();
    EXPECT_NE(screen.find(std::string(c.Line) + "\r\n"), std::string::npos) << screen;
    EXPECT_EQ(screen.find(NotRunLabel), std::string::npos) << screen;
  }
}

TEST_F(CompressionStepTest, AnAreaWithoutRecordStopsTheProgram) {
  WriteRecorder();
  BbsFixture fixture;  // five areas
  fixture.WriteDatabase = false;
  fixture.Config.CompressorCommand.Assign("C:\\RECORD.SH");
  listbuilder_test::WriteFixture(Dir(), fixture);
  // Areas are numbered 1 to 5, so 6 lies just past the last record and 0 just before the first.
  // Both must end the program with the same read error.
  for (uint16_t area : {uint16_t{6}, uint16_t{0}}) {
    std::string areaDir;
    EXPECT_EQ(RunStep(fixture.Config, {4, area}, areaDir), platform::IoReadPastEnd) << area;
    // The counter is not set back between the two rounds, because it has to stay at 0 through
    // both.
    EXPECT_EQ(watch_.Runs, 0);
  }
}

TEST_F(CompressionStepTest, TheRealZipPutsTheListingIntoTheArchiveAreasDirectory) {
  const std::string zip = listbuilder_test::FindInPath("zip");
  // A failure and not a skip: zip is required for these tests, while the archivers further down
  // are optional.
  ASSERT_FALSE(zip.empty()) << "the compression tests need zip";
  BbsFixture fixture;
  fixture.WriteDatabase = false;
  // Stored, not deflated, so that the test finds the listing's bytes in it.
  fixture.Config.CompressorCommand.Assign(zip + " -j -q -0");
  listbuilder_test::WriteFixture(Dir(), fixture);
  std::string text;
  for (int i = 0; i < 200; ++i) text += "LINE " + std::to_string(i) + " of the listing\r\n";
  WriteWhole(Dir() / "LISTS" / "LIST.TXT", text);

  std::string areaDir;
  EXPECT_EQ(RunStep(fixture.Config, {9, 3}, areaDir), 0);
  const fs::path archive = Dir() / "FILES" / "A3" / "LIST.ZIP";
  ASSERT_TRUE(fs::exists(archive));
  const std::string bytes = ReadWhole(archive);
  EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4));
  EXPECT_NE(bytes.find("LIST.TXT"), std::string::npos);
  // The whole text is searched as one piece, so a changed line end or a lost line would fail the
  // test.
  EXPECT_NE(bytes.find(text), std::string::npos);
  EXPECT_TRUE(fs::exists(Dir() / "LISTS" / "LIST.TXT")) << "zip leaves the listing";
}

TEST_F(CompressionStepTest, AnAreaPathNeverBecomesSwitchesOfTheRealZip) {
  // With zip, "-T -TT cmd" tests the archive by running cmd. The area's path
  // holds exactly that, and the script would leave a file behind.
  const std::string zip = listbuilder_test::FindInPath("zip");
  ASSERT_FALSE(zip.empty()) << "the compression tests need zip";
  WriteWhole(Dir() / "MADE.SH", "#!/bin/sh\ntouch \"$(dirname \"$0\")/PWNED\"\n");
  ::chmod((Dir() / "MADE.SH").c_str(), 0755);
  for (const bool directoryThere : {false, true}) {
    SCOPED_TRACE(directoryThere ? "a directory of that name" : "no such directory");
    const fs::path strange = Dir() / "-T -TT C:" / "MADE.SH ";
    fs::remove_all(Dir() / "-T -TT C:");
    if (directoryThere) fs::create_directories(strange);
    BbsFixture fixture;
    fixture.WriteDatabase = false;
    fixture.Areas[1].Path = "-T -TT C:\\MADE.SH \\";
    fixture.Config.CompressorCommand.Assign(zip + " -j -q");
    listbuilder_test::WriteFixture(Dir(), fixture);
    WriteWhole(Dir() / "LISTS" / "LIST.TXT", "the listing\r\n");

    CompressionOutcome outcome;
    EXPECT_EQ(RunStep(fixture.Config, {9, 2}, outcome), 0);
    EXPECT_FALSE(fs::exists(Dir() / "PWNED")) << "zip ran the area's path as a program";
    // zip gets the area's path as one name either way; without its
    // directory it cannot make the archive, and says so with its status.
    EXPECT_TRUE(outcome.ProgramRan);
    EXPECT_EQ(fs::exists(strange / "LIST.ZIP"), directoryThere);
    const std::string screen = platform::MemoryConsoleDevice::Of(*console_).WrittenText();
    EXPECT_EQ(screen.find(ExitStatusLabel) == std::string::npos, directoryThere) << screen;
  }
}

// The other archivers the README's table names, as an operator sets them
// up: each run by the step on a listing, then asked to extract the archive
// with the paths it stored, which must hold the listing's bytes under its
// bare name. lha is left out: it stores the listing's full host path.
struct Archiver {
  const char* Name;
  // Tried in order; the first one found is used.
  std::vector<const char*> Programs;  // the names it is installed under
  const char* Package;                // the Debian package
  // For 7z and arj this begins with the archiver's own command, "a" for add, which travels in the
  // switches like any option.
  const char* Switches;               // setting 4 after the program
  const char* ArchiveName;
  // The extraction with stored paths: the program, the archive, the directory.
  std::function<std::vector<std::string>(const std::string&, const std::string&,
                                         const std::string&)>
      Extract;
};

// GoogleTest finds this function through the namespace of Archiver and uses it in its messages;
// without it a parameter would be printed as raw bytes.
void PrintTo(const Archiver& archiver, std::ostream* out) {
  *out << archiver.Name;
}

// The fixture is already a GoogleTest test class, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class RealArchiverTest : public CompressionStepTest,
                         public ::testing::WithParamInterface<Archiver> {};

TEST_P(RealArchiverTest, PutsTheListingIntoTheArchiveAreasDirectory) {
  const Archiver& archiver = GetParam();
  std::string program;
  for (const char* name : archiver.Programs) {
    if (program.empty()) program = listbuilder_test::FindInPath(name);
  }
  if (program.empty()) {
    GTEST_SKIP() << archiver.Name << " is not installed, so the compression step was not tried "
                 << "with it (Debian package " << archiver.Package << "; .ci/run installs it)";
  }
  BbsFixture fixture;
  fixture.WriteDatabase = false;
  fixture.Config.CompressorCommand.Assign(program + " " + archiver.Switches);
  fixture.Config.ArchiveName.Assign(archiver.ArchiveName);
  listbuilder_test::WriteFixture(Dir(), fixture);
  std::string text;
  for (int i = 0; i < 300; ++i) text += "LINE " + std::to_string(i) + " of the listing\r\n";
  // A form feed ends the text, so the comparison after extraction also covers a control character
  // in last place.
  text += "\f";
  WriteWhole(Dir() / "LISTS" / "LIST.TXT", text);

  std::string areaDir;
  EXPECT_EQ(RunStep(fixture.Config, {9, 3}, areaDir), 0);
  const fs::path archive = Dir() / "FILES" / "A3" / archiver.ArchiveName;
  ASSERT_TRUE(fs::exists(archive)) << "the step ran " << fixture.Config.CompressorCommand.Str();
  EXPECT_TRUE(fs::exists(Dir() / "LISTS" / "LIST.TXT")) << "the archiver leaves the listing";

  // Created only after the step has run and still empty, so whatever is found in it later came out
  // of the archive.
  const fs::path out = Dir() / "OUT";
  fs::create_directories(out);
  listbuilder_test::RunRequest extract;
  extract.Argv = archiver.Extract(program, archive.string(), out.string());
  extract.Directory = out;
  const listbuilder_test::RunResult extracted = listbuilder_test::RunProgram(extract);
  ASSERT_EQ(extracted.ExitCode, 0) << extracted.Out << extracted.Err;
  std::vector<std::string> names;
  // Directories are listed as well as files. Had the archiver stored a path, entries such as
  // "LISTS" and "LISTS/LIST.TXT" would appear and the comparison with the single name would fail.
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    names.push_back(fs::relative(entry.path(), out).string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"LIST.TXT"}) << "the listing under its bare name";
  EXPECT_EQ(ReadWhole(out / "LIST.TXT"), text);
}

INSTANTIATE_TEST_SUITE_P(
    Archivers, RealArchiverTest,
    ::testing::Values(
        Archiver{
            "7z",
            {"7z", "7zz", "7za"},
            "7zip",
            "a -bd -y",
            "LIST.7Z",
            [](const std::string& program, const std::string& archive, const std::string& dir) {
              // "x" keeps the stored paths, where "e" would flatten them and hide the very thing
              // the test looks for. 7z wants the directory joined to -o without a blank.
              return std::vector<std::string>{program, "x", "-y", "-o" + dir, archive};
            }},
        Archiver{
            "arj",
            {"arj"},
            "arj",
            "a -e -y",
            "LIST.ARJ",
            [](const std::string& program, const std::string& archive, const std::string& dir) {
              // The slash at the end marks the last argument as the target directory; arj could
              // otherwise take it for the name of a file to extract.
              return std::vector<std::string>{program, "x", "-y", archive, dir + "/"};
            }}),
    [](const ::testing::TestParamInfo<Archiver>& info) {
      // Whatever is not "7z" is called "Arj", and GoogleTest wants each name once, so a further
      // archiver needs a name of its own here.
      return std::string(info.param.Name == std::string("7z") ? "SevenZip" : "Arj");
    });

}  // namespace
}  // namespace listbuilder
