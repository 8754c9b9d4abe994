// The emulated interrupt vector table and the critical-error path.
//
// 256 vectors of segment:offset. Entry 24h starts with the address of DOS's
// own critical-error handler, which cannot prompt on the host and answers
// Fail; entry 67h is 0:0 (no expanded-memory manager: HostPlatform puts its
// manager's address there when it has one); every other entry
// holds a distinct, non-zero address in the ranges where DOS and the BIOS
// kept their handlers, so that a program that saves and exchanges vectors
// sees real values.
//
// Critical-error handlers are plain functions. RegisterHandler gives each one
// an address of its own in the program's code segment; CallHandler runs the
// handler at an address, which may pass on to the handler it replaced.
// A chain that runs deeper than MaxHandlerDepth (a handler that passes on to
// itself) answers Fail instead of recursing without end.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/dos_types.h"

namespace platform {

// The address of DOS's own critical-error handler in entry 24h.
constexpr FarPtr DosCriticalHandlerAddress = 0x0070'0F8Eu;
constexpr int MaxHandlerDepth = 32;

class InterruptTable {
 public:
  InterruptTable();

  FarPtr GetVector(uint8_t number) const { return vectors_[number]; }
  void SetVector(uint8_t number, FarPtr vector) { vectors_[number] = vector; }

  // The same handler always gets the same address.
  FarPtr RegisterHandler(CriticalHandler handler);
  // Answers Fail for DOS's own handler and for an address that names no
  // registered handler.
  CriticalAction CallHandler(FarPtr vector, const CriticalError& error);
  // Stores `extended` (function 59h) and runs the handler in entry 24h.
  CriticalAction Raise(const CriticalError& error, const ExtendedError& extended);

  // Function 59h: the information of the last failed request.
  ExtendedError LastError() const { return lastError_; }
  void SetLastError(const ExtendedError& error) { lastError_ = error; }

 private:
  std::array<FarPtr, 256> vectors_{};
  std::vector<CriticalHandler> handlers_;  // index i has address HandlerAddress(i)
  ExtendedError lastError_{};
  int depth_ = 0;
};

}  // namespace platform
