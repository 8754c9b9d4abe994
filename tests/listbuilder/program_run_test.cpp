// build/bin/zentorix run as a real process on small BBS fixtures, its
// output a plain console (not a terminal): exit codes, the lines it writes,
// and what it leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "tests/listbuilder/bbs_fixture.h"

namespace listbuilder_test {
namespace {

// The plain console's lines, without their line ends.
std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool HasLine(const std::string& out, const std::string& line) {
  for (const std::string& l : Lines(out)) {
    if (l == line) return true;
  }
  return false;
}

const std::string FinishingLine = "                          Finishing Up...                   ";

listbuilder::FileRecord Record(uint16_t area, const std::string& name) {
  return FixtureRecord(area, name, 1234, "A file of the fixture");
}

struct RunCase {
  const char* Name;
  std::function<void(BbsFixture&)> Change;     // to the fixture before it is written
  std::function<void(const fs::path&)> After;  // to its files afterwards
  std::vector<std::string> Arguments;
  std::string Input;  // standard input
  int ExitCode;
  // Lines the output holds; "{dir}" stands for the run's directory. After a
  // file error, the lines naming the file follow the run-time error line
  // (they are tested in this order).
  std::vector<std::string> OutLines;
  std::vector<std::string> Absent;  // texts it must not hold
  bool ListingLeft;                 // LISTS/LIST.TXT exists afterwards
};

std::string WithDir(std::string line, const fs::path& dir) {
  for (std::size_t at = line.find("{dir}"); at != std::string::npos; at = line.find("{dir}")) {
    line.replace(at, 5, dir.string());
  }
  return line;
}

TEST(ProgramRun, ExitCodesAndMessages) {
  const std::vector<RunCase> cases = {
      {"a normal run",
       nullptr,
       nullptr,
       {},
       "",
       0,
       {"INITIALIZING.......Please wait!", FinishingLine},
       {"IsamError"},
       true},
      {"MAKEVANT.DAT missing",
       nullptr,
       [](const fs::path& dir) { fs::remove(dir / "BBS" / "MAKEVANT.DAT"); },
       {},
       "",
       2,
       {"Runtime error 2", "File: C:\\BBS\\MAKEVANT.DAT", "Host path: {dir}/BBS/MAKEVANT.DAT"},
       {"IsamError", "Finishing Up", "Hint"},
       false},
      {"the directory of MAKEVANT.DAT missing",
       [](BbsFixture& f) { f.Config.SetupDataPath.Assign("C:\\NOBBS\\"); },
       nullptr,
       {},
       "",
       3,
       {"Runtime error 3", "File: C:\\NOBBS\\MAKEVANT.DAT",
        "Host path: {dir}/NOBBS/MAKEVANT.DAT (no directory {dir}/NOBBS)"},
       {"Hint"},
       false},
      {"a drive without a mapping",
       [](BbsFixture& f) { f.Config.SetupDataPath.Assign("D:\\BBS\\"); },
       nullptr,
       {},
       "",
       3,
       {"Runtime error 3", "File: D:\\BBS\\MAKEVANT.DAT", "Host path: none",
        "Hint: drive D: has no mapping; set ZENTORIX_DRIVE_D to the host directory of drive D:"},
       {},
       false},
      {"MAKEVANT.DAT shorter than its record",
       nullptr,
       [](const fs::path& dir) {
         WriteWhole(dir / "BBS" / "MAKEVANT.DAT", std::string(4000, '\0'));
       },
       {},
       "",
       100,
       {"Runtime error 100", "File: C:\\BBS\\MAKEVANT.DAT", "Host path: {dir}/BBS/MAKEVANT.DAT"},
       {"Finishing Up"},
       false},
      {"FILEAREA.DAT missing",
       nullptr,
       [](const fs::path& dir) { fs::remove(dir / "BBS" / "FILEAREA.DAT"); },
       {},
       "",
       2,
       {"Runtime error 2", "File: C:\\BBS\\filearea.dat", "Host path: {dir}/BBS/filearea.dat"},
       {"Finishing Up"},
       false},
      {"the engine does not start",
       [](BbsFixture& f) { f.NetworkType = 7; },
       nullptr,
       {},
       "",
       0,
       // The report line is written at the cursor, after the initialising text.
       {"INITIALIZING.......Please wait!IsamError : 10310TRUE"},
       {"Finishing Up"},
       false},
      {"the file database is missing",
       [](BbsFixture& f) { f.WriteDatabase = false; },
       nullptr,
       {},
       "",
       0,
       {"INITIALIZING.......Please wait!IsamError : 9903TRUE"},
       {"Finishing Up"},
       false},
      {"a file database without key 1",
       [](BbsFixture& f) { f.WithKeys = false; },
       nullptr,
       {},
       // The listing was begun under its temporary name, which goes.
       "",
       0,
       {"IsamError : 10164TRUE"},
       {"Finishing Up"},
       false},
      {"records longer than the buffer",
       [](BbsFixture& f) { f.RecordLength = 317; },
       nullptr,
       {},
       "",
       13,
       {"The file database declares records of 317 bytes; the list builder reads records of "
        "at most 316 bytes. Nothing was listed."},
       {"Finishing Up"},
       false},
      {"the shortest records holding every field",
       [](BbsFixture& f) { f.RecordLength = 164; },
       nullptr,
       {},
       "",
       0,
       {FinishingLine},
       {},
       true},
      {"the listing erased",
       [](BbsFixture& f) { f.Config.EraseListing = 'Y'; },
       nullptr,
       {},
       "",
       0,
       {},
       {"Runtime error"},
       false},
      {"the listing moved away before it is erased",
       [](BbsFixture& f) {
         f.Config.CompressorCommand.Assign("C:\\MOVE.SH");
         f.Config.EraseListing = 'Y';
       },
       [](const fs::path& dir) {
         // The operator's program moves the listing into the archive's place.
         WriteWhole(dir / "MOVE.SH", "#!/bin/sh\nmv \"$2\" \"$1\"\n");
         fs::permissions(dir / "MOVE.SH", fs::perms::owner_all);
       },
       {},
       "",
       2,
       {"Runtime error 2", "File: C:\\LISTS\\LIST.TXT", "Host path: {dir}/LISTS/LIST.TXT"},
       {},
       false},
      {"a configuration file named on the command line",
       nullptr,
       [](const fs::path& dir) {
         fs::rename(dir / "ZENTORIX.CFG", dir / "A-LONG-CONFIGURATION.CFG");
       },
       {"A-LONG-CONFIGURATION.CFG", "ignored"},
       "",
       0,
       {"Configuration File Name: A-LONG-CONFI"},
       {"1. Full Path"},
       true},
      {"the input ends at the setup screen",
       nullptr,
       [](const fs::path& dir) { fs::remove(dir / "ZENTORIX.CFG"); },
       {},
       "C:\\BBS\\\n\nN\n",
       1,
       {"Setup stopped: no more input. No configuration file was written."},
       {"INITIALIZING"},
       false},
      {"answers given on standard input",
       nullptr,
       [](const fs::path& dir) { fs::remove(dir / "ZENTORIX.CFG"); },
       {},
       "C:\\BBS\nx\n\nN\n/bin/true\nlist.zip\nC:\\LISTS\nLIST.TXT\nN\nS\nC\n",
       0,
       {"       ok...", FinishingLine},
       {},
       true},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchDir dir;
    BbsFixture fixture;
    fixture.Records = {Record(1, "ONE.ZIP"), Record(2, "TWO.ZIP"), Record(2, "LIST.ZIP")};
    if (c.Change) c.Change(fixture);
    WriteFixture(dir.Path(), fixture);
    if (c.After) c.After(dir.Path());

    const RunResult run = RunZentorix(dir.Path(), c.Arguments, c.Input);
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Out << run.Err;
    for (const std::string& line : c.OutLines) {
      EXPECT_TRUE(HasLine(run.Out, WithDir(line, dir.Path()))) << line << "\n" << run.Out;
    }
    for (const std::string& text : c.Absent) {
      EXPECT_EQ(run.Out.find(text), std::string::npos) << text << "\n" << run.Out;
    }
    EXPECT_EQ(fs::exists(dir / FixtureListing), c.ListingLeft) << run.Out;
    if (c.ExitCode >= 2 && c.ExitCode != 13) {
      // A file error: its number, then the lines that name the file, last.
      std::string tail;
      for (const std::string& line : c.OutLines) {
        if (!tail.empty() || line.starts_with("Runtime error "))
          tail += WithDir(line, dir.Path()) + "\n";
      }
      EXPECT_TRUE(tail.starts_with("Runtime error " + std::to_string(c.ExitCode) + "\n")) << tail;
      EXPECT_TRUE(run.Out.ends_with(tail)) << run.Out;
    }
  }
}

TEST(ProgramRun, SetupAnswersAreSavedAndAnEndedInputSavesNothing) {
  ScratchDir dir;
  BbsFixture fixture;
  fixture.Records = {Record(1, "ONE.ZIP")};
  WriteFixture(dir.Path(), fixture);
  fs::remove(dir / "ZENTORIX.CFG");
  RunResult ended = RunZentorix(dir.Path(), {}, "C:\\BBS\\\n");
  EXPECT_EQ(ended.ExitCode, 1);
  EXPECT_FALSE(fs::exists(dir / "ZENTORIX.CFG"));

  RunResult run =
      RunZentorix(dir.Path(), {"NEW.CFG"},
                  "C:\\BBS\n5 9\nyes\n/bin/true -x\nlist.zip\nC:\\LISTS\nLIST.TXT\nn\nd\nc\n");
  EXPECT_EQ(run.ExitCode, 0) << run.Out;
  EXPECT_EQ(
      ReadWhole(dir / "NEW.CFG"),
      "C:\\BBS\\\r\n5 9\r\nY\r\n/bin/true -x\r\nLIST.ZIP\r\nC:\\LISTS\\\r\nLIST.TXT\r\nN\r\nD\r\n");
}

// The file names of a directory, sorted.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The real zip as the operator's program, the archive's area taken from
// FILEAREA.DAT: what the area's path holds never becomes switches, and a
// name without host path never reaches zip. A name whose directory is
// missing reaches it as one name; zip then makes no archive and says so
// with its exit status, and the freshen step stops the run on the missing
// archive (exit code 3, path not found).
TEST(ProgramRun, TheCompressorsCommandLineKeepsTheBbsFilesData) {
  const std::string zip = FindInPath("zip");
  ASSERT_FALSE(zip.empty()) << "the compression tests need zip";
  enum class Outcome { Archived, ZipFailed, Refused };
  struct Case {
    const char* Name;
    const char* AreaPath;  // of area 2, the archive's
    const char* Strange;   // a directory to make first, or none
    const char* Archive;   // where the archive must be, or none
    Outcome Then;
  };
  const Case cases[] = {
      // With zip, "-T -TT cmd" tests the archive by running cmd.
      {"an area path holding switches", "-T -TT C:\\MADE.SH \\", nullptr, nullptr,
       Outcome::ZipFailed},
      {"the same directory existing", "-T -TT C:\\MADE.SH \\", "-T -TT C:/MADE.SH ",
       "-T -TT C:/MADE.SH /LIST.ZIP", Outcome::Archived},
      {"a blank in the area path", "C:\\FILES\\NEW AREA\\", "FILES/NEW AREA",
       "FILES/NEW AREA/LIST.ZIP", Outcome::Archived},
      {"a drive without mapping", "D:\\FILES\\NEW\\", nullptr, nullptr, Outcome::Refused},
      {"above the drive's root", "C:\\..\\NEW\\", nullptr, nullptr, Outcome::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchDir dir;
    BbsFixture fixture;
    fixture.Records = {Record(1, "ONE.ZIP"), Record(2, "TWO.ZIP"), Record(2, "LIST.ZIP")};
    fixture.Areas[1].Path = c.AreaPath;
    fixture.Config.CompressorCommand.Assign(zip + " -j -q");
    fixture.Config.FreshenArchive = 'Y';
    WriteFixture(dir.Path(), fixture);
    WriteWhole(dir / "MADE.SH", "#!/bin/sh\ntouch \"$(dirname \"$0\")/PWNED\"\n");
    fs::permissions(dir / "MADE.SH", fs::perms::owner_all);
    if (c.Strange != nullptr) fs::create_directories(dir / c.Strange);
    const std::vector<std::string> before = Names(dir.Path());

    const RunResult run = RunZentorix(dir.Path());
    EXPECT_EQ(run.ExitCode, c.Then == Outcome::ZipFailed ? 3 : 0) << run.Out << run.Err;
    EXPECT_FALSE(fs::exists(dir / "PWNED")) << "zip ran a program named in FILEAREA.DAT";
    EXPECT_EQ(Names(dir.Path()), before) << "no file of a literal DOS name";
    if (c.Archive != nullptr) {
      EXPECT_TRUE(fs::exists(dir / c.Archive)) << run.Out;
    }
    EXPECT_EQ(run.Out.find("The compression program was not run: ") != std::string::npos,
              c.Then == Outcome::Refused)
        << run.Out;
    EXPECT_EQ(run.Out.find("The compression program ended with exit status ") != std::string::npos,
              c.Then == Outcome::ZipFailed)
        << run.Out;
    // Without a new archive nothing is freshened: no freshen message, no
    // stop; zip's failure leaves none, which the freshen step meets.
    EXPECT_EQ(run.Out.find("Runtime error") != std::string::npos, c.Then == Outcome::ZipFailed)
        << run.Out;
  }
}

// A CompressorCommand of a program name and one blank: the blank does not
// belong to the name, as on DOS, and the program runs.
TEST(ProgramRun, AProgramNameEndingInABlankRuns) {
  ScratchDir dir;
  BbsFixture fixture;
  fixture.Records = {Record(1, "ONE.ZIP"), Record(2, "LIST.ZIP")};
  fixture.Config.CompressorCommand.Assign("C:\\PACK.SH ");
  WriteFixture(dir.Path(), fixture);
  WriteWhole(dir / "PACK.SH", "#!/bin/sh\ncp \"$2\" \"$1\"\n");
  fs::permissions(dir / "PACK.SH", fs::perms::owner_all);
  const RunResult run = RunZentorix(dir.Path());
  EXPECT_EQ(run.ExitCode, 0) << run.Out;
  EXPECT_EQ(ReadWhole(dir / "FILES" / "A2" / "LIST.ZIP"), ReadWhole(dir / FixtureListing));
}

// build/bin/zentorix started with its output into a pipe that the test
// does not read until it says so: once the pipe is full, the run waits in
// its next console write, wherever that is.
class HeldRun {
 public:
  explicit HeldRun(const fs::path& dir) {
    int out[2];
    if (::pipe(out) != 0) std::abort();
    ::fcntl(out[0], F_SETPIPE_SZ, 4096);  // the smallest pipe fills soonest
    const std::string program = (BinaryDir() / "zentorix").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      if (in < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
      ::dup2(in, 0);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::close(out[0]);
      ::setenv("ZENTORIX_DRIVE_C", dir.c_str(), 1);
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~HeldRun() {
    if (out_ >= 0) ::close(out_);
    if (!finished_) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }

  // Reads the output to its end and waits for the run's; answers its exit
  // code (128 + the signal that ended it).
  int Finish() {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(out_, buffer, sizeof buffer)) != 0) {
      if (got > 0) Out.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
    }
    finished_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void Signal(int signal) const { ::kill(pid_, signal); }

  std::string Out;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool finished_ = false;
};

// Waits (at most half a minute) for the path to appear.
bool AppearsSoon(const fs::path& path) {
  for (int i = 0; i < 3000; ++i) {
    if (fs::exists(path)) return true;
    ::usleep(10000);
  }
  return false;
}

// A run that stops before the listing is complete leaves the last complete
// one as it was, and no temporary file; a run killed outright leaves its
// temporary file, which the next run replaces.
TEST(ProgramRun, AStoppedRunLeavesTheEarlierListing) {
  const std::string earlier = "THE LISTING OF THE RUN BEFORE\r\n\f";
  const fs::path temporary = "LISTS/LIST.TXT.tmp";
  struct Case {
    const char* Name;
    bool WithKeys;  // false: the walk cannot begin (IsamError 10164)
    int Signal;     // sent during the walk; 0 for none
    int ExitCode;
    const char* Says;
  };
  const Case cases[] = {
      {"an IsamError report", false, 0, 0, "IsamError : 10164TRUE"},
      {"SIGTERM during the walk", true, SIGTERM, 128 + SIGTERM, nullptr},
      {"SIGHUP during the walk", true, SIGHUP, 128 + SIGHUP, nullptr},
      {"SIGKILL during the walk", true, SIGKILL, 128 + SIGKILL, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchDir dir;
    BbsFixture fixture;
    // Records of areas without a FILEAREA.DAT record, each area change a
    // console line: far more output during the walk than the pipe holds.
    for (int i = 0; i < 3000; ++i) {
      fixture.Records.push_back(Record(static_cast<uint16_t>(8 + i % 2), "F" + std::to_string(i)));
    }
    fixture.WithKeys = c.WithKeys;
    WriteFixture(dir.Path(), fixture);
    WriteWhole(dir / FixtureListing, earlier);

    HeldRun run(dir.Path());
    if (c.Signal != 0) {
      ASSERT_TRUE(AppearsSoon(dir / temporary)) << "the walk began";
      run.Signal(c.Signal);
    }
    EXPECT_EQ(run.Finish(), c.ExitCode) << run.Out;
    if (c.Says != nullptr) {
      EXPECT_TRUE(HasLine(run.Out, c.Says)) << run.Out;
    }
    EXPECT_FALSE(HasLine(run.Out, FinishingLine)) << run.Out;
    EXPECT_EQ(ReadWhole(dir / FixtureListing), earlier);
    EXPECT_EQ(fs::exists(dir / temporary), c.Signal == SIGKILL);
    if (c.Signal != SIGKILL) continue;

    // The next run writes its listing where the killed one left off.
    fixture.Records.resize(2);
    WriteFixture(dir.Path(), fixture);
    const RunResult next = RunZentorix(dir.Path());
    EXPECT_EQ(next.ExitCode, 0) << next.Out;
    EXPECT_TRUE(ReadWhole(dir / FixtureListing).starts_with(std::string(64, ' ') + "Page:"));
    EXPECT_FALSE(fs::exists(dir / temporary));
  }
}

// EraseListing Y deletes the listing only when it is a file: a listing name
// that leads to a device is written to it and stays, and a line says so.
TEST(ProgramRun, OnlyAListingThatIsAFileIsErased) {
  struct Case {
    const char* Name;
    // Makes what the listing's name leads to; false when it cannot.
    std::function<bool(const fs::path&)> Make;
  };
  const Case cases[] = {
      {"a link to the null device",
       [](const fs::path& at) {
         fs::create_symlink("/dev/null", at);
         return true;
       }},
      {"a device node of its own",
       [](const fs::path& at) {
         return ::mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // as root only
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchDir dir;
    BbsFixture fixture;
    fixture.Records = {Record(1, "ONE.ZIP"), Record(2, "LIST.ZIP")};
    fixture.Config.ListingName.Assign("NULL");
    fixture.Config.EraseListing = 'Y';
    WriteFixture(dir.Path(), fixture);
    const fs::path device = dir / "LISTS" / "NULL";
    if (!c.Make(device)) {
      std::cout << "skipped: " << c.Name << " cannot be made here\n";
      continue;
    }
    const auto before = fs::symlink_status(device).type();
    const RunResult run = RunZentorix(dir.Path());
    EXPECT_EQ(run.ExitCode, 0) << run.Out;
    EXPECT_TRUE(
        HasLine(run.Out, "The listing C:\\LISTS\\NULL is not a regular file and was not erased."))
        << run.Out;
    ASSERT_TRUE(fs::exists(fs::symlink_status(device)));
    EXPECT_EQ(fs::symlink_status(device).type(), before);
    EXPECT_TRUE(fs::is_character_file(device));
    EXPECT_FALSE(fs::exists(dir / "LISTS" / "NULL.tmp"));
  }
}

TEST(ProgramRun, HelpAndVersionAnswerAndTouchNothing) {
  ScratchDir dir;
  BbsFixture fixture;
  fixture.Records = {Record(1, "ONE.ZIP")};
  WriteFixture(dir.Path(), fixture);
  fs::remove(dir / "ZENTORIX.CFG");
  const auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir.Path())) {
      names.push_back(entry.path().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = entries();
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    const RunResult run = RunZentorix(dir.Path(), {option}, "C:\\BBS\\\n");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_TRUE(
        run.Out.starts_with(option == std::string("--help") ? "Usage: zentorix" : "zentorix "))
        << run.Out;
    EXPECT_EQ(run.Out.find("Configuration File Name"), std::string::npos) << run.Out;
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(entries(), before);
  }

  // An unknown option is refused with the usage, and nothing is read or
  // written: no setup screen for a file of that name.
  for (const char* option : {"-x", "-h", "--bogus"}) {
    SCOPED_TRACE(option);
    const RunResult run = RunZentorix(dir.Path(), {option}, "C:\\BBS\\\n");
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Out, "");
    EXPECT_TRUE(run.Err.starts_with("zentorix: unknown option \"" + std::string(option) +
                                    "\"\nUsage: zentorix"))
        << run.Err;
    EXPECT_EQ(entries(), before);
  }

  // After "--", or as ./-NAME, the name is a file's, whatever it begins with.
  const std::string answers = "C:\\BBS\n\nN\n/bin/true\nlist.zip\nC:\\LISTS\nLIST.TXT\nN\nS\nC\n";
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--", "--help"}, {"--", "-x"}, {"./-y"}}) {
    const std::string name = arguments.back();
    SCOPED_TRACE(name);
    const RunResult run = RunZentorix(dir.Path(), arguments, answers);
    EXPECT_EQ(run.ExitCode, 0) << run.Out;
    EXPECT_TRUE(HasLine(run.Out, "Configuration File Name: " + name)) << run.Out;
    EXPECT_TRUE(fs::exists(dir / name));
  }
}

}  // namespace
}  // namespace listbuilder_test
