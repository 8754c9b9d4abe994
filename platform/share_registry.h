// Sharing modes between stations.
//
// DOS's file-sharing module refuses an open that conflicts with the opens
// other processes hold. On the host every station (one HostPlatform, normally
// one process) keeps, per file it has open, one "share" descriptor of its own
// and holds an open-file-description lock on the single byte ShareLockOffset
// of it, far beyond every offset DOS can lock (offset + length of a DOS lock
// stay below 2^33):
//
//   opens of the station on the file       lock on the share byte
//   none                                   none (descriptor closed)
//   only deny-none                         shared
//   any compatibility or deny-* open       exclusive
//
// So a compatibility open excludes every open of another station, deny-none
// opens of different stations go together, and one station may open the same
// file as often as it likes, in any modes. Deny-all, deny-write and deny-read
// are treated like compatibility mode (exclusive): the system uses only
// compatibility and deny-none.
//
// When the host refuses a read-write share descriptor (a file the station may
// only read), the lock can only be shared: such a station's exclusive opens
// then exclude only other stations' exclusive opens.
//
// The registry also counts the record locks the station's handles hold on
// each file, so that reads and writes through a compatibility-mode handle
// need test for a lock only when another handle of the station holds one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/file_mapping.h"
#include "platform/ofd_locks.h"

namespace platform {

constexpr uint64_t ShareLockOffset = uint64_t{1} << 33;

struct FileIdentity {
  dev_t Device = 0;
  ino_t Inode = 0;
  friend bool operator<(const FileIdentity& a, const FileIdentity& b) {
    return a.Device != b.Device ? a.Device < b.Device : a.Inode < b.Inode;
  }
};

struct SharedFile {
  int ShareFd = -1;
  bool ShareFdWritable = false;
  int ExclusiveOpens = 0;
  int DenyNoneOpens = 0;
  LockKind Held = LockKind::None;
  int RecordLocks = 0;  // record locks held by the station's handles on the file
  // Reads served from a mapping while the station holds the file exclusively
  // (file_table.cpp): the mapping, the positioned reads before it was made,
  // and whether the host refused one.
  std::shared_ptr<FileMapping> Mapping;
  int PositionedReads = 0;
  bool NoMapping = false;
};

class ShareRegistry {
 public:
  ShareRegistry() = default;
  ~ShareRegistry();
  ShareRegistry(const ShareRegistry&) = delete;
  ShareRegistry& operator=(const ShareRegistry&) = delete;

  // Counts one more open of the file `id` (found at hostPath) and takes the
  // lock it needs. Answers 0 and the file's entry (valid until the matching
  // Release), or an errno: EAGAIN when another station's opens conflict.
  [[nodiscard]] int Acquire(const FileIdentity& id, const std::string& hostPath, bool exclusive,
                            SharedFile*& entry);
  // Counts one open less; the lock is weakened or given up as the remaining
  // opens allow.
  void Release(const FileIdentity& id, bool exclusive);

  // The entry of a file the station has open; nullptr when it has none.
  SharedFile* Find(const FileIdentity& id);

  // Whether another station holds the file open (for delete). Answers 0 or an errno.
  [[nodiscard]] int OpenElsewhere(const FileIdentity& id, const std::string& hostPath, bool& open);

 private:
  std::map<FileIdentity, SharedFile> files_;
};

}  // namespace platform
