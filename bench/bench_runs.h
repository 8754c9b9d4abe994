// What the benchmarks share: a program timed from outside as a child
// process, and the large demo BBS they measure.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/platform/program_paths.h"

namespace bench {

struct Measure {
  double Seconds = 0;
  long PeakKb = 0;  // the child's maximum resident set
  int ExitCode = -1;
};

// Runs argv in dir (empty: this directory) with standard output to out and
// standard input from in (empty: this process's own) and NAME=VALUE entries
// added to its environment; its wall time, peak memory and exit code (128 +
// the signal for a killed one).
inline Measure Run(const std::vector<std::string>& argv, const std::filesystem::path& dir = {},
                   const std::string& out = {}, const std::vector<std::string>& environment = {},
                   const std::string& in = {}) {
  std::fflush(nullptr);  // nothing buffered is written twice
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    if (!out.empty() && std::freopen(out.c_str(), "w", stdout) == nullptr) _exit(126);
    if (!in.empty() && std::freopen(in.c_str(), "r", stdin) == nullptr) _exit(126);
    for (const std::string& e : environment) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
  }
  Measure m;
  m.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.PeakKb = usage.ru_maxrss;
  m.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return m;
}

// The fastest of some runs of one program.
template <typename Runs>
auto Best(const Runs& runs) {
  return *std::min_element(runs.begin(), runs.end(),
                           [](const auto& a, const auto& b) { return a.Seconds < b.Seconds; });
}

// The benchmark's directory: `keep` when given, else NAME-PID under $TMPDIR
// (or /tmp).
inline std::filesystem::path BenchDir(const std::filesystem::path& keep, const std::string& name) {
  if (!keep.empty()) return keep;
  const char* tmp = std::getenv("TMPDIR");
  return std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
         (name + "-" + std::to_string(getpid()));
}

// Writes a demo BBS of `records` file records (of recordLength bytes) in
// `areas` areas into dir with zentorix-demo, its areas grouped and its keys
// built by the loader, compressing with /bin/true and without the freshen
// step. Answers the run; exit code 0 when it was built.
inline Measure BuildDemoBbs(const std::filesystem::path& dir, int records, int areas,
                            int recordLength) {
  std::filesystem::remove_all(dir);
  return Run({(platform_test::BinaryDir() / "zentorix-demo").string(), dir.string(), "--records",
              std::to_string(records), "--areas", std::to_string(areas), "--record-length",
              std::to_string(recordLength), "--loader-keys", "--grouped-areas", "--compressor",
              "/bin/true", "--freshen", "N"},
             {}, "/dev/null");
}

}  // namespace bench
