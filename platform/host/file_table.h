// The station's DOS file services on 16-bit handles.
//
// Handles 0 - 4 are the standard devices (0 stdin, 1 stdout, 2 stderr on the
// host's descriptors 0 - 2; 3 AUX and 4 PRN, which read nothing and swallow
// what is written). Files get the lowest free handle, from 5 on while the
// devices stay open, up to MaxFileHandles - 1; beyond that DOS error 4.
//
// Every host descriptor is opened with O_CLOEXEC: no handle is inherited by
// a child program, whatever the access byte's no-inherit bit says.
//
// A request that fails stores its extended error (function 59h). A request
// that meets a critical condition (another station's lock in the range of a
// read or write, a sharing conflict at open, a vanished device or share, a
// read or write fault) first retries as often as the sharing retry count
// (440Bh) says, for sharing and lock conflicts, then calls the handler in
// entry 24h; Retry tries again (at most MaxCriticalRetries times), every
// other answer fails the request with DosFailOnInt24 (83). Ignore and Abort
// are treated as Fail: the host cannot ignore a failed transfer, and ending
// the program is the run-time support's business.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/dos_errors.h"
#include "platform/host/interrupt_table.h"
#include "platform/host/name_mapping.h"
#include "platform/host/open_file.h"
#include "platform/host/share_registry.h"

namespace platform {

constexpr uint16_t MaxFileHandles = 255;  // handles 0 .. 254, as DOS's largest handle table
constexpr uint16_t StandardHandles = 5;
constexpr int MaxCriticalRetries = 3;
// DOS's default sharing retry count and pause (440Bh); one pause is taken as
// one millisecond on the host.
constexpr uint16_t DefaultSharingRetries = 3;
constexpr uint16_t DefaultSharingPause = 1;

class FileTable {
 public:
  // drives and interrupts must outlive the table. version: the DOS version
  // reported (Commit needs 3.30).
  FileTable(const DriveMap& drives, InterruptTable& interrupts, DosVersion version);
  ~FileTable();
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;

  [[nodiscard]] uint16_t Create(std::string_view name, uint16_t attributes, uint16_t& handle);
  [[nodiscard]] uint16_t Open(std::string_view name, uint8_t access, uint16_t& handle);
  [[nodiscard]] uint16_t Close(uint16_t handle);
  [[nodiscard]] uint16_t Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& got);
  [[nodiscard]] uint16_t Write(uint16_t handle, const void* buffer, uint16_t count,
                               uint16_t& taken);
  [[nodiscard]] uint16_t Delete(std::string_view name);
  [[nodiscard]] uint16_t Rename(std::string_view oldName, std::string_view newName);
  [[nodiscard]] uint16_t GetAttributes(std::string_view name, uint16_t& attributes);
  [[nodiscard]] uint16_t Seek(uint16_t handle, uint8_t method, int32_t offset, uint32_t& position);
  [[nodiscard]] uint16_t Duplicate(uint16_t handle, uint16_t& duplicate);
  [[nodiscard]] uint16_t Commit(uint16_t handle);
  [[nodiscard]] uint16_t GetFileTime(uint16_t handle, FileStamp& stamp);
  [[nodiscard]] uint16_t LockRegion(uint16_t handle, uint32_t offset, uint32_t length);
  [[nodiscard]] uint16_t UnlockRegion(uint16_t handle, uint32_t offset, uint32_t length);
  // Brings the bytes of a file read through a mapping into the processor's
  // caches; nothing for any other handle.
  void PrefetchRead(uint16_t handle, uint32_t position, uint32_t count);

  // 440Bh.
  void SetSharingRetry(uint16_t retries, uint16_t pause);
  uint16_t SharingRetries() const { return sharingRetries_; }
  uint16_t SharingPause() const { return sharingPause_; }

  // The open file of a handle; nullptr for a free or out-of-range handle.
  OpenFile* Find(uint16_t handle);
  // Stores the extended error of `code` and answers it.
  uint16_t Fail(uint16_t code);

 private:
  // Runs attempt() until it answers no failure; a critical failure takes the
  // critical-error path described above.
  template <class Attempt>
  uint16_t Run(uint8_t drive, bool writing, Attempt attempt);
  // Maps the name of a request. A drive that has gone away takes the
  // critical-error path (Retry maps again); other failures answer their code.
  uint16_t MapRequestName(std::string_view name, bool forCreate, bool writing, std::string& path);
  uint16_t FreeHandle() const;
  uint16_t OpenHostFile(const std::string& path, uint8_t access, bool denyNone, bool create,
                        uint16_t attributes, uint8_t drive, std::shared_ptr<OpenFile>& file);
  // One attempt of OpenHostFile; `moved` when the file it opened was deleted
  // before it was locked (the name must be looked up again).
  DosFailure OpenHostFileOnce(const std::string& path, uint8_t access, bool denyNone, bool create,
                              uint16_t attributes, uint8_t drive, std::shared_ptr<OpenFile>& file,
                              bool& moved);

  const DriveMap& drives_;
  InterruptTable& interrupts_;
  DosVersion version_;
  ShareRegistry shares_;
  std::vector<std::shared_ptr<OpenFile>> handles_;
  uint16_t sharingRetries_ = DefaultSharingRetries;
  uint16_t sharingPause_ = DefaultSharingPause;
};

}  // namespace platform
