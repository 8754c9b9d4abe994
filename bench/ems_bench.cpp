// Page buffers in expanded memory against page buffers in the heap: a walk
// of a key of N entries with BTNextKey, then BTAddKey of N more texts (no
// dialog file), with the 8 buffers of a minimal pool in the heap, in
// expanded memory (six page areas to a 16 KB page) and in expanded memory
// with each page area in a page of its own (the frame's four pages then
// change at nearly every fetch). Reports the time per call and the
// expanded-memory manager's requests per call (mappings, saved and restored
// page maps), and the cost of the manager's functions themselves.
//
//   ems_bench [N [DIR]]   N defaults to 200000; DIR to a fresh directory in
//                         $TMPDIR (or /tmp), removed at the end
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "emsheap/ems_heap.h"
#include "emsheap/ems_mapping.h"
#include "isam/isam.h"
#include "platform/doubles/fault_platform.h"
#include "platform/host/host_platform.h"
#include "platform/platform.h"
#include "tools/isamcheck/fileblock_builder.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "ems_bench: %s\n", why.c_str());
  std::exit(1);
}

enum class Placement { Heap, Ems, EmsSpread };
const char* NameOf(Placement p) {
  return p == Placement::Heap ? "heap" : p == Placement::Ems ? "expanded memory" : "ems, spread";
}

std::string Text(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "T%011d", i);
  return text;
}

void Report(const char* what, Placement p, int calls, double seconds,
            const platform::FaultPlatform& counter) {
  std::printf("  %-10s %-16s %8.2f us/call  maps %5.2f  saves %5.2f  restores %5.2f\n", what,
              NameOf(p), seconds * 1e6 / calls, counter.EmsCount(0x44) / double(calls),
              counter.EmsCount(0x47) / double(calls), counter.EmsCount(0x48) / double(calls));
}

void Run(const std::filesystem::path& dir, int n, Placement p) {
  platform::HostOptions options;
  options.Drives['C'] = dir.string();
  options.DrivesFromEnvironment = false;
  options.ExpandedMemory.FromEnvironment = false;
  platform::HostPlatform host(options);
  platform::FaultPlatform counter(host);  // counts, injects nothing
  platform::SetServices(&counter);
  StartIsamModule();
  if (p != Placement::Heap) {
    if (!EmsHeapInit(0)) Die("no expanded-memory heap");
    if (p == Placement::EmsSpread) {
      for (;;) {
        EmsPtr filler = 0;
        EmsGetMem(filler, EmsPageBytes - 39 * EmsGranule);
        if (filler == 0) break;
      }
    }
  }
  BTInitIsam(NetNone, MinimalPool, p == Placement::Heap ? 0 : 8);
  if (!IsamOK) Die("BTInitIsam: " + std::to_string(IsamError));
  IsamFileBlock* fb = nullptr;
  BTOpenFileBlock(fb, "C:\\BENCH", false, false, false, false);
  if (!IsamOK) Die("BTOpenFileBlock: " + std::to_string(IsamError));

  BTClearKey(fb, 1);
  counter.ClearLog();
  int32_t refNr = 0;
  IsamKeyStr text;
  Clock::time_point start = Clock::now();
  int walked = 0;
  for (;;) {
    BTNextKey(fb, 1, refNr, text);
    if (!IsamOK) break;
    ++walked;
  }
  if (walked != n) Die("the walk met " + std::to_string(walked) + " entries");
  Report("walk", p, walked, Seconds(start), counter);

  counter.ClearLog();
  start = Clock::now();
  for (int i = 0; i < n; ++i) {
    BTAddKey(fb, 1, n + 1 + i, Text(2 * i + 1));
    if (!IsamOK) Die("BTAddKey: " + std::to_string(IsamError));
  }
  Report("add", p, n, Seconds(start), counter);
  BTCloseFileBlock(fb);
  BTExitIsam();
  EmsHeapExit();
  platform::SetServices(nullptr);
}

void Build(const std::filesystem::path& dir, int n) {
  isamcheck::FileBlockContents contents;
  contents.Layout = {24, {{12, false}}};
  contents.Data.SlotCount = 2 * n + 1;
  contents.Keys.resize(1);
  for (int i = 0; i < n; ++i) contents.Keys[0].Items.push_back({Text(2 * i), i + 1});
  const isamcheck::BuildResult built = isamcheck::LoadFileBlock((dir / "BENCH").string(), contents);
  if (!built.Ok) Die(built.Error);
}

// The manager's functions one by one: a mapping, a save and a restore that
// changes all four physical pages.
void ManagerCosts() {
  platform::HostOptions options;
  options.DrivesFromEnvironment = false;
  options.ExpandedMemory.FromEnvironment = false;
  platform::HostPlatform host(options);
  auto call = [&](uint8_t function, uint16_t bx, uint16_t dx, uint8_t al) {
    platform::DosRegisters r;
    r.SetAH(function);
    r.SetAL(al);
    r.BX = bx;
    r.DX = dx;
    host.SoftwareInterrupt(0x67, r);
    return r;
  };
  const uint16_t handle = call(0x43, 16, 0, 0).DX;
  constexpr int Rounds = 200000;
  Clock::time_point start = Clock::now();
  for (int i = 0; i < Rounds; ++i) call(0x44, static_cast<uint16_t>(i % 16), handle, i % 4);
  std::printf("  map a page (44h)                 %8.2f us\n", Seconds(start) * 1e6 / Rounds);
  start = Clock::now();
  for (int i = 0; i < Rounds / 4; ++i) {
    for (uint8_t p = 0; p < 4; ++p) call(0x44, static_cast<uint16_t>(p + 4 * (i % 2)), handle, p);
    call(0x47, 0, handle, 0);
    for (uint8_t p = 0; p < 4; ++p) call(0x44, static_cast<uint16_t>(8 + p), handle, p);
    call(0x48, 0, handle, 0);
  }
  std::printf("  4 maps, save, 4 maps, restore    %8.2f us\n", Seconds(start) * 1e6 / (Rounds / 4));
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 200000;
  if (n <= 0) Die("N must be a positive number");
  std::filesystem::path dir;
  bool remove = false;
  if (argc > 2) {
    dir = argv[2];
  } else {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/ems-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) Die("no temporary directory");
    dir = pattern;
    remove = true;
  }
  std::printf("ems_bench: %d entries, 8 page buffers\n", n);
  for (const Placement p : {Placement::Heap, Placement::Ems, Placement::EmsSpread}) {
    Build(dir, n);
    Run(dir, n, p);
  }
  ManagerCosts();
  if (remove) std::filesystem::remove_all(dir);
  return 0;
}
