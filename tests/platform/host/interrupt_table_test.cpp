#include "platform/host/interrupt_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/host/host_platform.h"

namespace platform {
namespace {

// The handlers below are plain functions, as the interrupt table keeps them;
// they note their calls here.
Platform* current = nullptr;
std::string calls;
FarPtr savedByPassOn = 0;
ExtendedError seenInHandler;

CriticalAction FailingHandler(const CriticalError& error) {
  calls += "fail(" + std::to_string(error.Code) + ")";
  return CriticalAction::Fail;
}

CriticalAction PassingOnHandler(const CriticalError& error) {
  calls += "pass(" + std::to_string(error.Code) + ")";
  seenInHandler = current->GetExtendedError();
  return current->CallCriticalHandler(savedByPassOn, error);
}

CriticalAction LoopingHandler(const CriticalError& error) {
  calls += "l";
  return current->CallCriticalHandler(current->GetVector(CriticalErrorVector), error);
}

class CriticalChainTest : public ::testing::Test {
 protected:
  CriticalChainTest() {
    HostOptions options;
    options.DrivesFromEnvironment = false;
    station = std::make_unique<HostPlatform>(options);
    current = station.get();
    calls.clear();
  }
  std::unique_ptr<HostPlatform> station;
};

TEST_F(CriticalChainTest, TableStartsWithDosValues) {
  EXPECT_EQ(station->GetVector(CriticalErrorVector), DosCriticalHandlerAddress);
  // The table alone has no expanded-memory manager; a station puts its own there.
  EXPECT_EQ(InterruptTable().GetVector(ExpandedMemoryVector), 0u);
  // The vectors a program exchanges around a child are distinct and set.
  std::set<FarPtr> seen;
  for (int n : {0x00, 0x02, 0x1B, 0x21, 0x23, 0x24, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B,
                0x3C, 0x3D, 0x3E, 0x3F, 0x75}) {
    const FarPtr vector = station->GetVector(static_cast<uint8_t>(n));
    EXPECT_NE(vector, 0u) << n;
    EXPECT_TRUE(seen.insert(vector).second) << n;
  }
  station->SetVector(0x1B, 0x12345678);
  EXPECT_EQ(station->GetVector(0x1B), 0x12345678u);
}

TEST_F(CriticalChainTest, RegisteringGivesEachHandlerItsOwnAddress) {
  const FarPtr a = station->RegisterCriticalHandler(FailingHandler);
  const FarPtr b = station->RegisterCriticalHandler(PassingOnHandler);
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_NE(a, DosCriticalHandlerAddress);
  EXPECT_EQ(station->RegisterCriticalHandler(FailingHandler), a);
}

TEST_F(CriticalChainTest, DosOwnHandlerAndUnknownAddressesFail) {
  const ExtendedError extended{DosDriveNotReady, ClassHardwareFailure, ActionRetryAfterUser,
                               LocusBlockDevice};
  EXPECT_EQ(station->RaiseCriticalError(CriticalError{CritDriveNotReady, 2, false}, extended),
            CriticalAction::Fail);
  EXPECT_EQ(station->GetExtendedError().Code, DosDriveNotReady);
  EXPECT_EQ(station->GetExtendedError().Class, ClassHardwareFailure);
  EXPECT_EQ(station->CallCriticalHandler(0xDEADBEEF, CriticalError{}), CriticalAction::Fail);
  EXPECT_EQ(station->CallCriticalHandler(0, CriticalError{}), CriticalAction::Fail);
}

TEST_F(CriticalChainTest, HandlerPassesOnToTheOneItReplaced) {
  // The program's general handler first, then one that passes on to it.
  station->SetVector(CriticalErrorVector, station->RegisterCriticalHandler(FailingHandler));
  savedByPassOn = station->GetVector(CriticalErrorVector);
  station->SetVector(CriticalErrorVector, station->RegisterCriticalHandler(PassingOnHandler));

  const ExtendedError extended{DosLockViolation, ClassLocked, ActionDelayRetry, LocusBlockDevice};
  EXPECT_EQ(station->RaiseCriticalError(CriticalError{CritLockViolation, 2, true}, extended),
            CriticalAction::Fail);
  EXPECT_EQ(calls, "pass(14)fail(14)");
  // Function 59h already tells the handler what happened.
  EXPECT_EQ(seenInHandler.Code, DosLockViolation);
  EXPECT_EQ(seenInHandler.Class, ClassLocked);
}

TEST_F(CriticalChainTest, AHandlerThatCallsItselfEndsInFail) {
  station->SetVector(CriticalErrorVector, station->RegisterCriticalHandler(LoopingHandler));
  EXPECT_EQ(station->RaiseCriticalError(CriticalError{CritDriveNotReady}, ExtendedError{}),
            CriticalAction::Fail);
  EXPECT_EQ(calls, std::string(MaxHandlerDepth, 'l'));
}

}  // namespace
}  // namespace platform
