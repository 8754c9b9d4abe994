#include "listbuilder/command_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "listbuilder/json_catalogue.h"

namespace listbuilder {
namespace {

TEST(CommandLine, WhatTheArgumentsAskFor) {
  const struct {
    std::vector<std::string> Arguments;
    ProgramRequest Request;
    const char* ConfigFile;  // when the request is Run
  } cases[] = {
      {{}, ProgramRequest::Run, "ZENTORIX.CFG"},
      {{""}, ProgramRequest::Run, "ZENTORIX.CFG"},
      {{"", "B.CFG"}, ProgramRequest::Run, "ZENTORIX.CFG"},
      {{"A.CFG", "B.CFG"}, ProgramRequest::Run, "A.CFG"},
      {{"C:\\A-VERY-LONG-NAME.CFG"}, ProgramRequest::Run, "C:\\A-VERY-LONG-NAME.CFG"},
      {{"-"}, ProgramRequest::Run, "-"},
      {{"--help"}, ProgramRequest::Help, ""},
      {{"--help", "A.CFG"}, ProgramRequest::Help, ""},
      {{"--version"}, ProgramRequest::Version, ""},
      // Options may follow the name, as GNU programs take them.
      {{"A.CFG", "--help"}, ProgramRequest::Help, ""},
      {{"A.CFG", "--version", "--bogus"}, ProgramRequest::Version, ""},
      // Unknown options are refused, short ones and wrong case too.
      {{"-x"}, ProgramRequest::Refused, ""},
      {{"-h"}, ProgramRequest::Refused, ""},
      {{"--HELP"}, ProgramRequest::Refused, ""},
      {{"A.CFG", "--bogus"}, ProgramRequest::Refused, ""},
      {{"--bogus", "--help"}, ProgramRequest::Refused, ""},
      {{"./--help"}, ProgramRequest::Run, "./--help"},
      {{"./-x"}, ProgramRequest::Run, "./-x"},
      // "--" ends the options: the next argument is the file, whatever it is.
      {{"--", "--help"}, ProgramRequest::Run, "--help"},
      {{"--", "-x", "B.CFG"}, ProgramRequest::Run, "-x"},
      {{"--"}, ProgramRequest::Run, "ZENTORIX.CFG"},
      {{"--", "--"}, ProgramRequest::Run, "--"},
      {{"--html=p.html", "--", "-x"}, ProgramRequest::Run, "-x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arguments.empty() ? "(none)" : c.Arguments.front());
    EXPECT_EQ(RequestFrom(c.Arguments), c.Request);
    if (c.Request == ProgramRequest::Run) {
      EXPECT_EQ(ConfigFileNameFrom(c.Arguments), c.ConfigFile);
    }
  }
}

// Option values as the run gets them: a table of command lines and what
// they must give, independently spelled out.
TEST(CommandLine, OptionsAndTheirValues) {
  const struct {
    std::vector<std::string> Arguments;
    std::function<void(const RunOptions&)> Check;
  } cases[] = {
      {{"--output=NEW.TXT", "--new-days=7"},
       [](const RunOptions& o) {
         EXPECT_EQ(o.TextOutput, "NEW.TXT");
         EXPECT_EQ(o.NewDays, 7);
         EXPECT_FALSE(o.WritesConfiguredListing());
         // Today (2 March 2000) and the six days before it.
         const SelectionChoice choice = o.Choice(36585);
         EXPECT_EQ(choice.FirstDay, 36579);
       }},
      {{"--output", "NEW.TXT", "--new-since", "1994-12-01"},
       [](const RunOptions& o) {
         EXPECT_EQ(o.TextOutput, "NEW.TXT");
         EXPECT_EQ(o.NewSince, 34667);  // 7 March 1994 is 34398
         EXPECT_EQ(o.Choice(40000).FirstDay, 34667);
       }},
      {{"--new-days=65535", "--html=-"},
       [](const RunOptions& o) {
         EXPECT_EQ(o.Choice(100).FirstDay, 0);  // before the first day: all of them
         EXPECT_TRUE(o.UsesStandardOutput());
       }},
      {{"--areas=1-4, 20", "--exclude-files=*.GIF,README.*", "--exclude-files=A?.ZIP",
        "--output=-"},
       [](const RunOptions& o) {
         ASSERT_TRUE(o.Areas);
         for (int area : {1, 2, 3, 4, 20}) EXPECT_TRUE(o.Areas->test(area)) << area;
         for (int area : {0, 5, 19, 21}) EXPECT_FALSE(o.Areas->test(area)) << area;
         EXPECT_EQ(o.ExcludedNames, (std::vector<std::string>{"*.GIF", "README.*", "A?.ZIP"}));
       }},
      {{"--listing", "--utf8", "--line-ends=lf", "NIGHTLY.CFG"},
       [](const RunOptions& o) {
         EXPECT_TRUE(o.WritesConfiguredListing());
         EXPECT_TRUE(o.Form.Utf8);
         EXPECT_EQ(o.Form.Ends, LineEnds::Lf);
         EXPECT_EQ(o.ConfigFileName, "NIGHTLY.CFG");
       }},
      {{"--html=p.html", "--output=-"},
       [](const RunOptions& o) {
         EXPECT_FALSE(o.WritesConfiguredListing());
         EXPECT_FALSE(o.Choice(0).Narrowed());
       }},
      {{},
       [](const RunOptions& o) {
         EXPECT_TRUE(o.WritesConfiguredListing());
         EXPECT_FALSE(o.UsesStandardOutput());
         EXPECT_FALSE(o.Form.Converted());
       }},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const std::string& a : c.Arguments) trace += a + " ";
    SCOPED_TRACE(trace);
    const CommandLine line = ParseCommandLine(c.Arguments);
    ASSERT_EQ(line.Request, ProgramRequest::Run) << line.Refusal;
    c.Check(line.Options);
  }
}

// Every refusal names what is wrong; the run never starts.
TEST(CommandLine, RefusalsNameTheValueThatIsWrong) {
  const struct {
    std::vector<std::string> Arguments;
    const char* Says;  // a part of the refusal
  } cases[] = {
      {{"--bogus"}, "unknown option \"--bogus\""},
      {{"-o", "x"}, "unknown option \"-o\""},
      {{"--output"}, "--output needs a value"},
      {{"--output="}, "--output needs a file name"},
      {{"--utf8=yes", "--output=x"}, "--utf8 takes no value"},
      {{"--new-since=2024-02-30", "--output=x"}, "\"2024-02-30\" is no date"},
      {{"--new-since=24-02-01", "--output=x"}, "\"24-02-01\" is no date"},
      {{"--new-since=2024-2-01x", "--output=x"}, "is no date"},
      {{"--new-since=1899-12-31", "--output=x"}, "is no date"},
      {{"--new-days=0", "--output=x"}, "\"0\" is no number of days"},
      {{"--new-days=-3", "--output=x"}, "\"-3\" is no number of days"},
      {{"--new-days=7d", "--output=x"}, "\"7d\" is no number of days"},
      {{"--new-days=65536", "--output=x"}, "is no number of days"},
      {{"--areas=1-4,x5", "--output=x"}, "\"x5\" is no area number"},
      {{"--areas=8-5", "--output=x"}, "\"8-5\" ends below its start"},
      {{"--areas=0", "--output=x"}, "\"0\" is no area number"},
      {{"--areas=65536", "--output=x"}, "\"65536\" is no area number"},
      {{"--areas=1--3", "--output=x"}, "\"1--3\" is no range"},
      {{"--areas= , ", "--output=x"}, "names no area"},
      {{"--exclude-files=*.GIF,,X", "--output=x"}, "an empty pattern"},
      {{"--exclude-files=C:\\*.GIF", "--output=x"}, "is no file name pattern"},
      {{"--line-ends=cr", "--output=x"}, "\"cr\" is no line end"},
      {{"--new-days=7"}, "need an output"},
      {{"--utf8"}, "need an output"},
      {{"--utf8", "--html=p.html"}, "--utf8 and --line-ends are for the text listing"},
      {{"--new-days=1", "--new-since=2000-01-01", "--output=x"}, "give one of them"},
      {{"--output=-", "--html=-"}, "only one output can go to standard output"},
      {{"--output=-", "--listing"}, "--listing runs the compression program"},
      {{"--output=a", "--html=a"}, "the same file \"a\""},
      {{"--output=a", "--output=b"}, "--output is given more than once"},
      {{"--areas=1", "--areas=2", "--output=x"}, "--areas is given more than once"},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const std::string& a : c.Arguments) trace += a + " ";
    SCOPED_TRACE(trace);
    const CommandLine line = ParseCommandLine(c.Arguments);
    ASSERT_EQ(line.Request, ProgramRequest::Refused);
    EXPECT_NE(line.Refusal.find(c.Says), std::string::npos) << line.Refusal;
    const std::string text = RefusalText(line.Refusal);
    EXPECT_TRUE(text.starts_with("zentorix: " + line.Refusal + "\nUsage: zentorix")) << text;
  }
}

TEST(CommandLine, JsonIsRefusedOnlyWhereItWasNotBuilt) {
  for (const char* option : {"--json=c.json", "--json-lines=c.jsonl"}) {
    const CommandLine line = ParseCommandLine(std::vector<std::string>{option});
    if (JsonCatalogueBuilt()) {
      EXPECT_EQ(line.Request, ProgramRequest::Run) << line.Refusal;
    } else {
      ASSERT_EQ(line.Request, ProgramRequest::Refused);
      EXPECT_NE(line.Refusal.find("built without JSON support"), std::string::npos);
    }
  }
}

TEST(CommandLine, TheUsageNamesTheArgumentsTheOptionsTheDrivesAndTheExitCodes) {
  const std::string usage = UsageText();
  for (const char* text : {"Usage: zentorix [OPTION]... [CONFIG-FILE]",
                           "ZENTORIX.CFG",
                           "--",
                           "ZENTORIX_DRIVE_X",
                           "Exit codes:",
                           "IsamError : ",
                           "Runtime error ",
                           "\n  0 ",
                           "\n  1 ",
                           "\n  2 ",
                           "\n  13 ",
                           "\n  240 ",
                           "ZENTORIX_EMS",
                           "zentorix(1)",
                           "--new-days=N",
                           "--new-since=DATE",
                           "--areas=LIST",
                           "--exclude-files=PATTERNS",
                           "--output=FILE",
                           "--json=FILE",
                           "--json-lines=FILE",
                           "--html=FILE",
                           "--listing",
                           "--utf8",
                           "--line-ends=crlf|lf"}) {
    EXPECT_NE(usage.find(text), std::string::npos) << text;
  }
  // Every line fits a terminal of 80 columns without touching its last one.
  std::size_t start = 0;
  while (start < usage.size()) {
    const std::size_t end = usage.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the text ends with a line end";
    EXPECT_LT(end - start, 80u) << usage.substr(start, end - start);
    start = end + 1;
  }
  EXPECT_TRUE(VersionText().starts_with("zentorix ")) << VersionText();
  EXPECT_TRUE(VersionText().ends_with("\n"));
}

}  // namespace
}  // namespace listbuilder
