// The slots that data records and index pages share, and their free chains.
//
// The data file is an array of record slots of SlotSize(0) bytes (the
// record length); slot n holds the record with RefNr n, slot 0 the data
// header. Each key of the index file is an array of page slots of
// SlotSize(k) bytes, slot n lying in page record n:
//
//   entry | slot n at                               | SlotSize
//   ------+-----------------------------------------+------------------
//   0     | n * SlotSize(0)                         | record length
//   k >= 1| n * IndexRecordSize + KeyOffset(k)      | page size of key k
//
// Free chain of entry k: FreeHead is the first free slot (-1 = none), each
// free slot's first 4 bytes hold the next one's number (-1 at the end),
// FreeCount counts them; the slot freed last is handed out first. A valid
// link is -1 or 1 .. SlotCount. The first 4 bytes of a record are therefore
// the engine's when the record is deleted; a record layout leaves them to it.
//
// The chain's fields live in the key descriptors and reach the disk with
// the headers (close, unlock, the end of a journaled change).
#pragma once

#include <cstdint>

#include "isam/fileblock.h"

// The end of a free chain (FreeHead of an empty chain, the link of its last slot).
constexpr int32_t NoFreeSlot = -1;

// Bytes of a free slot's link to the next free slot.
constexpr int32_t FreeLinkSize = 4;
// pos receives the file offset of slot n of entry `key`. Answers false when
// n is negative or the slot does not end within a 32-bit file position.
[[nodiscard]] bool SlotOffset(const IsamFileBlock* fb, int key, int32_t n, int32_t& pos);

// Tells the host that slot n of entry `key` will be read soon (PrefetchAt);
// nothing for a slot outside the file's positions.
void PrefetchSlot(const IsamFileBlock* fb, int key, int32_t n);

// Hands out a slot of entry `key`; n receives its number. The head of the
// free chain when there is one (TookFromFreeChain true), else SlotCount + 1;
// for a key the index file then grows by one zeroed page record when the
// number passes IndexRecordCount; an append that fails (a full disk) cuts
// the file back to the records before it, and the file layer's error
// stands. HeaderDirty is set. Before the first slot
// is taken from a chain (and again after any other change of it) the whole
// chain is walked: 10170 when the head or a link lies outside -1, 1 ..
// SlotCount, when the chain loops, when it holds more or fewer slots than
// FreeCount, or when FreeCount passes the slots the file holds (no slot is
// handed out), so that no slot is ever handed out twice and the walk is
// bounded by the file; 10191 (a key) or 10131 (the data file) when SlotCount + 1 would pass
// what a file can hold. The status is not reset first.
void AllocSlot(IsamFileBlock* fb, int key, int32_t& n);

// Puts slot n of entry `key` at the head of its free chain: the current head
// is written into the slot's first 4 bytes, then n becomes the head and is
// counted. On failure the chain is unchanged. HeaderDirty is set.
void FreeSlot(IsamFileBlock* fb, int key, int32_t n);
