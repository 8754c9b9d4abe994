/*
 * Converts headers and index pages between structs and their little-endian byte images, orders key
 * texts, and works out where a key's pages lie in the index file. The encoders and decoders share
 * one set of offset constants and go through the four Get/Put helpers for their integers, so both
 * directions agree on the layout. Decoding keeps raw stored values beside the clamped ones, which
 * lets a caller judge a damaged page. Nothing here does file input or output or keeps state;
 * callers pass in the bytes.
 */
#include "tools/isamcheck/disk_format.h"

#include <algorithm>
#include <cassert>

namespace isamcheck {

namespace {

// Key header offsets; the data header shares the first four fields.
constexpr std::size_t FreeHeadAt = 0;
constexpr std::size_t FreeCountAt = 4;
constexpr std::size_t SlotCountAt = 8;
constexpr std::size_t SlotSizeAt = 12;
// Offset 16 is the key count in the data header but the root page in a key header, so an image
// must be decoded as the right kind.
constexpr std::size_t KeyCountAt = 16;
constexpr std::size_t RootPageAt = 16;
constexpr std::size_t AllowDuplicatesAt = 20;
constexpr std::size_t ReservedAt = 21;
constexpr std::size_t EntryTotalAt = 22;
// The mark is the last byte of the data header: 20 + 1 = 21. Moving a field without adjusting the
// size stops the build.
static_assert(UpdateMarkAt + 1 == DataHeaderSize);
static_assert(EntryTotalAt + 4 == KeyHeaderSize);

// Offsets inside a page and inside one entry.
constexpr std::size_t EntryCountAt = 0;
constexpr std::size_t LeftChildAt = 2;
constexpr std::size_t EntryRefNrAt = 0;
constexpr std::size_t EntryChildAt = 4;
constexpr std::size_t EntryTextLengthAt = 8;
constexpr std::size_t EntryTextAt = 9;
static_assert(EntryTextAt == EntryOverhead);

// For keys of 12 characters an entry takes 21 bytes, so entry 2 starts at 6 + 2 x 21 = 48.
std::size_t EntryAt(int keyLength, int index) {
  return PageHeaderSize + static_cast<std::size_t>(index) * EntrySize(keyLength);
}

}  // namespace

uint16_t GetU16(std::span<const uint8_t> bytes, std::size_t offset) {
  // The low byte comes first: D0 07 gives 208 + 7 x 256 = 2000.
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

int32_t GetI32(std::span<const uint8_t> bytes, std::size_t offset) {
  // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 80 hex or
  // more would be shifted into the sign bit. Four FF bytes come out as -1.
  uint32_t value = uint32_t{bytes[offset]} | (uint32_t{bytes[offset + 1]} << 8) |
                   (uint32_t{bytes[offset + 2]} << 16) | (uint32_t{bytes[offset + 3]} << 24);
  return static_cast<int32_t>(value);
}

void PutU16(std::span<uint8_t> bytes, std::size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void PutI32(std::span<uint8_t> bytes, std::size_t offset, int32_t value) {
  // Shifting the unsigned copy takes the bit pattern of a negative value as it is, so -2 is stored
  // as FE FF FF FF.
  auto u = static_cast<uint32_t>(value);
  for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(u >> (8 * i));
}

std::optional<int> KeyLengthOfPageSize(int32_t pageSize) {
  // Undoes PageSize: 1308 - 6 = 1302, and 1302 / 62 - 9 = 12. Sizes below 6 are refused first,
  // before the subtraction could turn negative.
  if (pageSize < PageHeaderSize || (pageSize - PageHeaderSize) % PageCapacity != 0) {
    return std::nullopt;
  }
  int keyLength = (pageSize - PageHeaderSize) / PageCapacity - EntryOverhead;
  // An exact multiple can still give a length out of range: 564 leads to 558 / 62 - 9 = 0.
  if (keyLength < MinKeyLength || keyLength > MaxKeyLength) return std::nullopt;
  return keyLength;
}

std::array<uint8_t, DataHeaderSize> EncodeDataHeader(const DataHeader& header) {
  std::array<uint8_t, DataHeaderSize> image{};
  PutI32(image, FreeHeadAt, header.FreeHead);
  PutI32(image, FreeCountAt, header.FreeCount);
  PutI32(image, SlotCountAt, header.SlotCount);
  PutI32(image, SlotSizeAt, header.SlotSize);
  PutI32(image, KeyCountAt, header.KeyCountWord);
  image[UpdateMarkAt] = header.UpdateMark;
  return image;
}

DataHeader DecodeDataHeader(std::span<const uint8_t, DataHeaderSize> image) {
  DataHeader header;
  header.FreeHead = GetI32(image, FreeHeadAt);
  header.FreeCount = GetI32(image, FreeCountAt);
  header.SlotCount = GetI32(image, SlotCountAt);
  header.SlotSize = GetI32(image, SlotSizeAt);
  header.KeyCountWord = GetI32(image, KeyCountAt);
  header.UpdateMark = image[UpdateMarkAt];
  return header;
}

std::array<uint8_t, KeyHeaderSize> EncodeKeyHeader(const KeyHeader& header) {
  std::array<uint8_t, KeyHeaderSize> image{};
  PutI32(image, FreeHeadAt, header.FreeHead);
  PutI32(image, FreeCountAt, header.FreeCount);
  PutI32(image, SlotCountAt, header.SlotCount);
  PutI32(image, SlotSizeAt, header.SlotSize);
  PutI32(image, RootPageAt, header.RootPage);
  image[AllowDuplicatesAt] = header.AllowDuplicates;
  // Carried through unchanged, so that decoding a header and encoding it again gives the same 26
  // bytes.
  image[ReservedAt] = header.Reserved;
  PutI32(image, EntryTotalAt, header.EntryTotal);
  return image;
}

KeyHeader DecodeKeyHeader(std::span<const uint8_t, KeyHeaderSize> image) {
  KeyHeader header;
  header.FreeHead = GetI32(image, FreeHeadAt);
  header.FreeCount = GetI32(image, FreeCountAt);
  header.SlotCount = GetI32(image, SlotCountAt);
  header.SlotSize = GetI32(image, SlotSizeAt);
  header.RootPage = GetI32(image, RootPageAt);
  header.AllowDuplicates = image[AllowDuplicatesAt];
  header.Reserved = image[ReservedAt];
  header.EntryTotal = GetI32(image, EntryTotalAt);
  return header;
}

void EncodePage(const IndexPage& page, int keyLength, std::span<uint8_t> slot) {
  assert(page.Entries.size() <= PageCapacity);
  assert(slot.size() >= static_cast<std::size_t>(PageSize(keyLength)));
  PutU16(slot, EntryCountAt, static_cast<uint16_t>(page.Entries.size()));
  PutI32(slot, LeftChildAt, page.LeftChild);
  for (std::size_t i = 0; i < page.Entries.size(); ++i) {
    const PageEntry& entry = page.Entries[i];
    assert(entry.KeyText.size() <= static_cast<std::size_t>(keyLength));
    std::span<uint8_t> at = slot.subspan(EntryAt(keyLength, static_cast<int>(i)),
                                         static_cast<std::size_t>(EntrySize(keyLength)));
    PutI32(at, EntryRefNrAt, entry.RefNr);
    PutI32(at, EntryChildAt, entry.ChildPage);
    at[EntryTextLengthAt] = static_cast<uint8_t>(entry.KeyText.size());
    // The slot may hold older bytes, so the text field is cleared before the copy. A text of 5
    // characters in a key of 12 then ends in 7 zeros.
    std::fill(at.begin() + EntryTextAt, at.end(), uint8_t{0});
    std::copy(entry.KeyText.begin(), entry.KeyText.end(), at.begin() + EntryTextAt);
  }
}

DecodedPage DecodePage(std::span<const uint8_t> slot, int keyLength) {
  assert(keyLength >= MinKeyLength && keyLength <= MaxKeyLength);
  assert(slot.size() >= static_cast<std::size_t>(PageSize(keyLength)));
  DecodedPage page;
  page.EntryCount = GetU16(slot, EntryCountAt);
  page.LeftChild = GetI32(slot, LeftChildAt);
  // With at most 62 entries the last one ends at 6 + 62 x (L + 9), exactly the page size asserted
  // above, whatever count is stored.
  int count = std::min<int>(page.EntryCount, PageCapacity);
  page.Entries.resize(static_cast<std::size_t>(count));
  page.TextLengths.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::span<const uint8_t> at =
        slot.subspan(EntryAt(keyLength, i), static_cast<std::size_t>(EntrySize(keyLength)));
    PageEntry& entry = page.Entries[static_cast<std::size_t>(i)];
    entry.RefNr = GetI32(at, EntryRefNrAt);
    entry.ChildPage = GetI32(at, EntryChildAt);
    uint8_t length = at[EntryTextLengthAt];
    page.TextLengths[static_cast<std::size_t>(i)] = length;
    // A stored length of 200 in a key of 12 takes 12 characters, which end where the entry ends.
    std::size_t used = std::min<std::size_t>(length, static_cast<std::size_t>(keyLength));
    entry.KeyText.assign(reinterpret_cast<const char*>(at.data() + EntryTextAt), used);
  }
  return page;
}

int CompareKeys(std::string_view searchText, std::string_view entryText, int32_t searchRefNr,
                int32_t entryRefNr, bool useRefNr) {
  std::size_t common = std::min(searchText.size(), entryText.size());
  for (std::size_t i = 0; i < common; ++i) {
    // Plain char may be signed; without the cast, bytes from 80 hex up would sort before the
    // letters.
    auto a = static_cast<unsigned char>(searchText[i]);
    auto b = static_cast<unsigned char>(entryText[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  // Reached when the common part is equal: "AB" against "ABC" gives -1.
  if (searchText.size() != entryText.size()) return searchText.size() < entryText.size() ? -1 : 1;
  if (!useRefNr || searchRefNr == entryRefNr) return 0;
  // Compared rather than subtracted, since the difference of two 32-bit numbers can overflow.
  return searchRefNr < entryRefNr ? -1 : 1;
}

// Keys of length 1 and 12 give 626 + 1308 = 1934 bytes.
int32_t IndexLayout::IndexRecordSize() const {
  int32_t total = 0;
  for (int length : KeyLengths) total += PageSize(length);
  return total;
}

int32_t IndexLayout::KeyOffset(int key) const {
  int32_t offset = 0;
  for (int k = 1; k < key; ++k) offset += PageSizeOf(k);
  return offset;
}

int64_t IndexLayout::PageOffset(int key, int32_t page) const {
  // Widened before multiplying, as the product can pass 32 bits. With key lengths 1 and 12, page 3
  // of key 2 lies at 3 x 1934 + 626 = 6428.
  return int64_t{page} * IndexRecordSize() + KeyOffset(key);
}

}  // namespace isamcheck
