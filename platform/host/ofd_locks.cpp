#include "platform/host/ofd_locks.h"

#include <fcntl.h>

#include <cerrno>

namespace platform {

namespace {

struct flock Describe(LockKind kind, uint64_t offset, uint64_t length) {
  struct flock lock {};
  lock.l_type = kind == LockKind::Shared      ? F_RDLCK
                : kind == LockKind::Exclusive ? F_WRLCK
                                              : F_UNLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;  // required for open-file-description locks
  return lock;
}

}  // namespace

int SetOfdLock(int fd, LockKind kind, uint64_t offset, uint64_t length) {
  struct flock lock = Describe(kind, offset, length);
  while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int TestOfdLock(int fd, LockKind kind, uint64_t offset, uint64_t length, bool& conflict) {
  struct flock lock = Describe(kind, offset, length);
  while (::fcntl(fd, F_OFD_GETLK, &lock) != 0) {
    if (errno != EINTR) return errno;
  }
  conflict = lock.l_type != F_UNLCK;
  return 0;
}

}  // namespace platform
