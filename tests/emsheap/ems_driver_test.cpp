/*
 * Exercises the calls to the expanded memory manager one by one, from detection through mapping to
 * failure. EmsTest sets up the simulated station and the fixtures here vary its pages, version or
 * the presence of a manager. The tests read results from the calls and request counts from fault,
 * which shows whether a call went to the manager at all. Pages are also checked through the frame,
 * where a byte written under one mapping must vanish and return with it.
 */
#include "emsheap/ems_driver.h"

#include <gtest/gtest.h>

#include "ems_test_support.h"

namespace {

using ems_test::EmsTest;
using platform::RequestKind;

class NoManagerTest : public EmsTest {
 protected:
  NoManagerTest() : EmsTest(64, 0x40, false) {}
};

TEST_F(NoManagerTest, DetectionIssuesNoRequest) {
  // Detection comes first: the calls further down do issue requests and would spoil the count of
  // zero.
  EXPECT_FALSE(EmsInstalled());
  EXPECT_EQ(fault.Count(RequestKind::ExpandedMemory), 0u);
  // The requests themselves reach nothing and fail.
  EXPECT_EQ(EmsVersion(), 0);
  EXPECT_EQ(EmsFreePages(), NoEmsPages);
}

TEST_F(EmsTest, DetectionReadsTheDeviceHeader) {
  EXPECT_TRUE(EmsInstalled());
  EXPECT_EQ(fault.Count(RequestKind::ExpandedMemory), 0u);
  // A vector into memory that holds no driver, and 0:0.
  const platform::FarPtr manager = station.GetVector(EmsInterrupt);
  station.SetVector(EmsInterrupt, 0x1234'0000);
  EXPECT_FALSE(EmsInstalled());
  station.SetVector(EmsInterrupt, 0);
  EXPECT_FALSE(EmsInstalled());
  // Putting the kept vector back makes detection succeed again, so the answer follows the current
  // vector and is not remembered from an earlier call.
  station.SetVector(EmsInterrupt, manager);
  EXPECT_TRUE(EmsInstalled());
}

TEST(EmsDriver, ADriverOfAnotherNameIsNoManager) {
  platform::HostOptions options = ems_test::ManagerOptions(16, 0x40);
  options.ExpandedMemory.DeviceName = "EMMQQQQ0";
  platform::HostPlatform station(options);
  platform::SetServices(&station);
  // The vector is set, so a driver is present and only its name can make detection fail.
  EXPECT_NE(station.GetVector(EmsInterrupt), 0u);
  EXPECT_FALSE(EmsInstalled());
  // Detaches the local station before it is destroyed at the end of the test.
  platform::SetServices(nullptr);
}

class Version30Test : public EmsTest {
 protected:
  Version30Test() : EmsTest(64, 0x30) {}
};

TEST_F(Version30Test, AnOlderManagerAnswersItsVersion) {
  EXPECT_TRUE(EmsInstalled());
  EXPECT_EQ(EmsVersion(), 0x30);
  EXPECT_LT(EmsVersion(), EmsVersion32);
}

TEST_F(EmsTest, TheNineFunctions) {
  EXPECT_EQ(EmsVersion(), 0x40);
  EXPECT_EQ(EmsPageFrame(), platform::FarPtr{platform::PageFrameSegment} << 16);
  EXPECT_EQ(EmsFreePages(), 64);
  const uint16_t h = EmsAllocate(5);
  ASSERT_NE(h, NoEmsHandle);
  EXPECT_EQ(EmsFreePages(), 59);
  // Logical page 4 is the last of the five, counted from 0; physical page 2 starts at byte 32768
  // of the frame.
  EXPECT_TRUE(EmsMapPage(2, 4, h));
  Frame()[2 * 16384] = 42;
  EXPECT_TRUE(EmsSaveMap(h));
  EXPECT_TRUE(EmsMapPage(2, 0, h));
  EXPECT_EQ(Frame()[2 * 16384], 0);
  EXPECT_TRUE(EmsRestoreMap(h));
  EXPECT_EQ(Frame()[2 * 16384], 42);
  EXPECT_FALSE(EmsRestoreMap(h)) << "the saved map was used up";
  EXPECT_TRUE(EmsDeallocate(h));
  EXPECT_EQ(EmsFreePages(), 64);
}

TEST_F(EmsTest, FailuresShowOnlyInTheResults) {
  struct Case {
    uint8_t Function;
    const char* What;
  };
  // Allocated before any failure is set, so the calls that take a handle get a valid one and fail
  // only by the injected error.
  const uint16_t h = EmsAllocate(1);
  for (const Case& c : {Case{0x46, "version"}, Case{0x41, "frame"}, Case{0x42, "free pages"},
                        Case{0x43, "allocate"}, Case{0x45, "deallocate"}, Case{0x44, "map"},
                        Case{0x47, "save"}, Case{0x48, "restore"}}) {
    fault.FailEmsFunction(c.Function, 1, 0x80);
    switch (c.Function) {
      case 0x46:
        EXPECT_EQ(EmsVersion(), 0) << c.What;
        break;
      case 0x41:
        EXPECT_EQ(EmsPageFrame(), 0u) << c.What;
        break;
      case 0x42:
        EXPECT_EQ(EmsFreePages(), NoEmsPages) << c.What;
        break;
      case 0x43:
        EXPECT_EQ(EmsAllocate(1), NoEmsHandle) << c.What;
        break;
      case 0x45:
        EXPECT_FALSE(EmsDeallocate(h)) << c.What;
        break;
      case 0x44:
        EXPECT_FALSE(EmsMapPage(0, 0, h)) << c.What;
        break;
      case 0x47:
        EXPECT_FALSE(EmsSaveMap(h)) << c.What;
        break;
      case 0x48:
        EXPECT_FALSE(EmsRestoreMap(h)) << c.What;
        break;
    }
    EXPECT_EQ(fault.EmsCount(c.Function), 1u) << c.What << ": one request, no retry";
    fault.ClearLog();
  }
  // 64 less the one page of h: the failed allocation took nothing and the failed deallocation gave
  // nothing back.
  EXPECT_EQ(Manager().FreePages(), 63);
  EXPECT_TRUE(ems_test::errors.empty()) << "the driver reports nothing itself";
}

}  // namespace
