#include "platform/dos_types.h"

namespace platform {

ExtendedError ExtendedErrorFor(uint16_t code) {
  struct Row {
    uint16_t Code;
    uint8_t Class;
    uint8_t Action;
    uint8_t Locus;
  };
  static constexpr Row Rows[] = {
      {DosInvalidFunction, ClassApplication, ActionAbortCleanly, LocusUnknown},
      {DosFileNotFound, ClassNotFound, ActionReenterInput, LocusBlockDevice},
      {DosPathNotFound, ClassNotFound, ActionReenterInput, LocusBlockDevice},
      {DosTooManyOpenFiles, ClassOutOfResource, ActionAbortCleanly, LocusUnknown},
      {DosAccessDenied, ClassAuthorization, ActionReenterInput, LocusUnknown},
      {DosInvalidHandle, ClassApplication, ActionAbortCleanly, LocusUnknown},
      {DosInsufficientMemory, ClassOutOfResource, ActionAbortCleanly, LocusMemory},
      {DosInvalidAccessCode, ClassApplication, ActionAbortCleanly, LocusUnknown},
      {DosInvalidData, ClassBadFormat, ActionAbortCleanly, LocusUnknown},
      {DosInvalidDrive, ClassNotFound, ActionReenterInput, LocusBlockDevice},
      {DosWriteProtected, ClassMedia, ActionRetryAfterUser, LocusBlockDevice},
      {DosDriveNotReady, ClassHardwareFailure, ActionRetryAfterUser, LocusBlockDevice},
      {DosWriteFault, ClassHardwareFailure, ActionAbortCleanly, LocusBlockDevice},
      {DosReadFault, ClassHardwareFailure, ActionAbortCleanly, LocusBlockDevice},
      {DosGeneralFailure, ClassUnknown, ActionAbortCleanly, LocusUnknown},
      {DosSharingViolation, ClassLocked, ActionDelayRetry, LocusBlockDevice},
      {DosLockViolation, ClassLocked, ActionDelayRetry, LocusBlockDevice},
      {DosFileExists, ClassAlreadyExists, ActionReenterInput, LocusBlockDevice},
      {DosFailOnInt24, ClassUnknown, ActionAbortCleanly, LocusUnknown},
      {DosNegativeSeek, ClassApplication, ActionAbortCleanly, LocusBlockDevice},
  };
  for (const Row& row : Rows) {
    if (row.Code == code) return ExtendedError{code, row.Class, row.Action, row.Locus};
  }
  return ExtendedError{code, ClassUnknown, ActionAbortCleanly, LocusUnknown};
}

ExtendedError ExtendedErrorForCritical(uint8_t criticalCode) {
  return ExtendedErrorFor(static_cast<uint16_t>(criticalCode + CriticalCodeBase));
}

}  // namespace platform
