// The engine's status: IsamOK, IsamError, IsamDosError and IsamDosFunc
// (declared in isam/isam.h, defined here), and the two marks that the
// critical-error handlers leave for the file layer.
//
// The lowest module of the engine: every other module reports through it,
// and it calls nobody. Nothing else writes the status:
//
//   ResetIsamStatus  every field cleared: the start of an operation, or of a
//                    step whose own outcome is the one that counts
//   Fail             a failure: IsamOK false, IsamError its number
//   AnswerNo         IsamOK false with IsamError 0: a search that did not
//                    find, a key change that did not apply; FailIfAnsweredNo
//                    gives such an answer its error number
//   RenameFailure    a failure of one number named as another, in the
//                    operation's own terms
//   NoteDosRequest,  the first failed DOS request of an operation, for
//   NoteDosError     IsamDosFunc and IsamDosError (the file and network
//                    layers note every request they make)
//   KeepStatus       the status across a step whose own outcome does not
//                    count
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

// IsamOK := false, IsamError left as it is (0 in an operation that has not
// failed): the answer "no" of a step that did not fail.
void AnswerNo();

// An answer "no" (IsamOK false, IsamError 0) becomes the failure `error`;
// any other status stays.
void FailIfAnsweredNo(int16_t error);

// IsamError `from` becomes `to`; any other status stays.
void RenameFailure(int16_t from, int16_t to);

// Before every DOS request: IsamDosFunc := function, unless a request of the
// operation has failed already (IsamDosError is not 0), so that IsamDosFunc
// names the first failed request.
void NoteDosRequest(uint16_t function);

// After a DOS request: IsamDosError := dosError, unless a request of the
// operation has failed already. A dosError of 0 (the request succeeded)
// changes nothing.
void NoteDosError(uint16_t dosError);

// Keeps the status across a step whose own outcome does not count, such as
// giving the caller's expanded-memory mapping back at the end of a call or
// a clean-up after a failure: IsamOK, IsamError, IsamDosError and
// IsamDosFunc are at the guard's end what they were at its start. The
// critical flags are not kept.
class KeepStatus {
 public:
  KeepStatus();
  ~KeepStatus();
  KeepStatus(const KeepStatus&) = delete;
  KeepStatus& operator=(const KeepStatus&) = delete;

 private:
  bool ok_;
  int16_t error_;
  uint16_t dosError_;
  uint16_t dosFunc_;
};
