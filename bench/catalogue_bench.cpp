// The catalogues of a large BBS against its text listing, each a run of
// build/bin/zentorix with its output not a terminal.
//
// Builds a demo BBS of 1,000,000 file records in 200 areas (zentorix-demo,
// as listing_bench does; file dates spread over 1990 to 1994), then times:
//
//   listing          the run without options: the configured listing (the
//                    compression program is /bin/true)
//   text             --output=FILE: the same listing into a file of its own
//   utf8             --output=FILE --utf8 --line-ends=lf
//   json             --json=FILE
//   json lines       --json-lines=FILE
//   html             --html=FILE
//   all              --output, --json and --html from one walk
//   new, key 3       --new-since=DAY --output=FILE, DAY such that 1% of the
//                    files are new: key 3 finds them
//   new, full walk   the same with --listing, which needs every record read
//                    (the archive's own record): the walk reads them all
//
// Each is run three times; the best time counts. Peak memory is the
// process's maximum resident set (wait4): the mapped data file's pages
// count in it, so the walk's own memory is what differs between the runs.
//
//   catalogue_bench [--records N] [--areas N] [--keep DIR]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_runs.h"
#include "tests/platform/program_paths.h"

namespace {

using platform_test::BinaryDir;

namespace fs = std::filesystem;

constexpr int Repeats = 3;
constexpr int RecordLength = 164;
constexpr const char* OnePercentNew = "1994-12-15";  // the last 18 of the demo's 1825 days

using bench::Measure;

// A run of zentorix in the BBS's directory, its output and input nowhere.
Measure Run(const std::vector<std::string>& argv, const fs::path& dir) {
  return bench::Run(argv, dir, "/dev/null", {"ZENTORIX_DRIVE_C=" + dir.string()}, "/dev/null");
}

uintmax_t SizeOf(const fs::path& file) {
  std::error_code ignored;
  const uintmax_t size = fs::file_size(file, ignored);
  return ignored ? 0 : size;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  int records = 1000000;
  int areas = 200;
  fs::path keep;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--records") records = std::atoi(args[i + 1].c_str());
    if (args[i] == "--areas") areas = std::atoi(args[i + 1].c_str());
    if (args[i] == "--keep") keep = args[i + 1];
  }
  const fs::path dir = bench::BenchDir(keep, "catalogue-bench");
  if (!fs::exists(dir / "BBS" / "DATA" / "zentorix.DAT") &&
      bench::BuildDemoBbs(dir, records, areas, RecordLength).ExitCode != 0) {
    std::fprintf(stderr, "catalogue_bench: zentorix-demo failed\n");
    return 1;
  }
  const std::string zentorix = (BinaryDir() / "zentorix").string();
  const fs::path out = dir / "OUT";
  fs::create_directories(out);
  const std::string since = std::string("--new-since=") + OnePercentNew;
  const struct {
    const char* Name;
    std::vector<std::string> Options;
    fs::path Output;
  } runs[] = {
      {"listing", {}, dir / "LISTS" / "ZENLIST.TXT"},
      {"text", {"--output=" + (out / "list.txt").string()}, out / "list.txt"},
      {"utf8",
       {"--output=" + (out / "utf8.txt").string(), "--utf8", "--line-ends=lf"},
       out / "utf8.txt"},
      {"json", {"--json=" + (out / "c.json").string()}, out / "c.json"},
      {"json lines", {"--json-lines=" + (out / "c.jsonl").string()}, out / "c.jsonl"},
      {"html", {"--html=" + (out / "c.html").string()}, out / "c.html"},
      {"all",
       {"--output=" + (out / "all.txt").string(), "--json=" + (out / "all.json").string(),
        "--html=" + (out / "all.html").string()},
       out / "all.html"},
      {"new, key 3", {since, "--output=" + (out / "new.txt").string()}, out / "new.txt"},
      {"new, full walk", {since, "--listing"}, dir / "LISTS" / "ZENLIST.TXT"},
  };
  std::printf("BBS of %d records in %d areas in %s\n", records, areas, dir.c_str());
  double listing = 0;
  for (const auto& run : runs) {
    std::vector<Measure> measured;
    for (int i = 0; i < Repeats; ++i) {
      std::vector<std::string> argv = {zentorix};
      argv.insert(argv.end(), run.Options.begin(), run.Options.end());
      measured.push_back(Run(argv, dir));
    }
    const Measure best = bench::Best(measured);
    if (listing == 0) listing = best.Seconds;
    std::printf(
        "%-15s best %.3f s (%.3f %.3f %.3f), %.2f x the listing, peak %ld kB, exit %d, "
        "%ju bytes\n",
        run.Name, best.Seconds, measured[0].Seconds, measured[1].Seconds, measured[2].Seconds,
        best.Seconds / listing, best.PeakKb, best.ExitCode, SizeOf(run.Output));
  }
  if (keep.empty()) fs::remove_all(dir);
  return 0;
}
