// The command line of zentorix:
//
//   zentorix                     the run, configured by ZENTORIX.CFG
//   zentorix CONFIG-FILE         the run, configured by CONFIG-FILE
//   zentorix -- CONFIG-FILE      the same, for a name that begins with "-"
//   zentorix --help              the usage text on standard output, exit code 0
//   zentorix --version           the version and licence on standard output, exit code 0
//                                (101, the disk write error, when the text could not be written)
//
// Only the first argument counts ("--" and the one after it); further
// arguments are ignored. Every first argument other than "--help",
// "--version" and "--" names the configuration file, also one that begins
// with "-": a file called --help is named as "./--help" or "-- --help".
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace listbuilder {

enum class ProgramRequest { Run, Help, Version };

inline constexpr std::string_view HelpOption = "--help";
inline constexpr std::string_view VersionOption = "--version";
inline constexpr std::string_view EndOfOptions = "--";

// What the arguments (after the program name) ask for.
ProgramRequest RequestFrom(std::span<const std::string> arguments);

// The configuration file's name: the first argument when it is present and
// not empty (the second when the first is "--"), else ZENTORIX.CFG.
std::string ConfigFileNameFrom(std::span<const std::string> arguments);

// The text of --help: the command line, the configuration file, the drive
// mapping variables and the exit codes.
std::string UsageText();

// The text of --version: "zentorix " and the version, then the copyright and
// the licence.
std::string VersionText();

}  // namespace listbuilder
