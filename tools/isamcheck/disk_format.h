// The on-disk formats of a fileblock, read independently of the engine so
// that the tools built on them can check what the engine writes.
//
// A fileblock is three files with one base name: NAME.DAT (data), NAME.IX
// (index) and NAME.DIA (dialog). All integers are little-endian; 32-bit
// values are signed.
//
// Data file: slot n (n >= 0) lies at n x RecordLength. Slot 0 holds the data
// header; slot n >= 1 holds the record with RefNr n, or, when it is free,
// the link to the next free slot in its first 4 bytes.
//
//   Data header, 21 bytes at offset 0
//   OFFSET SIZE FIELD
//        0    4 FreeHead     first free slot, -1 = none
//        4    4 FreeCount    slots on the free chain
//        8    4 SlotCount    highest RefNr handed out
//       12    4 SlotSize     record length
//       16    4 KeyCount     written as 32 bits; only byte 16 (signed) counts
//       20    1 UpdateMark   0 saved; 1 changed without dialog, not saved
//
// Index file: page records of IndexRecordSize = sum of the keys' page sizes.
// Page record r holds page r of every key k at r x IndexRecordSize +
// KeyOffset(k), KeyOffset(k) being the sum of the page sizes of keys 1..k-1.
// Page record 0 holds the key headers, so page number 0 never names a page.
//
//   Key header, 26 bytes at KeyOffset(k)
//   OFFSET SIZE FIELD
//        0    4 FreeHead        first free page, -1 = none
//        4    4 FreeCount
//        8    4 SlotCount       highest page number handed out
//       12    4 SlotSize        page size = 62 x (KeyLength + 9) + 6
//       16    4 RootPage        0 = empty key
//       20    1 AllowDuplicates 0 or 1
//       21    1 reserved        written as 0, never read
//       22    4 EntryTotal
//
//   Index page, PageSize(L) bytes, L = KeyLength (1..30)
//   OFFSET            SIZE FIELD
//        0               2 EntryCount (unsigned), 1..62 in a tree page
//        2               4 LeftChild, 0 in a leaf
//        6 + i x (L + 9) 4 RefNr of entry i (i from 0)
//       10 + i x (L + 9) 4 ChildPage of entry i, 0 in a leaf
//       14 + i x (L + 9) 1 length of the key text, 0..L
//       15 + i x (L + 9) L characters of the key text
//   A free page holds the link to the next free page in its first 4 bytes.
//
// Dialog file: 1 byte when idle; journal records from offset 1 during a
// journaled change; or, in shared use, the station table from offset 1: the
// TableMarker word 2000 followed by MaxUsers + 1 slots of SlotLen bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace isamcheck {

inline constexpr int MaxKeys = 10;
inline constexpr int MinKeyLength = 1;
inline constexpr int MaxKeyLength = 30;
inline constexpr int PageCapacity = 62;  // most entries in one page
inline constexpr int MinPageFill = 31;   // fewest entries in a page other than the root
inline constexpr int MaxTreeDepth = 8;   // path levels of the engine's sequential position
inline constexpr int DataHeaderSize = 21;
inline constexpr int KeyHeaderSize = 26;
inline constexpr int PageHeaderSize = 6;  // EntryCount and LeftChild
inline constexpr int EntryOverhead = 9;   // RefNr, ChildPage and the text's length byte
inline constexpr int FreeLinkSize = 4;
inline constexpr int32_t NoFreeSlot = -1;  // end of a free chain
inline constexpr uint8_t UpdateMarkSaved = 0;
inline constexpr int32_t UpdateMarkAt = 20;  // offset of UpdateMark in the data header
inline constexpr uint8_t UpdateMarkChanged = 1;
inline constexpr uint16_t TableMarker = 2000;  // station table, also ends a journal
inline constexpr uint16_t HeaderRecordTag = 1000;
inline constexpr int HeaderRecordSize = 34;
inline constexpr int PageRecordOverhead = 14;  // tag, key, LeftChild high word, page, LeftChild
inline constexpr int32_t NoFreeLink = -2;      // header record: no page came from the chain
inline constexpr int NetUserSlots = 250;       // MaxUsers of a network station table
inline constexpr int TableMarkerOffset = 1;    // the station table's marker, behind the first byte

// Fields of a journal record (dialog_reader.h reads them, journal_writer.h
// writes them): the tag and the key number of every record, the header
// image and FreeLink of a header record, the entries of a page record (its
// page number and LeftChild follow them).
inline constexpr std::size_t RecordTagAt = 0;
inline constexpr std::size_t RecordKeyAt = 2;
inline constexpr std::size_t RecordHeaderAt = 4;
inline constexpr std::size_t RecordFreeLinkAt = 30;
inline constexpr std::size_t PageRecordEntriesAt = 6;
static_assert(RecordFreeLinkAt + FreeLinkSize == HeaderRecordSize);
static_assert(RecordHeaderAt + KeyHeaderSize == RecordFreeLinkAt);
static_assert(PageRecordEntriesAt + 8 == PageRecordOverhead);  // + page number, LeftChild

inline constexpr std::string_view DataExtension = "DAT";
inline constexpr std::string_view IndexExtension = "IX";
inline constexpr std::string_view DialogExtension = "DIA";

// ---- Little-endian integers ------------------------------------------------
// REQUIRES: the span holds at least offset + the value's size bytes.
uint16_t GetU16(std::span<const uint8_t> bytes, std::size_t offset);
int32_t GetI32(std::span<const uint8_t> bytes, std::size_t offset);
void PutU16(std::span<uint8_t> bytes, std::size_t offset, uint16_t value);
void PutI32(std::span<uint8_t> bytes, std::size_t offset, int32_t value);

// ---- Sizes -------------------------------------------------------------------
constexpr int EntrySize(int keyLength) {
  return keyLength + EntryOverhead;
}
constexpr int32_t PageSize(int keyLength) {
  return PageCapacity * EntrySize(keyLength) + PageHeaderSize;
}
static_assert(PageSize(1) == 626 && PageSize(12) == 1308 && PageSize(30) == 2424);

// The key length a page size stands for, or none when the size is not of the
// form 62 x (L + 9) + 6 with L in 1..30.
std::optional<int> KeyLengthOfPageSize(int32_t pageSize);

// SlotLen and TableLen of a dialog file's station table.
constexpr int StationSlotLen(int keyCount) {
  return (keyCount + 1) / 8 + 1;
}
constexpr int64_t StationTableLen(int keyCount, int maxUsers) {
  return int64_t{StationSlotLen(keyCount)} * (maxUsers + 1);
}
// Length of a dialog file that holds a station table and nothing else.
constexpr int64_t StationTableFileLength(int keyCount, int maxUsers) {
  return TableMarkerOffset + 2 + StationTableLen(keyCount, maxUsers);
}

// ---- Headers -------------------------------------------------------------------
struct DataHeader {
  int32_t FreeHead = NoFreeSlot;
  int32_t FreeCount = 0;
  int32_t SlotCount = 0;
  int32_t SlotSize = 0;      // record length
  int32_t KeyCountWord = 0;  // bytes 16..19 as stored
  uint8_t UpdateMark = UpdateMarkSaved;

  // What the engine reads: byte 16 alone, signed.
  int KeyCount() const { return static_cast<int8_t>(KeyCountWord & 0xFF); }
};

struct KeyHeader {
  int32_t FreeHead = NoFreeSlot;
  int32_t FreeCount = 0;
  int32_t SlotCount = 0;
  int32_t SlotSize = 0;  // page size
  int32_t RootPage = 0;
  uint8_t AllowDuplicates = 0;
  uint8_t Reserved = 0;
  int32_t EntryTotal = 0;
};

std::array<uint8_t, DataHeaderSize> EncodeDataHeader(const DataHeader& header);
DataHeader DecodeDataHeader(std::span<const uint8_t, DataHeaderSize> image);
std::array<uint8_t, KeyHeaderSize> EncodeKeyHeader(const KeyHeader& header);
KeyHeader DecodeKeyHeader(std::span<const uint8_t, KeyHeaderSize> image);

// ---- Index pages -----------------------------------------------------------------
// Key texts are byte strings held in std::string; bytes compare unsigned.
struct PageEntry {
  std::string KeyText;
  int32_t RefNr = 0;
  int32_t ChildPage = 0;
};

struct IndexPage {
  int32_t LeftChild = 0;
  std::vector<PageEntry> Entries;
};

// A page as read from a slot, with the raw values that may be damaged.
struct DecodedPage {
  uint16_t EntryCount = 0;  // as stored
  int32_t LeftChild = 0;
  std::vector<PageEntry> Entries;    // min(EntryCount, 62) entries
  std::vector<uint8_t> TextLengths;  // stored length bytes, one per entry
  bool CountInRange() const { return EntryCount >= 1 && EntryCount <= PageCapacity; }
};

// Writes the page into a slot in disk form: 6 + EntryCount x (L + 9) bytes;
// the rest of the slot is not touched.
// REQUIRES: at most 62 entries, texts of at most keyLength bytes, a slot of
// at least PageSize(keyLength) bytes.
void EncodePage(const IndexPage& page, int keyLength, std::span<uint8_t> slot);

// Reads a page from a slot of PageSize(keyLength) bytes. Never reads beyond
// the slot: an EntryCount above 62 yields 62 entries, a text length above L a
// text of L bytes (the stored values stay in EntryCount and TextLengths).
// REQUIRES: slot.size() >= PageSize(keyLength), keyLength in 1..30.
DecodedPage DecodePage(std::span<const uint8_t> slot, int keyLength);

// ---- Key order ------------------------------------------------------------------------
// The sign of search minus entry: bytes compared unsigned, a prefix before
// the longer text, and equal texts ordered by RefNr (signed) when the key
// allows duplicates.
int CompareKeys(std::string_view searchText, std::string_view entryText, int32_t searchRefNr,
                int32_t entryRefNr, bool useRefNr);

// One entry of a key as the caller sees it.
struct KeyItem {
  std::string KeyText;
  int32_t RefNr = 0;
  friend bool operator==(const KeyItem&, const KeyItem&) = default;
};

// ---- Layout of one fileblock ------------------------------------------------------------
struct IndexLayout {
  std::vector<int> KeyLengths;  // key k at position k - 1

  int KeyCount() const { return static_cast<int>(KeyLengths.size()); }
  int32_t IndexRecordSize() const;
  // REQUIRES: 1 <= key <= KeyCount().
  int32_t KeyOffset(int key) const;
  int32_t PageSizeOf(int key) const { return PageSize(KeyLengths.at(key - 1)); }
  // File offset of page `page` of `key` (page 0 = the key's header).
  int64_t PageOffset(int key, int32_t page) const;
};

// File offset of data slot `refNr` (slot 0 = the header).
constexpr int64_t RecordOffset(int32_t recordLength, int32_t refNr) {
  return int64_t{refNr} * recordLength;
}

}  // namespace isamcheck
