// The index page: its disk form (the one place its layout and the key
// length limits are defined), its working form as the page buffer pool holds
// it, the accessors through which the B-tree code reads and changes it, and
// the conversion between the two forms.
//
// Disk form, a slot of SlotSize = 62 * (L + 9) + 6 bytes in every page record
// of the index file, L being the key's KeyLength (1..30):
//
//   OFFSET              SIZE FIELD
//        0                 2 EntryCount (unsigned), 1..62 in a tree page
//        2                 4 LeftChild: page of the keys below entry 1; 0 in a leaf
//        6 + (i-1)(L+9)    4 RefNr of entry i
//       10 + (i-1)(L+9)    4 ChildPage of entry i: keys between entry i and i + 1; 0 in a leaf
//       14 + (i-1)(L+9)    1 length of entry i's key text, 0..L
//       15 + (i-1)(L+9)    L characters of the key text (only `length` are significant)
//
// A page is read as its whole slot and written only up to
// 6 + EntryCount * (L + 9) bytes. A free page holds the link to the next
// free page in its first 4 bytes.
//
// Working form, the page area of a pool buffer: the same fields with every
// entry at the full stride of 39 bytes (key text room of 30 characters),
// whatever the key's length, so that searching and shifting use one stride.
// Entry 1 lies at the same offset in both forms. Behind the 62 entry slots
// are 8 spare bytes (a dialog-file page record is assembled there) and the
// back reference to the buffer's PageBuffer.
//
// All integers are little-endian in both forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "isam/disk_bytes.h"

constexpr int MinKeyLength = 1;
constexpr int MaxKeyLength = 30;
constexpr int PageCapacity = 62;      // most entries of one index page
constexpr int EntryOverhead = 9;      // RefNr, ChildPage and the key text's length byte
constexpr size_t PageHeaderSize = 6;  // EntryCount and LeftChild

// The page size on disk of a key of length L.
constexpr int32_t DiskPageSize(int keyLength) {
  return PageCapacity * (keyLength + EntryOverhead) + static_cast<int32_t>(PageHeaderSize);
}
static_assert(DiskPageSize(1) == 626 && DiskPageSize(12) == 1308 && DiskPageSize(30) == 2424);

// The working form: every entry at the stride of the longest key.
constexpr size_t EntryTextRoom = MaxKeyLength;
constexpr size_t PageEntrySlotSize = EntryOverhead + EntryTextRoom;
constexpr size_t PageWorkingSize = PageHeaderSize + PageCapacity * PageEntrySlotSize;
constexpr size_t PageSpareSize = 8;
static_assert(PageEntrySlotSize == 39 && PageWorkingSize == 2424);

// Offsets within a page and within an entry (both forms).
constexpr size_t PageEntryCountAt = 0;
constexpr size_t PageLeftChildAt = 2;
constexpr size_t EntryRefNrAt = 0;
constexpr size_t EntryChildPageAt = 4;
constexpr size_t EntryTextLengthAt = 8;
constexpr size_t EntryTextAt = 9;

// The working slot of entry i (1..62).
inline uint8_t* EntryAt(uint8_t* page, int i) {
  return page + PageHeaderSize + static_cast<size_t>(i - 1) * PageEntrySlotSize;
}
inline const uint8_t* EntryAt(const uint8_t* page, int i) {
  return page + PageHeaderSize + static_cast<size_t>(i - 1) * PageEntrySlotSize;
}

inline uint16_t PageEntryCount(const uint8_t* page) {
  return GetU16(page + PageEntryCountAt);
}
inline void SetPageEntryCount(uint8_t* page, uint16_t count) {
  PutU16(page + PageEntryCountAt, count);
}
inline int32_t PageLeftChild(const uint8_t* page) {
  return GetI32(page + PageLeftChildAt);
}
inline void SetPageLeftChild(uint8_t* page, int32_t child) {
  PutI32(page + PageLeftChildAt, child);
}

inline int32_t EntryRefNr(const uint8_t* page, int i) {
  return GetI32(EntryAt(page, i) + EntryRefNrAt);
}
inline void SetEntryRefNr(uint8_t* page, int i, int32_t refNr) {
  PutI32(EntryAt(page, i) + EntryRefNrAt, refNr);
}
inline int32_t EntryChildPage(const uint8_t* page, int i) {
  return GetI32(EntryAt(page, i) + EntryChildPageAt);
}
inline void SetEntryChildPage(uint8_t* page, int i, int32_t child) {
  PutI32(EntryAt(page, i) + EntryChildPageAt, child);
}
// The stored length byte of entry i's key text.
inline uint8_t EntryTextLength(const uint8_t* page, int i) {
  return EntryAt(page, i)[EntryTextLengthAt];
}
// Entry i's key text; a length byte above the room is read as the room.
inline std::string_view EntryKeyText(const uint8_t* page, int i) {
  const uint8_t* entry = EntryAt(page, i);
  size_t length = entry[EntryTextLengthAt];
  if (length > EntryTextRoom) length = EntryTextRoom;
  return std::string_view(reinterpret_cast<const char*>(entry + EntryTextAt), length);
}

// Bytes from the start of a page to entry i (1..63) in disk form, for a key
// of length keyLength.
inline size_t DiskEntryOffset(int i, uint8_t keyLength) {
  return PageHeaderSize + static_cast<size_t>(i - 1) * (keyLength + EntryOverhead);
}

// Working form to disk form and back for a key of length keyLength: entries
// 2 .. EntryCount move between the 39-byte stride and the stride of
// keyLength + 9 (ascending when packing, descending when unpacking). Entry 1,
// EntryCount and LeftChild never move; a key of length 30 needs no move.
// An EntryCount above 62 is taken as 62.
// REQUIRES: 1 <= keyLength <= 30.
void PackPage(uint8_t* page, uint8_t keyLength);
void UnpackPage(uint8_t* page, uint8_t keyLength);
