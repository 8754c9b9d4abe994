// The list builder's main routine: the whole run in one straight pass.
//
//   start-up    run-time support (saved vectors, the general critical-error
//               handler), then the engine module (its critical-error
//               handler and exit hook); the console and the service table
//               are set up by the program before the driver runs
//   settings    ZENTORIX.CFG or the first argument (command_line.h); the
//               setup screen when the file does not open
//   screen      the initialising screen
//   tables      the exclusion table from setting 2
//   setup       the first record of MAKEVANT.DAT
//   break off   Ctrl-Break and Ctrl-C no longer end the run
//   engine      BTInitIsam(NetworkType, MinimalPool, 0): 8 page buffers,
//               taken from the program's 102400-byte heap
//   open        the fileblock "zentorix" in DataDirectory, shared when
//               NetworkType is not 0; its records must fit the 316-byte
//               record buffer
//   progress    BTUsedKeys of key 1, the progress screen, the cursor hidden
//   listing     FILEAREA.DAT opened, the listing created under a
//               temporary name (output_file.h; 32768-byte buffer), the walk
//               of key 1 (listing_writer.h), the listing put in place, the
//               finishing lines, the fileblock closed
//   compress    compression_step.h
//   freshen     freshen_step.h, when FreshenArchive is 'Y' and the walk met
//               the archive's record
//   end         BTExitIsam, the listing deleted when EraseListing is 'Y'
//               (only a file: a device or a directory stays, and a line
//               says so), the cursor restored, exit code 0
//
// Exit codes: 0 at the normal end and after an IsamError report; the I/O
// error number after a file error outside the engine (2 for a missing
// MAKEVANT.DAT); 1 when the input ended at the setup screen; 13 for a file
// database whose records are longer than 316 bytes. At every end the
// engine's exit hook closes what is open (platform::RunProgram runs the
// exit chain). The cursor shape is restored only at the normal end.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/console.h"

namespace listbuilder {

struct RunOptions;  // command_line.h

constexpr uint32_t ProgramHeapSize = 102400;  // the cap of the program's own heap
constexpr int CreditColumn = 5;
constexpr int CreditRow = 1;
constexpr int InitialisingColumn = 15;
constexpr int InitialisingRow = 15;
constexpr uint8_t MessageColour = 7;  // the console messages after the walk

// The video BIOS cursor shapes: scan lines 0Eh..00h (none shown) and
// 06h..07h (the underline cursor).
void HideCursor(platform::Console& console);
void RestoreCursor(platform::Console& console);

// The whole run with the options of the command line; answers the exit
// code of a run that reaches its end. `questions` is where the setup screen
// asks when the console cannot (platform::QuestionTerminal); null: on the
// console. REQUIRES: inside platform::RunProgram, with the service table
// filled and `console` set as the program's console.
int RunListBuilder(platform::Console& console, const RunOptions& options,
                   platform::QuestionTerminal* questions = nullptr);

// The same for the arguments after the program name; a command line that
// asks for no run (refused, --help, --version) writes its refusal on
// standard error and answers exit code 2.
int RunListBuilder(platform::Console& console, std::span<const std::string> arguments);

}  // namespace listbuilder
