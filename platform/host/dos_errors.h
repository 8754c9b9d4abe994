// How host failures become DOS failures.
//
// DosErrorFromErrno is the only place where an errno value is turned into a
// DOS error code. Some host errors are not plain errors on DOS but critical
// errors (a drive that is not ready, a read or write fault): those come back
// with Critical set, and the request then takes the critical-error path
// (interrupt 24h) before it answers DosFailOnInt24.
//
// ExtendedErrorFor (dos_types.h) gives the class, suggested action and locus
// that function 59h reports with the DOS error code.
#pragma once

#include <cstdint>

#include "platform/dos_types.h"

namespace platform {

// What kind of request met the host error; the same errno can mean different
// things to DOS (EAGAIN from a lock request is a lock violation, from the
// sharing lock of an open a sharing violation).
enum class HostRequest : uint8_t {
  Name,   // create, open, delete, or a name lookup
  Read,   // read, file time, seek
  Write,  // write, truncate, commit
  Lock,   // record lock or unlock
  Share,  // the sharing lock taken by an open
};

struct DosFailure {
  uint16_t Code = DosOk;     // DOS error code; for a critical error the extended code
  bool Critical = false;     // the request takes the critical-error path
  uint8_t CriticalCode = 0;  // CriticalCode, meaningful when Critical
};

// Turns errno value `error` from a request of kind `request` into its DOS form.
// directoryMissing: for ENOENT, a directory of the request's path does not
// exist (DOS then says "path not found", 3, rather than "file not found", 2).
[[nodiscard]] DosFailure DosErrorFromErrno(int error, HostRequest request,
                                           bool directoryMissing = false);

}  // namespace platform
