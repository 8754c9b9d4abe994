// The thin layer between the EMSHeap and the expanded-memory manager:
// detection, and the nine manager functions the heap uses, each one request
// through interrupt 67h of the platform service table. None retries, none
// writes anything or sets an error variable; a failure shows only in the
// result, as the table below says. What a failure means is the heap's
// decision (ems_heap.h).
//
//   operation      | function                  | result on failure
//   ---------------+---------------------------+------------------
//   EmsInstalled   | none (reads the vector)   | false
//   EmsVersion     | 46h get version           | 0
//   EmsPageFrame   | 41h get page frame        | 0 (null)
//   EmsFreePages   | 42h unallocated pages     | NoEmsPages (FFFFh)
//   EmsAllocate    | 43h allocate pages        | NoEmsHandle (FFFFh)
//   EmsDeallocate  | 45h deallocate pages      | false
//   EmsMapPage     | 44h map handle page       | false
//   EmsSaveMap     | 47h save page map         | false
//   EmsRestoreMap  | 48h restore page map      | false
//
// The manager keeps one saved page map per handle: EmsSaveMap stores the
// whole mapping of the page frame under the handle, EmsRestoreMap on the
// same handle puts it back and frees the room.
#pragma once

#include <cstdint>

#include "platform/dos_types.h"

constexpr uint8_t EmsInterrupt = 0x67;
constexpr uint16_t EmsDeviceNameOffset = 10;  // in the segment vector 67h points into
constexpr char EmsDeviceName[] = "EMMXXXX0";
constexpr uint16_t NoEmsHandle = 0xFFFF;
constexpr uint16_t NoEmsPages = 0xFFFF;
constexpr uint8_t EmsVersion32 = 0x32;  // LIM EMS 3.2, in BCD

// True when vector 67h is not 0:0 and the 8 bytes at offset 10 of its
// segment are "EMMXXXX0". Issues no interrupt, so it is safe without a manager.
bool EmsInstalled();

// The manager's version byte in BCD (32h for 3.2, 40h for 4.0).
uint8_t EmsVersion();

// The page frame as the far address segment:0.
platform::FarPtr EmsPageFrame();

// The number of pages no handle owns.
uint16_t EmsFreePages();

// A new handle owning `pages` pages.
uint16_t EmsAllocate(uint16_t pages);

// Gives the handle and its pages back.
bool EmsDeallocate(uint16_t handle);

// Shows logical page `logical` of `handle` in physical page `physical` (0 .. 3).
bool EmsMapPage(uint8_t physical, uint16_t logical, uint16_t handle);

// Stores the page frame's mapping under the handle; restores and frees it.
bool EmsSaveMap(uint16_t handle);
bool EmsRestoreMap(uint16_t handle);
