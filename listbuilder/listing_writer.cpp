/*
 * Writes the whole listing in one walk along ListingKey: the header, an entry for each readable
 * record that is not excluded, and the last area's totals. Each step fetches a key, reads its
 * record, begins a new section when the area number changes, and breaks a full page before the
 * entry. These steps share the line count, the area totals and the previous area, so their order
 * matters. The archive's own record is not listed; its place is noted and returned to the caller.
 */
#include "listbuilder/listing_writer.h"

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
constexpr uint32_t MsPerHundredth = 10;
constexpr uint32_t HundredthsPerDay = 24u * 60 * 60 * 100;

// Whether a failing BTNextKey may pass when asked again: only a lock that
// another station holds does.
bool MayPass(int16_t error) {
  return error == IsamDosFailure || error == IsamLockConflict || error == IsamReadLockFailed;
}

// Milliseconds of the day from the platform clock.
uint32_t ClockMs() {
  platform::DosTime now = platform::Services().GetTime();
  uint32_t hundredths =
      ((uint32_t{now.Hour} * 60 + now.Minute) * 60 + now.Second) * 100 + now.Hundredths;
  return hundredths * MsPerHundredth;
}

// Milliseconds from `since` to `now`, across midnight.
uint32_t ElapsedMs(uint32_t since, uint32_t now) {
  // From 86,399,000 to 500 gives 1,500 ms. Only one midnight can be told, so the time measured
  // must stay under a day.
  return now >= since ? now - since : now + HundredthsPerDay * MsPerHundredth - since;
}

class ListingState {
 public:
  // The listing must already be open for writing: Run closes it but does not open it.
  explicit ListingState(const ListingJob& job) : job_(job), listing_(*job.Listing) {}

  ArchivePlace Run();

 private:
  void Line(std::string_view text) { StopOnIoError(listing_.WriteLine(text), listing_.Name()); }
  void Text(std::string_view text) { StopOnIoError(listing_.Write(text), listing_.Name()); }

  void WriteHeader();
  void Walk();
  // Asks for the next key until one comes or the walk is complete; false
  // once 10250 says that no key is left.
  bool NextKey();
  void ListRecord();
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
  // The number of the area being listed less 1; -1 until the first section begins.
  int32_t prevAreaIndex_ = -1;
  bool sectionStarted_ = false;
  int64_t areaBytes_ = 0;
  int64_t areaFileCount_ = 0;

  int32_t refNr_ = 0;
  IsamKeyStr keyText_;
  FileRecordBuffer buffer_{};
  EntryText entry_;  // the entry's lines
  DayTextCache days_;
};

ArchivePlace ListingState::Run() {
  WriteHeader();
  Walk();
  job_.Progress->FinishProgress();
  Line(BlankLine);
  // AreaChange writes an area's totals only when the next one begins, so the last area's are due
  // here; a walk that listed nothing gives zeros.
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
  BTClearKey(job_.FileBlock, ListingKey);
  if (!IsamOK) ReportIsamError(*job_.Console, IsamError);
  while (NextKey()) {
    ListRecord();
    platform::PollTermination();  // a termination signal ends a long walk here
  }
}

bool ListingState::NextKey() {
  // The retry count and start time are local, so each key starts with a fresh allowance. With
  // MaxRetries 3 and a long window, three passing failures are each followed by a pause and the
  // fourth is reported.
  int retries = 0;
  uint32_t firstFailure = 0;
  for (;;) {
    job_.Progress->CountKey();
    BTNextKey(job_.FileBlock, ListingKey, refNr_, keyText_);
    if (IsamOK) return true;
    if (IsamError == IsamNoMoreKeys) return false;
    const int16_t error = IsamError;
    if (!MayPass(error)) ReportIsamError(*job_.Console, error);
    const uint32_t now = ClockMs();
    if (retries == 0) firstFailure = now;
    if (retries >= job_.Retry.MaxRetries ||
        ElapsedMs(firstFailure, now) >= job_.Retry.RetryWindowMs) {
      ReportIsamError(*job_.Console, error);
    }
    ++retries;
    platform::PollTermination();
    platform::Services().SleepMs(job_.Retry.PauseMs);
  }
}

void ListingState::ListRecord() {
  BTGetRecNoLock(job_.FileBlock, refNr_, buffer_);
  // A record read around another station's lock is listed as well. An unreadable one is only named
  // on the console: it enters neither the file count nor the bytes, and the walk goes on.
  const bool readable = IsamOK || IsamError == IsamReadAroundLock;
  const int16_t readError = IsamError;
  job_.Progress->UpdateProgress();
  if (!readable) {
    job_.Console->WriteLn(std::string(RecordNotReadLabel) + std::to_string(refNr_) +
                          std::string(RecordNotReadText) + std::to_string(readError));
    return;
  }
  const FileRecord record = DecodeFileRecord(buffer_, static_cast<std::size_t>(job_.RecordLength));
  // Tested before the exclusions, so the place is noted even when the archive's area is left out.
  // Should several records carry the name, the last one met is kept.
  if (record.FileName.View() == job_.Config->ArchiveName.View()) {
    archive_.RefNr = refNr_;
    archive_.Area = record.AreaNumber;
    return;
  }
  if (job_.Exclusions->IsExcluded(record.AreaNumber)) return;
  // AreaChange clears the counters, so it must come before this record is counted.
  if (int32_t{record.AreaNumber} - 1 != prevAreaIndex_) AreaChange(record);
  ++areaFileCount_;
  // Tested only before an entry, after any banner lines were counted, so an entry is not split: a
  // double-line entry begun at PageLineLimit - 1 ends at PageLineLimit + 2.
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
  // Without an area record the section starts with the invalid-area line instead of a banner; the
  // file's entry still follows.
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
  // Set for an invalid area too, so its message is not repeated for the files of the same area
  // that follow directly.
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
  // The form feed has no line end, so it stands directly before the page line. The page line and
  // the blank line are why the count restarts at 2.
  Text(std::string_view(&FormFeed, 1));
  Line(PageLine(pageNumber_));
  Line(BlankLine);
  lineCount_ = 2;
}

void ListingState::WriteEntry(const FileRecord& record) {
  const bool single = job_.Config->SingleLines();
  // The entry text carries its own line ends, so it goes through Text and not Line.
  Text(FormEntryText(record, single, entry_, &days_));
  lineCount_ += single ? 1 : static_cast<int32_t>(DoubleEntryLineCount);
}

}  // namespace

ArchivePlace WriteListing(const ListingJob& job) {
  ListingState state(job);
  return state.Run();
}

}  // namespace listbuilder
