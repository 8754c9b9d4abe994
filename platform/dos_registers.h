// The register block of a software interrupt: what a real-mode program puts
// into the registers before an INT instruction and reads back after it.
//
// Requests that the platform answers through a typed service (the DOS file
// services, the NetWare shell) do not need it; the expanded-memory manager
// (interrupt 67h) is reached this way, as the system reached it on DOS.
#pragma once

#include <cstdint>

namespace platform {

// The segment the program's data lives in; ClearDosRegisters puts it into
// DS and ES, as a DOS program does before a request that takes addresses.
constexpr uint16_t ProgramDataSegment = 0x1F3C;

// The ten 16-bit registers of a request, 20 bytes, in this order.
struct DosRegisters {
  uint16_t AX = 0;
  uint16_t BX = 0;
  uint16_t CX = 0;
  uint16_t DX = 0;
  uint16_t BP = 0;
  uint16_t SI = 0;
  uint16_t DI = 0;
  uint16_t DS = 0;
  uint16_t ES = 0;
  uint16_t Flags = 0;

  uint8_t AH() const { return static_cast<uint8_t>(AX >> 8); }
  uint8_t AL() const { return static_cast<uint8_t>(AX & 0xFF); }
  void SetAH(uint8_t value) { AX = static_cast<uint16_t>((AX & 0x00FF) | (value << 8)); }
  void SetAL(uint8_t value) { AX = static_cast<uint16_t>((AX & 0xFF00) | value); }
};
static_assert(sizeof(DosRegisters) == 20);

// Fills the block with zeros, then sets DS and ES to the program's data segment.
inline void ClearDosRegisters(DosRegisters& registers) {
  registers = DosRegisters{};
  registers.DS = ProgramDataSegment;
  registers.ES = ProgramDataSegment;
}

}  // namespace platform
