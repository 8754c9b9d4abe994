// The text of the listing, line by line: header, page lines, area banners,
// totals and the single- and double-line entries. The listing writer decides
// what comes when; these functions only form the lines (without line ends).
//
// Single-line entry (columns from 1):
//   1-12 name, 14-20 size, 22- the whole description
// Double-line entry, three lines:
//   1-12 name, 18-24 size, 28-35 date, 36-40 P mark, 41- description 1 .. s
//   "DLs: ", 6-8 downloads, 28-35 last access, 36-40 F mark, 41- description s+1 .. 60
//   a single blank
// where the split point s is 39 for a description shorter than 40
// characters, else the last blank among positions 22 to 39, else 21: both
// parts stay within column 79, and characters past position 60 are not listed.
//
// Fields that do not fit their width: a size of 8 or more characters keeps its
// first 7 (a minus sign counts as a character, so -1234567 gives -123456),
// a download count over 999 its first 3 digits. Page numbers, totals and area
// numbers are right-aligned and written whole when they are wider.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "listbuilder/bbs_files.h"

namespace listbuilder {

constexpr std::size_t NameFieldWidth = 12;
constexpr std::size_t SizeFieldWidth = 7;
constexpr std::size_t DLFieldWidth = 3;
constexpr std::size_t ShortDescription = 40;  // shorter descriptions split at 39
constexpr std::size_t FirstSplit = 39;
constexpr std::size_t LastSplit = 22;
constexpr std::size_t NoBlankSplit = 21;
constexpr std::size_t ListedDescription = 60;  // double-line entries list 60 characters
constexpr std::size_t HeaderLineCount = 7;
constexpr std::size_t BannerLineCount = 4;
constexpr std::size_t DoubleEntryLineCount = 3;
constexpr char FormFeed = '\x0C';

// `value` in decimal, blanks in front up to `width` characters.
std::string RightAligned(int64_t value, std::size_t width);

// 64 blanks, "Page: ", the page number right-aligned in 4 characters.
std::string PageLine(int32_t pageNumber);

// The seven header lines of page 1, the created-on date given by the caller
// (today's date from the system clock).
std::array<std::string, HeaderLineCount> HeaderLines(const BbsSetupRecord& setup, int year,
                                                     int month, int day);

// 75 "=", the area line, 75 "=", a single blank.
std::array<std::string, BannerLineCount> AreaBannerLines(uint16_t areaNumber,
                                                         std::string_view areaName);

// "Total Bytes- ", bytes right-aligned in 8, "    File Count- ", count.
std::string TotalsLine(int64_t areaBytes, int64_t areaFileCount);

// FileName followed by " has an invalid file area!" (console and listing).
std::string InvalidAreaLine(std::string_view fileName);

// ---- Entry fields ----------------------------------------------------------------
//
// NameField: the file name padded or cut to 12; SizeField: the size
// right-aligned in 7, the first 7 kept; DLField: the download count
// left-aligned in 3, the first 3 kept; DateField and AccessField: the dates'
// texts (DayNumberToText).

// " P | " when the text compares greater than a single blank, else "   | ".
std::string_view PMark(std::string_view pMarkerText);
// " F | " when bit 2 of the flags is set, else "   | ".
std::string_view FMark(uint8_t fileFlags);
// The split point s (from 1) of a double-line entry's description.
std::size_t SplitPoint(std::string_view description);

// ---- Entries ---------------------------------------------------------------------

// The whole entry as the listing holds it, its lines each ended by CR LF: the
// single line, or the double-line entry's three lines (the third a single
// blank). Formed into `out` without allocating: the form of a walk over a
// million records. The view points into `out`. The dates come from `days`
// when it is given (the walk keeps one for the run), else are converted here.
// When `lineEnds` is given, it receives where each of the entry's line ends
// begins in the text, for an output that ends lines otherwise.
constexpr std::size_t EntryTextCapacity = 192;  // the longest double-line entry is 165
using EntryText = std::array<char, EntryTextCapacity>;
struct EntryLineEnds {
  std::array<std::size_t, DoubleEntryLineCount> At{};  // offsets of the CR LF pairs
  std::size_t Count = 0;
};
std::string_view FormEntryText(const FileRecord& record, bool singleLine, EntryText& out,
                               DayTextCache* days = nullptr, EntryLineEnds* lineEnds = nullptr);

}  // namespace listbuilder
