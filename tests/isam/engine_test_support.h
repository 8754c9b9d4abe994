// Shared helpers of the engine tests: a station on a fresh temporary
// directory, a controllable clock, and an engine fixture that makes the
// test's platform stack the service table and leaves the engine
// uninitialised at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "emsheap/ems_heap.h"
#include "isam/engine_state.h"
#include "isam/network.h"
#include "isam/status.h"
#include "platform/host/host_platform.h"
#include "platform/platform.h"
#include "tests/platform/host_test_support.h"

namespace isam_test {

using platform_test::TempDir;

// A clock for the engine's timing services: GetTime answers a fake time of
// day that every reading advances by ReadingStepMs (so that a loop reading
// the clock ends) and SleepMs advances by the time slept. Other services go
// to the target.
class FakeClockPlatform : public platform::PlatformWrapper {
 public:
  static constexpr int64_t MsPerDay = 86400000;

  explicit FakeClockPlatform(platform::Platform& target) : PlatformWrapper(target) {}

  platform::DosTime GetTime() override {
    now_ = (now_ + ReadingStepMs) % MsPerDay;
    elapsed_ += ReadingStepMs;
    ++readings_;
    platform::DosTime t;
    t.Hour = static_cast<uint8_t>(now_ / 3600000);
    t.Minute = static_cast<uint8_t>(now_ / 60000 % 60);
    t.Second = static_cast<uint8_t>(now_ / 1000 % 60);
    t.Hundredths = static_cast<uint8_t>(now_ / 10 % 100);
    return t;
  }
  void SleepMs(uint32_t ms) override {
    sleeps_.push_back(ms);
    now_ = (now_ + ms) % MsPerDay;
    elapsed_ += ms;
    slept_ += ms;
  }
  // The fine clock runs with the fake one (readings and sleeps), never back.
  uint64_t FineClockUs() override { return static_cast<uint64_t>(elapsed_) * 1000; }

  void SetNow(int64_t msSinceMidnight) { now_ = msSinceMidnight % MsPerDay; }
  int64_t Now() const { return now_; }
  const std::vector<uint32_t>& Sleeps() const { return sleeps_; }
  int64_t Slept() const { return slept_; }
  int64_t Readings() const { return readings_; }
  void ClearSleeps() {
    sleeps_.clear();
    slept_ = 0;
  }

  int64_t ReadingStepMs = 1;

 private:
  int64_t now_ = 12 * 3600000;  // noon
  int64_t elapsed_ = 0;         // milliseconds the clock has moved, midnight or not
  std::vector<uint32_t> sleeps_;
  int64_t slept_ = 0;
  int64_t readings_ = 0;
};

// Records the lock requests (DOS 5Ch, NetWare BCh and BEh), the NetWare
// service requests and the remote-drive questions that reach the station,
// and can script answers: DOS lock requests, the sharing retry request, the
// NetWare lock's completion codes and a remote drive.
class ProbePlatform : public platform::PlatformWrapper {
 public:
  enum Kind : char { DosLock = 'L', DosUnlock = 'U', NetWareLog = 'N', NetWareClear = 'C' };
  struct Request {
    Kind What;
    uint16_t Handle;
    uint32_t Offset;
    uint32_t Length;
    uint16_t Ticks;  // NetWare log only
  };

  explicit ProbePlatform(platform::Platform& target) : PlatformWrapper(target) {}

  uint16_t LockRegion(uint16_t h, uint32_t o, uint32_t l) override {
    log_.push_back({DosLock, h, o, l, 0});
    if (DosLockAnswer >= 0) return static_cast<uint16_t>(DosLockAnswer);
    return PlatformWrapper::LockRegion(h, o, l);
  }
  uint16_t IoctlSetSharingRetry(uint16_t r, uint16_t p) override {
    if (SharingRetryAnswer != platform::DosOk) return SharingRetryAnswer;
    return PlatformWrapper::IoctlSetSharingRetry(r, p);
  }
  uint16_t UnlockRegion(uint16_t h, uint32_t o, uint32_t l) override {
    log_.push_back({DosUnlock, h, o, l, 0});
    return PlatformWrapper::UnlockRegion(h, o, l);
  }
  uint8_t NetWareLogPhysicalRecord(uint16_t h, uint32_t o, uint32_t l, uint8_t f,
                                   uint16_t t) override {
    log_.push_back({NetWareLog, h, o, l, t});
    if (!NetWareAnswers.empty()) {
      const uint8_t code = NetWareAnswers.front();
      NetWareAnswers.pop_front();
      return code;
    }
    return PlatformWrapper::NetWareLogPhysicalRecord(h, o, l, f, t);
  }
  uint8_t NetWareClearPhysicalRecord(uint16_t h, uint32_t o, uint32_t l) override {
    log_.push_back({NetWareClear, h, o, l, 0});
    return PlatformWrapper::NetWareClearPhysicalRecord(h, o, l);
  }
  uint8_t NetWareRequest(uint8_t f, std::span<const uint8_t> q, std::span<uint8_t> r) override {
    ++netWareRequests_;
    return PlatformWrapper::NetWareRequest(f, q, r);
  }
  uint16_t IoctlIsRemoteDrive(uint8_t drive, uint16_t& attributes) override {
    drivesAsked_.push_back(drive);
    if (drive == RemoteDrive) {
      attributes = 0x1000;
      return platform::DosOk;
    }
    return PlatformWrapper::IoctlIsRemoteDrive(drive, attributes);
  }

  const std::vector<Request>& Log() const { return log_; }
  size_t Count(Kind kind) const {
    size_t n = 0;
    for (const Request& r : log_) n += r.What == kind ? 1 : 0;
    return n;
  }
  void ClearLog() { log_.clear(); }
  int NetWareRequests() const { return netWareRequests_; }
  const std::vector<uint8_t>& DrivesAsked() const { return drivesAsked_; }

  int DosLockAnswer = -1;                         // answer of every 5C00h; -1 = the station's
  uint16_t SharingRetryAnswer = platform::DosOk;  // answer of 440Bh, if not DosOk
  std::deque<uint8_t> NetWareAnswers;             // answers of BCh before the station's own
  uint8_t RemoteDrive = 0;                        // 1 = A:, ...; 0 = none scripted

 private:
  std::vector<Request> log_;
  int netWareRequests_ = 0;
  std::vector<uint8_t> drivesAsked_;
};

// Brings the engine to "uninitialised, nothing installed" with a clean
// status, without touching a platform: tests build a fresh platform each.
inline void ForgetEngineState() {
  ResetEngineState();
  ResetIsamStatus();
}

// A station (HostPlatform on a temporary directory, drive C:) under a fake
// clock and a lock log, made the service table; the engine state is forgotten before and
// the engine shut down after each test. Derived fixtures may put further
// wrappers on top with UseServices.
class EngineTest : public platform_test::StationTest {
 protected:
  explicit EngineTest(platform::HostOptions options = platform::HostOptions())
      : platform_test::StationTest(options), clock(host), probe(clock) {
    ForgetEngineState();
    UseServices(probe);
    // Calibrated once on the fake clock, so that no test waits for real.
    if (IsamModule.DelayLoopCount == -1) WaitMs(0);
  }
  ~EngineTest() override {
    if (Engine.EngineReady) BTExitIsam();
    EmsHeapExit();  // a test that started it leaves nothing behind
    ForgetEngineState();
    platform::SetServices(nullptr);
  }

  void UseServices(platform::Platform& top) { platform::SetServices(&top); }

  // The DOS name of a file in the test directory.
  static std::string DosName(const std::string& name) { return "C:\\" + name; }
  std::string HostName(const std::string& name) const { return dir / name; }

  platform::Heap& Heap() { return host.GetHeap(); }

  // What OpenWithEveryHeapShortage met.
  struct HeapShortage {
    std::vector<int16_t> Errors;  // of the refused opens, in the order met, each run once
    uint32_t Refused = 0;         // the heap sizes at which the open was refused
  };
  // Opens C:\<name> (shared or not) with only `left` bytes of the heap free,
  // for `left` from 0 up, a granule at a time, until the open succeeds; that
  // open is closed again. Every open gives back all the heap it took, and a
  // refused one leaves the caller's reference as it was.
  HeapShortage OpenWithEveryHeapShortage(const std::string& name, bool shared) {
    HeapShortage shortage;
    IsamFileBlock untouchedRecord{};
    IsamFileBlock* const untouched = &untouchedRecord;
    for (uint32_t left = 0;; left += platform::Heap::Granule) {
      if (left > Heap().MemAvail()) {
        ADD_FAILURE() << "the open never succeeds";
        break;
      }
      const uint32_t filler = Heap().MemAvail() - left;
      void* block = Heap().GetMem(filler);
      if (block == nullptr) {
        ADD_FAILURE() << "no block of " << filler << " bytes to leave " << left;
        break;
      }
      const uint32_t before = Heap().MemAvail();
      IsamFileBlock* fb = untouched;
      BTOpenFileBlock(fb, DosName(name), false, false, false, shared);
      const bool opened = IsamOK;
      const int16_t error = IsamError;
      if (opened) BTCloseFileBlock(fb);
      EXPECT_EQ(Heap().MemAvail(), before) << "with " << left << " bytes left";
      Heap().FreeMem(block, filler);
      if (opened) break;
      EXPECT_EQ(fb, untouched) << "with " << left << " bytes left";
      if (shortage.Errors.empty() || shortage.Errors.back() != error) {
        shortage.Errors.push_back(error);
      }
      ++shortage.Refused;
    }
    return shortage;
  }

  platform::HostPlatform& host = station;  // the station, as the engine's tests name it
  FakeClockPlatform clock;
  ProbePlatform probe;
};

}  // namespace isam_test
