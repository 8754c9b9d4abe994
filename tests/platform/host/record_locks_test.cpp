// DOS record locks and NetWare physical-record locks: the rules within one
// station and between real processes, and mandatory locks on reads and writes.
#include "platform/host/record_locks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/platform/host_test_support.h"

namespace platform {
namespace {

using platform_test::OtherStation;
using platform_test::StationOptions;
using platform_test::StationTest;
using platform_test::TempDir;
using platform_test::WriteHostFile;

constexpr uint8_t DenyNone = AccessReadWrite | ShareDenyNone | NoInherit;

using RecordLocks = StationTest;

TEST_F(RecordLocks, RulesWithinOneStation) {
  WriteHostFile(dir / "L.DAT", std::string(200, 'x'));
  uint16_t h = 0, other = 0, dup = 0;
  ASSERT_EQ(station.Open("C:\\L.DAT", DenyNone, h), DosOk);
  ASSERT_EQ(station.Open("C:\\L.DAT", DenyNone, other), DosOk);
  ASSERT_EQ(station.LockRegion(h, 100, 10), DosOk);
  ASSERT_EQ(station.Duplicate(h, dup), DosOk);

  struct Case {
    const char* What;
    bool Lock;  // else unlock
    uint16_t* Handle;
    uint32_t Offset;
    uint32_t Length;
    uint16_t Code;
  };
  const Case cases[] = {
      {"overlap with the handle's own lock", true, &h, 105, 10, DosLockViolation},
      {"the same region again", true, &h, 100, 10, DosLockViolation},
      {"overlap through a duplicate", true, &dup, 95, 6, DosLockViolation},
      {"overlap through another open", true, &other, 109, 1, DosLockViolation},
      {"adjacent region", true, &h, 110, 5, DosOk},
      {"adjacent below, other open", true, &other, 90, 10, DosOk},
      {"length 0 locks nothing", true, &h, 50, 0, DosOk},
      {"the region length 0 named is free", true, &other, 45, 10, DosOk},
      {"unlock of a length 0 lock", false, &h, 50, 0, DosOk},
      {"unlock must name the exact region", false, &h, 100, 5, DosLockViolation},
      {"unlock of a larger region", false, &h, 100, 15, DosLockViolation},
      {"unlock of another open's region", false, &h, 90, 10, DosLockViolation},
      {"unlock of a region never locked", false, &h, 0, 1, DosLockViolation},
      {"exact unlock", false, &h, 100, 10, DosOk},
      {"unlocked twice", false, &h, 100, 10, DosLockViolation},
      {"the region is free again", true, &other, 100, 10, DosOk},
      {"a duplicate unlocks what its original locked", false, &dup, 110, 5, DosOk},
      {"lock beyond 4 GiB", true, &h, 0xFFFFFFF0u, 0xFFFFFFFFu, DosOk},
      {"invalid handle", true, nullptr, 0, 1, DosInvalidHandle},
      {"device handle", true, nullptr, 0, 1, DosAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    uint16_t handle = c.Handle ? *c.Handle : (c.Code == DosInvalidHandle ? 99 : 0);
    const uint16_t code = c.Lock ? station.LockRegion(handle, c.Offset, c.Length)
                                 : station.UnlockRegion(handle, c.Offset, c.Length);
    EXPECT_EQ(code, c.Code);
    if (code == DosLockViolation) {
      EXPECT_EQ(station.GetExtendedError().Class, ClassLocked);
    }
  }
  EXPECT_EQ(station.Close(dup), DosOk);
  EXPECT_EQ(station.Close(h), DosOk);
  EXPECT_EQ(station.Close(other), DosOk);
}

// Another station that opens C:\L.DAT deny-none and runs commands from the
// parent: 'l' locks 100..109, 'u' unlocks it, 'n' takes the same region with
// a NetWare lock, 'c' clears it; each answers '0' on success, 'v' for a lock
// violation (or a NetWare failure), '?' for anything else. The station ends
// when the channel closes.
std::unique_ptr<OtherStation> LockingStation(const TempDir& dir) {
  return std::make_unique<OtherStation>([&dir](OtherStation::Channel& channel) {
    HostPlatform station(StationOptions(dir));
    uint16_t handle = 0;
    if (station.Open("C:\\L.DAT", DenyNone, handle) != DosOk) return 1;
    channel.Send('o');
    for (char command = channel.Receive(); command != 0; command = channel.Receive()) {
      unsigned result = DosInvalidFunction;
      if (command == 'l') result = station.LockRegion(handle, 100, 10);
      if (command == 'u') result = station.UnlockRegion(handle, 100, 10);
      if (command == 'n') {
        result =
            station.NetWareLogPhysicalRecord(handle, 100, 10, 1, 0) == 0 ? DosOk : DosLockViolation;
      }
      if (command == 'c') {
        result =
            station.NetWareClearPhysicalRecord(handle, 100, 10) == 0 ? DosOk : DosLockViolation;
      }
      channel.Send(result == DosOk ? '0' : result == DosLockViolation ? 'v' : '?');
    }
    return station.Close(handle) == DosOk ? 0 : 2;
  });
}

TEST(RecordLocksBetweenStations, ALockExcludesTheOtherStation) {
  TempDir dir;
  WriteHostFile(dir / "L.DAT", std::string(200, 'x'));
  auto other = LockingStation(dir);
  ASSERT_EQ(other->Receive(), 'o');
  HostPlatform station(StationOptions(dir));
  uint16_t h = 0;
  ASSERT_EQ(station.Open("C:\\L.DAT", DenyNone, h), DosOk);

  other->Send('l');
  ASSERT_EQ(other->Receive(), '0');
  EXPECT_EQ(station.LockRegion(h, 105, 1), DosLockViolation);
  EXPECT_EQ(station.LockRegion(h, 0, 0xFFFFFFFFu), DosLockViolation);
  EXPECT_EQ(station.LockRegion(h, 110, 5), DosOk);
  other->Send('u');
  ASSERT_EQ(other->Receive(), '0');
  EXPECT_EQ(station.LockRegion(h, 100, 10), DosOk);
  other->Send('l');
  EXPECT_EQ(other->Receive(), 'v');
  EXPECT_EQ(station.Close(h), DosOk);
  // The parent's close gave its locks up.
  other->Send('l');
  EXPECT_EQ(other->Receive(), '0');
  EXPECT_EQ(other->Wait(), 0);
}

TEST(RecordLocksBetweenStations, ALockSurvivesTheCloseOfAnotherHandle) {
  TempDir dir;
  WriteHostFile(dir / "L.DAT", std::string(200, 'x'));
  auto other = LockingStation(dir);
  ASSERT_EQ(other->Receive(), 'o');
  HostPlatform station(StationOptions(dir));
  uint16_t locker = 0, second = 0;
  ASSERT_EQ(station.Open("C:\\L.DAT", DenyNone, locker), DosOk);
  ASSERT_EQ(station.Open("C:\\L.DAT", DenyNone, second), DosOk);
  ASSERT_EQ(station.LockRegion(locker, 100, 10), DosOk);
  ASSERT_EQ(station.Close(second), DosOk);
  other->Send('l');
  EXPECT_EQ(other->Receive(), 'v');  // still locked
  ASSERT_EQ(station.Close(locker), DosOk);
  other->Send('l');
  EXPECT_EQ(other->Receive(), '0');
}

TEST(RecordLocksBetweenStations, NetWareAndDosLocksExcludeEachOther) {
  TempDir dir;
  WriteHostFile(dir / "L.DAT", std::string(200, 'x'));
  auto other = LockingStation(dir);
  ASSERT_EQ(other->Receive(), 'o');
  HostPlatform station(StationOptions(dir));
  uint16_t h = 0;
  ASSERT_EQ(station.Open("C:\\L.DAT", DenyNone, h), DosOk);

  other->Send('n');  // the other station locks through the NetWare shell
  ASSERT_EQ(other->Receive(), '0');
  EXPECT_EQ(station.LockRegion(h, 100, 1), DosLockViolation);
  EXPECT_EQ(station.NetWareLogPhysicalRecord(h, 109, 5, 1, 0), 0xFF);
  EXPECT_EQ(station.NetWareLogPhysicalRecord(h, 100, 10, 1, 2), 0xFF);  // waits two ticks
  other->Send('c');
  ASSERT_EQ(other->Receive(), '0');
  EXPECT_EQ(station.NetWareLogPhysicalRecord(h, 100, 10, 1, 0), 0x00);
  other->Send('l');  // and a DOS lock meets the NetWare one
  EXPECT_EQ(other->Receive(), 'v');
  EXPECT_EQ(station.NetWareClearPhysicalRecord(h, 100, 10), 0x00);
  EXPECT_EQ(station.NetWareClearPhysicalRecord(h, 100, 10), 0xFF);
  other->Send('l');
  EXPECT_EQ(other->Receive(), '0');
  // A lock that the other station gives up during the wait is taken.
  other->Send('u');
  other->Send('n');
  ASSERT_EQ(other->Receive(), '0');
  ASSERT_EQ(other->Receive(), '0');
  other->Send('c');  // released while this station waits (up to 100 ticks)
  EXPECT_EQ(station.NetWareLogPhysicalRecord(h, 100, 10, 1, 100), 0x00);
  EXPECT_EQ(other->Receive(), '0');
  EXPECT_EQ(station.Close(h), DosOk);
}

// ---- Mandatory locks --------------------------------------------------------

int criticalCalls = 0;
CriticalError lastCritical;
CriticalAction NotingHandler(const CriticalError& error) {
  ++criticalCalls;
  lastCritical = error;
  return CriticalAction::Fail;
}
CriticalAction RetryingHandler(const CriticalError& error) {
  ++criticalCalls;
  lastCritical = error;
  return CriticalAction::Retry;
}

TEST(MandatoryLocks, ReadsAndWritesIntoAnotherStationsLockFailThroughTheCriticalPath) {
  TempDir dir;
  WriteHostFile(dir / "L.DAT", std::string(200, 'x'));
  auto other = LockingStation(dir);
  ASSERT_EQ(other->Receive(), 'o');
  other->Send('l');
  ASSERT_EQ(other->Receive(), '0');

  HostPlatform station(StationOptions(dir));
  station.SetVector(0x24, station.RegisterCriticalHandler(NotingHandler));
  uint16_t h = 0;
  ASSERT_EQ(station.Open("C:\\L.DAT", DenyNone, h), DosOk);
  char buffer[20];
  uint16_t n = 0;
  uint32_t position = 0;
  struct Case {
    uint32_t At;
    uint16_t Count;
    bool Write;
    uint16_t Code;
  };
  const Case cases[] = {
      {90, 10, false, DosOk},  {90, 11, false, DosFailOnInt24}, {109, 5, false, DosFailOnInt24},
      {110, 20, false, DosOk}, {100, 1, true, DosFailOnInt24},  {99, 1, true, DosOk},
      {150, 0, false, DosOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.At << "+" << c.Count << (c.Write ? " write" : " read"));
    criticalCalls = 0;
    ASSERT_EQ(station.Seek(h, SeekFromStart, static_cast<int32_t>(c.At), position), DosOk);
    const uint16_t code =
        c.Write ? station.Write(h, "y", c.Count, n) : station.Read(h, buffer, c.Count, n);
    EXPECT_EQ(code, c.Code);
    if (c.Code == DosFailOnInt24) {
      EXPECT_EQ(criticalCalls, 1);
      EXPECT_EQ(lastCritical.Code, CritLockViolation);
      EXPECT_EQ(lastCritical.Drive, 2);
      EXPECT_EQ(lastCritical.Writing, c.Write);
      EXPECT_EQ(station.GetExtendedError().Code, DosLockViolation);
      EXPECT_EQ(station.GetExtendedError().Class, ClassLocked);
      // A failed transfer leaves the position where it was.
      ASSERT_EQ(station.Seek(h, SeekFromCurrent, 0, position), DosOk);
      EXPECT_EQ(position, c.At);
    } else {
      EXPECT_EQ(criticalCalls, 0);
    }
  }
  // A handler that answers Retry gets the request again a few times.
  station.SetVector(0x24, station.RegisterCriticalHandler(RetryingHandler));
  criticalCalls = 0;
  ASSERT_EQ(station.Seek(h, SeekFromStart, 100, position), DosOk);
  EXPECT_EQ(station.Read(h, buffer, 1, n), DosFailOnInt24);
  EXPECT_EQ(criticalCalls, 1 + MaxCriticalRetries);
  // Once the lock is gone the read works.
  other->Send('u');
  ASSERT_EQ(other->Receive(), '0');
  EXPECT_EQ(station.Read(h, buffer, 10, n), DosOk);
  EXPECT_EQ(n, 10);
  EXPECT_EQ(station.Close(h), DosOk);
}

TEST(MandatoryLocks, CompatibilityHandlesMeetTheStationsOtherHandlesLocks) {
  TempDir dir;
  WriteHostFile(dir / "C.DAT", std::string(100, 'x'));
  HostPlatform station(StationOptions(dir));
  uint16_t locker = 0, reader = 0;
  ASSERT_EQ(station.Open("C:\\C.DAT", AccessReadWrite, locker), DosOk);
  ASSERT_EQ(station.Open("C:\\C.DAT", AccessReadWrite, reader), DosOk);
  char buffer[10];
  uint16_t n = 0;
  ASSERT_EQ(station.LockRegion(locker, 0, 10), DosOk);
  EXPECT_EQ(station.Read(reader, buffer, 10, n), DosFailOnInt24);
  EXPECT_EQ(station.Read(locker, buffer, 10, n), DosOk);  // its own lock does not stop it
  ASSERT_EQ(station.UnlockRegion(locker, 0, 10), DosOk);
  EXPECT_EQ(station.Read(reader, buffer, 10, n), DosOk);
  EXPECT_EQ(station.Close(locker), DosOk);
  EXPECT_EQ(station.Close(reader), DosOk);
}

Platform* closingStation = nullptr;
uint16_t closingHandle = 0;
CriticalAction ClosingHandler(const CriticalError&) {
  (void)closingStation->Close(closingHandle);
  return CriticalAction::Retry;
}

TEST(MandatoryLocks, AHandlerThatClosesTheHandleEndsTheRequestSafely) {
  TempDir dir;
  WriteHostFile(dir / "C.DAT", std::string(100, 'x'));
  HostPlatform station(StationOptions(dir));
  uint16_t locker = 0, reader = 0;
  ASSERT_EQ(station.Open("C:\\C.DAT", AccessReadWrite, locker), DosOk);
  ASSERT_EQ(station.Open("C:\\C.DAT", AccessReadWrite, reader), DosOk);
  ASSERT_EQ(station.LockRegion(locker, 0, 10), DosOk);
  closingStation = &station;
  closingHandle = reader;
  station.SetVector(0x24, station.RegisterCriticalHandler(ClosingHandler));
  char buffer[10];
  uint16_t n = 0;
  EXPECT_EQ(station.Read(reader, buffer, 10, n), DosInvalidHandle);
  EXPECT_EQ(station.Close(reader), DosInvalidHandle);
  EXPECT_EQ(station.Close(locker), DosOk);
}

}  // namespace
}  // namespace platform
