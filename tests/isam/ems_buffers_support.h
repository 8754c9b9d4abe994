// Helpers of the engine tests with page buffers in expanded memory: where
// the buffers go, the EMSHeap started on the station's manager for them, and
// a caller that shows pages of its own in the page frame, so that a test can
// tell whether an engine call gave the caller its frame back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "emsheap/ems_heap.h"
#include "emsheap/ems_mapping.h"
#include "isam/engine_state.h"
#include "isam/isam.h"
#include "platform/host/expanded_memory.h"
#include "platform/host/interrupt_table.h"
#include "platform/platform.h"

namespace isam_test {

// Where the page buffers of a MinimalPool engine (8 buffers) go.
enum class Placement {
  Heap,       // all 8 in the heap, as the list builder has them
  Ems,        // all 8 in expanded memory, six page areas to a 16 KB page
  EmsSpread,  // all 8 in expanded memory, each page area in a page of its own
  Mixed,      // 3 in expanded memory, 5 in the heap
};

inline const char* NameOf(Placement p) {
  switch (p) {
    case Placement::Heap:
      return "heap";
    case Placement::Ems:
      return "expanded memory";
    case Placement::EmsSpread:
      return "expanded memory, one area a page";
    case Placement::Mixed:
      return "mixed";
  }
  return "?";
}

inline uint16_t EmsBuffersOf(Placement p) {
  switch (p) {
    case Placement::Heap:
      return 0;
    case Placement::Mixed:
      return 3;
    default:
      return 8;
  }
}

// The EmsSpread placement: eight data pages of the EMSHeap each hold the
// room of one page area, each at an offset of its own, and filler blocks
// around it, all of whose bytes are FillerByte; every other data page is
// taken whole. A page area's address used after its page left the frame
// reads and writes another page, where it meets filler rather than a page
// area at the same place.
constexpr uint8_t FillerByte = 0xA5;
constexpr uint16_t AreaUnits = 39;  // of EmsGranule bytes
constexpr int SpreadRooms = 8;

struct SpreadFillers {
  const platform::Platform* Station = nullptr;  // whose EMSHeap holds them
  std::vector<std::pair<EmsPtr, uint16_t>> Blocks;
  uint16_t FreeEntries = 0;  // of the FreeTable once the rooms are free
};
inline SpreadFillers spreadFillers;

// Page by page: a block behind the area's room (27 units more on each
// page), the room itself, a block before it; then every other page whole.
// The rooms are freed for the page areas, and the fillers get their bytes.
inline void FillAroundAreaRooms() {
  spreadFillers = SpreadFillers{&platform::Services(), {}};
  auto take = [](uint32_t bytes) {
    EmsPtr block = 0;
    if (bytes > 0) EmsGetMem(block, static_cast<uint16_t>(bytes));
    return block;
  };
  std::vector<EmsPtr> rooms;
  for (int page = 0; page < SpreadRooms; ++page) {
    const uint32_t behind = page * 27u * EmsGranule;
    const uint32_t before = EmsPageBytes - behind - AreaUnits * EmsGranule;
    const EmsPtr after = take(behind);
    const EmsPtr room = take(AreaUnits * EmsGranule);
    const EmsPtr front = take(before);
    EXPECT_NE(room, 0u) << "the station's manager holds too few pages";
    if (room == 0) return;
    rooms.push_back(room);
    if (after != 0) spreadFillers.Blocks.emplace_back(after, behind);
    if (front != 0) spreadFillers.Blocks.emplace_back(front, before);
  }
  while (take(2 * EmsPageBytes) != 0) {
  }
  while (take(EmsPageBytes) != 0) {
  }
  for (const EmsPtr room : rooms) EmsFreeMem(room, AreaUnits * EmsGranule);
  spreadFillers.FreeEntries = FreeBlockCount;
  const uint8_t context = SaveEmsContext();
  for (const auto& [block, size] : spreadFillers.Blocks) {
    uint8_t* const at = EmsAddress(block);
    if (at != nullptr) std::memset(at, FillerByte, size);
  }
  RestoreEmsContext(context);
}

// Whether the EmsSpread fillers of the service table's EMSHeap are in place.
inline bool Spread() {
  return spreadFillers.Station == &platform::Services() && EmsHeapActive;
}

// Whether every filler byte is still FillerByte: nothing was written through
// the address of a page area whose page had left the frame.
inline ::testing::AssertionResult FillersIntact() {
  if (!Spread()) return ::testing::AssertionSuccess();
  const uint8_t context = SaveEmsContext();
  size_t damaged = 0;
  for (const auto& [block, size] : spreadFillers.Blocks) {
    const uint8_t* const at = EmsAddress(block);
    if (at == nullptr ||
        std::count(at, at + size, FillerByte) != static_cast<std::ptrdiff_t>(size)) {
      ++damaged;
    }
  }
  RestoreEmsContext(context);
  if (damaged == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << damaged << " filler blocks were written to";
}

// Starts the EMSHeap on the service table's manager (the placements in
// expanded memory; for EmsSpread it first fills every data page around the
// room of one page area), then BTInitIsam(net, MinimalPool, ...).
// Answers BTInitIsam's result.
inline int32_t StartEngineWith(Placement p, uint8_t net = NetNone) {
  spreadFillers = SpreadFillers{};
  if (p != Placement::Heap) {
    EXPECT_TRUE(EmsHeapInit(0)) << "the station needs an expanded-memory manager";
    if (p == Placement::EmsSpread) FillAroundAreaRooms();
  }
  const int32_t result = BTInitIsam(net, MinimalPool, EmsBuffersOf(p));
  EXPECT_TRUE(IsamOK) << IsamError;
  const auto inEms = static_cast<uint16_t>(static_cast<uint32_t>(result) >> 16);
  EXPECT_EQ(inEms, EmsBuffersOf(p)) << NameOf(p);
  EXPECT_EQ((result & 0xFFFF) + inEms, 8) << NameOf(p);
  return result;
}

// Ends the engine and the EMSHeap; with EmsSpread the fillers must be intact.
inline void StopEngine() {
  if (Engine.EngineReady) {
    BTExitIsam();
    EXPECT_TRUE(IsamOK) << IsamError;
  }
  EXPECT_TRUE(FillersIntact());
  spreadFillers = SpreadFillers{};
  EmsHeapExit();
}

// A program of the caller's own that shows four pages of its own handle in
// the page frame, each filled with its own byte, before the EMSHeap starts.
class CallerFrame {
 public:
  CallerFrame() {
    platform::DosRegisters r;
    r.SetAH(platform::EmsAllocatePages);
    r.BX = 4;
    platform::Services().SoftwareInterrupt(platform::ExpandedMemoryVector, r);
    EXPECT_EQ(r.AH(), 0);
    handle_ = r.DX;
    for (uint8_t p = 0; p < 4; ++p) {
      r = platform::DosRegisters{};
      r.SetAH(platform::EmsMapHandlePage);
      r.SetAL(p);
      r.BX = p;
      r.DX = handle_;
      platform::Services().SoftwareInterrupt(platform::ExpandedMemoryVector, r);
      EXPECT_EQ(r.AH(), 0);
      std::memset(Frame() + p * platform::EmsPageSize, 'c' + p, platform::EmsPageSize);
    }
    image_.assign(Frame(), Frame() + platform::EmsFrameSize);
  }

  static uint8_t* Frame() {
    return platform::Services().RealMemory(platform::FarPtr{platform::PageFrameSegment} << 16,
                                           platform::EmsFrameSize);
  }

  // The frame shows what the caller left in it, and the EMSHeap's record of
  // the frame is as it was.
  ::testing::AssertionResult Unchanged() const {
    if (std::memcmp(Frame(), image_.data(), image_.size()) != 0) {
      return ::testing::AssertionFailure() << "the frame shows other pages than the caller's";
    }
    if (EmsHeapActive && (FramePages[0] | FramePages[1] | FramePages[2] | FramePages[3]) != 0) {
      return ::testing::AssertionFailure() << "the frame state names pages of the heap";
    }
    return ::testing::AssertionSuccess();
  }

 private:
  uint16_t handle_ = 0;
  std::vector<uint8_t> image_;
};

}  // namespace isam_test
