// Running a child program (functions 4B00h and 4Dh) on the host.
//
// The program is started directly with posix_spawn, never through a shell.
// Its command line comes in parts (ChildArgument): words, split at runs of
// blanks (and tabs) into arguments, and names, each one argument whatever it
// holds; nothing in either is interpreted. The program name, every word in
// DOS form (containing a backslash, or starting with a drive letter and a
// colon) and every name are mapped like file names (as names of possibly new
// files, since an archive may not exist yet, in directories that may not
// exist yet either: MapChildName). An argument without any host path (a
// drive without a mapping, ".." above a drive's root) keeps the program from
// being started: passed as written, a DOS name would make the child create a
// file of that literal name. A name that maps to a
// relative path beginning with '-' is passed as "./-...", so that the child
// cannot take it for a switch. A program name without any separator that
// does not name a file in the current directory is looked for along PATH;
// trailing blanks of a program name do not belong to it, as on DOS.
//
// The child starts with the default disposition of every signal and an empty
// signal mask; it inherits only the standard descriptors 0 - 2, since every
// descriptor of the station is close-on-exec.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_names.h"
#include "platform/host/name_mapping.h"
#include "platform/platform.h"

namespace platform {

// The executable file `program` along PATH, as a program name without a
// separator is looked for: an empty entry of PATH is the current directory.
// An empty text when there is none, or no PATH.
std::string FindOnPath(std::string_view program);

// Builds the host argument list: argv[0] is the program's host path.
// Answers DosOk, the mapping's error for the program (2 when it is not
// found, 3 when a directory on its way is missing), or the mapping's error
// of the first argument that has no host path (3 for an unmapped drive or
// ".." above a drive's root, 21 for a drive that has gone away). argv is
// written only on success.
[[nodiscard]] uint16_t BuildChildArguments(const DriveMap& drives, std::string_view program,
                                           std::span<const ChildArgument> arguments,
                                           std::vector<std::string>& argv);

// Starts argv and waits for its end (EINTR-safe). exitCode: the exit status,
// or 128 + the signal number for a child ended by a signal. Answers DosOk,
// DosFileNotFound when the program cannot be started because it is missing,
// DosAccessDenied when it is not executable, or another DOS code.
[[nodiscard]] uint16_t RunChild(const std::vector<std::string>& argv, uint16_t& exitCode);

}  // namespace platform
