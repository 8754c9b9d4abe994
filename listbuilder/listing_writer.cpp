#include "listbuilder/listing_writer.h"

#include <memory>
#include <string>

#include "listbuilder/listing_format.h"
#include "listbuilder/messages.h"
#include "listbuilder/program_stops.h"
#include "platform/platform.h"
#include "platform/runtime.h"

namespace listbuilder {

namespace {

constexpr std::size_t HeaderLineLength = 255;  // an AREAn.BBS line is cut to this
constexpr int32_t TotalsReckoning = 3;         // the totals line and two blank lines
constexpr int32_t InvalidAreaReckoning = 2;

class ListingState {
 public:
  explicit ListingState(const ListingJob& job) : job_(job), listing_(*job.Listing) {}

  ArchivePlace Run();

 private:
  void Line(std::string_view text) { StopOnIoError(listing_.WriteLine(text), listing_.Name()); }
  void Text(std::string_view text) { StopOnIoError(listing_.Write(text), listing_.Name()); }

  void WriteHeader();
  void Walk();
  void ListRecord(const WalkEntry& entry);
  void AreaChange(const FileRecord& record);
  void CopyAreaHeader(platform::TextFile& header);
  void PageBreak();
  void WriteEntry(const FileRecord& record);
  void WriteTotals() { Line(TotalsLine(areaBytes_, areaFileCount_)); }

  const ListingJob& job_;
  platform::TextFile& listing_;
  ArchivePlace archive_;

  int32_t pageNumber_ = 1;
  int32_t lineCount_ = 0;
  int32_t prevAreaIndex_ = -1;
  bool sectionStarted_ = false;
  int64_t areaBytes_ = 0;
  int64_t areaFileCount_ = 0;

  EntryText entry_;  // the entry's lines
  DayTextCache days_;
};

ArchivePlace ListingState::Run() {
  WriteHeader();
  Walk();
  job_.Progress->FinishProgress();
  Line(BlankLine);
  WriteTotals();
  Text(std::string_view(&FormFeed, 1));
  StopOnIoError(listing_.Close(), listing_.Name());
  return archive_;
}

void ListingState::WriteHeader() {
  const platform::DosDate& date = job_.Date;
  for (const std::string& line : HeaderLines(*job_.Setup, date.Year, date.Month, date.Day)) {
    Line(line);
  }
  lineCount_ = HeaderLineReckoning;
  prevAreaIndex_ = -1;
  areaBytes_ = 0;
  areaFileCount_ = 0;
  sectionStarted_ = false;
}

void ListingState::Walk() {
  // The batch's records are some tens of kilobytes: not on the stack.
  const auto owned =
      std::make_unique<ListingWalk>(job_.FileBlock, job_.Shared, job_.Retry, *job_.Console);
  ListingWalk& walk = *owned;
  walk.Start();
  for (std::span<const WalkEntry> batch = walk.NextBatch(); !batch.empty();
       batch = walk.NextBatch()) {
    for (const WalkEntry& entry : batch) {
      for (int32_t i = 0; i < entry.Requests; ++i) job_.Progress->CountKey();
      ListRecord(entry);
      platform::PollTermination();  // a termination signal ends a long walk here
    }
  }
  for (int32_t i = 0; i < walk.FinalRequests(); ++i) job_.Progress->CountKey();
}

void ListingState::ListRecord(const WalkEntry& entry) {
  job_.Progress->UpdateProgress();
  if (entry.ReadError != 0 && entry.ReadError != IsamReadAroundLock) {
    job_.Console->WriteLn(std::string(RecordNotReadLabel) + std::to_string(entry.RefNr) +
                          std::string(RecordNotReadText) + std::to_string(entry.ReadError));
    return;
  }
  const FileRecord record =
      DecodeFileRecord(entry.Record, static_cast<std::size_t>(job_.RecordLength));
  if (record.FileName.View() == job_.Config->ArchiveName.View()) {
    archive_.RefNr = entry.RefNr;
    archive_.Area = record.AreaNumber;
    return;
  }
  if (job_.Exclusions->IsExcluded(record.AreaNumber)) return;
  if (int32_t{record.AreaNumber} - 1 != prevAreaIndex_) AreaChange(record);
  ++areaFileCount_;
  if (lineCount_ >= PageLineLimit) PageBreak();
  WriteEntry(record);
  areaBytes_ += record.FileSize;
}

void ListingState::AreaChange(const FileRecord& record) {
  Line(BlankLine);
  lineCount_ += 1;
  if (sectionStarted_) {
    WriteTotals();
    Line(BlankLine);
    Line(BlankLine);
    lineCount_ += TotalsReckoning;
    areaFileCount_ = 0;
    areaBytes_ = 0;
  } else {
    sectionStarted_ = true;
  }

  FileAreaRecord area;
  if (ReadAreaRecord(*job_.Areas, record.AreaNumber, area) != platform::IoOk) {
    const std::string invalid = InvalidAreaLine(record.FileName.View());
    job_.Console->WriteLn(invalid);
    Line(invalid);
    Line(BlankLine);
    lineCount_ += InvalidAreaReckoning;
  } else {
    platform::TextFile header;
    header.Assign(AreaHeaderFileName(record.AreaNumber));
    if (header.Reset() == platform::IoOk) {
      CopyAreaHeader(header);
    } else {
      for (const std::string& line : AreaBannerLines(record.AreaNumber, area.AreaName.View())) {
        Line(line);
      }
      lineCount_ += static_cast<int32_t>(BannerLineCount);
    }
  }
  prevAreaIndex_ = int32_t{record.AreaNumber} - 1;
}

void ListingState::CopyAreaHeader(platform::TextFile& header) {
  // The first line is copied before the end is tested: an empty text gives
  // one empty line.
  std::string line;
  do {
    const uint16_t result = header.ReadLine(line, HeaderLineLength);
    if (result != platform::IoReadPastEnd) StopOnIoError(result, header.Name());
    Line(line);
    lineCount_ += 1;
  } while (!header.Eof());
  // Eof also answers true when looking ahead failed; the failure then
  // comes with the next read.
  const uint16_t after = header.ReadLine(line, HeaderLineLength);
  if (after != platform::IoReadPastEnd) StopOnIoError(after, header.Name());
  StopOnIoError(header.Close(), header.Name());
}

void ListingState::PageBreak() {
  ++pageNumber_;
  Text(std::string_view(&FormFeed, 1));
  Line(PageLine(pageNumber_));
  Line(BlankLine);
  lineCount_ = 2;
}

void ListingState::WriteEntry(const FileRecord& record) {
  const bool single = job_.Config->SingleLines();
  Text(FormEntryText(record, single, entry_, &days_));
  lineCount_ += single ? 1 : static_cast<int32_t>(DoubleEntryLineCount);
}

}  // namespace

ArchivePlace WriteListing(const ListingJob& job) {
  ListingState state(job);
  return state.Run();
}

}  // namespace listbuilder
