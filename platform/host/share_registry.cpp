#include "platform/host/share_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

constexpr uint64_t ShareLockLength = 1;

LockKind Needed(const SharedFile& file) {
  if (file.ExclusiveOpens > 0) return file.ShareFdWritable ? LockKind::Exclusive : LockKind::Shared;
  if (file.DenyNoneOpens > 0) return LockKind::Shared;
  return LockKind::None;
}

bool SameFile(const FileIdentity& id, const struct stat& st) {
  return st.st_dev == id.Device && st.st_ino == id.Inode;
}

// Whether hostPath leads to the file `id` now.
bool NameLeadsTo(const FileIdentity& id, const std::string& hostPath) {
  struct stat st;
  return ::stat(hostPath.c_str(), &st) == 0 && SameFile(id, st);
}

// Opens a descriptor of its own on the file `id`, read-write when the host
// allows it. Answers 0 or an errno (NameMoved when the name no longer leads
// to the file).
int OpenShareDescriptor(const FileIdentity& id, const std::string& hostPath, int& fd,
                        bool& writable) {
  writable = true;
  fd = ::open(hostPath.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
    writable = false;
    fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  }
  if (fd < 0) return errno == ENOENT ? NameMoved : errno;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !SameFile(id, st)) {
    ::close(fd);
    fd = -1;
    return NameMoved;
  }
  return 0;
}

// After the station's first lock on the file `id`: whether the lock holds
// the file the name leads to. A delete of another station may have taken the
// name away between the open and the lock; while the lock is held, none can.
// Answers 0, EAGAIN while another station's delete holds its guard, or
// NameMoved.
int CheckFirstLock(int fd, const FileIdentity& id, const std::string& hostPath) {
  bool deleting = false;
  if (int error =
          TestOfdLock(fd, LockKind::Exclusive, DeleteGuardOffset, ShareLockLength, deleting)) {
    return error;
  }
  if (deleting) return EAGAIN;
  return NameLeadsTo(id, hostPath) ? 0 : NameMoved;
}

}  // namespace

ShareRegistry::~ShareRegistry() {
  for (auto& [id, file] : files_) {
    if (file.ShareFd >= 0) ::close(file.ShareFd);
  }
}

int ShareRegistry::Acquire(const FileIdentity& id, const std::string& hostPath, bool exclusive,
                           SharedFile*& entry) {
  auto [it, added] = files_.try_emplace(id);
  SharedFile& file = it->second;
  if (added) {
    if (int error = OpenShareDescriptor(id, hostPath, file.ShareFd, file.ShareFdWritable)) {
      files_.erase(it);
      return error;
    }
  }
  SharedFile wanted = file;
  (exclusive ? wanted.ExclusiveOpens : wanted.DenyNoneOpens) += 1;
  const LockKind kind = Needed(wanted);
  if (kind != file.Held) {
    if (int error = SetOfdLock(file.ShareFd, kind, ShareLockOffset, ShareLockLength)) {
      if (added) {
        ::close(file.ShareFd);
        files_.erase(it);
      }
      return error == EACCES ? EAGAIN : error;
    }
  }
  if (added) {
    if (int error = CheckFirstLock(file.ShareFd, id, hostPath)) {
      ::close(file.ShareFd);  // gives the lock up with the descriptor
      files_.erase(it);
      return error;
    }
  }
  wanted.Held = kind;
  file = wanted;
  entry = &file;
  return 0;
}

void ShareRegistry::Release(const FileIdentity& id, bool exclusive) {
  auto it = files_.find(id);
  if (it == files_.end()) return;
  SharedFile& file = it->second;
  int& count = exclusive ? file.ExclusiveOpens : file.DenyNoneOpens;
  if (count > 0) --count;
  const LockKind kind = Needed(file);
  if (kind == LockKind::None) {
    ::close(file.ShareFd);  // gives the lock up with the descriptor
    files_.erase(it);
    return;
  }
  // Weakening a lock never conflicts.
  if (kind != file.Held && SetOfdLock(file.ShareFd, kind, ShareLockOffset, ShareLockLength) == 0) {
    file.Held = kind;
  }
}

SharedFile* ShareRegistry::Find(const FileIdentity& id) {
  auto it = files_.find(id);
  return it == files_.end() ? nullptr : &it->second;
}

int ShareRegistry::Remove(const FileIdentity& id, const std::string& hostPath,
                          const std::string* replacement) {
  SharedFile* own = Find(id);
  int fd = -1;
  bool writable = false;
  if (own != nullptr) {
    fd = own->ShareFd;
    writable = own->ShareFdWritable;
  } else if (int error = OpenShareDescriptor(id, hostPath, fd, writable)) {
    return error;
  }
  // The station's own lock on the share byte (own opens) never conflicts
  // with what it takes here; another station's does.
  const LockKind held = own != nullptr ? own->Held : LockKind::None;
  int error = 0;
  bool strengthened = false;
  bool guarded = false;
  if (writable) {
    if (held != LockKind::Exclusive) {
      error = SetOfdLock(fd, LockKind::Exclusive, ShareLockOffset, ShareLockLength);
      strengthened = error == 0;
    }
  } else {
    // A descriptor the station may only read takes only shared locks: the
    // guard keeps out the opens that come after the test below.
    error = SetOfdLock(fd, LockKind::Shared, DeleteGuardOffset, ShareLockLength);
    guarded = error == 0;
    if (error == 0 && held == LockKind::None) {
      error = SetOfdLock(fd, LockKind::Shared, ShareLockOffset, ShareLockLength);
    }
    bool openElsewhere = false;
    if (error == 0) {
      error = TestOfdLock(fd, LockKind::Exclusive, ShareLockOffset, ShareLockLength, openElsewhere);
    }
    if (error == 0 && openElsewhere) error = EAGAIN;
  }
  if (error == EACCES) error = EAGAIN;
  if (error == 0 && !NameLeadsTo(id, hostPath)) error = NameMoved;
  if (error == 0) {
    const int done = replacement != nullptr ? ::rename(replacement->c_str(), hostPath.c_str())
                                            : ::unlink(hostPath.c_str());
    if (done != 0) error = errno;
  }
  // The name is gone (or stays): the locks go back to what the station's
  // opens need. Weakening a lock never conflicts.
  if (guarded) (void)SetOfdLock(fd, LockKind::None, DeleteGuardOffset, ShareLockLength);
  if (own == nullptr) {
    ::close(fd);
  } else if (strengthened) {
    (void)SetOfdLock(fd, held, ShareLockOffset, ShareLockLength);
  }
  return error;
}

}  // namespace platform
