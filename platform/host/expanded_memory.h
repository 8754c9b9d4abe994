// The expanded-memory manager of the host: a LIM EMS driver reached through
// interrupt 67h, with its device header "EMMXXXX0" and a 64 KB page frame.
//
// Its memory is one host memory object of Pages x 16 KB (memfd). A handle
// owns some of its 16 KB pages, numbered 0 .. n - 1 as the handle's logical
// pages. The page frame is 64 KB of the process's address space, four
// physical pages of 16 KB; mapping a logical page into a physical page maps
// that page of the memory object there (mmap MAP_FIXED | MAP_SHARED), so
// every address in the physical page sees the logical page and nothing is
// copied. One logical page mapped into two physical pages is one memory
// seen twice. A physical page with no logical page mapped shows zeros, and
// what is written there is lost at the next mapping.
//
// Real-mode addresses (segment:offset) that the emulation backs:
//
//   where                               | size  | contents
//   ------------------------------------+-------+--------------------------------------
//   EmmDriverSegment:0000               | 18    | the device header: next driver FFFF:FFFF,
//                                       |       | attributes C000h, strategy and interrupt
//                                       |       | entries, the 8-character name at offset 10
//   EmmDriverSegment:EmmEntryOffset     |       | what vector 67h holds (not readable)
//   PageFrameSegment:0000               | 65536 | the page frame, physical page p at p x 16384
//
// Functions (AH in, status in AH; 00h success):
//
//   AH  | name                      | in                       | out
//   ----+---------------------------+--------------------------+--------------------------
//   40h | get status                |                          |
//   41h | get page frame address    |                          | BX frame segment
//   42h | get unallocated pages     |                          | BX free, DX total pages
//   43h | allocate pages            | BX pages (1 ..)          | DX handle
//   44h | map handle page           | AL physical, BX logical, |
//       |                           | DX handle (4.0: BX FFFFh |
//       |                           | unmaps)                  |
//   45h | deallocate pages          | DX handle                |
//   46h | get version               |                          | AL version in BCD
//   47h | save page map             | DX handle                |
//   48h | restore page map          | DX handle                |
//   4Bh | get handle count          |                          | BX open handles (with 0)
//   4Ch | get handle pages          | DX handle                | BX pages
//
// Status values: 80h the host refused a mapping; 83h no such handle; 84h
// unknown function; 85h no handle free; 86h the handle still holds a saved
// page map (45h); 87h more pages than the manager has; 88h more pages than
// are free; 89h zero pages asked for; 8Ah logical page outside the handle;
// 8Bh physical page above 3; 8Dh a page map is already saved under the
// handle; 8Eh none is saved under it. A failed function changes nothing.
//
// Handles: 1 .. EmsHandleCount - 1, the lowest free one first; handle 0 is
// the system's and answers 83h. Each handle has room for one saved page map
// (47h), which 48h puts back and frees. Deallocating a handle gives its pages
// back to the host (their contents are gone), and a physical page that
// showed one of them, now or in a saved page map, shows nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos_registers.h"
#include "platform/dos_types.h"

namespace platform {

constexpr uint32_t EmsPageSize = 16384;
constexpr int EmsFramePages = 4;
constexpr uint32_t EmsFrameSize = EmsPageSize * EmsFramePages;
constexpr uint16_t EmmDriverSegment = 0x0C4A;
constexpr uint16_t EmmEntryOffset = 0x0144;
constexpr uint16_t PageFrameSegment = 0xE000;
constexpr uint16_t EmmNameOffset = 10;
constexpr char EmmDeviceName[] = "EMMXXXX0";
constexpr uint16_t EmsHandleCount = 255;  // handle 0 included
constexpr uint16_t MaxEmsPages = 32767;   // 512 MB
constexpr uint16_t EmsUnmapPage = 0xFFFF;

// The environment variable that chooses the manager (read when a
// HostPlatform is built with ExpandedMemoryOptions::FromEnvironment).
constexpr char ExpandedMemoryVariable[] = "ZENTORIX_EMS";

enum EmsFunction : uint8_t {
  EmsGetStatus = 0x40,
  EmsGetPageFrame = 0x41,
  EmsGetUnallocatedPages = 0x42,
  EmsAllocatePages = 0x43,
  EmsMapHandlePage = 0x44,
  EmsDeallocatePages = 0x45,
  EmsGetVersion = 0x46,
  EmsSavePageMap = 0x47,
  EmsRestorePageMap = 0x48,
  EmsGetHandleCount = 0x4B,
  EmsGetHandlePages = 0x4C,
};

enum EmsStatus : uint8_t {
  EmsOk = 0x00,
  EmsInternalError = 0x80,
  EmsInvalidHandle = 0x83,
  EmsUnknownFunction = 0x84,
  EmsNoFreeHandle = 0x85,
  EmsMapSavedForHandle = 0x86,
  EmsMoreThanTotal = 0x87,
  EmsMoreThanFree = 0x88,
  EmsZeroPages = 0x89,
  EmsLogicalPageRange = 0x8A,
  EmsPhysicalPageRange = 0x8B,
  EmsMapAlreadySaved = 0x8D,
  EmsNoSavedMap = 0x8E,
};

struct ExpandedMemoryOptions {
  bool Present = true;                     // vector 67h leads to a manager
  uint8_t Version = 0x40;                  // what 46h answers, BCD: 40h is 4.0
  uint16_t Pages = 256;                    // 4 MB, all free when the platform is built
  std::string DeviceName = EmmDeviceName;  // the header's name field (cut or blank-padded to 8)
  bool FromEnvironment = true;  // ZENTORIX_EMS, when set, decides Present, Version, Pages
};

// Reads a value of ZENTORIX_EMS into options:
//   "none" or "off"           no manager;
//   "on"                      a manager with what options holds;
//   items separated by commas, each "pages=N" (0 .. MaxEmsPages) or
//   "version=X.Y" (one digit each, 3.0 .. 9.9), a manager with those and
//   what options holds for the rest.
// Answers false, options unchanged, with the reason in why for anything else.
bool ParseExpandedMemorySetting(std::string_view text, ExpandedMemoryOptions& options,
                                std::string& why);

class ExpandedMemoryManager {
 public:
  // The manager, or null with the reason in why when the host cannot give
  // one (no memory object, a host page size that does not divide 16 KB, the
  // address space refused).
  static std::unique_ptr<ExpandedMemoryManager> Create(const ExpandedMemoryOptions& options,
                                                       std::string& why);
  ~ExpandedMemoryManager();
  ExpandedMemoryManager(const ExpandedMemoryManager&) = delete;
  ExpandedMemoryManager& operator=(const ExpandedMemoryManager&) = delete;

  // What vector 67h holds while this manager is installed.
  static constexpr FarPtr EntryAddress() {
    return (static_cast<FarPtr>(EmmDriverSegment) << 16) | EmmEntryOffset;
  }

  // One request through interrupt 67h.
  void Request(DosRegisters& registers);

  // The host address of length bytes of real-mode memory at address, when the
  // whole range lies in the device header or the page frame; else null.
  uint8_t* RealMemory(FarPtr address, uint32_t length);

  uint16_t TotalPages() const { return total_; }
  uint16_t FreePages() const;

 private:
  struct Impl;
  explicit ExpandedMemoryManager(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  uint16_t total_ = 0;
};

}  // namespace platform
