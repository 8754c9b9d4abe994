/*
 * Builds undo records and appends them wherever the dialog file's position stands, and cuts the
 * file back to one byte to drop them. The record writers never seek, so they rely on the position
 * that CreateDialog, TruncateDialog or a flush with keepAppending leaves at the file's end. The
 * touched set sits in the global Engine, not in a fileblock.
 */
#include "isam/dialog_file.h"

#include <algorithm>
#include <array>

#include "isam/disk_bytes.h"
#include "isam/dos_file.h"
#include "isam/index_page.h"
#include "isam/status.h"

void EmptyTouchedSet() {
  Engine.TouchedCount = 0;
}

bool InTouchedSet(int32_t pageNr) {
  const int32_t* const begin = Engine.TouchedPages;
  const int32_t* const end = begin + Engine.TouchedCount;
  return std::find(begin, end, pageNr) != end;
}

// Does not search for duplicates: a number already present takes up another place.
bool AddToTouchedSet(int32_t pageNr) {
  if (Engine.TouchedCount == TouchedSetCapacity) return false;
  Engine.TouchedPages[Engine.TouchedCount++] = pageNr;
  return true;
}

void WritePageRecord(IsamFile& dialog, int16_t keyNr, int32_t pageNr, uint8_t keyLength,
                     uint8_t* page) {
  const int count = PageEntryCount(page);
  if (count < 1 || count > PageCapacity) return Fail(IsamPageDamaged);
  PackPage(page, keyLength);
  // The packed page starts with the tag (EntryCount) and LeftChild; the key
  // number takes LeftChild's low word, and the page number and LeftChild go
  // behind the entries, into the spare room when the page is full.
  static_assert(RecordTagAt == 0 && PageRecordEntriesAt == PageHeaderSize);
  // Read before the key number overwrites its low word; the trailer and the restore below both
  // need it.
  const int32_t leftChild = PageLeftChild(page);
  PutU16(page + RecordKeyAt, static_cast<uint16_t>(keyNr));
  // With keyLength 12 and 2 entries the trailer starts at 6 + 2 * 21 = 48, and the record is 56
  // bytes long.
  uint8_t* const trailer = page + DiskEntryOffset(count + 1, keyLength);
  PutI32(trailer + TrailerPageNrAt, pageNr);
  PutI32(trailer + TrailerLeftChildAt, leftChild);
  WriteBlock(dialog, std::span<const uint8_t>(
                         page, DiskEntryOffset(count + 1, keyLength) + PageRecordTrailerSize));
  // Runs even when the write failed, so the page returns to working form either way.
  SetPageLeftChild(page, leftChild);
  UnpackPage(page, keyLength);
}

void JournalHeader(IsamFileBlock* fb, int key, std::span<const uint8_t, KeyHeaderSize> image,
                   int32_t freeLink) {
  std::array<uint8_t, HeaderRecordSize> record{};
  PutU16(&record[RecordTagAt], HeaderRecordTag);
  PutU16(&record[RecordKeyAt], static_cast<uint16_t>(key));
  std::copy(image.begin(), image.end(), record.begin() + HeaderRecordImageAt);
  PutI32(&record[HeaderRecordFreeLinkAt], freeLink);
  WriteBlock(fb->DialogFile, record);
}

void FlushDialog(IsamFileBlock* fb, bool keepAppending) {
  bool done = false;
  CommitFile(fb->DialogFile, done, SharedOnNetwork(fb));
  if (IsamOK && !done && keepAppending) {
    int32_t size = 0;
    FileSizeOf(fb->DialogFile, size);  // leaves the position at the end
  }
}

void CreateDialog(IsamFile& F) {
  CreateFile(F);
  if (!IsamOK) return;
  constexpr std::array<uint8_t, JournalOffset> IdleByte{0};
  WriteBlock(F, IdleByte);
}

void TruncateDialog(IsamFileBlock* fb) {
  WriteAt(fb->DialogFile, JournalOffset, {});
}

void ResetDialog(IsamFileBlock* fb) {
  TruncateDialog(fb);
  // After a reopen, keepAppending puts the position back at 1, where the next record belongs.
  if (IsamOK && FlushesThrough(fb)) FlushDialog(fb, true);
}
