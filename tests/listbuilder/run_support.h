// Helpers of the list builder's end-to-end tests: a fresh directory for one
// test, and the programs of build/bin (ZENTORIX_BIN) run as real processes
// in it, without a shell, with their output captured.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tests/platform/host_test_support.h"

namespace listbuilder_test {

namespace fs = std::filesystem;

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zentorix-run-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const fs::path& Path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWhole(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

using platform_test::BinaryDir;
using platform_test::FindInPath;

struct RunResult {
  int ExitCode = -1;  // the exit status, or 128 + the signal
  std::string Out;    // standard output
  std::string Err;    // standard error
};

struct RunRequest {
  std::vector<std::string> Argv;                                 // Argv[0]: the program's path
  fs::path Directory;                                            // where it runs
  std::vector<std::pair<std::string, std::string>> Environment;  // added or replaced
  std::string Input;                                             // standard input (then its end)
};

// Runs the program to its end. Input goes through a file, so that a large
// output cannot block against it; stdout and stderr go to files too.
inline RunResult RunProgram(const RunRequest& request) {
  ScratchDir io;
  WriteWhole(io / "stdin", request.Input);
  const std::string inPath = (io / "stdin").string();
  const std::string outPath = (io / "stdout").string();
  const std::string errPath = (io / "stderr").string();
  const pid_t child = ::fork();
  if (child == 0) {
    const int in = ::open(inPath.c_str(), O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (!request.Directory.empty() && ::chdir(request.Directory.c_str()) != 0) ::_exit(126);
    for (const auto& [name, value] : request.Environment) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : request.Argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  RunResult result;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.Out = ReadWhole(outPath);
  result.Err = ReadWhole(errPath);
  return result;
}

// Runs build/bin/zentorix in `dir`, with drive C: mapped to `dir`.
inline RunResult RunZentorix(const fs::path& dir, std::vector<std::string> arguments = {},
                             std::string input = {}) {
  RunRequest request;
  request.Argv.push_back((BinaryDir() / "zentorix").string());
  for (std::string& a : arguments) request.Argv.push_back(std::move(a));
  request.Directory = dir;
  request.Environment = {{"ZENTORIX_DRIVE_C", dir.string()}, {"LANG", "C"}, {"LC_ALL", "C"}};
  request.Input = std::move(input);
  return RunProgram(request);
}

}  // namespace listbuilder_test
