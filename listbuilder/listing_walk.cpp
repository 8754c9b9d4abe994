#include "listbuilder/listing_walk.h"

#include <string>

#include "listbuilder/listing_format.h"
#include "listbuilder/messages.h"
#include "listbuilder/program_stops.h"
#include "platform/platform.h"
#include "platform/runtime.h"

namespace listbuilder {

namespace {

constexpr std::size_t HeaderLineLength = 255;  // an AREAn.BBS line is cut to this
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
  return now >= since ? now - since : now + HundredthsPerDay * MsPerHundredth - since;
}

class ListingWalk {
 public:
  ListingWalk(const ListingWalkJob& job, std::span<ListingOutput* const> outputs)
      : job_(job), outputs_(outputs) {}

  ArchivePlace Run();

 private:
  // Asks for the next key until one comes or the walk is complete; false
  // once 10250 says that no key is left.
  bool NextKey();
  void ListRecord();
  void AreaChange(const FileRecord& record);
  void CopyAreaHeader(platform::TextFile& header);

  const ListingWalkJob& job_;
  std::span<ListingOutput* const> outputs_;
  ArchivePlace archive_;

  int32_t prevAreaIndex_ = -1;  // AreaNumber - 1 of the section being listed
  bool sectionStarted_ = false;
  ListingTotals section_;
  ListingTotals catalogue_;

  int32_t refNr_ = 0;
  IsamKeyStr keyText_;
  FileRecordBuffer buffer_{};
};

ArchivePlace ListingWalk::Run() {
  for (ListingOutput* output : outputs_) output->Begin(job_.Start);
  BTClearKey(job_.FileBlock, ListingKey);
  if (!IsamOK) ReportIsamError(*job_.Console, IsamError);
  while (NextKey()) {
    ListRecord();
    platform::PollTermination();  // a termination signal ends a long walk here
  }
  job_.Progress->FinishProgress();
  for (ListingOutput* output : outputs_) output->End(section_, catalogue_);
  return archive_;
}

bool ListingWalk::NextKey() {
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

void ListingWalk::ListRecord() {
  if (job_.Candidates != nullptr && !job_.Candidates->Contains(refNr_)) {
    job_.Progress->UpdateProgress();
    return;
  }
  BTGetRecNoLock(job_.FileBlock, refNr_, buffer_);
  const bool readable = IsamOK || IsamError == IsamReadAroundLock;
  const int16_t readError = IsamError;
  job_.Progress->UpdateProgress();
  if (!readable) {
    job_.Console->WriteLn(std::string(RecordNotReadLabel) + std::to_string(refNr_) +
                          std::string(RecordNotReadText) + std::to_string(readError));
    return;
  }
  const FileRecord record = DecodeFileRecord(buffer_, static_cast<std::size_t>(job_.RecordLength));
  if (record.FileName.View() == job_.ArchiveName) {
    archive_.RefNr = refNr_;
    archive_.Area = record.AreaNumber;
    return;
  }
  if (!job_.Selection->Listed(record)) return;
  if (int32_t{record.AreaNumber} - 1 != prevAreaIndex_) AreaChange(record);
  for (ListingOutput* output : outputs_) output->Entry(record);
  section_.Files += 1;
  section_.Bytes += record.FileSize;
  catalogue_.Files += 1;
  catalogue_.Bytes += record.FileSize;
}

void ListingWalk::AreaChange(const FileRecord& record) {
  AreaSection section;
  section.AreaNumber = record.AreaNumber;
  section.FirstFileName = record.FileName.View();
  const ListingTotals ended = section_;
  if (sectionStarted_) section.Ended = &ended;
  sectionStarted_ = true;
  section_ = ListingTotals{};

  FileAreaRecord area;
  platform::TextFile header;
  if (ReadAreaRecord(*job_.Areas, record.AreaNumber, area) != platform::IoOk) {
    job_.Console->WriteLn(InvalidAreaLine(record.FileName.View()));
    section.Kind = HeadingKind::InvalidArea;
  } else {
    section.AreaName = area.AreaName.View();
    header.Assign(AreaHeaderFileName(record.AreaNumber));
    section.Kind = header.Reset() == platform::IoOk ? HeadingKind::HeaderText : HeadingKind::Banner;
  }
  for (ListingOutput* output : outputs_) output->SectionStart(section);
  if (section.Kind == HeadingKind::HeaderText) CopyAreaHeader(header);
  for (ListingOutput* output : outputs_) output->HeadingEnd();
  prevAreaIndex_ = int32_t{record.AreaNumber} - 1;
}

void ListingWalk::CopyAreaHeader(platform::TextFile& header) {
  // The first line is copied before the end is tested: an empty text gives
  // one empty line.
  std::string line;
  do {
    const uint16_t result = header.ReadLine(line, HeaderLineLength);
    if (result != platform::IoReadPastEnd) StopOnIoError(result, header.Name());
    for (ListingOutput* output : outputs_) output->HeaderLine(line);
  } while (!header.Eof());
  // Eof also answers true when looking ahead failed; the failure then
  // comes with the next read.
  const uint16_t after = header.ReadLine(line, HeaderLineLength);
  if (after != platform::IoReadPastEnd) StopOnIoError(after, header.Name());
  StopOnIoError(header.Close(), header.Name());
}

}  // namespace

ArchivePlace WalkListing(const ListingWalkJob& job, std::span<ListingOutput* const> outputs) {
  ListingWalk walk(job, outputs);
  return walk.Run();
}

}  // namespace listbuilder
