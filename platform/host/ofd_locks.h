// Byte-range locks that belong to an open file description (F_OFD_SETLK):
// they are shared by every descriptor of one open (DOS's duplicate handles),
// kept when other opens of the same file close, and seen by every process on
// the machine and, through the lock manager, on network file systems.
#pragma once

#include <cstdint>

namespace platform {

enum class LockKind : uint8_t { Shared, Exclusive, None };

// Sets (or, with None, removes) a lock on [offset, offset + length) of fd
// without waiting. Answers 0, or the errno (EAGAIN or EACCES: another open
// holds a conflicting lock). REQUIRES: length > 0.
[[nodiscard]] int SetOfdLock(int fd, LockKind kind, uint64_t offset, uint64_t length);

// Tests whether another open holds a lock on any byte of [offset, offset +
// length) that would conflict with a lock of `kind`. Answers 0 and sets
// conflict, or the errno.
[[nodiscard]] int TestOfdLock(int fd, LockKind kind, uint64_t offset, uint64_t length,
                              bool& conflict);

}  // namespace platform
