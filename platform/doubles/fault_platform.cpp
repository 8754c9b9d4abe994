#include "platform/doubles/fault_platform.h"

#include <algorithm>

#include "platform/dos_types.h"

namespace platform {

namespace {

constexpr int FaultCriticalRetries = 3;
constexpr uint8_t FaultDrive = 2;  // C:
constexpr uint8_t NetWareFailure = 0xFF;
constexpr std::string_view NullDevice = "/dev/null";

LoggedRequest Entry(RequestKind kind, uint16_t handle = 0, uint32_t count = 0, int64_t offset = 0,
                    uint8_t method = 0) {
  LoggedRequest entry{kind, handle, count, offset, method, 0, {}};
  return entry;
}

}  // namespace

void FaultPlatform::AddFault(const Fault& fault) {
  if (fault.Remaining == 0) return;  // "the 0th request" never comes
  faults_.push_back(fault);
}

void FaultPlatform::FailRequest(RequestKind kind, uint32_t nth, uint16_t dosError,
                                bool persistent) {
  AddFault(Fault{kind, nth, Effect::Fail, dosError, persistent});
}

void FaultPlatform::CriticalRequest(RequestKind kind, uint32_t nth, uint8_t criticalCode,
                                    bool persistent) {
  AddFault(Fault{kind, nth, Effect::Critical, criticalCode, persistent});
}

void FaultPlatform::ShortWrite(uint32_t nth, uint16_t taken) {
  AddFault(Fault{RequestKind::Write, nth, Effect::Short, taken, false});
}

void FaultPlatform::PowerLoss(uint32_t nthWrite, uint16_t tornBytes) {
  AddFault(Fault{RequestKind::Write, nthWrite, Effect::PowerLoss, tornBytes, false});
}

void FaultPlatform::FailEmsFunction(uint8_t function, uint32_t nth, uint8_t status,
                                    bool persistent) {
  if (nth == 0) return;
  emsFaults_.push_back(EmsFault{function, nth, status, persistent});
}

void FaultPlatform::ClearFaults() {
  faults_.clear();
  emsFaults_.clear();
  powerLost_ = false;
}

void FaultPlatform::ClearLog() {
  log_.clear();
  std::fill(std::begin(counts_), std::end(counts_), 0u);
  std::fill(std::begin(emsCounts_), std::end(emsCounts_), 0u);
}

uint16_t FaultPlatform::InjectCritical(uint8_t criticalCode, bool writing, bool persistent,
                                       bool& passed) {
  for (int round = 0;; ++round) {
    const CriticalAction action = RaiseCriticalError(
        CriticalError{criticalCode, FaultDrive, writing}, ExtendedErrorForCritical(criticalCode));
    injectedErrorLast_ = false;  // the target holds the critical error's information now
    if (action == CriticalAction::Retry) {
      if (!persistent) {
        passed = true;
        return DosOk;
      }
      if (round < FaultCriticalRetries) continue;
    }
    passed = false;
    return DosFailOnInt24;
  }
}

FaultPlatform::Decision FaultPlatform::Next(RequestKind kind, bool writing) {
  ++counts_[static_cast<std::size_t>(kind)];
  Decision decision;
  for (Fault& fault : faults_) {
    if (fault.Kind != kind || decision.Inject) continue;
    if (fault.Remaining > 1) {
      --fault.Remaining;
      continue;
    }
    if (fault.Remaining == 0 && !fault.Persistent) continue;
    fault.Remaining = 0;
    switch (fault.What) {
      case Effect::Fail:
        decision.Inject = true;
        decision.Code = fault.Value;
        injectedErrorLast_ = true;
        injectedError_ = ExtendedErrorFor(fault.Value);
        break;
      case Effect::Critical: {
        bool passed = false;
        const uint16_t code =
            InjectCritical(static_cast<uint8_t>(fault.Value), writing, fault.Persistent, passed);
        if (!passed) {
          decision.Inject = true;
          decision.Code = code;
        }
        break;
      }
      case Effect::Short:
        decision.Short = true;
        decision.Bytes = fault.Value;
        break;
      case Effect::PowerLoss:
        powerLost_ = true;
        decision.Short = true;  // the torn part of this write still reaches the file
        decision.Bytes = fault.Value;
        break;
    }
  }
  faults_.erase(std::remove_if(faults_.begin(), faults_.end(),
                               [](const Fault& f) { return f.Remaining == 0 && !f.Persistent; }),
                faults_.end());
  return decision;
}

uint16_t FaultPlatform::Logged(LoggedRequest entry, uint16_t result) {
  entry.Result = result;
  log_.push_back(std::move(entry));
  return result;
}

int64_t FaultPlatform::PositionOf(uint16_t handle) {
  uint32_t position = 0;
  return Target().Seek(handle, SeekFromCurrent, 0, position) == DosOk ? int64_t{position} : -1;
}

uint16_t FaultPlatform::AdvanceUnwritten(uint16_t handle, uint32_t bytes) {
  uint32_t position = 0;
  return Target().Seek(handle, SeekFromCurrent, static_cast<int32_t>(bytes), position);
}

uint16_t FaultPlatform::Forwarded(uint16_t code) {
  // A failure of the target makes its extended error the one to report.
  if (code != DosOk) injectedErrorLast_ = false;
  return code;
}

uint16_t FaultPlatform::Create(std::string_view name, uint16_t attributes, uint16_t& handle) {
  LoggedRequest entry = Entry(RequestKind::Create);
  entry.Name = std::string(name);
  const Decision decision = Next(RequestKind::Create, true);
  if (decision.Inject) return Logged(entry, decision.Code);
  if (powerLost_) {
    // Nothing is created or emptied: the file stays as it was.
    uint16_t code = Target().Open(name, AccessReadWrite, handle);
    if (code != DosOk) code = Target().Open(NullDevice, AccessReadWrite, handle);
    entry.Handle = handle;
    return Logged(entry, Forwarded(code));
  }
  const uint16_t code = Forwarded(Target().Create(name, attributes, handle));
  if (code == DosOk) entry.Handle = handle;
  return Logged(entry, code);
}

uint16_t FaultPlatform::Open(std::string_view name, uint8_t access, uint16_t& handle) {
  LoggedRequest entry = Entry(RequestKind::Open);
  entry.Name = std::string(name);
  entry.Method = access;
  const Decision decision = Next(RequestKind::Open, false);
  if (decision.Inject) return Logged(entry, decision.Code);
  const uint16_t code = Forwarded(Target().Open(name, access, handle));
  if (code == DosOk) entry.Handle = handle;
  return Logged(entry, code);
}

uint16_t FaultPlatform::Close(uint16_t handle) {
  LoggedRequest entry = Entry(RequestKind::Close, handle);
  const Decision decision = Next(RequestKind::Close, false);
  if (decision.Inject) return Logged(entry, decision.Code);
  return Logged(entry, Forwarded(Target().Close(handle)));
}

uint16_t FaultPlatform::Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& got) {
  LoggedRequest entry = Entry(RequestKind::Read, handle, count, PositionOf(handle));
  const Decision decision = Next(RequestKind::Read, false);
  if (decision.Inject) return Logged(entry, decision.Code);
  return Logged(entry, Forwarded(Target().Read(handle, buffer, count, got)));
}

uint16_t FaultPlatform::Write(uint16_t handle, const void* buffer, uint16_t count,
                              uint16_t& taken) {
  LoggedRequest entry = Entry(RequestKind::Write, handle, count, PositionOf(handle));
  const bool lostBefore = powerLost_;
  const Decision decision = Next(RequestKind::Write, true);
  if (decision.Inject) return Logged(entry, decision.Code);
  if (powerLost_) {
    uint16_t applied = 0;
    if (!lostBefore && decision.Bytes > 0 && count > 0) {
      const uint16_t torn = std::min(decision.Bytes, count);
      const uint16_t code = Forwarded(Target().Write(handle, buffer, torn, applied));
      if (code != DosOk) return Logged(entry, code);
    }
    const uint16_t code = Forwarded(AdvanceUnwritten(handle, uint32_t{count} - applied));
    if (code == DosOk) taken = count;
    return Logged(entry, code);
  }
  const uint16_t asked = decision.Short ? std::min(decision.Bytes, count) : count;
  return Logged(entry, Forwarded(Target().Write(handle, buffer, asked, taken)));
}

uint16_t FaultPlatform::Delete(std::string_view name) {
  LoggedRequest entry = Entry(RequestKind::Delete);
  entry.Name = std::string(name);
  const Decision decision = Next(RequestKind::Delete, true);
  if (decision.Inject) return Logged(entry, decision.Code);
  if (powerLost_) return Logged(entry, DosOk);
  return Logged(entry, Forwarded(Target().Delete(name)));
}

uint16_t FaultPlatform::Rename(std::string_view oldName, std::string_view newName) {
  LoggedRequest entry = Entry(RequestKind::Rename);
  entry.Name = std::string(newName);
  const Decision decision = Next(RequestKind::Rename, true);
  if (decision.Inject) return Logged(entry, decision.Code);
  if (powerLost_) return Logged(entry, DosOk);
  return Logged(entry, Forwarded(Target().Rename(oldName, newName)));
}

uint16_t FaultPlatform::Seek(uint16_t handle, uint8_t method, int32_t offset, uint32_t& position) {
  LoggedRequest entry = Entry(RequestKind::Seek, handle, 0, offset, method);
  const Decision decision = Next(RequestKind::Seek, false);
  if (decision.Inject) return Logged(entry, decision.Code);
  return Logged(entry, Forwarded(Target().Seek(handle, method, offset, position)));
}

uint16_t FaultPlatform::Duplicate(uint16_t handle, uint16_t& duplicate) {
  LoggedRequest entry = Entry(RequestKind::Duplicate, handle);
  const Decision decision = Next(RequestKind::Duplicate, false);
  if (decision.Inject) return Logged(entry, decision.Code);
  return Logged(entry, Forwarded(Target().Duplicate(handle, duplicate)));
}

uint16_t FaultPlatform::Commit(uint16_t handle) {
  LoggedRequest entry = Entry(RequestKind::Commit, handle);
  const Decision decision = Next(RequestKind::Commit, true);
  if (decision.Inject) return Logged(entry, decision.Code);
  if (powerLost_) return Logged(entry, DosOk);
  return Logged(entry, Forwarded(Target().Commit(handle)));
}

uint16_t FaultPlatform::GetFileTime(uint16_t handle, FileStamp& stamp) {
  LoggedRequest entry = Entry(RequestKind::FileTime, handle);
  const Decision decision = Next(RequestKind::FileTime, false);
  if (decision.Inject) return Logged(entry, decision.Code);
  return Logged(entry, Forwarded(Target().GetFileTime(handle, stamp)));
}

uint16_t FaultPlatform::LockRegion(uint16_t handle, uint32_t offset, uint32_t length) {
  LoggedRequest entry = Entry(RequestKind::Lock, handle, length, offset);
  const Decision decision = Next(RequestKind::Lock, false);
  if (decision.Inject) return Logged(entry, decision.Code);
  return Logged(entry, Forwarded(Target().LockRegion(handle, offset, length)));
}

uint16_t FaultPlatform::UnlockRegion(uint16_t handle, uint32_t offset, uint32_t length) {
  LoggedRequest entry = Entry(RequestKind::Unlock, handle, length, offset);
  const Decision decision = Next(RequestKind::Unlock, false);
  if (decision.Inject) return Logged(entry, decision.Code);
  return Logged(entry, Forwarded(Target().UnlockRegion(handle, offset, length)));
}

uint16_t FaultPlatform::IoctlIsRemoteDrive(uint8_t drive, uint16_t& attributes) {
  LoggedRequest entry = Entry(RequestKind::Ioctl, 0, 0, drive);
  const Decision decision = Next(RequestKind::Ioctl, false);
  if (decision.Inject) return Logged(entry, decision.Code);
  return Logged(entry, Forwarded(Target().IoctlIsRemoteDrive(drive, attributes)));
}

uint16_t FaultPlatform::IoctlSetSharingRetry(uint16_t retries, uint16_t pause) {
  LoggedRequest entry = Entry(RequestKind::Ioctl, 0, retries, pause);
  const Decision decision = Next(RequestKind::Ioctl, false);
  if (decision.Inject) return Logged(entry, decision.Code);
  return Logged(entry, Forwarded(Target().IoctlSetSharingRetry(retries, pause)));
}

uint16_t FaultPlatform::Exec(std::string_view program, std::string_view tail, uint16_t& exitCode) {
  LoggedRequest entry = Entry(RequestKind::Exec);
  entry.Name = std::string(program);
  const Decision decision = Next(RequestKind::Exec, false);
  if (decision.Inject) return Logged(entry, decision.Code);
  return Logged(entry, Forwarded(Target().Exec(program, tail, exitCode)));
}

uint16_t FaultPlatform::ExecArguments(std::string_view program,
                                      std::span<const ChildArgument> arguments,
                                      uint16_t& exitCode) {
  LoggedRequest entry = Entry(RequestKind::Exec);
  entry.Name = std::string(program);
  const Decision decision = Next(RequestKind::Exec, false);
  if (decision.Inject) return Logged(entry, decision.Code);
  return Logged(entry, Forwarded(Target().ExecArguments(program, arguments, exitCode)));
}

uint8_t FaultPlatform::NetWareLogPhysicalRecord(uint16_t handle, uint32_t offset, uint32_t length,
                                                uint8_t flags, uint16_t timeoutTicks) {
  LoggedRequest entry = Entry(RequestKind::NetWareLock, handle, length, offset, flags);
  const Decision decision = Next(RequestKind::NetWareLock, false);
  // An injected DOS error stands for the completion code (its low byte).
  if (decision.Inject) {
    return static_cast<uint8_t>(
        Logged(entry, decision.Code == DosFailOnInt24 ? NetWareFailure : decision.Code & 0xFF));
  }
  return static_cast<uint8_t>(Logged(
      entry, Target().NetWareLogPhysicalRecord(handle, offset, length, flags, timeoutTicks)));
}

uint8_t FaultPlatform::NetWareClearPhysicalRecord(uint16_t handle, uint32_t offset,
                                                  uint32_t length) {
  LoggedRequest entry = Entry(RequestKind::NetWareClear, handle, length, offset);
  const Decision decision = Next(RequestKind::NetWareClear, false);
  if (decision.Inject) {
    return static_cast<uint8_t>(
        Logged(entry, decision.Code == DosFailOnInt24 ? NetWareFailure : decision.Code & 0xFF));
  }
  return static_cast<uint8_t>(
      Logged(entry, Target().NetWareClearPhysicalRecord(handle, offset, length)));
}

void FaultPlatform::SoftwareInterrupt(uint8_t number, DosRegisters& registers) {
  if (number != ExpandedMemoryVector) return Target().SoftwareInterrupt(number, registers);
  const uint8_t function = registers.AH();
  ++counts_[static_cast<std::size_t>(RequestKind::ExpandedMemory)];
  ++emsCounts_[function];
  LoggedRequest entry = Entry(RequestKind::ExpandedMemory, registers.DX, registers.BX, 0, function);
  bool inject = false;
  uint8_t status = 0;
  for (EmsFault& fault : emsFaults_) {
    if (fault.Function != function || inject) continue;
    if (fault.Remaining > 1) {
      --fault.Remaining;
      continue;
    }
    if (fault.Remaining == 0 && !fault.Persistent) continue;
    fault.Remaining = 0;
    inject = true;
    status = fault.Status;
  }
  emsFaults_.erase(
      std::remove_if(emsFaults_.begin(), emsFaults_.end(),
                     [](const EmsFault& f) { return f.Remaining == 0 && !f.Persistent; }),
      emsFaults_.end());
  if (inject) {
    registers.SetAH(status);
  } else {
    Target().SoftwareInterrupt(number, registers);
  }
  Logged(entry, registers.AH());
}

ExtendedError FaultPlatform::GetExtendedError() {
  return injectedErrorLast_ ? injectedError_ : Target().GetExtendedError();
}

}  // namespace platform
