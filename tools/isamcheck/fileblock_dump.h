// A readable text form of a fileblock, for the operator and for tests that
// want to see what went wrong. The dump reads as the checker does and shows
// what it can of a damaged fileblock without failing on it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>

#include "tools/isamcheck/fileblock_source.h"

namespace isamcheck {

enum class DumpPart {
  Headers,  // file sizes, data header, key headers, the dialog file's state
  Pages,    // pages of every key (or one key, or one page) by page number
  Entries,  // one key's entries in key order, in the key entries file form
  Records,  // data slots, in hex with their text
  Free,     // the free chains
  Dialog,   // the dialog file, record by record
  All,      // headers, free chains, pages and the dialog file
};

struct DumpRequest {
  DumpPart Part = DumpPart::Headers;
  int Key = 0;       // 0 = every key (Pages); the key of Entries
  int32_t Page = 0;  // 0 = every page (Pages)
  int32_t FromRefNr = 1;
  int32_t ToRefNr = 0;  // 0 = up to the data file's SlotCount
};

// False (after writing what it could) when the request names a key, page
// or record the fileblock does not have, the headers needed cannot be read,
// or what it shows is damaged: a page walk that met damage (pages, all), a
// free chain that does not end soundly or holds another number of slots
// than its FreeCount (free, all), a journal a replay would fail on
// (dialog, all).
[[nodiscard]] bool DumpFileBlock(const FileBlockSource& source, const DumpRequest& request,
                                 std::ostream& out);

}  // namespace isamcheck
