#include "tools/demo/demo_records.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace demo {

namespace {

constexpr listbuilder::DayNumber FirstDate = 32874;  // 1 January 1990
constexpr listbuilder::DayNumber LastDate = 34698;   // 31 December 1994
constexpr int MaxDescription = 77;
constexpr int MinDescription = 8;

struct AreaName {
  std::string_view Name;
  std::string_view Directory;
};

constexpr std::array<AreaName, 8> KnownAreas = {{
    {"BBS Information", "INFO"},
    {"General Utilities", "UTILS"},
    {"Communications", "COMM"},
    {"Games and Diversions", "GAMES"},
    {"Graphics and Pictures", "GRAPHICS"},
    {"Programming", "PROG"},
    {"Sysop Only", "SYSOP"},
    {"New Uploads", "NEW"},
}};

constexpr std::array<std::string_view, 32> Stems = {
    "PKZ",  "ARJ",  "LHA",  "QMODM", "TELIX", "ZMODM", "DSZ",  "BNU",  "FOSSL", "TDRAW",
    "VGA",  "GIF",  "FRACT", "POVRY", "CHESS", "TETRS", "STAR", "DUNGN", "EMPIR", "TREK",
    "CPP",  "PASC", "ASM",  "TASM",  "BASIC", "DOSFX", "DISK", "MEM",   "SCAN",  "NEWS",
    "LIST", "DOOR"};

constexpr std::array<std::string_view, 7> Extensions = {".ZIP", ".ARJ", ".LZH", ".EXE",
                                                        ".TXT", ".GIF", ".ZOO"};

constexpr std::array<std::string_view, 64> Words = {
    "utility",   "for",      "the",     "fast",     "file",      "transfer", "protocol",
    "with",      "full",     "screen",  "editor",   "and",       "mouse",    "support",
    "shareware", "version",  "of",      "popular",  "archiver",  "compress", "your",
    "files",     "game",     "in",      "VGA",      "graphics",  "sound",    "blaster",
    "a",         "terminal", "program", "scripts",  "Zmodem",    "door",     "BBS",
    "source",    "code",     "Turbo",   "Pascal",   "C",         "library",  "routines",
    "memory",    "manager",  "EMS",     "XMS",      "disk",      "cache",    "tools",
    "virus",     "scanner",  "latest",  "release",  "fixes",     "bugs",     "adds",
    "network",   "NetWare",  "reader",  "offline",  "mail",      "QWK",      "packets",
    "new"};

// splitmix64: a small generator that is cheap to start for every record.
class DemoRandom {
 public:
  explicit DemoRandom(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int Pick(int low, int high) {  // low .. high
    return low + static_cast<int>(Next() % static_cast<uint64_t>(high - low + 1));
  }
  template <typename Table>
  auto Any(const Table& table) {
    return table[static_cast<std::size_t>(Pick(0, static_cast<int>(table.size()) - 1))];
  }

 private:
  uint64_t state_;
};

std::string FileName(DemoRandom& random, int index) {
  std::string name(random.Any(Stems));
  name += std::to_string(index % 1000);
  name += random.Any(Extensions);
  return name;
}

std::string Description(DemoRandom& random) {
  // Lengths spread over the whole field: short lines, lines that split in a
  // double-line entry, and lines longer than the 60 characters it lists.
  const int length = random.Pick(MinDescription, MaxDescription);
  std::string text;
  while (static_cast<int>(text.size()) < length) {
    if (!text.empty()) text += ' ';
    text += random.Any(Words);
  }
  text.resize(static_cast<std::size_t>(length));
  if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

}  // namespace

std::vector<DemoArea> MakeAreas(int count) {
  std::vector<DemoArea> areas;
  for (int n = 1; n <= count; ++n) {
    DemoArea area;
    area.Number = static_cast<uint16_t>(n);
    if (n <= static_cast<int>(KnownAreas.size())) {
      area.Name = KnownAreas[static_cast<std::size_t>(n - 1)].Name;
      area.Directory = KnownAreas[static_cast<std::size_t>(n - 1)].Directory;
    } else {
      area.Name = "File Area " + std::to_string(n);
      area.Directory = "AREA" + std::to_string(n);
    }
    areas.push_back(area);
  }
  return areas;
}

listbuilder::FileRecord MakeFileRecord(uint64_t seed, int index, int recordCount, int areaCount,
                                       bool grouped) {
  DemoRandom random(seed * 1000003u + static_cast<uint64_t>(index));
  listbuilder::FileRecord record;
  const int drawn = random.Pick(1, areaCount);
  record.AreaNumber = static_cast<uint16_t>(
      grouped ? int64_t{index - 1} * areaCount / std::max(recordCount, 1) + 1 : drawn);
  record.FileName.Assign(FileName(random, index));
  record.FileSize = random.Pick(0, 3) == 0 ? random.Pick(500, 20000) : random.Pick(20000, 4000000);
  record.FileDate = static_cast<listbuilder::DayNumber>(random.Pick(FirstDate, LastDate));
  record.FileTime = random.Pick(0, 43199) * 2;
  record.LastAccessDate =
      static_cast<listbuilder::DayNumber>(random.Pick(record.FileDate, LastDate));
  record.Description.Assign(Description(random));
  const int popularity = random.Pick(0, 99);
  record.DownloadCount =
      static_cast<uint16_t>(popularity < 90 ? random.Pick(0, 120) : random.Pick(120, 1800));
  if (random.Pick(0, 14) == 0) record.PMarkerText.Assign("PASSWORD");
  if (random.Pick(0, 19) == 0) record.FileFlags = listbuilder::FileFlagFMark;
  return record;
}

}  // namespace demo
