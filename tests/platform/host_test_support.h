// Shared helpers of the platform tests: a fresh temporary directory, small
// file helpers on host paths, and a host platform with drive C: mapped to
// the directory.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "platform/host/host_platform.h"
#include "tests/platform/program_paths.h"

namespace platform_test {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zentorix-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteHostFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool HostFileExists(const std::string& path) {
  return std::filesystem::exists(path);
}

// The options of a hermetic station: `options` with drive C: the
// directory, and neither a drive nor the expanded-memory manager taken from
// the environment (the manager is the default one of 256 pages unless
// `options` names another).
inline platform::HostOptions StationOptions(const std::string& directory,
                                            platform::HostOptions options = {}) {
  options.Drives['C'] = directory;
  options.DrivesFromEnvironment = false;
  options.ExpandedMemory.FromEnvironment = false;
  return options;
}
inline platform::HostOptions StationOptions(const TempDir& dir) {
  return StationOptions(dir.Path());
}

// A station on a temporary directory, reachable as drive C: (the fixture
// of every test that needs one; the engine's and the list builder's
// fixtures build on its parts).
class StationTest : public ::testing::Test {
 protected:
  explicit StationTest(platform::HostOptions options = {})
      : station(StationOptions(dir.Path(), options)) {}

  // Creates C:\<name> with the content and answers a read-write handle to it.
  uint16_t OpenWith(const std::string& name, const std::string& content,
                    uint8_t access = platform::AccessReadWrite) {
    WriteHostFile(dir / name, content);
    uint16_t handle = 0;
    EXPECT_EQ(station.Open("C:\\" + name, access, handle), platform::DosOk);
    return handle;
  }

  TempDir dir;
  platform::HostPlatform station;
};

// Read system calls of this process so far (-1 when the host does not tell).
inline long ReadCalls() {
  std::ifstream in("/proc/self/io");
  std::string name;
  long value = 0;
  while (in >> name >> value) {
    if (name == "syscr:") return value;
  }
  return -1;
}

// What another program does to a file, in a process of its own: the body
// runs in a child, which must exit normally with 0.
inline void InAnotherProcess(const std::function<void()>& body) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Another station in a process of its own (fork). The body runs in the child
// with a channel to the parent and answers the child's exit status; the
// child never returns into the test framework. Create it before the parent
// opens files: a child's copies of the parent's descriptors would keep the
// parent's locks alive.
class OtherStation {
 public:
  class Channel {
   public:
    Channel(int in, int out) : in_(in), out_(out) {}
    void Send(char c) { (void)!::write(out_, &c, 1); }
    // Answers 0 when the other side has gone.
    char Receive() {
      char c = 0;
      while (true) {
        const ssize_t n = ::read(in_, &c, 1);
        if (n == 1) return c;
        if (n == 0 || errno != EINTR) return 0;
      }
    }

   private:
    int in_;
    int out_;
  };

  explicit OtherStation(const std::function<int(Channel&)>& body) {
    int toChild[2];
    int toParent[2];
    if (::pipe(toChild) != 0 || ::pipe(toParent) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      ::close(toChild[1]);
      ::close(toParent[0]);
      Channel channel(toChild[0], toParent[1]);
      const int status = body(channel);
      std::fflush(nullptr);
      ::_exit(status);
    }
    ::close(toChild[0]);
    ::close(toParent[1]);
    channel_ = std::make_unique<Channel>(toParent[0], toChild[1]);
    in_ = toParent[0];
    out_ = toChild[1];
  }
  ~OtherStation() {
    if (pid_ > 0) Wait();
  }
  OtherStation(const OtherStation&) = delete;
  OtherStation& operator=(const OtherStation&) = delete;

  void Send(char c) { channel_->Send(c); }
  char Receive() { return channel_->Receive(); }

  // Ends the conversation and answers the child's exit status (-1 when it
  // did not exit normally).
  int Wait() {
    if (pid_ <= 0) return exitStatus_;
    ::close(out_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(in_);
    pid_ = 0;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exitStatus_;
  }

 private:
  pid_t pid_ = 0;
  int in_ = -1;
  int out_ = -1;
  int exitStatus_ = -1;
  std::unique_ptr<Channel> channel_;
};

}  // namespace platform_test
