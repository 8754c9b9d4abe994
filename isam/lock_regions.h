// The lock regions of a shared fileblock on its dialog file, the temporary
// read lock that the entry guard takes on the station's own slot, and the
// user numbers. No lock is ever placed on the data or index file.
//
// Regions on the DialogFile handle (n = UserNr, L = SlotLen, M = MaxUsers,
// TableLen = L * (M + 1); the station table and its slots are laid out in
// isam/dialog_file.h and isam/station_table.h):
//
//   region                     | offset           | length        | held                 | limit /
//   pause
//   ---------------------------+------------------+---------------+----------------------+--------------
//   open gate                  | 3                | 1             | during one open      | 3072 /
//   64 ms station table (write lock) | 3                | TableLen      | lock to unlock       |
//   3072 / 64 ms own slot (temporary read)  | 3 + n * L        | L             | during one call |
//   768 / 64 ms slots 1 .. M (set-up)      | 3 + L            | L * M         | an open's set-up |
//   one attempt other slots (rebuild)      | 3; 3 + (n + 1) L | n L; (M-n) L  | a rebuild under the
//   | one attempt
//                              |                  |               | read lock            |
//   user number                | 7FFFFFFFh - n    | 1             | open to close        | one
//   attempt each
//
// The open gate is the first byte of slot 0, which no station owns: it lies
// inside the write lock's region but outside every own slot, so an open
// waits for a writer and a writer for an open, while readers and openers
// never meet. Every own slot lies inside the write lock's region: a reader
// waits up to 768 ms for a writer, a writer up to 3072 ms for the readers
// to finish their calls. The user-number locks lie far beyond the end of
// the file, one byte per number; numbers are unique because each is a held
// lock. A station that stops without closing loses its locks with its
// handles.
#pragma once

#include <cstdint>

#include "isam/fileblock.h"

constexpr int32_t OpenGateOffset = 3;
constexpr uint32_t OpenGateLength = 1;
// Number n's lock is the byte UserNrLockBase - n.
constexpr int32_t UserNrLockBase = 2147483647;

// Takes the read lock on this station's own slot of the station table and
// applies what other stations changed (SynchroniseFileBlock without the
// write lock, isam/station_table.h).
// REQUIRES: fb->LockState is not null.
// On failure nothing is held: 10140 when another station holds the write
// lock (the entry guard turns it into 10399), else the synchronisation's
// error (10330: a lost table could not be rebuilt now).
void TakeTempReadLock(IsamFileBlock* fb);

// Gives back the read lock of TakeTempReadLock. Answers success; the status
// is not touched (the completion step reports 10341).
// REQUIRES: fb->LockState is not null.
bool ReleaseTempReadLock(IsamFileBlock* fb);

// Gives back a lasting read lock (ReadLocked, BTReadLockFileBlock), the
// same region as the temporary one. Answers success (true also when none
// is held); the status is not touched and ReadLocked stays set on failure.
// REQUIRES: fb->LockState is not null.
bool GiveUpLastingReadLock(IsamFileBlock* fb);

// A free user number of the dialog file's station table, searched from a
// random start downwards (after 1 comes MaxUsers), each number tried once
// with a single attempt on its lock. 10306 (and 0) when none is free or
// MaxUsers is 0.
uint16_t ClaimUserNr(uint16_t handle);

// Gives the number's lock back; 10341 when that fails.
void ReleaseUserNr(uint16_t handle, uint16_t n);
