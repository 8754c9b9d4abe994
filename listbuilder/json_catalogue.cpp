#include "listbuilder/json_catalogue.h"

#ifdef ZENTORIX_JSON
#include <nlohmann/json.hpp>
#endif

#include <cstdio>
#include <string>

#include "listbuilder/catalogue_text.h"
#include "listbuilder/dates_keys.h"
#include "listbuilder/listing_format.h"
#include "listbuilder/messages.h"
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
constexpr const char* SizeKey = "size";
constexpr const char* DateKey = "date";
constexpr const char* LastAccessKey = "lastAccess";
constexpr const char* DownloadsKey = "downloads";
constexpr const char* PMarkKey = "pMark";
constexpr const char* FMarkKey = "fMark";
constexpr const char* DescriptionKey = "description";
// The types of JSON Lines objects.
constexpr const char* CatalogueType = "catalogue";
constexpr const char* SectionType = "section";
constexpr const char* FileType = "file";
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

class JsonCatalogue : public ListingOutput {
 public:
  JsonCatalogue(platform::TextFile& file, JsonLayout layout) : file_(file), layout_(layout) {
    // One object for every record, its members in the order written; the
    // walk only changes their values.
    if (layout_ == JsonLayout::Lines) entry_[TypeKey] = FileType;
    entry_[AreaKey] = 0;
    entry_[NameKey] = "";
    entry_[SizeKey] = 0;
    entry_[DateKey] = "";
    entry_[LastAccessKey] = "";
    entry_[DownloadsKey] = 0;
    entry_[PMarkKey] = false;
    entry_[FMarkKey] = false;
    entry_[DescriptionKey] = "";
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
      WriteLine(line);
      return;
    }
    Write("{\"" + std::string(BbsKey) + "\":" + Dump(bbs) + ",\"" + CreatedKey +
          "\":" + Dump(Json(Iso(start.Date))) + ",\"" + SectionsKey + "\":[");
  }

  void SectionStart(const AreaSection& section) override {
    if (section.Ended != nullptr) EndSection(*section.Ended);
    area_ = Json::object();
    area_[NumberKey] = section.AreaNumber;
    area_[NameKey] = section.Kind == HeadingKind::InvalidArea ? Json(nullptr)
                                                              : Json(Utf8Of(section.AreaName));
    if (section.Kind == HeadingKind::HeaderText) area_[HeaderKey] = Json::array();
    entry_[AreaKey] = section.AreaNumber;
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
      WriteLine(line);
    } else {
      Write(std::string(sections_ > 1 ? "," : "") + "{\"" + AreaKey + "\":" + Dump(area_) +
            ",\"" + FilesKey + "\":[");
    }
    filesInSection_ = 0;
  }

  void Entry(const FileRecord& record) override {
    entry_[NameKey] = Utf8Of(record.FileName.View());
    entry_[SizeKey] = record.FileSize;
    entry_[DateKey] = std::string(IsoDateView(DayNumberToIsoText(record.FileDate)));
    entry_[LastAccessKey] = std::string(IsoDateView(DayNumberToIsoText(record.LastAccessDate)));
    entry_[DownloadsKey] = record.DownloadCount;
    entry_[PMarkKey] = PMark(record.PMarkerText.View()) == PMarkSet;
    entry_[FMarkKey] = FMark(record.FileFlags) == FMarkSet;
    entry_[DescriptionKey] = Utf8Of(record.Description.View());
    if (layout_ == JsonLayout::Lines) {
      WriteLine(entry_);
    } else {
      Write((filesInSection_ > 0 ? "," : "") + Dump(entry_));
    }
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
      WriteLine(line);
    } else {
      Write("],\"" + std::string(TotalsKey) + "\":" + Dump(totals) + "}\n");
    }
    StopOnIoError(file_.Close(), file_.Name());
  }

 private:
  static std::string Dump(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  void Write(const std::string& text) { StopOnIoError(file_.Write(text), file_.Name()); }
  void WriteLine(const Json& json) { Write(Dump(json) + "\n"); }

  void EndSection(const ListingTotals& totals) {
    if (layout_ == JsonLayout::Lines) {
      Json line = Json::object();
      line[TypeKey] = SectionEndType;
      line[AreaKey] = entry_[AreaKey];
      line[TotalsKey] = TotalsOf(totals);
      WriteLine(line);
    } else {
      Write("],\"" + std::string(TotalsKey) + "\":" + Dump(TotalsOf(totals)) + "}");
    }
  }

  platform::TextFile& file_;
  const JsonLayout layout_;
  Json entry_ = Json::object();
  Json area_ = Json::object();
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
