// Two ways to the files of the last days on a large BBS with few new files:
// the walk of key 1 reading every record (what the listing does, with a
// date test), and key 3 (area, date, time), which holds the new files of an
// area together at the end of the area's run of entries.
//
// Builds a demo BBS of 1,000,000 records in 200 areas (zentorix-demo, as
// listing_bench does; dates spread over 1990 to 1994), then, with the list
// builder's 8 page buffers, each in a process of its own so that its peak
// memory is its own:
//
//   key 1 + records   BTNextKey on key 1, BTGetRecNoLock for every entry, the
//                     date tested: the new files in key 1 order
//   key 1 only        BTNextKey on key 1 without reading records (and without
//                     the engine's prefetch of them, BTPrefetchRecords): the
//                     least any walk in key 1 order costs
//   key 3             per area, BTSearchKey to (area, first new day), then
//                     BTNextKey while the area lasts, a record read for each
//                     entry; the next area's number comes from the key text
//   key 3 + key 1     key 3 as above collects the new RefNrs (a bit per
//                     RefNr), then key 1 is walked, without the prefetch, and
//                     only those records are read: the new files in key 1
//                     order, as the list builder finds them
//
// The share of new files is chosen by the first new day (--days N: the last
// N days of the demo's dates; 18 days is 1% of them). Each is run three
// times; the best time counts.
//
//   new_files_bench [--records N] [--areas N] [--days N] [--keep DIR]
//   new_files_bench run WAY DIR FIRST-DAY   (internal) one way, in this process

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_runs.h"
#include "isam/isam.h"
#include "listbuilder/bbs_files.h"
#include "listbuilder/dates_keys.h"
#include "platform/host/host_platform.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

constexpr int Repeats = 3;
constexpr int RecordLength = 164;
constexpr int DemoLastDay = 34698;  // the demo generator's last file date
constexpr int16_t Key1 = 1;
constexpr int16_t Key3 = 3;
constexpr std::size_t PackedAreaLength = 3;

struct Outcome {
  double Seconds = 0;
  long Found = 0;
  long Reads = 0;
  long PeakKb = 0;
};

// The area number of a key 3 text: its first 3 characters unpacked (16 bits
// in 7-bit groups of 80h + group).
uint16_t AreaOfKey3(std::string_view text) {
  if (text.size() < PackedAreaLength) return 0;
  const uint32_t bits = (uint32_t(uint8_t(text[0]) & 0x7F) << 14) |
                        (uint32_t(uint8_t(text[1]) & 0x7F) << 7) | (uint8_t(text[2]) & 0x7F);
  return static_cast<uint16_t>(bits >> 5);
}

std::string Key3From(uint16_t area, listbuilder::DayNumber day) {
  return listbuilder::PackKeyText(listbuilder::WordKeyText(area)) +
         listbuilder::PackKeyText(listbuilder::WordKeyText(day));
}

// The RefNrs of the records dated firstDay or later, by key 3, each record
// read when `read` is set.
std::vector<int32_t> ByKey3(IsamFileBlock* fb, listbuilder::DayNumber firstDay, bool read,
                            long& reads) {
  std::vector<int32_t> found;
  listbuilder::FileRecordBuffer buffer{};
  uint32_t area = 0;
  while (area <= 0xFFFF) {
    IsamKeyStr text(Key3From(static_cast<uint16_t>(area), firstDay));
    int32_t refNr = 0;
    BTSearchKey(fb, Key3, refNr, text);
    if (!IsamOK) break;
    uint16_t met = AreaOfKey3(text.View());
    if (met != area) {  // no new file in this area: go on with the area met
      area = met;
      continue;
    }
    while (IsamOK && met == area) {
      found.push_back(refNr);
      if (read) {
        BTGetRecNoLock(fb, refNr, buffer);
        ++reads;
      }
      BTNextKey(fb, Key3, refNr, text);
      met = AreaOfKey3(text.View());
    }
    if (!IsamOK) break;
    area = met;
  }
  return found;
}

int RunWay(const std::string& way, const fs::path& dir, listbuilder::DayNumber firstDay) {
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
  if (!IsamOK) return 1;
  const std::size_t length = static_cast<std::size_t>(BTRecordLength(fb));
  listbuilder::FileRecordBuffer buffer{};
  Outcome outcome;
  const auto start = std::chrono::steady_clock::now();
  int32_t refNr = 0;
  IsamKeyStr key;
  if (way == "key1-records") {
    BTClearKey(fb, Key1);
    for (BTNextKey(fb, Key1, refNr, key); IsamOK; BTNextKey(fb, Key1, refNr, key)) {
      BTGetRecNoLock(fb, refNr, buffer);
      ++outcome.Reads;
      if (listbuilder::DecodeFileRecord(buffer, length).FileDate >= firstDay) ++outcome.Found;
    }
  } else if (way == "key1-only") {
    BTPrefetchRecords(fb, false);
    BTClearKey(fb, Key1);
    for (BTNextKey(fb, Key1, refNr, key); IsamOK; BTNextKey(fb, Key1, refNr, key)) {
      outcome.Found += refNr & 1;
    }
  } else if (way == "key3") {
    outcome.Found = static_cast<long>(ByKey3(fb, firstDay, true, outcome.Reads).size());
  } else if (way == "key3-key1") {
    // One bit per RefNr, as the list builder's set (new_files.h) holds them.
    std::vector<bool> fresh;
    for (int32_t found : ByKey3(fb, firstDay, false, outcome.Reads)) {
      if (found < 0) continue;
      if (static_cast<std::size_t>(found) >= fresh.size()) fresh.resize(found + 1u);
      fresh[static_cast<std::size_t>(found)] = true;
    }
    BTPrefetchRecords(fb, false);
    BTClearKey(fb, Key1);
    for (BTNextKey(fb, Key1, refNr, key); IsamOK; BTNextKey(fb, Key1, refNr, key)) {
      if (refNr < 0 || static_cast<std::size_t>(refNr) >= fresh.size() ||
          !fresh[static_cast<std::size_t>(refNr)]) {
        continue;
      }
      BTGetRecNoLock(fb, refNr, buffer);
      ++outcome.Reads;
      ++outcome.Found;
    }
  } else {
    return 2;
  }
  outcome.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  BTCloseFileBlock(fb);
  BTExitIsam();
  std::printf("%.6f %ld %ld\n", outcome.Seconds, outcome.Found, outcome.Reads);
  return 0;
}

// Runs argv with stdout to `out`, reading back its three figures.
Outcome Measure(const std::vector<std::string>& argv, const fs::path& out) {
  const bench::Measure run = bench::Run(argv, {}, out.string());
  Outcome outcome;
  std::ifstream(out) >> outcome.Seconds >> outcome.Found >> outcome.Reads;
  outcome.PeakKb = run.PeakKb;
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "run") {
    return RunWay(args[1], args[2],
                  static_cast<listbuilder::DayNumber>(std::atoi(args[3].c_str())));
  }
  int records = 1000000;
  int areas = 200;
  int days = 18;
  fs::path keep;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--records") records = std::atoi(args[i + 1].c_str());
    if (args[i] == "--areas") areas = std::atoi(args[i + 1].c_str());
    if (args[i] == "--days") days = std::atoi(args[i + 1].c_str());
    if (args[i] == "--keep") keep = args[i + 1];
  }
  const fs::path dir = bench::BenchDir(keep, "new-files-bench");
  if (!fs::exists(dir / "BBS" / "DATA" / "zentorix.DAT") &&
      bench::BuildDemoBbs(dir, records, areas, RecordLength).ExitCode != 0) {
    std::fprintf(stderr, "new_files_bench: zentorix-demo failed\n");
    return 1;
  }
  const int firstDay = DemoLastDay - days + 1;
  std::printf("BBS in %s; new files: dated %d or later (the last %d days)\n", dir.c_str(), firstDay,
              days);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  double key1Records = 0;
  for (const char* way : {"key1-records", "key1-only", "key3", "key3-key1"}) {
    std::vector<Outcome> runs;
    for (int i = 0; i < Repeats; ++i) {
      runs.push_back(Measure({self, "run", way, dir.string(), std::to_string(firstDay)},
                             dir / "new-files-measure.txt"));
    }
    const Outcome best = bench::Best(runs);
    if (key1Records == 0) key1Records = best.Seconds;
    std::printf(
        "%-14s best %.4f s (%.4f %.4f %.4f), %.2f x key 1 + records, %ld found, %ld "
        "records read, peak %ld kB\n",
        way, best.Seconds, runs[0].Seconds, runs[1].Seconds, runs[2].Seconds,
        best.Seconds / key1Records, best.Found, best.Reads, best.PeakKb);
  }
  if (keep.empty()) fs::remove_all(dir);
  return 0;
}
