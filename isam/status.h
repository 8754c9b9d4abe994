// The engine's status: IsamOK, IsamError, IsamDosError and IsamDosFunc
// (declared in isam/isam.h, defined here), and the two marks that the
// critical-error handlers leave for the file layer.
//
// The lowest module of the engine: every other module reports through it,
// and it calls nobody.
#pragma once

#include <cstdint>

#include "isam/isam.h"

// Set by the critical-error handlers inside a failing request (isam/network.h);
// read and cleared by CheckCritical after every file request (isam/dos_file.h)
// and by ResetIsamStatus.
extern bool DriveNotReadyFlag;
extern bool LockViolationFlag;

// IsamOK := true, IsamError := 0, both critical flags cleared, IsamDosError
// and IsamDosFunc := 0.
void ResetIsamStatus();

// IsamOK := false, IsamError := error: the one way a module records a failure.
void Fail(int16_t error);
