// Shared fixture of the expanded-memory tests: a station whose manager has
// a chosen number of pages and version, wrapped by a FaultPlatform that is
// the service table; an error hook that notes every EMSHeap error and lets
// the program go on; readers of the FreeTable and of the page frame.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "emsheap/ems_driver.h"
#include "emsheap/ems_heap.h"
#include "emsheap/ems_mapping.h"
#include "platform/doubles/fault_platform.h"
#include "platform/host/host_platform.h"
#include "platform/host/host_program.h"
#include "platform/host/interrupt_table.h"
#include "platform/platform.h"
#include "platform/runtime.h"

namespace ems_test {

inline std::vector<uint16_t> errors;

inline bool NoteAndGoOn(uint16_t error) {
  errors.push_back(error);
  return false;
}

// One FreeTable entry: offset and size in 64-byte units (size 1 .. 256).
struct Entry {
  int Offset;
  int Page;
  int Units;
  int Handle;
  bool operator==(const Entry&) const = default;
  bool operator<(const Entry& o) const {
    return std::tie(Handle, Page, Offset, Units) < std::tie(o.Handle, o.Page, o.Offset, o.Units);
  }
};

inline std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << "{off " << e.Offset << " page " << e.Page << " units " << e.Units << " handle "
             << e.Handle << "}";
}

inline platform::HostOptions ManagerOptions(uint16_t pages, uint8_t version, bool present = true) {
  platform::HostOptions options;
  options.DrivesFromEnvironment = false;
  options.ExpandedMemory.FromEnvironment = false;
  options.ExpandedMemory.Present = present;
  options.ExpandedMemory.Pages = pages;
  options.ExpandedMemory.Version = version;
  return options;
}

class EmsTest : public ::testing::Test {
 protected:
  explicit EmsTest(uint16_t pages = 64, uint8_t version = 0x40, bool present = true)
      : station(ManagerOptions(pages, version, present)), fault(station) {
    platform::SetServices(&fault);
    errors.clear();
    EmsErrorHook = NoteAndGoOn;
    EmsHeapFullHook = nullptr;
  }
  ~EmsTest() override {
    EmsErrorHook = nullptr;
    EmsHeapFullHook = nullptr;
    EmsHeapExit();
    platform::SetExitProc(nullptr);
    platform::SetServices(nullptr);
  }

  platform::ExpandedMemoryManager& Manager() { return *station.ExpandedMemory(); }

  // Direct requests of another program to the manager.
  platform::DosRegisters Call(uint8_t function, uint16_t bx = 0, uint16_t dx = 0, uint8_t al = 0) {
    platform::DosRegisters r;
    r.SetAH(function);
    r.SetAL(al);
    r.BX = bx;
    r.DX = dx;
    station.SoftwareInterrupt(platform::ExpandedMemoryVector, r);
    return r;
  }
  int OpenHandles() { return Call(platform::EmsGetHandleCount).BX; }

  uint8_t* Frame() {
    return station.RealMemory(platform::FarPtr{platform::PageFrameSegment} << 16,
                              platform::EmsFrameSize);
  }

  // The frame as the caller sees it: a copy of all 64 KB.
  std::vector<uint8_t> FrameImage() { return std::vector<uint8_t>(Frame(), Frame() + 65536); }

  // A mapping of the caller's own: a handle of four pages, page p filled
  // with 'p' + 1 bytes and shown in physical page 3 - p.
  uint16_t MapCallerPages() {
    const platform::DosRegisters r = Call(platform::EmsAllocatePages, 4);
    EXPECT_EQ(r.AH(), 0);
    for (uint8_t p = 0; p < 4; ++p) {
      EXPECT_EQ(Call(platform::EmsMapHandlePage, p, r.DX, static_cast<uint8_t>(3 - p)).AH(), 0);
      std::memset(Frame() + (3 - p) * 16384, 'p' + 1 + p, 16384);
    }
    return r.DX;
  }

  // The FreeTable's entries 1 .. FreeBlockCount, in table order.
  std::vector<Entry> Table() {
    std::vector<Entry> table;
    if (!EnterHeapMap()) return table;
    for (uint16_t k = 1; k <= FreeBlockCount; ++k) {
      const uint8_t* e = FrameAddress + (k - 1) * 4;
      table.push_back(Entry{e[0], e[1], e[2] + 1, e[3]});
    }
    LeaveHeapMap();
    return table;
  }

  platform::HostPlatform station;
  platform::FaultPlatform fault;
};

inline int Handle(EmsPtr p) {
  return p & 0xFF;
}
inline int Byte1(EmsPtr p) {
  return (p >> 8) & 0xFF;
}
inline int Offset(EmsPtr p) {
  return (p >> 16) & 0xFF;
}
inline int Page(EmsPtr p) {
  return (p >> 24) & 0xFF;
}

}  // namespace ems_test
