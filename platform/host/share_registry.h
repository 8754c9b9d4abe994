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
// Delete and open exclude each other, so that no station is ever left
// holding a deleted file while the others meet a new one under its name:
//
//   delete: takes the share byte exclusively, in one attempt (another
//           station's open makes it answer "access denied"), makes sure the
//           name still leads to the file it locked, unlinks the name and
//           only then gives the lock up (or back to what its own opens need).
//   open:   takes its lock on the file it opened, then makes sure the name
//           still leads to that file; a file deleted between the open and
//           the lock is let go and the name looked up again (MaxNameLookups
//           times at most).
//
// A station that may only read a file takes only a shared lock, which does
// not keep deny-none opens out. Its delete therefore first takes a lock on
// DeleteGuardOffset, then the shared lock, tests that no other station holds
// the file, unlinks and gives the guard up last; every open tests the guard
// after taking its lock (held: a sharing conflict) and before looking at the
// name. An open that took its lock before the delete's test makes the
// delete fail; one that took it after meets the guard or, once the guard is
// gone, a name that no longer leads to its file.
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

#include "platform/host/file_mapping.h"
#include "platform/host/ofd_locks.h"

namespace platform {

constexpr uint64_t ShareLockOffset = uint64_t{1} << 33;
constexpr uint64_t DeleteGuardOffset = ShareLockOffset + 1;
// Not an errno: the name no longer leads to the file (it was deleted, and
// perhaps made anew): the request looks the name up again.
constexpr int NameMoved = -1;
// How many times one request looks a name up at most.
constexpr int MaxNameLookups = 8;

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
  // Release), or an errno: EAGAIN when another station's opens conflict or
  // another station is deleting the file, NameMoved when hostPath no longer
  // leads to `id`.
  [[nodiscard]] int Acquire(const FileIdentity& id, const std::string& hostPath, bool exclusive,
                            SharedFile*& entry);
  // Counts one open less; the lock is weakened or given up as the remaining
  // opens allow.
  void Release(const FileIdentity& id, bool exclusive);

  // The entry of a file the station has open; nullptr when it has none.
  SharedFile* Find(const FileIdentity& id);

  // Deletes hostPath, which led to the file `id`, unless another station
  // holds the file open; the station's own opens do not count. Answers 0,
  // EAGAIN when another station holds the file open, NameMoved when hostPath
  // no longer leads to `id`, or the errno of the unlink. With `replacement`
  // the name is not unlinked but given to the file at that host path
  // (rename), under the same exclusion: the name never goes missing.
  [[nodiscard]] int Remove(const FileIdentity& id, const std::string& hostPath,
                           const std::string* replacement = nullptr);

 private:
  std::map<FileIdentity, SharedFile> files_;
};

}  // namespace platform
