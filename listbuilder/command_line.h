// The command line of zentorix:
//
//   zentorix [OPTION]... [CONFIG-FILE]   the run, configured by CONFIG-FILE
//                                        (ZENTORIX.CFG when none is named)
//   zentorix --help                      the usage text on standard output
//   zentorix --version                   the version and licence on standard output
// (exit code 0, or 101, the disk write error, when the text cannot be written)
//
// Options follow the GNU habits: long names only, spelled in full; a value
// as --name=VALUE or as the next argument; options and CONFIG-FILE in any
// order; "--" ends the options, so that a configuration file whose name
// begins with "-" is named after it (or as ./-NAME). A lone "-" is a name.
// The first name counts; further names are ignored. An unknown option, a
// value that is wrong and a combination the usage rules out are refused
// with a message naming them, the usage and exit code 2, before anything
// is read or written.
//
// The options (UsageText describes them for the operator):
//   selection   --new-days=N, --new-since=DATE, --areas=LIST,
//               --exclude-files=PATTERNS (catalogue_selection.h)
//   outputs     --output=FILE (the text listing), --json=FILE,
//               --json-lines=FILE, --html=FILE, --listing (the configured
//               listing file with its compression, erase and freshen steps)
//   text form   --utf8, --line-ends=crlf|lf
// Without an output option the run writes the configured listing as it
// always did; with one, it writes only the outputs named. FILE "-" is
// standard output (one output at most); the console then writes to
// standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "listbuilder/catalogue_selection.h"
#include "listbuilder/catalogue_text.h"
#include "listbuilder/dates_keys.h"

namespace listbuilder {

enum class ProgramRequest { Run, Help, Version, Refused };

inline constexpr std::string_view HelpOption = "--help";
inline constexpr std::string_view VersionOption = "--version";
inline constexpr std::string_view EndOfOptions = "--";
inline constexpr std::string_view StandardOutputName = "-";
constexpr int UsageExitCode = 2;

// What a run is asked to do, besides its configuration file.
struct RunOptions {
  std::string ConfigFileName;

  // Selection. NewDays counts today: 1 is today only, 7 a week.
  std::optional<int32_t> NewDays;
  std::optional<DayNumber> NewSince;
  std::optional<AreaSet> Areas;
  std::vector<std::string> ExcludedNames;

  // Outputs: empty when not asked for, "-" for standard output.
  std::string TextOutput;
  std::string JsonOutput;
  std::string JsonLinesOutput;
  std::string HtmlOutput;
  bool ConfiguredListing = false;  // --listing
  TextForm Form;

  // Whether an output option was given; without one the run writes the
  // configured listing alone.
  bool NamesOutputs() const;
  // The configured listing file with its compression, erase and freshen steps.
  bool WritesConfiguredListing() const { return ConfiguredListing || !NamesOutputs(); }
  // Whether an output goes to standard output.
  bool UsesStandardOutput() const;
  // The selection, the first new day worked out from `today`.
  SelectionChoice Choice(DayNumber today) const;
};

struct CommandLine {
  ProgramRequest Request = ProgramRequest::Run;
  RunOptions Options;   // for Run
  std::string Refusal;  // for Refused: what is wrong, one line without "zentorix: "
};

// Reads the arguments (after the program name).
CommandLine ParseCommandLine(std::span<const std::string> arguments);

// What the arguments ask for (ParseCommandLine's request).
ProgramRequest RequestFrom(std::span<const std::string> arguments);

// The configuration file's name: the first name when it is present and not
// empty, else ZENTORIX.CFG.
std::string ConfigFileNameFrom(std::span<const std::string> arguments);

// The text of --help: the command line, the options, the configuration
// file, the drive mapping variables and the exit codes.
std::string UsageText();

// The lines written to standard error for a refused command line: the
// message, the synopsis, and where the options are described.
std::string RefusalText(std::string_view refusal);

// The text of --version: "zentorix " and the version, then the copyright and
// the licence.
std::string VersionText();

}  // namespace listbuilder
