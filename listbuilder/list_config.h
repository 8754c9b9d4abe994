// ListConfig: the nine settings of the list builder, kept in a text file of
// nine lines (ended by CR LF) in this order:
//
//   1 SetupDataPath      LenString(67)   directory of MAKEVANT.DAT and FILEAREA.DAT
//   2 ExcludeAreas       LenString(255)  areas left out of the listing; may be empty
//   3 FreshenArchive     character       'Y': freshen the archive's own record
//   4 CompressorCommand  LenString(67)   program path, optionally a blank and switches
//   5 ArchiveName        LenString(12)   the archive's name in the file database
//   6 ListingDir         LenString(67)   directory of the listing text file
//   7 ListingName        LenString(12)   name of the listing text file
//   8 EraseListing       character       'Y': delete the listing text at the end
//   9 ListingStyle       character       'S': single lines, anything else: double
//
// Reading takes the values exactly as they stand (a text line cut to its
// setting's length, the first character of a switch line): nothing is
// validated, trimmed, upper-cased or completed. A file of fewer than nine
// lines is no error: the missing texts are empty and the missing switches
// hold Ctrl-Z (an empty switch line holds CR), which is none of Y N S D, as
// the run-time library of the time read a character at the end of a line or
// of the file. Users compare the switches with the upper-case letters only.
//
// When the file does not open, LoadListConfig (setup_screen.h) fills the
// settings from the setup screen and saves them, replacing any file of that
// name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/len_string.h"

namespace listbuilder {

constexpr std::size_t PathSettingLength = 67;
constexpr std::size_t ExcludeSettingLength = 255;
constexpr std::size_t NameSettingLength = 12;
constexpr std::size_t ConfigLineCount = 9;
constexpr std::size_t ConfigDisplayLength = 12;
constexpr char EndOfLineSwitch = '\r';    // a switch read from an empty line
constexpr char EndOfFileSwitch = '\x1A';  // a switch read past the last line

struct ListConfig {
  LenString<PathSettingLength> SetupDataPath;
  LenString<ExcludeSettingLength> ExcludeAreas;
  char FreshenArchive = EndOfFileSwitch;
  LenString<PathSettingLength> CompressorCommand;
  LenString<NameSettingLength> ArchiveName;
  LenString<PathSettingLength> ListingDir;
  LenString<NameSettingLength> ListingName;
  char EraseListing = EndOfFileSwitch;
  char ListingStyle = EndOfFileSwitch;

  bool FreshenSet() const { return FreshenArchive == 'Y'; }
  bool EraseSet() const { return EraseListing == 'Y'; }
  bool SingleLines() const { return ListingStyle == 'S'; }
};

// The name shown on the screens: the configuration file name cut to 12.
std::string ConfigDisplayName(std::string_view configFileName);

// The settings from the lines of a configuration file (without their line
// ends), as many as the file holds; lines past the ninth are not looked at.
ListConfig ConfigFromLines(std::span<const std::string> lines);

// The file's content for the settings: nine lines, each ended by CR LF, each
// switch as its single character.
std::string ConfigFileText(const ListConfig& config);

// Reads the settings from the file. `opened` tells whether the file opened
// for reading (whatever kept it from opening); when it did not, nothing else
// is done. Answers an I/O error number: 0, or the failure met while reading
// or closing the opened file.
[[nodiscard]] uint16_t ReadConfigFile(std::string_view configFileName, ListConfig& config,
                                      bool& opened);

// Creates the file (replacing any file of that name) and writes the nine
// lines. Answers an I/O error number.
[[nodiscard]] uint16_t SaveConfigFile(std::string_view configFileName, const ListConfig& config);

}  // namespace listbuilder
