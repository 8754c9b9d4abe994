#include "listbuilder/listing_format.h"

#include <algorithm>
#include <cstring>

#include "listbuilder/messages.h"

namespace listbuilder {

namespace {

constexpr std::size_t PageLineIndent = 64;
constexpr std::size_t PageNumberWidth = 4;
constexpr std::size_t AreaNumberWidth = 4;
constexpr std::size_t TotalBytesWidth = 8;
constexpr std::size_t BannerRuleWidth = 75;
constexpr char BannerRuleChar = '=';
constexpr std::string_view NameSizeGap = "     ";  // double-line entry, columns 13-17
constexpr std::string_view SizeDateGap = "   ";    // double-line entry, columns 25-27
// At most 19 digits and a minus sign are needed, 20 characters.
constexpr std::size_t DecimalRoom = 24;            // any 64-bit number in decimal
constexpr std::string_view LineEnd = "\r\n";
// "00" to "99", for writing numbers two digits at a time.
constexpr auto DigitPairs = [] {
  // The pair for i stands at 2 * i: for 47, '4' is at 94 and '7' at 95.
  std::array<char, 200> pairs{};
  for (std::size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// The value in decimal, written from the end of `digits` two digits at a
// time; the view points into `digits`.
std::string_view Decimal(int64_t value, char (&digits)[DecimalRoom]) {
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char* const end = digits + DecimalRoom;
  char* first = end;
  while (magnitude >= 100) {
    first -= 2;
    std::memcpy(first, &DigitPairs[2 * (magnitude % 100)], 2);
    magnitude /= 100;
  }
  if (magnitude >= 10) {
    first -= 2;
    std::memcpy(first, &DigitPairs[2 * magnitude], 2);
  } else {
    *--first = static_cast<char>('0' + magnitude);
  }
  if (value < 0) *--first = '-';
  return std::string_view(first, static_cast<std::size_t>(end - first));
}

// Forms entry text into a fixed buffer: the per-record path of a listing of
// a million records, without allocation or intermediate strings. Fields of
// a fixed width are formed in place and copied with moves of their fixed
// size; only the description's parts have lengths of their own.
class EntryWriter {
 public:
  EntryWriter(EntryText& out, DayTextCache* days)
      : at_(out.data()), begin_(out.data()), days_(days) {}

  // One of the 5-character marks.
  void Mark(std::string_view mark) {
    std::memcpy(at_, mark.data(), MarkWidth);
    at_ += MarkWidth;
  }
  // Text of a constant's size: a few moves.
  void Put(std::string_view text) {
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  // Text of a length of its own (a description's part): moves of 16, 8, 4
  // or single bytes, the last one overlapping the one before, rather than
  // a copy loop whose start costs more than such a short text.
  void PutShort(std::string_view text) {
    const char* from = text.data();
    const std::size_t length = text.size();
    if (length >= 16) {
      for (std::size_t done = 0; done + 16 < length; done += 16) Move<16>(from, done);
      Move<16>(from, length - 16);
    } else if (length >= 8) {
      Move<8>(from, 0);
      Move<8>(from, length - 8);
    } else if (length >= 4) {
      Move<4>(from, 0);
      Move<4>(from, length - 4);
    } else {
      for (std::size_t i = 0; i < length; ++i) at_[i] = from[i];
    }
    at_ += length;
  }
  // NameField: the characters within the length, blanks up to 12. The bytes
  // of the field's room beyond its length are there (a LenString's room is
  // whole), whatever they hold.
  void NameField(const LenString<NameFieldWidth>& fileName) {
    const std::size_t length = fileName.Size();
    char field[NameFieldWidth];
    std::memcpy(field, fileName.Text, NameFieldWidth);
    for (std::size_t i = 0; i < NameFieldWidth; ++i) {
      if (i >= length) field[i] = ' ';
    }
    std::memcpy(at_, field, NameFieldWidth);
    at_ += NameFieldWidth;
  }
  // SizeField: right-aligned in 7; a wider number keeps its first 7.
  void SizeField(int32_t fileSize) {
    char field[SizeFieldWidth];
    std::memset(field, ' ', SizeFieldWidth);
    if (fileSize >= 0 && fileSize <= LargestSevenDigits) {
      auto magnitude = static_cast<uint32_t>(fileSize);
      std::size_t first = SizeFieldWidth;
      while (magnitude >= 100) {
        first -= 2;
        std::memcpy(field + first, &DigitPairs[2 * (magnitude % 100)], 2);
        magnitude /= 100;
      }
      if (magnitude >= 10) {
        first -= 2;
        std::memcpy(field + first, &DigitPairs[2 * magnitude], 2);
      } else {
        field[--first] = static_cast<char>('0' + magnitude);
      }
    } else {
      char digits[DecimalRoom];
      const std::string_view text = Decimal(fileSize, digits);
      const std::size_t kept = std::min(text.size(), SizeFieldWidth);
      std::memcpy(field + (SizeFieldWidth - kept), text.data(), kept);
    }
    std::memcpy(at_, field, SizeFieldWidth);
    at_ += SizeFieldWidth;
  }
  // DLField: left-aligned in 3; a wider count keeps its first 3 digits.
  void DLField(uint16_t downloadCount) {
    char field[DLFieldWidth] = {' ', ' ', ' '};
    uint32_t count = downloadCount;
    while (count >= 1000) count /= 10;
    if (count >= 100) {
      field[0] = static_cast<char>('0' + count / 100);
      std::memcpy(field + 1, &DigitPairs[2 * (count % 100)], 2);
    } else if (count >= 10) {
      std::memcpy(field, &DigitPairs[2 * count], 2);
    } else {
      field[0] = static_cast<char>('0' + count);
    }
    std::memcpy(at_, field, DLFieldWidth);
    at_ += DLFieldWidth;
  }
  // DateField and AccessField.
  void Date(DayNumber day) {
    const DateText text = days_ != nullptr ? days_->Of(day) : DayNumberToText(day);
    std::memcpy(at_, text.data(), DateTextLength);
    at_ += DateTextLength;
  }
  std::string_view Text() const {
    return std::string_view(begin_, static_cast<std::size_t>(at_ - begin_));
  }

 private:
  static constexpr int32_t LargestSevenDigits = 9999999;
  static constexpr std::size_t MarkWidth = 5;
  static_assert(PMarkSet.size() == MarkWidth && FMarkSet.size() == MarkWidth &&
                MarkClear.size() == MarkWidth);

  template <std::size_t N>
  void Move(const char* from, std::size_t offset) {
    std::memcpy(at_ + offset, from + offset, N);
  }

  char* at_;
  char* const begin_;
  DayTextCache* days_;
};

}  // namespace

std::string RightAligned(int64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  // A wide number is returned whole, unlike in RightNumber; returning here also keeps the
  // subtraction below from wrapping.
  if (digits.size() >= width) return digits;
  return std::string(width - digits.size(), ' ') + digits;
}

std::string PageLine(int32_t pageNumber) {
  return std::string(PageLineIndent, ' ') + std::string(PageLabel) +
         RightAligned(pageNumber, PageNumberWidth);
}

std::array<std::string, HeaderLineCount> HeaderLines(const BbsSetupRecord& setup, int year,
                                                     int month, int day) {
  std::string created(CreatedOnLabel);
  // Month and day carry no leading zeros, as in 3/7/1999.
  created += std::to_string(month) + "/" + std::to_string(day) + "/" + std::to_string(year);
  return {PageLine(1),
          std::string(ListingTitle),
          std::string(ListingForLabel) + setup.BbsName.Str() + std::string(InOperationLabel) +
              setup.InOperationSince.Str(),
          std::string(BlankLine),
          created,
          std::string(BlankLine),
          std::string(BlankLine)};
}

std::array<std::string, BannerLineCount> AreaBannerLines(uint16_t areaNumber,
                                                         std::string_view areaName) {
  std::string rule(BannerRuleWidth, BannerRuleChar);
  std::string area = std::string(AreaLabel) + RightAligned(areaNumber, AreaNumberWidth) +
                     std::string(AreaArrow) + std::string(areaName);
  return {rule, area, rule, std::string(BlankLine)};
}

std::string TotalsLine(int64_t areaBytes, int64_t areaFileCount) {
  return std::string(TotalBytesLabel) + RightAligned(areaBytes, TotalBytesWidth) +
         std::string(FileCountLabel) + std::to_string(areaFileCount);
}

std::string InvalidAreaLine(std::string_view fileName) {
  return std::string(fileName) + std::string(InvalidAreaText);
}

// An empty text and a single blank both give the clear mark. "A" gives the P mark, and so do two
// blanks, since a longer text with the same start compares greater.
std::string_view PMark(std::string_view pMarkerText) {
  // Character codes compare unsigned (char_traits<char> orders as unsigned char).
  return pMarkerText.compare(" ") > 0 ? PMarkSet : MarkClear;
}

std::string_view FMark(uint8_t fileFlags) {
  return (fileFlags & FileFlagFMark) != 0 ? FMarkSet : MarkClear;
}

// Positions count from 1, and the blank found stays at the end of the first part: with the last
// usable blank at 35, the second part starts at character 36. For fewer than 40 characters the
// answer may lie past the end of the text, so the caller limits it.
std::size_t SplitPoint(std::string_view description) {
  if (description.size() < ShortDescription) return FirstSplit;
  for (std::size_t position = FirstSplit; position >= LastSplit; --position) {
    if (description[position - 1] == ' ') return position;
  }
  return NoBlankSplit;
}

std::string_view FormEntryText(const FileRecord& record, bool singleLine, EntryText& out,
                               DayTextCache* days, EntryLineEnds* lineEnds) {
  EntryWriter entry(out, days);
  if (lineEnds != nullptr) lineEnds->Count = 0;
  const auto endLine = [&] {
    if (lineEnds != nullptr) lineEnds->At[lineEnds->Count++] = entry.Text().size();
    entry.Put(LineEnd);
  };
  const std::string_view description = record.Description.View();
  entry.NameField(record.FileName);
  if (singleLine) {
    entry.Put(" ");
    entry.SizeField(record.FileSize);
    entry.Put(" ");
    entry.PutShort(description);
    endLine();
    return entry.Text();
  }
  const std::size_t split = std::min(SplitPoint(description), description.size());
  const std::size_t listed = std::min(description.size(), ListedDescription);
  entry.Put(NameSizeGap);
  entry.SizeField(record.FileSize);
  entry.Put(SizeDateGap);
  entry.Date(record.FileDate);
  entry.Mark(PMark(record.PMarkerText.View()));
  entry.PutShort(description.substr(0, split));
  endLine();
  entry.Put(DownloadsLabel);
  entry.DLField(record.DownloadCount);
  entry.Put(LastAccessLabel);
  entry.Put(" ");
  entry.Date(record.LastAccessDate);
  entry.Mark(FMark(record.FileFlags));
  if (split < listed) entry.PutShort(description.substr(split, listed - split));
  endLine();
  entry.Put(BlankLine);
  endLine();
  return entry.Text();
}

}  // namespace listbuilder
