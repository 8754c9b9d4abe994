#include "platform/heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "platform/host/host_platform.h"

namespace platform {
namespace {

TEST(Heap, FirstFitInGranules) {
  Heap heap(1024);
  EXPECT_EQ(heap.Size(), 1024u);
  EXPECT_EQ(heap.MaxAvail(), 1024u);
  char* a = static_cast<char*>(heap.GetMem(10));  // 16 bytes
  char* b = static_cast<char*>(heap.GetMem(8));
  char* c = static_cast<char*>(heap.GetMem(100));  // 104 bytes
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(b - a, 16);
  EXPECT_EQ(c - b, 8);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % Heap::Granule, 0u);
  // The sizes count as rounded up, 16 + 8 + 104 = 128, so 896 bytes remain.
  EXPECT_EQ(heap.MemAvail(), 1024u - 16 - 8 - 104);
  EXPECT_EQ(heap.GetMem(0), nullptr);

  // The hole that a's release leaves is taken first by what fits there.
  heap.FreeMem(a, 10);
  EXPECT_EQ(heap.GetMem(17), c + 104);  // 24 bytes: does not fit the 16-byte hole
  EXPECT_EQ(heap.GetMem(16), a);
}

TEST(Heap, LargestBlockAndFragmentation) {
  Heap heap(800);
  std::vector<void*> blocks;
  // Ten blocks of 80 bytes fill the arena exactly, so the next request has to fail.
  for (int i = 0; i < 10; ++i) blocks.push_back(heap.GetMem(80));
  EXPECT_EQ(heap.GetMem(8), nullptr);
  EXPECT_EQ(heap.MaxAvail(), 0u);
  // Free every second block: 400 bytes free, but in 80-byte pieces.
  for (int i = 0; i < 10; i += 2) heap.FreeMem(blocks[i], 80);
  EXPECT_EQ(heap.MemAvail(), 400u);
  EXPECT_EQ(heap.MaxAvail(), 80u);
  EXPECT_EQ(heap.GetMem(81), nullptr);
  // Freeing the neighbours merges the pieces.
  heap.FreeMem(blocks[1], 80);
  // Blocks 0 and 2 were free already, so releasing block 1 joins three pieces into 240 bytes.
  // Releasing block 3 then links them with block 4, giving 400.
  EXPECT_EQ(heap.MaxAvail(), 240u);
  heap.FreeMem(blocks[3], 80);
  EXPECT_EQ(heap.MaxAvail(), 400u);
  for (int i = 5; i < 10; i += 2) heap.FreeMem(blocks[i], 80);
  EXPECT_EQ(heap.MaxAvail(), 800u);
  EXPECT_EQ(heap.MemAvail(), 800u);
}

TEST(Heap, MatchesASimpleModel) {
  // The seed is fixed, so a failure at some step comes back at the same step in the next run.
  const unsigned seed = 20240601;
  std::printf("heap model seed %u\n", seed);
  std::mt19937 random(seed);
  constexpr uint32_t Size = 4096;
  Heap heap(Size);
  std::vector<bool> used(Size / Heap::Granule, false);  // the model, granule by granule
  struct Block {
    char* P;
    uint32_t Size;
  };
  std::vector<Block> live;
  char* base = nullptr;
  for (int step = 0; step < 4000; ++step) {
    // About two steps in three allocate, so the arena fills up and requests fail too. With no live
    // block the step must allocate, as there is nothing to choose for a release.
    if (live.empty() || random() % 3 != 0) {
      const uint32_t size = 1 + random() % 300;
      const uint32_t granules = (size + 7) / 8;
      // The model's first fit.
      int expected = -1;
      // Looks for the lowest run of free granules that is long enough. The heap must pick the same
      // place, not merely some place that fits.
      for (uint32_t start = 0; start + granules <= used.size() && expected < 0; ++start) {
        bool fits = true;
        for (uint32_t g = start; g < start + granules && fits; ++g) fits = !used[g];
        if (fits) expected = static_cast<int>(start);
      }
      char* p = static_cast<char*>(heap.GetMem(size));
      if (expected < 0) {
        ASSERT_EQ(p, nullptr) << "step " << step;
        continue;
      }
      ASSERT_NE(p, nullptr) << "step " << step;
      // The arena's address is not known beforehand; it is derived from the first block and the
      // place the model expected for it. Later blocks are checked against it.
      if (base == nullptr) base = p - expected * 8;
      ASSERT_EQ(p - base, expected * 8) << "step " << step;
      for (uint32_t g = 0; g < granules; ++g) used[expected + g] = true;
      live.push_back({p, size});
    } else {
      const std::size_t i = random() % live.size();
      heap.FreeMem(live[i].P, live[i].Size);
      const uint32_t first = static_cast<uint32_t>((live[i].P - base) / 8);
      for (uint32_t g = 0; g < (live[i].Size + 7) / 8; ++g) used[first + g] = false;
      live.erase(live.begin() + static_cast<long>(i));
    }
    // Adds up the free bytes and tracks the longest free run, which a used granule resets. Three
    // free, one used and two free granules give 40 bytes free and a largest block of 24.
    uint32_t free = 0, run = 0, largest = 0;
    for (bool u : used) {
      run = u ? 0 : run + 8;
      free += u ? 0 : 8;
      largest = std::max(largest, run);
    }
    ASSERT_EQ(heap.MemAvail(), free) << "step " << step;
    ASSERT_EQ(heap.MaxAvail(), largest) << "step " << step;
  }
}

TEST(Heap, AnEmptyArenaAndContains) {
  Heap empty(0);
  EXPECT_EQ(empty.GetMem(8), nullptr);
  EXPECT_EQ(empty.MaxAvail(), 0u);
  Heap heap(102400);
  void* p = heap.GetMem(102400);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(heap.Contains(p));
  int outside = 0;
  EXPECT_FALSE(heap.Contains(&outside));
  heap.FreeMem(p, 102400);
}

TEST(HeapDeathTest, ReleasingABlockTwiceStopsTheProgram) {
  Heap heap(64);
  void* p = heap.GetMem(16);
  heap.FreeMem(p, 16);
  // The second release happens in a child process, so the test itself goes on.
  EXPECT_DEATH(heap.FreeMem(p, 16), "already free");
}

// A release that names anything but a block as it was handed out would give
// a block still in use to the next allocation.
TEST(HeapDeathTest, ReleasingWhatWasNotHandedOutStopsTheProgram) {
  struct Case {
    const char* What;
    uint32_t Offset;  // from the first block
    uint32_t Size;
    const char* Message;
  };
  const Case cases[] = {
      {"a size that reaches into the next block", 0, 24, "size"},
      {"a smaller size", 0, 8, "size"},
      {"the middle of a block", 8, 8, "not handed out"},
      {"a free part of the arena", 56, 8, "already free"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Heap heap(64);
    char* first = static_cast<char*>(heap.GetMem(16));
    ASSERT_NE(heap.GetMem(16), nullptr);
    // The first two blocks cover offsets 0 to 31, and 32 to 63 end up as one free piece. Offset 56
    // is therefore inside free space without being its start, and offset 8 is inside the first
    // block.
    heap.FreeMem(heap.GetMem(16), 16);  // the rest is free again, merged
    EXPECT_DEATH(heap.FreeMem(first + c.Offset, c.Size), c.Message);
  }
}

TEST(TryGetMem, AllocatesOnlyWhenTheLargestBlockHoldsTheSize) {
  HostOptions options;
  options.HeapSize = 256;
  options.DrivesFromEnvironment = false;
  HostPlatform station(options);
  // TryGetMem and ReleaseMem work on the installed services, so the station must be set before
  // them and taken out before it is destroyed at the end of the test.
  SetServices(&station);
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_TRUE(TryGetMem(200, a));
  EXPECT_TRUE(station.GetHeap().Contains(a));
  // Any recognisable address other than null will do; it shows that a refused request leaves the
  // caller's pointer alone.
  void* untouched = &b;
  b = untouched;
  EXPECT_FALSE(TryGetMem(57, b));  // 56 bytes are left
  EXPECT_EQ(b, untouched);
  EXPECT_TRUE(TryGetMem(56, b));
  ReleaseMem(200, a);
  ReleaseMem(56, b);
  EXPECT_EQ(station.GetHeap().MaxAvail(), 256u);
  SetServices(nullptr);
}

}  // namespace
}  // namespace platform
