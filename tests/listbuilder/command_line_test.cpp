/*
 * Two tables check how the program reads its arguments and what its texts say. Each row of
 * arguments goes first through the function that picks the request and, when that request is to
 * run, also through the one that picks the configuration file, so both must agree on the same
 * list. The second test searches the usage text for the pieces an operator relies on and measures
 * its lines.
 */
#include "listbuilder/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace listbuilder {
namespace {

TEST(CommandLine, WhatTheArgumentsAskFor) {
  const struct {
    std::vector<std::string> Arguments;
    ProgramRequest Request;
    // Rows that ask for help or the version hold "" here, and it is not compared.
    const char* ConfigFile;  // when the request is Run
  } cases[] = {
      {{}, ProgramRequest::Run, "ZENTORIX.CFG"},
      {{""}, ProgramRequest::Run, "ZENTORIX.CFG"},
      {{"", "B.CFG"}, ProgramRequest::Run, "ZENTORIX.CFG"},
      {{"A.CFG", "B.CFG"}, ProgramRequest::Run, "A.CFG"},
      {{"C:\\A-VERY-LONG-NAME.CFG"}, ProgramRequest::Run, "C:\\A-VERY-LONG-NAME.CFG"},
      {{"--help"}, ProgramRequest::Help, ""},
      {{"--help", "A.CFG"}, ProgramRequest::Help, ""},
      {{"--version"}, ProgramRequest::Version, ""},
      // Only the first argument is an option; every other name is a file.
      {{"A.CFG", "--help"}, ProgramRequest::Run, "A.CFG"},
      {{"-x"}, ProgramRequest::Run, "-x"},
      {{"-h"}, ProgramRequest::Run, "-h"},
      {{"--HELP"}, ProgramRequest::Run, "--HELP"},
      {{"./--help"}, ProgramRequest::Run, "./--help"},
      // "--" ends the options: the next argument is the file, whatever it is.
      {{"--", "--help"}, ProgramRequest::Run, "--help"},
      {{"--", "-x", "B.CFG"}, ProgramRequest::Run, "-x"},
      {{"--"}, ProgramRequest::Run, "ZENTORIX.CFG"},
      {{"--", "--"}, ProgramRequest::Run, "--"},
  };
  for (const auto& c : cases) {
    // An empty list has no front(), so the row without arguments gets a label of its own.
    SCOPED_TRACE(c.Arguments.empty() ? "(none)" : c.Arguments.front());
    EXPECT_EQ(RequestFrom(c.Arguments), c.Request);
    if (c.Request == ProgramRequest::Run) {
      EXPECT_EQ(ConfigFileNameFrom(c.Arguments), c.ConfigFile);
    }
  }
}

TEST(CommandLine, TheUsageNamesTheArgumentTheDrivesAndTheExitCodes) {
  const std::string usage = UsageText();
  // The exit codes are searched with the line end and the blanks around them, so "\n  1 " cannot
  // be satisfied by the line for 13.
  for (const char* text :
       {"Usage: zentorix [CONFIG-FILE]", "ZENTORIX.CFG", "--", "ZENTORIX_DRIVE_X",
        "Exit codes:", "IsamError : ", "Runtime error ", "\n  0 ", "\n  1 ", "\n  13 ", "\n  240 ",
        "ZENTORIX_EMS", "zentorix(1)"}) {
    EXPECT_NE(usage.find(text), std::string::npos) << text;
  }
  // Every line fits a terminal of 80 columns without touching its last one.
  std::size_t start = 0;
  while (start < usage.size()) {
    const std::size_t end = usage.find('\n', start);
    // This must stop the test: with npos the step end + 1 would wrap to 0 and the loop would start
    // over for ever.
    ASSERT_NE(end, std::string::npos) << "the text ends with a line end";
    EXPECT_LT(end - start, 80u) << usage.substr(start, end - start);
    start = end + 1;
  }
  EXPECT_TRUE(VersionText().starts_with("zentorix ")) << VersionText();
  EXPECT_TRUE(VersionText().ends_with("\n"));
}

}  // namespace
}  // namespace listbuilder
