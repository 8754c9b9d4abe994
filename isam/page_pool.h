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
// ends at PoolHead, the least recently used; Prev runs the other way. The
// victim for a page that is not in the pool is always PoolHead; no buffer is
// pinned. A lookup scans from the most recent buffer.
//
// States of a buffer:
//
//   free --FetchPage, NewPage--> bound, clean --MarkPageDirty--> bound, dirty
//   bound, dirty --WritePage--> bound, clean
//   bound --FreePage, a releasing flush, DiscardFileBlockPages,
//           DiscardKeyPages--> free
//
// Invariants:
//   1. At most one buffer is bound to a page (Owner, KeyNr, PageNr).
//   2. A bound buffer holds a correct copy of its page in working form: the
//      page as on disk when clean, the newer contents when dirty. A buffer
//      whose page could not be read, or whose victim's write made it unfit,
//      is left free; a page whose write failed stays bound and dirty, in
//      working form, so that a later flush writes it again.
//   3. A page address stays valid while its buffer is not chosen as victim:
//      every fetch makes its buffer the most recent, so an address survives
//      at least MinimalPoolBuffers - 1 further fetches or new pages.
//   4. A page area in expanded memory is an EMSHeap block of one 16 KB page
//      (2440 bytes never cross a page), shown in one physical page of the
//      frame. Every fetch or new page addresses exactly one page area, its
//      own, and the frame keeps the four most recently addressed 16 KB pages
//      mapped: an address in expanded memory survives at least three further
//      fetches or new pages, so the four areas a split holds at once (the
//      page, its parent, a sibling, the new page), each fetched again after
//      every recursive step, stay addressable together.
//   5. While page buffers live in expanded memory, the first page access of
//      a call holds the caller's mapping (caller_mapping.h), and the call's
//      completion puts it back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "isam/fileblock.h"
#include "isam/index_page.h"
#include "platform/heap.h"

constexpr uint16_t MinimalPoolBuffers = 8;
constexpr uint16_t LargestPool = 65535;

constexpr size_t PageBackRefOffset = PageWorkingSize + PageSpareSize;

struct PageBuffer;

// The page area block with its back reference.
constexpr uint16_t PageAreaBlock = static_cast<uint16_t>(PageBackRefOffset + sizeof(PageBuffer*));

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

// The ring (Engine.PoolHead, Engine.PoolCount) is kept in the engine state
// (isam/engine_state.h); this module alone writes it.

// Sets the pool up. KeepFree: heap bytes that must stay free (>= 0), plus
// MinimalPool to take no more than MinimalPoolBuffers buffers from the heap.
// EmsBuffers: most buffers to place in expanded memory, as blocks of the
// EMSHeap, before any in the heap; the EMSHeap's full hook is suspended
// meanwhile. REQUIRES: with EmsBuffers > 0, an active EMSHeap and the
// caller's mapping held (BTInitIsam).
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

// The address of the buffer's page area (PageAreaBlock bytes).
// For a buffer in expanded memory its page is mapped into the frame first
// (the caller's mapping held before, invariants 4 and 5); null, with
// IsamError IsamEmsFailed, when the EMSHeap failed and its error hook let
// the call go on.
uint8_t* PageAddress(PageBuffer* b);

// The page `pageNr` of key `keyNr` in working form: from the pool when it is
// there (no disk access), else read into the victim (PoolHead, written first
// when dirty). Answers null when IsamOK is false: a write of the victim or
// the read failed (errors of the file layer), the page number lies outside
// 1 .. the key's SlotCount (10191), or the page read is damaged: an
// EntryCount above 62 or a key text longer than the key (10190). The status
// is not reset first.
// REQUIRES: IsamOK (the caller stops at a failure).
// REQUIRES: 1 <= keyNr <= fb->KeyCount.
uint8_t* FetchPage(IsamFileBlock* fb,  // the open fileblock
                   int32_t pageNr,     // page within the key
                   int16_t keyNr);     // the key

// A buffer bound to a newly allocated page of key `keyNr` (from the key's
// free chain first, else a new page record at the end of the index file);
// pageNr receives its number. The page area still holds whatever the buffer
// held: the caller sets every field. Starts from a clean status; answers null
// when the victim's write or the allocation failed.
uint8_t* NewPage(IsamFileBlock* fb, int32_t& pageNr, int16_t keyNr);

// Marks the page of the area dirty.
void MarkPageDirty(uint8_t* page);

// Appends the before-image of the page to the dialog file (WritePageRecord)
// and marks its buffer Journaled, so that the page does not reach the index
// file before the dialog file is flushed.
// REQUIRES: the page's fileblock is DialogActive.
void JournalPage(uint8_t* page);

// Writes the page to its slot: the used part only, 6 + EntryCount * (L + 9)
// bytes, in disk form. Before a page whose before-image is in the dialog
// file is overwritten, the dialog file is flushed (private use, or no
// network). The page is left in disk form when leavePacked (a buffer about to
// be reused), else in working form again. On failure the page stays dirty
// and in working form. An EntryCount above 62 is refused with 10190.
void WritePage(uint8_t* page, bool leavePacked);

// Puts the page on its key's free chain (the link is written into the first
// 4 bytes of its slot at once, so a before-image of it that waits in the
// dialog file is flushed first), frees its buffer and sinks it to the old end
// of the ring; page becomes null. The page area is not written.
void FreePage(uint8_t*& page);

// Writes every dirty page of fb, oldest buffer first, stopping at the first
// failure (the pages after it stay dirty); with release, every buffer of fb
// is freed and, after a complete walk, the free buffers sink.
void FlushFileBlockPages(IsamFileBlock* fb, bool release);

// FlushFileBlockPages, then every key header with HeaderDirty set (each
// then HeaderChanged), stopping at the first failure.
void FlushFileBlock(IsamFileBlock* fb, bool release);

// Frees every buffer of fb (of one key of fb) without writing anything; the
// ring order is kept. Changes that were not written are gone.
void DiscardFileBlockPages(IsamFileBlock* fb);
void DiscardKeyPages(IsamFileBlock* fb, int16_t keyNr);

// Makes b the most recently used buffer.
void MakeMostRecent(PageBuffer* b);

// Moves every bound buffer, in its order, to the recent end of the ring, so
// that the free ones gather at the old end and are reused first.
void SinkFreeBuffers();

// Clears Journaled on every buffer.
void ClearJournaledMarks();
