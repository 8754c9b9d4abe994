// The listing writer: the text listing, the catalogue of every file the BBS
// offers, as one output of the listing walk (listing_walk.h).
//
// The text, line by line (each line ended by CR LF, a page break being a
// form feed in front of the page line):
//
//   header      the seven lines of page 1 (listing_format.h); LineCount 8
//   a section   " ", the totals of the section before with two " " lines,
//               then the AREAn.BBS text copied line by line, or the
//               four-line banner when it does not open, or the
//               " has an invalid file area!" line and " " when the area
//               has no record in FILEAREA.DAT
//   per entry   a page break when LineCount has reached 56, then the
//               entry, single- or double-line
//   the end     " ", the totals of the last section, a form feed; the file
//               is closed
//
// LineCount is a reckoning tested only before an entry, so a heading or an
// entry is never split; a page may run past 56 lines. It is kept in 32 bits:
// a long AREAn.BBS text never wraps it round to a count that would hold the
// page break off. Page numbers and totals are kept wide enough for any
// database (a million records make some 54000 pages).
#pragma once

#include <cstdint>

#include "isam/isam.h"
#include "listbuilder/bbs_files.h"
#include "listbuilder/catalogue_text.h"
#include "listbuilder/exclusion_list.h"
#include "listbuilder/list_config.h"
#include "listbuilder/listing_format.h"
#include "listbuilder/listing_output.h"
#include "listbuilder/listing_walk.h"
#include "listbuilder/progress_display.h"
#include "platform/console.h"
#include "platform/dos_types.h"
#include "platform/rt_files.h"

namespace listbuilder {

constexpr int32_t PageLineLimit = 56;       // LineCount that brings a page break
constexpr int32_t HeaderLineReckoning = 8;  // LineCount after the header
// The listing goes to its file in writes of this many bytes, each at an
// offset that is a multiple of it: whole pages of the host's page cache,
// which takes such writes (and writes them out to disk) at a fraction of
// the cost of writes that start and end within pages.
constexpr uint16_t ListingBufferSize = 32768;

// The text listing into an open text file, which End closes. A write that
// fails stops the program with its I/O error number.
//
// In another form than the listing's own (TextForm), the same lines are
// written with the line ends chosen and, in UTF-8, every character of the
// BBS's texts converted (catalogue_text.h; the header texts without their
// ANSI sequences); the form feeds of the page breaks stay.
class TextListing : public ListingOutput {
 public:
  TextListing(platform::TextFile& listing,  // created with ListingBufferSize
              bool singleLines,             // ListingStyle 'S'
              TextForm form = {})
      : listing_(listing), single_(singleLines), form_(form) {}

  void Begin(const CatalogueStart& start) override;
  void SectionStart(const AreaSection& section) override;
  void HeaderLine(std::string_view line) override;
  void Entry(const FileRecord& record) override;
  void End(const ListingTotals& lastSection, const ListingTotals& catalogue) override;

 private:
  void Line(std::string_view text) {
    if (!form_.Converted()) return StopOnWrite(listing_.WriteLine(text));
    ConvertedLine(text);
  }
  void Text(std::string_view text) { StopOnWrite(listing_.Write(text)); }
  void StopOnWrite(uint16_t result);
  // A line in the run's form: converted, then the line end chosen.
  void ConvertedLine(std::string_view text);
  void ConvertedEntry(std::string_view text, const EntryLineEnds& ends);
  void PageBreak();
  void WriteTotals(const ListingTotals& totals) { Line(TotalsLine(totals.Bytes, totals.Files)); }

  platform::TextFile& listing_;
  const bool single_;
  const TextForm form_;
  std::string converted_;  // the line being converted
  int32_t pageNumber_ = 1;
  int32_t lineCount_ = 0;
  EntryText entry_;  // the entry's lines
  DayTextCache days_;
};

// The walk with the text listing as its only output, as the run without
// options makes it.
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
