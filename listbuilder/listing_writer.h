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
#pragma once

#include <cstdint>

#include "isam/isam.h"
#include "listbuilder/bbs_files.h"
#include "listbuilder/exclusion_list.h"
#include "listbuilder/list_config.h"
#include "listbuilder/progress_display.h"
#include "platform/console.h"
#include "platform/dos_types.h"
#include "platform/rt_files.h"

namespace listbuilder {

constexpr int32_t NoArchiveRecord = -1;
constexpr int32_t PageLineLimit = 56;       // LineCount that brings a page break
constexpr int32_t HeaderLineReckoning = 8;  // LineCount after the header
constexpr int16_t ListingKey = 1;
constexpr uint16_t ListingBufferSize = 10240;

// Where the compressed listing's own record lies, once the walk met it.
struct ArchivePlace {
  int32_t RefNr = NoArchiveRecord;
  uint16_t Area = 0;
  bool Found() const { return RefNr != NoArchiveRecord; }
};

// How long a failing BTNextKey is asked again. Another station's lock is
// held for at most the engine's lock time limit (3072 ms) per change, so a
// window of some seconds rides out a passing lock and still ends the run
// soon when the database is damaged or gone.
struct WalkRetry {
  uint32_t RetryWindowMs = 5000;  // from the first failure of a series
  uint32_t PauseMs = 64;          // between two requests, the engine's own retry pause
  int MaxRetries = 200;           // a bound besides, should the clock stand still
};

struct ListingJob {
  IsamFileBlock* FileBlock = nullptr;     // open; its records fit a FileRecordBuffer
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
