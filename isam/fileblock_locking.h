// Locks of shared fileblocks on their dialog file.
//
// Lock regions on the DialogFile handle (n = UserNr, L = SlotLen):
//
//   region                     | offset    | length | held               | limit / pause
//   ---------------------------+-----------+--------+--------------------+--------------
//   own slot (temporary read)  | 3 + n * L | L      | during one call    | 768 / 64 ms
//
// The station table that the read lock protects is read and applied by the
// change notification, which comes with the shared open.
//
// BTLockAllOpenFileBlocks and BTUnlockAllOpenFileBlocks (isam/isam.h) walk
// the open fileblocks in the order of opening. A fileblock opened without
// sharing (no LockState), or with NoLocking, needs no lock: locking and
// unlocking it makes no request and changes neither Modified nor the
// UpdateMark (which its close puts back to 0).
#pragma once

#include <cstdint>

#include "isam/fileblock.h"

// Offset of station slot 0 (and of the whole station table) in the dialog file.
constexpr int32_t StationTableOffset = 3;

// The word at offset 1 of a dialog file that holds a station table (it also
// ends a journal: a replay stops there).
constexpr uint16_t TableMarker = 2000;
constexpr int32_t TableMarkerOffset = 1;

// Takes the read lock on this station's own slot of the station table.
// REQUIRES: fb->LockState is not null.
// On failure IsamOK := false and IsamError := 10140 (another station holds
// the write lock); the entry guard turns it into 10399.
void TakeTempReadLock(IsamFileBlock* fb);

// Gives back the read lock of TakeTempReadLock. Answers success; the status
// is not touched (the completion step reports 10341).
// REQUIRES: fb->LockState is not null.
bool ReleaseTempReadLock(IsamFileBlock* fb);

// Takes the write lock of one fileblock; nothing when it has no LockState,
// NoLocking is set or it is Locked already. The write lock of a shared
// fileblock comes with the shared open (10357 until then).
void LockFileBlock(IsamFileBlock* fb);

// Gives the write lock of one fileblock back; nothing when it has no
// LockState, NoLocking is set or it is not Locked.
void UnlockFileBlock(IsamFileBlock* fb);

// UnlockFileBlock on every open fileblock, each from a clean status; the
// number of the last failure is reported, the status is clean otherwise.
void ReleaseAllFileBlocks();
