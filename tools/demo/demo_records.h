// The file records of the demo BBS: plausible names, sizes, dates, download
// counts and descriptions of varied lengths. Record i is made from the seed
// and i alone, so that the same seed always gives the same BBS and a record
// can be made again in any order (the bulk load asks for records by slot).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "listbuilder/bbs_files.h"

namespace demo {

// A file area of the demo BBS.
struct DemoArea {
  uint16_t Number = 0;
  std::string Name;       // at most 30 characters
  std::string Directory;  // the last component of its AreaPath, e.g. "UTILS"
};

// The areas 1 .. count: the first ones carry the names of a small BBS, the
// rest are numbered.
std::vector<DemoArea> MakeAreas(int count);

// File record `index` (from 1) of `recordCount`, in an area drawn from
// 1 .. areaCount, or, when grouped, in the area that the index falls in when
// the records are dealt out to the areas in runs (the records of one area
// then lie together in the data file, as after a bulk import).
listbuilder::FileRecord MakeFileRecord(uint64_t seed, int index, int recordCount, int areaCount,
                                       bool grouped);

}  // namespace demo
