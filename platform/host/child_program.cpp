#include "platform/host/child_program.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/dos_types.h"
#include "platform/host/dos_errors.h"

extern char** environ;

namespace platform {

namespace {

constexpr int SignalExitBase = 128;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool HasSeparator(std::string_view name) {
  return name.find_first_of("\\/") != std::string_view::npos || DriveOfName(name) >= 0;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A host path the child cannot take for a switch.
std::string NotASwitch(const std::string& path) {
  return path.starts_with('-') ? "./" + path : path;
}

}  // namespace

std::string FindOnPath(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string_view rest(path);
  while (true) {
    const std::size_t colon = rest.find(':');
    std::string directory(rest.substr(0, colon));
    if (directory.empty()) directory = ".";
    std::string candidate = directory + "/" + std::string(program);
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

uint16_t BuildChildArguments(const DriveMap& drives, std::string_view program,
                             std::span<const ChildArgument> arguments,
                             std::vector<std::string>& argv) {
  if (const std::size_t nul = program.find('\0'); nul != std::string_view::npos) {
    program = program.substr(0, nul);
  }
  while (!program.empty() && IsBlank(program.back())) program.remove_suffix(1);
  std::string programPath;
  uint16_t code = MapDosName(drives, program, false, programPath);
  if (code == DosFileNotFound && !HasSeparator(program)) {
    programPath = FindOnPath(program);
    code = programPath.empty() ? DosFileNotFound : DosOk;
  }
  if (code != DosOk) return code;
  std::vector<std::string> result{programPath};
  for (const ChildArgument& part : arguments) {
    if (part.Kind == ChildArgument::Form::Name) {
      std::string mapped;
      if (uint16_t failed = MapChildName(drives, part.Text, mapped)) return failed;
      result.push_back(NotASwitch(mapped));
      continue;
    }
    for (std::string& word : SplitCommandTail(part.Text)) {
      if (!InDosForm(word)) {
        result.push_back(std::move(word));
        continue;
      }
      std::string mapped;
      if (uint16_t failed = MapChildName(drives, word, mapped)) return failed;
      result.push_back(std::move(mapped));
    }
  }
  argv = std::move(result);
  return DosOk;
}

uint16_t RunChild(const std::vector<std::string>& argv, uint16_t& exitCode) {
  if (argv.empty()) return DosFileNotFound;
  std::vector<char*> pointers;
  for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);

  posix_spawnattr_t attributes;
  if (::posix_spawnattr_init(&attributes) != 0) return DosInsufficientMemory;
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(&attributes, &all);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t child = -1;
  const int error =
      ::posix_spawn(&child, argv[0].c_str(), nullptr, &attributes, pointers.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    if (error == ENOENT || error == ENOTDIR) return DosFileNotFound;
    if (error == ENOEXEC) return DosInvalidData;
    return DosErrorFromErrno(error, HostRequest::Name).Code;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return DosGeneralFailure;
  }
  if (WIFEXITED(status)) {
    exitCode = static_cast<uint16_t>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    exitCode = static_cast<uint16_t>(SignalExitBase + WTERMSIG(status));
  } else {
    exitCode = 0;
  }
  return DosOk;
}

}  // namespace platform
