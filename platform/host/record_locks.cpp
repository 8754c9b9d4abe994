#include "platform/host/record_locks.h"

#include <algorithm>

#include "platform/host/dos_errors.h"
#include "platform/host/ofd_locks.h"

namespace platform {

namespace {

bool Overlaps(const LockedRegion& region, uint64_t offset, uint64_t length) {
  const uint64_t start = region.Offset;
  const uint64_t end = start + region.Length;
  return offset < end && start < offset + length;
}

}  // namespace

uint16_t LockRecord(OpenFile& file, uint32_t offset, uint32_t length) {
  if (length == 0) return DosOk;
  for (const LockedRegion& region : file.Locks) {
    if (Overlaps(region, offset, length)) return DosLockViolation;
  }
  const LockKind kind = file.FdWritable ? LockKind::Exclusive : LockKind::Shared;
  if (int error = SetOfdLock(file.Fd, kind, offset, length)) {
    return DosErrorFromErrno(error, HostRequest::Lock).Code;
  }
  file.Locks.push_back(LockedRegion{offset, length});
  if (file.Share != nullptr) ++file.Share->RecordLocks;
  return DosOk;
}

uint16_t UnlockRecord(OpenFile& file, uint32_t offset, uint32_t length) {
  if (length == 0) return DosOk;
  auto it = std::find_if(file.Locks.begin(), file.Locks.end(), [&](const LockedRegion& r) {
    return r.Offset == offset && r.Length == length;
  });
  if (it == file.Locks.end()) return DosLockViolation;
  if (int error = SetOfdLock(file.Fd, LockKind::None, offset, length)) {
    return DosErrorFromErrno(error, HostRequest::Lock).Code;
  }
  file.Locks.erase(it);
  if (file.Share != nullptr && file.Share->RecordLocks > 0) --file.Share->RecordLocks;
  return DosOk;
}

void ForgetRecordLocks(OpenFile& file) {
  if (file.Share != nullptr) {
    file.Share->RecordLocks -=
        std::min<int>(file.Share->RecordLocks, static_cast<int>(file.Locks.size()));
  }
  file.Locks.clear();
}

int TestRecordConflict(const OpenFile& file, uint32_t offset, uint32_t count, bool& conflict) {
  conflict = false;
  if (count == 0) return 0;
  // An exclusive test finds every lock of another open, shared ones included.
  return TestOfdLock(file.Fd, LockKind::Exclusive, offset, count, conflict);
}

}  // namespace platform
