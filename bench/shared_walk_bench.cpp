// The listing walk on a shared fileblock against the same walk private, and
// the cost of one reading call's lock and station-table read.
//
// A fileblock of 1,000,000 entries (records of 164 bytes, key 1 of length
// 20, as walk_bench builds it) is walked with one record read per entry,
// the list builder's way: opened privately without a network, then shared
// with DOS record locks and with NetWare physical-record locks. For each
// walk: the time per entry, the platform requests per entry by kind and the
// host system calls per entry (/proc/self/io "syscr" counts the reads). The
// requests one reading call makes on the shared fileblock are listed. Then
// BTUsedKeys, which reads nothing but what its guard reads, is timed in a
// loop private and shared: the difference is the cost of the lock, the
// table read and the unlock.
//
//   shared_walk_bench [entries] [calls]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "platform/host/host_platform.h"
#include "platform/platform.h"
#include "tools/isamcheck/fileblock_builder.h"

namespace {

constexpr int32_t RecordLength = 164;
constexpr int KeyLength = 20;
constexpr int32_t DefaultEntries = 1000000;
constexpr int64_t DefaultCalls = 200000;

int64_t Syscr() {
  std::ifstream in("/proc/self/io");
  std::string name;
  while (in >> name) {
    if (name == "syscr:") {
      int64_t value = 0;
      in >> value;
      return value;
    }
  }
  return 0;
}

// Counts the requests by kind, and lists them while Listing is set.
class CountingPlatform : public platform::PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;

  uint16_t Read(uint16_t h, void* b, uint16_t c, uint16_t& g) override {
    ++Reads;
    Note("read", h, position_[h], c);
    const uint16_t result = PlatformWrapper::Read(h, b, c, g);
    position_[h] += g;
    return result;
  }
  uint16_t Write(uint16_t h, const void* b, uint16_t c, uint16_t& t) override {
    ++Writes;
    Note("write", h, position_[h], c);
    const uint16_t result = PlatformWrapper::Write(h, b, c, t);
    position_[h] += t;
    return result;
  }
  uint16_t Seek(uint16_t h, uint8_t m, int32_t o, uint32_t& p) override {
    ++Seeks;
    const uint16_t result = PlatformWrapper::Seek(h, m, o, p);
    position_[h] = p;
    return result;
  }
  uint16_t LockRegion(uint16_t h, uint32_t o, uint32_t l) override {
    ++Locks;
    Note("DOS lock", h, o, l);
    return PlatformWrapper::LockRegion(h, o, l);
  }
  uint16_t UnlockRegion(uint16_t h, uint32_t o, uint32_t l) override {
    ++Unlocks;
    Note("DOS unlock", h, o, l);
    return PlatformWrapper::UnlockRegion(h, o, l);
  }
  uint8_t NetWareLogPhysicalRecord(uint16_t h, uint32_t o, uint32_t l, uint8_t f,
                                   uint16_t t) override {
    ++Locks;
    Note("NetWare log", h, o, l);
    return PlatformWrapper::NetWareLogPhysicalRecord(h, o, l, f, t);
  }
  uint8_t NetWareClearPhysicalRecord(uint16_t h, uint32_t o, uint32_t l) override {
    ++Unlocks;
    Note("NetWare clear", h, o, l);
    return PlatformWrapper::NetWareClearPhysicalRecord(h, o, l);
  }

  void Clear() { Reads = Writes = Seeks = Locks = Unlocks = 0; }
  int64_t Total() const { return Reads + Writes + Seeks + Locks + Unlocks; }

  int64_t Reads = 0, Writes = 0, Seeks = 0, Locks = 0, Unlocks = 0;
  bool Listing = false;
  std::vector<std::string> Listed;

 private:
  void Note(const char* what, uint16_t h, int64_t at, uint32_t count) {
    if (!Listing) return;
    Listed.push_back(std::string(what) + " handle " + std::to_string(h) + " at " +
                     std::to_string(at) + ", " + std::to_string(count) + " bytes");
  }
  int64_t position_[256] = {};
};

std::string KeyText(int32_t refNr) {
  char text[32];
  std::snprintf(text, sizeof text, "A%04d%015d", refNr / 2500, refNr * 7919 % 1000003);
  return text;
}

bool Build(const std::filesystem::path& dir, int32_t entries) {
  isamcheck::FileBlockContents contents;
  contents.Layout = {RecordLength, {{KeyLength, false}}};
  contents.Data.SlotCount = entries;
  contents.Data.MakeRecord = [](int32_t refNr, std::span<uint8_t> record) {
    record[8] = static_cast<uint8_t>(refNr);
  };
  contents.Keys.resize(1);
  contents.Keys[0].Items.reserve(static_cast<size_t>(entries));
  for (int32_t refNr = 1; refNr <= entries; ++refNr) {
    contents.Keys[0].Items.push_back({KeyText(refNr), refNr});
  }
  const isamcheck::BuildResult built = isamcheck::LoadFileBlock((dir / "BENCH").string(), contents);
  if (!built.Ok)
    std::fprintf(stderr, "shared_walk_bench: the load failed: %s\n", built.Error.c_str());
  return built.Ok;
}

struct Mode {
  const char* Name;
  uint8_t Net;
  bool Shared;
};

// Opens BENCH as the mode says; null on failure.
IsamFileBlock* Open(const Mode& mode) {
  if (BTInitIsam(mode.Net, MinimalPool, 0) != 8) {
    std::fprintf(stderr, "shared_walk_bench: BTInitIsam: %d\n", IsamError);
    return nullptr;
  }
  IsamFileBlock* fb = nullptr;
  BTOpenFileBlock(fb, "C:\\BENCH", false, false, false, mode.Shared);
  if (!IsamOK) {
    std::fprintf(stderr, "shared_walk_bench: BTOpenFileBlock: %d\n", IsamError);
    return nullptr;
  }
  return fb;
}

bool Walk(CountingPlatform& counting, const Mode& mode, double& perEntryUs) {
  IsamFileBlock* fb = Open(mode);
  if (fb == nullptr) return false;
  const int32_t entries = BTUsedKeys(fb, 1);
  std::vector<uint8_t> record(RecordLength);
  int32_t refNr = 0;
  IsamKeyStr text;
  int64_t walked = 0;
  counting.Clear();
  const int64_t syscrBefore = Syscr();
  const auto start = std::chrono::steady_clock::now();
  BTClearKey(fb, 1);
  for (;;) {
    BTNextKey(fb, 1, refNr, text);
    if (!IsamOK) break;
    BTGetRecNoLock(fb, refNr, record);
    ++walked;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int64_t syscr = Syscr() - syscrBefore;
  const bool ended = IsamError == IsamNoMoreKeys && walked == entries;
  BTCloseFileBlock(fb);
  BTExitIsam();
  if (walked == 0) return false;
  const auto per = [&](int64_t n) { return static_cast<double>(n) / static_cast<double>(walked); };
  perEntryUs = seconds * 1e6 / static_cast<double>(walked);
  std::printf("%-24s %lld entries, %.3f us per entry (%.2f s)\n", mode.Name,
              static_cast<long long>(walked), perEntryUs, seconds);
  std::printf(
      "%-24s requests per entry: %.3f reads, %.3f seeks, %.3f locks, %.3f unlocks, %.3f writes"
      " (%.3f in all); read system calls %.3f\n",
      "", per(counting.Reads), per(counting.Seeks), per(counting.Locks), per(counting.Unlocks),
      per(counting.Writes), per(counting.Total()), per(syscr));
  return ended;
}

// BTUsedKeys in a loop: its work is a field of the key descriptor, so the
// time is the guard's.
bool Calls(CountingPlatform& counting, const Mode& mode, int64_t calls, double& perCallUs) {
  IsamFileBlock* fb = Open(mode);
  if (fb == nullptr) return false;
  (void)BTUsedKeys(fb, 1);
  counting.Clear();
  counting.Listed.clear();
  counting.Listing = true;
  (void)BTUsedKeys(fb, 1);
  counting.Listing = false;
  const auto start = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < calls && IsamOK; ++i) (void)BTUsedKeys(fb, 1);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const bool ok = IsamOK;
  perCallUs = seconds * 1e6 / static_cast<double>(calls);
  std::printf("%-24s %.3f us per reading call; its requests:%s\n", mode.Name, perCallUs,
              counting.Listed.empty() ? " none" : "");
  for (const std::string& r : counting.Listed) std::printf("%-26s%s\n", "", r.c_str());
  BTCloseFileBlock(fb);
  BTExitIsam();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t entries = argc > 1 ? std::atoi(argv[1]) : DefaultEntries;
  const int64_t calls = argc > 2 ? std::atoll(argv[2]) : DefaultCalls;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("zentorix-shared-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  bool ok = Build(dir, entries);
  if (ok) {
    platform::HostOptions options;
    options.Drives = {{'C', dir.string()}};
    options.DrivesFromEnvironment = false;
    platform::HostPlatform host(options);
    CountingPlatform counting(host);
    platform::SetServices(&counting);
    StartIsamModule();
    const Mode modes[] = {
        {"private, no network", NetNone, false},
        {"shared, DOS locks", NetDos, true},
        {"shared, NetWare locks", NetNetWare, true},
    };
    double walk[3] = {};
    double call[3] = {};
    for (int i = 0; i < 3 && ok; ++i) ok = Walk(counting, modes[i], walk[i]);
    for (int i = 0; i < 3 && ok; ++i) ok = Calls(counting, modes[i], calls, call[i]);
    if (ok) {
      std::printf("shared walk / private walk: %.2f (DOS locks), %.2f (NetWare locks)\n",
                  walk[1] / walk[0], walk[2] / walk[0]);
      std::printf("lock and table read of one call: %.3f us (DOS locks), %.3f us (NetWare locks)\n",
                  call[1] - call[0], call[2] - call[0]);
    }
    platform::SetServices(nullptr);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return ok ? 0 : 1;
}
