// Key texts as text: escapes both ways and the key entries file of
// `isamtool load`.
#include "tools/isamcheck/key_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace isamcheck {
namespace {

// The tests turn key texts into printable escapes and back, and parse and format lines of key
// entries. Escaping is checked in both directions on chosen cases and on all 256 byte values. The
// entries file adds rules of its own for line ends, comments and the TAB before the RefNr, and its
// errors must name the line.
TEST(KeyText, EscapesEveryByteOutsidePrintableAsciiAndReadsItBack) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The bytes are std::string so that a case can hold a zero byte, which a plain literal would cut
  // off.
  const Case cases[] = {
      {"AB c", "AB c"},
      {"A\\B", "A\\\\B"},
      {"\"", "\\\""},
      {"\t\n\r", "\\t\\n\\r"},
      {"\x82", "\\x82"},
      {"\x7F", "\\x7F"},
      {std::string(1, '\0'), "\\x00"},
      {"#", "#"},  // only the key entries file protects a leading #
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeKeyText(c.bytes), c.text);
    std::string back, error;
    ASSERT_TRUE(UnescapeKeyText(c.text, back, error)) << error;
    EXPECT_EQ(back, c.bytes);
  }
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string text = EscapeKeyText(all), back, error;
  // The lower bound also catches bytes from 0x80 up where char is signed, since they are negative
  // there.
  for (char c : text) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << int{c};
  ASSERT_TRUE(UnescapeKeyText(text, back, error));
  EXPECT_EQ(back, all);
  // Hex digits are read in either case, though the writer uses capitals.
  ASSERT_TRUE(UnescapeKeyText("\\xfe\\xFE", back, error));
  EXPECT_EQ(back, "\xFE\xFE");
}

TEST(KeyText, RefusesMalformedEscapes) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {{"AB\\", "a backslash at the end"},
                        {"\\q", "unknown escape \\q"},
                        {"\\x8", "two hex digits"},
                        {"\\xG0", "two hex digits"}};
  // Only a part of the message is compared, but the call must also return false.
  for (const Case& c : cases) {
    std::string bytes, error;
    EXPECT_FALSE(UnescapeKeyText(c.text, bytes, error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
  }
}

TEST(KeyEntriesFile, ReadsLinesAndSkipsCommentsAndEmptyLines) {
  // The last TAB separates the RefNr, so "tab, TAB, inside" stays a key text. A line starting with
  // a TAB gives an empty key, \x23 lets a key begin with #, and the last line needs no newline.
  std::istringstream in(
      "# key 3\r\n"
      "ABC\t17\r\n"
      "\n"
      "\\x23X\t-4\n"
      "\t2147483647\n"
      "tab\tinside\t3\n"
      "last\t9");
  std::vector<KeyItem> items;
  std::string error;
  ASSERT_TRUE(ParseKeyEntries(in, items, error)) << error;
  const std::vector<KeyItem> expected = {
      {"ABC", 17}, {"#X", -4}, {"", 2147483647}, {"tab\tinside", 3}, {"last", 9}};
  EXPECT_EQ(items, expected);
  // A leading # and a TAB inside the text are written as escapes, so the line reads back as the
  // same entry.
  EXPECT_EQ(FormatKeyEntry({"#X", -4}), "\\x23X\t-4");
  EXPECT_EQ(FormatKeyEntry({"a\tb", 1}), "a\\tb\t1");

  struct Bad {
    const char* file;
    const char* error;
  };
  const Bad bad[] = {
      {"A\t1\nB 2\n", "line 2: no TAB"},
      {"A\tx\n", "line 1: the RefNr \"x\" is not a 32-bit number"},
      {"A\t2147483648\n", "line 1: the RefNr \"2147483648\""},
      {"A\t\n", "line 1: the RefNr \"\""},
      {"#\n\nA\\\t1\n", "line 3: a backslash at the end"},
  };
  for (const Bad& b : bad) {
    std::istringstream file(b.file);
    std::vector<KeyItem> read;
    EXPECT_FALSE(ParseKeyEntries(file, read, error)) << b.file;
    EXPECT_NE(error.find(b.error), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace isamcheck
