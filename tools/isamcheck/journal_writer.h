// Dialog files written by hand, for the tests and fuzz targets that lay one
// down: journal records and station tables in the bytes the engine writes
// them. The writing side of dialog_reader.h, whose table of the records it
// follows:
//
//   page record    OFFSET SIZE FIELD
//                       0    2 tag: the page's EntryCount (1..62)
//                       2    2 key number (1..KeyCount)
//                       4    2 LeftChild's high word
//                       6    n the page's entries, n = EntryCount x (L + 9)
//                   6 + n    4 page number
//                  10 + n    4 LeftChild
//   header record       0    2 tag 1000
//                       2    2 key number (0: the data file)
//                       4   26 the header before the change (the data
//                              header's 21 bytes, then zeros)
//                      30    4 FreeLink (-2: no page came from the chain)
//   station table       0    2 the table marker 2000
//                       2    s MaxUsers + 1 slots of SlotLen bytes
//
// Every function answers the bytes of one piece; DialogFileBytes puts them
// behind the dialog file's first byte.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace isamcheck {

// The page record of page `pageNr`, with the key number `key`, of `page`: a
// page in disk form (EntryCount, LeftChild, the entries in use), as the
// index file holds it or EncodePage writes it, of a key of length
// `keyLength`.
// REQUIRES: page holds 6 + EntryCount x (keyLength + 9) bytes.
std::vector<uint8_t> JournalPageRecord(int key, int32_t pageNr, std::span<const uint8_t> page,
                                       int keyLength);

// The header record of key `key` (0: the data file) with `image`, the
// header before the change: a key header's 26 bytes, or the data header's
// 21 (the rest of the record's 26 are then 0).
// REQUIRES: image holds at most 26 bytes.
std::vector<uint8_t> JournalHeaderRecord(int key, std::span<const uint8_t> image, int32_t freeLink);

// The table marker alone: the word 2000, which also ends a journal.
std::vector<uint8_t> TableMarkerBytes();

// A station table of a fileblock of `keyCount` keys for `maxUsers` users:
// the table marker, then MaxUsers + 1 slots of SlotLen bytes, every byte
// `fill` (0: no station has anything to re-read).
std::vector<uint8_t> StationTableBytes(int keyCount, int maxUsers, uint8_t fill = 0);

// A dialog file: its first byte, then the pieces one after the other.
std::vector<uint8_t> DialogFileBytes(std::span<const std::vector<uint8_t>> pieces);

}  // namespace isamcheck
