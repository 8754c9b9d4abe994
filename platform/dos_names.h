// DOS names and command tails as every platform reads them: the drive a
// name starts with, the DOS form of a word, the words of a command tail,
// and what DescribeName (platform.h) answers about where a name leads.
// How a name becomes a host path is the host implementation's
// (platform/host/name_mapping.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The environment variable that maps drive X to a host directory is
// DriveVariablePrefix + "X" (MapName, platform.h).
inline constexpr std::string_view DriveVariablePrefix = "ZENTORIX_DRIVE_";

// The drive index (0 = A:) that a DOS name starts with, or -1 when it has none.
int DriveOfName(std::string_view name);

// Whether a word of a command tail is written as a DOS name: it holds a
// backslash or starts with a drive letter and a colon.
bool InDosForm(std::string_view word);

// Splits the tail at runs of blanks and tabs.
std::vector<std::string> SplitCommandTail(std::string_view tail);

// Where a DOS name leads on the host, for messages that name a file the
// program could not use (Platform::DescribeName); never fails.
struct NameOnHost {
  // The host path, absolute: the part of the name that maps, then the rest
  // as written ('\' turned into '/'). Empty when the name has none: its
  // drive is not mapped, or ".." climbs above the drive's root.
  std::string HostPath;
  // The first directory on the way that does not exist (a host path), or
  // empty when every directory of the name exists.
  std::string MissingDirectory;
  char Drive = 0;           // the drive letter the name starts with ('C'), 0 for none
  bool DriveMapped = true;  // false: that drive has no host directory
};

}  // namespace platform
