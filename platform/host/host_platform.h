// The host implementation of the platform service table: DOS file services,
// sharing modes, record locks, the interrupt table and critical-error path,
// IOCTL, a NetWare shell, child programs, the heap and the clock, on a Linux
// host. platform/README.md describes the behaviour and what the host cannot
// give.
//
// One HostPlatform stands for one station: its opens and locks exclude those
// of every other station, that is of other processes, and also of another
// HostPlatform in the same process.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/heap.h"
#include "platform/host/expanded_memory.h"
#include "platform/host/file_table.h"
#include "platform/host/interrupt_table.h"
#include "platform/host/name_mapping.h"
#include "platform/platform.h"

namespace platform {

struct HostOptions {
  DosVersion Version{6, 22};                // what function 30h reports
  bool NetWareShell = true;                 // the shell answers E3h, BCh and BEh
  uint32_t HeapSize = 655360;               // the arena of GetHeap()
  std::map<char, std::string> Drives;       // drive letter -> host directory
  bool DrivesFromEnvironment = true;        // ZENTORIX_DRIVE_<X> for drives not in Drives
  std::string FileServerName = "ZENTORIX";  // what E3h/11h reports (at most 47 characters)
  ExpandedMemoryOptions ExpandedMemory;     // the manager behind interrupt 67h
};

class HostPlatform : public Platform {
 public:
  explicit HostPlatform(const HostOptions& options = HostOptions());
  ~HostPlatform() override;

  uint16_t Create(std::string_view name, uint16_t attributes, uint16_t& handle) override;
  uint16_t Open(std::string_view name, uint8_t access, uint16_t& handle) override;
  uint16_t Close(uint16_t handle) override;
  uint16_t Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& got) override;
  uint16_t Write(uint16_t handle, const void* buffer, uint16_t count, uint16_t& taken) override;
  uint16_t Delete(std::string_view name) override;
  uint16_t Rename(std::string_view oldName, std::string_view newName) override;
  uint16_t GetAttributes(std::string_view name, uint16_t& attributes) override;
  uint16_t Seek(uint16_t handle, uint8_t method, int32_t offset, uint32_t& position) override;
  uint16_t Duplicate(uint16_t handle, uint16_t& duplicate) override;
  uint16_t Commit(uint16_t handle) override;
  uint16_t GetFileTime(uint16_t handle, FileStamp& stamp) override;
  uint16_t LockRegion(uint16_t handle, uint32_t offset, uint32_t length) override;
  uint16_t UnlockRegion(uint16_t handle, uint32_t offset, uint32_t length) override;
  uint16_t IoctlIsRemoteDrive(uint8_t drive, uint16_t& attributes) override;
  uint16_t IoctlSetSharingRetry(uint16_t retries, uint16_t pause) override;
  ExtendedError GetExtendedError() override;
  DosVersion GetVersion() override;
  DosDate GetDate() override;
  DosTime GetTime() override;
  bool GetBreakFlag() override;
  void SetBreakFlag(bool on) override;
  uint16_t Exec(std::string_view program, std::string_view tail, uint16_t& exitCode) override;
  uint16_t ExecArguments(std::string_view program, std::span<const ChildArgument> arguments,
                         uint16_t& exitCode) override;
  FarPtr GetVector(uint8_t number) override;
  void SetVector(uint8_t number, FarPtr vector) override;
  FarPtr RegisterCriticalHandler(CriticalHandler handler) override;
  CriticalAction CallCriticalHandler(FarPtr vector, const CriticalError& error) override;
  CriticalAction RaiseCriticalError(const CriticalError& error,
                                    const ExtendedError& extended) override;
  void SoftwareInterrupt(uint8_t number, DosRegisters& registers) override;
  uint8_t* RealMemory(FarPtr address, uint32_t length) override;
  uint8_t NetWareRequest(uint8_t function, std::span<const uint8_t> request,
                         std::span<uint8_t> reply) override;
  uint8_t NetWareLogPhysicalRecord(uint16_t handle, uint32_t offset, uint32_t length, uint8_t flags,
                                   uint16_t timeoutTicks) override;
  uint8_t NetWareClearPhysicalRecord(uint16_t handle, uint32_t offset, uint32_t length) override;
  void SleepMs(uint32_t ms) override;
  uint64_t FineClockUs() override;
  void PrefetchRead(uint16_t handle, uint32_t position, uint32_t count) override;
  uint16_t MapName(std::string_view name, bool forCreate, std::string& hostPath) override;
  NameOnHost DescribeName(std::string_view name) override;
  Heap& GetHeap() override;
  // REQUIRES: SetConsole was called (aborts otherwise).
  Console& GetConsole() override;

  // The console is built elsewhere; it must outlive its use here. nullptr unsets it.
  void SetConsole(Console* console) { console_ = console; }
  bool HasConsole() const { return console_ != nullptr; }

  // The expanded-memory manager, null when there is none: not asked for, or
  // the host could not give one (ExpandedMemoryProblem says why).
  ExpandedMemoryManager* ExpandedMemory() { return ems_.get(); }
  const std::string& ExpandedMemoryProblem() const { return emsProblem_; }

  // What 440Bh stored.
  uint16_t SharingRetries() const { return files_.SharingRetries(); }
  uint16_t SharingPause() const { return files_.SharingPause(); }

 private:
  HostOptions options_;
  DriveMap drives_;
  InterruptTable interrupts_;
  FileTable files_;
  Heap heap_;
  std::unique_ptr<ExpandedMemoryManager> ems_;
  std::string emsProblem_;
  Console* console_ = nullptr;
  bool breakFlag_ = false;
};

}  // namespace platform
