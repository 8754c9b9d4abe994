// The README's wrapper for unattended runs mails the log when a line of the
// run says that a step did not happen. Its grep pattern, read from
// README.md, is tried here on the program's own messages: it must match
// every line of a step not done and no line of a run that went well.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "listbuilder/listing_format.h"
#include "listbuilder/messages.h"
#include "listbuilder/program_stops.h"

namespace listbuilder {
namespace {

// The extended regular expression of the wrapper's "grep -Eq '...'".
std::string WrapperPattern() {
  const char* source = std::getenv("ZENTORIX_SOURCE");
  EXPECT_NE(source, nullptr) << "ctest sets ZENTORIX_SOURCE to the source tree";
  if (source == nullptr) return {};
  std::ifstream in(std::filesystem::path(source) / "README.md", std::ios::binary);
  const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string start = "grep -Eq '";
  const std::size_t at = readme.find(start);
  EXPECT_NE(at, std::string::npos) << "the README's wrapper greps with -Eq";
  if (at == std::string::npos) return {};
  const std::size_t from = at + start.size();
  const std::size_t to = readme.find('\'', from);
  EXPECT_EQ(readme.find(start, from), std::string::npos) << "one pattern only";
  return readme.substr(from, to - from);
}

std::string S(std::string_view text) {
  return std::string(text);
}

TEST(UnattendedWrapper, ThePatternCatchesEveryLineOfAStepNotDone) {
  const std::regex pattern(WrapperPattern(), std::regex::extended);
  const std::string number = "10330";
  // Each line as the program writes it.
  const std::vector<std::string> lines = {
      IsamErrorLine(9903),
      S(RecordNotReadLabel) + "17" + S(RecordNotReadText) + "10190",
      InvalidAreaLine("GONE.ZIP"),
      S(NoArchiveRecordLabel) + "ZENLIST.ZIP" + S(NoArchiveRecordText) + "C:\\LISTS\\",
      S(NotRunLabel) + "D:\\FILES\\ZENLIST.ZIP" + S(NotRunText) + "3" + S(NotRunTrailer),
      S(NotStartedLabel) + "/usr/bin/zipp" + S(NotStartedText) + "2" + S(NotStartedTrailer),
      S(ExitStatusLabel) + "12" + S(ExitStatusTrailer),
      S(CannotReopen) + "10355",
      S(CannotLockAll) + number,
      S(LockPreventsFreshen),
      S(CannotGetRec) + "10070",
      S(CannotPutRec) + "10075",
      S(KeysKept),
      S(NewKeyNotAdded) + "10003",
      S(OldKeyKept),
      S(OldKeyNotPutBack) + "10003",
      S(OldKeyNotFound) + "10220",
      S(StaleKeyKept) + "10004",
      S(NotErasedLabel) + "C:\\LISTS\\NULL" + S(NotErasedText),
      S(RecordTooLongLabel) + "400" + S(RecordTooLongText),
      S(SetupInputEnded),
  };
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::regex_search(line, pattern)) << "not caught: " << line;
  }
}

TEST(UnattendedWrapper, ThePatternPassesTheLinesOfARunThatWentWell) {
  const std::regex pattern(WrapperPattern(), std::regex::extended);
  const std::vector<std::string> lines = {
      S(CreditLine),
      S(InitialisingText),
      S(BannerLine1),
      S(BannerLine2),
      S(ConfigNameLabel) + "NIGHTLY.CFG",
      S(ProgressLabel),
      "10%",
      S(FullPercent),
      S(FinishingUp),
      S(StaleKeyRemoved),
      "",
  };
  for (const std::string& line : lines) {
    EXPECT_FALSE(std::regex_search(line, pattern)) << "caught: " << line;
  }
}

}  // namespace
}  // namespace listbuilder
