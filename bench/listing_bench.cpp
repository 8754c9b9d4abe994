// The whole list builder run on a large BBS, against the bare walk.
//
// Builds a demo BBS of 1,000,000 file records in 200 areas (zentorix-demo,
// records of 164 bytes as in walk_bench, the records of an area together in
// the data file, the keys built bottom-up by the loader), then measures:
//
//   bare walk      BTClearKey, then BTNextKey on key 1 with one
//                  BTGetRecNoLock per entry, with the list builder's 8 page
//                  buffers, in a process of its own; the walk alone is
//                  timed, as bench/walk_bench times it
//   whole walk     the same process from start to end, the engine's start
//                  (which calibrates its millisecond wait) included
//   plain run      build/bin/zentorix, its output not a terminal
//   terminal run   build/bin/zentorix in an 80x25 tmux pane (progress screen)
//
// Each is run three times; the best time counts (the others show the
// noise). Peak memory is the process's maximum resident set (wait4). The
// compression program is /bin/true, so that the run's own work is measured.
//
//   listing_bench [--records N] [--areas N] [--keep DIR]
//   listing_bench walk DIR          (internal) the bare walk of DIR's database
//   listing_bench measure OUT CMD…  (internal) runs CMD, writes "seconds kB" to OUT
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_runs.h"
#include "isam/isam.h"
#include "listbuilder/bbs_files.h"
#include "platform/host/host_platform.h"
#include "platform/platform.h"
#include "tests/platform/program_paths.h"

namespace {

using platform_test::BinaryDir;
using platform_test::FindInPath;

namespace fs = std::filesystem;

constexpr int Repeats = 3;
constexpr int RecordLength = 164;

using bench::Best;
using bench::Measure;
using bench::Run;

// The bare walk, in this process: answers the entries walked.
int BareWalk(const fs::path& dir) {
  platform::HostOptions options;
  options.HeapSize = 102400;
  options.Drives = {{'C', dir.string()}};
  options.DrivesFromEnvironment = false;
  platform::HostPlatform host(options);
  platform::SetServices(&host);
  StartIsamModule();
  (void)BTInitIsam(NetNone, MinimalPool, 0);
  IsamFileBlock* fb = nullptr;
  BTOpenFileBlock(fb, "C:\\BBS\\DATA\\zentorix", false, false, false, false);
  if (!IsamOK) return -1;
  listbuilder::FileRecordBuffer buffer{};
  int32_t refNr = 0;
  IsamKeyStr key;
  int entries = 0;
  uint32_t checksum = 0;
  const auto start = std::chrono::steady_clock::now();
  BTClearKey(fb, 1);
  for (;;) {
    BTNextKey(fb, 1, refNr, key);
    if (!IsamOK) break;
    BTGetRecNoLock(fb, refNr, buffer);
    checksum += buffer[162];
    ++entries;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  BTCloseFileBlock(fb);
  BTExitIsam();
  std::printf("%.6f %d %u\n", seconds, entries, checksum);
  return 0;
}

void Report(const char* name, const std::vector<Measure>& runs, double bare, int records) {
  const Measure best = Best(runs);
  std::printf("%-14s best %.3f s (", name, best.Seconds);
  for (std::size_t i = 0; i < runs.size(); ++i)
    std::printf("%s%.3f", i ? " " : "", runs[i].Seconds);
  std::printf("), %.3f us per record, %.2f x the bare walk, peak %ld kB, exit %d\n",
              best.Seconds * 1e6 / records, bare > 0 ? best.Seconds / bare : 0.0, best.PeakKb,
              best.ExitCode);
}

// The run in a tmux pane: `listing_bench measure` inside it reports.
Measure TerminalRun(const std::string& tmux, const fs::path& dir) {
  const fs::path out = dir / "terminal-measure.txt";
  fs::remove(out);
  const std::string socket = (dir / "tmux.sock").string();
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string command = "'" + self + "' measure '" + out.string() + "' '" +
                              (BinaryDir() / "zentorix").string() + "'; exec sleep 600";
  Run({tmux, "-S", socket, "-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25", "-e",
       "LANG=C.UTF-8", "-e", "ZENTORIX_DRIVE_C=" + dir.string(), "-c", dir.string(), command},
      {}, "/dev/null");
  Measure m;
  for (int i = 0; i < 6000 && !fs::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream in(out);
  in >> m.Seconds >> m.PeakKb >> m.ExitCode;
  Run({tmux, "-S", socket, "kill-server"}, {}, "/dev/null");
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "walk") return BareWalk(args[1]);
  if (args.size() >= 3 && args[0] == "measure") {
    const Measure m = Run(std::vector<std::string>(args.begin() + 2, args.end()), {}, {});
    std::ofstream(args[1]) << m.Seconds << " " << m.PeakKb << " " << m.ExitCode << "\n";
    return 0;
  }
  int records = 1000000;
  int areas = 200;
  fs::path keep;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--records")
      records = std::atoi(args[i + 1].c_str());
    else if (args[i] == "--areas")
      areas = std::atoi(args[i + 1].c_str());
    else if (args[i] == "--keep")
      keep = args[i + 1];
  }
  const fs::path dir = bench::BenchDir(keep, "listing-bench");
  const Measure built = bench::BuildDemoBbs(dir, records, areas, RecordLength);
  if (built.ExitCode != 0) {
    std::fprintf(stderr, "listing_bench: zentorix-demo failed\n");
    return 1;
  }
  std::printf("BBS of %d records in %d areas built in %.1f s\n", records, areas, built.Seconds);

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string zentorix = (BinaryDir() / "zentorix").string();
  const std::string drive = "ZENTORIX_DRIVE_C=" + dir.string();
  std::vector<Measure> walks, processes, plain, terminal;
  for (int i = 0; i < Repeats; ++i) {
    const fs::path out = dir / "walk-output.txt";
    processes.push_back(Run({self, "walk", dir.string()}, {}, out.string()));
    Measure walk = processes.back();
    std::ifstream(out) >> walk.Seconds;
    walks.push_back(walk);
  }
  const double bare = Best(walks).Seconds;
  for (int i = 0; i < Repeats; ++i) {
    fs::remove(dir / "LISTS" / "ZENLIST.TXT");
    plain.push_back(Run({zentorix}, dir, (dir / "plain-output.txt").string(), {drive}));
  }
  const std::string tmux = FindInPath("tmux");
  for (int i = 0; i < Repeats && !tmux.empty(); ++i) {
    fs::remove(dir / "LISTS" / "ZENLIST.TXT");
    terminal.push_back(TerminalRun(tmux, dir));
  }
  Report("bare walk", walks, bare, records);
  Report("whole walk", processes, bare, records);
  Report("plain run", plain, bare, records);
  if (!terminal.empty()) Report("terminal run", terminal, bare, records);
  std::printf("listing          %ju bytes\n",
              static_cast<uintmax_t>(fs::file_size(dir / "LISTS" / "ZENLIST.TXT")));
  if (keep.empty()) fs::remove_all(dir);
  return 0;
}
