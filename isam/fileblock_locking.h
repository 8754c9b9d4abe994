// Locks of shared fileblocks: the write lock of each fileblock, and
// BTLockAllOpenFileBlocks and BTUnlockAllOpenFileBlocks (isam/isam.h), which
// walk the open fileblocks in the order of opening. The regions these locks
// take on the dialog file are in isam/lock_regions.h.
//
// A fileblock opened without sharing (no LockState), or with NoLocking, needs
// no lock: locking and unlocking it makes no request and changes neither
// Modified nor the UpdateMark (which its close puts back to 0).
#pragma once

#include <cstdint>

#include "isam/fileblock.h"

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
