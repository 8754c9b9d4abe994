// The dialog file and the journal written into it: a fileblock's undo
// journal for its index.
//
// While BTAddKey or BTDeleteKey changes a key of a fileblock opened with the
// dialog file (DialogActive), the before-image of every index page about to
// change, and of the key's header, is appended to the dialog file; only then
// may the changed pages reach the index file (the write-ahead rule, kept by
// the page pool, isam/page_pool.h). Cutting the file back to its first byte
// commits the change; replaying the records (isam/dialog_replay.h) writes
// every before-image back and returns the index to its state before the change.
//
// Dialog file layout (all integers little-endian):
//
//   OFFSET SIZE CONTENT
//        0    1 one byte of no significance (written at creation and when a
//               replay starts)
//        1 rest nothing (length 1: idle), journal records, or the station
//               table of a shared fileblock:
//        1    2   TableMarker 2000
//        3    L * (MaxUsers + 1)  the station table: slot n of station n,
//                 L = SlotLen bytes (slot 0 belongs to no station)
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
// The TouchedSet of one call (Engine.TouchedPages) holds the page numbers
// journaled in it and the header marker; it has room for two pages per tree
// level plus the marker.
//
// Every operation reports through IsamOK / IsamError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "isam/engine_state.h"
#include "isam/fileblock.h"
#include "isam/headers.h"

// ---- The dialog file's layout ------------------------------------------------------

// The word at offset 1 of a dialog file that holds a station table (it also
// ends a journal: a replay stops there).
constexpr uint16_t TableMarker = 2000;
constexpr int32_t TableMarkerOffset = 1;
// Offset of station slot 0 (and of the whole station table).
constexpr int32_t StationTableOffset = 3;
// Offset of the first journal record.
constexpr int32_t JournalOffset = 1;

// Within every record.
constexpr size_t RecordTagAt = 0;
constexpr size_t RecordTagSize = 2;
constexpr size_t RecordKeyAt = 2;
constexpr size_t RecordKeySize = 2;
// Within a page record: the entries, and behind them the trailer of the page
// number and LeftChild.
constexpr size_t PageRecordEntriesAt = 6;
constexpr size_t TrailerPageNrAt = 0;
constexpr size_t TrailerLeftChildAt = 4;
constexpr size_t PageRecordTrailerSize = 8;
constexpr int PageRecordOverhead = static_cast<int>(PageRecordEntriesAt + PageRecordTrailerSize);
// Within a header record.
constexpr uint16_t HeaderRecordTag = 1000;
constexpr size_t HeaderRecordImageAt = 4;
constexpr size_t HeaderRecordFreeLinkAt = 30;
constexpr int HeaderRecordSize = 34;
static_assert(HeaderRecordImageAt + KeyHeaderSize == HeaderRecordFreeLinkAt &&
              HeaderRecordFreeLinkAt + 4 == HeaderRecordSize);

constexpr int32_t NoFreeLink = -2;    // FreeLink of a change that took no page from the chain
constexpr int32_t HeaderMarker = -2;  // the key header's entry in the TouchedSet

// Whether the dialog file is flushed before page writes and at the end of a
// call: a fileblock that is not shared on a network.
inline bool FlushesThrough(const IsamFileBlock* fb) {
  return !SharedOnNetwork(fb);
}

// ---- TouchedSet ----------------------------------------------------------------

// Empties the TouchedSet (the start of a BTAddKey or BTDeleteKey call).
void EmptyTouchedSet();
bool InTouchedSet(int32_t pageNr);
// Adds pageNr (or HeaderMarker); false when the set is full.
[[nodiscard]] bool AddToTouchedSet(int32_t pageNr);

// ---- Journal records -------------------------------------------------------------

// Appends the page record of page pageNr of key keyNr, whose working form is
// at `page`, at the dialog file's current position. The record is assembled
// in place: the page is packed and the page number and LeftChild written
// behind its entries (into the spare room when the page is full); it is in
// working form again afterwards. A page holding no entry, or more than 62,
// cannot be journaled: 10190.
// REQUIRES: page is the page area of a pool buffer (PageSpareSize bytes of
// spare room behind the entry slots); 1 <= keyLength <= 30.
void WritePageRecord(IsamFile& dialog, int16_t keyNr, int32_t pageNr, uint8_t keyLength,
                     uint8_t* page);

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
