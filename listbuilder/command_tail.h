// The command line of the compression program: the program path and the
// command tail, built from the operator's CompressorCommand setting, the
// directory of the archive's file area and the listing's names.
//
// The setting is the program's full path, optionally followed by one blank
// and switches. Only the first blank separates path and switches; the
// switches are passed on whole, further blanks included. The tail ends with
// the archive's path and the listing's path, each after one blank:
//
//   "C:\UTIL\PACK.EXE -a"  ->  program C:\UTIL\PACK.EXE,
//                              tail "-a C:\FILES\NEW\LIST.ZIP C:\BBS\LIST.TXT"
//   "C:\UTIL\PACK.EXE"     ->  tail " C:\FILES\NEW\LIST.ZIP C:\BBS\LIST.TXT"
//
// A setting whose only blank is its last character is run whole, blank
// included, with the tail of a setting without switches. The tail is cut to
// 255 characters.
//
// A host program takes an argument list, not one text, so the tail is also
// kept in its three parts, as far as the cut left them: the operator's
// switches, which the platform splits at blanks, and the archive's path and
// the listing's path, each one argument whatever it holds (an AreaPath from
// FILEAREA.DAT with blanks or a leading '-' never becomes switches). A part
// the cut removed entirely is empty and not passed.
#pragma once

#include <string>
#include <string_view>

#include "platform/len_string.h"

namespace listbuilder {

constexpr std::size_t ProgramPathLength = 67;
constexpr std::size_t CommandTailLength = 255;

struct CompressionCommand {
  LenString<ProgramPathLength> ProgramPath;
  LenString<CommandTailLength> CommandTail;
  // CommandTail in its parts (each a piece of CommandTail).
  std::string Switches;     // the operator's switches; empty without any
  std::string ArchivePath;  // AreaDir + ArchiveName
  std::string ListingPath;  // ListingDir + ListingName
};

CompressionCommand BuildCompressionCommand(
    std::string_view compressorCommand,  // setting 4, at most 67 characters
    std::string_view areaDir,            // the archive area's directory, ending in a backslash
    std::string_view archiveName,        // setting 5
    std::string_view listingDir,         // setting 6
    std::string_view listingName);       // setting 7

}  // namespace listbuilder
