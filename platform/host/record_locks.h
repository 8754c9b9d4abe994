// DOS record locks (function 5Ch) and the NetWare physical-record locks that
// share them.
//
// A lock is an open-file-description lock on the open file's descriptor, so
// it belongs to that open file (and its duplicate handles), is kept when
// other opens of the file close, and excludes every other open, also of the
// same station. The open file also keeps a list of its regions, for DOS's
// rules that POSIX does not have:
// - a lock that overlaps a region already locked, also by the same open file,
//   is refused (33);
// - an unlock must name exactly a region this open file locked (else 33);
// - a lock of length 0 locks nothing and succeeds, and so does its unlock
//   (it never becomes a lock of the whole file).
// A descriptor the host opened only for reading can hold shared locks only;
// they then exclude other opens' locks but not other read-only opens' locks.
#pragma once

#include <cstdint>

#include "platform/host/open_file.h"

namespace platform {

// Answers DosOk, DosLockViolation, or the DOS form of a host failure.
[[nodiscard]] uint16_t LockRecord(OpenFile& file, uint32_t offset, uint32_t length);
[[nodiscard]] uint16_t UnlockRecord(OpenFile& file, uint32_t offset, uint32_t length);

// Gives up the open file's locks in the bookkeeping of its station (the host
// drops the locks themselves when the descriptor closes).
void ForgetRecordLocks(OpenFile& file);

// Whether a read or write of [offset, offset + count) through `file` must
// first test for another open's lock: always for a deny-none open; for a
// compatibility open (no other station can have the file open) only when
// another handle of the station holds a lock on the file.
inline bool NeedsLockTest(const OpenFile& file) {
  if (file.Device || file.Share == nullptr) return false;
  if (file.DenyNone) return true;
  return file.Share->RecordLocks > static_cast<int>(file.Locks.size());
}

// Answers 0 and sets conflict when another open holds a lock on a byte of the
// range; else the errno of the test.
[[nodiscard]] int TestRecordConflict(const OpenFile& file, uint32_t offset, uint32_t count,
                                     bool& conflict);

}  // namespace platform
