// The lock regions of a fileblock on its dialog file, and the temporary read
// lock that the entry guard takes on the station's own slot.
//
// Regions on the DialogFile handle (n = UserNr, L = SlotLen; the station
// table and its slots are laid out in isam/dialog_file.h):
//
//   region                     | offset        | length      | held                | limit / pause
//   ---------------------------+---------------+-------------+---------------------+--------------
//   open gate                  | 3             | 1           | during one open     | 3072 / 64 ms
//   other stations' slots      | 3 + L         | L * MaxUsers| replay at the open  | one attempt
//   own slot (temporary read)  | 3 + n * L     | L           | during one call     | 768 / 64 ms
//
// The open gate is the first byte of slot 0, which no station owns.
#pragma once

#include <cstdint>

#include "isam/fileblock.h"

constexpr int32_t OpenGateOffset = 3;
constexpr uint32_t OpenGateLength = 1;

// Takes the read lock on this station's own slot of the station table.
// REQUIRES: fb->LockState is not null.
// On failure IsamOK := false and IsamError := 10140 (another station holds
// the write lock); the entry guard turns it into 10399.
void TakeTempReadLock(IsamFileBlock* fb);

// Gives back the read lock of TakeTempReadLock. Answers success; the status
// is not touched (the completion step reports 10341).
// REQUIRES: fb->LockState is not null.
bool ReleaseTempReadLock(IsamFileBlock* fb);
