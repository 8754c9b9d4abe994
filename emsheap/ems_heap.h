// The expanded-memory heap (EMSHeap): blocks of up to 32 KB in expanded
// memory, for the engine's page buffers. It takes its memory from the
// expanded-memory manager once, at program start, when one of version 3.2
// or later is present, and keeps its table of free blocks inside expanded
// memory. A block is named by a 32-bit heap address (EmsPtr) and can be
// read or written only while it is mapped into the page frame
// (ems_mapping.h). Every error goes to ReportEmsError, which ends the
// program with "EMSHeap: error " and the number (exit code 240) unless an
// error hook lets it go on.
//
// Handle table (EmsHandles, index -1 .. 8):
//
//   index  | pages      | holds                               | its saved page map holds
//   -------+------------+-------------------------------------+------------------------------
//   -1     | 1          | the first 16 KB of the FreeTable,   | the caller's mapping while the
//          |            | also the spare page of the mapping  | heap mapping is in the frame
//   0      | 3          | the other 48 KB of the FreeTable    | the heap mapping while the
//          |            |                                     | caller's is in the frame
//   1 .. 8 | q or q + 1 | data pages                          | mapping contexts
//
// The heap mapping: physical page 0 shows page 0 of entry -1, physical
// pages 1 .. 3 pages 0 .. 2 of entry 0, so the whole frame shows the table.
//
// FreeTable, up to FreeTableSize entries of 4 bytes, entry k (from 1) at
// frame offset (k - 1) * 4 in the heap mapping; entries 1 .. FreeBlockCount
// are the free blocks, in no order; a free block never crosses a page:
//
//   byte | field
//   -----+--------------------------------------------------------------
//   0    | offset of the block in its page, in 64-byte units (0 .. 255)
//   1    | logical page of the block within its handle
//   2    | size of the block in 64-byte units, minus 1 (255 = a whole page)
//   3    | handle index, 1 .. 8
//
// EmsPtr, bytes b0 (least significant) .. b3; 0 = no block:
//
//   block                   | b0                  | b1                 | b2                  | b3
//   ------------------------+---------------------+--------------------+---------------------+--------------
//   up to 16384 bytes       | handle index        | 0                  | offset, 64-byte     |
//   logical page
//                           |                     |                    | units               |
//   16385 .. 32768 bytes,   | handle index of the | handle index of    | logical page of the |
//   logical page over two pages          | second page         | the first (not 0)  | first page |
//   of the second
//
// A two-page block fills its first page from offset 0 and goes on at offset
// 0 of the second. Page id (ems_mapping.h): low byte the handle index, high
// byte the logical page; 0 = none.
//
// States: inactive --EmsHeapInit succeeded--> active --EmsHeapExit--> inactive.
// While inactive every operation reports error 50. While active, every
// allocation and free switches the frame to the heap mapping and back
// (EnterHeapMap, LeaveHeapMap), so that a caller never sees the table.
#pragma once

#include <cstdint>

using EmsPtr = uint32_t;

constexpr uint16_t EmsGranule = 64;
constexpr uint16_t EmsLargestBlock = 32768;
constexpr uint16_t EmsPageBytes = 16384;
constexpr uint16_t FreeTableSize = 16383;
constexpr int DataHandles = 8;
constexpr int FramePageCount = 4;
constexpr int FirstHandleEntry = -1;
constexpr uint16_t MaxUsablePages = 2048;
constexpr uint16_t MinUsablePages = 8;
constexpr uint16_t FreeTablePages = 4;
constexpr int EmsHeapExitCode = 240;
constexpr char EmsErrorText[] = "EMSHeap: error ";

// The heap's error numbers, as ReportEmsError receives them.
enum EmsError : uint16_t {
  EmsNotActive = 50,              // an operation of the heap while it is not active
  EmsInFullHook = 60,             // a block address asked for while EmsHeapFullHook runs
  EmsEnterSaveFailed = 100,       // EnterHeapMap: saving the caller's mapping failed
  EmsEnterRestoreFailed = 101,    // EnterHeapMap: restoring the heap mapping failed
  EmsLeaveSaveFailed = 102,       // LeaveHeapMap: saving the heap mapping failed
  EmsLeaveRestoreFailed = 103,    // LeaveHeapMap: restoring the caller's mapping failed
  EmsContextSaveFailed = 110,     // SaveEmsContext: the manager did not save the mapping
  EmsNoContextFree = 111,         // SaveEmsContext: all eight contexts are held
  EmsContextRestoreFailed = 112,  // RestoreEmsContext: the manager did not restore it
  EmsSizeTooLarge = 120,          // a size above 32768 given to EmsGetMem or EmsFreeMem
  EmsFullHookFailed = 121,        // EmsHeapFullHook answered 0
  EmsFreeNoBlock = 130,           // EmsFreeMem given block 0
  EmsFreeNotTwoPage = 131,        // EmsFreeMem: a size above 16384 with a one-page address
  EmsFreeNotOnePage = 132,        // EmsFreeMem: a size up to 16384 with a two-page address
  // 140 .. 148: mapping a page into the frame failed while making a block
  // addressable (EmsAddress, ems_mapping.h).
  EmsMapSecondOfOdd = 140,
  EmsMapFirstOfEven = 141,
  EmsMapSecondOfEven = 142,
  EmsMapFirstOfNew = 143,
  EmsMapSecondPage = 144,
  EmsMapOnePage = 145,
  EmsMapRearrange = 146,
  EmsMapSpare = 147,
  EmsMapFirstOfOdd = 148,
};

// What EmsHeapFullHook answers.
enum EmsFullAnswer : uint8_t {
  EmsFullFail = 0,      // error 121
  EmsFullGiveUp = 1,    // the allocation yields no block
  EmsFullTryAgain = 2,  // search again (the hook freed something)
};

// Given an error number; answers true to end the program, false to go on.
using EmsErrorHookFunction = bool (*)(uint16_t error);
// Given the rounded size asked for; answers an EmsFullAnswer (any other
// value counts as EmsFullGiveUp).
using EmsHeapFullHookFunction = uint8_t (*)(uint16_t size);

struct EmsHandleEntry {
  uint16_t Handle = 0;    // the manager's handle
  uint16_t Pages = 0;     // 16 KB pages under the handle (up to 256)
  bool MapSaved = false;  // the manager holds a saved page map under the handle
  // The frame state that goes with the saved page map: of a mapping context
  // (entries 1 .. 8), or of the caller's mapping (entry -1).
  uint16_t SavedFramePages[FramePageCount] = {};
  uint8_t SavedFrameLru = 0;
};

// Frame state: the heap's data page shown in each physical page (a page id,
// 0 = none of them) and the physical pages in recency order, 2 bits each,
// bits 7-6 the least recently used, bits 1-0 the most recently used.
// EmsHeapInit resets it; the mapping (ems_mapping.h) keeps it true.
constexpr uint8_t InitialFrameLru = 0x1B;  // 0, 1, 2, 3 from least to most recent
extern uint16_t FramePages[FramePageCount];
extern uint8_t FrameLru;

extern bool EmsHeapActive;                 // after a successful EmsHeapInit until EmsHeapExit
extern uint16_t FrameSegment;              // the page frame's segment
extern uint8_t* FrameAddress;              // the page frame, FrameSegment:0 (64 KB)
extern uint16_t FreeBlockCount;            // entries of the FreeTable in use, 0 .. FreeTableSize
extern EmsErrorHookFunction EmsErrorHook;  // none at start
extern EmsHeapFullHookFunction EmsHeapFullHook;  // none at start
extern bool InHeapFullHook;  // EmsHeapFullHook runs; the heap mapping is in the frame

// Entry `index` (-1 .. 8) of the handle table.
EmsHandleEntry& HandleEntry(int index);

// Takes the heap's expanded memory: FreeTablePages pages for the table and
// the usable rest in eight data handles, leaving `reserve` pages to other
// programs. At most MaxUsablePages are used: a manager with more free pages
// gives eight handles of 256 pages (logical page numbers are one byte; the
// handle table's Pages is 16 bits wide to hold 256). Answers EmsHeapActive. A failure leaves no
// handle allocated and the caller's mapping as it was. While the heap is active it answers true and
// changes nothing.
bool EmsHeapInit(uint16_t reserve);

// The heap's exit procedure: the exit chain gets its previous procedure
// back (when StartEmsHeapModule hooked it in), every saved page map and
// every handle goes back to the manager.
void EmsHeapExit();

// The heap's start-up: hooks EmsHeapExit into the program's chain of exit
// procedures, then EmsHeapInit(0).
void StartEmsHeapModule();

// A block of `size` bytes (0 .. 32768, in 64-byte units); block is 0 when
// nothing was allocated: size 0, no room (and the full hook gave up), or an
// error (50, 120, 121, 100 .. 103).
void EmsGetMem(EmsPtr& block, uint16_t size);

// Gives a block back. REQUIRES: block came from EmsGetMem(size) with this
// size and is not yet freed. Errors: 50, 130, 131, 132, 120, 100 .. 103.
void EmsFreeMem(EmsPtr block, uint16_t size);

// Switches the frame to the heap mapping (saving the caller's) and back;
// nothing while InHeapFullHook is set. EnterHeapMap answers false after an
// error (100, 101). A caller's mapping that a refused restore (103) left
// saved stays saved, and is what the next LeaveHeapMap puts back; a heap
// mapping that a refused save (102) lost is mapped in page by page.
bool EnterHeapMap();
void LeaveHeapMap();

// For the entries n, n - 1, .. -1: restores a saved page map, then gives the
// handle back; the manager's answers are ignored. The frame is left with
// the mapping its user had before the heap or the engine changed it: that of
// the lowest mapping context held, else the one saved under entry -1, else
// the one it shows now.
void ReleaseEmsHandles(int n);

// With an EmsErrorHook: the hook decides (true ends the program with exit
// code 240, false returns). Without: an empty line, "EMSHeap: error " and
// the number in decimal on the program's output, then exit code 240.
// REQUIRES: inside platform::RunProgram when the program may end.
void ReportEmsError(uint16_t number);
