#include "listbuilder/dates_keys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace listbuilder {
namespace {

std::string Hex(std::string_view text) {
  std::string out;
  // Room for a blank, two digits and the closing zero. The cast to uint8_t below matters where
  // char is signed: '\xFF' would otherwise widen to FFFFFFFF.
  char buf[4];
  for (char c : text) {
    std::snprintf(buf, sizeof buf, "%s%02X", out.empty() ? "" : " ", static_cast<uint8_t>(c));
    out += buf;
  }
  return out;
}

TEST(DayNumberToText, Examples) {
  struct Case {
    DayNumber Day;
    const char* Text;
  } cases[] = {
      {0, "01/01/00"},     {30, "01/31/00"},    {31, "02/01/00"},    {58, "02/28/00"},
      {59, "03/01/00"},    {1460, "01/01/04"},  {34398, "03/07/94"}, {36525, "01/02/00"},
      {36585, "03/02/00"}, {65535, "06/06/79"},
  };
  // 1900 has no 29 February, so day 58 is 02/28 and day 59 is 03/01. The text drops the century:
  // day 36525 is in 2000 and also ends in "00".
  for (const Case& c : cases) {
    EXPECT_EQ(DateTextView(DayNumberToText(c.Day)), c.Text) << "day " << c.Day;
  }
}

// The cache gives every day's own text, also when days that share an entry
// come in turn, and whatever came before.
TEST(DayTextCache, AnswersAsTheConversion) {
  DayTextCache cache;
  const DayNumber sharing[] = {34398, 34398 + 4096, 34398, 34398 - 4096, 65535, 65535 - 4096, 0};
  for (const DayNumber day : sharing) EXPECT_EQ(cache.Of(day), DayNumberToText(day)) << day;
  std::mt19937 random(1994);
  for (int i = 0; i < 200000; ++i) {
    // The cast keeps the low 16 bits, so the random days spread over the whole range. The fixed
    // seed repeats the same sequence in every run.
    const auto day = static_cast<DayNumber>(random());
    ASSERT_EQ(cache.Of(day), DayNumberToText(day)) << day;
  }
  // The counter is wider than a day number; a 16-bit one would wrap from 65535 to 0 and never end
  // the loop.
  for (uint32_t day = 0; day <= 65535; ++day) {
    ASSERT_EQ(cache.Of(static_cast<DayNumber>(day)), DayNumberToText(static_cast<DayNumber>(day)))
        << day;
  }
}

TEST(FileStampToDayNumber, Examples) {
  struct Case {
    platform::FileStamp Stamp;
    DayNumber Day;
    // Seconds since midnight: 13:30:05 gives 13 * 3600 + 30 * 60 + 5 = 48605. Times out of range
    // are added up as they stand, so 31:63:62 exceeds a day's 86400 without moving the day on.
    int32_t Seconds;
  } cases[] = {
      {{1994, 3, 7, 13, 30, 5}, 34398, 48605},
      {{1904, 1, 1, 0, 0, 0}, 1460, 0},
      {{1904, 3, 1, 0, 0, 0}, 1520, 0},
      {{1996, 3, 7, 0, 0, 0}, 35129, 0},
      {{1996, 3, 7, 23, 59, 58}, 35129, 86398},
      {{1996, 3, 7, 20, 0, 0}, 35129, 72000},
      {{1900, 1, 1, 0, 0, 0}, 0, 0},
      {{1900, 3, 1, 0, 0, 0}, 59, 0},
      {{2000, 3, 2, 0, 0, 0}, 36585, 0},
      {{2079, 6, 6, 0, 0, 0}, 65535, 0},
      // Damaged or out-of-range stamps: never wrapped, never outside the tables.
      {{2079, 6, 7, 0, 0, 0}, 65535, 0},
      {{2107, 12, 31, 0, 0, 0}, 65535, 0},
      {{1899, 12, 31, 0, 0, 0}, 0, 0},
      {{1994, 0, 7, 0, 0, 0}, 34339, 0},   // month 0 taken as January
      {{1994, 15, 7, 0, 0, 0}, 34673, 0},  // month 15 taken as December
      {{1900, 1, 0, 0, 0, 0}, 0, 0},
      {{1980, 1, 1, 31, 63, 62}, 29219, 31 * 3600 + 63 * 60 + 62},
  };
  for (const Case& c : cases) {
    StampDayTime got = FileStampToDayNumber(c.Stamp);
    // The braces turn the one-byte fields into int, since a stream would print them as characters.
    EXPECT_EQ(got.Day, c.Day) << c.Stamp.Year << "-" << int{c.Stamp.Month} << "-"
                              << int{c.Stamp.Day};
    EXPECT_EQ(got.Seconds, c.Seconds) << int{c.Stamp.Hour} << ":" << int{c.Stamp.Minute};
  }
}

// Every DayNumber against the calendar of the standard library: the text is
// that date, and the date's stamp gives the DayNumber back.
TEST(DayNumber, RoundTripOverTheWholeRange) {
  using namespace std::chrono;
  const sys_days first = sys_days{year{1900} / January / 1};
  for (int32_t d = 0; d <= 65535; ++d) {
    year_month_day date{first + days{d}};
    int y = static_cast<int>(date.year());
    unsigned m = static_cast<unsigned>(date.month());
    unsigned dd = static_cast<unsigned>(date.day());
    char expected[16];
    std::snprintf(expected, sizeof expected, "%02u/%02u/%02d", m, dd, y % 100);
    ASSERT_EQ(DateTextView(DayNumberToText(static_cast<DayNumber>(d))), expected) << "day " << d;
    platform::FileStamp stamp{
        static_cast<uint16_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(dd), 0, 0, 0};
    ASSERT_EQ(FileStampToDayNumber(stamp).Day, d) << expected;
    char iso[16];
    std::snprintf(iso, sizeof iso, "%04d-%02u-%02u", y, m, dd);
    ASSERT_EQ(IsoDateView(DayNumberToIsoText(static_cast<DayNumber>(d))), iso);
    DayNumber back = 0;
    ASSERT_TRUE(DateToDayNumber({y, static_cast<int32_t>(m), static_cast<int32_t>(dd)}, back));
    ASSERT_EQ(back, d) << iso;
  }
}

// Dates that are no dates, or lie outside the DayNumber range, are refused.
TEST(DateToDayNumber, RefusesWhatIsNoDayNumber) {
  const CalendarDate refused[] = {
      {1900, 2, 29}, {1999, 2, 29}, {2100, 2, 29},  {2000, 4, 31}, {2000, 13, 1}, {2000, 0, 1},
      {2000, 1, 0},  {2000, 1, 32}, {1899, 12, 31}, {2079, 6, 7},  {2080, 1, 1},  {-5, 1, 1},
  };
  for (const CalendarDate& date : refused) {
    DayNumber day = 77;
    EXPECT_FALSE(DateToDayNumber(date, day)) << date.Year << "-" << date.Month << "-" << date.Day;
    EXPECT_EQ(day, 77);
  }
  DayNumber day = 0;
  EXPECT_TRUE(DateToDayNumber({2000, 2, 29}, day));
  EXPECT_EQ(day, 36583);  // 36585 is 2 March 2000
  EXPECT_TRUE(DateToDayNumber({2079, 6, 6}, day));
  EXPECT_EQ(day, 65535);
}

// The high byte comes first, and a long has its sign bit flipped, so that bytes compare as the
// numbers do: -1 is FF FF FF FF and becomes 7F FF FF FF, just below 0 as 80 00 00 00.
TEST(KeyTexts, WordAndLong) {
  EXPECT_EQ(Hex(WordKeyText(0x1234)), "12 34");
  EXPECT_EQ(Hex(WordKeyText(65535)), "FF FF");
  EXPECT_EQ(Hex(LongKeyText(0)), "80 00 00 00");
  EXPECT_EQ(Hex(LongKeyText(-1)), "7F FF FF FF");
  EXPECT_EQ(Hex(LongKeyText(3600)), "80 00 0E 10");
  EXPECT_EQ(Hex(LongKeyText(INT32_MIN)), "00 00 00 00");
  EXPECT_EQ(Hex(LongKeyText(INT32_MAX)), "FF FF FF FF");
}

// Packing puts seven bits into each byte and sets its top bit: "A" is 01000001, which splits into
// 0100000 and 1, padded to 1000000, giving A0 C0. A 4-character text differs: its first byte holds
// the top four bits followed by 0001, so 7F FF FF FF starts with 71, and the other 28 bits fill
// four bytes.
TEST(PackKeyText, Examples) {
  struct Case {
    std::string Input;
    const char* Packed;
  } cases[] = {
      {WordKeyText(1), "80 80 A0"},
      {WordKeyText(34000), "C2 B4 80"},
      {WordKeyText(65535), "FF FF E0"},
      {LongKeyText(3600), "81 80 80 9C 90"},
      {LongKeyText(-1), "71 FF FF FF FF"},
      {std::string("\0\x12\x34\x56", 4), "01 80 C8 E8 D6"},
      {"A", "A0 C0"},
      {std::string(7, '\xFF'), "FF FF FF FF FF FF FF FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(PackKeyText(c.Input)), c.Packed) << Hex(c.Input);
}

TEST(PackKeyText, Lengths) {
  struct Case {
    std::size_t Input;
    // The input's bits divided by seven, rounded up: 8 characters are 64 bits and need 10 bytes.
    // 223 characters just fit into 255 bytes; 224 would need 256, and the answer is then an empty
    // text.
    std::size_t Packed;
  } cases[] = {{0, 0},  {1, 2},   {2, 3},     {4, 5},   {7, 8},
               {8, 10}, {30, 35}, {223, 255}, {224, 0}, {255, 0}};
  for (const Case& c : cases) {
    std::string packed = PackKeyText(std::string(c.Input, 'x'));
    EXPECT_EQ(packed.size(), c.Packed) << "length " << c.Input;
    // Only the first character of a 4-character text may lack the top bit.
    for (std::size_t i = c.Input == 4 ? 1 : 0; i < packed.size(); ++i) {
      EXPECT_GE(static_cast<uint8_t>(packed[i]), 0x80) << "length " << c.Input << " at " << i;
    }
  }
}

int Sign(std::string_view a, std::string_view b) {
  // Only the sign of compare's result is specified, so it is reduced to -1, 0 or 1 before two
  // results are compared.
  int r = a.compare(b);  // char_traits<char> compares as unsigned bytes
  return (r > 0) - (r < 0);
}

TEST(PackKeyText, KeepsTheOrderOfEqualLengthTexts) {
  const unsigned seed = 20240611;
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  // The lengths include 4 with its special form, and 7 and 8, on either side of the point where
  // the bits fill whole bytes.
  for (std::size_t length : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 11u, 30u}) {
    for (int round = 0; round < 2000; ++round) {
      std::string a(length, '\0');
      std::string b(length, '\0');
      for (auto& c : a) c = static_cast<char>(byte(random));
      b = a;
      // Differ in one position (often a late one, where packing shifts bits).
      std::size_t at = static_cast<std::size_t>(byte(random)) % length;
      // The new byte may equal the old one, so some pairs are identical and must also pack to
      // identical texts.
      b[at] = static_cast<char>(byte(random));
      if (round % 3 == 0) b[length - 1] = static_cast<char>(byte(random));
      ASSERT_EQ(Sign(PackKeyText(a), PackKeyText(b)), Sign(a, b))
          << "seed " << seed << " length " << length << ": " << Hex(a) << " vs " << Hex(b);
    }
  }
}

TEST(PackKeyText, KeepsNumericOrder) {
  const std::vector<int32_t> longs = {INT32_MIN, -86400, -1, 0, 1, 3600, 72000, 86399, INT32_MAX};
  // Neighbours in an ascending list are enough, because the order of the whole list follows from
  // theirs.
  for (std::size_t i = 1; i < longs.size(); ++i) {
    EXPECT_LT(PackKeyText(LongKeyText(longs[i - 1])), PackKeyText(LongKeyText(longs[i])))
        << longs[i - 1] << " < " << longs[i];
  }
  const std::vector<uint16_t> words = {0, 1, 127, 128, 255, 256, 34000, 65534, 65535};
  for (std::size_t i = 1; i < words.size(); ++i) {
    EXPECT_LT(PackKeyText(WordKeyText(words[i - 1])), PackKeyText(WordKeyText(words[i])))
        << words[i - 1] << " < " << words[i];
  }
}

}  // namespace
}  // namespace listbuilder
