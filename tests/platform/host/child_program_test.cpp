// Child programs: a real child that writes what it was given to a file.
#include "platform/host/child_program.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/doubles/memory_console.h"
#include "tests/platform/host_test_support.h"

namespace platform {
namespace {

using platform_test::ReadHostFile;
using platform_test::StationTest;
using platform_test::WriteHostFile;

// Writes its blocked and ignored signal sets (as hexadecimal masks, one a
// line) and then every argument after the first, one per line in brackets,
// to the file named by the first.
constexpr const char* ReportingChild =
    "#!/bin/sh\n"
    "out=\"$1\"; shift\n"
    "{ sed -n 's/^SigBlk:\\t//p; s/^SigIgn:\\t//p' /proc/self/status\n"
    "  for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > \"$out\"\n"
    "exit 7\n";

// The signals of a mask line of /proc/self/status that a program can see:
// the C library reserves the few between 31 and SIGRTMIN for itself and
// keeps them ignored across posix_spawn.
uint64_t VisibleSignals(const std::string& hex) {
  uint64_t mask = std::stoull(hex, nullptr, 16);
  for (int signal = 32; signal < SIGRTMIN; ++signal) mask &= ~(uint64_t{1} << (signal - 1));
  return mask;
}

// The two masks and the argument lines of the child's report.
struct Report {
  uint64_t Blocked = ~uint64_t{0};
  uint64_t Ignored = ~uint64_t{0};
  std::string Arguments;
};
Report ReadReport(const std::string& path) {
  const std::string text = ReadHostFile(path);
  Report report;
  const std::size_t first = text.find('\n');
  const std::size_t second = text.find('\n', first + 1);
  if (second == std::string::npos) return report;
  report.Blocked = VisibleSignals(text.substr(0, first));
  report.Ignored = VisibleSignals(text.substr(first + 1, second - first - 1));
  report.Arguments = text.substr(second + 1);
  return report;
}

class ChildProgram : public StationTest {
 protected:
  void Script(const std::string& name, const std::string& text, mode_t mode = 0755) {
    WriteHostFile(dir / name, text);
    ::chmod((dir / name).c_str(), mode);
  }
};

TEST_F(ChildProgram, GetsTheTailAsArgumentsWithDosNamesMapped) {
  Script("Report.Sh", ReportingChild);
  std::filesystem::create_directories(dir / "Files/new");
  std::filesystem::create_directories(dir / "Bbs");
  WriteHostFile(dir / "Bbs/LIST.TXT", "listing");
  uint16_t exitCode = 0;
  ASSERT_EQ(station.Exec("C:\\REPORT.SH",
                         "  C:\\OUT.TXT   -a  C:\\FILES\\NEW\\LIST.ZIP C:\\bbs\\list.txt plain /x",
                         exitCode),
            DosOk);
  EXPECT_EQ(exitCode, 7);
  const std::string expected = "[-a]\n[" + (dir / "Files/new/LIST.ZIP") + "]\n[" +
                               (dir / "Bbs/LIST.TXT") + "]\n[plain]\n[/x]\n";
  EXPECT_EQ(ReadReport(dir / "OUT.TXT").Arguments, expected);
}

TEST_F(ChildProgram, NamesAreOneArgumentEachAndNeverSwitches) {
  Script("report.sh", ReportingChild);
  std::filesystem::create_directories(dir / "My Files");
  std::filesystem::create_directories(dir / "-T -TT x");
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  using Form = ChildArgument::Form;
  const ChildArgument parts[] = {
      {Form::Name, "C:\\OUT.TXT"},
      {Form::Words, "-a  -b\tC:\\MY FILES"},  // words: split, the DOS one mapped
      {Form::Name, "C:\\my files\\A B.ZIP"},
      {Form::Name, "-T -TT x\\LIST.ZIP"},  // relative, beginning with '-'
      {Form::Name, "plain name"},
  };
  uint16_t exitCode = 0;
  // Trailing blanks of the program name do not belong to it.
  const uint16_t code = station.ExecArguments("C:\\REPORT.SH  ", parts, exitCode);
  std::filesystem::current_path(cwd);
  ASSERT_EQ(code, DosOk);
  EXPECT_EQ(exitCode, 7);
  const std::string expected = "[-a]\n[-b]\n[" + (dir / "MY") + "]\n[FILES]\n[" +
                               (dir / "My Files/A B.ZIP") +
                               "]\n[./-T -TT x/LIST.ZIP]\n[plain name]\n";
  EXPECT_EQ(ReadReport(dir / "OUT.TXT").Arguments, expected);
}

TEST_F(ChildProgram, AnArgumentWithoutHostPathKeepsTheProgramFromStarting) {
  // Passed as written, a DOS name would make the child create a file of
  // that literal name in the current directory.
  Script("report.sh", ReportingChild);
  using Form = ChildArgument::Form;
  struct Case {
    const char* Name;
    ChildArgument Part;  // after the report's own name
    bool ThroughExec;    // the part is the tail of Exec
  };
  const Case cases[] = {
      {"a word on an unmapped drive", {Form::Words, "-a Q:\\NOPE"}, false},
      {"a name on an unmapped drive", {Form::Name, "Q:\\LIST.ZIP"}, false},
      {"a name above the drive's root", {Form::Name, "C:\\..\\LIST.ZIP"}, false},
      {"above the root after a missing directory", {Form::Name, "C:\\NODIR\\..\\..\\X.ZIP"}, false},
      {"a tail of Exec", {Form::Words, "C:\\OUT.TXT D:\\FILES\\NEW\\LIST.ZIP"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const ChildArgument parts[] = {{Form::Name, "C:\\OUT.TXT"}, c.Part};
    uint16_t exitCode = 999;
    const uint16_t code = c.ThroughExec ? station.Exec("C:\\REPORT.SH", c.Part.Text, exitCode)
                                        : station.ExecArguments("C:\\REPORT.SH", parts, exitCode);
    EXPECT_EQ(code, DosPathNotFound);
    EXPECT_EQ(exitCode, 999);
    EXPECT_EQ(station.GetExtendedError().Code, DosPathNotFound);
    EXPECT_FALSE(std::filesystem::exists(dir / "OUT.TXT")) << "the child did not run";
  }
}

// A name whose directories do not exist has a host path all the same: the
// directories that exist are resolved (without regard to case), the rest
// follows as written. The child may make them, or report its own error.
TEST_F(ChildProgram, ANameInMissingDirectoriesReachesTheChild) {
  Script("report.sh", ReportingChild);
  std::filesystem::create_directories(dir / "Files");
  using Form = ChildArgument::Form;
  const ChildArgument parts[] = {
      {Form::Name, "C:\\OUT.TXT"},
      {Form::Name, "C:\\FILES\\New\\Sub\\LIST.ZIP"},
      {Form::Words, "-b C:\\TEMP\\WORK"},
      {Form::Name, "C:\\NODIR\\..\\LIST.ZIP"},  // ".." within the drive
  };
  uint16_t exitCode = 0;
  ASSERT_EQ(station.ExecArguments("C:\\REPORT.SH", parts, exitCode), DosOk);
  EXPECT_EQ(exitCode, 7);
  const std::string expected = "[" + (dir / "Files/New/Sub/LIST.ZIP") + "]\n[-b]\n[" +
                               (dir / "TEMP/WORK") + "]\n[" + (dir / "LIST.ZIP") + "]\n";
  EXPECT_EQ(ReadReport(dir / "OUT.TXT").Arguments, expected);
  EXPECT_FALSE(std::filesystem::exists(dir / "Files/New")) << "nothing made on the way";
}

// A program name without any separator is first a file of that name in the
// current directory, matched without regard to case as every name is, and
// only then a program along PATH.
TEST_F(ChildProgram, ABareProgramNameIsLookedForInTheCurrentDirectoryFirst) {
  Script("TRUE", "#!/bin/sh\n: > \"$1\"\nexit 9\n");
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  uint16_t here = 0;
  const uint16_t codeHere = station.Exec("true", "C:\\RAN.TXT", here);
  std::filesystem::current_path(cwd);
  EXPECT_EQ(codeHere, DosOk);
  EXPECT_EQ(here, 9) << "the file in the current directory, not /bin/true";
  EXPECT_TRUE(std::filesystem::exists(dir / "RAN.TXT"));

  uint16_t elsewhere = 9;
  EXPECT_EQ(station.Exec("true", "", elsewhere), DosOk);
  EXPECT_EQ(elsewhere, 0) << "found along PATH from another directory";
}

// Along PATH only an executable regular file counts, and an empty entry is
// the current directory.
TEST_F(ChildProgram, FindOnPath) {
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::create_directories(dir / "plain");
  std::filesystem::create_directories(dir / "dirs/prog");
  Script("bin/prog", "#!/bin/sh\n");
  Script("plain/prog", "#!/bin/sh\n", 0644);
  struct Case {
    const char* Path;  // nullptr: no PATH at all
    std::string Found;
  };
  const Case cases[] = {
      {"", "./prog"},                  // one empty entry
      {"/nonexistent:", "./prog"},     // an empty last entry
      {"::/nonexistent", "./prog"},    // empty first entries
      {"plain:dirs:bin", "bin/prog"},  // neither a file without x nor a directory
      {"plain:dirs", ""},              // nothing executable
      {nullptr, ""},                   // no PATH
  };
  const char* saved = std::getenv("PATH");
  const std::string savedPath = saved != nullptr ? saved : "";
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  std::filesystem::copy_file(dir / "bin/prog", dir / "prog");
  for (const Case& c : cases) {
    if (c.Path != nullptr) {
      ::setenv("PATH", c.Path, 1);
    } else {
      ::unsetenv("PATH");
    }
    EXPECT_EQ(FindOnPath("prog"), c.Found) << (c.Path != nullptr ? c.Path : "no PATH");
  }
  std::filesystem::current_path(cwd);
  if (saved != nullptr) ::setenv("PATH", savedPath.c_str(), 1);
}

TEST_F(ChildProgram, StartsWithDefaultSignalDispositions) {
  Script("report.sh", ReportingChild);
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGUSR1, &ignore, &previous);
  sigset_t blocked, before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  ::sigprocmask(SIG_BLOCK, &blocked, &before);
  uint16_t exitCode = 0;
  const uint16_t code = station.Exec("C:\\report.sh", "C:\\SIGNALS.TXT", exitCode);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  ::sigaction(SIGUSR1, &previous, nullptr);
  ASSERT_EQ(code, DosOk);
  const Report report = ReadReport(dir / "SIGNALS.TXT");
  EXPECT_EQ(report.Blocked, 0u);
  EXPECT_EQ(report.Ignored, 0u);
}

TEST_F(ChildProgram, ExitStatusAndFailures) {
  Script("killed.sh", "#!/bin/sh\nkill -TERM $$\n");
  Script("plain.txt", "not a program\n", 0644);
  struct Case {
    const char* Program;
    uint16_t Code;
    uint16_t ExitCode;
  };
  const Case cases[] = {
      {"C:\\KILLED.SH", DosOk, 128 + SIGTERM},
      {"true", DosOk, 0},  // found along PATH
      {"false", DosOk, 1},
      {"C:\\NOPE.EXE", DosFileNotFound, 0},
      {"C:\\NODIR\\PACK.EXE", DosPathNotFound, 0},
      {"Q:\\PACK.EXE", DosPathNotFound, 0},
      {"no-such-program-anywhere", DosFileNotFound, 0},
      {"C:\\PLAIN.TXT", DosAccessDenied, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Program);
    uint16_t exitCode = 999;
    EXPECT_EQ(station.Exec(c.Program, "", exitCode), c.Code);
    if (c.Code == DosOk) {
      EXPECT_EQ(exitCode, c.ExitCode);
    } else {
      EXPECT_EQ(exitCode, 999);
      EXPECT_EQ(station.GetExtendedError().Code, c.Code);
    }
  }
}

TEST_F(ChildProgram, InheritsNoHandleOfTheStation) {
  Script("fds.sh", "#!/bin/sh\nfor f in /proc/self/fd/*; do readlink \"$f\"; done > \"$1\"\n");
  uint16_t open = 0, created = 0;
  WriteHostFile(dir / "HELD.DAT", "x");
  ASSERT_EQ(station.Open("C:\\HELD.DAT", AccessReadWrite | ShareDenyNone, open), DosOk);
  ASSERT_EQ(station.Create("C:\\MADE.DAT", 0, created), DosOk);
  uint16_t exitCode = 0;
  ASSERT_EQ(station.Exec("C:\\fds.sh", "C:\\FDS.TXT", exitCode), DosOk);
  const std::string descriptors = ReadHostFile(dir / "FDS.TXT");
  EXPECT_NE(descriptors.find("FDS.TXT"), std::string::npos);  // the report itself
  EXPECT_EQ(descriptors.find("HELD.DAT"), std::string::npos);
  EXPECT_EQ(descriptors.find("MADE.DAT"), std::string::npos);
  EXPECT_EQ(station.Close(open), DosOk);
  EXPECT_EQ(station.Close(created), DosOk);
}

TEST_F(ChildProgram, HandsTheScreenToTheChildAndTakesItBack) {
  Console console(std::make_unique<MemoryConsoleDevice>());
  station.SetConsole(&console);
  Script("report.sh", ReportingChild);
  uint16_t exitCode = 0;
  ASSERT_EQ(station.Exec("C:\\report.sh", "C:\\OUT.TXT", exitCode), DosOk);
  EXPECT_EQ(MemoryConsoleDevice::Of(console).SuspendCalls(), 1);
  EXPECT_EQ(MemoryConsoleDevice::Of(console).ResumeCalls(), 1);
  EXPECT_EQ(&station.GetConsole(), &console);
  station.SetConsole(nullptr);
}

}  // namespace
}  // namespace platform
