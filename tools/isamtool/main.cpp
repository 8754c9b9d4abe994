// isamtool: create, load, dump and check fileblocks on the host, through the
// isamcheck library alone (never the engine), so that it can check the
// engine's files.
//
// Exit status: 0 success (check: every invariant holds), 1 check findings or
// a dump that met damage, 2 usage or file errors.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_types.h"
#include "platform/host/directory_names.h"
#include "platform/host/host_platform.h"
#include "tools/isamcheck/fileblock_builder.h"
#include "tools/isamcheck/fileblock_checker.h"
#include "tools/isamcheck/fileblock_dump.h"
#include "tools/isamcheck/key_text.h"
#include "zentorix_version.h"

namespace {

using namespace isamcheck;

// ExitUsage also stands for a failed build and for an update mark that could not be written, not
// just for bad arguments.
constexpr int ExitOk = 0;
constexpr int ExitFindings = 1;
constexpr int ExitUsage = 2;

// The host path of an existing file as the engine looks a name up: each
// component as it stands when it exists, else the entry of its directory
// that equals it without regard to ASCII case (the smallest in byte order
// when several do); the path as given when a component matches nothing.
std::filesystem::path LookUpIgnoringCase(const std::filesystem::path& path) {
  std::filesystem::path found = path.root_path();
  for (const std::filesystem::path& component : path.relative_path()) {
    std::filesystem::path exact = found / component;
    std::error_code error;
    if (!std::filesystem::exists(exact, error)) {
      const std::string match = platform::FindIgnoringCase(found.string(), component.string());
      if (match.empty()) return path;
      exact = found / match;
    }
    found = std::move(exact);
  }
  return found;
}

constexpr std::string_view MainHelp =
    "usage: isamtool COMMAND NAME [options]\n"
    "       isamtool --help | --version\n"
    "\n"
    "NAME is the fileblock's base name: its files are NAME.DAT (data), NAME.IX (index)\n"
    "and NAME.DIA (dialog); an extension on NAME is replaced. They are found as the\n"
    "engine finds them, without regard to case (ZENTORIX.DAT, Zentorix.ix).\n"
    "\n"
    "commands:\n"
    "  create  make an empty fileblock\n"
    "  load    build a fileblock from records and key entries\n"
    "  dump    show headers, pages, entries, records, free chains, the dialog file\n"
    "  check   verify every invariant of the files\n"
    "  clear-mark  clear an update mark left set, when every invariant holds\n"
    "\n"
    "isamtool COMMAND --help describes a command. Exit status: 0 success, 1 check\n"
    "findings (or damage met by dump), 2 usage or file errors. The manual page\n"
    "isamtool(1) tells more.\n";

// Create and load share one parser, so an option described here for both needs to be handled just
// once, in ParseBuildOptions.
constexpr std::string_view CreateHelp =
    "usage: isamtool create NAME --record-length N [--key L[:dup]]... [--dialog] [--replace]\n"
    "\n"
    "Makes an empty fileblock: a data file of the header slot alone and, with keys,\n"
    "an index file of the key headers alone.\n"
    "  --record-length N  bytes per record, at least 21\n"
    "  --key L[:dup]      one key of key length L (1..30), ':dup' to allow duplicates;\n"
    "                     give it once per key, key 1 first (at most 10)\n"
    "  --dialog           also write an idle dialog file (1 byte)\n"
    "  --replace          overwrite an existing fileblock\n";

// The backslashes are doubled for C++: the text shown to the user has \\, \", \t, \n, \r and \xHH.
constexpr std::string_view LoadHelp =
    "usage: isamtool load NAME --record-length N [--key L[:dup]]... [--records FILE]\n"
    "                     [--entries K FILE]... [--fill F] [--dialog] [--replace]\n"
    "\n"
    "Builds a fileblock from scratch, each B-tree bottom-up.\n"
    "  --record-length, --key, --dialog, --replace  as for create\n"
    "  --records FILE     the records: FILE holds whole records of the record length\n"
    "                     one after the other, the first being RefNr 1\n"
    "  --entries K FILE   the entries of key K, one per line: the key text, a TAB and\n"
    "                     the RefNr in decimal. In the text \\\\ \\\" \\t \\n \\r and \\xHH stand\n"
    "                     for bytes; empty lines and lines beginning with # are skipped\n"
    "                     (write a leading # as \\x23). Any order; the load sorts.\n"
    "  --fill F           entries per page (31..62, default 62)\n";

constexpr std::string_view DumpHelp =
    "usage: isamtool dump NAME [WHAT]\n"
    "\n"
    "WHAT is one of\n"
    "  headers              file sizes, the data header, key headers, dialog state (default)\n"
    "  pages [KEY [PAGE]]   pages by number, of every key, one key, or one page\n"
    "  entries KEY          the entries of a key in key order, in the form load reads\n"
    "  records [FROM [TO]]  record slots in hex (0 is the header slot)\n"
    "  free                 the free chains of the data file and every key\n"
    "  dialog               the dialog file record by record\n"
    "  all                  headers, free chains, pages and the dialog file\n"
    "\n"
    "Exit status 1 when what it shows is damaged: a tree walk of pages that met damage,\n"
    "a free chain that does not end soundly or does not hold FreeCount slots, a\n"
    "journal a replay would fail on.\n";

// Check does not set the default number of findings itself; it leaves the value of CheckOptions
// alone unless the option is given.
constexpr std::string_view CheckHelp =
    "usage: isamtool check NAME [--no-leaks] [--max-findings N]\n"
    "\n"
    "Verifies headers, file lengths, free chains, every tree (entry counts, key order,\n"
    "leaf depth, child references, page numbers, cycles, EntryTotal, RefNr ranges) and\n"
    "the dialog file, and prints one line per finding.\n"
    "  --no-leaks        do not report pages that are neither in a tree nor free\n"
    "  --max-findings N  list at most N findings (default 1000)\n"
    "Exit status 0 when every invariant holds, 1 when some do not, 2 when the data\n"
    "file cannot be read.\n";

constexpr std::string_view ClearMarkHelp =
    "usage: isamtool clear-mark NAME [--no-leaks]\n"
    "\n"
    "A change made without the dialog file sets the data header's UpdateMark until\n"
    "the fileblock is saved; a change that never ended leaves it set, and the\n"
    "fileblock then cannot be opened (IsamError 10010). clear-mark opens the data\n"
    "file for itself alone (no station may have the fileblock open meanwhile),\n"
    "checks every invariant of the files as check does, and writes the mark back\n"
    "to 0 only when it is the one finding. Otherwise it lists the findings and\n"
    "changes nothing.\n"
    "  --no-leaks  pages neither in a tree nor free do not count as findings (a\n"
    "              change cut short can leave such pages; they only take room)\n"
    "Exit status 0 when the mark was cleared or was not set and every invariant\n"
    "holds, 1 when findings keep the mark, 2 when the data file cannot be opened\n"
    "for the tool alone.\n";

// "1 finding", "2 findings".
std::string FindingCount(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " finding" : " findings");
}

// Returns the exit status, so that a caller can report and leave in one statement.
int Usage(std::string_view message, std::string_view help) {
  std::cerr << "isamtool: " << message << "\n\n" << help;
  return ExitUsage;
}

// Sets the message and answers false, for the parsers below.
bool Fail(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

// The short form is accepted too, although the help texts name only --help.
bool IsHelp(std::string_view arg) {
  return arg == "--help" || arg == "-h";
}

// Reads "12" as a key of length 12 without duplicates and "12:dup" as one with them; "12:" and
// "12:DUP" are refused. The range of the length is not tested here. A failed call may already have
// set AllowDuplicates, so the caller must drop the key.
bool ParseKeyLayout(std::string_view text, KeyLayout& key) {
  std::string_view length = text;
  if (std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    if (text.substr(colon + 1) != "dup") return false;
    length = text.substr(0, colon);
    key.AllowDuplicates = true;
  }
  int32_t value = 0;
  if (!ParseInt32(length, value)) return false;
  key.KeyLength = value;
  return true;
}

// The options shared by create and load.
struct BuildOptions {
  FileBlockContents Contents;
  // Set once the option has been read, so that leaving it out can be told from giving an
  // unsuitable length.
  bool RecordLengthGiven = false;
  bool Replace = false;
  // Empty when no records file was given.
  std::string RecordsFile;
  // Key number and file name as given. The number is checked only in ReadInputs, because --key may
  // follow --entries on the command line.
  std::vector<std::pair<int, std::string>> EntriesFiles;
};

// Parses the options after NAME; false with a message for a bad one.
bool ParseBuildOptions(const std::vector<std::string_view>& args, bool load, BuildOptions& options,
                       std::string& error) {
  FileBlockContents& c = options.Contents;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // Takes the next argument as the value of the current option and moves i past it, so that the
    // loop does not read it as an option. It answers false at the end of the arguments. A value
    // may look like an option: "--records --fill" names a file called --fill.
    auto value = [&](std::string_view& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    std::string_view v;
    int32_t number = 0;
    if (arg == "--record-length") {
      if (!value(v) || !ParseInt32(v, number)) return Fail(error, "--record-length needs a number");
      c.Layout.RecordLength = number;
      options.RecordLengthGiven = true;
    } else if (arg == "--key") {
      KeyLayout key;
      // Keys are numbered by the order in which they are given, the first --key being key 1.
      if (!value(v) || !ParseKeyLayout(v, key)) return Fail(error, "--key needs L or L:dup");
      c.Layout.Keys.push_back(key);
    } else if (arg == "--dialog") {
      c.Dialog = DialogContent::Idle;
    } else if (arg == "--replace") {
      options.Replace = true;
    } else if (load && arg == "--records") {
      if (!value(v)) return Fail(error, "--records needs a file");
      options.RecordsFile = std::string(v);
    } else if (load && arg == "--entries") {
      std::string_view file;
      // The operands run from left to right, so the key number is taken first and the file after
      // it.
      if (!value(v) || !ParseInt32(v, number) || !value(file)) {
        return Fail(error, "--entries needs a key number and a file");
      }
      options.EntriesFiles.emplace_back(number, std::string(file));
    } else if (load && arg == "--fill") {
      if (!value(v) || !ParseInt32(v, number)) return Fail(error, "--fill needs a number");
      // The number of keys is not known yet, since --key may still follow, so the fill goes to as
      // many keys as a fileblock can have. ReadInputs cuts the list to the keys given.
      c.Keys.resize(MaxKeys);
      for (KeyContents& key : c.Keys) key.LeafFill = key.InnerFill = number;
    } else {
      // For create, the options that only load knows end up here as well.
      return Fail(error, "unknown option " + std::string(arg));
    }
  }
  // Tested after the loop because the options may come in any order.
  if (!options.RecordLengthGiven) return Fail(error, "--record-length is required");
  return true;
}

// Reads the records file and the key entries files into the contents.
bool ReadInputs(BuildOptions& options, std::ifstream& records, std::string& error) {
  FileBlockContents& c = options.Contents;
  const std::size_t keys = c.Layout.Keys.size();
  // Only grows the list, which keeps the fills that --fill has set.
  if (c.Keys.size() < keys) c.Keys.resize(keys);
  for (const auto& [key, file] : options.EntriesFiles) {
    // The number must be checked before it serves as an index; key 1 is element 0.
    if (key < 1 || static_cast<std::size_t>(key) > keys) {
      return Fail(error,
                  "--entries " + std::to_string(key) + ": there is no key " + std::to_string(key));
    }
    // Opened in binary so that the parser sees the bytes of the file without any newline
    // translation.
    std::ifstream in(file, std::ios::binary);
    if (!in) return Fail(error, "cannot read " + file);
    std::string why;
    if (!ParseKeyEntries(in, c.Keys[static_cast<std::size_t>(key - 1)].Items, why)) {
      return Fail(error, file + ": " + why);
    }
  }
  // Drops the elements that --fill made for keys that do not exist, leaving one per key of the
  // layout.
  c.Keys.resize(keys);
  if (options.RecordsFile.empty()) return true;
  std::error_code failure;
  // With an error code the call does not throw; its result means nothing when `failure` is set,
  // which is tested before the size is used.
  const auto size = std::filesystem::file_size(options.RecordsFile, failure);
  // The stream belongs to the caller, because the records are read from it after this function has
  // returned.
  records.open(options.RecordsFile, std::ios::binary);
  if (failure || !records) return Fail(error, "cannot read " + options.RecordsFile);
  // A length of 0 or less counts as 1 here, which keeps the division below defined.
  const auto length = static_cast<uintmax_t>(std::max(1, c.Layout.RecordLength));
  // SlotCount is a 32-bit number, so a larger count of records is refused too. With a length of
  // 100, a file of 1000 bytes holds 10 records and one of 1050 bytes is refused.
  if (size % length != 0 || size / length > static_cast<uintmax_t>(INT32_MAX)) {
    return Fail(error, options.RecordsFile + " holds " + std::to_string(size) +
                           " bytes, not a whole number of " + std::to_string(length) +
                           "-byte records");
  }
  c.Data.SlotCount = static_cast<int32_t>(size / length);
  // The record number is ignored and the file read straight on, so the records come out right only
  // when they are asked for once each and in ascending order. The lambda holds a reference to the
  // caller's stream, which must outlive the build.
  c.Data.MakeRecord = [&records](int32_t, std::span<uint8_t> record) {
    records.read(reinterpret_cast<char*>(record.data()),
                 static_cast<std::streamsize>(record.size()));
  };
  return true;
}

// Runs create and load, which differ only in the options they accept and the help they show.
// Options, existing files and inputs are checked in that order before LoadFileBlock is called, so
// a mistake in them ends the command without a build.
int Build(std::string_view name, const std::vector<std::string_view>& args, bool load) {
  const std::string_view help = load ? LoadHelp : CreateHelp;
  BuildOptions options;
  std::string error;
  if (!ParseBuildOptions(args, load, options, error)) return Usage(error, help);
  FileBlockPaths paths = PathsOf(name);
  std::error_code ignored;
  // The data and index files are looked for, not the dialog file. With an error code exists does
  // not throw, and a failed test counts as no file.
  if (!options.Replace && (std::filesystem::exists(paths.Data, ignored) ||
                           std::filesystem::exists(paths.Index, ignored))) {
    std::cerr << "isamtool: " << paths.Data.string()
              << " or its index file exists; give --replace to overwrite it\n";
    return ExitUsage;
  }
  // Declared here because the callback set up by ReadInputs reads from it during LoadFileBlock.
  std::ifstream records;
  if (!ReadInputs(options, records, error)) {
    std::cerr << "isamtool: " << error << "\n";
    return ExitUsage;
  }
  BuildResult built = LoadFileBlock(name, options.Contents);
  // The callback returns nothing, so a read error can be seen only in the state of the stream; it
  // turns the build into a failure even when LoadFileBlock reported success.
  if (records.is_open() && records.bad()) {
    built.Ok = false;
    built.Error = "cannot read " + options.RecordsFile;
  }
  if (!built.Ok) {
    std::cerr << "isamtool: " << built.Error << "\n";
    return ExitUsage;
  }
  std::cout << paths.Data.string() << ": " << built.DataSlotCount << " record slots\n";
  for (std::size_t k = 0; k < built.Keys.size(); ++k) {
    const BuiltKey& key = built.Keys[k];
    std::cout << "key " << k + 1 << ": " << key.EntryTotal << " entries, " << key.Tree.Pages.size()
              << " pages, " << key.Shape.Depth() << " levels\n";
  }
  return ExitOk;
}

int Dump(std::string_view name, const std::vector<std::string_view>& args) {
  DumpRequest request;
  std::vector<int32_t> numbers;
  for (std::size_t i = 1; i < args.size(); ++i) {
    int32_t n = 0;
    if (!ParseInt32(args[i], n)) return Usage("not a number: " + std::string(args[i]), DumpHelp);
    numbers.push_back(n);
  }
  const std::string_view what = args.empty() ? "headers" : args[0];
  struct Part {
    std::string_view Name;
    DumpPart Value;
    std::size_t MinNumbers;
    std::size_t MaxNumbers;
  };
  constexpr Part parts[] = {
      {"headers", DumpPart::Headers, 0, 0}, {"pages", DumpPart::Pages, 0, 2},
      {"entries", DumpPart::Entries, 1, 1}, {"records", DumpPart::Records, 0, 2},
      {"free", DumpPart::Free, 0, 0},       {"dialog", DumpPart::Dialog, 0, 0},
      {"all", DumpPart::All, 0, 0},
  };
  const Part* part = nullptr;
  for (const Part& p : parts) part = p.Name == what ? &p : part;
  if (part == nullptr) return Usage("unknown part " + std::string(what), DumpHelp);
  if (numbers.size() < part->MinNumbers || numbers.size() > part->MaxNumbers) {
    return Usage("wrong number of arguments for " + std::string(what), DumpHelp);
  }
  request.Part = part->Value;
  if (part->Value == DumpPart::Records) {
    if (numbers.size() > 0) request.FromRefNr = request.ToRefNr = numbers[0];
    if (numbers.size() > 1) request.ToRefNr = numbers[1];
  } else {
    if (numbers.size() > 0) request.Key = numbers[0];
    if (numbers.size() > 1) request.Page = numbers[1];
  }
  FileBlockSource source = OpenFileBlockSource(name, LookUpIgnoringCase);
  if (!source.Data) {
    std::cerr << "isamtool: cannot open " << PathsOf(name).Data.string() << "\n";
    return ExitUsage;
  }
  return DumpFileBlock(source, request, std::cout) ? ExitOk : ExitFindings;
}

int Check(std::string_view name, const std::vector<std::string_view>& args) {
  CheckOptions options;
  options.LookUp = LookUpIgnoringCase;
  for (std::size_t i = 0; i < args.size(); ++i) {
    int32_t n = 0;
    if (args[i] == "--no-leaks") {
      options.ReportLeaks = false;
    } else if (args[i] == "--max-findings" && i + 1 < args.size() && ParseInt32(args[i + 1], n) &&
               n > 0) {
      options.MaxFindings = static_cast<std::size_t>(n);
      ++i;
    } else {
      return Usage("unknown option " + std::string(args[i]), CheckHelp);
    }
  }
  CheckReport report = CheckFileBlock(name, options);
  if (report.Has(FindingKind::DataFileMissing)) {
    std::cerr << "isamtool: cannot open " << PathsOf(name).Data.string() << "\n";
    return ExitUsage;
  }
  for (const Finding& finding : report.Findings) std::cout << FormatFinding(finding) << "\n";
  if (report.AllHold()) {
    std::cout << name << ": every invariant holds\n";
    return ExitOk;
  }
  std::cout << name << ": " << FindingCount(report.Findings.size()) << "\n";
  return ExitFindings;
}

// Clears the data header's UpdateMark (byte 20) of a fileblock that keeps
// every other invariant, holding the data file open for itself alone.
int ClearMark(std::string_view name, const std::vector<std::string_view>& args) {
  CheckOptions options;
  options.LookUp = LookUpIgnoringCase;
  options.MaxFindings = std::numeric_limits<std::size_t>::max();  // every finding decides
  for (std::string_view arg : args) {
    if (arg != "--no-leaks") return Usage("unknown option " + std::string(arg), ClearMarkHelp);
    options.ReportLeaks = false;
  }
  const std::string data = PathsOf(name).Data.string();
  // A station that has the fileblock open has its data file open: the
  // open for the tool alone then fails, as another station's would.
  platform::HostOptions hostOptions;
  hostOptions.DrivesFromEnvironment = false;
  platform::HostPlatform host(hostOptions);
  uint16_t handle = 0;
  const uint16_t opened =
      host.Open(data, platform::AccessReadWrite | platform::ShareDenyAll, handle);
  if (opened != platform::DosOk) {
    std::cerr << "isamtool: cannot open " << data << " for this tool alone (DOS error " << opened
              << "): is the fileblock in use?\n";
    return ExitUsage;
  }
  const CheckReport report = CheckFileBlock(name, options);
  int others = 0;
  for (const Finding& finding : report.Findings) {
    if (finding.Kind == FindingKind::UpdateMarkSet) continue;
    std::cout << FormatFinding(finding) << "\n";
    ++others;
  }
  const bool markSet = report.Has(FindingKind::UpdateMarkSet);
  int exitCode = ExitOk;
  if (others > 0) {
    std::cout << name << ": " << FindingCount(static_cast<std::size_t>(others))
              << " besides the update mark; "
              << (markSet ? "the mark is left set\n" : "the mark is not set\n");
    exitCode = ExitFindings;
  } else if (!markSet) {
    std::cout << name << ": the update mark is not set; every invariant holds\n";
  } else {
    const uint8_t saved = 0;
    uint32_t position = 0;
    uint16_t taken = 0;
    uint16_t code = host.Seek(handle, platform::SeekFromStart, UpdateMarkAt, position);
    if (code == platform::DosOk) code = host.Write(handle, &saved, 1, taken);
    if (code == platform::DosOk && taken != 1) code = platform::DosWriteFault;
    if (code == platform::DosOk) code = host.Commit(handle);
    if (code != platform::DosOk) {
      std::cerr << "isamtool: cannot write the update mark of " << data << " (DOS error " << code
                << ")\n";
      exitCode = ExitUsage;
    } else {
      std::cout << name << ": every invariant holds; the update mark is cleared\n";
    }
  }
  (void)host.Close(handle);
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) return Usage("no command", MainHelp);
  const std::string_view command = args[0];
  if (IsHelp(command)) return WriteStandardOutput("isamtool", MainHelp) ? ExitOk : ExitUsage;
  if (command == "--version") {
    return WriteStandardOutput("isamtool", ZentorixVersionText("isamtool")) ? ExitOk : ExitUsage;
  }
  struct Command {
    std::string_view Name;
    std::string_view Help;
  };
  constexpr Command commands[] = {{"create", CreateHelp},
                                  {"load", LoadHelp},
                                  {"dump", DumpHelp},
                                  {"check", CheckHelp},
                                  {"clear-mark", ClearMarkHelp}};
  std::string_view help;
  for (const Command& c : commands) help = c.Name == command ? c.Help : help;
  if (help.empty()) return Usage("unknown command " + std::string(command), MainHelp);
  for (std::string_view arg : args) {
    if (IsHelp(arg)) return WriteStandardOutput("isamtool", help) ? ExitOk : ExitUsage;
  }
  if (args.size() < 2 || args[1].starts_with("--")) return Usage("no fileblock NAME", help);
  const std::string_view name = args[1];
  const std::vector<std::string_view> rest(args.begin() + 2, args.end());
  if (command == "create") return Build(name, rest, false);
  if (command == "load") return Build(name, rest, true);
  if (command == "dump") return Dump(name, rest);
  if (command == "clear-mark") return ClearMark(name, rest);
  return Check(name, rest);
}
