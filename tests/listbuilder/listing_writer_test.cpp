// Golden listings: build/bin/zentorix run on small fixtures, the listing
// text compared byte for byte with the text written out here.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "tests/listbuilder/bbs_fixture.h"

namespace listbuilder_test {
namespace {

constexpr const char* FormFeed = "\f";  // a body line of its own: the form feed, no line end

// Today's date as the header writes it: month/day/year without leading zeros.
std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_mon counts from 0 and tm_year from 1900, so March 1994 arrives as 2 and 94.
  return std::to_string(local.tm_mon + 1) + "/" + std::to_string(local.tm_mday) + "/" +
         std::to_string(local.tm_year + 1900);
}

// Spelled out here and not taken from the program's code, so that a change of the layout there
// makes the comparison fail.
std::string PageLine(int page) {
  char number[8];
  std::snprintf(number, sizeof number, "%4d", page);
  return std::string(64, ' ') + "Page: " + number;
}

// The seven lines above the body. The date is a parameter because the test may need the header for
// two different days.
std::vector<std::string> Header(const std::string& date) {
  return {PageLine(1),
          "ZENTORIX File Listing",
          "ZENTORIX Listing for Test Harbour BBS, in operation since May 1992",
          " ",
          "This list was created on- " + date,
          " ",
          " "};
}

std::vector<std::string> Banner(int area, const std::string& name) {
  char number[8];
  std::snprintf(number, sizeof number, "%4d", area);
  const std::string rule(75, '=');
  return {rule, std::string("            File Area: ") + number + "--> " + name, rule, " "};
}

std::string Totals(long bytes, long files) {
  char text[80];
  std::snprintf(text, sizeof text, "Total Bytes- %8ld    File Count- %ld", bytes, files);
  return text;
}

std::string Single(const std::string& name, int size, const std::string& description) {
  char text[128];
  std::snprintf(text, sizeof text, "%-12s %7d %s", name.c_str(), size, description.c_str());
  return text;
}

// The three lines of a double-line entry of FixtureRecord's dates and count.
std::vector<std::string> Double(const std::string& name, int size, const std::string& first,
                                const std::string& second) {
  // Covers entries without P or F mark and with a size of up to seven characters. The caller
  // passes the description already split, so the expected split is visible in each golden.
  char text[128];
  std::snprintf(text, sizeof text, "%-12s     %7d   03/07/94   | %s", name.c_str(), size,
                first.c_str());
  return {text, "DLs: 5        Last Access: 06/17/94   | " + second, " "};
}

// Lines joined by CR LF; a FormFeed line is the form feed alone.
std::string Text(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    // The form feed gets no CR LF, so at a page break the page line follows it directly, and at
    // the end it is the last byte of the listing.
    if (line != FormFeed) text += "\r\n";
  }
  return text;
}

void Add(std::vector<std::string>& to, const std::vector<std::string>& lines) {
  to.insert(to.end(), lines.begin(), lines.end());
}

listbuilder::FileRecord Rec(uint16_t area, const std::string& name, int size,
                            const std::string& description = "File") {
  return FixtureRecord(area, name, size, description);
}

const std::string D39 = "Terminal program with scripts and Zmode";
const std::string D40 = "ComprehensiveArchiveUtilityPk v2.04-fast";  // its only blank at 30
// Its blanks are at 5 and 10, outside 22 .. 39, so it is cut inside a word after character 21.
const std::string D45 = "Game kit: InterstellarTradingSimulatorDeluxe3";
const std::string D70 = "Offline mail reader for QWK packets with a full screen editor and more";

// The records of the split and field rules.
std::vector<listbuilder::FileRecord> SplitRecords() {
  // The sizes add up to 1234 + 12345678 + 0 + 99 = 12347011, the total both goldens expect: the
  // sum uses the full size of D40.ZIP although its column shows 1234567. The markers and flags
  // pair a case that gives a mark with one that does not: " P" against " ", 0x04 against 0x03.
  listbuilder::FileRecord d39 = Rec(1, "D39.ZIP", 1234, D39);
  listbuilder::FileRecord d40 = Rec(1, "D40.ZIP", 12345678, D40);
  d40.DownloadCount = 1234;
  d40.PMarkerText.Assign(" P");
  listbuilder::FileRecord d45 = Rec(1, "D45.ZIP", 0, D45);
  d45.PMarkerText.Assign(" ");
  d45.FileFlags = 0x04;
  listbuilder::FileRecord d70 = Rec(1, "D70.ZIP", 99, D70);
  d70.FileFlags = 0x03;
  return {d39, d40, d45, d70};
}

struct Golden {
  const char* Name;
  std::function<void(BbsFixture&)> Make;
  // Leaves the header out because that holds the date, which is known only when the case runs.
  std::function<std::vector<std::string>()> Body;  // the listing after the header
  std::string ConsoleLine;                         // a line the console shows once, when not empty
};

// The bodies share one pattern: a blank line, then per area a heading, the entries, a blank line
// and the totals. Two blank lines part one area from the next, and a form feed ends the listing.
// With no entry at all, a single blank line stands before the totals.
std::vector<Golden> Goldens() {
  std::vector<Golden> goldens;
  goldens.push_back(
      {"double lines: descriptions of 39, 40, 45 and 70 characters, marks, wide fields",
       [](BbsFixture& f) { f.Records = SplitRecords(); },
       [] {
         std::vector<std::string> body = {" "};
         Add(body, Banner(1, "Utilities"));
         Add(body, Double("D39.ZIP", 1234, D39, ""));
         Add(body, {"D40.ZIP          1234567   03/07/94 P | ComprehensiveArchiveUtilityPk ",
                    "DLs: 123      Last Access: 06/17/94   | v2.04-fast", " "});
         Add(body, {"D45.ZIP                0   03/07/94   | Game kit: Interstella",
                    "DLs: 5        Last Access: 06/17/94 F | rTradingSimulatorDeluxe3", " "});
         Add(body, Double("D70.ZIP", 99, "Offline mail reader for QWK packets ",
                          "with a full screen edito"));
         Add(body, {" ", Totals(12347011, 4), FormFeed});
         return body;
       },
       ""});
  goldens.push_back({"single lines show the whole description",
                     [](BbsFixture& f) {
                       f.Records = SplitRecords();
                       f.Config.ListingStyle = 'S';
                     },
                     [] {
                       std::vector<std::string> body = {" "};
                       Add(body, Banner(1, "Utilities"));
                       // Neither marks nor the download count appear in this style, so apart from
                       // the cut size the records' special fields leave no trace.
                       Add(body, {Single("D39.ZIP", 1234, D39), "D40.ZIP      1234567 " + D40,
                                  Single("D45.ZIP", 0, D45), Single("D70.ZIP", 99, D70)});
                       Add(body, {" ", Totals(12347011, 4), FormFeed});
                       return body;
                     },
                     ""});
  goldens.push_back({"a lower-case s in the file gives double lines",
                     [](BbsFixture& f) {
                       f.Records = {Rec(1, "ONE.ZIP", 5, "One")};
                       // The style letter is compared exactly: a capital S is needed for single
                       // lines.
                       f.Config.ListingStyle = 's';
                     },
                     [] {
                       std::vector<std::string> body = {" "};
                       Add(body, Banner(1, "Utilities"));
                       Add(body, Double("ONE.ZIP", 5, "One", ""));
                       Add(body, {" ", Totals(5, 1), FormFeed});
                       return body;
                     },
                     ""});
  goldens.push_back(
      {"areas 3, 3, 5, 3: three sections; header texts of three lines and of one",
       [](BbsFixture& f) {
         f.Config.ListingStyle = 'S';
         // Area 3 returns after area 5, so a section follows a change of area from one record to
         // the next, not the set of areas. Its heading is written again and its totals start anew:
         // 30, 30 and 40 bytes.
         f.Records = {Rec(3, "X1.ZIP", 10), Rec(3, "X2.ZIP", 20), Rec(5, "X3.ZIP", 30),
                      Rec(3, "X4.ZIP", 40)};
         f.HeaderFiles = {{3, "== Comms ==\r\nline two\r\nline three\r\n"}, {5, "Five\r\n"}};
       },
       [] {
         const std::vector<std::string> comms = {"== Comms ==", "line two", "line three"};
         std::vector<std::string> body = {" "};
         Add(body, comms);
         Add(body, {Single("X1.ZIP", 10, "File"), Single("X2.ZIP", 20, "File")});
         Add(body, {" ", Totals(30, 2), " ", " ", "Five", Single("X3.ZIP", 30, "File")});
         Add(body, {" ", Totals(30, 1), " ", " "});
         Add(body, comms);
         Add(body, {Single("X4.ZIP", 40, "File"), " ", Totals(40, 1), FormFeed});
         return body;
       },
       ""});
  goldens.push_back(
      {"an empty header text gives one empty line; a last line needs no line end",
       [](BbsFixture& f) {
         f.Config.ListingStyle = 'S';
         f.Records = {Rec(2, "Y1.ZIP", 1), Rec(4, "Y2.ZIP", 2)};
         // A header file that exists replaces the banner even when it is empty, and then gives one
         // bare CR LF. The last line of the other file has no line end, and the listing supplies
         // it.
         f.HeaderFiles = {{2, ""}, {4, "Four\r\nno end"}};
       },
       [] {
         return std::vector<std::string>{
             " ",    "",       Single("Y1.ZIP", 1, "File"), " ", Totals(1, 1), " ",     " ",
             "Four", "no end", Single("Y2.ZIP", 2, "File"), " ", Totals(2, 1), FormFeed};
       },
       ""});
  goldens.push_back({"every record excluded",
                     [](BbsFixture& f) {
                       // The list mixes a range and a single number, which together cover the five
                       // areas used below.
                       f.Config.ExcludeAreas.Assign("1-4,5");
                       for (uint16_t area = 1; area <= 5; ++area) {
                         f.Records.push_back(Rec(area, "E" + std::to_string(area), 100));
                       }
                     },
                     [] {
                       return std::vector<std::string>{" ", Totals(0, 0), FormFeed};
                     },
                     ""});
  goldens.push_back({"an empty fileblock", [](BbsFixture& f) { f.Records.clear(); },
                     [] {
                       return std::vector<std::string>{" ", Totals(0, 0), FormFeed};
                     },
                     ""});
  goldens.push_back({"an area without record: one invalid-area line, no heading; area 0 left out",
                     [](BbsFixture& f) {
                       f.Config.ListingStyle = 'S';
                       // The sizes 1, 2, 4 and 8 make each sum tell which records went into it: 3
                       // is the two of area 9, 8 is OK.ZIP alone, and the 4 of area 0 turns up
                       // nowhere. The second record of area 9 must not repeat the message.
                       f.Records = {Rec(9, "LOST.ZIP", 1), Rec(9, "LOST2.ZIP", 2),
                                    Rec(0, "ZERO.ZIP", 4), Rec(1, "OK.ZIP", 8)};
                     },
                     [] {
                       std::vector<std::string> body = {" ",
                                                        "LOST.ZIP has an invalid file area!",
                                                        " ",
                                                        Single("LOST.ZIP", 1, "File"),
                                                        Single("LOST2.ZIP", 2, "File"),
                                                        " ",
                                                        Totals(3, 2),
                                                        " ",
                                                        " "};
                       Add(body, Banner(1, "Utilities"));
                       Add(body, {Single("OK.ZIP", 8, "File"), " ", Totals(8, 1), FormFeed});
                       return body;
                     },
                     "LOST.ZIP has an invalid file area!"});
  goldens.push_back(
      {"the archive's own record is neither listed nor counted; the name compares exactly",
       [](BbsFixture& f) {
         f.Config.ListingStyle = 'S';
         // The 5000 bytes of LIST.ZIP stay out of the sum, 100 + 7 + 200 = 307, while the
         // lower-case name is an ordinary file.
         f.Records = {Rec(1, "A1.ZIP", 100), Rec(1, "LIST.ZIP", 5000), Rec(1, "list.zip", 7),
                      Rec(1, "A2.ZIP", 200)};
       },
       [] {
         std::vector<std::string> body = {" "};
         Add(body, Banner(1, "Utilities"));
         Add(body, {Single("A1.ZIP", 100, "File"), Single("list.zip", 7, "File"),
                    Single("A2.ZIP", 200, "File"), " ", Totals(307, 3), FormFeed});
         return body;
       },
       ""});
  goldens.push_back(
      {"55 lines, then an area change: the heading on the page, the break before the entry",
       [](BbsFixture& f) {
         f.Config.ListingStyle = 'S';
         for (int i = 1; i <= 42; ++i) f.Records.push_back(Rec(1, "P" + std::to_string(i), 1));
         f.Records.push_back(Rec(2, "NEXT.ZIP", 9));
       },
       [] {
         std::vector<std::string> body = {" "};
         Add(body, Banner(1, "Utilities"));
         for (int i = 1; i <= 42; ++i) body.push_back(Single("P" + std::to_string(i), 1, "File"));
         Add(body, {" ", Totals(42, 42), " ", " "});
         Add(body, Banner(2, "Games"));
         Add(body, {FormFeed, PageLine(2), " ", Single("NEXT.ZIP", 9, "File"), " ", Totals(9, 1),
                    FormFeed});
         return body;
       },
       ""});
  goldens.push_back(
      {"single lines: the page break comes when the reckoning reaches 56, before entry 44",
       [](BbsFixture& f) {
         f.Config.ListingStyle = 'S';
         for (int i = 1; i <= 45; ++i) f.Records.push_back(Rec(1, "S" + std::to_string(i), 2));
       },
       [] {
         std::vector<std::string> body = {" "};
         Add(body, Banner(1, "Utilities"));
         for (int i = 1; i <= 45; ++i) {
           // Twelve lines and 43 entries make 55 lines on page 1. Entry 43 came after 54 and
           // needed no break.
           if (i == 44) Add(body, {FormFeed, PageLine(2), " "});
           body.push_back(Single("S" + std::to_string(i), 2, "File"));
         }
         Add(body, {" ", Totals(90, 45), FormFeed});
         return body;
       },
       ""});
  goldens.push_back({"a page break inside an area of double lines",
                     [](BbsFixture& f) {
                       for (int i = 1; i <= 17; ++i) {
                         f.Records.push_back(Rec(1, "Q" + std::to_string(i), i));
                       }
                     },
                     [] {
                       std::vector<std::string> body = {" "};
                       Add(body, Banner(1, "Utilities"));
                       for (int i = 1; i <= 17; ++i) {
                         // Before entry 15 the page holds 12 + 14 * 3 = 54 lines, before entry 16
                         // it holds 57. The check comes between entries, so the three lines of one
                         // stay together and the page may run a little over.
                         if (i == 16) Add(body, {FormFeed, PageLine(2), " "});
                         Add(body, Double("Q" + std::to_string(i), i, "File", ""));
                       }
                       Add(body, {" ", Totals(153, 17), FormFeed});
                       return body;
                     },
                     ""});
  goldens.push_back({"a header text of 130 lines still brings the page break",
                     [](BbsFixture& f) {
                       f.Config.ListingStyle = 'S';
                       std::string text;
                       // The header text goes far past the limit before the first entry is due, so
                       // the check has to ask for at least 56, not exactly 56. One break follows,
                       // to page 2, and the count starts again: R2.ZIP brings no further one.
                       for (int i = 1; i <= 130; ++i) text += "H" + std::to_string(i) + "\r\n";
                       f.HeaderFiles = {{1, text}};
                       f.Records = {Rec(1, "R1.ZIP", 1), Rec(1, "R2.ZIP", 2)};
                     },
                     [] {
                       std::vector<std::string> body = {" "};
                       for (int i = 1; i <= 130; ++i) body.push_back("H" + std::to_string(i));
                       Add(body, {FormFeed, PageLine(2), " ", Single("R1.ZIP", 1, "File"),
                                  Single("R2.ZIP", 2, "File"), " ", Totals(3, 2), FormFeed});
                       return body;
                     },
                     ""});
  return goldens;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // Going on from at + 1 also counts matches that overlap. An empty part would match at each
  // position, so the caller leaves it out.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(ListingWriter, GoldenListings) {
  for (const Golden& golden : Goldens()) {
    SCOPED_TRACE(golden.Name);
    // A new directory for each case, so no listing of an earlier case can be taken for this one's.
    ScratchDir dir;
    BbsFixture fixture;
    golden.Make(fixture);
    WriteFixture(dir.Path(), fixture);

    // The run may cross midnight, so the date is taken on both sides of it. The later date is
    // tried only when the two differ and the first does not fit.
    const std::string before = Today();
    const RunResult run = RunZentorix(dir.Path());
    const std::string after = Today();
    // A failed run ends the whole test here, whereas a listing that differs is reported and the
    // next case still runs.
    ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    const std::string listing = ReadWhole(dir / FixtureListing);
    const std::string body = Text(golden.Body());
    std::string expected = Text(Header(before)) + body;
    if (listing != expected && before != after) expected = Text(Header(after)) + body;
    EXPECT_EQ(listing, expected);
    if (!golden.ConsoleLine.empty()) {
      // Exactly once: two records of the bad area must not bring the message to the console twice.
      EXPECT_EQ(Occurrences(run.Out, golden.ConsoleLine), 1u) << run.Out;
    }
  }
}

}  // namespace
}  // namespace listbuilder_test
