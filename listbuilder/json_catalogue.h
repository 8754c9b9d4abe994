// The catalogue as JSON, one output of the listing walk: the BBS, its
// sections with their areas and files, and the totals; as one document or
// as JSON Lines (one object per line, for streams). The schema of both is
// schema/catalogue.schema.json and schema/catalogue-line.schema.json.
//
// The writing is the JSON library's (nlohmann-json): every text of the BBS
// is converted from code page 437 to UTF-8 first (catalogue_text.h), so a
// description with control bytes or bytes that show nothing still gives
// valid JSON. Numbers stay numbers, dates are ISO 8601 texts ("1994-03-07").
// The document is written as the walk goes: nothing but the current record
// is held.
//
// The library is found at build time; a build without it has no JSON
// output (JsonCatalogueBuilt), and the command line refuses the option.
#pragma once

#include <memory>

#include "listbuilder/listing_output.h"
#include "platform/rt_files.h"

namespace listbuilder {

enum class JsonLayout {
  Document,  // one object: {"bbs": ..., "sections": [...], "totals": ...}
  Lines,     // one object per line, each with its "type"
};

// Whether this build has the JSON output.
bool JsonCatalogueBuilt();

// The JSON output into an open text file, which End closes; null in a build
// without JSON. A write that fails stops the program with its I/O error
// number.
std::unique_ptr<ListingOutput> MakeJsonCatalogue(platform::TextFile& file, JsonLayout layout);

}  // namespace listbuilder
