#include "listbuilder/listing_writer.h"

#include <string>

#include "listbuilder/catalogue_text.h"
#include "listbuilder/messages.h"
#include "listbuilder/program_stops.h"

namespace listbuilder {

namespace {

constexpr int32_t TotalsReckoning = 3;  // the totals line and two blank lines
constexpr int32_t InvalidAreaReckoning = 2;
constexpr int32_t PageTopReckoning = 2;  // the page line and a blank line

}  // namespace

void TextListing::StopOnWrite(uint16_t result) {
  StopOnIoError(result, listing_.Name());
}

void TextListing::Begin(const CatalogueStart& start) {
  const platform::DosDate& date = start.Date;
  for (const std::string& line : HeaderLines(*start.Setup, date.Year, date.Month, date.Day)) {
    Line(line);
  }
  lineCount_ = HeaderLineReckoning;
}

void TextListing::SectionStart(const AreaSection& section) {
  Line(BlankLine);
  lineCount_ += 1;
  if (section.Ended != nullptr) {
    WriteTotals(*section.Ended);
    Line(BlankLine);
    Line(BlankLine);
    lineCount_ += TotalsReckoning;
  }
  switch (section.Kind) {
    case HeadingKind::InvalidArea:
      Line(InvalidAreaLine(section.FirstFileName));
      Line(BlankLine);
      lineCount_ += InvalidAreaReckoning;
      break;
    case HeadingKind::Banner:
      for (const std::string& line : AreaBannerLines(section.AreaNumber, section.AreaName)) {
        Line(line);
      }
      lineCount_ += static_cast<int32_t>(BannerLineCount);
      break;
    case HeadingKind::HeaderText:
      break;  // its lines follow
  }
}

void TextListing::HeaderLine(std::string_view line) {
  if (form_.Utf8) {
    Line(WithoutAnsi(line));
  } else {
    Line(line);
  }
  lineCount_ += 1;
}

void TextListing::Entry(const FileRecord& record) {
  if (lineCount_ >= PageLineLimit) PageBreak();
  if (form_.Converted()) {
    EntryLineEnds ends;
    ConvertedEntry(FormEntryText(record, single_, entry_, &days_, &ends), ends);
  } else {
    Text(FormEntryText(record, single_, entry_, &days_));
  }
  lineCount_ += single_ ? 1 : static_cast<int32_t>(DoubleEntryLineCount);
}

void TextListing::ConvertedLine(std::string_view text) {
  converted_.clear();
  if (form_.Utf8) {
    AppendUtf8(text, converted_);
  } else {
    converted_.append(text);
  }
  converted_.append(form_.Ends == LineEnds::Lf ? "\n" : "\r\n");
  Text(converted_);
}

void TextListing::ConvertedEntry(std::string_view text, const EntryLineEnds& ends) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < ends.Count; ++i) {
    ConvertedLine(text.substr(start, ends.At[i] - start));
    start = ends.At[i] + 2;  // behind the CR LF
  }
}

void TextListing::End(const ListingTotals& lastSection, const ListingTotals& catalogue) {
  (void)catalogue;  // the listing has no grand total
  Line(BlankLine);
  WriteTotals(lastSection);
  Text(std::string_view(&FormFeed, 1));
  StopOnWrite(listing_.Close());
}

void TextListing::PageBreak() {
  ++pageNumber_;
  Text(std::string_view(&FormFeed, 1));
  Line(PageLine(pageNumber_));
  Line(BlankLine);
  lineCount_ = PageTopReckoning;
}

ArchivePlace WriteListing(const ListingJob& job) {
  TextListing text(*job.Listing, job.Config->SingleLines());
  const ExcludedAreas selection(*job.Exclusions);
  ListingWalkJob walk;
  walk.FileBlock = job.FileBlock;
  walk.Shared = job.Shared;
  walk.RecordLength = job.RecordLength;
  walk.Areas = job.Areas;
  walk.ArchiveName = job.Config->ArchiveName.View();
  walk.Selection = &selection;
  walk.Progress = job.Progress;
  walk.Console = job.Console;
  walk.Start.Setup = job.Setup;
  walk.Start.Date = job.Date;
  walk.Retry = job.Retry;
  ListingOutput* const outputs[] = {&text};
  return WalkListing(walk, outputs);
}

}  // namespace listbuilder
