// The catalogue as a web page, one output of the listing walk: a single
// self-contained HTML5 file (its style and script inside it, nothing
// fetched) that reads well in any browser, with or without JavaScript.
//
//   header     the BBS name, in operation since, the day of the catalogue
//   filter     a text field (shown by the script only) that keeps the rows
//              holding its text, without regard to case, and hides the
//              sections left empty; the page's address keeps it as
//              #q=TEXT, so a filtered page can be linked to
//   sections   one per section of the listing (section elements with the
//              ids s1, s2, ...): a heading with the area's number and name,
//              the AREAn.BBS text in a monospace block (ANSI sequences taken
//              out, box drawing intact), the line of an area without a
//              record, and a table of the files: name, size, date, last
//              access, downloads, the P and F marks and the description,
//              with the section's totals in its foot
//   footer     the totals of the whole catalogue
//
// Every text of the BBS is converted from code page 437 to UTF-8
// (catalogue_text.h) and escaped (& < > " '), so nothing in the files can
// become markup. The page is written as the walk goes; nothing but the
// current record is held.
#pragma once

#include <string>

#include "listbuilder/dates_keys.h"
#include "listbuilder/listing_output.h"
#include "listbuilder/output_buffer.h"
#include "platform/rt_files.h"

namespace listbuilder {

// The web page into an open text file, which End closes. A write that fails
// stops the program with its I/O error number.
class HtmlCatalogue : public ListingOutput {
 public:
  explicit HtmlCatalogue(platform::TextFile& file) : file_(file), buffer_(file) {}

  void Begin(const CatalogueStart& start) override;
  void SectionStart(const AreaSection& section) override;
  void HeaderLine(std::string_view line) override;
  void HeadingEnd() override;
  void Entry(const FileRecord& record) override;
  void End(const ListingTotals& lastSection, const ListingTotals& catalogue) override;

 private:
  void Flush();  // writes what `out_` and the buffer hold
  void EndSection(const ListingTotals& totals);
  void Text(std::string_view cp437);  // converted and escaped into out_

  platform::TextFile& file_;
  OutputBuffer buffer_;  // the rows
  std::string out_;      // the rest of the page, yet to be written after the buffer
  IsoDateCache isoDays_;
  int64_t sections_ = 0;
  bool inHeader_ = false;  // within the monospace block of a header text
};

}  // namespace listbuilder
