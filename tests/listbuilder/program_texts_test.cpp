// --help and --version of the three installed programs, run as real
// processes: the version in the GNU form, and a text that cannot be written
// (a full disk, a closed standard output) ends the program with an error.
#include <gtest/gtest.h>

#include <string>

#include "tests/listbuilder/run_support.h"
#include "zentorix_version.h"

namespace listbuilder_test {
namespace {

struct Program {
  std::string Name;
  int WriteFailed;  // the exit code when standard output takes nothing
};

const Program Programs[] = {{"zentorix", 101}, {"isamtool", 2}, {"zentorix-demo", 1}};

// Runs PROGRAM OPTION with its standard output redirected as REDIRECT says.
RunResult RunRedirected(const std::string& program, const std::string& option,
                        const std::string& redirect) {
  RunRequest request;
  request.Argv = {"/bin/sh", "-c", "exec \"$0\" \"$1\" " + redirect,
                  (BinaryDir() / program).string(), option};
  return RunProgram(request);
}

TEST(ProgramTexts, VersionInTheGnuForm) {
  for (const Program& program : Programs) {
    SCOPED_TRACE(program.Name);
    const RunResult run = RunRedirected(program.Name, "--version", "");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Err, "");
    EXPECT_TRUE(run.Out.starts_with(program.Name + " " + std::string(ZentorixVersion) + "\n"))
        << run.Out;
    EXPECT_NE(run.Out.find("\nCopyright (C) 2026 The zentorix developers\n"), std::string::npos)
        << run.Out;
    EXPECT_NE(run.Out.find("\nLicense MIT: <https://opensource.org/licenses/MIT>.\n"),
              std::string::npos)
        << run.Out;
  }
}

TEST(ProgramTexts, AFailedWriteOfHelpOrVersionIsAnError) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
  struct Case {
    std::string Redirect;
    std::string Reason;  // what standard error says after "write error"
  };
  const Case cases[] = {{">/dev/full", ": No space left on device\n"},
                        {">&-", ": Bad file descriptor\n"}};
  for (const Program& program : Programs) {
    for (const std::string option : {"--help", "--version"}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(program.Name + " " + option + " " + c.Redirect);
        const RunResult run = RunRedirected(program.Name, option, c.Redirect);
        EXPECT_EQ(run.ExitCode, program.WriteFailed);
        EXPECT_EQ(run.Err, program.Name + ": write error" + c.Reason);
      }
    }
  }
}

}  // namespace
}  // namespace listbuilder_test
