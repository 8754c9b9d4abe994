#include "listbuilder/listing_format.h"

#include <algorithm>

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

std::string TotalsLine(int32_t areaBytes, int32_t areaFileCount) {
  return std::string(TotalBytesLabel) + RightAligned(areaBytes, TotalBytesWidth) +
         std::string(FileCountLabel) + std::to_string(areaFileCount);
}

std::string InvalidAreaLine(std::string_view fileName) {
  return std::string(fileName) + std::string(InvalidAreaText);
}

std::string NameField(std::string_view fileName) {
  std::string field(fileName.substr(0, NameFieldWidth));
  field.resize(NameFieldWidth, ' ');
  return field;
}

std::string SizeField(int32_t fileSize) {
  return RightAligned(fileSize, SizeFieldWidth).substr(0, SizeFieldWidth);
}

std::string DLField(uint16_t downloadCount) {
  std::string field = std::to_string(downloadCount).substr(0, DLFieldWidth);
  field.resize(DLFieldWidth, ' ');
  return field;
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

void FormSingleLineEntry(const FileRecord& record, std::string& line) {
  line.assign(NameField(record.FileName.View()));
  line += ' ';
  line += SizeField(record.FileSize);
  line += ' ';
  line += record.Description.View();
}

void FormDoubleLineEntry(const FileRecord& record, std::string& line1, std::string& line2) {
  std::string_view description = record.Description.View();
  std::size_t split = SplitPoint(description);
  std::string_view first = description.substr(0, split);
  std::string_view second =
      split < description.size()
          ? description.substr(split, std::min(description.size(), ListedDescription) - split)
          : std::string_view{};

  line1.assign(NameField(record.FileName.View()));
  line1 += NameSizeGap;
  line1 += SizeField(record.FileSize);
  line1 += SizeDateGap;
  line1 += DayNumberToText(record.FileDate);
  line1 += PMark(record.PMarkerText.View());
  line1 += first;

  line2.assign(DownloadsLabel);
  line2 += DLField(record.DownloadCount);
  line2 += LastAccessLabel;
  line2 += ' ';
  line2 += DayNumberToText(record.LastAccessDate);
  line2 += FMark(record.FileFlags);
  line2 += second;
}

std::string SingleLineEntry(const FileRecord& record) {
  std::string line;
  FormSingleLineEntry(record, line);
  return line;
}

std::array<std::string, DoubleEntryLineCount> DoubleLineEntry(const FileRecord& record) {
  std::array<std::string, DoubleEntryLineCount> lines;
  FormDoubleLineEntry(record, lines[0], lines[1]);
  lines[2] = BlankLine;
  return lines;
}

}  // namespace listbuilder
