#include "platform/share_registry.h"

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

// Opens a descriptor of its own on the file `id`, read-write when the host
// allows it. Answers 0 or an errno (ENOENT when the name no longer leads to
// the same file).
int OpenShareDescriptor(const FileIdentity& id, const std::string& hostPath, int& fd,
                        bool& writable) {
  writable = true;
  fd = ::open(hostPath.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
    writable = false;
    fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  }
  if (fd < 0) return errno;
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_dev != id.Device || st.st_ino != id.Inode) {
    // The name now leads to another file than the one being opened.
    ::close(fd);
    fd = -1;
    return ENOENT;
  }
  return 0;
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

int ShareRegistry::OpenElsewhere(const FileIdentity& id, const std::string& hostPath, bool& open) {
  if (SharedFile* file = Find(id)) {
    // Locks of the station's own share descriptor never conflict with its own test.
    return TestOfdLock(file->ShareFd, LockKind::Exclusive, ShareLockOffset, ShareLockLength, open);
  }
  int fd = -1;
  bool writable = false;
  if (int error = OpenShareDescriptor(id, hostPath, fd, writable)) return error;
  const int error = TestOfdLock(fd, LockKind::Exclusive, ShareLockOffset, ShareLockLength, open);
  ::close(fd);
  return error;
}

}  // namespace platform
