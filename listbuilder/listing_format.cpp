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
constexpr std::size_t DecimalRoom = 24;            // any 64-bit number in decimal
constexpr std::string_view LineEnd = "\r\n";
// "00" to "99", for writing numbers two digits at a time.
constexpr auto DigitPairs = [] {
  std::array<char, 200> pairs{};
  for (std::size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Forms entry text into a fixed buffer: the per-record path of a listing of
// a million records, without allocation or intermediate strings.
class EntryWriter {
 public:
  EntryWriter(EntryText& out, DayTextCache* days) : out_(out), days_(days) {}

  void Put(std::string_view text) {
    std::memcpy(out_.data() + used_, text.data(), text.size());
    used_ += text.size();
  }
  void Blanks(std::size_t count) {
    std::memset(out_.data() + used_, ' ', count);
    used_ += count;
  }
  // The text cut or filled with blanks to `width`.
  void Padded(std::string_view text, std::size_t width) {
    text = text.substr(0, width);
    Put(text);
    Blanks(width - text.size());
  }
  // The number right-aligned in `width`; a wider one keeps its first `width`.
  void RightNumber(int64_t value, std::size_t width) {
    char digits[DecimalRoom];
    const std::string_view text = Decimal(value, digits);
    if (text.size() < width) Blanks(width - text.size());
    Put(text.substr(0, width));
  }
  // The number left-aligned in `width`; a wider one keeps its first `width`.
  void LeftNumber(int64_t value, std::size_t width) {
    char digits[DecimalRoom];
    Padded(Decimal(value, digits), width);
  }
  // The fields of an entry.
  void NameField(std::string_view fileName) { Padded(fileName, NameFieldWidth); }
  void SizeField(int32_t fileSize) { RightNumber(fileSize, SizeFieldWidth); }
  void DLField(uint16_t downloadCount) { LeftNumber(downloadCount, DLFieldWidth); }
  // DateField and AccessField.
  void Date(DayNumber day) {
    if (days_ != nullptr) {
      Put(DateTextView(days_->Of(day)));
      return;
    }
    Put(DateTextView(DayNumberToText(day)));
  }
  std::string_view Text() const { return std::string_view(out_.data(), used_); }

 private:
  // The value in decimal, written from the end of `digits` two digits at a
  // time; the view points into `digits`.
  static std::string_view Decimal(int64_t value, char (&digits)[DecimalRoom]) {
    uint64_t magnitude =
        value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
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

  EntryText& out_;
  DayTextCache* days_;
  std::size_t used_ = 0;
};

}  // namespace

std::string RightAligned(int64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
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

std::string_view PMark(std::string_view pMarkerText) {
  // Character codes compare unsigned (char_traits<char> orders as unsigned char).
  return pMarkerText.compare(" ") > 0 ? PMarkSet : MarkClear;
}

std::string_view FMark(uint8_t fileFlags) {
  return (fileFlags & FileFlagFMark) != 0 ? FMarkSet : MarkClear;
}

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
  std::string_view description = record.Description.View();
  entry.NameField(record.FileName.View());
  if (singleLine) {
    entry.Put(" ");
    entry.SizeField(record.FileSize);
    entry.Put(" ");
    entry.Put(description);
    endLine();
    return entry.Text();
  }
  const std::size_t split = std::min(SplitPoint(description), description.size());
  const std::size_t listed = std::min(description.size(), ListedDescription);
  entry.Put(NameSizeGap);
  entry.SizeField(record.FileSize);
  entry.Put(SizeDateGap);
  entry.Date(record.FileDate);
  entry.Put(PMark(record.PMarkerText.View()));
  entry.Put(description.substr(0, split));
  endLine();
  entry.Put(DownloadsLabel);
  entry.DLField(record.DownloadCount);
  entry.Put(LastAccessLabel);
  entry.Put(" ");
  entry.Date(record.LastAccessDate);
  entry.Put(FMark(record.FileFlags));
  if (split < listed) entry.Put(description.substr(split, listed - split));
  endLine();
  entry.Put(BlankLine);
  endLine();
  return entry.Text();
}

}  // namespace listbuilder
