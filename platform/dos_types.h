// DOS-shaped values shared by every layer above the platform: error codes
// and the class, action and locus function 59h reports with each, access
// bytes, critical-error codes and actions, interrupt vectors, date and time
// records. Nothing here depends on the host.
#pragma once

#include <cstdint>

namespace platform {

// DOS error codes, as INT 21h returns them in AX with the carry flag set and as
// function 59h reports them.
enum DosErrorCode : uint16_t {
  DosOk = 0,
  DosInvalidFunction = 1,
  DosFileNotFound = 2,
  DosPathNotFound = 3,
  DosTooManyOpenFiles = 4,
  DosAccessDenied = 5,
  DosInvalidHandle = 6,
  DosInsufficientMemory = 8,
  DosInvalidAccessCode = 12,
  DosInvalidData = 13,
  DosInvalidDrive = 15,
  DosNoMoreFiles = 18,
  DosWriteProtected = 19,
  DosDriveNotReady = 21,
  DosWriteFault = 29,
  DosReadFault = 30,
  DosGeneralFailure = 31,
  DosSharingViolation = 32,
  DosLockViolation = 33,
  DosFileExists = 80,
  DosFailOnInt24 = 83,    // a critical-error handler answered "fail"
  DosNegativeSeek = 131,  // a seek to a position before the start (or past 4 GiB - 1)
};

// The critical-error code of a request that meets a critical error is the
// extended error code minus this.
constexpr uint16_t CriticalCodeBase = 19;

// Access byte of DOS open (function 3Dh): access in bits 0-2, sharing mode in
// bits 4-6, no-inherit in bit 7.
enum : uint8_t {
  AccessReadOnly = 0x00,
  AccessWriteOnly = 0x01,
  AccessReadWrite = 0x02,
  ShareCompatibility = 0x00,
  ShareDenyAll = 0x10,
  ShareDenyWrite = 0x20,
  ShareDenyRead = 0x30,
  ShareDenyNone = 0x40,
  NoInherit = 0x80,
};

// File attributes (functions 3Ch and 4300h). AttributeDevice is what DOS
// keeps for a device in its own tables: 4300h answers it for a name that
// leads to neither a file nor a directory.
enum FileAttribute : uint16_t {
  AttributeReadOnly = 0x01,
  AttributeHidden = 0x02,
  AttributeSystem = 0x04,
  AttributeVolumeLabel = 0x08,
  AttributeDirectory = 0x10,
  AttributeArchive = 0x20,
  AttributeDevice = 0x40,
};

// Seek methods of function 42h.
enum SeekMethod : uint8_t { SeekFromStart = 0, SeekFromCurrent = 1, SeekFromEnd = 2 };

// Critical-error codes, the low byte of DI that DOS hands the INT 24h handler.
// The extended error code of the failing request is the critical code + 19.
enum CriticalCode : uint8_t {
  CritWriteProtected = 0x00,
  CritUnknownUnit = 0x01,
  CritDriveNotReady = 0x02,
  CritUnknownCommand = 0x03,
  CritCrcError = 0x04,
  CritBadRequestLength = 0x05,
  CritSeekError = 0x06,
  CritUnknownMedia = 0x07,
  CritSectorNotFound = 0x08,
  CritPrinterOutOfPaper = 0x09,
  CritWriteFault = 0x0A,
  CritReadFault = 0x0B,
  CritGeneralFailure = 0x0C,
  CritSharingViolation = 0x0D,
  CritLockViolation = 0x0E,
};

// What an INT 24h handler answers.
enum class CriticalAction : uint8_t { Ignore = 0, Retry = 1, Abort = 2, Fail = 3 };

// Error classes of function 59h.
enum ErrorClass : uint8_t {
  ClassOutOfResource = 0x01,
  ClassTemporary = 0x02,
  ClassAuthorization = 0x03,
  ClassInternal = 0x04,
  ClassHardwareFailure = 0x05,
  ClassSystemFailure = 0x06,
  ClassApplication = 0x07,
  ClassNotFound = 0x08,
  ClassBadFormat = 0x09,
  ClassLocked = 0x0A,
  ClassMedia = 0x0B,
  ClassAlreadyExists = 0x0C,
  ClassUnknown = 0x0D,
};

// Suggested actions of function 59h.
enum ErrorAction : uint8_t {
  ActionRetry = 0x01,
  ActionDelayRetry = 0x02,
  ActionReenterInput = 0x03,
  ActionAbortCleanly = 0x04,
  ActionAbortAtOnce = 0x05,
  ActionIgnore = 0x06,
  ActionRetryAfterUser = 0x07,
};

// Where the error happened (function 59h).
enum ErrorLocus : uint8_t {
  LocusUnknown = 0x01,
  LocusBlockDevice = 0x02,
  LocusNetwork = 0x03,
  LocusSerialDevice = 0x04,
  LocusMemory = 0x05,
};

// What the INT 24h handler is given about the failing request.
struct CriticalError {
  uint8_t Code = 0;      // CriticalCode
  uint8_t Drive = 0;     // 0 = A:, 1 = B:, ...
  bool Writing = false;  // the request was writing
};

// Function 59h: extended error information of the last failed request.
struct ExtendedError {
  uint16_t Code = 0;   // DOS error code
  uint8_t Class = 0;   // ErrorClass
  uint8_t Action = 0;  // suggested action
  uint8_t Locus = 0;   // 1 unknown, 2 block device, 3 network, 4 serial device, 5 memory
};

// Class, action and locus of a DOS error code, as function 59h reports them.
[[nodiscard]] ExtendedError ExtendedErrorFor(uint16_t code);

// The extended error that goes with critical-error code `criticalCode`
// (the extended code is the critical code + 19).
[[nodiscard]] ExtendedError ExtendedErrorForCritical(uint8_t criticalCode);

// An interrupt vector, segment:offset as one 32-bit value (segment in the high
// word); 0 is 0:0, an empty vector.
using FarPtr = uint32_t;

// The vectors the program and its modules hook or call through: the
// critical-error handler's (interrupt 24h) and the expanded-memory
// manager's (interrupt 67h, 0:0 without a manager).
constexpr uint8_t CriticalErrorVector = 0x24;
constexpr uint8_t ExpandedMemoryVector = 0x67;

// A critical-error handler placed in the interrupt table (entry 24h). It may
// answer DOS itself or pass on to the handler it replaced, by calling
// Platform::CallCriticalHandler with the vector it saved.
using CriticalHandler = CriticalAction (*)(const CriticalError& error);

struct DosVersion {
  uint8_t Major = 6;
  uint8_t Minor = 22;
  uint16_t Word() const { return static_cast<uint16_t>(Major * 256 + Minor); }
};

struct DosDate {  // function 2Ah
  uint16_t Year = 1980;
  uint8_t Month = 1;      // 1 .. 12
  uint8_t Day = 1;        // 1 .. 31
  uint8_t DayOfWeek = 0;  // 0 = Sunday
};

struct DosTime {  // function 2Ch
  uint8_t Hour = 0;
  uint8_t Minute = 0;
  uint8_t Second = 0;
  uint8_t Hundredths = 0;
};

// A file's time stamp as the DOS directory keeps it (function 5700h): local
// time, seconds in steps of two.
struct FileStamp {
  uint16_t Year = 1980;
  uint8_t Month = 1;
  uint8_t Day = 1;
  uint8_t Hour = 0;
  uint8_t Minute = 0;
  uint8_t Second = 0;
};

}  // namespace platform
