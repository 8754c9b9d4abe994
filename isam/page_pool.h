// The pool of index page buffers shared by all open fileblocks.
//
// Set up by BTInitIsam from a memory budget (at least MinimalPoolBuffers
// buffers, or the engine does not start) and released by BTExitIsam after
// every fileblock is closed. After set-up the pool allocates nothing.
//
// Each buffer is a PageBuffer descriptor in the heap and a page area of
// PageAreaBlock bytes (in the heap, or in expanded memory when the caller
// allows it):
//
//   offset | size          | contents
//   -------+---------------+------------------------------------------------
//   0      | 2             | EntryCount of the page in working form
//   2      | 4             | LeftChild
//   6      | 62 * 39       | entry slots: RefNr (4), ChildPage (4), KeyText (31)
//   2424   | 8             | spare room (a dialog-file page record is built here)
//   2432   | pointer       | back reference to the buffer's PageBuffer
//
// The buffers form a ring: following Next from PoolHead leads first to the
// most recently used buffer (PoolHead->Next), then to ever older ones, and
// ends at PoolHead, the least recently used; Prev runs the other way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "isam/fileblock.h"
#include "platform/heap.h"

constexpr uint16_t MinimalPoolBuffers = 8;
constexpr uint16_t LargestPool = 65535;

constexpr size_t PageEntrySlots = 62;
constexpr size_t PageEntrySlotSize = 39;
constexpr size_t PageHeaderSize = 6;
constexpr size_t PageWorkingSize = PageHeaderSize + PageEntrySlots * PageEntrySlotSize;
constexpr size_t PageSpareSize = 8;
constexpr size_t PageBackRefOffset = PageWorkingSize + PageSpareSize;

struct PageBuffer;

// The page area block with its back reference.
constexpr uint16_t PageAreaBlock = static_cast<uint16_t>(PageBackRefOffset + sizeof(PageBuffer*));

static_assert(PageWorkingSize == 2424);
static_assert(PageBackRefOffset % alignof(PageBuffer*) == 0);
// A page area costs 2440 heap bytes, as the 2436-byte area with a 4-byte back
// reference did on DOS.
static_assert((PageAreaBlock + platform::Heap::Granule - 1) / platform::Heap::Granule *
                  platform::Heap::Granule ==
              2440);

// One buffer of the pool. Descriptors always live in the heap.
struct PageBuffer {
  PageBuffer* Next = nullptr;      // next buffer of the ring, one step older
  PageBuffer* Prev = nullptr;      // previous buffer of the ring, one step newer
  IsamFileBlock* Owner = nullptr;  // fileblock whose page the buffer holds; null = free
  int32_t PageNr = 0;              // page number within the key
  uint8_t* Storage = nullptr;      // the page area in the heap (InEms false)
  uint32_t EmsBlock = 0;           // the page area's expanded-memory block (InEms true)
  int16_t KeyNr = 0;               // key number, 1 .. the fileblock's KeyCount
  bool Dirty = false;              // the page area differs from the page on disk
  bool InEms = false;              // the page area lives in expanded memory
  bool Journaled = false;          // the before-image is in the dialog file, not yet flushed
};
static_assert(sizeof(PageBuffer) <= 0xFFFF);

extern PageBuffer* PoolHead;  // least recently used buffer; null before set-up
extern uint16_t PoolCount;    // buffers in the pool

// Sets the pool up. KeepFree: heap bytes that must stay free (>= 0), plus
// MinimalPool to take no more than MinimalPoolBuffers buffers from the heap.
// EmsBuffers: most buffers to place in expanded memory.
// Answers, in the high 16 bits, the buffers placed in expanded memory and in
// the low 16 bits those placed in the heap, whatever the outcome. With fewer
// than MinimalPoolBuffers buffers the pool is released again and IsamError is
// 10000.
int32_t InitPagePool(int32_t KeepFree, uint16_t EmsBuffers);

// Gives every buffer back; nothing when the pool is not set up.
void FreePagePool();

// The buffer whose page area begins at `area`.
// REQUIRES: area is the page area of a buffer of the pool.
PageBuffer* BufferOfPage(const uint8_t* area);
