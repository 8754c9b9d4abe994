#include "listbuilder/html_catalogue.h"

#include <cstring>
#include <string_view>

#include "listbuilder/catalogue_text.h"
#include "listbuilder/dates_keys.h"
#include "listbuilder/listing_format.h"
#include "listbuilder/messages.h"
#include "listbuilder/output_buffer.h"
#include "listbuilder/program_stops.h"
#include "zentorix_version.h"

namespace listbuilder {

namespace {

constexpr std::size_t FlushSize = 8192;  // out_ is written once it holds this much
constexpr std::size_t EntryRoom = 128;   // a row's markup and numbers

char* Put(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

constexpr std::string_view PageStart =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";

// The style: a plain page; the header texts as on the BBS's text screen,
// light grey on black in a monospace font whose box-drawing characters
// meet from line to line.
constexpr std::string_view Style =
    "<style>\n"
    "body{font-family:system-ui,sans-serif;margin:1.5em;color:#111;background:#fff}\n"
    "h1{margin:0 0 .2em}h2{margin:1.6em 0 .4em;font-size:1.2em}\n"
    "pre.header{font-family:\"DejaVu Sans Mono\",\"Liberation Mono\",Consolas,monospace;"
    "line-height:1.2;background:#000;color:#c0c0c0;padding:.6em .8em;margin:.4em 0;"
    "display:inline-block;max-width:100%;overflow-x:auto}\n"
    "table{border-collapse:collapse;width:100%;table-layout:fixed;font-size:.92em}\n"
    "th,td{text-align:left;padding:.15em .5em;border-bottom:1px solid #ddd;"
    "vertical-align:top;overflow-wrap:anywhere}\n"
    "th{background:#f0f0f0;white-space:nowrap}\n"
    "th:nth-child(1){width:8.5em}th:nth-child(2){width:5.5em}"
    "th:nth-child(3),th:nth-child(4){width:6.5em}th:nth-child(5){width:3em}"
    "th:nth-child(6),th:nth-child(7){width:1.2em}\n"
    "td:nth-child(2),td:nth-child(5){text-align:right;font-variant-numeric:tabular-nums}\n"
    "td:nth-child(6),td:nth-child(7){text-align:center}\n"
    "tfoot td{font-weight:bold;border:0}\n"
    "p.invalid{color:#a00}#filter{margin:1em 0}#filter input{font-size:1em;width:20em}\n"
    "footer{margin-top:2em;font-weight:bold}\n"
    "</style>\n"
    "</head>\n"
    "<body>\n";

// The filter: the rows whose text holds the field's text stay, sections
// without such a row go; the text is kept in the address as #q=TEXT (read
// at load, so a link can carry it).
constexpr std::string_view Script =
    "<script>\n"
    "(function () {\n"
    "  var form = document.getElementById('filter');\n"
    "  var field = document.getElementById('q');\n"
    "  var shown = document.getElementById('shown');\n"
    "  var rows = Array.prototype.slice.call(document.querySelectorAll('main tbody tr'));\n"
    "  var sections = Array.prototype.slice.call(document.querySelectorAll('main section'));\n"
    "  var texts = null;\n"
    "  function apply() {\n"
    "    var wanted = field.value.trim().toLowerCase();\n"
    "    if (texts === null) texts = rows.map(function (row) {\n"
    "      return row.textContent.toLowerCase();\n"
    "    });\n"
    "    var count = 0;\n"
    "    for (var i = 0; i < rows.length; i++) {\n"
    "      var keep = wanted === '' || texts[i].indexOf(wanted) >= 0;\n"
    "      rows[i].hidden = !keep;\n"
    "      if (keep) count++;\n"
    "    }\n"
    "    sections.forEach(function (section) {\n"
    "      section.hidden = wanted !== '' &&\n"
    "        section.querySelector('tbody tr:not([hidden])') === null;\n"
    "    });\n"
    "    shown.textContent = wanted === '' ? rows.length + ' files' :\n"
    "      count + ' of ' + rows.length + ' files';\n"
    "  }\n"
    "  function fromAddress() {\n"
    "    var match = /^#q=(.*)$/.exec(location.hash);\n"
    "    var text = '';\n"
    "    if (match) {\n"
    "      try { text = decodeURIComponent(match[1]); } catch (e) { text = match[1]; }\n"
    "    }\n"
    "    field.value = text;\n"
    "    apply();\n"
    "  }\n"
    "  field.addEventListener('input', function () {\n"
    "    apply();\n"
    "    var wanted = field.value.trim();\n"
    "    history.replaceState(null, '', wanted === '' ? location.pathname + location.search :\n"
    "      '#q=' + encodeURIComponent(wanted));\n"
    "  });\n"
    "  form.addEventListener('submit', function (event) { event.preventDefault(); });\n"
    "  window.addEventListener('hashchange', fromAddress);\n"
    "  form.hidden = false;\n"
    "  fromAddress();\n"
    "})();\n"
    "</script>\n";

constexpr std::string_view TableHead =
    "<table>\n<thead><tr><th scope=\"col\">Name</th><th scope=\"col\">Size</th>"
    "<th scope=\"col\">Date</th><th scope=\"col\">Last access</th><th scope=\"col\">DLs</th>"
    "<th scope=\"col\" title=\"password protected\">P</th>"
    "<th scope=\"col\" title=\"marked\">F</th><th scope=\"col\">Description</th></tr></thead>\n"
    "<tbody>\n";

void AppendNumber(int64_t value, std::string& out) {
  char digits[24];
  out.append(digits, PutDecimal(value, digits));
}

// "5 files, 12345 bytes".
void AppendTotals(const ListingTotals& totals, std::string& out) {
  AppendNumber(totals.Files, out);
  out += totals.Files == 1 ? " file, " : " files, ";
  AppendNumber(totals.Bytes, out);
  out += totals.Bytes == 1 ? " byte" : " bytes";
}

void AppendIsoDay(const platform::DosDate& date, std::string& out) {
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", unsigned{date.Year}, unsigned{date.Month},
                unsigned{date.Day});
  out += text;
}

}  // namespace

void HtmlCatalogue::Text(std::string_view cp437) {
  const std::size_t used = out_.size();
  out_.resize(used + HtmlRoom(cp437.size()));
  char* const end = PutHtmlText(cp437, out_.data() + used);
  out_.resize(static_cast<std::size_t>(end - out_.data()));
}

void HtmlCatalogue::Flush() {
  buffer_.Put(out_);
  buffer_.Flush();
  out_.clear();
}

void HtmlCatalogue::Begin(const CatalogueStart& start) {
  out_ += PageStart;
  out_ += "<meta name=\"generator\" content=\"zentorix ";
  out_ += ZentorixVersion;
  out_ += "\">\n<title>";
  Text(start.Setup->BbsName.View());
  out_ += ": files</title>\n";
  out_ += Style;
  out_ += "<header>\n<h1>";
  Text(start.Setup->BbsName.View());
  out_ += "</h1>\n<p>In operation since ";
  Text(start.Setup->InOperationSince.View());
  out_ += ". The files on ";
  AppendIsoDay(start.Date, out_);
  out_ += ".</p>\n</header>\n";
  out_ +=
      "<form id=\"filter\" role=\"search\" hidden><label for=\"q\">Filter:</label> "
      "<input id=\"q\" type=\"search\" autocomplete=\"off\" "
      "placeholder=\"part of a name or a description\"> <output id=\"shown\" for=\"q\">"
      "</output></form>\n<main>\n";
  Flush();
}

void HtmlCatalogue::SectionStart(const AreaSection& section) {
  if (section.Ended != nullptr) EndSection(*section.Ended);
  ++sections_;
  out_ += "<section id=\"s";
  AppendNumber(sections_, out_);
  out_ += "\" data-area=\"";
  AppendNumber(section.AreaNumber, out_);
  out_ += "\">\n<h2>Area ";
  AppendNumber(section.AreaNumber, out_);
  if (section.Kind != HeadingKind::InvalidArea) {
    out_ += ": ";
    Text(section.AreaName);
  }
  out_ += "</h2>\n";
  if (section.Kind == HeadingKind::InvalidArea) {
    out_ += "<p class=\"invalid\">";
    Text(InvalidAreaLine(section.FirstFileName));
    out_ += "</p>\n";
  }
  if (section.Kind == HeadingKind::HeaderText) {
    out_ += "<pre class=\"header\">";
    inHeader_ = true;
  }
}

void HtmlCatalogue::HeaderLine(std::string_view line) {
  Text(WithoutAnsi(line));
  out_ += "\n";
  if (out_.size() >= FlushSize) Flush();  // a long header text goes out as it comes
}

void HtmlCatalogue::HeadingEnd() {
  if (inHeader_) {
    if (!out_.empty() && out_.back() == '\n') out_.pop_back();
    out_ += "</pre>\n";
    inHeader_ = false;
  }
  out_ += TableHead;
  buffer_.Put(out_);  // the rows follow it in the buffer
  out_.clear();
}

void HtmlCatalogue::Entry(const FileRecord& record) {
  // One row per file, formed in place; the cells' end tags are left out,
  // as HTML allows.
  const std::string_view name = record.FileName.View();
  const std::string_view description = record.Description.View();
  char* at = buffer_.Room(EntryRoom + HtmlRoom(name.size()) + HtmlRoom(description.size()));
  at = Put(at, "<tr><td>");
  at = PutHtmlText(name, at);
  at = Put(at, "<td>");
  at = PutDecimal(record.FileSize, at);
  at = Put(at, "<td>");
  at = Put(at, IsoDateView(isoDays_.Of(record.FileDate)));
  at = Put(at, "<td>");
  at = Put(at, IsoDateView(isoDays_.Of(record.LastAccessDate)));
  at = Put(at, "<td>");
  at = PutDecimal(record.DownloadCount, at);
  at = Put(at, PMark(record.PMarkerText.View()) == PMarkSet ? "<td>P" : "<td>");
  at = Put(at, FMark(record.FileFlags) == FMarkSet ? "<td>F" : "<td>");
  at = Put(at, "<td>");
  at = PutHtmlText(description, at);
  *at++ = '\n';
  buffer_.Wrote(at);
}

void HtmlCatalogue::EndSection(const ListingTotals& totals) {
  out_ += "</tbody>\n<tfoot><tr><td colspan=\"8\">";
  AppendTotals(totals, out_);
  out_ += "</td></tr></tfoot>\n</table>\n</section>\n";
}

void HtmlCatalogue::End(const ListingTotals& lastSection, const ListingTotals& catalogue) {
  if (sections_ > 0) EndSection(lastSection);
  out_ += "</main>\n<footer><p>In all: ";
  AppendTotals(catalogue, out_);
  out_ += sections_ == 1 ? " in 1 section" : " in " + std::to_string(sections_) + " sections";
  out_ += ".</p></footer>\n";
  out_ += Script;
  out_ += "</body>\n</html>\n";
  Flush();
  StopOnIoError(file_.Close(), file_.Name());
}

}  // namespace listbuilder
