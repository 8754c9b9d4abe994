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
#pragma once

#include <string_view>

#include "platform/len_string.h"

namespace listbuilder {

constexpr std::size_t ProgramPathLength = 67;
constexpr std::size_t CommandTailLength = 255;

struct CompressionCommand {
  LenString<ProgramPathLength> ProgramPath;
  LenString<CommandTailLength> CommandTail;
};

CompressionCommand BuildCompressionCommand(
    std::string_view compressorCommand,  // setting 4, at most 67 characters
    std::string_view areaDir,            // the archive area's directory, ending in a backslash
    std::string_view archiveName,        // setting 5
    std::string_view listingDir,         // setting 6
    std::string_view listingName);       // setting 7

}  // namespace listbuilder
