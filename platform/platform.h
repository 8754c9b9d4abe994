// The platform service table: every operating-system service that the list
// builder, the ISAM engine and the expanded-memory support use, in DOS shape.
//
// The system was designed for real-mode DOS. On a host the services are
// provided by HostPlatform (platform/host/host_platform.h), which only the
// programs' mains and the tests see; tests substitute or wrap it
// (PlatformWrapper, FaultPlatform in platform/doubles/fault_platform.h).
// Layers above the platform never include host headers, and cannot: they
// see 16-bit handles, DOS error codes, an interrupt table, a capped heap and
// an 80x25 console.
//
// Conventions:
// - A request that can fail answers a DOS error code (DosOk = 0 on success);
//   out-parameters are written only on success.
// - A request that meets a drive that is not ready or a lock or sharing
//   conflict first calls the critical-error handler in entry 24h of the
//   interrupt table; when the handler answers Fail, the request answers
//   DosFailOnInt24 (83). Function 59h (GetExtendedError) then tells what
//   happened (class ClassLocked for lock and sharing conflicts).
// - Names are DOS names, mapped to host paths as MapName describes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/dos_names.h"
#include "platform/dos_registers.h"
#include "platform/dos_types.h"

namespace platform {

class Console;
class Heap;

// One part of a child program's command line (Platform::ExecArguments).
struct ChildArgument {
  enum class Form : uint8_t {
    Words,  // split at runs of blanks and tabs; a word in DOS form is mapped as a name
    Name,   // one argument, whatever it holds, always mapped as the name of a
            // possibly new file; never read as a switch
  };
  Form Kind = Form::Words;
  std::string_view Text;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // ---- DOS file services (INT 21h) ----------------------------------------

  // 3Ch: creates (or empties) the file and opens it for reading and writing
  // in compatibility mode.
  [[nodiscard]] virtual uint16_t Create(std::string_view name, uint16_t attributes,
                                        uint16_t& handle) = 0;
  // 3Dh: opens with the access byte (AccessReadOnly/ReadWrite | Share* | NoInherit).
  [[nodiscard]] virtual uint16_t Open(std::string_view name, uint8_t access, uint16_t& handle) = 0;
  // 3Eh.
  [[nodiscard]] virtual uint16_t Close(uint16_t handle) = 0;
  // 3Fh: reads up to count bytes at the handle's position; got < count at the end of the file.
  [[nodiscard]] virtual uint16_t Read(uint16_t handle, void* buffer, uint16_t count,
                                      uint16_t& got) = 0;
  // 40h: writes count bytes at the handle's position. A write of 0 bytes sets
  // the file's length to the position. A full disk gives taken < count and no error.
  [[nodiscard]] virtual uint16_t Write(uint16_t handle, const void* buffer, uint16_t count,
                                       uint16_t& taken) = 0;
  // 41h: deletes a file; a name that leads to a directory, a device or
  // anything else that is not a file is refused (5), as is a file with the
  // read-only attribute.
  [[nodiscard]] virtual uint16_t Delete(std::string_view name) = 0;
  // 56h: gives the file oldName the name newName, in the same or another
  // directory of the same drive. Where DOS refuses a new name that exists,
  // the host replaces a file of that name in one step, so that the name
  // never goes missing meanwhile; a new name that leads to anything but a
  // file, to a file with the read-only attribute or to a file another
  // station holds open is refused (5), and so is an old name that is not a
  // file.
  [[nodiscard]] virtual uint16_t Rename(std::string_view oldName, std::string_view newName) = 0;
  // 4300h: the attributes of the file or directory (AttributeReadOnly,
  // AttributeDirectory, AttributeArchive); a name that leads to neither (a
  // device, a pipe, a socket) answers AttributeDevice.
  [[nodiscard]] virtual uint16_t GetAttributes(std::string_view name, uint16_t& attributes) = 0;
  // 42h: moves the handle's position; position receives the new one.
  [[nodiscard]] virtual uint16_t Seek(uint16_t handle, uint8_t method, int32_t offset,
                                      uint32_t& position) = 0;
  // 45h: a second handle on the same open file, sharing its position and locks.
  [[nodiscard]] virtual uint16_t Duplicate(uint16_t handle, uint16_t& duplicate) = 0;
  // 68h: writes the file's buffers to disk; the handle stays open.
  [[nodiscard]] virtual uint16_t Commit(uint16_t handle) = 0;
  // 5700h: the file's time stamp.
  [[nodiscard]] virtual uint16_t GetFileTime(uint16_t handle, FileStamp& stamp) = 0;

  // 5C00h / 5C01h: record locks on a region of an open file. A lock that
  // overlaps a region already locked (by any handle, the caller's own
  // included) is refused with 33; an unlock must name exactly a region this
  // handle locked, else 33. Locks are mandatory: reads and writes through other
  // handles that touch a locked region fail through the critical-error path.
  [[nodiscard]] virtual uint16_t LockRegion(uint16_t handle, uint32_t offset, uint32_t length) = 0;
  [[nodiscard]] virtual uint16_t UnlockRegion(uint16_t handle, uint32_t offset,
                                              uint32_t length) = 0;

  // 4409h: drive 1 = A:. attributes bit 12 (1000h) set means remote.
  [[nodiscard]] virtual uint16_t IoctlIsRemoteDrive(uint8_t drive, uint16_t& attributes) = 0;
  // 440Bh: sharing retry count and pause.
  [[nodiscard]] virtual uint16_t IoctlSetSharingRetry(uint16_t retries, uint16_t pause) = 0;

  // 59h: extended error information of the last failed request.
  virtual ExtendedError GetExtendedError() = 0;

  // 30h, 2Ah, 2Ch, 33h.
  virtual DosVersion GetVersion() = 0;
  virtual DosDate GetDate() = 0;
  virtual DosTime GetTime() = 0;
  virtual bool GetBreakFlag() = 0;
  virtual void SetBreakFlag(bool on) = 0;

  // 4B00h + 4Dh: runs a program with a command tail (at most 127 characters
  // reach a DOS program; the host passes the whole tail) and waits for its
  // end. The tail is split at blanks into arguments, never through a shell;
  // an argument in DOS form (a drive letter or a backslash) is mapped like a
  // file name, and one that cannot be mapped keeps the program from being
  // started (the mapping's error). Trailing blanks of the program name do not
  // belong to it. exitCode receives the program's exit status.
  [[nodiscard]] virtual uint16_t Exec(std::string_view program, std::string_view tail,
                                      uint16_t& exitCode) = 0;
  // The same with the command line in parts: a host program takes an
  // argument list, and a part that is a file name must reach it as one
  // argument whatever it holds (ChildArgument).
  [[nodiscard]] virtual uint16_t ExecArguments(std::string_view program,
                                               std::span<const ChildArgument> arguments,
                                               uint16_t& exitCode) = 0;

  // ---- Interrupt table (25h / 35h) -----------------------------------------

  virtual FarPtr GetVector(uint8_t number) = 0;
  virtual void SetVector(uint8_t number, FarPtr vector) = 0;
  // Gives a critical-error handler an address that can be placed in entry 24h.
  // Registering the same handler twice gives the same address.
  virtual FarPtr RegisterCriticalHandler(CriticalHandler handler) = 0;
  // Runs the critical-error handler at `vector` (a handler passing on calls
  // this with the vector it replaced). A vector that names no registered
  // handler, DOS's own included, answers Fail.
  virtual CriticalAction CallCriticalHandler(FarPtr vector, const CriticalError& error) = 0;
  // Sets the extended error information and calls the handler in entry 24h:
  // the path every request takes on a critical error. Wrappers use it to
  // inject critical errors.
  virtual CriticalAction RaiseCriticalError(const CriticalError& error,
                                            const ExtendedError& extended) = 0;

  // ---- Software interrupts and real-mode memory -----------------------------

  // INT number with a register block: the handler the interrupt table's
  // vector leads to answers in the block. Interrupt 67h reaches the
  // expanded-memory manager while vector 67h holds its address; an interrupt
  // whose vector leads to no handler of the platform changes nothing.
  virtual void SoftwareInterrupt(uint8_t number, DosRegisters& registers) = 0;
  // The host address of length bytes of real-mode memory at segment:offset,
  // or null when the platform backs no such memory there. The platform backs
  // the expanded-memory manager's device header and its page frame.
  virtual uint8_t* RealMemory(FarPtr address, uint32_t length) = 0;

  // ---- NetWare shell (INT 21h functions E3h, BCh, BEh) ----------------------

  // E3h: request and reply blocks as the shell defines them (each begins with
  // its 16-bit length). Answers the completion code (0 = done).
  virtual uint8_t NetWareRequest(uint8_t function, std::span<const uint8_t> request,
                                 std::span<uint8_t> reply) = 0;
  // BCh log physical record; flags bit 0 = lock now. timeoutTicks in 55 ms
  // clock ticks. Answers 0 when locked, FFh when it could not be locked in time.
  virtual uint8_t NetWareLogPhysicalRecord(uint16_t handle, uint32_t offset, uint32_t length,
                                           uint8_t flags, uint16_t timeoutTicks) = 0;
  // BEh clear physical record. Answers 0, or FFh when the region was not locked.
  virtual uint8_t NetWareClearPhysicalRecord(uint16_t handle, uint32_t offset, uint32_t length) = 0;

  // ---- Host services ---------------------------------------------------------

  // Sleeps instead of spinning. Fake clocks advance here.
  virtual void SleepMs(uint32_t ms) = 0;
  // Microseconds of a clock that never goes back (any origin), fine enough
  // to measure a span of a millisecond, unlike the DOS time of day.
  virtual uint64_t FineClockUs() = 0;
  // A hint that `count` bytes at `position` of the open file will be read
  // soon: the host may bring them closer (for a file it reads through a
  // mapping, into the processor's caches). No system call, no effect on the
  // file or the handle, nothing answered; any handle and range is allowed.
  virtual void PrefetchRead(uint16_t handle, uint32_t position, uint32_t count) = 0;
  // The DOS name as a host path (drive letters through ZENTORIX_DRIVE_<X>,
  // '\' and '/' as separators, components matched without regard to case when
  // the exact name does not exist). forCreate: the last component may be new
  // and is kept as given. Answers 3 (or 15 for an unmapped drive where DOS
  // gives it) when the path cannot be mapped.
  [[nodiscard]] virtual uint16_t MapName(std::string_view name, bool forCreate,
                                         std::string& hostPath) = 0;
  // Where the DOS name leads on the host, as far as it maps, for a message
  // that names a file the program could not use (NameOnHost).
  virtual NameOnHost DescribeName(std::string_view name) = 0;

  virtual Heap& GetHeap() = 0;
  virtual Console& GetConsole() = 0;
};

// Forwards every service to another platform; test doubles derive from it and
// override only what they need.
class PlatformWrapper : public Platform {
 public:
  explicit PlatformWrapper(Platform& target) : target_(target) {}
  Platform& Target() { return target_; }

  uint16_t Create(std::string_view n, uint16_t a, uint16_t& h) override {
    return target_.Create(n, a, h);
  }
  uint16_t Open(std::string_view n, uint8_t a, uint16_t& h) override {
    return target_.Open(n, a, h);
  }
  uint16_t Close(uint16_t h) override { return target_.Close(h); }
  uint16_t Read(uint16_t h, void* b, uint16_t c, uint16_t& g) override {
    return target_.Read(h, b, c, g);
  }
  uint16_t Write(uint16_t h, const void* b, uint16_t c, uint16_t& t) override {
    return target_.Write(h, b, c, t);
  }
  uint16_t Delete(std::string_view n) override { return target_.Delete(n); }
  uint16_t Rename(std::string_view o, std::string_view n) override { return target_.Rename(o, n); }
  uint16_t GetAttributes(std::string_view n, uint16_t& a) override {
    return target_.GetAttributes(n, a);
  }
  uint16_t Seek(uint16_t h, uint8_t m, int32_t o, uint32_t& p) override {
    return target_.Seek(h, m, o, p);
  }
  uint16_t Duplicate(uint16_t h, uint16_t& d) override { return target_.Duplicate(h, d); }
  uint16_t Commit(uint16_t h) override { return target_.Commit(h); }
  uint16_t GetFileTime(uint16_t h, FileStamp& s) override { return target_.GetFileTime(h, s); }
  uint16_t LockRegion(uint16_t h, uint32_t o, uint32_t l) override {
    return target_.LockRegion(h, o, l);
  }
  uint16_t UnlockRegion(uint16_t h, uint32_t o, uint32_t l) override {
    return target_.UnlockRegion(h, o, l);
  }
  uint16_t IoctlIsRemoteDrive(uint8_t d, uint16_t& a) override {
    return target_.IoctlIsRemoteDrive(d, a);
  }
  uint16_t IoctlSetSharingRetry(uint16_t r, uint16_t p) override {
    return target_.IoctlSetSharingRetry(r, p);
  }
  ExtendedError GetExtendedError() override { return target_.GetExtendedError(); }
  DosVersion GetVersion() override { return target_.GetVersion(); }
  DosDate GetDate() override { return target_.GetDate(); }
  DosTime GetTime() override { return target_.GetTime(); }
  bool GetBreakFlag() override { return target_.GetBreakFlag(); }
  void SetBreakFlag(bool on) override { target_.SetBreakFlag(on); }
  uint16_t Exec(std::string_view p, std::string_view t, uint16_t& e) override {
    return target_.Exec(p, t, e);
  }
  uint16_t ExecArguments(std::string_view p, std::span<const ChildArgument> a,
                         uint16_t& e) override {
    return target_.ExecArguments(p, a, e);
  }
  FarPtr GetVector(uint8_t n) override { return target_.GetVector(n); }
  void SetVector(uint8_t n, FarPtr v) override { target_.SetVector(n, v); }
  FarPtr RegisterCriticalHandler(CriticalHandler h) override {
    return target_.RegisterCriticalHandler(h);
  }
  CriticalAction CallCriticalHandler(FarPtr v, const CriticalError& e) override {
    return target_.CallCriticalHandler(v, e);
  }
  CriticalAction RaiseCriticalError(const CriticalError& e, const ExtendedError& x) override {
    return target_.RaiseCriticalError(e, x);
  }
  uint8_t NetWareRequest(uint8_t f, std::span<const uint8_t> q, std::span<uint8_t> r) override {
    return target_.NetWareRequest(f, q, r);
  }
  uint8_t NetWareLogPhysicalRecord(uint16_t h, uint32_t o, uint32_t l, uint8_t f,
                                   uint16_t t) override {
    return target_.NetWareLogPhysicalRecord(h, o, l, f, t);
  }
  uint8_t NetWareClearPhysicalRecord(uint16_t h, uint32_t o, uint32_t l) override {
    return target_.NetWareClearPhysicalRecord(h, o, l);
  }
  void SoftwareInterrupt(uint8_t n, DosRegisters& r) override { target_.SoftwareInterrupt(n, r); }
  uint8_t* RealMemory(FarPtr a, uint32_t l) override { return target_.RealMemory(a, l); }
  void SleepMs(uint32_t ms) override { target_.SleepMs(ms); }
  uint64_t FineClockUs() override { return target_.FineClockUs(); }
  void PrefetchRead(uint16_t h, uint32_t p, uint32_t c) override { target_.PrefetchRead(h, p, c); }
  uint16_t MapName(std::string_view n, bool c, std::string& p) override {
    return target_.MapName(n, c, p);
  }
  NameOnHost DescribeName(std::string_view n) override { return target_.DescribeName(n); }
  Heap& GetHeap() override { return target_.GetHeap(); }
  Console& GetConsole() override { return target_.GetConsole(); }

 private:
  Platform& target_;
};

// The service table of the running program: filled once at start-up by the
// program (or a test), read by the engine and the expanded-memory support.
// REQUIRES: SetServices was called before Services is used.
Platform& Services();
void SetServices(Platform* platform);

}  // namespace platform
