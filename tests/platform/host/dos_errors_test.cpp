#include "platform/host/dos_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace platform {
namespace {

TEST(DosErrorFromErrno, MapsHostErrorsToDosCodes) {
  struct Case {
    int Errno;
    HostRequest Request;
    bool DirectoryMissing;
    uint16_t Code;
    bool Critical;
    uint8_t CriticalCode;
  };
  const Case cases[] = {
      {0, HostRequest::Name, false, DosOk, false, 0},
      {ENOENT, HostRequest::Name, false, DosFileNotFound, false, 0},
      {ENOENT, HostRequest::Name, true, DosPathNotFound, false, 0},
      {ENOTDIR, HostRequest::Name, false, DosPathNotFound, false, 0},
      {ENAMETOOLONG, HostRequest::Name, false, DosPathNotFound, false, 0},
      {EMFILE, HostRequest::Name, false, DosTooManyOpenFiles, false, 0},
      {ENFILE, HostRequest::Name, false, DosTooManyOpenFiles, false, 0},
      {EACCES, HostRequest::Name, false, DosAccessDenied, false, 0},
      {EPERM, HostRequest::Write, false, DosAccessDenied, false, 0},
      {EROFS, HostRequest::Write, false, DosAccessDenied, false, 0},
      {EISDIR, HostRequest::Name, false, DosAccessDenied, false, 0},
      {EBADF, HostRequest::Read, false, DosInvalidHandle, false, 0},
      {ENOMEM, HostRequest::Name, false, DosInsufficientMemory, false, 0},
      {EEXIST, HostRequest::Name, false, DosFileExists, false, 0},
      {EAGAIN, HostRequest::Lock, false, DosLockViolation, false, 0},
      {EACCES, HostRequest::Lock, false, DosLockViolation, false, 0},
      {EAGAIN, HostRequest::Share, false, DosSharingViolation, false, 0},
      {EINVAL, HostRequest::Write, false, DosInvalidFunction, false, 0},
      {EIO, HostRequest::Read, false, DosReadFault, true, CritReadFault},
      {EIO, HostRequest::Write, false, DosWriteFault, true, CritWriteFault},
      {ENOMEDIUM, HostRequest::Read, false, DosDriveNotReady, true, CritDriveNotReady},
      {ENXIO, HostRequest::Name, false, DosDriveNotReady, true, CritDriveNotReady},
      {ENODEV, HostRequest::Name, false, DosDriveNotReady, true, CritDriveNotReady},
      {ESTALE, HostRequest::Write, false, DosDriveNotReady, true, CritDriveNotReady},
      {ENOTCONN, HostRequest::Read, false, DosDriveNotReady, true, CritDriveNotReady},
      {EHOSTDOWN, HostRequest::Read, false, DosDriveNotReady, true, CritDriveNotReady},
      {ENETDOWN, HostRequest::Read, false, DosDriveNotReady, true, CritDriveNotReady},
      {EPROTO, HostRequest::Read, false, DosGeneralFailure, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "errno " << c.Errno << " request " << int(c.Request));
    const DosFailure failure = DosErrorFromErrno(c.Errno, c.Request, c.DirectoryMissing);
    EXPECT_EQ(failure.Code, c.Code);
    EXPECT_EQ(failure.Critical, c.Critical);
    if (c.Critical) {
      EXPECT_EQ(failure.CriticalCode, c.CriticalCode);
      EXPECT_EQ(failure.Code, c.CriticalCode + CriticalCodeBase);
    }
  }
}

}  // namespace
}  // namespace platform
