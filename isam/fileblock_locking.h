// Locks of shared fileblocks: the write lock of each fileblock, and
// BTLockAllOpenFileBlocks and BTUnlockAllOpenFileBlocks (isam/isam.h), which
// walk the open fileblocks in the order of opening and hold the earlier ones
// while they wait for the later ones (the time limits, not an ordering rule,
// end a standoff between two stations). The regions these locks take on the
// dialog file are in isam/lock_regions.h, what a station learns and tells
// under them in isam/station_table.h.
//
//   open --LockFileBlock--> Locked --UnlockFileBlock--> open
//
// A fileblock opened without sharing (no LockState), or with NoLocking, needs
// no lock: locking and unlocking it makes no request and changes neither
// Modified nor the UpdateMark (which its close puts back to 0).
#pragma once

#include <cstdint>

#include "isam/fileblock.h"

// Takes the write lock on the whole station table (10330 when it cannot be
// had within 3072 ms) and learns what other stations changed; with the
// dialog file the journal then begins (the dialog file, and with it the
// table, is cut back to its first byte). A writable fileblock whose data
// file carries the UpdateMark under the fresh lock (a station that changed
// it without the dialog file stopped before it had finished) is refused
// with 10010, as the open refuses it: nothing can undo that change. Nothing
// when it has no LockState, NoLocking is set or it is Locked already; on
// failure it is not locked.
void LockFileBlock(IsamFileBlock* fb);

// Writes this station's changes, tells the other stations of them
// (FlushAndPost) and gives the write lock back (10340 when the unlock
// fails; Modified is cleared on a network). A failure before the unlock
// leaves the lock held and Locked set. Nothing when there is no LockState,
// NoLocking is set or it is not Locked.
void UnlockFileBlock(IsamFileBlock* fb);

// Before the write lock is given up. With the dialog file the table was cut
// at the lock: a journal whose replay failed is replayed first (10180 when
// it fails again: the records stay), then the table is written anew with
// all ones for every other station. Without it, when the fileblock was
// changed (or a posting of all ones is pending): every dirty page and
// header is written, what changed is posted, and then, on a network, the
// UpdateMark is put back to 0 (a station that stops before its posting is
// out leaves the mark, which keeps every writer off). A posting that fails
// cuts the table back, so that every station rebuilds it and re-reads
// everything, and the next unlock posts all ones; the mark stays only when
// the table could not be cut either.
void FlushAndPost(IsamFileBlock* fb);

// UnlockFileBlock on every open fileblock, each from a clean status; the
// number of the last failure is reported, the status is clean otherwise.
void ReleaseAllFileBlocks();
