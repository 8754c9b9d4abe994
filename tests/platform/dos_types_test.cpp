// The extended error information function 59h gives with each DOS error code.
#include "platform/dos_types.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ExtendedErrorFor, GivesClassActionAndLocus) {
  struct Case {
    uint16_t Code;
    uint8_t Class;
    uint8_t Locus;
  };
  const Case cases[] = {
      {DosFileNotFound, ClassNotFound, LocusBlockDevice},
      {DosPathNotFound, ClassNotFound, LocusBlockDevice},
      {DosTooManyOpenFiles, ClassOutOfResource, LocusUnknown},
      {DosAccessDenied, ClassAuthorization, LocusUnknown},
      {DosInsufficientMemory, ClassOutOfResource, LocusMemory},
      {DosDriveNotReady, ClassHardwareFailure, LocusBlockDevice},
      {DosSharingViolation, ClassLocked, LocusBlockDevice},
      {DosLockViolation, ClassLocked, LocusBlockDevice},
      {DosFileExists, ClassAlreadyExists, LocusBlockDevice},
      {999, ClassUnknown, LocusUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Code);
    const ExtendedError extended = ExtendedErrorFor(c.Code);
    EXPECT_EQ(extended.Code, c.Code);
    EXPECT_EQ(extended.Class, c.Class);
    EXPECT_EQ(extended.Locus, c.Locus);
    EXPECT_NE(extended.Action, 0);
  }
  EXPECT_EQ(ExtendedErrorForCritical(CritLockViolation).Code, DosLockViolation);
  EXPECT_EQ(ExtendedErrorForCritical(CritSharingViolation).Class, ClassLocked);
  EXPECT_EQ(ExtendedErrorForCritical(CritDriveNotReady).Code, DosDriveNotReady);
}

}  // namespace
}  // namespace platform
