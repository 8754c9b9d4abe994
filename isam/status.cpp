/*
 * Keeps the status as plain globals; Fail leaves the DOS codes and critical flags standing, and
 * only ResetIsamStatus clears them.
 */
#include "isam/status.h"

bool IsamOK = true;
int16_t IsamError = 0;
uint16_t IsamDosError = 0;
uint16_t IsamDosFunc = 0;

bool DriveNotReadyFlag = false;
bool LockViolationFlag = false;

void ResetIsamStatus() {
  IsamOK = true;
  IsamError = 0;
  LockViolationFlag = false;
  DriveNotReadyFlag = false;
  IsamDosError = 0;
  IsamDosFunc = 0;
}

void Fail(int16_t error) {
  IsamOK = false;
  IsamError = error;
}
