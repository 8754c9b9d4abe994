// BTInitIsam and BTExitIsam, and the engine's start-up and exit hook, on a
// real station.
#include "isam/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "emsheap/ems_heap.h"
#include "isam/engine_state.h"
#include "isam/entry_guard.h"
#include "isam/network.h"
#include "isam/page_pool.h"
#include "platform/heap.h"
#include "platform/runtime.h"
#include "tests/isam/engine_test_support.h"

namespace isam_test {
namespace {

// Vector of the DOS critical error interrupt; comparing it around a call shows whether a handler
// was installed or removed.
constexpr uint8_t CriticalVector = 0x24;

// ---- BTInitIsam / BTExitIsam ------------------------------------------------------

// What one heap page buffer costs: its page area and its descriptor.
constexpr uint32_t BufferCost = 2440 + (sizeof(PageBuffer) + 7) / 8 * 8;

// Start and exit are checked as a pair: what the start takes from the heap and from the vector
// table, the exit must give back in full. The pool state is read from Engine, while IsamOK and
// IsamError are separate globals.
TEST_F(EngineTest, InitAndExit) {
  const uint32_t freeBefore = Heap().MemAvail();
  const platform::FarPtr vectorBefore = probe.GetVector(CriticalVector);
  EXPECT_EQ(BTInitIsam(NetNone, MinimalPool, 0), 8);
  EXPECT_TRUE(IsamOK);
  EXPECT_TRUE(Engine.EngineReady);
  EXPECT_TRUE(Engine.SingleUser);
  EXPECT_EQ(Engine.MaxUsers, 0);
  EXPECT_EQ(Engine.PoolCount, 8);
  // The cost is exact: no allocation besides the 8 buffers may remain after the start, so any new
  // lasting heap block in BTInitIsam breaks this line.
  EXPECT_EQ(freeBefore - Heap().MemAvail(), 8 * BufferCost);
  EXPECT_NE(probe.GetVector(CriticalVector), vectorBefore) << "NetCritHandler installed";
  // NetNone probe succeed without a request.
  EXPECT_TRUE(Engine.LockRegion(3, 10, 5, 3072, 64));
  EXPECT_TRUE(Engine.UnlockRegion(3, 10, 5));
  EXPECT_TRUE(probe.Log().empty());

  BTExitIsam();
  EXPECT_TRUE(IsamOK);
  EXPECT_FALSE(Engine.EngineReady);
  EXPECT_EQ(Heap().MemAvail(), freeBefore);
  EXPECT_EQ(Engine.PoolHead, nullptr);
  EXPECT_EQ(probe.GetVector(CriticalVector), vectorBefore);
}

TEST_F(EngineTest, SecondInitIsRefusedAndLeavesTheEngineRunning) {
  ASSERT_EQ(BTInitIsam(NetNone, MinimalPool, 0), 8);
  const uint32_t freeAfterInit = Heap().MemAvail();
  IsamDosError = 5;  // the refusal changes nothing else
  // Asks for another network and an unlimited pool, so a refusal that came too late would show in
  // CurNetType, PoolCount or the free heap.
  EXPECT_EQ(BTInitIsam(NetDos, 0, 0), 0);
  EXPECT_FALSE(IsamOK);
  EXPECT_EQ(IsamError, 10450);
  EXPECT_EQ(IsamDosError, 5);
  EXPECT_TRUE(Engine.EngineReady);
  EXPECT_EQ(Engine.CurNetType, NetNone);
  EXPECT_EQ(Engine.PoolCount, 8);
  EXPECT_EQ(Heap().MemAvail(), freeAfterInit);
}

// Exit and guard must report the same 10455. NoFileBlock keeps record checks out of the picture,
// leaving readiness as the only reason.
TEST_F(EngineTest, ExitOfAnUninitialisedEngine) {
  BTExitIsam();
  EXPECT_FALSE(IsamOK);
  EXPECT_EQ(IsamError, 10455);
  // And every guarded call is refused the same way.
  EnterOperation(NoFileBlock, 0);
  EXPECT_EQ(IsamError, 10455);
}

TEST_F(EngineTest, UnknownNetTypeInstallsNothing) {
  const uint32_t freeBefore = Heap().MemAvail();
  const platform::FarPtr vectorBefore = probe.GetVector(CriticalVector);
  // 3 matches no network type. The start must fail with its own number, 10310, and leave heap and
  // vector as they were.
  EXPECT_EQ(BTInitIsam(3, MinimalPool, 0), 0);
  EXPECT_FALSE(IsamOK);
  EXPECT_EQ(IsamError, 10310);
  EXPECT_FALSE(Engine.EngineReady);
  EXPECT_EQ(probe.GetVector(CriticalVector), vectorBefore);
  EXPECT_EQ(Heap().MemAvail(), freeBefore);
}

TEST_F(EngineTest, NetWareAndDosNetworks) {
  for (const uint8_t type : {NetNetWare, NetDos}) {
    SCOPED_TRACE(static_cast<int>(type));
    // Taken again in each pass, so the second network type also proves that the first one's exit
    // restored the vector.
    const platform::FarPtr vectorBefore = probe.GetVector(CriticalVector);
    EXPECT_EQ(BTInitIsam(type, MinimalPool, 0), 8);
    EXPECT_TRUE(IsamOK);
    EXPECT_FALSE(Engine.SingleUser);
    EXPECT_EQ(Engine.CurNetType, type);
    EXPECT_EQ(Engine.MaxUsers, 250);
    // Compares against the far pointer that registration yields for NetCritHandler, so registering
    // the same function again must give the same pointer.
    EXPECT_EQ(probe.GetVector(CriticalVector), probe.RegisterCriticalHandler(NetCritHandler));
    BTExitIsam();
    EXPECT_TRUE(IsamOK);
    EXPECT_EQ(probe.GetVector(CriticalVector), vectorBefore);
  }
  // NetDos cut DOS's sharing retries to one without pause, and it stays so.
  EXPECT_EQ(host.SharingRetries(), 1);
  EXPECT_EQ(host.SharingPause(), 0);
}

// MinimalPool is added to the bytes to keep free, so one argument carries both wishes: MinimalPool
// + 100000 means 8 buffers and at least 100000 bytes left.
TEST_F(EngineTest, KeepFreeAndMinimalPool) {
  const uint32_t size = Heap().MemAvail();
  struct Case {
    const char* Name;
    int32_t KeepFree;
    uint32_t Buffers;
  };
  const Case cases[] = {
      {"everything the heap holds", 0, size / BufferCost},
      {"negative counts as 0", -12345, size / BufferCost},
      {"keeps bytes free", 100000, (size - 100000) / BufferCost},
      {"minimal pool", MinimalPool, 8},
      {"minimal pool keeping bytes free", MinimalPool + 100000, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(BTInitIsam(NetNone, c.KeepFree, 0), static_cast<int32_t>(c.Buffers));
    EXPECT_TRUE(IsamOK);
    // Taking the remainder recovers the byte count from the combined argument; max covers the
    // negative case, where the remainder is below 0 and nothing has to stay free.
    EXPECT_GE(Heap().MemAvail(), static_cast<uint32_t>(std::max(0, c.KeepFree % MinimalPool)));
    BTExitIsam();
    // Must be back to the starting size, because the expected counts of the following cases were
    // computed from it.
    EXPECT_EQ(Heap().MemAvail(), size);
  }
}

TEST_F(EngineTest, NoExpandedMemoryWhileTheEmsHeapIsInactive) {
  ASSERT_FALSE(EmsHeapActive);
  EXPECT_EQ(BTInitIsam(NetNone, MinimalPool, 20), 8) << "no buffer in expanded memory";
  EXPECT_FALSE(Engine.PoolUsesEms);
}

// Fewer than 8 buffers gives 10000, yet the result is the count reached, 7 or 0. NetDos is used so
// that a refused start also has a network to end.
TEST_F(EngineTest, PoolOfFewerThan8BuffersIsRefused) {
  struct Case {
    uint32_t HeapSize;
    int32_t KeepFree;
    int32_t Result;
    int16_t Error;
  };
  // The first two rows sit on either side of the limit: exactly 8 * BufferCost bytes are enough, 8
  // bytes less are not. The fourth shows that the limit also holds without MinimalPool.
  const Case cases[] = {
      {8 * BufferCost, MinimalPool, 8, 0},
      {8 * BufferCost - 8, MinimalPool, 7, 10000},
      {8 * BufferCost, MinimalPool + 8, 7, 10000},
      {8 * BufferCost - 8, 0, 7, 10000},
      {100, MinimalPool, 0, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.HeapSize);
    platform::HostOptions options;
    options.HeapSize = c.HeapSize;
    platform::HostPlatform station(options);
    // Makes a short-lived station current; the probe has to be put back after the loop, since the
    // last station is gone by then.
    platform::SetServices(&station);
    const platform::FarPtr vectorBefore = station.GetVector(CriticalVector);
    EXPECT_EQ(BTInitIsam(NetDos, c.KeepFree, 0), c.Result);
    EXPECT_EQ(IsamError, c.Error);
    EXPECT_EQ(Engine.EngineReady, c.Error == 0);
    if (c.Error != 0) {
      // Free memory equal to the heap's full size means that the buffers already obtained were
      // released again.
      EXPECT_EQ(station.GetHeap().MemAvail(), station.GetHeap().Size()) << "nothing left";
      EXPECT_EQ(station.GetVector(CriticalVector), vectorBefore) << "network ended";
    } else {
      // Only a successful start is followed by an exit; after a refusal the engine is down and the
      // exit would report 10455.
      BTExitIsam();
    }
  }
  UseServices(probe);
}

TEST_F(EngineTest, CommitAvailableFollowsTheDosVersion) {
  for (const auto& [major, minor, available] :
       {std::tuple{6, 22, true}, std::tuple{3, 30, true}, std::tuple{3, 20, false}}) {
    platform::HostOptions options;
    // The casts are needed because narrowing an int variable to uint8_t inside braces does not
    // compile.
    options.Version = {static_cast<uint8_t>(major), static_cast<uint8_t>(minor)};
    platform::HostPlatform station(options);
    platform::SetServices(&station);
    ASSERT_EQ(BTInitIsam(NetNone, MinimalPool, 0), 8);
    EXPECT_EQ(Engine.CommitAvailable, available) << major << "." << minor;
    BTExitIsam();
  }
  UseServices(probe);
}

// ---- Start-up and exit hook ---------------------------------------------------------

TEST_F(EngineTest, StartUpAndExitHook) {
  const platform::FarPtr vectorBefore = probe.GetVector(CriticalVector);
  const platform::ExitProcedure exitBefore = platform::GetExitProc();
  // Not a valid loop count, so the check for a positive value proves that start-up measured one.
  IsamModule.DelayLoopCount = -1;
  StartIsamModule();
  EXPECT_GT(IsamModule.DelayLoopCount, 0) << "calibrated";
  EXPECT_FALSE(Engine.EngineReady);
  EXPECT_EQ(probe.GetVector(CriticalVector), probe.RegisterCriticalHandler(DriveNotReadyHandler));
  EXPECT_EQ(platform::GetExitProc(), &IsamExitHook);

  // The engine is still up at program end: the hook closes what is open and
  // takes both handlers out of entry 24h.
  ASSERT_EQ(BTInitIsam(NetDos, MinimalPool, 0), 8);
  // Puts a failure in place before the chain runs, so a true IsamOK afterwards shows that the hook
  // cleared it.
  IsamOK = false;
  IsamError = 10140;
  // Runs the hook as program end would. It has to remove the network handler and the start-up
  // handler beneath it, and then restore the previous exit procedure.
  platform::RunExitChain();
  EXPECT_TRUE(IsamOK) << "status reset by the hook";
  EXPECT_EQ(probe.GetVector(CriticalVector), vectorBefore);
  EXPECT_EQ(platform::GetExitProc(), exitBefore);
}

}  // namespace
}  // namespace isam_test
