#include "platform/host/file_table.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/host/dos_clock.h"
#include "platform/host/record_locks.h"
#include "platform/host/standard_devices.h"

namespace platform {

namespace {

constexpr uint8_t AccessMask = 0x07;
constexpr uint8_t ReservedAccessBit = 0x08;
constexpr uint8_t SharingMask = 0x70;
constexpr uint16_t NoHandle = 0xFFFF;
constexpr uint8_t DefaultDrive = 2;  // C:, the drive of names without a drive letter
constexpr uint8_t CommitMajor = 3;   // function 68h came with DOS 3.30
constexpr uint8_t CommitMinor = 30;
constexpr mode_t NewFileMode = 0666;
constexpr mode_t ReadOnlyFileMode = 0444;
constexpr mode_t AnyWriteBit = 0222;
// Positioned reads of a file before its reads come from a mapping: a file
// read a few times only (a header text, a setup record) is not mapped.
constexpr int MapAfterReads = 8;

bool ValidAccess(uint8_t access) {
  return (access & AccessMask) <= AccessReadWrite && (access & ReservedAccessBit) == 0 &&
         (access & SharingMask) <= ShareDenyNone;
}

bool IsPermissionError(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
}

// Whether a directory of the host path is missing (ENOENT then means 3, not 2).
bool DirectoryMissing(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st;
  return ::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

DosFailure HostFailure(int error, HostRequest request, const std::string& path = {}) {
  return DosErrorFromErrno(error, request, error == ENOENT && DirectoryMissing(path));
}

// A file that cannot be synchronised (a character device such as the null
// device) has nothing to write to disk.
DosFailure SyncFailure(int error) {
  return error == EINVAL || error == EROFS ? DosFailure{} : HostFailure(error, HostRequest::Write);
}

// A critical condition: a lock or sharing conflict, or a drive not ready.
DosFailure CriticalCondition(uint8_t criticalCode) {
  return DosFailure{static_cast<uint16_t>(criticalCode + CriticalCodeBase), true, criticalCode};
}

uint8_t DriveForCritical(std::string_view name) {
  const int drive = DriveOfName(name);
  return drive >= 0 ? static_cast<uint8_t>(drive) : DefaultDrive;
}

// Bytes DOS can lock: every region of a lock request ends below 2^33.
constexpr uint64_t DosLockRange = uint64_t{1} << 33;
// How long a survey of a file that found no lock of another open stands
// for the reads through the handle after it.
constexpr uint64_t LockSurveySpanUs = 1000;

uint64_t NowUs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Whether the open file holds an exclusive lock over the whole range: no
// other open can hold a lock there, so the mandatory test would find none.
bool HeldExclusively(const OpenFile& file, uint32_t offset, uint32_t count) {
  if (!file.FdWritable) return false;
  const uint64_t end = uint64_t{offset} + count;
  for (const LockedRegion& region : file.Locks) {
    if (region.Offset <= offset && end <= uint64_t{region.Offset} + region.Length) return true;
  }
  return false;
}

// Whether a read or write of the range through `file` must test for
// another open's lock first (the positioned way).
bool MustTestRange(const OpenFile& file, uint32_t offset, uint32_t count) {
  return NeedsLockTest(file) && !HeldExclusively(file, offset, count);
}

// Whether no other open holds a lock anywhere in the file, by a survey of
// every byte DOS can lock (one test) made at most LockSurveySpanUs ago. A
// survey that finds a lock stands as long, and the reads test their own
// ranges meanwhile.
bool NoLockInFile(OpenFile& file) {
  const uint64_t now = NowUs();
  if (now >= file.SurveyUntilUs) {
    bool conflict = true;
    if (TestOfdLock(file.Fd, LockKind::Exclusive, 0, DosLockRange, conflict) != 0) conflict = true;
    file.SurveyFoundLock = conflict;
    file.SurveyUntilUs = now + LockSurveySpanUs;
  }
  return !file.SurveyFoundLock;
}

// The station's entry of a file whose read of the range through `file` may
// come from a mapping: the read needs no lock test (the station holds the
// file exclusively and no other handle of its own holds a lock; or the
// range lies within the handle's own exclusive lock; or a survey found no
// other open's lock in the file just now); nullptr otherwise. A mapping
// shows the host's page cache, which every station of the host shares, so
// a mapped read sees what other stations wrote as a positioned one does;
// the mapping is made only on a local drive (file_mapping.h).
SharedFile* MappableShare(OpenFile& file, uint32_t offset, uint32_t count) {
  SharedFile* share = file.Share;
  if (share == nullptr || share->NoMapping) return nullptr;
  if (!MustTestRange(file, offset, count)) return share;
  return NoLockInFile(file) ? share : nullptr;
}

// Serves a read from the file's mapping, made once the file has been read
// often enough. Answers false when the read must be a positioned one.
bool ReadMapped(OpenFile& file, SharedFile& share, void* buffer, uint32_t count, uint32_t& got) {
  if (share.Mapping == nullptr) {
    if (++share.PositionedReads < MapAfterReads) return false;
    share.Mapping = FileMapping::Create(file.Fd);
    if (share.Mapping == nullptr) {
      share.NoMapping = true;
      return false;
    }
  }
  if (share.Mapping->Read(file.Fd, file.Position, buffer, count, got)) return true;
  // A page the file no longer backs (another program shortened it): the
  // positioned read tells what the file holds now, and a new mapping is
  // made later from its new length.
  share.Mapping.reset();
  share.PositionedReads = 0;
  return false;
}

void NoteWritten(OpenFile& file, uint64_t end) {
  if (file.Share != nullptr && file.Share->Mapping != nullptr) file.Share->Mapping->NoteWrite(end);
}

void NoteLength(OpenFile& file, uint64_t length) {
  if (file.Share != nullptr && file.Share->Mapping != nullptr) {
    file.Share->Mapping->NoteLength(length);
  }
}

}  // namespace

FileTable::FileTable(const DriveMap& drives, InterruptTable& interrupts, DosVersion version)
    : drives_(drives), interrupts_(interrupts), version_(version), handles_(MaxFileHandles) {
  for (uint16_t h = 0; h < StandardHandles; ++h) handles_[h] = StandardDevice(h);
}

FileTable::~FileTable() {
  for (auto& file : handles_) {
    if (file && !file->Device && --file->Handles == 0) {
      ::close(file->Fd);
      file->Fd = -1;
    }
  }
}

uint16_t FileTable::Fail(uint16_t code) {
  interrupts_.SetLastError(ExtendedErrorFor(code));
  return code;
}

OpenFile* FileTable::Find(uint16_t handle) {
  return handle < handles_.size() ? handles_[handle].get() : nullptr;
}

uint16_t FileTable::FreeHandle() const {
  for (uint16_t h = 0; h < handles_.size(); ++h) {
    if (!handles_[h]) return h;
  }
  return NoHandle;
}

void FileTable::SetSharingRetry(uint16_t retries, uint16_t pause) {
  sharingRetries_ = retries;
  sharingPause_ = pause;
}

template <class Attempt>
uint16_t FileTable::Run(uint8_t drive, bool writing, Attempt attempt) {
  int criticalRetries = 0;
  for (;;) {
    DosFailure failure = attempt();
    const bool conflict = failure.Critical && (failure.CriticalCode == CritSharingViolation ||
                                               failure.CriticalCode == CritLockViolation);
    for (uint16_t retry = 0; conflict && failure.Critical && retry < sharingRetries_; ++retry) {
      if (sharingPause_ > 0) SleepMilliseconds(sharingPause_);
      failure = attempt();
    }
    if (failure.Code == DosOk) return DosOk;
    if (!failure.Critical) return Fail(failure.Code);
    const CriticalAction action =
        interrupts_.Raise(CriticalError{failure.CriticalCode, drive, writing},
                          ExtendedErrorForCritical(failure.CriticalCode));
    if (action == CriticalAction::Retry && criticalRetries < MaxCriticalRetries) {
      ++criticalRetries;
      continue;
    }
    return DosFailOnInt24;
  }
}

uint16_t FileTable::MapRequestName(std::string_view name, bool forCreate, bool writing,
                                   std::string& path) {
  uint16_t mapped = DosOk;
  const uint16_t code = Run(DriveForCritical(name), writing, [&]() -> DosFailure {
    mapped = MapDosName(drives_, name, forCreate, path);
    return mapped == DosDriveNotReady ? CriticalCondition(CritDriveNotReady) : DosFailure{};
  });
  if (code != DosOk) return code;
  return mapped == DosOk ? uint16_t{DosOk} : Fail(mapped);
}

uint16_t FileTable::OpenHostFile(const std::string& path, uint8_t access, bool denyNone,
                                 bool create, uint16_t attributes, uint8_t drive,
                                 std::shared_ptr<OpenFile>& result) {
  return Run(drive, create, [&]() -> DosFailure {
    for (int lookup = 1;; ++lookup) {
      bool moved = false;
      const DosFailure failure =
          OpenHostFileOnce(path, access, denyNone, create, attributes, drive, result, moved);
      if (!moved) return failure;
      // The name keeps changing under the open: the file an open found is
      // gone; a create meets stations that keep deleting and making it.
      if (lookup == MaxNameLookups) {
        return create ? CriticalCondition(CritSharingViolation) : DosFailure{DosFileNotFound};
      }
    }
  });
}

DosFailure FileTable::OpenHostFileOnce(const std::string& path, uint8_t access, bool denyNone,
                                       bool create, uint16_t attributes, uint8_t drive,
                                       std::shared_ptr<OpenFile>& result, bool& moved) {
  struct stat before;
  const bool existed = ::stat(path.c_str(), &before) == 0;
  int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (create ? O_CREAT : 0);
  bool writable = true;
  int fd = ::open(path.c_str(), flags,
                  (attributes & AttributeReadOnly) ? ReadOnlyFileMode : NewFileMode);
  if (fd < 0 && !create && IsPermissionError(errno) && access != AccessReadWrite) {
    // Read-only access on a file the host lets us only read (or write-only
    // on one we may only write): the open file works, but its locks degrade
    // (see record_locks.h and share_registry.h).
    writable = access == AccessWriteOnly;
    flags = (writable ? O_WRONLY : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    fd = ::open(path.c_str(), flags);
  }
  if (fd < 0) {
    // Only regular files and character devices open (a socket says ENXIO,
    // which would read as a device that has gone away).
    if (existed && !S_ISREG(before.st_mode) && !S_ISCHR(before.st_mode)) {
      return DosFailure{DosAccessDenied};
    }
    return HostFailure(errno, HostRequest::Name, path);
  }
  struct stat st {};
  DosFailure failure;
  if (::fstat(fd, &st) != 0) {
    failure = HostFailure(errno, HostRequest::Name);
  } else if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
    failure = DosFailure{DosAccessDenied};
  } else if ((existed && (access != AccessReadOnly || create)) && (st.st_mode & AnyWriteBit) == 0) {
    failure = DosFailure{DosAccessDenied};  // the file has the read-only attribute
  }
  if (failure.Code == DosOk) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const FileIdentity id{st.st_dev, st.st_ino};
  SharedFile* share = nullptr;
  // Sharing modes guard files; devices (the null device, say) are open to
  // every station at once, as DOS's file-sharing module leaves them alone.
  if (failure.Code == DosOk && S_ISREG(st.st_mode)) {
    const int error = shares_.Acquire(id, path, !denyNone, share);
    if (error == NameMoved) {
      // Deleted between the open and the lock: the name is looked up again.
      ::close(fd);
      moved = true;
      return DosFailure{};
    }
    if (error != 0) {
      failure = error == EAGAIN ? CriticalCondition(CritSharingViolation)
                                : HostFailure(error, HostRequest::Share);
    }
  }
  if (failure.Code == DosOk && create && S_ISREG(st.st_mode)) {
    if (::ftruncate(fd, 0) != 0) {
      failure = HostFailure(errno, HostRequest::Write);
      if (share != nullptr) shares_.Release(id, !denyNone);
    } else if (share != nullptr && share->Mapping != nullptr) {
      share->Mapping->NoteLength(0);  // the station has the file open elsewhere
    }
  }
  if (failure.Code != DosOk) {
    ::close(fd);
    return failure;
  }
  auto file = std::make_shared<OpenFile>();
  file->Fd = fd;
  file->FdWritable = writable;
  file->Access = access;
  file->DenyNone = denyNone;
  file->Drive = drive;
  file->Id = id;
  file->HostPath = path;
  file->Share = share;
  result = std::move(file);
  return DosFailure{};
}

uint16_t FileTable::Create(std::string_view name, uint16_t attributes, uint16_t& handle) {
  if (attributes & (AttributeVolumeLabel | AttributeDirectory)) return Fail(DosAccessDenied);
  const uint16_t free = FreeHandle();
  if (free == NoHandle) return Fail(DosTooManyOpenFiles);
  std::string path;
  if (uint16_t code = MapRequestName(name, true, true, path)) return code;
  std::shared_ptr<OpenFile> file;
  if (uint16_t code = OpenHostFile(path, AccessReadWrite, false, true, attributes,
                                   DriveForCritical(name), file)) {
    return code;
  }
  file->Handles = 1;
  handles_[free] = std::move(file);
  handle = free;
  return DosOk;
}

uint16_t FileTable::Open(std::string_view name, uint8_t access, uint16_t& handle) {
  if (!ValidAccess(access)) return Fail(DosInvalidAccessCode);
  const uint16_t free = FreeHandle();
  if (free == NoHandle) return Fail(DosTooManyOpenFiles);
  std::string path;
  if (uint16_t code = MapRequestName(name, false, false, path)) return code;
  std::shared_ptr<OpenFile> file;
  const bool denyNone = (access & SharingMask) == ShareDenyNone;
  if (uint16_t code = OpenHostFile(path, access & AccessMask, denyNone, false, 0,
                                   DriveForCritical(name), file)) {
    return code;
  }
  file->Handles = 1;
  handles_[free] = std::move(file);
  handle = free;
  return DosOk;
}

uint16_t FileTable::Close(uint16_t handle) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return Fail(DosInvalidHandle);
  std::shared_ptr<OpenFile> keep = std::move(handles_[handle]);
  if (--file->Handles > 0 || file->Device) {
    if (file->Device) return DosOk;
    // Closing a duplicate writes the file to disk while the other handles
    // stay open: the "close a duplicate to commit" idiom relies on it.
    return Run(file->Drive, true, [&]() -> DosFailure {
      return ::fdatasync(file->Fd) == 0 ? DosFailure{} : SyncFailure(errno);
    });
  }
  ForgetRecordLocks(*file);
  if (file->Share != nullptr) shares_.Release(file->Id, !file->DenyNone);
  file->Share = nullptr;
  const int result = ::close(file->Fd);
  const int error = errno;
  file->Fd = -1;
  if (result != 0 && error != EINTR) {
    const DosFailure failure = DosErrorFromErrno(error, HostRequest::Write);
    if (!failure.Critical) return Fail(failure.Code);
    // The handle is gone whatever the handler answers: there is nothing to retry.
    (void)interrupts_.Raise(CriticalError{failure.CriticalCode, file->Drive, true},
                            ExtendedErrorForCritical(failure.CriticalCode));
    return DosFailOnInt24;
  }
  return DosOk;
}

uint16_t FileTable::Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& got) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return Fail(DosInvalidHandle);
  if (!file->CanRead()) return Fail(DosAccessDenied);
  if (file->Device) {
    const uint16_t code = ReadDevice(*file, buffer, count, got);
    return code == DosOk ? code : Fail(code);
  }
  auto* bytes = static_cast<char*>(buffer);
  uint32_t done = 0;
  // Positions stay within 32 bits, as DOS's do.
  const uint32_t wanted = std::min<uint32_t>(count, UINT32_MAX - file->Position);
  if (SharedFile* share = MappableShare(*file, file->Position, wanted);
      share != nullptr && ReadMapped(*file, *share, buffer, wanted, done)) {
    file->Position += done;
    got = static_cast<uint16_t>(done);
    return DosOk;
  }
  const std::shared_ptr<OpenFile> keep = handles_[handle];  // a handler may close the handle
  const uint16_t code = Run(file->Drive, false, [&]() -> DosFailure {
    if (MustTestRange(*file, file->Position, wanted)) {
      bool conflict = false;
      if (int error = TestRecordConflict(*file, file->Position, wanted, conflict)) {
        return HostFailure(error, HostRequest::Read);
      }
      if (conflict) return CriticalCondition(CritLockViolation);
    }
    done = 0;
    while (done < wanted) {
      const ssize_t n =
          ::pread(file->Fd, bytes + done, wanted - done, static_cast<off_t>(file->Position) + done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return HostFailure(errno, HostRequest::Read);
      }
      if (n == 0) break;
      done += static_cast<uint32_t>(n);
    }
    return DosFailure{};
  });
  if (code != DosOk) return code;
  file->Position += done;
  got = static_cast<uint16_t>(done);
  return DosOk;
}

uint16_t FileTable::Write(uint16_t handle, const void* buffer, uint16_t count, uint16_t& taken) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return Fail(DosInvalidHandle);
  const std::shared_ptr<OpenFile> keep = handles_[handle];  // a handler may close the handle
  if (!file->CanWrite()) return Fail(DosAccessDenied);
  if (file->Device) return WriteDevice(*file, buffer, count, taken);
  const auto* bytes = static_cast<const char*>(buffer);
  if (count == 0) {
    // A write of 0 bytes sets the file's length to the position.
    const uint16_t code = Run(file->Drive, true, [&]() -> DosFailure {
      if (::ftruncate(file->Fd, static_cast<off_t>(file->Position)) == 0) {
        NoteLength(*file, file->Position);
        return DosFailure{};
      }
      return errno == EINVAL ? DosFailure{} : HostFailure(errno, HostRequest::Write);
    });
    if (code == DosOk) taken = 0;
    return code;
  }
  const uint32_t wanted = std::min<uint32_t>(count, UINT32_MAX - file->Position);
  uint32_t done = 0;
  const uint16_t code = Run(file->Drive, true, [&]() -> DosFailure {
    if (MustTestRange(*file, file->Position, wanted)) {
      bool conflict = false;
      if (int error = TestRecordConflict(*file, file->Position, wanted, conflict)) {
        return HostFailure(error, HostRequest::Write);
      }
      if (conflict) return CriticalCondition(CritLockViolation);
    }
    while (done < wanted) {
      const ssize_t n = ::pwrite(file->Fd, bytes + done, wanted - done,
                                 static_cast<off_t>(file->Position) + done);
      if (n > 0) {
        done += static_cast<uint32_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // A full disk is a short write without an error, as on DOS.
      if (n == 0 || errno == ENOSPC || errno == EDQUOT || errno == EFBIG || done > 0) break;
      return HostFailure(errno, HostRequest::Write);
    }
    return DosFailure{};
  });
  if (done > 0) NoteWritten(*file, uint64_t{file->Position} + done);
  if (code != DosOk) return code;
  file->Position += done;
  taken = static_cast<uint16_t>(done);
  return DosOk;
}

uint16_t FileTable::Seek(uint16_t handle, uint8_t method, int32_t offset, uint32_t& position) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return Fail(DosInvalidHandle);
  if (method > SeekFromEnd) return Fail(DosInvalidFunction);
  if (file->Device) {
    position = 0;
    return DosOk;
  }
  int64_t base = method == SeekFromStart ? 0 : file->Position;
  std::shared_ptr<OpenFile> keep;  // a handler may close the handle (only the size asks the host)
  if (method == SeekFromEnd) {
    keep = handles_[handle];
    const uint16_t code = Run(file->Drive, false, [&]() -> DosFailure {
      struct stat st;
      if (::fstat(file->Fd, &st) != 0) return HostFailure(errno, HostRequest::Read);
      base = st.st_size;
      return DosFailure{};
    });
    if (code != DosOk) return code;
  }
  const int64_t target = base + offset;
  if (target < 0 || target > static_cast<int64_t>(UINT32_MAX)) return Fail(DosNegativeSeek);
  file->Position = static_cast<uint32_t>(target);
  position = file->Position;
  return DosOk;
}

uint16_t FileTable::Duplicate(uint16_t handle, uint16_t& duplicate) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return Fail(DosInvalidHandle);
  const uint16_t free = FreeHandle();
  if (free == NoHandle) return Fail(DosTooManyOpenFiles);
  handles_[free] = handles_[handle];
  ++file->Handles;
  duplicate = free;
  return DosOk;
}

uint16_t FileTable::Commit(uint16_t handle) {
  if (version_.Major < CommitMajor ||
      (version_.Major == CommitMajor && version_.Minor < CommitMinor)) {
    return Fail(DosInvalidFunction);
  }
  OpenFile* file = Find(handle);
  if (file == nullptr) return Fail(DosInvalidHandle);
  const std::shared_ptr<OpenFile> keep = handles_[handle];  // a handler may close the handle
  if (file->Device) return DosOk;
  return Run(file->Drive, true, [&]() -> DosFailure {
    return ::fsync(file->Fd) == 0 ? DosFailure{} : SyncFailure(errno);
  });
}

uint16_t FileTable::GetFileTime(uint16_t handle, FileStamp& stamp) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return Fail(DosInvalidHandle);
  const std::shared_ptr<OpenFile> keep = handles_[handle];  // a handler may close the handle
  if (file->Device) return Fail(DosInvalidFunction);
  struct stat st;
  const uint16_t code = Run(file->Drive, false, [&]() -> DosFailure {
    return ::fstat(file->Fd, &st) == 0 ? DosFailure{} : HostFailure(errno, HostRequest::Read);
  });
  if (code != DosOk) return code;
  stamp = StampOfTime(st.st_mtime);
  return DosOk;
}

uint16_t FileTable::Delete(std::string_view name) {
  std::string path;
  if (uint16_t code = MapRequestName(name, false, true, path)) return code;
  return Run(DriveForCritical(name), true, [&]() -> DosFailure {
    for (int lookup = 1;; ++lookup) {
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) return HostFailure(errno, HostRequest::Name, path);
      // Only a file goes: never a directory, nor a device node, a pipe or a
      // socket that the name leads to.
      if (!S_ISREG(st.st_mode) || (st.st_mode & AnyWriteBit) == 0) {
        return DosFailure{DosAccessDenied};
      }
      // A file another station holds open cannot be deleted; no station
      // opens it while the name goes (share_registry.h).
      const int error = shares_.Remove(FileIdentity{st.st_dev, st.st_ino}, path);
      if (error == 0) return DosFailure{};
      if (error == EAGAIN) return DosFailure{DosAccessDenied};
      if (error != NameMoved) return HostFailure(error, HostRequest::Name, path);
      // Deleted and made anew by others meanwhile: the new file is looked at.
      if (lookup == MaxNameLookups) return DosFailure{DosAccessDenied};
    }
  });
}

uint16_t FileTable::Rename(std::string_view oldName, std::string_view newName) {
  std::string from;
  if (uint16_t code = MapRequestName(oldName, false, true, from)) return code;
  std::string to;
  if (uint16_t code = MapRequestName(newName, true, true, to)) return code;
  return Run(DriveForCritical(newName), true, [&]() -> DosFailure {
    struct stat source {};
    if (::stat(from.c_str(), &source) != 0) return HostFailure(errno, HostRequest::Name, from);
    if (!S_ISREG(source.st_mode)) return DosFailure{DosAccessDenied};
    for (int lookup = 1;; ++lookup) {
      struct stat st {};
      if (::stat(to.c_str(), &st) != 0) {
        if (errno != ENOENT) return HostFailure(errno, HostRequest::Name, to);
        // No file of the new name: the name is made, unless another station
        // made one meanwhile (which is then looked at).
        int done = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
        if (done != 0 && errno == EINVAL) done = ::rename(from.c_str(), to.c_str());
        if (done == 0) return DosFailure{};
        if (errno != EEXIST) return HostFailure(errno, HostRequest::Name, to);
      } else {
        if (!S_ISREG(st.st_mode) || (st.st_mode & AnyWriteBit) == 0) {
          return DosFailure{DosAccessDenied};
        }
        // The file of the new name goes as a delete would take it (another
        // station's open keeps it), the renamed file taking its place.
        const int error = shares_.Remove(FileIdentity{st.st_dev, st.st_ino}, to, &from);
        if (error == 0) return DosFailure{};
        if (error == EAGAIN) return DosFailure{DosAccessDenied};
        if (error != NameMoved) return HostFailure(error, HostRequest::Name, to);
      }
      if (lookup == MaxNameLookups) return DosFailure{DosAccessDenied};
    }
  });
}

uint16_t FileTable::GetAttributes(std::string_view name, uint16_t& attributes) {
  std::string path;
  if (uint16_t code = MapRequestName(name, false, false, path)) return code;
  struct stat st {};
  const uint16_t code = Run(DriveForCritical(name), false, [&]() -> DosFailure {
    return ::stat(path.c_str(), &st) == 0 ? DosFailure{}
                                          : HostFailure(errno, HostRequest::Name, path);
  });
  if (code != DosOk) return code;
  if (S_ISDIR(st.st_mode)) {
    attributes = AttributeDirectory;
  } else if (S_ISREG(st.st_mode)) {
    attributes = AttributeArchive | ((st.st_mode & AnyWriteBit) == 0 ? AttributeReadOnly : 0);
  } else {
    attributes = AttributeDevice;
  }
  return DosOk;
}

void FileTable::PrefetchRead(uint16_t handle, uint32_t position, uint32_t count) {
  // Only a cache is touched: whoever else may read the file, a hint is harmless.
  const OpenFile* file = Find(handle);
  if (file != nullptr && file->Share != nullptr && file->Share->Mapping != nullptr) {
    file->Share->Mapping->Prefetch(position, count);
  }
}

uint16_t FileTable::LockRegion(uint16_t handle, uint32_t offset, uint32_t length) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return Fail(DosInvalidHandle);
  if (file->Device) return Fail(DosAccessDenied);
  const uint16_t code = LockRecord(*file, offset, length);
  return code == DosOk ? uint16_t{DosOk} : Fail(code);
}

uint16_t FileTable::UnlockRegion(uint16_t handle, uint32_t offset, uint32_t length) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return Fail(DosInvalidHandle);
  if (file->Device) return Fail(DosAccessDenied);
  const uint16_t code = UnlockRecord(*file, offset, length);
  return code == DosOk ? uint16_t{DosOk} : Fail(code);
}

}  // namespace platform
