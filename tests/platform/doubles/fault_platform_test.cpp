// The fault-injecting platform over a real host platform.
#include "platform/doubles/fault_platform.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/platform/host_test_support.h"

namespace platform {
namespace {

using platform_test::HostFileExists;
using platform_test::ReadHostFile;
using platform_test::StationTest;
using platform_test::WriteHostFile;

class FaultPlatformTest : public StationTest {
 protected:
  FaultPlatformTest() : faults(station) {}

  uint16_t WriteText(uint16_t handle, const std::string& text, uint16_t& taken) {
    return faults.Write(handle, text.data(), static_cast<uint16_t>(text.size()), taken);
  }

  FaultPlatform faults;
};

TEST_F(FaultPlatformTest, NthRequestFailsOnceOrPersistently) {
  WriteHostFile(dir / "F.DAT", "abc");
  struct Case {
    bool Persistent;
    const char* Outcomes;  // of five opens: '.' success, 'x' the injected failure
  };
  const Case cases[] = {{false, "..x.."}, {true, "..xxx"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Persistent);
    faults.ClearFaults();
    faults.FailRequest(RequestKind::Open, 3, DosTooManyOpenFiles, c.Persistent);
    std::string outcomes;
    for (int i = 0; i < 5; ++i) {
      uint16_t h = 0;
      const uint16_t code = faults.Open("C:\\F.DAT", AccessReadOnly | ShareDenyNone, h);
      outcomes += code == DosOk ? '.' : code == DosTooManyOpenFiles ? 'x' : '?';
      if (code == DosOk) {
        EXPECT_EQ(faults.Close(h), DosOk);
      } else {
        EXPECT_EQ(faults.GetExtendedError().Code, DosTooManyOpenFiles);
        EXPECT_EQ(faults.GetExtendedError().Class, ClassOutOfResource);
      }
    }
    EXPECT_EQ(outcomes, c.Outcomes);
  }
  // A failure of the real platform afterwards reports its own extended error.
  uint16_t h = 0;
  faults.ClearFaults();
  EXPECT_EQ(faults.Open("C:\\MISSING.DAT", AccessReadOnly, h), DosFileNotFound);
  EXPECT_EQ(faults.GetExtendedError().Code, DosFileNotFound);
}

TEST_F(FaultPlatformTest, CountsAndLogsRequests) {
  uint16_t h = 0, taken = 0, got = 0;
  uint32_t position = 0;
  char buffer[8];
  ASSERT_EQ(faults.Create("C:\\LOG.DAT", 0, h), DosOk);
  ASSERT_EQ(WriteText(h, "0123456789", taken), DosOk);
  ASSERT_EQ(faults.Seek(h, SeekFromStart, 4, position), DosOk);
  ASSERT_EQ(faults.Read(h, buffer, 3, got), DosOk);
  ASSERT_EQ(faults.LockRegion(h, 2, 5), DosOk);
  ASSERT_EQ(faults.UnlockRegion(h, 2, 5), DosOk);
  ASSERT_EQ(faults.Close(h), DosOk);
  EXPECT_EQ(faults.Close(h), DosInvalidHandle);

  struct Expected {
    RequestKind Kind;
    uint32_t Count;
    int64_t Offset;
    uint16_t Result;
  };
  const Expected expected[] = {
      {RequestKind::Create, 0, 0, DosOk}, {RequestKind::Write, 10, 0, DosOk},
      {RequestKind::Seek, 0, 4, DosOk},   {RequestKind::Read, 3, 4, DosOk},
      {RequestKind::Lock, 5, 2, DosOk},   {RequestKind::Unlock, 5, 2, DosOk},
      {RequestKind::Close, 0, 0, DosOk},  {RequestKind::Close, 0, 0, DosInvalidHandle},
  };
  ASSERT_EQ(faults.Log().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const LoggedRequest& entry = faults.Log()[i];
    EXPECT_EQ(entry.Kind, expected[i].Kind);
    EXPECT_EQ(entry.Handle, h);
    EXPECT_EQ(entry.Count, expected[i].Count);
    EXPECT_EQ(entry.Offset, expected[i].Offset);
    EXPECT_EQ(entry.Result, expected[i].Result);
  }
  EXPECT_EQ(faults.Log()[0].Name, "C:\\LOG.DAT");
  EXPECT_EQ(faults.Count(RequestKind::Close), 2u);
  EXPECT_EQ(faults.Count(RequestKind::Write), 1u);
  faults.ClearLog();
  EXPECT_TRUE(faults.Log().empty());
  EXPECT_EQ(faults.Count(RequestKind::Close), 0u);
}

int handlerCalls = 0;
uint8_t handlerCode = 0;
CriticalAction FailEverything(const CriticalError& error) {
  ++handlerCalls;
  handlerCode = error.Code;
  return CriticalAction::Fail;
}
CriticalAction RetryEverything(const CriticalError& error) {
  ++handlerCalls;
  handlerCode = error.Code;
  return CriticalAction::Retry;
}

TEST_F(FaultPlatformTest, CriticalErrorsRunTheInstalledHandlers) {
  const uint16_t h = OpenWith("F.DAT", "abc");
  char buffer[4];
  uint16_t got = 0;
  struct Case {
    CriticalHandler Handler;
    bool Persistent;
    uint16_t Code;
    int Calls;
  };
  const Case cases[] = {
      {FailEverything, false, DosFailOnInt24, 1},
      {RetryEverything, false, DosOk, 1},  // the retry gets through
      {RetryEverything, true, DosFailOnInt24, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Calls);
    faults.ClearFaults();
    faults.SetVector(0x24, faults.RegisterCriticalHandler(c.Handler));
    faults.CriticalRequest(RequestKind::Read, 1, CritDriveNotReady, c.Persistent);
    handlerCalls = 0;
    uint32_t position = 0;
    ASSERT_EQ(faults.Seek(h, SeekFromStart, 0, position), DosOk);
    EXPECT_EQ(faults.Read(h, buffer, 3, got), c.Code);
    EXPECT_EQ(handlerCalls, c.Calls);
    EXPECT_EQ(handlerCode, CritDriveNotReady);
    EXPECT_EQ(faults.GetExtendedError().Code, DosDriveNotReady);
  }
  EXPECT_EQ(faults.Close(h), DosOk);
}

TEST_F(FaultPlatformTest, ShortWriteTakesFewerBytesWithoutError) {
  uint16_t h = 0, taken = 0;
  ASSERT_EQ(faults.Create("C:\\S.DAT", 0, h), DosOk);
  faults.ShortWrite(2, 3);
  ASSERT_EQ(WriteText(h, "first", taken), DosOk);
  EXPECT_EQ(taken, 5);
  ASSERT_EQ(WriteText(h, "second", taken), DosOk);
  EXPECT_EQ(taken, 3);
  ASSERT_EQ(WriteText(h, "third", taken), DosOk);
  EXPECT_EQ(taken, 5);
  EXPECT_EQ(faults.Close(h), DosOk);
  EXPECT_EQ(ReadHostFile(dir / "S.DAT"), "firstsecthird");
}

TEST_F(FaultPlatformTest, PowerLossKeepsOnlyWhatWasWrittenBefore) {
  struct Case {
    uint16_t Torn;
    std::string Data;  // what the file holds afterwards
  };
  const Case cases[] = {{0, "AAAA"}, {2, "AAAABB"}, {100, "AAAABBBB"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Torn);
    faults.ClearFaults();
    WriteHostFile(dir / "OLD.DAT", "old");
    uint16_t h = 0, taken = 0;
    ASSERT_EQ(faults.Create("C:\\P.DAT", 0, h), DosOk);
    faults.PowerLoss(2, c.Torn);
    ASSERT_EQ(WriteText(h, "AAAA", taken), DosOk);
    EXPECT_FALSE(faults.PowerLost());
    ASSERT_EQ(WriteText(h, "BBBB", taken), DosOk);  // the chosen write
    EXPECT_TRUE(faults.PowerLost());
    EXPECT_EQ(taken, 4);
    ASSERT_EQ(WriteText(h, "CCCC", taken), DosOk);
    EXPECT_EQ(taken, 4);
    uint32_t position = 0;
    ASSERT_EQ(faults.Seek(h, SeekFromCurrent, 0, position), DosOk);
    EXPECT_EQ(position, 12u);  // the position moves as if everything was written
    ASSERT_EQ(faults.Seek(h, SeekFromStart, 1, position), DosOk);
    ASSERT_EQ(faults.Write(h, "", 0, taken), DosOk);  // no truncation either
    EXPECT_EQ(faults.Commit(h), DosOk);
    // Creates, deletes and truncations are answered but not applied.
    uint16_t created = 0, old = 0;
    ASSERT_EQ(faults.Create("C:\\NEW.DAT", 0, created), DosOk);
    ASSERT_EQ(WriteText(created, "lost", taken), DosOk);
    // The program's commits of such a file still work, both ways.
    uint16_t duplicate = 0;
    ASSERT_EQ(faults.Duplicate(created, duplicate), DosOk);
    EXPECT_EQ(faults.Close(duplicate), DosOk);
    EXPECT_EQ(station.Commit(created), DosOk);
    ASSERT_EQ(faults.Create("C:\\OLD.DAT", 0, old), DosOk);
    EXPECT_EQ(faults.Delete("C:\\P.DAT"), DosOk);
    EXPECT_EQ(faults.Rename("C:\\OLD.DAT", "C:\\P.DAT"), DosOk);
    EXPECT_EQ(faults.Close(created), DosOk);
    EXPECT_EQ(faults.Close(old), DosOk);
    EXPECT_EQ(faults.Close(h), DosOk);
    EXPECT_FALSE(HostFileExists(dir / "NEW.DAT"));
    EXPECT_EQ(ReadHostFile(dir / "OLD.DAT"), "old");
    EXPECT_EQ(ReadHostFile(dir / "P.DAT"), c.Data);
  }
}

TEST_F(FaultPlatformTest, WrapperCanBeTheServiceTable) {
  SetServices(&faults);
  faults.FailRequest(RequestKind::Delete, 1, DosAccessDenied);
  EXPECT_EQ(Services().Delete("C:\\ANY.DAT"), DosAccessDenied);
  EXPECT_EQ(Services().Delete("C:\\ANY.DAT"), DosFileNotFound);
  WriteHostFile(dir / "ANY.TMP", "any");
  faults.FailRequest(RequestKind::Rename, 1, DosAccessDenied);
  EXPECT_EQ(Services().Rename("C:\\ANY.TMP", "C:\\ANY.DAT"), DosAccessDenied);
  EXPECT_EQ(faults.Log().back().Name, "C:\\ANY.DAT");
  EXPECT_EQ(Services().Rename("C:\\ANY.TMP", "C:\\ANY.DAT"), DosOk);
  EXPECT_EQ(ReadHostFile(dir / "ANY.DAT"), "any");
  EXPECT_EQ(&Services().GetHeap(), &station.GetHeap());
  SetServices(nullptr);
}

}  // namespace
}  // namespace platform
