/*
 * Checks the exact text of the listing's parts: entries in one-line and three-line form, the
 * description split, the P and F marks, and the header, page, banner and totals lines. The entry
 * tests take one sample record, change a field or two, have the entry formed into a pre-filled
 * buffer, cut it at CR LF and compare columns or whole lines with literals. A plain second forming
 * of the size and download fields is held to the same literals and then serves as the yardstick
 * over a wider set of numbers.
 */
#include "listbuilder/listing_format.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace listbuilder {
namespace {

// A description of `length` characters with blanks at the given positions (from 1).
std::string Text(std::size_t length, std::initializer_list<std::size_t> blanks) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
  // Positions must lie in 1 .. length, since 0 would wrap around in at - 1. The letters under the
  // blanks run from a to z and start again, so a part cut one character off does not match.
  for (std::size_t at : blanks) text[at - 1] = ' ';
  return text;
}

FileRecord Record(std::string_view description) {
  FileRecord record;
  record.FileName.Assign("LIST.ZIP");
  record.FileSize = 12345;
  record.FileDate = 34398;        // 03/07/94
  record.LastAccessDate = 36585;  // 03/02/00
  record.DownloadCount = 5;
  record.Description = description;
  return record;
}

// The lines of the entry FormEntryText forms for the record, without their
// line ends (each line must have one), into a buffer that still holds an
// earlier entry's bytes, as the walk's buffer does.
std::vector<std::string> EntryLines(const FileRecord& record, bool singleLine) {
  EntryText text;
  // Bytes inside the entry that the forming leaves unwritten show up as # in the lines.
  text.fill('#');
  const std::string_view entry = FormEntryText(record, singleLine, text);
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < entry.size();) {
    const std::size_t end = entry.find("\r\n", start);
    EXPECT_NE(end, std::string_view::npos) << "a line without its line end: " << entry;
    // Without this exit, npos + 2 would wrap around to 1 and the loop would go over the same text
    // again.
    if (end == std::string_view::npos) {
      lines.emplace_back(entry.substr(start));
      break;
    }
    lines.emplace_back(entry.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The single-line entry's line.
std::string SingleLineOf(const FileRecord& record) {
  const std::vector<std::string> lines = EntryLines(record, true);
  EXPECT_EQ(lines.size(), 1u);
  return lines.empty() ? std::string() : lines[0];
}

// The double-line entry's three lines.
std::array<std::string, DoubleEntryLineCount> DoubleLinesOf(const FileRecord& record) {
  std::vector<std::string> lines = EntryLines(record, false);
  EXPECT_EQ(lines.size(), DoubleEntryLineCount);
  // A failed EXPECT_EQ does not leave the function, so a wrong count is padded or cut to three to
  // keep the indexing below in range.
  lines.resize(DoubleEntryLineCount);
  return {lines[0], lines[1], lines[2]};
}

// The fields as the listing describes them, formed the plain way, to hold the
// entries' own forming against.
std::string SizeFieldText(int32_t fileSize) {
  // Right-aligned, and when too long the leftmost characters stay: 12345678 becomes 1234567 and
  // -1234567 becomes -123456, the sign taking one of the seven places.
  std::string digits = std::to_string(fileSize);
  if (digits.size() < SizeFieldWidth) digits.insert(0, SizeFieldWidth - digits.size(), ' ');
  return digits.substr(0, SizeFieldWidth);
}
std::string DLFieldText(uint16_t downloadCount) {
  // Left-aligned, the opposite of the size: 5 is followed by two blanks, and 1000 is cut to 100.
  std::string field = std::to_string(downloadCount).substr(0, DLFieldWidth);
  field.resize(DLFieldWidth, ' ');
  return field;
}

// Each field in its columns of both entries: the name in 1-12; the size in
// 14-20 of the single line and 18-24 of the double line's first; the
// downloads in 6-8 of the double line's second.
TEST(ListingFormat, Fields) {
  struct SizeCase {
    int32_t Size;
    const char* Field;
  } sizes[] = {{12345, "  12345"},    {0, "      0"},         {9999999, "9999999"},
               {12345678, "1234567"}, {-1, "     -1"},        {-123456, "-123456"},
               {-1234567, "-123456"}, {INT32_MIN, "-214748"}, {INT32_MAX, "2147483"}};
  // Both entry forms and SizeFieldText must match the same literal, which is what lets
  // EntriesHoldTheFieldTexts use SizeFieldText for sizes that have no literal here.
  for (const SizeCase& c : sizes) {
    FileRecord record = Record("Desc");
    record.FileSize = c.Size;
    EXPECT_EQ(SingleLineOf(record).substr(13, 7), c.Field) << c.Size;
    EXPECT_EQ(DoubleLinesOf(record)[0].substr(17, 7), c.Field) << c.Size;
    EXPECT_EQ(SizeFieldText(c.Size), c.Field) << c.Size;
  }

  struct DLCase {
    uint16_t Count;
    const char* Field;
  } counts[] = {{0, "0  "}, {5, "5  "}, {42, "42 "}, {999, "999"}, {1000, "100"}, {65535, "655"}};
  for (const DLCase& c : counts) {
    FileRecord record = Record("Desc");
    record.DownloadCount = c.Count;
    EXPECT_EQ(DoubleLinesOf(record)[1].substr(5, 3), c.Field) << c.Count;
    EXPECT_EQ(DLFieldText(c.Count), c.Field) << c.Count;
  }

  struct NameCase {
    const char* Name;
    const char* Field;
  } names[] = {{"", "            "},
               {"A", "A           "},
               {"LIST.ZIP", "LIST.ZIP    "},
               {"ABCDEFGH.ZIP", "ABCDEFGH.ZIP"},
               {"ABCDEFGHI.ZIPX", "ABCDEFGHI.ZI"}};
  for (const NameCase& c : names) {
    FileRecord record = Record("Desc");
    record.FileName.Assign(c.Name);
    EXPECT_EQ(SingleLineOf(record).substr(0, 12), c.Field) << c.Name;
    EXPECT_EQ(DoubleLinesOf(record)[0].substr(0, 12), c.Field) << c.Name;
  }

  // The mark appears when the text sorts after a single blank, byte by byte and unsigned: two
  // blanks are longer and get it, 0x1F 0x7F starts below a blank and does not, and 0xE4 counts as
  // high rather than negative. The NUL case needs its explicit length, or the string would be
  // empty.
  struct PCase {
    std::string Text;
    const char* Mark;
  } pmarks[] = {{"", "   | "},     {" ", "   | "},
                {"  ", " P | "},   {" x", " P | "},
                {"!", " P | "},    {"P", " P | "},
                {"\x1F", "   | "}, {"\x1F\x7F", "   | "},
                {"\xE4", " P | "}, {std::string("\0", 1), "   | "}};
  for (const PCase& c : pmarks) EXPECT_EQ(PMark(c.Text), c.Mark) << "\"" << c.Text << "\"";

  // Bit 0x04 alone decides: 0x03 and 0x08 leave the mark blank, while 0x0C and 0xFF contain the
  // bit and show it.
  struct FCase {
    uint8_t Flags;
    const char* Mark;
  } fmarks[] = {{0x00, "   | "}, {0x04, " F | "}, {0x03, "   | "},
                {0x08, "   | "}, {0x0C, " F | "}, {0xFF, " F | "}};
  for (const FCase& c : fmarks) EXPECT_EQ(FMark(c.Flags), c.Mark) << int{c.Flags};
}

TEST(ListingFormat, SplitPoint) {
  struct Case {
    std::string Description;
    std::size_t Split;
  } cases[] = {
      {"", 39},
      {Text(39, {}), 39},
      {Text(39, {10, 30}), 39},
      {Text(40, {30}), 30},
      {Text(40, {39}), 39},
      {Text(40, {40}), 21},  // position 40 is not looked at
      {Text(40, {22}), 22},
      {Text(40, {21}), 21},
      {Text(45, {10, 41}), 21},  // no blank in 22 .. 39
      {Text(70, {25, 31, 36, 50}), 36},
      {Text(77, {}), 21},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitPoint(c.Description), c.Split) << "\"" << c.Description << "\"";
  }
}

TEST(ListingFormat, DoubleLineEntries) {
  // Columns 1-40 of the two lines for the record above, then the description parts.
  const std::string head1 = "LIST.ZIP           12345   03/07/94   | ";
  const std::string head2 = "DLs: 5        Last Access: 03/02/00   | ";
  // Checks the literals themselves: 40 columns of fields plus at most 39 of description give the
  // 79-column limit tested below.
  ASSERT_EQ(head1.size(), 40u);
  ASSERT_EQ(head2.size(), 40u);
  struct Case {
    std::string Description;
    std::string OnLine1;
    std::string OnLine2;
  } cases[] = {
      {"", "", ""},
      {"Short text", "Short text", ""},
      {Text(39, {}), Text(39, {}), ""},
      // The only blank at 30 ends line 1.
      {Text(40, {30}), Text(30, {30}), Text(40, {30}).substr(30)},
      {Text(45, {10, 41}), Text(21, {10}), Text(45, {10, 41}).substr(21)},
      // Characters 61 .. 70 are not listed.
      {Text(70, {25, 31, 36, 50}), Text(36, {25, 31, 36}),
       Text(70, {25, 31, 36, 50}).substr(36, 24)},
      {Text(77, {}), Text(21, {}), Text(77, {}).substr(21, 39)},
  };
  for (const Case& c : cases) {
    auto lines = DoubleLinesOf(Record(c.Description));
    EXPECT_EQ(lines[0], head1 + c.OnLine1) << c.Description;
    EXPECT_EQ(lines[1], head2 + c.OnLine2) << c.Description;
    EXPECT_EQ(lines[2], " ");
    EXPECT_LE(lines[0].size(), 79u);
    EXPECT_LE(lines[1].size(), 79u);
    // The single line of the same record holds the whole description.
    EXPECT_EQ(SingleLineOf(Record(c.Description)), "LIST.ZIP       12345 " + c.Description);
  }
}

TEST(ListingFormat, DoubleLineMarksAndWideFields) {
  FileRecord record = Record("Desc");
  record.FileName.Assign("ABCDEFGH.ZIP");
  record.FileSize = 123456789;
  record.PMarkerText.Assign(" 1");
  record.FileFlags = 0x04;
  record.DownloadCount = 12345;
  record.FileDate = 0;
  record.LastAccessDate = 65535;
  auto lines = DoubleLinesOf(record);
  EXPECT_EQ(lines[0], "ABCDEFGH.ZIP     1234567   01/01/00 P | Desc");
  EXPECT_EQ(lines[1], "DLs: 123      Last Access: 06/06/79 F | ");
}

// The entries carry exactly the fields' texts, formed the plain way, over the
// whole range of the numbers (the entry forms its numbers on its own path),
// with and without the walk's date cache.
TEST(ListingFormat, EntriesHoldTheFieldTexts) {
  // The values sit on both sides of the places where the number of digits changes and where the
  // seven columns overflow, with the sign counted as a character.
  const int32_t sizes[] = {0,       7,        10,        99,        100,        12345, 999999,
                           1000000, 9999999,  10000000,  -1,        -9,         -10,   -99999,
                           -123456, -1234567, INT32_MIN, INT32_MAX, 1000000000, 99,    100000};
  const uint16_t counts[] = {0, 1, 9, 10, 99, 100, 999, 1000, 9999, 10000, 65535};
  // One cache lives through the whole loop, so later entries meet what earlier ones left in it.
  DayTextCache days;
  for (const int32_t size : sizes) {
    for (const uint16_t count : counts) {
      FileRecord record = Record("Desc");
      record.FileSize = size;
      record.DownloadCount = count;
      SCOPED_TRACE(std::to_string(size) + " " + std::to_string(count));
      EXPECT_EQ(SingleLineOf(record).substr(13, 7), SizeFieldText(size));
      const auto lines = DoubleLinesOf(record);
      EXPECT_EQ(lines[0].substr(17, 7), SizeFieldText(size));
      EXPECT_EQ(lines[1].substr(5, 3), DLFieldText(count));
      // Two buffers, because the returned views are compared after both calls; with a shared one
      // the second entry would overwrite the first.
      EntryText cached;
      EntryText plain;
      EXPECT_EQ(FormEntryText(record, false, cached, &days), FormEntryText(record, false, plain));
    }
  }
}

// The blank after the size is written even when the description is empty, so a line has at least
// 12 + 1 + 7 + 1 = 21 characters.
TEST(ListingFormat, SingleLineEntries) {
  struct Case {
    std::string Description;
    int32_t Size;
    std::string Line;
  } cases[] = {
      {"", 0, "LIST.ZIP           0 "},
      {"A utility", 12345, "LIST.ZIP       12345 A utility"},
      {Text(70, {25, 31, 36, 50}), 12345678, "LIST.ZIP     1234567 " + Text(70, {25, 31, 36, 50})},
      {Text(77, {}), -5, "LIST.ZIP          -5 " + Text(77, {})},
  };
  for (const Case& c : cases) {
    FileRecord record = Record(c.Description);
    record.FileSize = c.Size;
    EXPECT_EQ(SingleLineOf(record), c.Line);
  }
}

TEST(ListingFormat, HeaderBannerTotals) {
  BbsSetupRecord setup;
  setup.BbsName.Assign("The Night Owl");
  setup.InOperationSince.Assign("May 1989");
  // The arguments come as year, month, day, while the line shows month/day/year without leading
  // zeros.
  auto header = HeaderLines(setup, 1994, 3, 7);
  const std::string pageIndent(64, ' ');
  EXPECT_EQ(header[0], pageIndent + "Page:    1");
  EXPECT_FALSE(header[1].empty());
  EXPECT_EQ(header[2], "ZENTORIX Listing for The Night Owl, in operation since May 1989");
  EXPECT_EQ(header[3], " ");
  EXPECT_EQ(header[4], "This list was created on- 3/7/1994");
  EXPECT_EQ(header[5], " ");
  EXPECT_EQ(header[6], " ");
  EXPECT_EQ(HeaderLines(setup, 2024, 12, 25)[4], "This list was created on- 12/25/2024");

  // The page number is right-aligned in four columns but not cut: 12345 makes the line one
  // character longer, unlike the size and download fields of the entries.
  struct PageCase {
    int32_t Page;
    std::string Line;
  } pages[] = {{1, pageIndent + "Page:    1"},
               {42, pageIndent + "Page:   42"},
               {9999, pageIndent + "Page: 9999"},
               {12345, pageIndent + "Page: 12345"}};
  for (const PageCase& c : pages) EXPECT_EQ(PageLine(c.Page), c.Line);

  const std::string rule(75, '=');
  auto banner = AreaBannerLines(7, "Utilities");
  EXPECT_EQ(banner[0], rule);
  EXPECT_EQ(banner[1], "            File Area:    7--> Utilities");
  EXPECT_EQ(banner[2], rule);
  EXPECT_EQ(banner[3], " ");
  EXPECT_EQ(AreaBannerLines(12345, "")[1], "            File Area: 12345--> ");

  // The byte sum is right-aligned in eight columns and grows beyond them when needed, as the nine
  // digits of 123456789 show; the count has no padding.
  struct TotalsCase {
    int64_t Bytes;
    int64_t Count;
    const char* Line;
  } totals[] = {{0, 0, "Total Bytes-        0    File Count- 0"},
                {12345, 3, "Total Bytes-    12345    File Count- 3"},
                {123456789, 1200, "Total Bytes- 123456789    File Count- 1200"},
                {-10, 1, "Total Bytes-      -10    File Count- 1"},
                // An area beyond 2 GiB keeps its true sum.
                {5000000000, 2, "Total Bytes- 5000000000    File Count- 2"}};
  for (const TotalsCase& c : totals) EXPECT_EQ(TotalsLine(c.Bytes, c.Count), c.Line);

  EXPECT_EQ(InvalidAreaLine("LOST.ZIP"), "LOST.ZIP has an invalid file area!");
}

}  // namespace
}  // namespace listbuilder
