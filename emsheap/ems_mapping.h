// Making EMSHeap blocks addressable: the four physical pages of the page
// frame as a small cache of the heap's data pages, least recently used
// replaced first, and the mapping contexts through which the engine puts
// its caller's mapping back at the end of a call.
//
// Frame state (FramePages, FrameLru in ems_heap.h): the page id shown in each
// physical page and the recency order. Mapping page id x into physical page
// p is EmsMapPage(p, x / 256, Handle of entry x % 256). The spare page (page
// 0 of entry -1, never a data page) empties a physical page before its old
// content is mapped elsewhere, so that no logical page is shown twice.
//
// A block of one page is shown in any physical page; a block over two pages
// always in two neighbouring ones, the first at an even page (0 or 2), so
// that it is contiguous in the frame. No data is ever copied: pages move
// between physical pages only by remapping.
//
// Invariant: FramePages[p] = x != 0 means physical page p shows page id x.
// A mapping that fails leaves FramePages[p] at 0 (the page shows something
// unknown), so that a later EmsAddress maps it again instead of trusting it;
// so does the heap for all four when it cannot give the caller's mapping
// back after switching to its table (errors 101 .. 103).
//
// Contexts: SaveEmsContext stores the manager's mapping and the frame state
// under the first free data handle entry (1 .. 8); RestoreEmsContext puts both
// back. A context is held at most for one engine call; eight at most at once.
#pragma once

#include <cstdint>

#include "emsheap/ems_heap.h"

constexpr uint8_t NoEmsContext = 255;

// The address of the block's first byte inside the page frame, its page (or
// pages) mapped in when needed; null after an error (50, 60, 140 .. 148),
// which goes to ReportEmsError. The address stays valid until a later
// EmsAddress maps another page into its physical page, or the mapping
// changes by RestoreEmsContext: the four most recently used physical pages
// keep their pages, so blocks in up to four pages (a two-page block counting
// twice) are addressable at once.
// REQUIRES: block came from EmsGetMem and is not freed.
uint8_t* EmsAddress(EmsPtr block);

// Context number 1 .. 8, or NoEmsContext after an error (50, 110, 111).
uint8_t SaveEmsContext();

// Puts the mapping and the frame state saved under context n back and frees
// the context; answers whether it did. Errors 50 and 112 (the manager
// refused; nothing changes, the context stays held); a number that names no
// held context counts as a refused restore.
bool RestoreEmsContext(uint8_t n);

// The recency order: p becomes the most recently used physical page.
void TouchFramePage(int p);

// Exchange the contents of two physical pages, or move the contents of a to
// b, of b to c and of c to a, by remapping. A refused mapping reports error
// 146 and stops; answers false then.
bool SwapFramePages(int a, int b);
bool RotateFramePages(int a, int b, int c);
