// The listing walk: walks key 1 of the file database from its first entry
// to its last, reads each record, and tells every output of the run what
// the listing shows (listing_output.h): one walk, one record read per key,
// whatever the number of outputs.
//
//   per key     the progress display is told of the request and of the key
//               a key whose record is no candidate (when the job names
//                 candidates): its record is not read
//               the archive's own record (FileName equal to ArchiveName):
//                 noted, not listed, whatever the selection
//               a record the selection leaves out (the configured
//                 exclusions and the run's own choices): not listed
//               a listed record whose area is not the area of the last
//                 listed record: a new section; its heading is read here,
//                 once for all outputs: the FILEAREA.DAT record, then the
//                 AREAn.BBS text line by line, or the banner when the text
//                 does not open; no record gives the invalid-area line on
//                 the console (once) and an InvalidArea section
//               the entry, then the section's and the catalogue's totals
//   the end     the progress display is finished, then End
//
// Sections follow key 1: an area whose records are not adjacent in key 1
// forms several sections.
//
// Engine results met during the walk:
//   BTClearKey failing         the run ends with the IsamError report
//   BTNextKey 10250            the walk is complete
//   BTNextKey, a lock          (10140, 10397, 10399) the key is asked for
//                              again, with pauses, which rides out another
//                              station's passing lock; a failure that
//                              persists past RetryWindowMs (counted from its
//                              first failure) ends the run with the
//                              IsamError report
//   BTNextKey, anything else   damage (a page, a page number, a tree that
//                              is too deep, a walk that went wrong) or an
//                              engine that cannot go on: the run ends at
//                              once with the IsamError report, since asking
//                              again would only meet it again
//   BTGetRecNoLock 10205       read around another station's lock: the fields
//                              are all there (only the engine's first 4 bytes
//                              were not read), so the entry is listed
//   BTGetRecNoLock, another    the buffer does not hold the record: nothing is
//                              listed for the key, and a console line names
//                              the record and the error
// On a shared fileblock the entries and their records are read in batches,
// each under one read lock that is given up before the batch is listed
// (entry_batches.h).
#pragma once

#include <cstdint>
#include <span>

#include "isam/isam.h"
#include "listbuilder/bbs_files.h"
#include "listbuilder/entry_batches.h"
#include "listbuilder/exclusion_list.h"
#include "listbuilder/listing_output.h"
#include "listbuilder/progress_display.h"
#include "platform/console.h"
#include "platform/rt_files.h"

namespace listbuilder {

constexpr int32_t NoArchiveRecord = -1;

// Where the compressed listing's own record lies, once the walk met it.
struct ArchivePlace {
  int32_t RefNr = NoArchiveRecord;
  uint16_t Area = 0;
  bool Found() const { return RefNr != NoArchiveRecord; }
};

// Which of the records the walk meets are listed, besides the archive's own
// record, which never is.
class RecordSelection {
 public:
  virtual ~RecordSelection() = default;
  virtual bool Listed(const FileRecord& record) const = 0;
};

// The configured exclusions alone: the selection of the run without options.
class ExcludedAreas : public RecordSelection {
 public:
  explicit ExcludedAreas(const ExclusionTable& exclusions) : exclusions_(exclusions) {}
  bool Listed(const FileRecord& record) const override {
    return !exclusions_.IsExcluded(record.AreaNumber);
  }

 private:
  const ExclusionTable& exclusions_;
};

struct ListingWalkJob {
  IsamFileBlock* FileBlock = nullptr;     // open; its records fit a FileRecordBuffer
  bool Shared = false;                    // opened shared: read in batches under read locks
  int32_t RecordLength = 0;               // the record length its data file declares
  platform::RecordFile* Areas = nullptr;  // FILEAREA.DAT, open
  std::string_view ArchiveName;           // setting 5: the archive's own record
  const RecordSelection* Selection = nullptr;
  // When set, only these records are read; the archive's own record is then
  // found only when it is among them.
  const CandidateRecords* Candidates = nullptr;
  ProgressDisplay* Progress = nullptr;   // drawn; told of every key
  platform::Console* Console = nullptr;  // for the invalid-area and record lines
  CatalogueStart Start;                  // handed to the outputs' Begin
  WalkRetry Retry;
};

// Walks key 1 once and feeds the outputs in the order given. A file error
// stops the program with its I/O error number, an engine failure that ends
// the walk with the IsamError report. REQUIRES: inside platform::RunProgram.
ArchivePlace WalkListing(const ListingWalkJob& job, std::span<ListingOutput* const> outputs);

}  // namespace listbuilder
