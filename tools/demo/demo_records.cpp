/*
 * Makes the area list from a fixed table and the file records from word tables and pseudo-random
 * draws. MakeFileRecord starts a new DemoRandom for each record and hands the same generator on to
 * FileName and Description, so each draw shifts the ones after it. Adding or removing a draw in
 * the middle therefore changes the later fields of the records for a given seed. No state outlives
 * a call.
 */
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

// The position sets the area number. Sysop Only has to stay seventh, because main excludes area 7
// by default, and the header texts in demo_files.cpp are tied to areas 1 and 3.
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

constexpr std::array<std::string_view, 7> Extensions = {".ZIP", ".ARJ", ".LZH", ".EXE",
                                                        ".TXT", ".GIF", ".ZOO"};

// What a file is, and the stem of its name.
struct Program {
  std::string_view Stem;
  std::string_view What;
};

// No stem is longer than 5 characters: with up to 3 digits and a 4-character extension a name then
// fits the 12 characters of NameKeyLength.
constexpr std::array<Program, 24> Programs = {{
    {"ARJ", "Archiver"},
    {"TLX", "Terminal program"},
    {"ZMOD", "Zmodem driver"},
    {"QWKR", "Offline mail reader"},
    {"LORD", "Door game"},
    {"QEDIT", "Text editor"},
    {"CACHE", "Disk cache"},
    {"SCAN", "Virus scanner"},
    {"QEMM", "Memory manager"},
    {"FONTS", "Font pack"},
    {"GIFV", "GIF viewer"},
    {"FRACT", "Fractal generator"},
    {"CHESS", "Chess program"},
    {"TRADE", "Space trading game"},
    {"TPLIB", "Pascal library"},
    {"CSRC", "C source code"},
    {"ASM", "Assembler"},
    {"DKIT", "BBS door kit"},
    {"SHELL", "Shell utility"},
    {"SAVER", "Screen saver"},
    {"FMGR", "File manager"},
    {"BACK", "Backup program"},
    {"SBPLY", "Sound Blaster player"},
    {"CALC", "Spreadsheet"},
}};

constexpr std::array<std::string_view, 28> Phrases = {"for DOS",
                                                      "shareware",
                                                      "freeware",
                                                      "with full source",
                                                      "fast and small",
                                                      "needs EGA or VGA",
                                                      "mouse support",
                                                      "EMS and XMS aware",
                                                      "runs under DESQview",
                                                      "networks with NetWare",
                                                      "QWK packets",
                                                      "latest release",
                                                      "fixes the bugs of the last version",
                                                      "registered version",
                                                      "with Turbo Pascal units",
                                                      "supports FOSSIL drivers",
                                                      "up to 4 players",
                                                      "high scores kept",
                                                      "documentation included",
                                                      "Zmodem and Ymodem",
                                                      "scripts and macros",
                                                      "pull-down menus",
                                                      "for 286 and up",
                                                      "by the author of the popular original",
                                                      "uploaded by the sysop",
                                                      "hard disk required",
                                                      "in ZIP format",
                                                      "an update of the version on disk 3"};

// splitmix64: a small generator that is cheap to start for every record.
class DemoRandom {
 public:
  explicit DemoRandom(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    // The unsigned sum and products wrap modulo 2^64, which the generator relies on. The state
    // itself only steps by a constant; the shifts and multiplications below scatter it.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Both ends can be drawn: Pick(0, 3) takes the remainder by 4. high must not be below low, since
  // high = low - 1 would divide by zero.
  int Pick(int low, int high) {  // low .. high
    return low + static_cast<int>(Next() % static_cast<uint64_t>(high - low + 1));
  }
  template <typename Table>
  const auto& Any(const Table& table) {
    // The table must not be empty. The result refers into the table itself, so it is valid as long
    // as the table is.
    return table[static_cast<std::size_t>(Pick(0, static_cast<int>(table.size()) - 1))];
  }

 private:
  uint64_t state_;
};

std::string FileName(const Program& program, DemoRandom& random, int index) {
  std::string name(program.Stem);
  // Numbers repeat after 1000 records: 5 and 1005 both give 5, so two records can have the same
  // name, which the keys allow.
  name += std::to_string(index % 1000);
  name += random.Any(Extensions);
  return name;
}

std::string Description(const Program& program, DemoRandom& random) {
  // "Archiver v2.41, for DOS, shareware, ...": lengths spread over the whole
  // field, short lines, lines that split in a double-line entry and lines
  // longer than the 60 characters it lists.
  const std::size_t length = static_cast<std::size_t>(random.Pick(MinDescription, MaxDescription));
  std::string text(program.What);
  text += " v" + std::to_string(random.Pick(1, 4)) + "." + std::to_string(random.Pick(10, 99));
  while (text.size() < length) text += ", " + std::string(random.Any(Phrases));
  // Cuts at the last blank at or before length. With length 20, "Archiver v2.41, for DOS" has that
  // blank at 19 and becomes "Archiver v2.41, for". A blank at 8 or earlier would leave too little,
  // so the text is then cut at length itself, even inside a word.
  if (text.size() > length) {
    const std::size_t blank = text.rfind(' ', length);
    text.resize(blank != std::string::npos && blank > MinDescription ? blank : length);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == ',')) text.pop_back();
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
  // The factor keeps the starting states of neighbouring seeds apart: seed 1994 starts from
  // 1994005982 plus the index, seed 1995 from 1000003 higher.
  DemoRandom random(seed * 1000003u + static_cast<uint64_t>(index));
  listbuilder::FileRecord record;
  // Drawn even when grouped is set and the result goes unused, so that the other fields of a
  // record are the same in both layouts.
  const int drawn = random.Pick(1, areaCount);
  // With 300 records and 8 areas, index 38 gives 37 * 8 / 300 = 0, so area 1, index 39 gives 304 /
  // 300 = 1, so area 2, and index 300 gives area 8. The product is 64 bits wide because 5000000
  // records in 999 areas exceed an int; max avoids a division by zero.
  record.AreaNumber = static_cast<uint16_t>(
      grouped ? int64_t{index - 1} * areaCount / std::max(recordCount, 1) + 1 : drawn);
  const Program& program = random.Any(Programs);
  record.FileName.Assign(FileName(program, random, index));
  record.FileSize = random.Pick(0, 3) == 0 ? random.Pick(500, 20000) : random.Pick(20000, 4000000);
  record.FileDate = static_cast<listbuilder::DayNumber>(random.Pick(FirstDate, LastDate));
  record.FileTime = random.Pick(0, 43199) * 2;
  // FileDate is the lower bound, so it must be set first; no file is accessed before its own date.
  record.LastAccessDate =
      static_cast<listbuilder::DayNumber>(random.Pick(record.FileDate, LastDate));
  record.Description.Assign(Description(program, random));
  const int popularity = random.Pick(0, 99);
  record.DownloadCount =
      static_cast<uint16_t>(popularity < 90 ? random.Pick(0, 120) : random.Pick(120, 1800));
  // One record in 15 gets the marker text and, independently, one in 20 the flag. These are the
  // last draws, so a new field drawn after them leaves the existing ones unchanged.
  if (random.Pick(0, 14) == 0) record.PMarkerText.Assign("PASSWORD");
  if (random.Pick(0, 19) == 0) record.FileFlags = listbuilder::FileFlagFMark;
  return record;
}

}  // namespace demo
