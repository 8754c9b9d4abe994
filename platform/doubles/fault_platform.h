// A platform that wraps another one and breaks it on purpose, for tests.
//
// It counts the requests of each kind and logs them (kind, handle, byte
// count, position or offset, result), and it can
// - make the Nth request of a kind from now on fail with a chosen DOS error,
//   once or persistently from then on (FailRequest);
// - make it meet a chosen critical error (CriticalRequest): the error is
//   raised through RaiseCriticalError, so the installed handlers run; when
//   they answer Fail (or anything but Retry) the request answers
//   DosFailOnInt24 (83). Retry of a one-off fault lets the request through;
//   a persistent fault is met again, at most MaxCriticalRetries times;
// - make the Nth write short: it takes fewer bytes than asked, without error
//   (ShortWrite), as on a full disk;
// - simulate a power loss (PowerLoss): from the Nth write on, writes,
//   truncations, creates, deletes and commits answer success but change
//   nothing; the handle's position still moves as if the bytes were written.
//   Optionally the first K bytes of the Nth write still reach the file (a
//   torn write). After the loss a create of an existing file opens it
//   unchanged, and a create of a new one opens the host's null device, so
//   that the program runs on against the files as they were;
// - make the Nth request of one expanded-memory function (interrupt 67h with
//   that AH) answer a chosen status without reaching the manager, once or
//   persistently (FailEmsFunction).
// Counting starts when a fault is set: N = 1 is the next request of the kind.
//
// Wrap a HostPlatform and make the wrapper the service table (SetServices)
// to break the engine's requests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

enum class RequestKind : uint8_t {
  Create,
  Open,
  Close,
  Read,
  Write,
  Seek,
  Delete,
  Rename,
  Duplicate,
  Commit,
  FileTime,
  Lock,
  Unlock,
  NetWareLock,
  NetWareClear,
  Ioctl,
  Exec,
  ExpandedMemory,  // interrupt 67h
};
constexpr std::size_t RequestKindCount = static_cast<std::size_t>(RequestKind::ExpandedMemory) + 1;

struct LoggedRequest {
  RequestKind Kind;
  uint16_t Handle = 0;  // 0 for the requests by name; interrupt 67h: DX
  uint32_t Count = 0;   // bytes of a read or write, length of a lock; interrupt 67h: BX
  int64_t Offset = 0;   // read, write: the position before; seek: the offset; lock: the offset
  uint8_t Method = 0;   // seek method; interrupt 67h: the function (AH)
  uint16_t Result = 0;  // DOS code answered (NetWare: the completion code; 67h: the status)
  std::string Name;     // create, open, delete, exec; the new name of a rename
};

class FaultPlatform : public PlatformWrapper {
 public:
  explicit FaultPlatform(Platform& target) : PlatformWrapper(target) {}

  void FailRequest(RequestKind kind, uint32_t nth, uint16_t dosError, bool persistent = false);
  void CriticalRequest(RequestKind kind, uint32_t nth, uint8_t criticalCode,
                       bool persistent = false);
  // REQUIRES: taken is less than the count of that write (else it is a full write).
  void ShortWrite(uint32_t nth, uint16_t taken);
  void PowerLoss(uint32_t nthWrite, uint16_t tornBytes = 0);
  // REQUIRES: status is not 0 (a request that is not made cannot succeed).
  void FailEmsFunction(uint8_t function, uint32_t nth, uint8_t status, bool persistent = false);
  bool PowerLost() const { return powerLost_; }
  // Removes every fault that has not fired yet and ends a power loss.
  void ClearFaults();

  uint32_t Count(RequestKind kind) const { return counts_[static_cast<std::size_t>(kind)]; }
  // Requests of one expanded-memory function since the last ClearLog.
  uint32_t EmsCount(uint8_t function) const { return emsCounts_[function]; }
  const std::vector<LoggedRequest>& Log() const { return log_; }
  void ClearLog();

  uint16_t Create(std::string_view name, uint16_t attributes, uint16_t& handle) override;
  uint16_t Open(std::string_view name, uint8_t access, uint16_t& handle) override;
  uint16_t Close(uint16_t handle) override;
  uint16_t Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& got) override;
  uint16_t Write(uint16_t handle, const void* buffer, uint16_t count, uint16_t& taken) override;
  uint16_t Delete(std::string_view name) override;
  uint16_t Rename(std::string_view oldName, std::string_view newName) override;
  uint16_t Seek(uint16_t handle, uint8_t method, int32_t offset, uint32_t& position) override;
  uint16_t Duplicate(uint16_t handle, uint16_t& duplicate) override;
  uint16_t Commit(uint16_t handle) override;
  uint16_t GetFileTime(uint16_t handle, FileStamp& stamp) override;
  uint16_t LockRegion(uint16_t handle, uint32_t offset, uint32_t length) override;
  uint16_t UnlockRegion(uint16_t handle, uint32_t offset, uint32_t length) override;
  uint16_t IoctlIsRemoteDrive(uint8_t drive, uint16_t& attributes) override;
  uint16_t IoctlSetSharingRetry(uint16_t retries, uint16_t pause) override;
  uint16_t Exec(std::string_view program, std::string_view tail, uint16_t& exitCode) override;
  uint16_t ExecArguments(std::string_view program, std::span<const ChildArgument> arguments,
                         uint16_t& exitCode) override;
  uint8_t NetWareLogPhysicalRecord(uint16_t handle, uint32_t offset, uint32_t length, uint8_t flags,
                                   uint16_t timeoutTicks) override;
  uint8_t NetWareClearPhysicalRecord(uint16_t handle, uint32_t offset, uint32_t length) override;
  ExtendedError GetExtendedError() override;
  void SoftwareInterrupt(uint8_t number, DosRegisters& registers) override;

 private:
  struct EmsFault {
    uint8_t Function;
    uint32_t Remaining;  // requests of the function until it fires; 0 once it has fired
    uint8_t Status;
    bool Persistent;
  };
  enum class Effect : uint8_t { Fail, Critical, Short, PowerLoss };
  struct Fault {
    RequestKind Kind;
    uint32_t Remaining;  // requests of the kind until it fires; 0 once it has fired
    Effect What;
    uint16_t Value;  // DOS error, critical code, bytes taken or torn bytes
    bool Persistent;
  };
  // What the fault machinery decided for one request.
  struct Decision {
    bool Inject = false;  // answer Code without forwarding
    uint16_t Code = DosOk;
    bool Short = false;  // a short or torn write of Bytes
    uint16_t Bytes = 0;
  };

  void AddFault(const Fault& fault);
  // Counts the request and applies the faults that fire on it.
  Decision Next(RequestKind kind, bool writing);
  uint16_t InjectCritical(uint8_t criticalCode, bool writing, bool persistent, bool& passed);
  uint16_t Logged(LoggedRequest entry, uint16_t result);
  // The result of a request that reached the target.
  uint16_t Forwarded(uint16_t code);
  int64_t PositionOf(uint16_t handle);
  uint16_t AdvanceUnwritten(uint16_t handle, uint32_t bytes);

  std::vector<Fault> faults_;
  std::vector<EmsFault> emsFaults_;
  uint32_t emsCounts_[256] = {};
  uint32_t counts_[RequestKindCount] = {};
  std::vector<LoggedRequest> log_;
  bool powerLost_ = false;
  bool injectedErrorLast_ = false;
  ExtendedError injectedError_{};
};

}  // namespace platform
