// build/bin/zentorix with the options that choose files and write the
// catalogues, run as a real process on a small BBS: what each output holds
// against what the fixture wrote, the outputs of one run against each other,
// refused values, and the configured listing left alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#ifdef ZENTORIX_JSON
#include <nlohmann/json.hpp>
#endif

#include "tests/listbuilder/bbs_fixture.h"

namespace listbuilder_test {
namespace {

using listbuilder::FileRecord;

// The day of a DayNumber, worked out by the standard library's calendar.
std::string IsoDay(int dayNumber) {
  using namespace std::chrono;
  const year_month_day date{sys_days{year{1900} / January / 1} + days{dayNumber}};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

FileRecord Rec(uint16_t area, const std::string& name, int32_t size, int day,
               const std::string& description) {
  FileRecord record = FixtureRecord(area, name, size, description);
  record.FileDate = static_cast<listbuilder::DayNumber>(day);
  record.LastAccessDate = static_cast<listbuilder::DayNumber>(day + 3);
  record.DownloadCount = static_cast<uint16_t>(size / 100);
  return record;
}

// A description with what JSON escapes and what code page 437 shows as
// signs: its UTF-8 form, spelled out.
const std::string OddDescription = std::string("\x01\x1B[1m\x7F\xFF\0end \"q\" \\", 17);
const std::string OddDescriptionUtf8 = "\u263A\u2190[1m\u2302\u00A0 end \"q\" \\";

BbsFixture CatalogueFixture() {
  BbsFixture f;
  f.Config.ListingStyle = 'S';
  f.Config.ExcludeAreas.Assign("5");
  f.Records = {
      Rec(1, "ONE.ZIP", 100, 34398, "Plain one"),
      Rec(1, "PIC.GIF", 200, 34700, "A picture"),
      Rec(1, "README.TXT", 300, 34710, "Caf\x82 \xC9\xCD\xBB box"),
      Rec(2, "README", 400, 34720, "no extension"),
      Rec(2, "GAME.EXE", 500, 34398, OddDescription),
      Rec(3, "LIST.ZIP", 600, 34730, "the listing's own archive"),
      Rec(3, "MODEM.ZIP", 700, 34740, "Comms, new"),
      Rec(5, "HIDDEN.ZIP", 800, 34750, "an excluded area"),
      Rec(9, "LOST.ZIP", 900, 34760, "an area without a record"),
      Rec(1, "LATE.ZIP", 1000, 34770, "area 1 again"),
  };
  f.Records[1].PMarkerText.Assign("PASSWORD");
  f.Records[6].FileFlags = listbuilder::FileFlagFMark;
  // A box in code page 437 with ANSI colours around it.
  f.HeaderFiles = {{1, "\x1B[1;33m\xC9\xCD\xCD\xBB\x1B[0m\r\n\xBA Hi \xBA\r\n"}};
  return f;
}

const FileRecord* RecordNamed(const BbsFixture& f, const std::string& name) {
  for (const FileRecord& record : f.Records) {
    if (record.FileName.Str() == name) return &record;
  }
  return nullptr;
}

// The names of the entries of a single-line text listing, in order.
std::vector<std::string> ListedNames(const std::string& listing, const BbsFixture& f) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(start, end - start);
    start = end + 1;
    if (line.size() < 21 || line[12] != ' ') continue;
    std::string name = line.substr(0, 12);
    name.erase(name.find_last_not_of(' ') + 1);
    if (RecordNamed(f, name) != nullptr) names.push_back(name);
  }
  return names;
}

std::vector<std::string> DirectoryNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    names.push_back(entry.path().lexically_relative(dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The JSON Schema validator of the repository (schema/validate.py), with the
// distribution's Python, which has python3-jsonschema.
std::string SchemaCheck(const std::string& layout, const fs::path& file) {
  RunRequest request;
  request.Argv = {"/usr/bin/python3",
                  (fs::path(std::getenv("ZENTORIX_SOURCE")) / "schema" / "validate.py").string(),
                  layout, file.string()};
  const RunResult run = RunProgram(request);
  if (run.ExitCode == 0) return {};
  return "exit " + std::to_string(run.ExitCode) + ": " + run.Err;
}

bool SchemaValidatorPresent() {
  if (!fs::exists("/usr/bin/python3") || std::getenv("ZENTORIX_SOURCE") == nullptr) return false;
  RunRequest request;
  request.Argv = {"/usr/bin/python3", "-c", "import jsonschema"};
  return RunProgram(request).ExitCode == 0;
}

struct SelectionCase {
  const char* Name;
  std::vector<std::string> Options;
  std::vector<std::string> Listed;  // the names, in key 1 order
  int Sections;
};

const std::vector<SelectionCase>& SelectionCases() {
  static const std::vector<SelectionCase> cases = {
      {"every file the listing shows",
       {},
       {"ONE.ZIP", "PIC.GIF", "README.TXT", "README", "GAME.EXE", "MODEM.ZIP", "LOST.ZIP",
        "LATE.ZIP"},
       5},
      {"new since a day",
       {"--new-since=1995-01-01"},
       {"PIC.GIF", "README.TXT", "README", "MODEM.ZIP", "LOST.ZIP", "LATE.ZIP"},
       5},
      {"two areas",
       {"--areas=1-2"},
       {"ONE.ZIP", "PIC.GIF", "README.TXT", "README", "GAME.EXE", "LATE.ZIP"},
       3},
      {"wildcards, case-blind",
       {"--exclude-files=*.gif,readme.*"},
       {"ONE.ZIP", "GAME.EXE", "MODEM.ZIP", "LOST.ZIP", "LATE.ZIP"},
       5},
      {"all of them together",
       {"--areas=1 3", "--new-since=1995-01-01", "--exclude-files=late.zip"},
       {"PIC.GIF", "README.TXT", "MODEM.ZIP"},
       2},
      {"an excluded area stays out", {"--areas=5"}, {}, 0},
  };
  return cases;
}

class CatalogueRun : public ::testing::Test {
 protected:
  RunResult Zentorix(const BbsFixture& fixture, std::vector<std::string> options) {
    WriteFixture(dir_.Path(), fixture);
    return RunZentorix(dir_.Path(), std::move(options));
  }
  ScratchDir dir_;
};

TEST_F(CatalogueRun, EveryOutputShowsTheChosenRecordsInOrderWithTheirTotals) {
  const BbsFixture fixture = CatalogueFixture();
  for (const SelectionCase& c : SelectionCases()) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> options = c.Options;
    for (const char* output : {"--output=OUT.TXT", "--html=OUT.HTML"}) options.push_back(output);
#ifdef ZENTORIX_JSON
    options.push_back("--json=OUT.JSON");
    options.push_back("--json-lines=OUT.JSONL");
#endif
    const RunResult run = Zentorix(fixture, options);
    ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    const std::string text = ReadWhole(dir_ / "OUT.TXT");
    EXPECT_EQ(ListedNames(text, fixture), c.Listed);
    int64_t bytes = 0;
    for (const std::string& name : c.Listed) bytes += RecordNamed(fixture, name)->FileSize;

    // The web page: a row per file, a section per section.
    const std::string page = ReadWhole(dir_ / "OUT.HTML");
    std::size_t rows = 0;
    for (std::size_t at = page.find("<tr><td>"); at != std::string::npos;
         at = page.find("<tr><td>", at + 1)) {
      ++rows;
    }
    EXPECT_EQ(rows, c.Listed.size());
    EXPECT_NE(page.find("In all: " + std::to_string(c.Listed.size()) +
                        (c.Listed.size() == 1 ? " file, " : " files, ") + std::to_string(bytes)),
              std::string::npos);

    // Neither the configured listing nor the archive is touched, and no
    // temporary file is left.
    EXPECT_FALSE(fs::exists(dir_ / "LISTS" / "LIST.TXT"));
    for (const std::string& name : DirectoryNames(dir_.Path())) {
      EXPECT_FALSE(name.ends_with(".tmp")) << name;
    }

#ifdef ZENTORIX_JSON
    const nlohmann::json document = nlohmann::json::parse(ReadWhole(dir_ / "OUT.JSON"));
    EXPECT_EQ(document["bbs"]["name"], "Test Harbour BBS");
    EXPECT_EQ(document["bbs"]["inOperationSince"], "May 1992");
    std::vector<std::string> names;
    int64_t sectionBytes = 0;
    for (const nlohmann::json& section : document["sections"]) {
      int64_t files = 0;
      int64_t sum = 0;
      for (const nlohmann::json& file : section["files"]) {
        const std::string name = file["name"];
        names.push_back(name);
        const FileRecord& record = *RecordNamed(fixture, name);
        EXPECT_EQ(file["area"], record.AreaNumber);
        EXPECT_EQ(section["area"]["number"], record.AreaNumber);
        EXPECT_EQ(file["size"], record.FileSize);
        EXPECT_EQ(file["date"], IsoDay(record.FileDate));
        EXPECT_EQ(file["lastAccess"], IsoDay(record.LastAccessDate));
        EXPECT_EQ(file["downloads"], record.DownloadCount);
        EXPECT_EQ(file["pMark"], name == "PIC.GIF");
        EXPECT_EQ(file["fMark"], name == "MODEM.ZIP");
        ++files;
        sum += record.FileSize;
      }
      EXPECT_EQ(section["totals"]["files"], files);
      EXPECT_EQ(section["totals"]["bytes"], sum);
      sectionBytes += sum;
    }
    EXPECT_EQ(names, c.Listed);
    EXPECT_EQ(document["sections"].size(), static_cast<std::size_t>(c.Sections));
    EXPECT_EQ(document["totals"]["files"], c.Listed.size());
    EXPECT_EQ(document["totals"]["bytes"], bytes);
    EXPECT_EQ(document["totals"]["sections"], c.Sections);
    EXPECT_EQ(sectionBytes, bytes);

    // JSON Lines: the same files, in the same order, one object a line.
    std::vector<std::string> lineNames;
    std::string lines = ReadWhole(dir_ / "OUT.JSONL");
    std::map<std::string, int> types;
    for (std::size_t start = 0; start < lines.size();) {
      const std::size_t end = lines.find('\n', start);
      ASSERT_NE(end, std::string::npos);
      const nlohmann::json line = nlohmann::json::parse(lines.substr(start, end - start));
      ++types[line["type"]];
      if (line["type"] == "file") lineNames.push_back(line["name"]);
      start = end + 1;
    }
    EXPECT_EQ(lineNames, c.Listed);
    EXPECT_EQ(types["catalogue"], 1);
    EXPECT_EQ(types["section"], c.Sections);
    EXPECT_EQ(types["sectionEnd"], c.Sections);
    EXPECT_EQ(types["end"], 1);
#endif
  }
}

#ifdef ZENTORIX_JSON
TEST_F(CatalogueRun, JsonTextsAreUtf8AndMatchTheSchema) {
  const BbsFixture fixture = CatalogueFixture();
  const RunResult run = Zentorix(fixture, {"--json=C.JSON", "--json-lines=C.JSONL"});
  ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  const nlohmann::json document = nlohmann::json::parse(ReadWhole(dir_ / "C.JSON"));
  std::map<std::string, std::string> descriptions;
  for (const nlohmann::json& section : document["sections"]) {
    for (const nlohmann::json& file : section["files"]) {
      descriptions[file["name"]] = file["description"];
    }
  }
  EXPECT_EQ(descriptions["GAME.EXE"], OddDescriptionUtf8);
  EXPECT_EQ(descriptions["README.TXT"], "Caf\u00E9 \u2554\u2550\u2557 box");
  const nlohmann::json& first = document["sections"][0]["area"];
  EXPECT_EQ(first["name"], "Utilities");
  EXPECT_EQ(first["header"], (nlohmann::json{"\u2554\u2550\u2550\u2557", "\u2551 Hi \u2551"}));
  EXPECT_FALSE(document["sections"][1]["area"].contains("header"));  // the banner's area
  EXPECT_TRUE(document["sections"][3]["area"]["name"].is_null());    // area 9 has no record

  if (!SchemaValidatorPresent()) {
    GTEST_SKIP() << "the schema check needs /usr/bin/python3 with jsonschema "
                    "(Debian package python3-jsonschema)";
  }
  EXPECT_EQ(SchemaCheck("document", dir_ / "C.JSON"), "");
  EXPECT_EQ(SchemaCheck("lines", dir_ / "C.JSONL"), "");
  // The check can fail: a number turned into a text breaks the document.
  std::string broken = ReadWhole(dir_ / "C.JSON");
  broken.replace(broken.find("\"size\":"), 7, "\"size\":\"x\",\"y\":");
  WriteWhole(dir_ / "BROKEN.JSON", broken);
  EXPECT_NE(SchemaCheck("document", dir_ / "BROKEN.JSON"), "");
}
#endif

TEST_F(CatalogueRun, Utf8ListingWithLineFeeds) {
  BbsFixture fixture = CatalogueFixture();
  const RunResult run =
      Zentorix(fixture, {"--output=U.TXT", "--utf8", "--line-ends=lf", "--areas=1"});
  ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  const std::string text = ReadWhole(dir_ / "U.TXT");
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_NE(text.find("\n\u2554\u2550\u2550\u2557\n\u2551 Hi \u2551\n"), std::string::npos)
      << text;  // the header without its ANSI sequences
  EXPECT_NE(text.find("README.TXT       300 Caf\u00E9 \u2554\u2550\u2557 box\n"),
            std::string::npos);
  EXPECT_EQ(text.back(), '\f');
  // The same listing in code page 437 and CR LF, line for line.
  const RunResult plain = Zentorix(fixture, {"--output=P.TXT", "--areas=1"});
  ASSERT_EQ(plain.ExitCode, 0);
  const std::string cp437 = ReadWhole(dir_ / "P.TXT");
  EXPECT_EQ(std::count(cp437.begin(), cp437.end(), '\n'),
            std::count(text.begin(), text.end(), '\n'));
  EXPECT_NE(cp437.find("\r\n\x1B[1;33m\xC9\xCD\xCD\xBB\x1B[0m\r\n"), std::string::npos);
}

TEST_F(CatalogueRun, TheConfiguredListingOnlyWithListing) {
  const BbsFixture fixture = CatalogueFixture();
  // A variant run writes only what it names.
  ASSERT_EQ(Zentorix(fixture, {"--new-since=1995-01-01", "--output=NEW.TXT"}).ExitCode, 0);
  EXPECT_FALSE(fs::exists(dir_ / "LISTS" / "LIST.TXT"));
  // With --listing it is the listing: the configured file, compressed.
  const RunResult listed = Zentorix(fixture, {"--new-since=1995-01-01", "--listing"});
  ASSERT_EQ(listed.ExitCode, 0) << listed.Out;
  EXPECT_EQ(ReadWhole(dir_ / "LISTS" / "LIST.TXT"), ReadWhole(dir_ / "NEW.TXT"));
  // And the run without options is the listing as it always was.
  const RunResult normal = Zentorix(fixture, {});
  ASSERT_EQ(normal.ExitCode, 0);
  ASSERT_EQ(Zentorix(fixture, {"--output=ALL.TXT"}).ExitCode, 0);
  EXPECT_EQ(ReadWhole(dir_ / "LISTS" / "LIST.TXT"), ReadWhole(dir_ / "ALL.TXT"));
}

// Key 3 finds the new files when the configured listing is not written;
// the walk that reads every record finds the same.
TEST_F(CatalogueRun, NewFilesByTheDateKeyAsByReadingEveryRecord) {
  for (const std::vector<int32_t>& missing : std::vector<std::vector<int32_t>>{{}, {7}}) {
    SCOPED_TRACE(missing.empty() ? "key 3 complete" : "MODEM.ZIP missing from key 3");
    BbsFixture fixture = CatalogueFixture();
    fixture.WithoutDateKey = missing;
    ASSERT_EQ(Zentorix(fixture, {"--new-since=1995-01-01", "--output=KEY3.TXT"}).ExitCode, 0);
    ASSERT_EQ(Zentorix(fixture, {"--new-since=1995-01-01", "--listing"}).ExitCode, 0);
    EXPECT_EQ(ReadWhole(dir_ / "KEY3.TXT"), ReadWhole(dir_ / "LISTS" / "LIST.TXT"));
    EXPECT_EQ(ListedNames(ReadWhole(dir_ / "KEY3.TXT"), fixture),
              (std::vector<std::string>{"PIC.GIF", "README.TXT", "README", "MODEM.ZIP", "LOST.ZIP",
                                        "LATE.ZIP"}));
  }
}

TEST_F(CatalogueRun, OnANetworkTheOutputsAreTheSame) {
  std::string alone;
  for (uint8_t network : {0, 1, 2}) {
    SCOPED_TRACE(int{network});
    BbsFixture fixture = CatalogueFixture();
    fixture.NetworkType = network;
    const RunResult run =
        Zentorix(fixture, {"--new-days=65535", "--output=N.TXT", "--html=N.HTML"});
    ASSERT_EQ(run.ExitCode, 0) << run.Out;
    const std::string both = ReadWhole(dir_ / "N.TXT") + ReadWhole(dir_ / "N.HTML");
    if (network == 0) alone = both;
    EXPECT_EQ(both, alone);
    EXPECT_EQ(ListedNames(ReadWhole(dir_ / "N.TXT"), fixture).size(), 8u);
  }
}

TEST_F(CatalogueRun, StandardOutputCarriesTheOutputAndTheScreensGoToStandardError) {
  const BbsFixture fixture = CatalogueFixture();
  const RunResult run = Zentorix(fixture, {"--output=-", "--areas=2", "--html=P.HTML"});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_TRUE(run.Out.starts_with(std::string(64, ' ') + "Page:    1\r\n")) << run.Out;
  EXPECT_EQ(ListedNames(run.Out, fixture), (std::vector<std::string>{"README", "GAME.EXE"}));
  EXPECT_NE(run.Err.find("INITIALIZING"), std::string::npos) << run.Err;
  EXPECT_EQ(run.Out.find("INITIALIZING"), std::string::npos);
}

// Bad values: the message names the value, exit code 2, nothing written.
TEST_F(CatalogueRun, BadValuesAreRefusedAndNothingIsWritten) {
  const BbsFixture fixture = CatalogueFixture();
  WriteFixture(dir_.Path(), fixture);
  fs::remove(dir_ / "ZENTORIX.CFG");  // not even the setup screen may run
  const std::vector<std::string> before = DirectoryNames(dir_.Path());
  const struct {
    std::vector<std::string> Options;
    const char* Says;
  } cases[] = {
      {{"--new-since=1994-13-01", "--output=X.TXT"}, "\"1994-13-01\" is no date"},
      {{"--new-days=soon", "--output=X.TXT"}, "\"soon\" is no number of days"},
      {{"--areas=1,two", "--output=X.TXT"}, "\"two\" is no area number"},
      {{"--line-ends=unix", "--output=X.TXT"}, "\"unix\" is no line end"},
      {{"--format=json"}, "unknown option \"--format\""},
      {{"--output=X.TXT", "--html=NODIR/P.HTML"},
       "--html: cannot create \"NODIR/P.HTML\" (I/O error 3)"},
      {{"--output=NODIR/X.TXT"}, "--output: cannot create \"NODIR/X.TXT\" (I/O error 3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Says);
    const RunResult run = RunZentorix(dir_.Path(), c.Options, "C:\\BBS\\\n");
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_NE(run.Err.find(c.Says), std::string::npos) << run.Err;
    EXPECT_EQ(run.Out.find("Configuration File Name"), std::string::npos) << run.Out;
    EXPECT_EQ(DirectoryNames(dir_.Path()), before);
  }
}

}  // namespace
}  // namespace listbuilder_test
