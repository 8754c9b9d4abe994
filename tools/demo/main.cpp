// zentorix-demo: writes a small, plausible BBS into a directory, for the
// list builder to run on (demo.sh does it all).
//
// Usage: zentorix-demo [options] DIR   (zentorix-demo --help lists them)
//
// DIR is reached by the list builder as drive C: (ZENTORIX_DRIVE_C=DIR), and
// the list builder runs in DIR (it looks for ZENTORIX.CFG and the AREAn.BBS
// texts there). The layout is described in demo_files.h and demo_database.h.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "tools/demo/demo_database.h"
#include "tools/demo/demo_files.h"
#include "tools/demo/demo_records.h"
#include "zentorix_version.h"

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;
constexpr int MaxRecords = 5000000;
constexpr int MaxAreas = 999;
constexpr size_t MaxArchiveName = 12;  // ArchiveName is a LenString(12)

constexpr std::string_view Usage =
    "usage: zentorix-demo [options] DIR\n"
    "       zentorix-demo --help | --version\n"
    "\n"
    "Writes a demo BBS into DIR: ZENTORIX.CFG, AREAn.BBS header texts, BBS/MAKEVANT.DAT,\n"
    "BBS/FILEAREA.DAT, the file database BBS/DATA/zentorix and the area directories\n"
    "FILES/<area>. Run zentorix in DIR with ZENTORIX_DRIVE_C=DIR.\n"
    "\n"
    "  --records N          file records besides the listing's own (300)\n"
    "  --areas N            file areas, 1..999 (8)\n"
    "  --seed N             the generator's seed (1994)\n"
    "  --compressor \"P S\"   setting 4, the compression program and its switches (zip -j);\n"
    "                       a bare program name is written as its full path along PATH\n"
    "  --archive NAME       setting 5 and the name of the listing's own record, a file\n"
    "                       name of up to 12 characters, upper-cased (ZENLIST.ZIP)\n"
    "  --exclude AREAS      setting 2 (7)\n"
    "  --style S|D          setting 9 (D)\n"
    "  --freshen Y|N        setting 3 (Y)\n"
    "  --erase Y|N          setting 8 (N)\n"
    "  --record-length N    the data file's record length, 164..4096 (316)\n"
    "  --loader-keys        build the keys bottom-up with the isamcheck loader instead\n"
    "                       of inserting them with the engine (for very large BBSes)\n"
    "  --grouped-areas      the records of one area together in the data file\n"
    "  --force              write over a BBS that DIR already holds\n"
    "  --                   what follows is DIR, even when it begins with \"-\"\n"
    "\n"
    "A DIR that already holds a BBS (ZENTORIX.CFG, MAKEVANT.DAT, FILEAREA.DAT or the\n"
    "file database) is refused unless --force is given. Exit status: 0 done, 1 DIR\n"
    "holds a BBS or could not be written, 2 usage errors.\n";

// Returns the exit status, so that main can report and leave in a single return statement.
int UsageError(std::string_view message) {
  std::cerr << "zentorix-demo: " << message << "\n\n" << Usage;
  return ExitUsage;
}

// The whole text has to be a decimal number: "12x" fails because strtol stops at the x. An empty
// text would pass the end test, hence the separate check. strtol needs a terminating zero, which a
// string_view does not promise, so it works on a copy. value is overwritten even when the answer
// is false.
bool Number(std::string_view text, long low, long high, long& value) {
  std::string copy(text);
  char* end = nullptr;
  value = std::strtol(copy.c_str(), &end, 10);
  return !copy.empty() && *end == '\0' && value >= low && value <= high;
}

// The options that take a value, for the message when the value is wrong.
bool KnownOption(std::string_view arg) {
  for (std::string_view option :
       {"--records", "--areas", "--seed", "--record-length", "--compressor", "--archive",
        "--exclude", "--style", "--freshen", "--erase"}) {
    if (arg == option) return true;
  }
  return false;
}

// The archive's name as the setup screen takes it: upper-cased, at most 12
// characters, a bare file name (no drive, directory or blank).
bool ArchiveName(std::string_view text, std::string& value) {
  if (text.empty() || text.size() > MaxArchiveName) return false;
  std::string upper;
  for (const char c : text) {
    if (c == '\\' || c == '/' || c == ':' || c == ' ' || static_cast<unsigned char>(c) < ' ') {
      return false;
    }
    upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  value = upper;
  return true;
}

// Upper and lower case differ, so "y" is refused where "YN" is allowed. On false, value keeps what
// it had.
bool Switch(std::string_view text, std::string_view allowed, char& value) {
  if (text.size() != 1 || allowed.find(text[0]) == std::string_view::npos) return false;
  value = text[0];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dir;
  demo::DemoSettings settings;
  settings.Exclude = "7";  // the sysop's own area
  demo::DatabasePlan plan;
  bool force = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    const std::string_view value = hasValue ? std::string_view(argv[i + 1]) : std::string_view{};
    long n = 0;
    if (optionsEnded || !arg.starts_with("-")) {
      if (!dir.empty()) return UsageError("one directory only: " + std::string(arg));
      if (arg.empty()) return UsageError("an empty directory name");
      dir = arg;
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help") {
      return WriteStandardOutput("zentorix-demo", Usage) ? ExitOk : ExitFailed;
    } else if (arg == "--version") {
      return WriteStandardOutput("zentorix-demo", ZentorixVersionText("zentorix-demo"))
                 ? ExitOk
                 : ExitFailed;
    } else if (arg == "--force") {
      force = true;
    } else if (arg == "--loader-keys") {
      plan.LoaderKeys = true;
    } else if (arg == "--grouped-areas") {
      plan.GroupedAreas = true;
    } else if (arg == "--records" && hasValue && Number(value, 0, MaxRecords, n)) {
      plan.Records = static_cast<int>(n), ++i;
    } else if (arg == "--areas" && hasValue && Number(value, 1, MaxAreas, n)) {
      plan.Areas = static_cast<int>(n), ++i;
    } else if (arg == "--seed" && hasValue && Number(value, 0, 2147483647, n)) {
      plan.Seed = static_cast<uint64_t>(n), ++i;
    } else if (arg == "--record-length" && hasValue && Number(value, 164, 4096, n)) {
      plan.RecordLength = static_cast<int>(n), ++i;
    } else if (arg == "--compressor" && hasValue && !value.empty() && value.size() <= 67) {
      settings.Compressor = value, ++i;
    } else if (arg == "--archive" && hasValue && ArchiveName(value, settings.ArchiveName)) {
      ++i;
    } else if (arg == "--exclude" && hasValue && value.size() <= 255) {
      settings.Exclude = value, ++i;
    } else if (arg == "--style" && hasValue && Switch(value, "SD", settings.Style)) {
      ++i;
    } else if (arg == "--freshen" && hasValue && Switch(value, "YN", settings.Freshen)) {
      ++i;
    } else if (arg == "--erase" && hasValue && Switch(value, "YN", settings.Erase)) {
      ++i;
    } else if (KnownOption(arg)) {
      return UsageError(std::string(arg) + " needs a valid value");
    } else {
      return UsageError("unknown option " + std::string(arg));
    }
  }
  if (dir.empty()) return UsageError("no directory DIR");
  if (const std::filesystem::path found = demo::ExistingBbsFile(dir); !found.empty() && !force) {
    std::cerr << "zentorix-demo: " << dir.string() << " already holds a BBS (" << found.string()
              << "); give --force to write over it\n";
    return ExitFailed;
  }

  std::error_code failed;
  std::filesystem::create_directories(dir, failed);
  dir = std::filesystem::absolute(dir, failed);
  std::string error;
  const auto areas = demo::MakeAreas(plan.Areas);
  plan.ArchiveName = settings.ArchiveName;
  plan.DriveDirectory = dir;
  plan.DosName = std::string(demo::DataDirectory) + "zentorix";
  // The list builder would run a file of a bare name in the directory it
  // runs in before one along PATH.
  settings.Compressor = demo::WithFullProgramPath(settings.Compressor);
  if (!demo::WriteBbsFiles(dir, areas, settings, error) ||
      !demo::WriteFileDatabase(demo::FileBlockName(dir), plan, error)) {
    std::cerr << "zentorix-demo: " << error << "\n";
    return ExitFailed;
  }
  std::cout << "Demo BBS in " << dir.string() << ": " << plan.Records << " file records in "
            << plan.Areas << " areas and the listing's own record " << plan.ArchiveName << " (seed "
            << plan.Seed << ", keys built by " << (plan.LoaderKeys ? "the loader" : "the engine")
            << ").\n";
  return ExitOk;
}
