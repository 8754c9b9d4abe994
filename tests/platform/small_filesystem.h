// A file system of a test's own, small enough to fill up: a tmpfs mounted
// on a directory in a mount table of the test process's own, which goes
// with the process. Where the machine allows no mounts (no privilege, no
// tmpfs), Mounted() is false and Reason() says why, for GTEST_SKIP.
//
//   SmallFileSystem disk(dir + "/small", 256 * 1024);
//   if (!disk.Mounted()) GTEST_SKIP() << disk.Reason();
//   ... files made on it ...
//   disk.Fill();     // every free byte taken by a filler file
//   ... the request that finds the disk full ...
//   disk.Unfill();   // the room is back
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace platform_test {

class SmallFileSystem {
 public:
  // Mounts a tmpfs of `bytes` (rounded up to whole pages) on `dir`, which is
  // created first.
  SmallFileSystem(std::string dir, uint32_t bytes) : dir_(std::move(dir)) {
    if (::mkdir(dir_.c_str(), 0755) != 0 && errno != EEXIST) {
      reason_ = "cannot make " + dir_ + ": " + std::strerror(errno);
      return;
    }
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      reason_ = std::string("no mount table of our own: ") + std::strerror(errno);
      return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("zentorix-small", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) !=
        0) {
      reason_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Reason() const { return reason_; }
  const std::string& Dir() const { return dir_; }

  // Takes every free byte with the file "filler" on it, in ever smaller
  // writes down to one byte. Answers the bytes it took.
  int64_t Fill() {
    const std::string path = dir_ + "/filler";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    int64_t taken = 0;
    const std::vector<char> zeros(65536, 0);
    for (size_t piece = zeros.size(); piece > 0; piece /= 2) {
      for (;;) {
        const ssize_t n = ::write(fd, zeros.data(), piece);
        if (n <= 0) break;
        taken += n;
        if (static_cast<size_t>(n) < piece) break;
      }
    }
    ::close(fd);
    return taken;
  }

  // Gives the filler's room back.
  void Unfill() { ::unlink((dir_ + "/filler").c_str()); }

 private:
  std::string dir_;
  std::string reason_;
  bool mounted_ = false;
};

}  // namespace platform_test
