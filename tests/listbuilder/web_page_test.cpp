// The web page in a real browser: build/bin/zentorix --html writes it from a
// small BBS, headless Chromium (the distribution's) loads it from the file,
// runs its script and hands back the DOM it built; the filter is given in
// the address (#q=TEXT), as a link to a filtered page gives it. The
// browser's log must hold no console message (the page writes none; a
// script error would be one), a screenshot is taken, and tidy (HTML5) finds
// nothing to report. Each Chromium start costs about a second.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/listbuilder/bbs_fixture.h"

namespace listbuilder_test {
namespace {

using listbuilder::FileRecord;

struct Browser {
  std::string Program;
  fs::path Profile;  // a fresh user data directory

  // Chromium's flags for a headless run on a machine without a network.
  std::vector<std::string> Argv() const {
    std::vector<std::string> argv = {"/usr/bin/timeout",
                                     "120",
                                     Program,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--enable-logging=stderr",
                                     "--v=0",
                                     "--user-data-dir=" + Profile.string()};
    if (::geteuid() == 0)
      argv.push_back("--no-sandbox");  // Chromium will not start as root otherwise
    return argv;
  }

  RunResult DumpDom(const std::string& url) const {
    RunRequest request;
    request.Argv = Argv();
    request.Argv.push_back("--dump-dom");
    request.Argv.push_back(url);
    return RunProgram(request);
  }

  RunResult Screenshot(const std::string& url, const fs::path& png) const {
    RunRequest request;
    request.Argv = Argv();
    request.Argv.push_back("--window-size=1200,900");
    request.Argv.push_back("--screenshot=" + png.string());
    request.Argv.push_back(url);
    return RunProgram(request);
  }
};

// The lines of the browser's log that come from the page's console.
std::vector<std::string> ConsoleLines(const std::string& log) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    if (line.find("CONSOLE") != std::string::npos) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

BbsFixture PageFixture() {
  BbsFixture f;
  f.Config.ExcludeAreas.Assign("5");
  f.Records = {
      FixtureRecord(1, "ONE.ZIP", 100, "Plain one"),
      FixtureRecord(1, "README.TXT", 300, "Caf\x82 \xC9\xCD\xBB box"),
      FixtureRecord(2, "README", 400, "no extension"),
      FixtureRecord(2, "EVIL.ZIP", 500, "<script>alert(1)</script> & \"quotes\""),
      FixtureRecord(3, "MODEM.ZIP", 700, "Comms"),
      FixtureRecord(5, "HIDDEN.ZIP", 800, "an excluded area"),
  };
  f.HeaderFiles = {
      {1, "\x1B[1;33m\xC9\xCD\xCD\xBB\x1B[0m\r\n\xBA Hi \xBA\r\n\xC8\xCD\xCD\xBC\r\n"}};
  return f;
}

class WebPage : public ::testing::Test {
 protected:
  void SetUp() override {
    browser_.Program = FindInPath("chromium");
    if (browser_.Program.empty() || !fs::exists("/usr/bin/timeout")) {
      GTEST_SKIP() << "the browser tests need Chromium (Debian package chromium)";
    }
    browser_.Profile = dir_ / "profile";
    WriteFixture(dir_.Path(), PageFixture());
    const RunResult run = RunZentorix(dir_.Path(), {"--html=PAGE.HTML"});
    ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    url_ = "file://" + (dir_ / "PAGE.HTML").string();
  }

  ScratchDir dir_;
  Browser browser_;
  std::string url_;
};

TEST_F(WebPage, TheBrowserShowsEveryFileAndTheFilterNarrowsTheList) {
  const RunResult all = browser_.DumpDom(url_);
  ASSERT_EQ(all.ExitCode, 0) << all.Err;
  const std::string& dom = all.Out;
  // Every listed file is a row; the excluded one is not.
  EXPECT_EQ(Count(dom, "<tr><td>"), 5u) << dom;
  for (const char* name : {"ONE.ZIP", "README.TXT", "README", "EVIL.ZIP", "MODEM.ZIP"}) {
    EXPECT_NE(dom.find("<tr><td>" + std::string(name) + "</td>"), std::string::npos) << name;
  }
  EXPECT_EQ(dom.find("HIDDEN.ZIP"), std::string::npos);
  // The script ran: the filter is shown and counts the files.
  EXPECT_NE(dom.find("<output id=\"shown\" for=\"q\">5 files</output>"), std::string::npos) << dom;
  EXPECT_EQ(dom.find("<form id=\"filter\" role=\"search\" hidden"), std::string::npos);
  // The description's markup is text; the header keeps its box drawing.
  EXPECT_NE(dom.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; \"quotes\""), std::string::npos);
  EXPECT_NE(dom.find("<pre class=\"header\">\u2554\u2550\u2550\u2557\n\u2551 Hi \u2551\n"
                     "\u255A\u2550\u2550\u255D</pre>"),
            std::string::npos)
      << dom;
  EXPECT_NE(dom.find("Caf\u00E9 \u2554\u2550\u2557 box"), std::string::npos);
  EXPECT_EQ(ConsoleLines(all.Err), std::vector<std::string>{}) << all.Err;

  // #q=readme keeps the two README rows, hides the others and the section
  // left without a row.
  const RunResult filtered = browser_.DumpDom(url_ + "#q=readme");
  ASSERT_EQ(filtered.ExitCode, 0) << filtered.Err;
  const std::string& narrow = filtered.Out;
  EXPECT_EQ(Count(narrow, "<tr><td>"), 2u) << narrow;  // rows still shown
  EXPECT_EQ(Count(narrow, "<tr hidden=\"\"><td>"), 3u) << narrow;
  EXPECT_NE(narrow.find("<tr><td>README.TXT</td>"), std::string::npos);
  EXPECT_NE(narrow.find("<tr><td>README</td>"), std::string::npos);
  EXPECT_NE(narrow.find("<section id=\"s3\" data-area=\"3\" hidden=\"\">"), std::string::npos)
      << narrow;
  EXPECT_NE(narrow.find("2 of 5 files"), std::string::npos);
  EXPECT_EQ(ConsoleLines(filtered.Err), std::vector<std::string>{}) << filtered.Err;
}

TEST_F(WebPage, AScriptErrorWouldShowInTheLog) {
  // The check of the log can fail: a page whose script throws.
  WriteWhole(dir_ / "BROKEN.HTML",
             "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>x</title>"
             "</head><body><script>undefinedFunction();</script></body></html>\n");
  const RunResult broken = browser_.DumpDom("file://" + (dir_ / "BROKEN.HTML").string());
  EXPECT_FALSE(ConsoleLines(broken.Err).empty()) << broken.Err;
}

TEST_F(WebPage, AScreenshotAndAValidPage) {
  const fs::path png = dir_ / "PAGE.PNG";
  const RunResult shot = browser_.Screenshot(url_, png);
  ASSERT_EQ(shot.ExitCode, 0) << shot.Err;
  const std::string image = ReadWhole(png);
  ASSERT_GT(image.size(), 8000u);
  EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1A\n");

  const std::string tidy = FindInPath("tidy");
  if (tidy.empty()) GTEST_SKIP() << "the HTML check needs tidy (Debian package tidy)";
  RunRequest request;
  request.Argv = {tidy, "-q", "-e", (dir_ / "PAGE.HTML").string()};
  const RunResult checked = RunProgram(request);
  EXPECT_EQ(checked.ExitCode, 0) << checked.Err;  // 1: warnings, 2: errors
  EXPECT_EQ(checked.Err, "");
}

}  // namespace
}  // namespace listbuilder_test
