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

void AnswerNo() {
  IsamOK = false;
}

void FailIfAnsweredNo(int16_t error) {
  if (!IsamOK && IsamError == 0) IsamError = error;
}

void RenameFailure(int16_t from, int16_t to) {
  if (IsamError == from) IsamError = to;
}

void NoteDosRequest(uint16_t function) {
  if (IsamDosError == 0) IsamDosFunc = function;
}

void NoteDosError(uint16_t dosError) {
  if (IsamDosError == 0) IsamDosError = dosError;
}

KeepStatus::KeepStatus()
    : ok_(IsamOK), error_(IsamError), dosError_(IsamDosError), dosFunc_(IsamDosFunc) {}

KeepStatus::~KeepStatus() {
  IsamOK = ok_;
  IsamError = error_;
  IsamDosError = dosError_;
  IsamDosFunc = dosFunc_;
}
