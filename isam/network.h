// The network layer: byte-range locks between stations, the engine's timing
// services and its two critical-error handlers.
//
// Locks are taken either with DOS record locking (NetDos) or with the NetWare
// shell's physical-record locks (NetNetWare); SetupNetwork fills the three
// operation slots LockRegion, UnlockRegion and EndNetwork for the network
// type given to BTInitIsam (Engine.LockRegion, ...). Which regions are locked is decided by the
// fileblock locking; this layer only carries the requests out.
//
// Critical-error handlers, both in entry 24h of the platform's interrupt
// table, each chaining to the vector it found there:
//   - DriveNotReadyHandler (engine start-up to program end) marks a drive
//     that is not ready (DriveNotReadyFlag) and always passes on;
//   - NetCritHandler (SetupNetwork to EndNetwork) fails a request that meets
//     a lock or sharing conflict (LockViolationFlag) instead of letting a
//     handler behind it prompt, and passes every other error on.
// The file layer turns the flags into 10110 and 10140 after each request.
#pragma once

#include <cstdint>

#include "platform/dos_types.h"

// ---- Settings ----------------------------------------------------------------

constexpr uint16_t NetUserSlots = 250;     // MaxUsers for NetNetWare and NetDos
constexpr uint16_t LockTimeoutBase = 768;  // ms, time limit of a read lock
constexpr uint16_t LockTimeoutFactor = 4;  // write lock and open gate: 3072 ms
constexpr uint16_t LockRetryDelay = 64;    // ms between two lock attempts
constexpr bool CheckNetPresence = true;    // SetupNetwork verifies the network software

constexpr int32_t MsPerDay = 86400000;
constexpr int32_t LongestWait = 3600000;  // WaitMs waits one hour at most

// The state of this layer (MaxUsers, the three operation slots, the
// handlers' chains and DelayLoopCount) is kept in the engine state
// (isam/engine_state.h); this layer alone writes it.

// ---- Operations ------------------------------------------------------------------

// Fills the slots for NetType (NetNone, NetNetWare, NetDos), sets MaxUsers and
// installs NetCritHandler in front of the current handler. NetDos first sets
// the DOS sharing retry count to one retry without pause (and fails when DOS
// refuses it). A missing network (NetWare shell, or neither a file-sharing
// module nor a remote drive) or any other NetType answers false with nothing
// installed and the slots and MaxUsers unchanged.
bool SetupNetwork(uint8_t NetType);

// The presence tests of SetupNetwork.
bool NetWareShellPresent();  // file server information (E3h) names a server
bool ShareLoaded();          // a file-sharing module answers lock requests
bool AnyRemoteDrive();       // one of the drives A..Z is remote

// ---- Timing ----------------------------------------------------------------------

// Milliseconds since midnight from the DOS time of day, 0 .. 86399990.
int32_t MilliClock();
// Whether the deadline has gone by, for a wait that started at `start`; a
// deadline of MsPerDay or more runs past midnight.
bool DeadlinePassed(int32_t now, int32_t start, int32_t deadline);
// Waits ms milliseconds (at most one hour). The first call calibrates
// DelayLoopCount instead and performs no other wait: it counts passes of a
// short wait's shape over a tenth of a millisecond of the host's fine clock
// and keeps them as passes per 110 ms. Later calls with ms <= 0 return at once.
void WaitMs(int32_t ms);

// ---- Critical-error handlers ----------------------------------------------------

platform::CriticalAction DriveNotReadyHandler(const platform::CriticalError& error);
platform::CriticalAction NetCritHandler(const platform::CriticalError& error);

// Places DriveNotReadyHandler in entry 24h (engine start-up) and puts back the
// vector it found there (engine exit procedure).
void InstallDriveNotReadyHandler();
void RemoveDriveNotReadyHandler();
