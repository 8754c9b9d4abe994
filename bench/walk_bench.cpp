// The list builder's hot path: the walk of key 1 with one record read per
// entry. A fileblock of 1,000,000 entries (records of 164 bytes, key 1 of
// length 20) is built with the loader, then walked through the host
// platform with the list builder's 8 page buffers: opened privately, then
// shared (DOS record locks, as on a network). Reports the time per entry,
// the host read system calls per entry (/proc/self/io "syscr"), the
// platform requests each BTNextKey and each BTGetRecNoLock makes (a counting
// wrapper), the reads of index pages (each page is read a bounded number of
// times) and the peak memory.
//
//   walk_bench [entries]           build and walk in a directory of the
//                                  temporary directory, removed at the end
//   walk_bench build DIR [n]       only build the fileblock BENCH in DIR
//   walk_bench walk DIR            only walk it privately (a process of its
//                                  own, so that the peak memory is the walk's)
//   walk_bench walk-shared DIR     only walk it shared
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "isam/fileblock.h"
#include "isam/isam.h"
#include "platform/host/host_platform.h"
#include "platform/platform.h"
#include "tools/isamcheck/fileblock_builder.h"

namespace {

constexpr int32_t RecordLength = 164;
constexpr int KeyLength = 20;
constexpr int32_t DefaultEntries = 1000000;
constexpr int EntriesPerArea = 2500;

// Counts the platform requests, and the reads of the index file by the
// position they start at.
class CountingPlatform : public platform::PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;

  uint16_t Read(uint16_t h, void* b, uint16_t c, uint16_t& g) override {
    ++Reads;
    if (h == IndexHandle) ++IndexReadsAt[position_[h]];
    const uint16_t result = PlatformWrapper::Read(h, b, c, g);
    if (result == platform::DosOk) position_[h] += g;
    return result;
  }
  uint16_t Seek(uint16_t h, uint8_t m, int32_t o, uint32_t& p) override {
    ++Seeks;
    const uint16_t result = PlatformWrapper::Seek(h, m, o, p);
    if (result == platform::DosOk) position_[h] = p;
    return result;
  }
  uint16_t Write(uint16_t h, const void* b, uint16_t c, uint16_t& t) override {
    ++Writes;
    return PlatformWrapper::Write(h, b, c, t);
  }
  uint16_t LockRegion(uint16_t h, uint32_t o, uint32_t l) override {
    ++Locks;
    return PlatformWrapper::LockRegion(h, o, l);
  }
  uint16_t UnlockRegion(uint16_t h, uint32_t o, uint32_t l) override {
    ++Unlocks;
    return PlatformWrapper::UnlockRegion(h, o, l);
  }

  void Clear() {
    Reads = Seeks = Writes = Locks = Unlocks = 0;
    IndexReadsAt.clear();
  }
  struct Snapshot {
    int64_t Reads, Seeks, Writes, Locks, Unlocks;
  };
  Snapshot Now() const { return {Reads, Seeks, Writes, Locks, Unlocks}; }

  uint16_t IndexHandle = 0xFFFF;
  int64_t Reads = 0;
  int64_t Seeks = 0;
  int64_t Writes = 0;
  int64_t Locks = 0;
  int64_t Unlocks = 0;
  std::map<uint32_t, int> IndexReadsAt;

 private:
  std::map<uint16_t, uint32_t> position_;
};

// A field of /proc/self/io or /proc/self/status, 0 when it cannot be read.
int64_t ProcField(const char* file, const std::string& field) {
  std::ifstream in(file);
  std::string name;
  while (in >> name) {
    if (name == field) {
      int64_t value = 0;
      in >> value;
      return value;
    }
  }
  return 0;
}

std::string KeyText(int32_t refNr) {
  char text[32];
  std::snprintf(text, sizeof text, "A%04d%015d", refNr / EntriesPerArea, refNr * 7919 % 1000003);
  return text;
}

// Builds BENCH.DAT and BENCH.IX of `entries` entries in dir; answers false
// when the load failed.
bool Build(const std::filesystem::path& dir, int32_t entries) {
  const auto buildStart = std::chrono::steady_clock::now();
  isamcheck::FileBlockContents contents;
  contents.Layout = {RecordLength, {{KeyLength, false}}};
  contents.Data.SlotCount = entries;
  contents.Data.MakeRecord = [](int32_t refNr, std::span<uint8_t> record) {
    const uint16_t area = static_cast<uint16_t>(refNr / EntriesPerArea + 1);
    const std::string name = "FILE" + std::to_string(refNr) + ".ZIP";
    record[8] = static_cast<uint8_t>(std::min<size_t>(name.size(), 12));
    for (size_t i = 0; i < name.size() && i < 12; ++i)
      record[9 + i] = static_cast<uint8_t>(name[i]);
    record[162] = static_cast<uint8_t>(area);
    record[163] = static_cast<uint8_t>(area >> 8);
  };
  contents.Keys.resize(1);
  contents.Keys[0].Items.reserve(static_cast<size_t>(entries));
  for (int32_t refNr = 1; refNr <= entries; ++refNr) {
    contents.Keys[0].Items.push_back({KeyText(refNr), refNr});
  }
  const isamcheck::BuildResult built = isamcheck::LoadFileBlock((dir / "BENCH").string(), contents);
  if (!built.Ok) {
    std::fprintf(stderr, "walk_bench: the load failed: %s\n", built.Error.c_str());
    return false;
  }
  std::printf("entries built          %lld in %.1f s (%lld index pages, %d levels), peak %lld kB\n",
              static_cast<long long>(entries),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - buildStart).count(),
              static_cast<long long>(built.Keys[0].Shape.PageCount()), built.Keys[0].Shape.Depth(),
              static_cast<long long>(ProcField("/proc/self/status", "VmHWM:")));
  return true;
}

// Walks key 1 of BENCH in dir with one record read per entry; answers
// whether every entry came and the walk ended with 10250.
// The platform requests of one kind of call, summed over the walk.
struct CallRequests {
  int64_t Calls = 0;
  int64_t Reads = 0, Seeks = 0, Writes = 0, Locks = 0, Unlocks = 0;

  void Add(const CountingPlatform::Snapshot& before, const CountingPlatform::Snapshot& after) {
    ++Calls;
    Reads += after.Reads - before.Reads;
    Seeks += after.Seeks - before.Seeks;
    Writes += after.Writes - before.Writes;
    Locks += after.Locks - before.Locks;
    Unlocks += after.Unlocks - before.Unlocks;
  }
  void Print(const char* name) const {
    const double n = Calls > 0 ? static_cast<double>(Calls) : 1.0;
    std::printf("  %-20s %.4f reads, %.4f seeks, %.4f writes, %.4f locks, %.4f unlocks per call\n",
                name, Reads / n, Seeks / n, Writes / n, Locks / n, Unlocks / n);
  }
};

bool Walk(const std::filesystem::path& dir, bool shared) {
  const int64_t rssBefore = ProcField("/proc/self/status", "VmRSS:");
  platform::HostOptions options;
  options.Drives = {{'C', dir.string()}};
  options.DrivesFromEnvironment = false;
  platform::HostPlatform host(options);
  CountingPlatform counting(host);
  platform::SetServices(&counting);
  std::printf("%s walk\n", shared ? "shared (DOS record locks)" : "private");
  if (BTInitIsam(shared ? NetDos : NetNone, MinimalPool, 0) != 8) {
    std::fprintf(stderr, "walk_bench: BTInitIsam: %d\n", IsamError);
    return false;
  }
  IsamFileBlock* fb = nullptr;
  BTOpenFileBlock(fb, "C:\\BENCH", false, false, false, shared);
  if (!IsamOK) {
    std::fprintf(stderr, "walk_bench: BTOpenFileBlock: %d\n", IsamError);
    BTExitIsam();
    platform::SetServices(nullptr);
    return false;
  }
  const int32_t entries = BTUsedKeys(fb, 1);
  const int32_t indexPages = fb->KeyDescs[1]->SlotCount;
  counting.IndexHandle = fb->IndexFile.Handle;
  counting.Clear();
  const int64_t syscrBefore = ProcField("/proc/self/io", "syscr:");

  const auto walkStart = std::chrono::steady_clock::now();
  std::vector<uint8_t> record(RecordLength);
  int32_t refNr = 0;
  IsamKeyStr text;
  int64_t walked = 0;
  int64_t checksum = 0;
  CallRequests nextKey, getRec;
  BTClearKey(fb, 1);
  for (;;) {
    CountingPlatform::Snapshot before = counting.Now();
    BTNextKey(fb, 1, refNr, text);
    nextKey.Add(before, counting.Now());
    if (!IsamOK) break;
    before = counting.Now();
    BTGetRecNoLock(fb, refNr, record);
    getRec.Add(before, counting.Now());
    if (!IsamOK) {
      std::fprintf(stderr, "walk_bench: BTGetRecNoLock(%d): %d\n", refNr, IsamError);
      return false;
    }
    checksum += record[162] + record[9];
    ++walked;
  }
  const int16_t endError = IsamError;
  const double walkSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - walkStart).count();
  const int64_t syscr = ProcField("/proc/self/io", "syscr:") - syscrBefore;
  int mostReads = 0;
  int64_t indexReads = 0;
  for (const auto& [position, reads] : counting.IndexReadsAt) {
    mostReads = std::max(mostReads, reads);
    indexReads += reads;
  }
  const int64_t platformReads = counting.Reads;
  const int64_t platformSeeks = counting.Seeks;
  BTCloseFileBlock(fb);
  BTExitIsam();
  platform::SetServices(nullptr);
  if (walked == 0) return false;

  std::printf("entries walked         %lld, ended with %d (checksum %lld)\n",
              static_cast<long long>(walked), endError, static_cast<long long>(checksum));
  std::printf("time per entry         %.3f us (walk %.2f s)\n", walkSeconds * 1e6 / walked,
              walkSeconds);
  std::printf("read system calls      %.4f per entry (syscr %lld)\n",
              static_cast<double>(syscr) / walked, static_cast<long long>(syscr));
  std::printf("platform requests      %.4f reads, %.4f seeks per entry\n",
              static_cast<double>(platformReads) / walked,
              static_cast<double>(platformSeeks) / walked);
  nextKey.Print("BTNextKey");
  getRec.Print("BTGetRecNoLock");
  std::printf("index page reads       %lld for %d pages, at most %d of one page\n",
              static_cast<long long>(indexReads), indexPages, mostReads);
  std::printf("memory                 %lld kB resident before the walk, peak %lld kB (VmHWM)\n",
              static_cast<long long>(rssBefore),
              static_cast<long long>(ProcField("/proc/self/status", "VmHWM:")));
  return walked == entries && endError == IsamNoMoreKeys;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if ((mode == "build" || mode == "walk") && argc > 2) {
    const std::filesystem::path dir = argv[2];
    std::filesystem::create_directories(dir);
    if (mode == "build") return Build(dir, argc > 3 ? std::atoi(argv[3]) : DefaultEntries) ? 0 : 1;
    return Walk(dir, false) ? 0 : 1;
  }
  if (mode == "walk-shared" && argc > 2) return Walk(argv[2], true) ? 0 : 1;
  const int32_t entries = argc > 1 ? std::atoi(argv[1]) : DefaultEntries;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "zentorix-walk-bench";
  std::filesystem::create_directories(dir);
  const bool ok = Build(dir, entries) && Walk(dir, false) && Walk(dir, true);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return ok ? 0 : 1;
}
