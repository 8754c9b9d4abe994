// A station that keeps a program's files inside one directory, for runs of
// the list builder on BBS files that may name any path (fuzzing, seeded
// mutations). Creates, opens, deletes and renames of names whose host path
// lies outside the directory answer "access denied" (5). A child program is
// never started: its command line is mapped as the host platform maps it,
// handed to a check, and the request then answers as configured (by default
// the program counts as missing, 2).
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/dos_types.h"
#include "platform/host/child_program.h"
#include "platform/host/name_mapping.h"
#include "platform/platform.h"

namespace platform_test {

class SandboxPlatform : public platform::PlatformWrapper {
 public:
  // What a child program would have received: its parts and the host
  // argument list (argv[0] the program), or the mapping's error.
  using ChildCheck = std::function<uint16_t(std::span<const platform::ChildArgument> parts,
                                            const std::vector<std::string>& argv, uint16_t code)>;

  // root: the directory the program's files must stay in; drives: the same
  // mapping the target station uses.
  SandboxPlatform(platform::Platform& target, const std::filesystem::path& root,
                  const platform::DriveMap& drives)
      : PlatformWrapper(target), root_(std::filesystem::weakly_canonical(root)), drives_(drives) {}

  uint16_t Create(std::string_view name, uint16_t attributes, uint16_t& handle) override {
    if (!Inside(name, true)) return Refuse();
    return PlatformWrapper::Create(name, attributes, handle);
  }
  uint16_t Open(std::string_view name, uint8_t access, uint16_t& handle) override {
    if (!Inside(name, false)) return Refuse();
    return PlatformWrapper::Open(name, access, handle);
  }
  uint16_t Delete(std::string_view name) override {
    if (!Inside(name, false)) return Refuse();
    return PlatformWrapper::Delete(name);
  }
  uint16_t Rename(std::string_view oldName, std::string_view newName) override {
    if (!Inside(oldName, false) || !Inside(newName, true)) return Refuse();
    return PlatformWrapper::Rename(oldName, newName);
  }
  uint16_t Exec(std::string_view program, std::string_view tail, uint16_t& exitCode) override {
    const platform::ChildArgument whole{platform::ChildArgument::Form::Words, tail};
    return ExecArguments(program, std::span<const platform::ChildArgument>(&whole, 1), exitCode);
  }
  uint16_t ExecArguments(std::string_view program, std::span<const platform::ChildArgument> parts,
                         uint16_t& exitCode) override {
    ++Children;
    std::vector<std::string> argv;
    const uint16_t code = platform::BuildChildArguments(drives_, program, parts, argv);
    if (Check) return Check(parts, argv, code);
    (void)exitCode;
    return code != platform::DosOk ? code : static_cast<uint16_t>(platform::DosFileNotFound);
  }

  // Whether a host path lies inside the directory (after resolving what exists of it).
  bool HostPathInside(const std::string& hostPath) const {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::weakly_canonical(hostPath, error);
    if (error) return false;
    const std::string text = path.string();
    const std::string root = root_.string();
    return text == root || (text.size() > root.size() && text.compare(0, root.size(), root) == 0 &&
                            text[root.size()] == '/');
  }

  ChildCheck Check;  // set to look at (and answer for) child programs
  int Children = 0;  // child programs asked for
  int Refused = 0;   // requests refused for lying outside

 private:
  bool Inside(std::string_view name, bool forCreate) {
    std::string hostPath;
    // What does not map fails in the station as it would anyway.
    if (Target().MapName(name, forCreate, hostPath) != platform::DosOk) return true;
    return HostPathInside(hostPath);
  }
  uint16_t Refuse() {
    ++Refused;
    return platform::DosAccessDenied;
  }

  std::filesystem::path root_;
  const platform::DriveMap& drives_;
};

}  // namespace platform_test
