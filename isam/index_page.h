// An index page in working form, as the page buffer pool holds it, and the
// accessors through which the B-tree code reads and changes it.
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
#include <cstring>
#include <string_view>

#include "isam/disk_bytes.h"

constexpr size_t PageEntrySlots = 62;
constexpr size_t PageEntrySlotSize = 39;
constexpr size_t PageHeaderSize = 6;
constexpr size_t PageWorkingSize = PageHeaderSize + PageEntrySlots * PageEntrySlotSize;
constexpr size_t PageSpareSize = 8;
constexpr size_t EntryTextRoom = 30;
static_assert(PageWorkingSize == 2424);

namespace index_page_detail {
constexpr size_t EntryCountAt = 0;
constexpr size_t LeftChildAt = 2;
constexpr size_t RefNrAt = 0;  // within an entry
constexpr size_t ChildPageAt = 4;
constexpr size_t TextLengthAt = 8;
constexpr size_t TextAt = 9;
}  // namespace index_page_detail

// The working slot of entry i (1..62).
inline uint8_t* EntryAt(uint8_t* page, int i) {
  return page + PageHeaderSize + static_cast<size_t>(i - 1) * PageEntrySlotSize;
}
inline const uint8_t* EntryAt(const uint8_t* page, int i) {
  return page + PageHeaderSize + static_cast<size_t>(i - 1) * PageEntrySlotSize;
}

inline uint16_t PageEntryCount(const uint8_t* page) {
  return GetU16(page + index_page_detail::EntryCountAt);
}
inline void SetPageEntryCount(uint8_t* page, uint16_t count) {
  PutU16(page + index_page_detail::EntryCountAt, count);
}
inline int32_t PageLeftChild(const uint8_t* page) {
  return GetI32(page + index_page_detail::LeftChildAt);
}
inline void SetPageLeftChild(uint8_t* page, int32_t child) {
  PutI32(page + index_page_detail::LeftChildAt, child);
}

inline int32_t EntryRefNr(const uint8_t* page, int i) {
  return GetI32(EntryAt(page, i) + index_page_detail::RefNrAt);
}
inline void SetEntryRefNr(uint8_t* page, int i, int32_t refNr) {
  PutI32(EntryAt(page, i) + index_page_detail::RefNrAt, refNr);
}
inline int32_t EntryChildPage(const uint8_t* page, int i) {
  return GetI32(EntryAt(page, i) + index_page_detail::ChildPageAt);
}
inline void SetEntryChildPage(uint8_t* page, int i, int32_t child) {
  PutI32(EntryAt(page, i) + index_page_detail::ChildPageAt, child);
}
// The stored length byte of entry i's key text.
inline uint8_t EntryTextLength(const uint8_t* page, int i) {
  return EntryAt(page, i)[index_page_detail::TextLengthAt];
}
// Entry i's key text; a length byte above the room is read as the room.
inline std::string_view EntryKeyText(const uint8_t* page, int i) {
  const uint8_t* entry = EntryAt(page, i);
  size_t length = entry[index_page_detail::TextLengthAt];
  if (length > EntryTextRoom) length = EntryTextRoom;
  return std::string_view(reinterpret_cast<const char*>(entry + index_page_detail::TextAt), length);
}
// Stores text (at most 30 characters are kept) as entry i's key text.
inline void SetEntryKeyText(uint8_t* page, int i, std::string_view text) {
  uint8_t* entry = EntryAt(page, i);
  const size_t length = text.size() < EntryTextRoom ? text.size() : EntryTextRoom;
  entry[index_page_detail::TextLengthAt] = static_cast<uint8_t>(length);
  if (length > 0) std::memcpy(entry + index_page_detail::TextAt, text.data(), length);
}
