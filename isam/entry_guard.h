// The entry guard and the completion step that wrap every public operation:
//
//     EnterOperation(reference, flags);
//     if (IsamOK) { ... the operation's work ... }
//     LeaveOperation(reference);
//
// and report only through IsamOK / IsamError (isam/isam.h).
//
// States of the engine (isam/engine.h):
//
//     uninitialised --BTInitIsam (every step succeeded)--> ready
//     ready --BTExitIsam (every fileblock closed)--> uninitialised
//
// Any public operation on an uninitialised engine fails with 10455 and
// changes nothing. EngineBusy rises in EnterOperation and falls in
// LeaveOperation, and only while page buffers live in expanded memory (the
// caller's expanded-memory mapping is saved once per operation); it is also
// up while BTExitIsam or the engine's exit hook closes the fileblocks.
#pragma once

#include <cstdint>

#include "isam/fileblock.h"

// The reference that operations not bound to one fileblock hand to the guard
// and the completion step. It is not null and designates no open fileblock.
extern IsamFileBlock* const NoFileBlock;

// ---- Operation flags of EnterOperation ----------------------------------------

enum : uint16_t {
  KeyNrMask = 0x00FF,     // the key number tested when CheckKeyNr is set
  NeedLocked = 0x0100,    // a shared fileblock must be locked by BTLockAllOpenFileBlocks
  TempReadLock = 0x0200,  // take a temporary read lock on a shared fileblock holding no lock
  CheckKeyNr = 0x0400,    // the key number must lie in 1 .. KeyCount
  NeedWritable = 0x0800,  // refused on a fileblock opened read-only
};

// The guard's flags for an operation on key KeyNr: the key number in the low
// byte. A number that does not fit the byte (below 0, above 255) is given as
// 0, so that CheckKeyNr refuses it instead of testing a different key.
constexpr uint16_t KeyFlags(uint16_t flags, int16_t KeyNr) {
  return static_cast<uint16_t>(flags | (KeyNr >= 1 && KeyNr <= KeyNrMask ? KeyNr : 0));
}

// ---- Guard and completion ---------------------------------------------------------

// The entry guard. Checks, in this order, the first failing one ending it:
// engine ready (10455), not busy (10446), reference not null (10445); for a
// fileblock: Signature (10445), NeedWritable on a read-only fileblock
// (10065), NeedLocked on a shared fileblock that is not locked (10398), the
// key number under CheckKeyNr (10164), then the temporary read lock on a
// shared fileblock that holds no lock (10140 from the lock becomes 10399).
void EnterOperation(IsamFileBlock* fb,  // the fileblock, or NoFileBlock
                    uint16_t flags);    // operation flags and key number

// The completion step, run after every public operation whatever its
// outcome: restores the caller's expanded-memory mapping, ends the busy
// state, turns 10140 into 10397 on a read-only or shared fileblock and gives
// back the temporary read lock (10341 when that fails, replacing any number).
// Does nothing when the engine is not ready or the guard refused the
// reference (10445) or the call (10446).
void LeaveOperation(IsamFileBlock* fb);  // the fileblock, or NoFileBlock
