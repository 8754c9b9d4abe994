// The file database of the demo BBS, the fileblock "zentorix":
//
//   data file  records of RecordLength bytes (316 by default, the longest the
//              list builder reads): the file records 1 .. Records, then the
//              listing's own archive record in area 1
//   key 1      PackKeyText(WordKeyText(AreaNumber)) + the file name in upper
//              case, 15 characters, duplicates allowed: all records of one
//              area together, by name within it
//   key 2      the file name in upper case, 12 characters, duplicates allowed
//   key 3      the FileDateKey (bbs_files.h), 11 characters, duplicates allowed
//
// The records go in with the isamcheck loader (the engine has no operation
// that adds a record); the keys are inserted by the engine (BTAddKey), or,
// for very large benchmark databases, built bottom-up by the loader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace demo {

constexpr int ListingKeyLength = 15;
constexpr int NameKeyLength = 12;
constexpr int DateKeyLength = 11;

struct DatabasePlan {
  int Records = 300;
  int Areas = 8;
  uint64_t Seed = 1994;
  int RecordLength = 316;
  std::string ArchiveName = "ZENLIST.ZIP";
  bool LoaderKeys = false;    // build the keys with the loader instead of the engine
  bool GroupedAreas = false;  // the records of an area together in the data file
  // How the engine reaches the fileblock: Drive mapped to DriveDirectory,
  // the fileblock named DosName there (as the list builder names it).
  char Drive = 'C';
  std::filesystem::path DriveDirectory;
  std::string DosName;
};

// Key 1 text of a record.
std::string ListingKeyText(uint16_t area, std::string_view fileName);

// Writes the fileblock `name` (its host path without extension; the same
// file as plan.DosName). Answers false with a message.
[[nodiscard]] bool WriteFileDatabase(const std::filesystem::path& name, const DatabasePlan& plan,
                                     std::string& error);

}  // namespace demo
