#include "platform/host/name_mapping.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/dos_types.h"
#include "platform/host/directory_names.h"
#include "platform/host/dos_errors.h"

namespace platform {

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Join(const std::string& directory, std::string_view component) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  path += component;
  return path;
}

// Gone: the lookup met a medium, device or network share that has gone away.
enum class Lookup { Missing, Directory, Other, Gone };

Lookup Examine(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    const DosFailure failure = DosErrorFromErrno(errno, HostRequest::Name);
    const bool gone = failure.Critical && failure.CriticalCode == CritDriveNotReady;
    return gone ? Lookup::Gone : Lookup::Missing;
  }
  return S_ISDIR(st.st_mode) ? Lookup::Directory : Lookup::Other;
}

// The host path with every link resolved, or empty when it cannot be resolved.
std::string Canonical(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return {};
  return resolved;
}

// The current drive: the mapped drive whose directory holds the current
// directory (the innermost one when mappings nest), or -1 when none does.
int CurrentDrive(const DriveMap& drives) {
  const std::string cwd = Canonical(".");
  if (cwd.empty()) return -1;
  int best = -1;
  std::size_t bestLength = 0;
  for (int drive = 0; drive < DriveCount; ++drive) {
    const std::optional<std::string> directory = drives.Directory(drive);
    if (!directory || directory->empty()) continue;
    const std::string root = Canonical(*directory);
    if (root.empty()) continue;
    const bool inside = cwd == root || (cwd.compare(0, root.size(), root) == 0 &&
                                        (root.back() == '/' || cwd[root.size()] == '/'));
    if (inside && root.size() >= bestLength) {
      best = drive;
      bestLength = root.size();
    }
  }
  return best;
}

// The host path made absolute against the current directory, without "."
// components and doubled separators.
std::string Absolute(const std::string& path) {
  std::string absolute = path;
  if (path.empty() || path.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
    absolute = Join(cwd, path);
  }
  std::string normal = std::filesystem::path(absolute).lexically_normal().string();
  if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// The part of a DOS name as a host path fragment: '\' becomes '/', and
// separators at its start are dropped.
std::string HostForm(std::string_view rest) {
  while (!rest.empty() && IsSeparator(rest.front())) rest.remove_prefix(1);
  std::string out(rest);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// Where the components of a name are resolved: under Root ("" for the
// current directory), Confined when ".." must not leave it.
struct NameStart {
  std::string Root;
  bool Confined = false;
  std::string_view Rest;  // the name after its drive letter
};

// Answers DosOk, or DosPathNotFound for a drive without a mapping.
uint16_t StartOf(const DriveMap& drives, std::string_view name, NameStart& start) {
  int drive = DriveOfName(name);
  if (drive >= 0) {
    name.remove_prefix(2);
  } else if (!name.empty() && name.front() == '\\') {
    // "\NAME" is NAME at the root of the current drive; outside every mapped
    // drive there is none, and the name is a host-absolute path.
    drive = CurrentDrive(drives);
  }
  start.Rest = name;
  if (drive >= 0) {
    std::optional<std::string> directory = drives.Directory(drive);
    if (!directory || directory->empty()) return DosPathNotFound;
    start.Root = *directory;
    start.Confined = true;
  } else if (!name.empty() && IsSeparator(name.front())) {
    start.Root = "/";
  }
  return DosOk;
}

// The components of `rest`, empty ones and "." dropped; ".." takes the one
// before it away in a confined name. False when ".." climbs above the root
// of a confined name.
bool SplitComponents(std::string_view rest, bool confined,
                     std::vector<std::string_view>& components) {
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    std::string_view component = rest.substr(start, end - start);
    if (component == "..") {
      if (confined) {
        if (components.empty()) return false;
        components.pop_back();
      } else {
        components.push_back(component);
      }
    } else if (!component.empty() && component != ".") {
      components.push_back(component);
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

DriveMap::DriveMap(const std::map<char, std::string>& perInstance, bool fromEnvironment) {
  for (const auto& [letter, directory] : perInstance) {
    const char upper = static_cast<char>(LowerAscii(letter) - 'a' + 'A');
    if (upper >= 'A' && upper <= 'Z') directories_[upper - 'A'] = directory;
  }
  if (!fromEnvironment) return;
  for (int drive = 0; drive < DriveCount; ++drive) {
    if (directories_[drive]) continue;
    std::string variable(DriveVariablePrefix);
    variable += static_cast<char>('A' + drive);
    if (const char* value = std::getenv(variable.c_str()); value != nullptr && *value != '\0') {
      directories_[drive] = std::string(value);
    }
  }
}

std::optional<std::string> DriveMap::Directory(int drive) const {
  if (drive < 0 || drive >= DriveCount) return std::nullopt;
  return directories_[drive];
}

uint16_t MapDosName(const DriveMap& drives, std::string_view name, bool forCreate,
                    std::string& hostPath) {
  if (const std::size_t nul = name.find('\0'); nul != std::string_view::npos) {
    name = name.substr(0, nul);
  }
  if (name.empty()) return DosPathNotFound;

  NameStart start;
  if (const uint16_t code = StartOf(drives, name, start)) return code;
  const std::string& root = start.Root;
  if (!root.empty()) {
    const Lookup found = Examine(root);
    if (found == Lookup::Gone) return DosDriveNotReady;
    if (found != Lookup::Directory) return DosPathNotFound;
  }
  std::vector<std::string_view> components;
  if (!SplitComponents(start.Rest, start.Confined, components)) return DosPathNotFound;

  // Each resolved prefix is kept in host form; "" stands for the current directory.
  std::string path = root;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    const std::string_view component = components[i];
    std::string exact = path.empty() ? std::string(component) : Join(path, component);
    Lookup found = Examine(exact);
    if (found == Lookup::Missing && component != "..") {
      std::string match = FindIgnoringCase(path, component);
      if (!match.empty()) {
        exact = path.empty() ? match : Join(path, match);
        found = Examine(exact);
      }
    }
    if (found == Lookup::Gone) return DosDriveNotReady;
    if (last) {
      if (found == Lookup::Missing && !forCreate) return DosFileNotFound;
    } else if (found != Lookup::Directory) {
      return DosPathNotFound;
    }
    path = std::move(exact);
  }
  if (path.empty()) path = ".";
  hostPath = std::move(path);
  return DosOk;
}

NameOnHost DescribeDosName(const DriveMap& drives, std::string_view name) {
  if (const std::size_t nul = name.find('\0'); nul != std::string_view::npos) {
    name = name.substr(0, nul);
  }
  NameOnHost result;
  if (name.empty()) return result;
  const int drive = DriveOfName(name);
  if (drive >= 0) {
    result.Drive = static_cast<char>('A' + drive);
    const std::optional<std::string> directory = drives.Directory(drive);
    if (!directory || directory->empty()) {
      result.DriveMapped = false;
      return result;
    }
  }
  // ".." above the drive's root leads nowhere on the host.
  NameStart start;
  std::vector<std::string_view> components;
  if (StartOf(drives, name, start) == DosOk &&
      !SplitComponents(start.Rest, start.Confined, components)) {
    return result;
  }
  std::string hostPath;
  if (MapDosName(drives, name, true, hostPath) == DosOk) {
    result.HostPath = Absolute(hostPath);
    return result;
  }
  // Below, the part that does not exist follows as written. A name on a
  // drive is taken as DOS takes it, with "." and ".." worked out in the
  // name itself, so that nothing of what follows can climb out of the
  // drive's directory once a program creates the directories it names.
  std::string canonical;
  if (start.Confined) {
    canonical = drive >= 0 ? std::string(name.substr(0, 2)) + '\\' : std::string("\\");
    for (std::size_t i = 0; i < components.size(); ++i) {
      if (i > 0) canonical += '\\';
      canonical += components[i];
    }
    name = canonical;
  }
  // The longest leading part that names an existing directory; the rest
  // follows as written, its first component being what is missing.
  const std::size_t first = drive >= 0 ? 2 : 0;
  for (std::size_t cut = name.size(); cut > first;) {
    const std::size_t separator = name.find_last_of("\\/", cut - 1);
    if (separator == std::string_view::npos || separator < first) break;
    cut = separator;
    // A separator at the start (after the drive) is the root itself.
    const std::string_view prefix = name.substr(0, cut == first ? cut + 1 : cut);
    if (MapDosName(drives, prefix, false, hostPath) != DosOk ||
        Examine(hostPath) != Lookup::Directory) {
      continue;
    }
    const std::string base = Absolute(hostPath);
    const std::string rest = HostForm(name.substr(cut));
    result.HostPath = rest.empty() ? base : Join(base, rest);
    result.MissingDirectory = Join(base, rest.substr(0, rest.find('/')));
    return result;
  }
  // Not even the first directory exists: the drive's own directory when the
  // name has a drive, else the first component under the current directory.
  const std::string rest = HostForm(name.substr(first));
  const std::string base = drive >= 0                  ? Absolute(*drives.Directory(drive))
                           : IsSeparator(name.front()) ? std::string("/")
                                                       : Absolute(".");
  result.HostPath = rest.empty() ? base : Join(base, rest);
  result.MissingDirectory =
      Examine(base) == Lookup::Directory ? Join(base, rest.substr(0, rest.find('/'))) : base;
  return result;
}

uint16_t MapChildName(const DriveMap& drives, std::string_view name, std::string& hostPath) {
  const uint16_t code = MapDosName(drives, name, true, hostPath);
  if (code != DosPathNotFound) return code;
  NameOnHost host = DescribeDosName(drives, name);
  if (host.HostPath.empty()) return DosPathNotFound;
  hostPath = std::move(host.HostPath);
  return DosOk;
}

}  // namespace platform
