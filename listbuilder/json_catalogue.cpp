#include "listbuilder/json_catalogue.h"

#ifdef ZENTORIX_JSON
#include <nlohmann/json.hpp>
#endif

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "listbuilder/catalogue_text.h"
#include "listbuilder/dates_keys.h"
#include "listbuilder/listing_format.h"
#include "listbuilder/messages.h"
#include "listbuilder/output_buffer.h"
#include "listbuilder/program_stops.h"

namespace listbuilder {

#ifdef ZENTORIX_JSON

namespace {

using Json = nlohmann::ordered_json;

// The member names, written once.
constexpr const char* TypeKey = "type";
constexpr const char* BbsKey = "bbs";
constexpr const char* NameKey = "name";
constexpr const char* SinceKey = "inOperationSince";
constexpr const char* CreatedKey = "created";
constexpr const char* SectionsKey = "sections";
constexpr const char* AreaKey = "area";
constexpr const char* NumberKey = "number";
constexpr const char* HeaderKey = "header";
constexpr const char* FilesKey = "files";
constexpr const char* TotalsKey = "totals";
constexpr const char* BytesKey = "bytes";
constexpr const char* SectionCountKey = "sections";
// A file's members, in their order.
constexpr std::string_view FileStart = "{\"area\":";
constexpr std::string_view FileLineStart = "{\"type\":\"file\",\"area\":";
constexpr std::string_view NameMember = ",\"name\":";
constexpr std::string_view SizeMember = ",\"size\":";
constexpr std::string_view DateMember = ",\"date\":\"";
constexpr std::string_view LastAccessMember = "\",\"lastAccess\":\"";
constexpr std::string_view DownloadsMember = "\",\"downloads\":";
constexpr std::string_view PMarkSetMember = ",\"pMark\":true";
constexpr std::string_view PMarkClearMember = ",\"pMark\":false";
constexpr std::string_view FMarkSetMember = ",\"fMark\":true";
constexpr std::string_view FMarkClearMember = ",\"fMark\":false";
constexpr std::string_view DescriptionMember = ",\"description\":";
// The types of JSON Lines objects.
constexpr const char* CatalogueType = "catalogue";
constexpr const char* SectionType = "section";
constexpr const char* SectionEndType = "sectionEnd";
constexpr const char* EndType = "end";

std::string Iso(const platform::DosDate& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", unsigned{date.Year}, unsigned{date.Month},
                unsigned{date.Day});
  return text;
}

Json TotalsOf(const ListingTotals& totals) {
  Json json = Json::object();
  json[BytesKey] = totals.Bytes;
  json[FilesKey] = totals.Files;
  return json;
}

// The library's serializer writes into the output's buffer.
class BufferAdapter : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit BufferAdapter(OutputBuffer& buffer) : buffer_(buffer) {}
  void write_character(char c) override { buffer_.Put(c); }
  void write_characters(const char* s, std::size_t length) override {
    buffer_.Put(std::string_view(s, length));
  }

 private:
  OutputBuffer& buffer_;
};

char* Put(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

// The output's bytes: the members laid out here in a fixed order, every text
// value written by the library's serializer (the one basic_json::dump uses),
// which does all escaping; a text in which nothing is to be escaped goes out
// as converted. Numbers by std::to_chars, dates as their ISO texts (digits
// and '-').
class JsonCatalogue : public ListingOutput {
 public:
  JsonCatalogue(platform::TextFile& file, JsonLayout layout)
      : file_(file),
        layout_(layout),
        buffer_(file),
        serializer_(std::make_shared<BufferAdapter>(buffer_), ' ', Json::error_handler_t::replace) {
  }

  void Begin(const CatalogueStart& start) override {
    Json bbs = Json::object();
    bbs[NameKey] = Utf8Of(start.Setup->BbsName.View());
    bbs[SinceKey] = Utf8Of(start.Setup->InOperationSince.View());
    if (layout_ == JsonLayout::Lines) {
      Json line = Json::object();
      line[TypeKey] = CatalogueType;
      line[BbsKey] = std::move(bbs);
      line[CreatedKey] = Iso(start.Date);
      DumpLine(line);
    } else {
      Key(BbsKey, "{");
      Dump(bbs);
      Key(CreatedKey);
      Dump(Json(Iso(start.Date)));
      Key(SectionsKey);
      buffer_.Put('[');
    }
  }

  void SectionStart(const AreaSection& section) override {
    if (section.Ended != nullptr) EndSection(*section.Ended);
    area_ = Json::object();
    area_[NumberKey] = section.AreaNumber;
    area_[NameKey] =
        section.Kind == HeadingKind::InvalidArea ? Json(nullptr) : Json(Utf8Of(section.AreaName));
    if (section.Kind == HeadingKind::HeaderText) area_[HeaderKey] = Json::array();
    areaNumber_ = section.AreaNumber;
    ++sections_;
  }

  void HeaderLine(std::string_view line) override {
    area_[HeaderKey].push_back(Utf8Of(WithoutAnsi(line)));
  }

  void HeadingEnd() override {
    if (layout_ == JsonLayout::Lines) {
      Json line = Json::object();
      line[TypeKey] = SectionType;
      line[AreaKey] = std::move(area_);
      DumpLine(line);
    } else {
      Key(AreaKey, sections_ > 1 ? ",{" : "{");
      Dump(area_);
      Key(FilesKey);
      buffer_.Put('[');
    }
    filesInSection_ = 0;
  }

  void Entry(const FileRecord& record) override {
    const std::string_view name = record.FileName.View();
    const std::string_view description = record.Description.View();
    char* at = buffer_.Room(EntryRoom + Utf8Room(name.size()) + Utf8Room(description.size()));
    if (layout_ == JsonLayout::Lines) {
      at = Put(at, FileLineStart);
    } else {
      if (filesInSection_ > 0) *at++ = ',';
      at = Put(at, FileStart);
    }
    at = PutDecimal(areaNumber_, at);
    at = Put(at, NameMember);
    at = Text(name, at);
    at = Put(at, SizeMember);
    at = PutDecimal(record.FileSize, at);
    at = Put(at, DateMember);
    at = Put(at, IsoDateView(isoDays_.Of(record.FileDate)));
    at = Put(at, LastAccessMember);
    at = Put(at, IsoDateView(isoDays_.Of(record.LastAccessDate)));
    at = Put(at, DownloadsMember);
    at = PutDecimal(record.DownloadCount, at);
    at = Put(at, PMark(record.PMarkerText.View()) == PMarkSet ? PMarkSetMember : PMarkClearMember);
    at = Put(at, FMark(record.FileFlags) == FMarkSet ? FMarkSetMember : FMarkClearMember);
    at = Put(at, DescriptionMember);
    at = Text(description, at);
    *at++ = '}';
    if (layout_ == JsonLayout::Lines) *at++ = '\n';
    buffer_.Wrote(at);
    ++filesInSection_;
  }

  void End(const ListingTotals& lastSection, const ListingTotals& catalogue) override {
    if (sections_ > 0) EndSection(lastSection);
    Json totals = TotalsOf(catalogue);
    totals[SectionCountKey] = sections_;
    if (layout_ == JsonLayout::Lines) {
      Json line = Json::object();
      line[TypeKey] = EndType;
      line[TotalsKey] = std::move(totals);
      DumpLine(line);
    } else {
      Key(TotalsKey, "],");
      Dump(totals);
      buffer_.Put("}\n");
    }
    buffer_.Flush();
    StopOnIoError(file_.Close(), file_.Name());
  }

 private:
  static constexpr std::size_t EntryRoom = 256;  // a file's members, numbers and dates

  void Dump(const Json& json) { serializer_.dump(json, false, false, 0); }
  void DumpLine(const Json& json) {
    Dump(json);
    buffer_.Put('\n');
  }
  // `before`, then "key": (a comma in front unless `before` is given).
  void Key(const char* key, std::string_view before = ",") {
    buffer_.Put(before);
    buffer_.Put('"');
    buffer_.Put(key);
    buffer_.Put("\":");
  }
  // A text of the BBS at `at` (inside room the caller asked for): converted
  // to UTF-8 and put in quotes when nothing in it is to be escaped (the
  // conversion leaves no control character; a quotation mark or a
  // backslash is to be); otherwise written by the library. Answers the
  // place after it, in the room the buffer now holds.
  char* Text(std::string_view cp437, char* at) {
    char* const quote = at;
    bool escapes = false;
    char* const end = PutUtf8(cp437, quote + 1, escapes);
    if (!escapes) {
      *quote = '"';
      *end = '"';
      return end + 1;
    }
    value_.get_ref<std::string&>().assign(quote + 1, end);
    buffer_.Wrote(quote);
    Dump(value_);
    return buffer_.Room(EntryRoom + Utf8Room(MaxTextLength));
  }

  void EndSection(const ListingTotals& totals) {
    if (layout_ == JsonLayout::Lines) {
      Json line = Json::object();
      line[TypeKey] = SectionEndType;
      line[AreaKey] = areaNumber_;
      line[TotalsKey] = TotalsOf(totals);
      DumpLine(line);
    } else {
      Key(TotalsKey, "],");
      Dump(TotalsOf(totals));
      buffer_.Put('}');
    }
  }

  static constexpr std::size_t MaxTextLength = 255;  // the longest LenString of a record

  platform::TextFile& file_;
  const JsonLayout layout_;
  OutputBuffer buffer_;
  nlohmann::detail::serializer<Json> serializer_;
  Json value_ = "";  // a text being written by the library
  Json area_ = Json::object();
  IsoDateCache isoDays_;
  uint16_t areaNumber_ = 0;
  int64_t sections_ = 0;
  int64_t filesInSection_ = 0;
};

}  // namespace

bool JsonCatalogueBuilt() {
  return true;
}

std::unique_ptr<ListingOutput> MakeJsonCatalogue(platform::TextFile& file, JsonLayout layout) {
  return std::make_unique<JsonCatalogue>(file, layout);
}

#else

bool JsonCatalogueBuilt() {
  return false;
}

std::unique_ptr<ListingOutput> MakeJsonCatalogue(platform::TextFile& file, JsonLayout layout) {
  (void)file, (void)layout;
  return nullptr;
}

#endif

}  // namespace listbuilder
