#include "platform/host/host_platform.h"

#include <cstdio>
#include <cstdlib>

#include "platform/console.h"
#include "platform/host/child_program.h"
#include "platform/host/dos_clock.h"
#include "platform/host/netware_shell.h"
#include "platform/host/remote_drive.h"

namespace platform {

namespace {

constexpr uint8_t IoctlMajor = 3;  // 4409h came with DOS 3.10
constexpr uint8_t IoctlMinor = 10;

bool AtLeast(const DosVersion& version, uint8_t major, uint8_t minor) {
  return version.Major > major || (version.Major == major && version.Minor >= minor);
}

}  // namespace

HostPlatform::HostPlatform(const HostOptions& options)
    : options_(options),
      drives_(options.Drives, options.DrivesFromEnvironment),
      files_(drives_, interrupts_, options.Version),
      heap_(options.HeapSize) {
  ExpandedMemoryOptions ems = options.ExpandedMemory;
  if (ems.FromEnvironment) {
    const char* value = std::getenv(ExpandedMemoryVariable);
    std::string why;
    if (value != nullptr && *value != '\0' && !ParseExpandedMemorySetting(value, ems, why)) {
      // A setting that cannot be read must not pass unnoticed, nor guess.
      ems.Present = false;
      emsProblem_ = std::string(ExpandedMemoryVariable) + ": " + why;
      std::fprintf(stderr, "%s; no expanded-memory manager\n", emsProblem_.c_str());
    }
  }
  if (ems.Present) ems_ = ExpandedMemoryManager::Create(ems, emsProblem_);
  if (ems_ != nullptr) interrupts_.SetVector(ExpandedMemoryVector, ems_->EntryAddress());
}

HostPlatform::~HostPlatform() = default;

uint16_t HostPlatform::Create(std::string_view name, uint16_t attributes, uint16_t& handle) {
  return files_.Create(name, attributes, handle);
}

uint16_t HostPlatform::Open(std::string_view name, uint8_t access, uint16_t& handle) {
  return files_.Open(name, access, handle);
}

uint16_t HostPlatform::Close(uint16_t handle) {
  return files_.Close(handle);
}

uint16_t HostPlatform::Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& got) {
  return files_.Read(handle, buffer, count, got);
}

uint16_t HostPlatform::Write(uint16_t handle, const void* buffer, uint16_t count, uint16_t& taken) {
  return files_.Write(handle, buffer, count, taken);
}

uint16_t HostPlatform::Delete(std::string_view name) {
  return files_.Delete(name);
}

uint16_t HostPlatform::Rename(std::string_view oldName, std::string_view newName) {
  return files_.Rename(oldName, newName);
}

uint16_t HostPlatform::GetAttributes(std::string_view name, uint16_t& attributes) {
  return files_.GetAttributes(name, attributes);
}

uint16_t HostPlatform::Seek(uint16_t handle, uint8_t method, int32_t offset, uint32_t& position) {
  return files_.Seek(handle, method, offset, position);
}

uint16_t HostPlatform::Duplicate(uint16_t handle, uint16_t& duplicate) {
  return files_.Duplicate(handle, duplicate);
}

uint16_t HostPlatform::Commit(uint16_t handle) {
  return files_.Commit(handle);
}

uint16_t HostPlatform::GetFileTime(uint16_t handle, FileStamp& stamp) {
  return files_.GetFileTime(handle, stamp);
}

uint16_t HostPlatform::LockRegion(uint16_t handle, uint32_t offset, uint32_t length) {
  return files_.LockRegion(handle, offset, length);
}

uint16_t HostPlatform::UnlockRegion(uint16_t handle, uint32_t offset, uint32_t length) {
  return files_.UnlockRegion(handle, offset, length);
}

uint16_t HostPlatform::IoctlIsRemoteDrive(uint8_t drive, uint16_t& attributes) {
  if (!AtLeast(options_.Version, IoctlMajor, IoctlMinor)) return files_.Fail(DosInvalidFunction);
  // Drive 0 is the default drive: the current directory, where names without
  // a drive letter lead.
  std::string directory = ".";
  if (drive != 0) {
    std::optional<std::string> mapped = drives_.Directory(drive - 1);
    if (!mapped) return files_.Fail(DosInvalidDrive);
    directory = *mapped;
  }
  uint16_t found = 0;
  if (DriveAttributes(directory, found) != 0) return files_.Fail(DosInvalidDrive);
  attributes = found;
  return DosOk;
}

uint16_t HostPlatform::IoctlSetSharingRetry(uint16_t retries, uint16_t pause) {
  if (!AtLeast(options_.Version, IoctlMajor, 0)) return files_.Fail(DosInvalidFunction);
  files_.SetSharingRetry(retries, pause);
  return DosOk;
}

ExtendedError HostPlatform::GetExtendedError() {
  return interrupts_.LastError();
}

DosVersion HostPlatform::GetVersion() {
  return options_.Version;
}

DosDate HostPlatform::GetDate() {
  return CurrentDate();
}

DosTime HostPlatform::GetTime() {
  return CurrentTime();
}

bool HostPlatform::GetBreakFlag() {
  return breakFlag_;
}

void HostPlatform::SetBreakFlag(bool on) {
  breakFlag_ = on;
}

uint16_t HostPlatform::Exec(std::string_view program, std::string_view tail, uint16_t& exitCode) {
  const ChildArgument whole{ChildArgument::Form::Words, tail};
  return ExecArguments(program, std::span<const ChildArgument>(&whole, 1), exitCode);
}

uint16_t HostPlatform::ExecArguments(std::string_view program,
                                     std::span<const ChildArgument> arguments, uint16_t& exitCode) {
  std::vector<std::string> argv;
  if (uint16_t code = BuildChildArguments(drives_, program, arguments, argv)) {
    return files_.Fail(code);
  }
  if (console_ != nullptr) console_->Device().Suspend();
  uint16_t status = 0;
  const uint16_t code = RunChild(argv, status);
  if (console_ != nullptr) console_->Device().Resume();
  if (code != DosOk) return files_.Fail(code);
  exitCode = status;
  return DosOk;
}

FarPtr HostPlatform::GetVector(uint8_t number) {
  return interrupts_.GetVector(number);
}

void HostPlatform::SetVector(uint8_t number, FarPtr vector) {
  interrupts_.SetVector(number, vector);
}

FarPtr HostPlatform::RegisterCriticalHandler(CriticalHandler handler) {
  return interrupts_.RegisterHandler(handler);
}

CriticalAction HostPlatform::CallCriticalHandler(FarPtr vector, const CriticalError& error) {
  return interrupts_.CallHandler(vector, error);
}

CriticalAction HostPlatform::RaiseCriticalError(const CriticalError& error,
                                                const ExtendedError& extended) {
  return interrupts_.Raise(error, extended);
}

void HostPlatform::SoftwareInterrupt(uint8_t number, DosRegisters& registers) {
  if (number == ExpandedMemoryVector && ems_ != nullptr &&
      interrupts_.GetVector(ExpandedMemoryVector) == ems_->EntryAddress()) {
    ems_->Request(registers);
  }
}

uint8_t* HostPlatform::RealMemory(FarPtr address, uint32_t length) {
  return ems_ != nullptr ? ems_->RealMemory(address, length) : nullptr;
}

uint8_t HostPlatform::NetWareRequest(uint8_t function, std::span<const uint8_t> request,
                                     std::span<uint8_t> reply) {
  // Without a shell the request reaches DOS, which does not know it and
  // changes nothing.
  if (!options_.NetWareShell) return NetWareDone;
  return NetWareShellRequest(options_.FileServerName, function, request, reply);
}

uint8_t HostPlatform::NetWareLogPhysicalRecord(uint16_t handle, uint32_t offset, uint32_t length,
                                               uint8_t flags, uint16_t timeoutTicks) {
  if (!options_.NetWareShell) return NetWareFailed;
  constexpr uint8_t LockFlag = 0x01;
  if ((flags & LockFlag) == 0) return files_.Find(handle) ? NetWareDone : NetWareFailed;
  return NetWareLockRecord(files_, handle, offset, length, timeoutTicks);
}

uint8_t HostPlatform::NetWareClearPhysicalRecord(uint16_t handle, uint32_t offset,
                                                 uint32_t length) {
  if (!options_.NetWareShell) return NetWareFailed;
  return files_.UnlockRegion(handle, offset, length) == DosOk ? NetWareDone : NetWareFailed;
}

void HostPlatform::SleepMs(uint32_t ms) {
  SleepMilliseconds(ms);
}

uint64_t HostPlatform::FineClockUs() {
  return MonotonicMicroseconds();
}

void HostPlatform::PrefetchRead(uint16_t handle, uint32_t position, uint32_t count) {
  files_.PrefetchRead(handle, position, count);
}

uint16_t HostPlatform::MapName(std::string_view name, bool forCreate, std::string& hostPath) {
  return MapDosName(drives_, name, forCreate, hostPath);
}

NameOnHost HostPlatform::DescribeName(std::string_view name) {
  return DescribeDosName(drives_, name);
}

Heap& HostPlatform::GetHeap() {
  return heap_;
}

Console& HostPlatform::GetConsole() {
  if (console_ == nullptr) {
    std::fputs("platform: the console is used before it is set\n", stderr);
    std::abort();
  }
  return *console_;
}

}  // namespace platform
