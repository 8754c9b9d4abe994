// A station program (zentorix-station, foreign-station) running as a
// process of its own, spoken to line by line through pipes: every command
// sent is answered by one line.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace stations {

// The directory of the programs: $ZENTORIX_BIN, else this test's own.
inline std::filesystem::path ProgramDir() {
  if (const char* bin = std::getenv("ZENTORIX_BIN"); bin != nullptr && *bin != '\0') return bin;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

class StationProcess {
 public:
  static constexpr int AnswerTimeoutMs = 60000;

  // Starts `program` (a name in ProgramDir) with the arguments, in `dir`,
  // with drive C: mapped to `drive`.
  StationProcess(const std::string& program, const std::filesystem::path& drive,
                 std::vector<std::string> arguments = {}) {
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) std::abort();
    const std::string path = (ProgramDir() / program).string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(toChild[0], 0);
      ::dup2(fromChild[1], 1);
      ::setenv("ZENTORIX_DRIVE_C", drive.c_str(), 1);
      if (::chdir(drive.c_str()) != 0) ::_exit(126);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(path.c_str()));
      for (std::string& a : arguments) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(path.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
  }
  ~StationProcess() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (out_ >= 0) ::close(out_);
  }
  StationProcess(const StationProcess&) = delete;
  StationProcess& operator=(const StationProcess&) = delete;

  // Sends a command and waits for its answer.
  std::string Send(const std::string& command) {
    Post(command);
    return Receive();
  }
  // Sends a command without waiting; Receive() gets the answer later.
  void Post(const std::string& command) {
    const std::string line = command + "\n";
    (void)!::write(in_, line.data(), line.size());
  }
  // The next answer line; "eof" when the program ended, "timeout" when it
  // did not answer in time.
  std::string Receive(int timeoutMs = AnswerTimeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const std::size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return "timeout";
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[65536];
      const ssize_t got = ::read(out_, chunk, sizeof chunk);
      if (got <= 0) return "eof";
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }
  // Whether an answer has arrived (without waiting for one).
  bool Answered() {
    if (buffer_.find('\n') != std::string::npos) return true;
    pollfd p{out_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  // Waits for the end of the process; answers its exit status, or 128 + the
  // signal that ended it.
  int Wait() {
    if (pid_ <= 0) return status_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
    }
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }
  // Ends the standard input and waits for the end.
  int Finish() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
    return Wait();
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string buffer_;
};

}  // namespace stations
