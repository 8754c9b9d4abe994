#include "listbuilder/listing_walk.h"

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
class ListingWalk {
 public:
  ListingWalk(const ListingWalkJob& job, std::span<ListingOutput* const> outputs)
      : job_(job), outputs_(outputs) {}

  ArchivePlace Run();

 private:
  void ListRecord(const WalkEntry& entry);
  void AreaChange(const FileRecord& record);
  void CopyAreaHeader(platform::TextFile& header);

  const ListingWalkJob& job_;
  std::span<ListingOutput* const> outputs_;
  ArchivePlace archive_;

  int32_t prevAreaIndex_ = -1;  // AreaNumber - 1 of the section being listed
  bool sectionStarted_ = false;
  ListingTotals section_;
  ListingTotals catalogue_;
};

ArchivePlace ListingWalk::Run() {
  for (ListingOutput* output : outputs_) output->Begin(job_.Start);
  // The batch's records are some hundreds of kilobytes: not on the stack.
  const auto batches =
      std::make_unique<EntryBatches>(job_.FileBlock, job_.Shared, job_.Retry, *job_.Console);
  batches->ReadOnly(job_.Candidates);
  batches->Start();
  for (std::span<const WalkEntry> batch = batches->NextBatch(); !batch.empty();
       batch = batches->NextBatch()) {
    for (const WalkEntry& entry : batch) {
      for (int32_t i = 0; i < entry.Requests; ++i) job_.Progress->CountKey();
      ListRecord(entry);
      platform::PollTermination();  // a termination signal ends a long walk here
    }
  }
  for (int32_t i = 0; i < batches->FinalRequests(); ++i) job_.Progress->CountKey();
  job_.Progress->FinishProgress();
  for (ListingOutput* output : outputs_) output->End(section_, catalogue_);
  return archive_;
}

void ListingWalk::ListRecord(const WalkEntry& entry) {
  job_.Progress->UpdateProgress();
  if (entry.ReadError == NotACandidate) return;
  if (entry.ReadError != 0 && entry.ReadError != IsamReadAroundLock) {
    job_.Console->WriteLn(std::string(RecordNotReadLabel) + std::to_string(entry.RefNr) +
                          std::string(RecordNotReadText) + std::to_string(entry.ReadError));
    return;
  }
  const FileRecord record =
      DecodeFileRecord(entry.Record, static_cast<std::size_t>(job_.RecordLength));
  if (record.FileName.View() == job_.ArchiveName) {
    archive_.RefNr = entry.RefNr;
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
