// How a run of the list builder stops before its normal end.
//
//   a file error outside the engine   the run-time error line ("Runtime error
//                                     " and the number), lines naming the
//                                     file, and the I/O error number as the
//                                     exit code (StopOnIoError)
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
constexpr int InvalidDataExitCode = 13;      // DOS error 13, invalid data
constexpr int UnwritableOutputExitCode = 2;  // as for a command line refused
constexpr std::size_t IsamErrorWidth = 4;

// "IsamError : " + error right-aligned in 4 + "TRUE" (no line end).
std::string IsamErrorLine(int16_t error);

// Writes IsamErrorLine and a line end at the cursor, and ends the program
// with exit code 0. REQUIRES: inside platform::RunProgram.
[[noreturn]] void ReportIsamError(platform::Console& console, int16_t error);

// Does nothing for IoOk; otherwise ends the program by platform::RunError
// with the number: the run-time error line, then the lines of
// FileErrorDetail. REQUIRES: inside platform::RunProgram.
void StopOnIoError(uint16_t ioError,        // an I/O error number (rt_files.h)
                   std::string_view file);  // the name of the file it came from

// The lines that name a file after a file error, separated by "\n": the
// name as the run used it, the host path it led to, with the directory on
// the way that does not exist, and a hint when the name's drive has no
// ZENTORIX_DRIVE_<X> mapping. REQUIRES: the service table is filled.
std::string FileErrorDetail(std::string_view file);

// Writes the text to standard error (DOS handle 2), as it stands.
void WriteStandardError(std::string_view text);

// Ends the program with exit code 2 because an output that the command line
// names cannot be created: on standard error "zentorix: ", the option,
// ": cannot create ", the name, the I/O error number, then the lines of
// FileErrorDetail. REQUIRES: inside platform::RunProgram.
[[noreturn]] void StopOnUnwritableOutput(std::string_view option, std::string_view file,
                                         uint16_t ioError);

// Writes the message on a line of its own and ends the program with
// InvalidDataExitCode. REQUIRES: inside platform::RunProgram.
[[noreturn]] void StopOnInvalidData(platform::Console& console, std::string_view message);

}  // namespace listbuilder
