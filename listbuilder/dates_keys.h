// Dates, times and key texts of the BBS file database.
//
// The database keeps a date as a DayNumber (days since 1 January 1900) and a
// time as seconds since midnight; its date key (key 3) orders records by texts
// made from those numbers. A key text is compared as unsigned bytes, a shorter
// text first when it is the beginning of a longer one, so the conversions here
// turn numbers into texts whose byte order is the numeric order:
//
//   WordKeyText  16-bit number -> 2 characters, high byte first
//   LongKeyText  signed 32-bit -> 4 characters, sign bit inverted, high first
//   PackKeyText  n characters  -> m = (n - 1) div 7 + n + 1 characters of
//                7 bits each, stored as 80h + group, so that they carry the
//                top bit; only the first character of a packed 4-character
//                text is formed otherwise (see PackKeyText)
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos_types.h"

namespace listbuilder {

using DayNumber = uint16_t;  // 0 = 1 January 1900, 65535 = 6 June 2079

constexpr std::size_t DateTextLength = 8;  // "MM/DD/YY"
constexpr std::size_t MaxPackInput = 223;  // longest text PackKeyText packs

// Days from 1 January to the end of month M (index M - 1) in a common year.
inline constexpr std::array<int16_t, 12> MonthEndDays = {31,  59,  90,  120, 151, 181,
                                                         212, 243, 273, 304, 334, 365};
// Length of month M (index M - 1) in a common year.
inline constexpr std::array<int16_t, 12> MonthLengths = {31, 28, 31, 30, 31, 30,
                                                         31, 31, 30, 31, 30, 31};

// A day of the Gregorian calendar.
struct CalendarDate {
  int32_t Year = 1900;
  int32_t Month = 1;  // 1 .. 12
  int32_t Day = 1;    // 1 .. 31
};

// The calendar date of a DayNumber; exact for every DayNumber (the inverse
// of DateToDayNumber).
CalendarDate DayNumberToDate(DayNumber day);
// The DayNumber of a date from 1 January 1900 to 6 June 2079. False, with
// `day` unchanged, for a date that is no date (30 February, month 13) or
// lies outside that range.
[[nodiscard]] bool DateToDayNumber(const CalendarDate& date, DayNumber& day);

// The ISO 8601 text of a day, "YYYY-MM-DD" (1994-03-07).
constexpr std::size_t IsoDateLength = 10;
using IsoDateText = std::array<char, IsoDateLength>;
IsoDateText DayNumberToIsoText(DayNumber day);
inline std::string_view IsoDateView(const IsoDateText& text) {
  return std::string_view(text.data(), text.size());
}

// The 8-character date text of the listing: two-digit month, "/", two-digit
// day, "/", the last two digits of the year. Exact for every DayNumber. A
// fixed array, for the listing's per-record path.
using DateText = std::array<char, DateTextLength>;
DateText DayNumberToText(DayNumber day);
inline std::string_view DateTextView(const DateText& text) {
  return std::string_view(text.data(), text.size());
}

// The texts of the days met so far, kept by day number: the dates of a
// BBS's files lie within some years, so a listing converts each day once
// instead of twice for every record. A day whose entry another day holds
// (DayCacheSize days apart, about eleven years) is converted again.
template <typename DayText, DayText (*Convert)(DayNumber)>
class DayCache {
 public:
  const DayText& Of(DayNumber day) {
    Entry& entry = entries_[day & (DayCacheSize - 1)];
    if (entry.Key != uint32_t{day} + 1) {
      entry.Text = Convert(day);
      entry.Key = uint32_t{day} + 1;
    }
    return entry.Text;
  }

 private:
  static constexpr std::size_t DayCacheSize = 4096;
  static_assert((DayCacheSize & (DayCacheSize - 1)) == 0);
  struct Entry {
    uint32_t Key = 0;  // the day + 1; 0 = empty
    DayText Text{};
  };
  std::array<Entry, DayCacheSize> entries_{};
};

// DayNumberToText of the days met so far.
using DayTextCache = DayCache<DateText, DayNumberToText>;
// DayNumberToIsoText of the days met so far.
using IsoDateCache = DayCache<IsoDateText, DayNumberToIsoText>;

// A file's time stamp as the database keeps it.
struct StampDayTime {
  DayNumber Day = 0;
  int32_t Seconds = 0;  // since midnight, 0 .. 86399 for a valid stamp
};

// The exact inverse of DayNumberToText for dates from 1 January 1900 to
// 6 June 2079, and the time of day in seconds. A damaged stamp never fails:
// a month outside 1 .. 12 is taken as the nearest valid month, a date before
// 1900 gives 0 and a date after 6 June 2079 gives 65535 (the last day a
// DayNumber holds), so that a freshened record keeps the latest date the
// database can store instead of one wrapped back to 1900.
StampDayTime FileStampToDayNumber(const platform::FileStamp& stamp);

// 2 characters: high byte, low byte.
std::string WordKeyText(uint16_t value);
// 4 characters: the bytes of value XOR 80000000h, most significant first.
std::string LongKeyText(int32_t value);

// The packed key text of a text of 1 to 223 characters; empty for an empty or
// longer text. The result holds (n - 1) div 7 + n + 1 characters: the bits of
// the text, most significant first, cut into groups of 7, each stored as
// 80h + group. A 4-character text gets 3 zero bits in front, and its first
// character is 16 * (high half of the text's first character) + 1. For texts
// of equal length the packed texts keep the order of the texts.
std::string PackKeyText(std::string_view text);

}  // namespace listbuilder
