// The station table of a shared fileblock and the change notification
// between stations.
//
// Every station that has a shared fileblock open keeps copies of its headers
// and index pages. The station table, in the dialog file right behind its
// first byte, tells each station what other stations changed since it last
// looked: one slot per user number, a ChangeSet naming the data file and the
// keys. A station that changed the fileblock writes its changes and, before
// it gives up the write lock, ORs what it changed into every other
// station's slot and clears its own (FlushAndPost, isam/fileblock_locking.h).
// A station that takes a lock reads its own slot, clears it and re-reads or
// drops what it names (SynchroniseFileBlock). A lost table is rebuilt: the journal in its place
// is replayed, everything is re-read, and every other station is told that
// everything changed.
//
// Dialog file while the table is valid (L = SlotLen, M = MaxUsers):
//
//   OFFSET    SIZE CONTENT
//        0       1 the dialog file's first byte
//        1       2 TableMarker 2000 (where a replay also stops)
//        3 + n*L   L slot n, n = 0 .. M: the ChangeSet waiting for user n
//
// The file is then exactly 3 + TableLen bytes long. Slot 0 belongs to no
// station (posting passes it over); its first byte is the open gate. Any
// other word at offset 1, or a shorter file, means the table is lost.
//
// ChangeSet, L bytes, bit b in byte b div 8 at value 2^(b mod 8):
//
//   bit            meaning
//   0              the data file's header changed
//   1 .. KeyCount  key i changed: its header, and possibly its pages
//   KeyCount + 1   something changed; a set without it is empty
//
// No station acts on copies that a change without the dialog file made
// stale, wherever its writer stopped: the writer sets the data header's
// UpdateMark before the change's first write (MarkModified) and, before any
// page or header of key k reaches the disk under this write lock, posts
// {k, something changed} to every other station (AnnounceKeyChange); only
// after the posting at its unlock does it put the mark back. A station that
// finds something named in its slot, or must rebuild a lost table, reads
// the mark first; set, it answers 10010 and keeps its slot (ChangesReadable
// in station_table.cpp). Whoever reads a slot, however it reads it (one
// request, a mapping, a batch under a lasting read lock), must keep this
// order: the mark before acting on what the slot names.
//
// Which locks protect the table is the lock regions' business
// (isam/lock_regions.h): a slot is read and cleared under at least the read
// lock on it, a posting runs under the write lock on the whole table, under
// the own read lock plus the other slots during a rebuild, or under the
// open's set-up lock on slots 1 .. M. The marker and the table's offset are
// the dialog file's layout (isam/dialog_file.h).
#pragma once

#include <array>
#include <cstdint>

#include "isam/fileblock.h"

// A set over the bit numbers 0 .. 255; only the first SlotLen bytes go to or
// come from the file.
struct ChangeSet {
  std::array<uint8_t, 32> Bytes{};

  bool Has(int bit) const { return (Bytes[bit / 8] >> (bit % 8) & 1) != 0; }
  void Add(int bit) { Bytes[bit / 8] |= static_cast<uint8_t>(1 << (bit % 8)); }
  static ChangeSet AllOnes() {
    ChangeSet set;
    set.Bytes.fill(0xFF);
    return set;
  }
};

// What this station changed under its write lock: all ones when
// PostAllPending (which it clears); with Modified, the something-changed
// bit and every file whose descriptor is HeaderDirty or HeaderChanged;
// else the empty set.
ChangeSet ComputeChangeSet(IsamFileBlock* fb);

// ORs the set into the slot of every other station and clears the own slot,
// writing the marker and the first chunk of slots in one request. The table
// is read first unless the set names every file. Errors of the file layer.
void PostChangeSet(IsamFileBlock* fb, const ChangeSet& set);

// Before a change of key `key` without the dialog file first writes, under
// the write lock: ORs {key, something changed} into every other station's
// slot (all ones when PostAllPending: the table was cut), once per key and
// write lock (AnnouncedKeys). Nothing for a fileblock that is not shared on
// a network, takes no locks or has the dialog file. Errors of the posting:
// the change must not go on.
void AnnounceKeyChange(IsamFileBlock* fb, int key);

// Reads the own slot. oneRead (the write lock is held): marker and slot in
// one read from offset 0; else the marker, then the slot alone (the other
// stations' slots may be locked). valid tells whether the marker is there.
void ReadOwnSlot(IsamFileBlock* fb, ChangeSet& set, bool& valid, bool oneRead);

// Writes SlotLen zero bytes over the own slot.
void ClearOwnSlot(IsamFileBlock* fb);

// Re-reads what the set names: each named header (a header whose layout
// changed is damage, 10122, and the descriptor is kept), and for a key its
// sequential position is forgotten and its buffered pages dropped. Clears
// the own slot first unless the fileblock is read-only. A failure sets
// RefreshAllPending, so that the next synchronisation re-reads everything.
void ApplyChangeSet(IsamFileBlock* fb, const ChangeSet& set);

// The single-attempt locks on every slot but the own one (for a rebuild
// under the read lock): answers whether both were had; on failure neither
// stays.
bool LockOtherSlots(IsamFileBlock* fb);
void ReleaseOtherSlots(IsamFileBlock* fb);

// Learns what other stations changed, at the taking of a lock. Without the
// write lock the read lock on the own slot is taken first (768 ms; 10140
// when it cannot be had) and stays held on success. A lost table is rebuilt
// (10330 when the other slots cannot be locked). 10010 when the slot names
// a change, or the table must be rebuilt, while the data header carries the
// UpdateMark: a writer without the dialog file stopped in the middle. On failure without the
// write lock, every lock it took is given back; with the write lock, the
// caller gives it back.
void SynchroniseFileBlock(IsamFileBlock* fb, bool holdsWriteLock);
