#include "listbuilder/command_line.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "listbuilder/json_catalogue.h"
#include "listbuilder/messages.h"
#include "zentorix_version.h"

namespace listbuilder {

namespace {

constexpr std::string_view ProgramName = "zentorix";
constexpr int32_t MostNewDays = 65535;

constexpr std::string_view Synopsis =
    "Usage: zentorix [OPTION]... [CONFIG-FILE]\n"
    "       zentorix [OPTION]... -- CONFIG-FILE\n"
    "       zentorix --help | --version\n";

constexpr std::string_view Usage =
    "\n"
    "Builds the file listing of a Vantrel BBS, runs the configured compression\n"
    "program on it and, when configured, freshens the archive's own record in the\n"
    "file database. Options choose which files are listed and write the same\n"
    "listing in other forms, all from one walk of the file database.\n"
    "\n"
    "CONFIG-FILE  the configuration file of nine lines, ZENTORIX.CFG in the current\n"
    "             directory when none is named. When it does not open, the setup\n"
    "             screen asks the nine settings and writes it. A name that begins\n"
    "             with \"-\" is given after \"--\" or as ./-NAME.\n"
    "\n"
    "Which files (the areas that setting 2 excludes stay out):\n"
    "  --new-days=N          files dated in the last N days, today included\n"
    "                        (1 is today only, 7 a week)\n"
    "  --new-since=DATE      files dated DATE (YYYY-MM-DD) or later\n"
    "  --areas=LIST          only the areas of LIST: numbers and ranges, separated\n"
    "                        by commas or blanks (\"1-4,20\")\n"
    "  --exclude-files=PATTERNS\n"
    "                        leave out the files whose names match one of the DOS\n"
    "                        wildcard patterns, separated by commas\n"
    "                        (\"*.GIF,README.*\"), without regard to case; may be\n"
    "                        given more than once\n"
    "\n"
    "Outputs (FILE \"-\" is standard output, the screens then go to standard error):\n"
    "  --output=FILE         the text listing into FILE\n"
    "  --json=FILE           the catalogue as one JSON document\n"
    "  --json-lines=FILE     the catalogue as JSON Lines, one object per line\n"
    "  --html=FILE           the catalogue as a web page of its own\n"
    "  --listing             the configured listing file too, with the compression,\n"
    "                        erase and freshen steps as configured\n"
    "  --utf8                the text listings in UTF-8 instead of code page 437\n"
    "  --line-ends=crlf|lf   the line ends of the text listings (crlf)\n"
    "Without an output option the run writes the configured listing, compresses,\n"
    "freshens and erases it as configured. With one, it writes only the outputs\n"
    "named: the configured listing file, the archive and the database stay as they\n"
    "are unless --listing is given. The options of which files and of the text form\n"
    "need an output option.\n"
    "\n"
    "Drives: the DOS names in the configuration and the BBS files are mapped to host\n"
    "paths. Drive X: is the directory in the environment variable ZENTORIX_DRIVE_X\n"
    "(ZENTORIX_DRIVE_A .. ZENTORIX_DRIVE_Z); ZENTORIX_DRIVE_C=/srv/bbs maps\n"
    "C:\\BBS\\MAKEVANT.DAT to /srv/bbs/BBS/MAKEVANT.DAT, each part matched without\n"
    "regard to case. A drive without a mapping gives DOS error 3 (path not found).\n"
    "Names without a drive are relative to the current directory, which also holds\n"
    "the AREAn.BBS header texts.\n"
    "\n"
    "Expanded memory: ZENTORIX_EMS chooses the emulated manager: unset, 4 MB of LIM\n"
    "EMS 4.0; none, no manager; pages=N,version=X.Y, that one.\n"
    "\n"
    "Exit codes:\n"
    "  0        the run ended; also after a line \"IsamError : \" and a number (the\n"
    "           engine could not start, open the file database or begin the walk)\n"
    "  1        the input ended at the setup screen, or the setup screen has no\n"
    "           terminal to ask on; nothing was written\n"
    "  2        the command line was refused, or an output could not be created\n"
    "           (the message names it); nothing was written\n"
    "  13       the file database declares records longer than 316 bytes\n"
    "  240      an error of the expanded-memory heap (\"EMSHeap: error \" and its\n"
    "           number)\n"
    "  other    a file error: the I/O error number, after a line \"Runtime error \"\n"
    "           and the number, and lines naming the file and its host path:\n"
    "           2 file not found, 3 path not found, 5 access denied, 100 read\n"
    "           past the end, 101 disk full, 150-164 a critical error (152 drive\n"
    "           not ready)\n"
    "  128+N    ended by signal N (143 SIGTERM, 129 SIGHUP; Ctrl-C only at the\n"
    "           setup screen and the start)\n"
    "  255      an internal fault, reported on standard error\n"
    "\n"
    "The manual page zentorix(1) tells more: the settings, the outputs, the\n"
    "compression programs, unattended runs.\n";

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// One option of the table: its name, whether it takes a value, and what it
// does with it (false with the refusal set).
struct Option {
  std::string_view Name;
  bool TakesValue;
  std::function<bool(RunOptions&, std::string_view, std::string&)> Apply;
};

bool SetOnce(std::string& target, std::string_view name, std::string_view value,
             std::string& refusal) {
  if (!target.empty()) {
    refusal = std::string(name) + " is given more than once";
    return false;
  }
  if (value.empty()) {
    refusal = std::string(name) + " needs a file name";
    return false;
  }
  target = value;
  return true;
}

bool ParseNewDays(RunOptions& o, std::string_view value, std::string& refusal) {
  int32_t days = 0;
  bool digits = !value.empty() && value.size() <= 5;
  for (char c : value) {
    if (c < '0' || c > '9') digits = false;
    if (digits) days = days * 10 + (c - '0');
  }
  if (!digits || days < 1 || days > MostNewDays) {
    refusal = "--new-days: " + Quoted(value) + " is no number of days (1 to 65535)";
    return false;
  }
  o.NewDays = days;
  return true;
}

bool ParseNewSince(RunOptions& o, std::string_view value, std::string& refusal) {
  // YYYY-MM-DD, digits exactly where they belong.
  const bool shaped = value.size() == IsoDateLength && value[4] == '-' && value[7] == '-' &&
                      std::all_of(value.begin(), value.end(),
                                  [&](char c) { return c == '-' || (c >= '0' && c <= '9'); });
  const auto number = [&](std::size_t at, std::size_t length) {
    int32_t n = 0;
    for (std::size_t i = at; i < at + length; ++i) n = n * 10 + (value[i] - '0');
    return n;
  };
  DayNumber day = 0;
  if (!shaped || value.find('-', 8) != std::string_view::npos ||
      !DateToDayNumber({number(0, 4), number(5, 2), number(8, 2)}, day)) {
    refusal =
        "--new-since: " + Quoted(value) + " is no date (YYYY-MM-DD, from 1900-01-01 to 2079-06-06)";
    return false;
  }
  o.NewSince = day;
  return true;
}

bool ParseAreas(RunOptions& o, std::string_view value, std::string& refusal) {
  if (o.Areas) {
    refusal = "--areas is given more than once";
    return false;
  }
  AreaSet areas;
  std::string error;
  if (!ParseAreaList(value, areas, error)) {
    refusal = "--areas: " + Quoted(value) + ": " + error;
    return false;
  }
  o.Areas = areas;
  return true;
}

bool ParseExcludeFiles(RunOptions& o, std::string_view value, std::string& refusal) {
  std::string error;
  if (!ParseNamePatterns(value, o.ExcludedNames, error)) {
    refusal = "--exclude-files: " + error;
    return false;
  }
  return true;
}

bool ParseLineEnds(RunOptions& o, std::string_view value, std::string& refusal) {
  if (value == "crlf") {
    o.Form.Ends = LineEnds::CrLf;
  } else if (value == "lf") {
    o.Form.Ends = LineEnds::Lf;
  } else {
    refusal = "--line-ends: " + Quoted(value) + " is no line end (crlf or lf)";
    return false;
  }
  return true;
}

bool JsonOutput(std::string& target, std::string_view name, std::string_view value,
                std::string& refusal) {
  if (!JsonCatalogueBuilt()) {
    refusal = std::string(name) +
              ": this zentorix was built without JSON support (the JSON library, Debian's "
              "nlohmann-json3-dev, was missing at build time)";
    return false;
  }
  return SetOnce(target, name, value, refusal);
}

const std::vector<Option>& Options() {
  static const std::vector<Option> options = {
      {"--new-days", true, ParseNewDays},
      {"--new-since", true, ParseNewSince},
      {"--areas", true, ParseAreas},
      {"--exclude-files", true, ParseExcludeFiles},
      {"--output", true,
       [](RunOptions& o, std::string_view v, std::string& r) {
         return SetOnce(o.TextOutput, "--output", v, r);
       }},
      {"--json", true,
       [](RunOptions& o, std::string_view v, std::string& r) {
         return JsonOutput(o.JsonOutput, "--json", v, r);
       }},
      {"--json-lines", true,
       [](RunOptions& o, std::string_view v, std::string& r) {
         return JsonOutput(o.JsonLinesOutput, "--json-lines", v, r);
       }},
      {"--html", true,
       [](RunOptions& o, std::string_view v, std::string& r) {
         return SetOnce(o.HtmlOutput, "--html", v, r);
       }},
      {"--listing", false,
       [](RunOptions& o, std::string_view, std::string&) { return o.ConfiguredListing = true; }},
      {"--utf8", false,
       [](RunOptions& o, std::string_view, std::string&) { return o.Form.Utf8 = true; }},
      {"--line-ends", true, ParseLineEnds},
  };
  return options;
}

// The rules between options, once all are read.
bool CheckCombination(const RunOptions& o, std::string& refusal) {
  if (o.NewDays && o.NewSince) {
    refusal = "--new-days and --new-since both set the first day: give one of them";
    return false;
  }
  const bool narrowed = o.NewDays || o.NewSince || o.Areas || !o.ExcludedNames.empty();
  if ((narrowed || o.Form.Converted()) && !o.NamesOutputs()) {
    refusal =
        "the choice of files and the text form need an output: --output, --json, "
        "--json-lines, --html or --listing";
    return false;
  }
  if (o.Form.Converted() && o.TextOutput.empty() && !o.ConfiguredListing) {
    refusal = "--utf8 and --line-ends are for the text listing: give --output or --listing";
    return false;
  }
  const std::string* files[] = {&o.TextOutput, &o.JsonOutput, &o.JsonLinesOutput, &o.HtmlOutput};
  int standard = 0;
  for (const std::string* a : files) {
    if (*a == StandardOutputName) ++standard;
    for (const std::string* b : files) {
      if (a < b && !a->empty() && *a == *b && *a != StandardOutputName) {
        refusal = "two outputs name the same file " + Quoted(*a);
        return false;
      }
    }
  }
  if (standard > 1) {
    refusal = "only one output can go to standard output (\"-\")";
    return false;
  }
  if (standard == 1 && o.ConfiguredListing) {
    refusal =
        "--listing runs the compression program, whose output would mix with the output on "
        "standard output";
    return false;
  }
  return true;
}

}  // namespace

bool RunOptions::NamesOutputs() const {
  return ConfiguredListing || !TextOutput.empty() || !JsonOutput.empty() ||
         !JsonLinesOutput.empty() || !HtmlOutput.empty();
}

bool RunOptions::UsesStandardOutput() const {
  for (const std::string* file : {&TextOutput, &JsonOutput, &JsonLinesOutput, &HtmlOutput}) {
    if (*file == StandardOutputName) return true;
  }
  return false;
}

SelectionChoice RunOptions::Choice(DayNumber today) const {
  SelectionChoice choice;
  choice.Areas = Areas;
  choice.ExcludedNames = ExcludedNames;
  if (NewSince) choice.FirstDay = *NewSince;
  if (NewDays) {
    const int32_t first = int32_t{today} - (*NewDays - 1);
    choice.FirstDay = static_cast<DayNumber>(std::max(first, 0));
  }
  return choice;
}

CommandLine ParseCommandLine(std::span<const std::string> arguments) {
  CommandLine line;
  RunOptions& o = line.Options;
  const auto refuse = [&](std::string refusal) {
    line.Request = ProgramRequest::Refused;
    line.Refusal = std::move(refusal);
    return line;
  };
  bool optionsEnded = false;
  bool named = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (optionsEnded || argument.empty() || argument == StandardOutputName ||
        argument.front() != '-') {
      if (!named && !argument.empty()) o.ConfigFileName = argument;
      named = true;  // only the first name counts
      continue;
    }
    if (argument == EndOfOptions) {
      optionsEnded = true;
      continue;
    }
    if (argument == HelpOption) {
      line.Request = ProgramRequest::Help;
      return line;
    }
    if (argument == VersionOption) {
      line.Request = ProgramRequest::Version;
      return line;
    }
    const std::size_t equals = argument.find('=');
    const std::string_view name = std::string_view(argument).substr(0, equals);
    const auto option = std::find_if(Options().begin(), Options().end(),
                                     [&](const Option& known) { return known.Name == name; });
    if (!argument.starts_with("--") || option == Options().end()) {
      return refuse("unknown option " + Quoted(name));
    }
    std::string_view value;
    if (equals != std::string::npos) {
      if (!option->TakesValue) return refuse(std::string(name) + " takes no value");
      value = std::string_view(argument).substr(equals + 1);
    } else if (option->TakesValue) {
      if (i + 1 >= arguments.size()) return refuse(std::string(name) + " needs a value");
      value = arguments[++i];
    }
    std::string refusal;
    if (!option->Apply(o, value, refusal)) return refuse(refusal);
  }
  if (o.ConfigFileName.empty()) o.ConfigFileName = std::string(DefaultConfigFileName);
  std::string refusal;
  if (!CheckCombination(o, refusal)) return refuse(refusal);
  return line;
}

ProgramRequest RequestFrom(std::span<const std::string> arguments) {
  return ParseCommandLine(arguments).Request;
}

std::string ConfigFileNameFrom(std::span<const std::string> arguments) {
  return ParseCommandLine(arguments).Options.ConfigFileName;
}

std::string UsageText() {
  return std::string(Synopsis) + std::string(Usage);
}

std::string RefusalText(std::string_view refusal) {
  return std::string(ProgramName) + ": " + std::string(refusal) + "\n" + std::string(Synopsis) +
         "The options and the exit codes: zentorix --help\n";
}

std::string VersionText() {
  return ZentorixVersionText(ProgramName);
}

}  // namespace listbuilder
