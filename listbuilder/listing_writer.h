// The listing writer: walks key 1 of the file database from its first entry
// to its last, reads each record, and writes the listing text, the catalogue
// of every file the BBS offers.
//
// The text, line by line (each line ended by CR LF, a page break being a
// form feed in front of the page line):
//
//   header      the seven lines of page 1 (listing_format.h); LineCount 8
//   per key     the archive's own record: noted, nothing written
//               a record of an excluded area: nothing written
//               a new area (not the area of the last listed record):
//                 " ", the totals of the section before with two " " lines,
//                 then the AREAn.BBS text copied line by line, or the
//                 four-line banner when it does not open, or the
//                 " has an invalid file area!" line and " " when the area
//                 has no record in FILEAREA.DAT
//               a page break when LineCount has reached 56
//               the entry, single- or double-line
//   the end     " ", the totals of the last section, a form feed
//
// LineCount is a reckoning tested only before an entry, so a heading or an
// entry is never split; a page may run past 56 lines. It is kept in 32 bits:
// a long AREAn.BBS text never wraps it round to a count that would hold the
// page break off. Page numbers and totals are kept wide enough for any
// database (a million records make some 54000 pages).
//
// The walk of key 1 (listing_walk.h) hands out the entries with their
// records, a batch at a time; on a shared fileblock each batch is read under
// one read lock, given up before the batch is listed. Records met:
//   the archive's own, or of an excluded area   nothing written
//   read around another station's lock (10205)  the fields are all there
//                              (only the engine's first 4 bytes were not
//                              read), so the entry is listed
//   not read (any other error) nothing is listed for the key, and a console
//                              line names the record and the error
#pragma once

#include <cstdint>

#include "isam/isam.h"
#include "listbuilder/bbs_files.h"
#include "listbuilder/exclusion_list.h"
#include "listbuilder/list_config.h"
#include "listbuilder/listing_walk.h"
#include "listbuilder/progress_display.h"
#include "platform/console.h"
#include "platform/dos_types.h"
#include "platform/rt_files.h"

namespace listbuilder {

constexpr int32_t NoArchiveRecord = -1;
constexpr int32_t PageLineLimit = 56;       // LineCount that brings a page break
constexpr int32_t HeaderLineReckoning = 8;  // LineCount after the header
constexpr uint16_t ListingBufferSize = 10240;

// Where the compressed listing's own record lies, once the walk met it.
struct ArchivePlace {
  int32_t RefNr = NoArchiveRecord;
  uint16_t Area = 0;
  bool Found() const { return RefNr != NoArchiveRecord; }
};

struct ListingJob {
  IsamFileBlock* FileBlock = nullptr;     // open; its records fit a FileRecordBuffer
  bool Shared = false;                    // opened shared: read in batches under read locks
  int32_t RecordLength = 0;               // the record length its data file declares
  platform::TextFile* Listing = nullptr;  // created with ListingBufferSize; closed here
  platform::RecordFile* Areas = nullptr;  // FILEAREA.DAT, open
  const ListConfig* Config = nullptr;
  const BbsSetupRecord* Setup = nullptr;
  const ExclusionTable* Exclusions = nullptr;
  ProgressDisplay* Progress = nullptr;   // drawn; told of every key
  platform::Console* Console = nullptr;  // for the invalid-area and record lines
  platform::DosDate Date;                // today, for the header
  WalkRetry Retry;
};

// Writes the whole listing and closes the file. A file error stops the
// program with its I/O error number, an engine failure that ends the walk
// with the IsamError report. REQUIRES: inside platform::RunProgram.
ArchivePlace WriteListing(const ListingJob& job);

}  // namespace listbuilder
