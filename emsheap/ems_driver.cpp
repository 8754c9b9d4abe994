/*
 * Turns calls to the expanded-memory manager into plain functions that keep no state of their own.
 * Apart from detection, each wrapper clears a register block, loads its arguments and lets Request
 * raise the interrupt, then reads a result register only if the status was 0. EmsInstalled must
 * succeed first, because the others raise the interrupt without checking that a manager is there.
 */
#include "emsheap/ems_driver.h"

#include <cstring>

#include "platform/dos_registers.h"
#include "platform/platform.h"

namespace {

constexpr uint8_t StatusOk = 0;
constexpr std::size_t DeviceNameLength = sizeof EmsDeviceName - 1;
static_assert(DeviceNameLength == 8);

enum : uint8_t {
  GetPageFrame = 0x41,
  GetUnallocatedPages = 0x42,
  AllocatePages = 0x43,
  MapHandlePage = 0x44,
  DeallocatePages = 0x45,
  GetVersion = 0x46,
  SavePageMap = 0x47,
  RestorePageMap = 0x48,
};

// One request: AH the function, the rest as the caller filled it. Answers
// true when the manager's status byte is 0.
bool Request(uint8_t function, platform::DosRegisters& r) {
  r.SetAH(function);
  platform::Services().SoftwareInterrupt(EmsInterrupt, r);
  return r.AH() == StatusOk;
}

platform::DosRegisters Cleared() {
  platform::DosRegisters r;
  platform::ClearDosRegisters(r);
  return r;
}

}  // namespace

bool EmsInstalled() {
  platform::Platform& services = platform::Services();
  const platform::FarPtr vector = services.GetVector(EmsInterrupt);
  if (vector == 0) return false;
  // Keeps the vector's segment and replaces its offset: E0001234h becomes E000000Ah.
  const platform::FarPtr name = (vector & 0xFFFF0000u) | EmsDeviceNameOffset;
  const uint8_t* bytes = services.RealMemory(name, DeviceNameLength);
  return bytes != nullptr && std::memcmp(bytes, EmsDeviceName, DeviceNameLength) == 0;
}

uint8_t EmsVersion() {
  platform::DosRegisters r = Cleared();
  return Request(GetVersion, r) ? r.AL() : 0;
}

platform::FarPtr EmsPageFrame() {
  platform::DosRegisters r = Cleared();
  // BX holds a segment, so it moves to the high word: E000h becomes E0000000h.
  return Request(GetPageFrame, r) ? static_cast<platform::FarPtr>(r.BX) << 16 : 0;
}

uint16_t EmsFreePages() {
  platform::DosRegisters r = Cleared();
  // Zero free pages is a valid answer, so failure needs a value of its own.
  return Request(GetUnallocatedPages, r) ? r.BX : NoEmsPages;
}

uint16_t EmsAllocate(uint16_t pages) {
  platform::DosRegisters r = Cleared();
  r.BX = pages;
  return Request(AllocatePages, r) ? r.DX : NoEmsHandle;
}

bool EmsDeallocate(uint16_t handle) {
  platform::DosRegisters r = Cleared();
  r.DX = handle;
  return Request(DeallocatePages, r);
}

bool EmsMapPage(uint8_t physical, uint16_t logical, uint16_t handle) {
  platform::DosRegisters r = Cleared();
  // AL shares AX with the function number, which Request puts into AH afterwards.
  r.SetAL(physical);
  r.BX = logical;
  r.DX = handle;
  return Request(MapHandlePage, r);
}

// A second save under the same handle fails until EmsRestoreMap has released the first.
bool EmsSaveMap(uint16_t handle) {
  platform::DosRegisters r = Cleared();
  r.DX = handle;
  return Request(SavePageMap, r);
}

bool EmsRestoreMap(uint16_t handle) {
  platform::DosRegisters r = Cleared();
  r.DX = handle;
  return Request(RestorePageMap, r);
}
