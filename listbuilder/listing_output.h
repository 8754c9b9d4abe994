// What one walk of key 1 tells the outputs it feeds: the text listing, and
// the catalogues made from the same walk (JSON, the web page, the UTF-8
// text). The walk (listing_walk.h) decides which records are listed, in
// which order and in which sections, reads the area records and header
// texts, and keeps the totals; an output only writes what it is told, so
// every output of a run shows the same records, sections and totals.
//
// Events, in this order:
//
//   Begin           once, before the first record
//   SectionStart    a listed record's area differs from that of the last
//                   listed one: a new area section begins; it carries the
//                   totals of the section before (none for the first)
//     HeaderLine    the lines of the area's AREAn.BBS text, one by one, as
//                   read (HeaderText sections only; at least one line)
//     HeadingEnd    the section's heading is complete
//   Entry           a listed record, after its section began
//   End             once, after the walk; the totals of the last section
//                   and of the whole catalogue
//
// An output stops the program on a write that fails (StopOnIoError), as the
// listing does; the walk goes on with the next output otherwise. The views
// given to an event stay valid only during the call.
#pragma once

#include <cstdint>
#include <string_view>

#include "listbuilder/bbs_files.h"
#include "platform/dos_types.h"

namespace listbuilder {

// The listed bytes and files of a section, or of the whole catalogue.
struct ListingTotals {
  int64_t Bytes = 0;  // the sum of FileSize
  int64_t Files = 0;
};

struct CatalogueStart {
  const BbsSetupRecord* Setup = nullptr;  // BbsName, InOperationSince
  platform::DosDate Date;                 // the day the catalogue is made
};

// How a section's heading is formed.
enum class HeadingKind {
  HeaderText,   // the area's AREAn.BBS text opened: its lines follow
  Banner,       // no header text: the area banner with AreaName
  InvalidArea,  // FILEAREA.DAT holds no record for the area
};

struct AreaSection {
  uint16_t AreaNumber = 0;
  HeadingKind Kind = HeadingKind::Banner;
  std::string_view AreaName;             // from FILEAREA.DAT; empty for InvalidArea
  std::string_view FirstFileName;        // the section's first record, named by InvalidArea
  const ListingTotals* Ended = nullptr;  // the section before; null for the first section
};

class ListingOutput {
 public:
  virtual ~ListingOutput() = default;

  virtual void Begin(const CatalogueStart& start) = 0;
  virtual void SectionStart(const AreaSection& section) = 0;
  virtual void HeaderLine(std::string_view line) = 0;  // CP437, without its line end
  virtual void HeadingEnd() {}
  virtual void Entry(const FileRecord& record) = 0;
  virtual void End(const ListingTotals& lastSection, const ListingTotals& catalogue) = 0;
};

}  // namespace listbuilder
