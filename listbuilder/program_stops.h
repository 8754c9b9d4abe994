// How a run of the list builder stops before its normal end.
//
//   a file error outside the engine   the run-time error line ("Runtime error
//                                     " and the number) and the I/O error
//                                     number as the exit code (StopOnIoError)
//   an engine failure that ends the   "IsamError : " and the number,
//   run (start, open, walk)           right-aligned in 4, then "TRUE";
//                                     exit code 0 (ReportIsamError)
//   a file database the run cannot    a message and exit code 13, DOS's
//   read safely                       "invalid data" (StopOnInvalidData)
//
// Every stop unwinds to platform::RunProgram, which runs the exit chain: the
// engine's exit hook closes what is open before the program ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace listbuilder {

constexpr int NormalExitCode = 0;
constexpr int IsamReportExitCode = 0;
constexpr int InvalidDataExitCode = 13;  // DOS error 13, invalid data
constexpr std::size_t IsamErrorWidth = 4;

// "IsamError : " + error right-aligned in 4 + "TRUE" (no line end).
std::string IsamErrorLine(int16_t error);

// Writes IsamErrorLine and a line end at the cursor, and ends the program
// with exit code 0. REQUIRES: inside platform::RunProgram.
[[noreturn]] void ReportIsamError(platform::Console& console, int16_t error);

// Does nothing for IoOk; otherwise ends the program by platform::RunError
// with the number. REQUIRES: inside platform::RunProgram.
void StopOnIoError(uint16_t ioError);

// Writes the message on a line of its own and ends the program with
// InvalidDataExitCode. REQUIRES: inside platform::RunProgram.
[[noreturn]] void StopOnInvalidData(platform::Console& console, std::string_view message);

}  // namespace listbuilder
