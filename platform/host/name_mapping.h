// Host mapping of DOS names.
//
// A DOS name is turned into a host path like this:
// - "X:" at the start names drive X, mapped to a host directory (per
//   instance, or from the environment variable ZENTORIX_DRIVE_X); "X:NAME"
//   is read as "X:\NAME", since a drive's current directory is its root.
// - Without a drive letter the name is relative to the current directory. A
//   leading '\' names the root of the current drive: the mapped drive whose
//   directory holds the current directory; outside every mapped drive, and
//   with a leading '/', the name is a host-absolute path.
// - '\' and '/' both separate components; empty components and "." are
//   skipped. ".." goes up one component; in a name on a drive, above the
//   drive's root it is refused (path not found). A relative name's ".." is
//   not confined, and symbolic links are followed.
// - Each component is used as it stands when it exists; otherwise the first
//   entry of the directory, in byte order of the names, that equals it
//   without regard to ASCII case; otherwise, for the last component of a
//   name for a new file, the name as given.
// - The name ends at its first NUL byte, as an ASCIIZ name does.
// - A lookup that meets a medium, device or network share that has gone
//   away answers "drive not ready" (21); the file requests then take the
//   critical-error path.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos_names.h"

namespace platform {

constexpr int DriveCount = 26;  // A: to Z:

class DriveMap {
 public:
  // perInstance: letter -> host directory (letters in either case). With
  // fromEnvironment, drives not in perInstance are taken from the
  // environment variables ZENTORIX_DRIVE_A .. ZENTORIX_DRIVE_Z, read now.
  DriveMap(const std::map<char, std::string>& perInstance, bool fromEnvironment);

  // The host directory of drive index 0 (A:) .. 25 (Z:); nullopt when unmapped.
  std::optional<std::string> Directory(int drive) const;

 private:
  std::array<std::optional<std::string>, DriveCount> directories_;
};

// Maps `name` to `hostPath`. forCreate: the last component may be new.
// Answers DosOk, DosPathNotFound (3: unmapped drive, missing directory, a
// component that is not a directory, ".." above the drive's root, an empty
// name), DosFileNotFound (2: the last component does not exist and
// forCreate is false) or DosDriveNotReady (21: the drive's directory, or one
// on the way, lies on a medium or share that has gone away). hostPath is
// written only on success.
[[nodiscard]] uint16_t MapDosName(const DriveMap& drives, std::string_view name, bool forCreate,
                                  std::string& hostPath);

// Maps a name that a child program is given on its command line: as
// MapDosName for a new file, except that the directories on the way need
// not exist (the child may make them, or report its own error): the name
// then gets the host path DescribeDosName gives it, what exists resolved
// and the rest as written. Only a name without any host path (a drive
// without a mapping, ".." above a drive's root, an empty name) answers
// DosPathNotFound; a drive whose directory has gone away answers
// DosDriveNotReady. hostPath is written only on success.
[[nodiscard]] uint16_t MapChildName(const DriveMap& drives, std::string_view name,
                                    std::string& hostPath);

// Where a DOS name leads on the host (NameOnHost, dos_names.h); never fails.
NameOnHost DescribeDosName(const DriveMap& drives, std::string_view name);

}  // namespace platform
