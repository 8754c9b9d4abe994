#include "tools/isamcheck/journal_writer.h"

#include <algorithm>
#include <cassert>

#include "tools/isamcheck/disk_format.h"

namespace isamcheck {

namespace {

constexpr std::size_t PageEntryCountAt = 0;  // in a page
constexpr std::size_t PageLeftChildAt = 2;   // in a page
constexpr std::size_t LeftChildHighAt = 4;   // in a page, and in its record

}  // namespace

std::vector<uint8_t> JournalPageRecord(int key, int32_t pageNr, std::span<const uint8_t> page,
                                       int keyLength) {
  const uint16_t count = GetU16(page, PageEntryCountAt);
  const std::size_t entries = std::size_t{count} * static_cast<std::size_t>(EntrySize(keyLength));
  assert(page.size() >= PageHeaderSize + entries);
  std::vector<uint8_t> record(PageRecordOverhead + entries, 0);
  PutU16(record, RecordTagAt, count);
  PutU16(record, RecordKeyAt, static_cast<uint16_t>(key));
  record[LeftChildHighAt] = page[LeftChildHighAt];
  record[LeftChildHighAt + 1] = page[LeftChildHighAt + 1];
  const std::span<const uint8_t> from = page.subspan(PageHeaderSize, entries);
  std::copy(from.begin(), from.end(),
            record.begin() + static_cast<std::ptrdiff_t>(PageRecordEntriesAt));
  PutI32(record, PageRecordEntriesAt + entries, pageNr);
  PutI32(record, PageRecordEntriesAt + entries + 4, GetI32(page, PageLeftChildAt));
  return record;
}

std::vector<uint8_t> JournalHeaderRecord(int key, std::span<const uint8_t> image,
                                         int32_t freeLink) {
  assert(image.size() <= static_cast<std::size_t>(KeyHeaderSize));
  std::vector<uint8_t> record(HeaderRecordSize, 0);
  PutU16(record, RecordTagAt, HeaderRecordTag);
  PutU16(record, RecordKeyAt, static_cast<uint16_t>(key));
  std::copy(image.begin(), image.end(), record.begin() + RecordHeaderAt);
  PutI32(record, RecordFreeLinkAt, freeLink);
  return record;
}

std::vector<uint8_t> TableMarkerBytes() {
  std::vector<uint8_t> marker(2, 0);
  PutU16(marker, 0, TableMarker);
  return marker;
}

std::vector<uint8_t> StationTableBytes(int keyCount, int maxUsers, uint8_t fill) {
  std::vector<uint8_t> table = TableMarkerBytes();
  table.insert(table.end(), static_cast<std::size_t>(StationTableLen(keyCount, maxUsers)), fill);
  return table;
}

std::vector<uint8_t> DialogFileBytes(std::span<const std::vector<uint8_t>> pieces) {
  std::vector<uint8_t> file(1, 0);
  for (const std::vector<uint8_t>& piece : pieces)
    file.insert(file.end(), piece.begin(), piece.end());
  return file;
}

}  // namespace isamcheck
