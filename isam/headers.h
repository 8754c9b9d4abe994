// The headers of a fileblock's data and index files, their reading and
// writing, and the layout the open derives from them.
//
// Data header, 21 bytes at offset 0 of the data file (slot 0; the rest of
// slot 0 is not used):
//
//   OFFSET SIZE FIELD
//        0    4 FreeHead    first free record slot, -1 = none
//        4    4 FreeCount   slots on the free chain
//        8    4 SlotCount   highest RefNr handed out
//       12    4 SlotSize    record length in bytes
//       16    4 KeyCount    written as 32 bits; only byte 16 is read
//       20    1 UpdateMark  0 = saved; 1 = changed without the dialog file, not saved since
//
// Key header, 26 bytes at KeyOffset(k) of the index file (page record 0):
//
//   OFFSET SIZE FIELD
//        0    4 FreeHead         first free page, -1 = none
//        4    4 FreeCount
//        8    4 SlotCount        highest page number handed out
//       12    4 SlotSize         page size: 62 * (KeyLength + 9) + 6
//       16    4 RootPage         0 = empty key
//       20    1 AllowDuplicates  0 or 1
//       21    1 reserved         written as 0, never read
//       22    4 EntryTotal
//
// The index file is a sequence of page records of IndexRecordSize bytes,
// the sum of the keys' page sizes; page record r holds page r of key k at
// r * IndexRecordSize + KeyOffset(k), KeyOffset(k) being the sum of the page
// sizes of keys 1 .. k - 1. Page record 0 holds the key headers, so page
// number 0 names no page.
//
// All operations report through IsamOK / IsamError; the file accesses are
// the positioned transfers of the file layer, whose numbers pass through.
#pragma once

#include <cstdint>
#include <span>

#include "isam/fileblock.h"
#include "isam/index_page.h"

constexpr int DataHeaderSize = 21;
constexpr int KeyHeaderSize = 26;
constexpr uint8_t UpdateMarkSaved = 0;
constexpr uint8_t UpdateMarkChanged = 1;
constexpr int32_t UpdateMarkOffset = 20;

// Whether BTNextKey may find a lost position again by searching, for every
// key of a fileblock that is opened.
constexpr bool DefaultAllowReSearch = true;

// The fields of a 26-byte header image, decoded. Key 0 (the data header)
// has KeyCount and UpdateMark and no RootPage, AllowDuplicates or
// EntryTotal; a key header the reverse.
struct HeaderFields {
  int32_t FreeHead = 0;
  int32_t FreeCount = 0;
  int32_t SlotCount = 0;
  int32_t SlotSize = 0;
  int8_t KeyCount = 0;     // key 0: byte 16
  uint8_t UpdateMark = 0;  // key 0: byte 20
  int32_t RootPage = 0;    // key k
  bool AllowDuplicates = false;
  int32_t EntryTotal = 0;
};

// Reads the data header (key 0) or key k's header into the key's descriptor
// (FreeHead, FreeCount, SlotCount, SlotSize; for a key also RootPage,
// AllowDuplicates, EntryTotal). For key 0 it also sets KeyCount from byte 16
// and gives the UpdateMark byte back in Mark. Starts from a clean status; on
// failure the descriptor is unchanged.
void ReadHeader(IsamFileBlock* fb, int key, uint8_t& Mark);

// Decodes a header image of key 0 (the data header; bytes 21..25 are not
// read) or of a key.
HeaderFields DecodeHeaderImage(int key, std::span<const uint8_t, KeyHeaderSize> Image);

// Fills a 26-byte header image from the key's descriptor: key 0 carries
// KeyCount widened to 32 bits in bytes 16..19 and 0 in byte 20 (21..25 are
// left alone); a key carries RootPage, AllowDuplicates, 0 and EntryTotal.
void BuildHeaderImage(const IsamFileBlock* fb, int key, std::span<uint8_t, KeyHeaderSize> Image);

// Writes the data header (21 bytes, Mark as its UpdateMark) or key k's header
// (26 bytes). Starts from a clean status. HeaderDirty is left to the caller.
void WriteHeader(IsamFileBlock* fb, int key, uint8_t Mark);

// Writes the data header when it needs writing (HeaderDirty, or always
// without the dialog file) and commits the data file.
void SaveDataHeader(IsamFileBlock* fb);

// Commit the data (index) file; InNet when the fileblock is shared on a network.
void CommitDataFile(IsamFileBlock* fb);
void CommitIndexFile(IsamFileBlock* fb);

// Whether the data header on disk carries the UpdateMark (a change without
// the dialog file began and was not saved). False with the status set when
// it cannot be read.
bool UpdateMarkSet(IsamFileBlock* fb);

// Records that a change begins: sets Modified, and without the dialog file
// writes UpdateMarkChanged into the data header on disk, once per open (or
// per lock). The mark goes back to 0 when the data header is next written.
// When the mark cannot be written, Modified stays clear and the change must
// not go on.
void MarkModified(IsamFileBlock* fb);

// Allocates the descriptor array of count + 1 entries and the descriptors,
// each zeroed. On a shortage IsamError is 10030 and nothing stays allocated.
// REQUIRES: fb->KeyCount == count (FreeKeyDescs releases an array of
// KeyCount + 1 entries).
void AllocKeyDescs(IsamFileBlock* fb, int count);

// Releases descriptors last down to 0 (none when last is -1), then the array.
void FreeKeyDescs(IsamFileBlock* fb, int last);

// The open's check of key k's header, run for k = 1 .. KeyCount in order
// with IndexRecordSize and IndexRecordCount starting at 0: KeyOffset(k) is
// IndexRecordSize so far; the header is read; its page size must be
// 62 * (L + 9) + 6 (else 10120) with L in 1..30 (else 10121) and its
// SlotCount not negative (else 10122); KeyLength := L; IndexRecordSize grows
// by the page size; IndexRecordCount becomes the largest SlotCount so far;
// the sequential state and the header marks start cleared, AllowReSearch set.
void DeriveKeyLayout(IsamFileBlock* fb, int key);
