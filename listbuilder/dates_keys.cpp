#include "listbuilder/dates_keys.h"

#include <algorithm>

namespace listbuilder {

namespace {

constexpr int32_t LastFebruary1900 = 58;  // DayNumber of 28 February 1900
constexpr int32_t LastJanuary1900 = 30;   // DayNumber of 31 January 1900
constexpr int32_t DaysPerFourYears = 1461;
constexpr int32_t MaxDayNumber = 65535;
constexpr int32_t FirstDayYear = 1900;
constexpr std::size_t PackGroupBits = 7;
constexpr uint8_t PackMark = 0x80;
constexpr std::size_t LongTextLength = 4;
constexpr uint32_t SignBit = 0x80000000u;

void PutTwoDigits(char* text, int32_t value) {
  text[0] = static_cast<char>('0' + value / 10 % 10);
  text[1] = static_cast<char>('0' + value % 10);
}

bool IsLeapYear(int32_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Bit `index` of a stream (most significant bit of the first byte first);
// bits past the end of the bytes are zero.
unsigned StreamBit(std::string_view bytes, std::size_t index) {
  std::size_t byte = index / 8;
  if (byte >= bytes.size()) return 0;
  return (static_cast<uint8_t>(bytes[byte]) >> (7 - index % 8)) & 1u;
}

// Seven bits starting at firstBit of a stream that has leadingZeros zero bits put before the text,
// which shifts the text's own bits back by that many.
unsigned StreamGroup(std::string_view bytes, std::size_t firstBit, std::size_t leadingZeros) {
  unsigned group = 0;
  for (std::size_t i = 0; i < PackGroupBits; ++i) {
    std::size_t bit = firstBit + i;
    unsigned value = bit < leadingZeros ? 0 : StreamBit(bytes, bit - leadingZeros);
    group = (group << 1) | value;
  }
  return group;
}

}  // namespace

CalendarDate DayNumberToDate(DayNumber day) {
  int32_t d = day;
  int32_t month = 0;
  int32_t dayOfMonth = 0;
  int32_t year = 1900;
  if (d <= LastFebruary1900) {
    if (d <= LastJanuary1900) {
      month = 1;
      dayOfMonth = d + 1;
    } else {
      month = 2;
      dayOfMonth = d - LastJanuary1900;
    }
  } else {
    // Counting from 1 March 1900 in four-year cycles of 1461 days and months
    // of 153 days per five, starting with March.
    int32_t b = 4 * d - 233;
    int32_t y = b / DaysPerFourYears;
    int32_t r = b % DaysPerFourYears;
    int32_t q = (r / 4) * 5 + 2;
    int32_t m = q / 153;
    dayOfMonth = (q % 153) / 5 + 1;
    if (m >= 10) {
      month = m - 9;
      year = 1900 + y + 1;
    } else {
      month = m + 3;
      year = 1900 + y;
    }
  }
  return CalendarDate{year, month, dayOfMonth};
}

DateText DayNumberToText(DayNumber day) {
  const CalendarDate date = DayNumberToDate(day);
  DateText text;
  PutTwoDigits(&text[0], date.Month);
  text[2] = '/';
  PutTwoDigits(&text[3], date.Day);
  text[5] = '/';
  PutTwoDigits(&text[6], date.Year % 100);
  return text;
}

IsoDateText DayNumberToIsoText(DayNumber day) {
  const CalendarDate date = DayNumberToDate(day);
  IsoDateText text;
  PutTwoDigits(&text[0], date.Year / 100);
  PutTwoDigits(&text[2], date.Year % 100);
  text[4] = '-';
  PutTwoDigits(&text[5], date.Month);
  text[7] = '-';
  PutTwoDigits(&text[8], date.Day);
  return text;
}

bool DateToDayNumber(const CalendarDate& date, DayNumber& day) {
  if (date.Month < 1 || date.Month > 12 || date.Day < 1 || date.Year < FirstDayYear) return false;
  const int32_t length =
      MonthLengths[date.Month - 1] + (date.Month == 2 && IsLeapYear(date.Year) ? 1 : 0);
  if (date.Day > length) return false;
  // The count FileStampToDayNumber makes, without its clamping.
  const int32_t e = date.Year - FirstDayYear;
  int32_t days = 365 * e + (e >= 1 ? (e - 1) / 4 : 0);
  days += MonthEndDays[date.Month - 1] - (MonthLengths[date.Month - 1] - date.Day);
  if (date.Month > 2 && IsLeapYear(date.Year)) days += 1;
  days -= 1;
  if (days > MaxDayNumber) return false;
  day = static_cast<DayNumber>(days);
  return true;
}

StampDayTime FileStampToDayNumber(const platform::FileStamp& stamp) {
  StampDayTime result;
  result.Seconds = int32_t{stamp.Hour} * 3600 + int32_t{stamp.Minute} * 60 + int32_t{stamp.Second};

  int32_t year = stamp.Year;
  // The month indexes both tables below, so it must lie within 1 to 12.
  int32_t month = std::clamp<int32_t>(stamp.Month, 1, 12);
  int32_t e = year - 1900;
  if (e < 0) return result;  // before the first DayNumber
  int32_t days = 365 * e;
  // Counts the leap days of earlier years: 1904 (e = 4) adds none yet, 1905 adds one.
  if (e >= 1) days += (e - 1) / 4;
  days += MonthEndDays[month - 1] - (MonthLengths[month - 1] - int32_t{stamp.Day});
  if (month > 2 && IsLeapYear(year)) days += 1;
  // Makes the count start at 0: 1 March 1900 is 90 - (31 - 1) = 60, less 1 is 59.
  days -= 1;
  result.Day = static_cast<DayNumber>(std::clamp<int32_t>(days, 0, MaxDayNumber));
  return result;
}

std::string WordKeyText(uint16_t value) {
  return std::string{static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

std::string LongKeyText(int32_t value) {
  // Flipping the sign bit puts negative numbers first in byte order: -1 becomes 7FFFFFFFh and 0
  // becomes 80000000h.
  uint32_t bits = static_cast<uint32_t>(value) ^ SignBit;
  std::string text(LongTextLength, '\0');
  for (std::size_t i = 0; i < LongTextLength; ++i) {
    text[i] = static_cast<char>((bits >> (8 * (LongTextLength - 1 - i))) & 0xFF);
  }
  return text;
}

std::string PackKeyText(std::string_view text) {
  const std::size_t n = text.size();
  if (n == 0 || n > MaxPackInput) return {};
  // This is 8n / 7 rounded up: 2 characters give 3 and 4 give 5, so the date key is 3 + 3 + 5 =
  // 11. The longest input, 223, gives 255.
  const std::size_t m = (n - 1) / 7 + n + 1;
  // A 4-character text (a LongKeyText) is aligned to the end of its 35 bits.
  const std::size_t leadingZeros = n == LongTextLength ? 3 : 0;
  std::string packed(m, '\0');
  for (std::size_t j = 0; j < m; ++j) {
    packed[j] = static_cast<char>(PackMark + StreamGroup(text, j * PackGroupBits, leadingZeros));
  }
  if (n == LongTextLength) {
    // The first group holds just the upper four bits of text[0], so this form loses nothing and
    // keeps the order: 7Fh gives 71h, 80h gives 81h.
    packed[0] = static_cast<char>(16 * (static_cast<uint8_t>(text[0]) >> 4) + 1);
  }
  return packed;
}

}  // namespace listbuilder
