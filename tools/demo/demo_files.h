// The BBS's own files of the demo, laid out in one directory that the list
// builder reaches as drive C: (ZENTORIX_DRIVE_C) and runs in:
//
//   ZENTORIX.CFG               the nine settings
//   AREA1.BBS, AREA2.BBS, ...  header texts of some areas (looked for in the
//                              directory the program runs in)
//   BBS/MAKEVANT.DAT           the setup record (SetupDataPath C:\BBS\)
//   BBS/FILEAREA.DAT           the file areas
//   BBS/DATA/zentorix.*        the file database (DataDirectory C:\BBS\DATA\)
//   FILES/<area>/              each area's directory (AreaPath C:\FILES\<area>\)
//   LISTS/                     where the listing is written (ListingDir C:\LISTS\)
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/demo/demo_records.h"

namespace demo {

struct DemoSettings {
  std::string Compressor = "zip -j";  // setting 4
  std::string Exclude;                // setting 2
  char Freshen = 'Y';
  char Erase = 'N';
  char Style = 'D';
  std::string ArchiveName = "ZENLIST.ZIP";
  std::string ListingName = "ZENLIST.TXT";
};

inline constexpr const char* SetupDataPath = "C:\\BBS\\";
inline constexpr const char* DataDirectory = "C:\\BBS\\DATA\\";
inline constexpr const char* ListingDir = "C:\\LISTS\\";

// The host path of the file database's name (BBS/DATA/zentorix).
std::filesystem::path FileBlockName(const std::filesystem::path& dir);

// The first file in dir that tells it already holds a BBS (the demo's or a
// real one): a configuration file, a setup or area file, the file database,
// in the places the demo writes them or MAKEVANT.DAT and FILEAREA.DAT
// directly in dir, each name matched without regard to case. Empty when
// there is none.
std::filesystem::path ExistingBbsFile(const std::filesystem::path& dir);

// The compressor setting with a bare program name (no '/' nor '\\', no
// drive letter) written as the full path of the program it finds along
// PATH, so that the list builder does not run a file of that name in the
// directory it runs in instead ("zip -j" becomes "/usr/bin/zip -j"). A name
// that PATH does not lead to, or whose full path would not fit the 67
// characters of the setting, stays as given.
std::string WithFullProgramPath(const std::string& compressor);

// Writes everything but the file database. Answers false with a message.
[[nodiscard]] bool WriteBbsFiles(const std::filesystem::path& dir,
                                 const std::vector<DemoArea>& areas, const DemoSettings& settings,
                                 std::string& error);

}  // namespace demo
