// The dialog file: a fileblock's undo journal for its index.
//
// While BTAddKey or BTDeleteKey changes a key of a fileblock opened with the
// dialog file (DialogActive), the before-image of every index page about to
// change, and of the key's header, is appended to the dialog file; only then
// may the changed pages reach the index file (write-ahead, in WritePage of
// the page pool). Cutting the file back to its first byte commits the change;
// replaying the records writes every before-image back and returns the index
// to its state before the change.
//
// Dialog file layout (all integers little-endian):
//
//   OFFSET SIZE CONTENT
//        0    1 one byte of no significance (written at creation and when a
//               replay starts)
//        1 rest nothing (length 1: idle), journal records, or the station
//               table of a shared fileblock, which begins with TableMarker 2000
//
// Page record, tag 1..62, the before-image of one index page of a key of
// length L:
//
//   OFFSET         SIZE        FIELD
//        0            2        tag = EntryCount of the page
//        2            2        key number, 1 .. KeyCount
//        4            2        high 16 bits of LeftChild (not read back)
//        6            E*(L+9)  the E entries in disk form, as in the page slot
//        6 + E*(L+9)  4        page number
//       10 + E*(L+9)  4        LeftChild
//
// Header record, tag 1000, the before-image of one key header, 34 bytes:
//
//   OFFSET SIZE FIELD
//        0    2 tag = 1000
//        2    2 key number (0 would stand for the data header)
//        4   26 header image (layout of isam/headers.h)
//       30    4 FreeLink: -2 when the change took no page from the key's free
//               chain; else the key's FreeHead right after the first page was
//               taken, the link that page held
//
// The word 2000 where a tag is expected is the station table's marker; a
// replay stops there.
//
// The TouchedSet of one call holds the page numbers journaled in it and the
// header marker; it has room for two pages per tree level plus the marker.
//
// Every operation reports through IsamOK / IsamError.
#pragma once

#include <cstdint>
#include <span>

#include "isam/fileblock.h"
#include "isam/headers.h"

constexpr uint16_t HeaderRecordTag = 1000;
constexpr int HeaderRecordSize = 34;
constexpr int PageRecordOverhead =
    14;                             // tag, key number, LeftChild high word, page number, LeftChild
constexpr int32_t NoFreeLink = -2;  // FreeLink of a change that took no page from the chain
constexpr int32_t HeaderMarker = -2;  // the key header's entry in the TouchedSet
constexpr int TouchedSetCapacity = 2 * PathLevels + 1;

// ---- TouchedSet ----------------------------------------------------------------

// Empties the TouchedSet (the start of a BTAddKey or BTDeleteKey call).
void EmptyTouchedSet();
bool InTouchedSet(int32_t pageNr);
// Adds pageNr (or HeaderMarker); false when the set is full.
[[nodiscard]] bool AddToTouchedSet(int32_t pageNr);

// ---- Journal records -------------------------------------------------------------

// Appends the page record of the page at `page` (a page area of the pool,
// bound to a key of a DialogActive fileblock) at the dialog file's current
// position, assembling it in place in the page area's spare room; the page
// is in working form again afterwards and its buffer Journaled. A page
// holding no entry, or more than 62, cannot be journaled: 10190.
void JournalPage(uint8_t* page);

// Appends a header record of `key` with the header image and FreeLink at the
// dialog file's current position.
void JournalHeader(IsamFileBlock* fb, int key, std::span<const uint8_t, KeyHeaderSize> image,
                   int32_t freeLink);

// ---- The dialog file ---------------------------------------------------------------

// Makes DOS write the dialog file to disk. When the file had to be closed and
// reopened (no commit request, no duplicate handle) and keepAppending is
// set, its position goes to its end so that further records are appended.
void FlushDialog(IsamFileBlock* fb, bool keepAppending);

// Creates F (an existing file is cut to length 0) and writes its one byte;
// F stays open with its position at 1.
void CreateDialog(IsamFile& F);

// Cuts the dialog file back to its first byte (a write of 0 bytes at offset
// 1); the position is then 1. ResetDialog then flushes it for a fileblock
// without LockState or without a network; TruncateDialog does the cut alone.
void ResetDialog(IsamFileBlock* fb);
void TruncateDialog(IsamFileBlock* fb);

// Writes every before-image of the dialog file back into the index file and
// the headers, then commits the files and resets the dialog file. The
// fileblock's buffered pages are dropped unwritten first. Stops at the table
// marker or at the end of the file; a record cut short at the end is not
// applied. Pages past the highest SlotCount that the restored headers name
// are cut from the index file.
// Errors: 10430 on a read-only fileblock; 10180 for any other failure (a
// tag that is no record, a record naming a key, page or header the
// fileblock cannot have, a read or write error); the records then stay.
void ReplayDialog(IsamFileBlock* fb);
