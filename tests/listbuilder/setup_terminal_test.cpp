// The setup screen of a run whose output is redirected while its input is a
// terminal (tmux): the screen comes up on the terminal and the run's lines
// go to the file; without a terminal to open, the run says why and ends.
#include <gtest/gtest.h>

#include <string>

#include "tests/listbuilder/bbs_fixture.h"
#include "tests/listbuilder/tmux_support.h"

namespace listbuilder_test {
namespace {

constexpr const char* EndMarker = "ZENTORIX ENDED ";

class SetupOnTheTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    tmux_ = FindInPath("tmux");
    if (tmux_.empty()) GTEST_SKIP() << "the terminal tests need tmux (Debian package tmux)";
    BbsFixture fixture;
    fixture.Records = {FixtureRecord(1, "ONE.ZIP", 1000, "The only file")};
    WriteFixture(dir_.Path(), fixture);
    fs::remove(dir_ / "ZENTORIX.CFG");  // the setup screen is needed
  }

  // The program with its standard output (and errors) in files, `before`
  // in front of it; then the exit code on the pane.
  std::string Command(const std::string& before) const {
    return before + "'" + (BinaryDir() / "zentorix").string() + "' >run.log 2>err.log; printf '" +
           EndMarker + "%s' \"$?\"; exec sleep 600";
  }

  std::string tmux_;
  ScratchDir dir_;
};

TEST_F(SetupOnTheTerminal, TheScreenAsksOnTheTerminalAndTheRunWritesIntoTheFile) {
  TmuxPane pane(tmux_, dir_.Path(), Command(""));
  ASSERT_TRUE(pane.WaitForText(5, 6, "1. Full Path to MAKEVANT.DAT: ")) << pane.Row(6);
  EXPECT_TRUE(pane.WaitForText(20, 4, "Configuration File Name: ZENTORIX.CFG"));
  pane.Answer("C:\\BBS");
  for (const char* answer : {"", "N", "/bin/true", "list.zip", "C:\\LISTS", "LIST.TXT", "N", "S"}) {
    pane.Answer(answer);
  }
  ASSERT_TRUE(pane.WaitForAnywhere("Press \"C\" to Continue"));
  pane.Type("C");
  ASSERT_TRUE(pane.WaitForAnywhere(std::string(EndMarker) + "0")) << pane.Row(1);
  // The settings were written; the run's lines are in the file, the
  // questions are not.
  EXPECT_TRUE(fs::exists(dir_ / "ZENTORIX.CFG"));
  const std::string log = ReadWhole(dir_ / "run.log");
  EXPECT_NE(log.find("Finishing Up..."), std::string::npos) << log;
  EXPECT_EQ(log.find("Full Path to MAKEVANT.DAT"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(dir_ / "LISTS" / "LIST.TXT"));
}

TEST_F(SetupOnTheTerminal, WithoutATerminalToOpenTheRunSaysWhy) {
  // A session of its own has no controlling terminal: /dev/tty does not
  // open, though standard input is still the terminal.
  const std::string setsid = FindInPath("setsid");
  if (setsid.empty()) GTEST_SKIP() << "the test needs setsid (Debian package util-linux)";
  TmuxPane pane(tmux_, dir_.Path(), Command("'" + setsid + "' -w "));
  ASSERT_TRUE(pane.WaitForAnywhere(std::string(EndMarker) + "1")) << pane.Row(1);
  const std::string err = ReadWhole(dir_ / "err.log");
  EXPECT_NE(err.find("The setup screen has no terminal to ask on"), std::string::npos) << err;
  EXPECT_NE(err.find("No configuration file was written."), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(dir_ / "ZENTORIX.CFG"));
  EXPECT_EQ(ReadWhole(dir_ / "run.log").find("Full Path"), std::string::npos);
}

}  // namespace
}  // namespace listbuilder_test
