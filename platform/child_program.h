// Running a child program (functions 4B00h and 4Dh) on the host.
//
// The program is started directly with posix_spawn, never through a shell:
// the command tail is split at runs of blanks (and tabs) into arguments, and
// nothing in it is interpreted. The program name, and every argument written
// in DOS form (containing a backslash, or starting with a drive letter and a
// colon), are mapped like file names (arguments as names of possibly new
// files, since an archive may not exist yet); an argument whose mapping fails
// is passed as written. A program name without any separator that does not
// name a file in the current directory is looked for along PATH.
//
// The child starts with the default disposition of every signal and an empty
// signal mask; it inherits only the standard descriptors 0 - 2, since every
// descriptor of the station is close-on-exec.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/name_mapping.h"

namespace platform {

// Splits the tail at runs of blanks and tabs.
std::vector<std::string> SplitCommandTail(std::string_view tail);

// Builds the host argument list: argv[0] is the program's host path.
// Answers DosOk, or the mapping's error for the program (2 when it is not found).
[[nodiscard]] uint16_t BuildChildArguments(const DriveMap& drives, std::string_view program,
                                           std::string_view tail, std::vector<std::string>& argv);

// Starts argv and waits for its end (EINTR-safe). exitCode: the exit status,
// or 128 + the signal number for a child ended by a signal. Answers DosOk,
// DosFileNotFound when the program cannot be started because it is missing,
// DosAccessDenied when it is not executable, or another DOS code.
[[nodiscard]] uint16_t RunChild(const std::vector<std::string>& argv, uint16_t& exitCode);

}  // namespace platform
