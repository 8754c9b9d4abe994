#include "platform/host/expanded_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/doubles/fault_platform.h"
#include "platform/host/host_platform.h"
#include "platform/host/interrupt_table.h"

namespace platform {
namespace {

HostOptions ManagerOptions(uint16_t pages, uint8_t version = 0x40) {
  HostOptions options;
  options.DrivesFromEnvironment = false;
  options.ExpandedMemory.FromEnvironment = false;
  options.ExpandedMemory.Pages = pages;
  options.ExpandedMemory.Version = version;
  return options;
}

// A station with a manager, and requests to it as a program makes them.
class ManagerTest : public ::testing::Test {
 protected:
  explicit ManagerTest(uint16_t pages = 64, uint8_t version = 0x40)
      : station(ManagerOptions(pages, version)) {}

  DosRegisters Call(uint8_t function, uint16_t bx = 0, uint16_t dx = 0, uint8_t al = 0) {
    DosRegisters r;
    ClearDosRegisters(r);
    r.SetAH(function);
    r.SetAL(al);
    r.BX = bx;
    r.DX = dx;
    station.SoftwareInterrupt(ExpandedMemoryVector, r);
    return r;
  }
  uint8_t Status(uint8_t function, uint16_t bx = 0, uint16_t dx = 0, uint8_t al = 0) {
    return Call(function, bx, dx, al).AH();
  }
  uint16_t Allocate(uint16_t pages) {
    const DosRegisters r = Call(EmsAllocatePages, pages);
    EXPECT_EQ(r.AH(), EmsOk);
    return r.DX;
  }
  void Map(uint8_t physical, uint16_t logical, uint16_t handle) {
    ASSERT_EQ(Status(EmsMapHandlePage, logical, handle, physical), EmsOk);
  }
  uint8_t* Frame() { return station.RealMemory(FarPtr{PageFrameSegment} << 16, EmsFrameSize); }
  uint8_t* Physical(int p) { return Frame() + p * EmsPageSize; }

  HostPlatform station;
};

TEST(ExpandedMemorySetting, ValuesAndRefusals) {
  struct Case {
    const char* Text;
    bool Accepted;
    bool Present = true;
    uint8_t Version = 0x40;
    uint16_t Pages = 256;
  };
  // Start from a manager of 4.0 with 256 pages.
  const Case cases[] = {
      {"none", true, false, 0x40, 256},
      {"off", true, false, 0x40, 256},
      {"on", true, true, 0x40, 256},
      {"pages=12", true, true, 0x40, 12},
      {"version=3.2", true, true, 0x32, 256},
      {"version=3.0,pages=0", true, true, 0x30, 0},
      {"pages=32767,version=4.0", true, true, 0x40, 32767},
      {"pages=32768", false},
      {"pages=", false},
      {"pages=-1", false},
      {"pages=12k", false},
      {"version=3", false},
      {"version=2.9", false},
      {"version=3.10", false},
      {"pages=12,", false},
      {"Pages=12", false},
      {"", false},
      {"yes", false},
  };
  for (const Case& c : cases) {
    ExpandedMemoryOptions options;
    std::string why;
    const bool accepted = ParseExpandedMemorySetting(c.Text, options, why);
    EXPECT_EQ(accepted, c.Accepted) << c.Text;
    if (!accepted) {
      EXPECT_FALSE(why.empty()) << c.Text;
      EXPECT_TRUE(options.Present) << c.Text << ": unchanged";
      EXPECT_EQ(options.Pages, 256) << c.Text;
      continue;
    }
    EXPECT_EQ(options.Present, c.Present) << c.Text;
    EXPECT_EQ(options.Version, c.Version) << c.Text;
    EXPECT_EQ(options.Pages, c.Pages) << c.Text;
  }
}

TEST(ExpandedMemoryEnvironment, TheVariableChoosesTheManager) {
  struct Case {
    const char* Value;  // null: unset
    bool Present;
    uint16_t Pages;
    uint8_t Version;
  };
  const Case cases[] = {
      {nullptr, true, 256, 0x40},  // the default
      {"pages=20,version=3.2", true, 20, 0x32},
      {"none", false, 0, 0},
      {"pages=lots", false, 0, 0},  // refused: no manager, and the reason is kept
  };
  for (const Case& c : cases) {
    if (c.Value != nullptr) {
      ::setenv(ExpandedMemoryVariable, c.Value, 1);
    } else {
      ::unsetenv(ExpandedMemoryVariable);
    }
    HostOptions options;
    options.DrivesFromEnvironment = false;
    HostPlatform station(options);
    ExpandedMemoryManager* manager = station.ExpandedMemory();
    ASSERT_EQ(manager != nullptr, c.Present) << (c.Value ? c.Value : "unset");
    EXPECT_EQ(station.GetVector(ExpandedMemoryVector),
              c.Present ? ExpandedMemoryManager::EntryAddress() : 0u);
    if (c.Present) {
      EXPECT_EQ(manager->TotalPages(), c.Pages);
      DosRegisters r;
      r.SetAH(EmsGetVersion);
      station.SoftwareInterrupt(ExpandedMemoryVector, r);
      EXPECT_EQ(r.AL(), c.Version);
    }
    const bool refused = c.Value != nullptr && std::string(c.Value) == "pages=lots";
    EXPECT_EQ(!station.ExpandedMemoryProblem().empty(), refused);
  }
  ::unsetenv(ExpandedMemoryVariable);
}

TEST(ExpandedMemoryDetection, HeaderAndVector) {
  struct Case {
    bool Present;
    const char* Name;
  };
  for (const Case c : {Case{true, "EMMXXXX0"}, Case{true, "EMMQQQQ0"}, Case{false, ""}}) {
    HostOptions options = ManagerOptions(16);
    options.ExpandedMemory.Present = c.Present;
    options.ExpandedMemory.DeviceName = c.Name;
    HostPlatform station(options);
    const FarPtr vector = station.GetVector(ExpandedMemoryVector);
    if (!c.Present) {
      EXPECT_EQ(vector, 0u);
      EXPECT_EQ(station.RealMemory(FarPtr{PageFrameSegment} << 16, 1), nullptr);
      continue;
    }
    EXPECT_EQ(vector >> 16, EmmDriverSegment);
    const uint8_t* header = station.RealMemory(vector & 0xFFFF0000u, 18);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header + EmmNameOffset), 8), c.Name);
    EXPECT_EQ(header[4] | header[5] << 8, 0xC000);  // a character device
    // Past the header and the frame nothing is backed.
    EXPECT_EQ(station.RealMemory(vector & 0xFFFF0000u, 19), nullptr);
    EXPECT_EQ(station.RealMemory((FarPtr{PageFrameSegment} << 16) | 0xFFFF, 2), nullptr);
    EXPECT_NE(station.RealMemory((FarPtr{PageFrameSegment} << 16) | 0xFFFF, 1), nullptr);
  }
}

TEST_F(ManagerTest, AnInterruptWhoseVectorLeadsElsewhereChangesNothing) {
  station.SetVector(ExpandedMemoryVector, 0x12345678);
  DosRegisters r;
  r.SetAH(EmsGetUnallocatedPages);
  r.BX = 7;
  station.SoftwareInterrupt(ExpandedMemoryVector, r);
  EXPECT_EQ(r.AH(), EmsGetUnallocatedPages);
  EXPECT_EQ(r.BX, 7);
  station.SetVector(ExpandedMemoryVector, ExpandedMemoryManager::EntryAddress());
  EXPECT_EQ(Call(EmsGetUnallocatedPages).BX, 64);
}

TEST_F(ManagerTest, InformationFunctions) {
  EXPECT_EQ(Status(EmsGetStatus), EmsOk);
  EXPECT_EQ(Call(EmsGetPageFrame).BX, PageFrameSegment);
  EXPECT_EQ(Call(EmsGetVersion).AL(), 0x40);
  EXPECT_EQ(Status(0x5A), EmsUnknownFunction);
  EXPECT_EQ(Status(0x3F), EmsUnknownFunction);
}

TEST_F(ManagerTest, AllocationAndFreeCounts) {
  auto counts = [&] {
    const DosRegisters r = Call(EmsGetUnallocatedPages);
    return std::pair<int, int>(r.BX, r.DX);
  };
  EXPECT_EQ(counts(), std::pair(64, 64));
  EXPECT_EQ(Call(EmsGetHandleCount).BX, 1);  // the system's handle 0
  const uint16_t a = Allocate(10);
  const uint16_t b = Allocate(54);
  EXPECT_NE(a, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(counts(), std::pair(0, 64));
  EXPECT_EQ(Call(EmsGetHandleCount).BX, 3);
  EXPECT_EQ(Call(EmsGetHandlePages, 0, a).BX, 10);
  EXPECT_EQ(Call(EmsGetHandlePages, 0, b).BX, 54);
  EXPECT_EQ(Status(EmsAllocatePages, 1), EmsMoreThanFree);
  EXPECT_EQ(Status(EmsDeallocatePages, 0, a), EmsOk);
  EXPECT_EQ(counts(), std::pair(10, 64));
  EXPECT_EQ(Status(EmsDeallocatePages, 0, a), EmsInvalidHandle);
  EXPECT_EQ(Allocate(10), a);  // the lowest free handle again
  EXPECT_EQ(station.ExpandedMemory()->FreePages(), 0);
}

TEST_F(ManagerTest, RefusedRequestsChangeNothing) {
  const uint16_t h = Allocate(2);
  struct Case {
    const char* What;
    uint8_t Function;
    uint16_t BX, DX;
    uint8_t AL;
    uint8_t Status;
  };
  const Case cases[] = {
      {"zero pages", EmsAllocatePages, 0, 0, 0, EmsZeroPages},
      {"more than the manager has", EmsAllocatePages, 65, 0, 0, EmsMoreThanTotal},
      {"more than are free", EmsAllocatePages, 63, 0, 0, EmsMoreThanFree},
      {"map: no such handle", EmsMapHandlePage, 0, 9, 0, EmsInvalidHandle},
      {"map: the system's handle", EmsMapHandlePage, 0, 0, 0, EmsInvalidHandle},
      {"map: logical page past the handle", EmsMapHandlePage, 2, h, 0, EmsLogicalPageRange},
      {"map: physical page 4", EmsMapHandlePage, 0, h, 4, EmsPhysicalPageRange},
      {"deallocate: no such handle", EmsDeallocatePages, 0, 200, 0, EmsInvalidHandle},
      {"save: no such handle", EmsSavePageMap, 0, 77, 0, EmsInvalidHandle},
      {"restore: nothing saved", EmsRestorePageMap, 0, h, 0, EmsNoSavedMap},
      {"pages of no handle", EmsGetHandlePages, 0, 5, 0, EmsInvalidHandle},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Status(c.Function, c.BX, c.DX, c.AL), c.Status) << c.What;
    EXPECT_EQ(Call(EmsGetUnallocatedPages).BX, 62) << c.What;
  }
  EXPECT_EQ(Status(EmsSavePageMap, 0, h), EmsOk);
  EXPECT_EQ(Status(EmsSavePageMap, 0, h), EmsMapAlreadySaved);
  EXPECT_EQ(Status(EmsDeallocatePages, 0, h), EmsMapSavedForHandle);
  EXPECT_EQ(Status(EmsRestorePageMap, 0, h), EmsOk);
  EXPECT_EQ(Status(EmsDeallocatePages, 0, h), EmsOk);
}

TEST_F(ManagerTest, MappingIsVisibleThroughTheFrameWithoutCopying) {
  const uint16_t h = Allocate(3);
  uint8_t* const p1 = Physical(1);
  Map(1, 0, h);
  std::memset(p1, 'A', EmsPageSize);
  Map(1, 1, h);
  EXPECT_EQ(p1[0], 0) << "a fresh page";
  std::memset(p1, 'B', EmsPageSize);
  Map(1, 0, h);
  EXPECT_EQ(p1[EmsPageSize - 1], 'A');
  // One logical page in two physical pages: a write through one is seen
  // through the other at once, so the page is shown, not copied.
  Map(3, 0, h);
  p1[100] = 'x';
  EXPECT_EQ(Physical(3)[100], 'x');
  Physical(3)[200] = 'y';
  EXPECT_EQ(p1[200], 'y');
  // Mapping logical page 1 into 3 changes what 3 shows, not what 1 shows.
  Map(3, 1, h);
  EXPECT_EQ(Physical(3)[100], 'B');
  EXPECT_EQ(p1[100], 'x');
  EXPECT_EQ(Frame(), station.RealMemory(FarPtr{PageFrameSegment} << 16, 1))
      << "the frame stays put";
}

TEST_F(ManagerTest, SaveAndRestorePerHandle) {
  const uint16_t a = Allocate(4);
  const uint16_t b = Allocate(4);
  for (uint16_t page = 0; page < 4; ++page) {
    Map(0, page, a);
    std::memset(Physical(0), 'a' + page, EmsPageSize);
    Map(0, page, b);
    std::memset(Physical(0), 'A' + page, EmsPageSize);
  }
  auto frame = [&] {
    std::string s;
    for (int p = 0; p < EmsFramePages; ++p) s += static_cast<char>(Physical(p)[5]);
    return s;
  };
  for (uint8_t p = 0; p < 4; ++p) Map(p, p, a);
  EXPECT_EQ(frame(), "abcd");
  ASSERT_EQ(Status(EmsSavePageMap, 0, a), EmsOk);
  for (uint8_t p = 0; p < 4; ++p) Map(p, static_cast<uint16_t>(3 - p), b);
  EXPECT_EQ(frame(), "DCBA");
  ASSERT_EQ(Status(EmsSavePageMap, 0, b), EmsOk);
  Map(2, 0, a);
  EXPECT_EQ(frame(), "DCaA");
  ASSERT_EQ(Status(EmsRestorePageMap, 0, a), EmsOk);
  EXPECT_EQ(frame(), "abcd");
  ASSERT_EQ(Status(EmsRestorePageMap, 0, b), EmsOk);
  EXPECT_EQ(frame(), "DCBA");
  EXPECT_EQ(Status(EmsRestorePageMap, 0, b), EmsNoSavedMap) << "a restore frees the room";
}

TEST_F(ManagerTest, DeallocatedPagesAreGoneAndShownNowhere) {
  const uint16_t a = Allocate(64);
  Map(0, 63, a);
  std::memset(Physical(0), 0x5A, EmsPageSize);
  ASSERT_EQ(Status(EmsDeallocatePages, 0, a), EmsOk);
  EXPECT_EQ(Physical(0)[0], 0) << "the physical page shows nothing now";
  const uint16_t b = Allocate(64);
  Map(0, 63, b);
  EXPECT_EQ(Physical(0)[10], 0) << "the next owner finds zeros";
}

// A handle whose pages lie in several runs of the memory object (another
// handle's pages between them) gives back exactly its own pages: the pages
// between keep what they hold, and every page given back reads as zeros.
TEST_F(ManagerTest, DeallocationGivesBackOnlyTheHandlesOwnRuns) {
  const uint16_t a = Allocate(2);
  const uint16_t b = Allocate(2);
  const uint16_t c = Allocate(2);
  ASSERT_EQ(Status(EmsDeallocatePages, 0, b), EmsOk);
  const uint16_t d = Allocate(5);  // b's two pages, then three after c's
  auto fill = [&](uint16_t handle, uint16_t pages, uint8_t value) {
    for (uint16_t page = 0; page < pages; ++page) {
      Map(0, page, handle);
      std::memset(Physical(0), value + page, EmsPageSize);
    }
  };
  fill(a, 2, 0x10);
  fill(c, 2, 0x30);
  fill(d, 5, 0x40);
  ASSERT_EQ(Status(EmsDeallocatePages, 0, d), EmsOk);
  for (const auto& [handle, value] : {std::pair{a, 0x10}, std::pair{c, 0x30}}) {
    for (uint16_t page = 0; page < 2; ++page) {
      Map(0, page, handle);
      EXPECT_EQ(Physical(0)[0], value + page) << "handle " << handle << " page " << page;
      EXPECT_EQ(Physical(0)[EmsPageSize - 1], value + page);
    }
  }
  const uint16_t e = Allocate(5);
  for (uint16_t page = 0; page < 5; ++page) {
    Map(0, page, e);
    EXPECT_EQ(Physical(0)[0], 0) << "page " << page;
    EXPECT_EQ(Physical(0)[EmsPageSize - 1], 0) << "page " << page;
  }
}

TEST_F(ManagerTest, UnmappingCameWithVersion4) {
  const uint16_t h = Allocate(1);
  Map(0, 0, h);
  Physical(0)[0] = 1;
  EXPECT_EQ(Status(EmsMapHandlePage, EmsUnmapPage, h, 0), EmsOk);
  EXPECT_EQ(Physical(0)[0], 0);

  HostPlatform old(ManagerOptions(4, 0x32));
  DosRegisters r;
  r.SetAH(EmsAllocatePages);
  r.BX = 1;
  old.SoftwareInterrupt(ExpandedMemoryVector, r);
  ASSERT_EQ(r.AH(), EmsOk);
  const uint16_t handle = r.DX;
  r = DosRegisters{};
  r.SetAH(EmsMapHandlePage);
  r.BX = EmsUnmapPage;
  r.DX = handle;
  old.SoftwareInterrupt(ExpandedMemoryVector, r);
  EXPECT_EQ(r.AH(), EmsLogicalPageRange);
}

class BigManagerTest : public ManagerTest {
 protected:
  BigManagerTest() : ManagerTest(300) {}
};

TEST_F(BigManagerTest, HandlesRunOut) {
  std::vector<uint16_t> handles;
  for (int i = 1; i < EmsHandleCount; ++i) handles.push_back(Allocate(1));
  EXPECT_EQ(handles.back(), EmsHandleCount - 1);
  EXPECT_EQ(Status(EmsAllocatePages, 1), EmsNoFreeHandle);
  EXPECT_EQ(Call(EmsGetHandleCount).BX, EmsHandleCount);
  EXPECT_EQ(Call(EmsGetUnallocatedPages).BX, 300 - (EmsHandleCount - 1));
}

TEST(ExpandedMemoryFaults, AChosenFunctionFailsWithoutReachingTheManager) {
  HostPlatform station(ManagerOptions(8));
  FaultPlatform fault(station);
  fault.FailEmsFunction(EmsAllocatePages, 2, EmsMoreThanFree);
  DosRegisters r;
  r.SetAH(EmsGetUnallocatedPages);
  fault.SoftwareInterrupt(ExpandedMemoryVector, r);
  EXPECT_EQ(r.AH(), EmsOk);
  for (uint8_t expected : {EmsOk, EmsMoreThanFree, EmsOk}) {
    r = DosRegisters{};
    r.SetAH(EmsAllocatePages);
    r.BX = 1;
    fault.SoftwareInterrupt(ExpandedMemoryVector, r);
    EXPECT_EQ(r.AH(), expected);
  }
  EXPECT_EQ(station.ExpandedMemory()->FreePages(), 6) << "the failed one allocated nothing";
  EXPECT_EQ(fault.EmsCount(EmsAllocatePages), 3u);
  EXPECT_EQ(fault.Count(RequestKind::ExpandedMemory), 4u);
  ASSERT_EQ(fault.Log().size(), 4u);
  EXPECT_EQ(fault.Log()[2].Method, EmsAllocatePages);
  EXPECT_EQ(fault.Log()[2].Result, EmsMoreThanFree);
}

}  // namespace
}  // namespace platform
