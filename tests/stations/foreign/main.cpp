// foreign-station: another program of the BBS, which shares a fileblock
// without this engine. It opens the dialog file itself and takes byte-range
// locks on it as the BBS's stations do: open-file-description locks on the
// host (the locks that DOS record locks and NetWare physical-record locks
// become on this host), exclusive, never waiting inside the host.
//
// Commands from standard input, one per line, each answered by one line:
//   open <host path>              opens the file for reading and writing
//   lock <offset> <length>        one attempt: "ok" or "busy"
//   lockwait <offset> <length> <ms>  attempts every 10 ms until ms have passed
//   unlock <offset> <length>
//   read <offset> <length>        "ok <hex>", the bytes that are there
//   write <offset> <hex>
//   size                          "ok <length of the file>"
//   truncate <length>             sets the file's length
//   sleep <ms>
//   quit
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/stations/station_protocol.h"

namespace {

int fd = -1;

// F_OFD_SETLK without waiting; answers 0 or the errno.
int SetLock(short type, int64_t offset, int64_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  lock.l_pid = 0;
  while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

std::string Run(const std::string& line, bool& quit) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "quit") {
    quit = true;
    return "ok";
  }
  if (command == "open") {
    std::string path;
    in >> path;
    if (fd >= 0) ::close(fd);
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    return fd >= 0 ? "ok" : "err " + std::to_string(errno);
  }
  if (command == "sleep") {
    int ms = 0;
    in >> ms;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return "ok";
  }
  if (fd < 0) return "err not open";
  int64_t offset = 0;
  int64_t length = 0;
  if (command == "lock" || command == "unlock") {
    in >> offset >> length;
    const int error = SetLock(command == "lock" ? F_WRLCK : F_UNLCK, offset, length);
    if (error == 0) return "ok";
    return error == EAGAIN || error == EACCES ? "busy" : "err " + std::to_string(error);
  }
  if (command == "lockwait") {
    int ms = 0;
    in >> offset >> length >> ms;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const int error = SetLock(F_WRLCK, offset, length);
      if (error == 0) return "ok";
      if (error != EAGAIN && error != EACCES) return "err " + std::to_string(error);
      if (std::chrono::steady_clock::now() >= end) return "busy";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (command == "read") {
    in >> offset >> length;
    std::vector<uint8_t> bytes(static_cast<std::size_t>(length));
    const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), offset);
    if (got < 0) return "err " + std::to_string(errno);
    bytes.resize(static_cast<std::size_t>(got));
    return "ok " + stations::Hex(bytes);
  }
  if (command == "write") {
    std::string hex;
    in >> offset >> hex;
    const std::vector<uint8_t> bytes = stations::FromHex(hex);
    const ssize_t put = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    return put == static_cast<ssize_t>(bytes.size()) ? "ok" : "err " + std::to_string(errno);
  }
  if (command == "truncate") {
    in >> length;
    return ::ftruncate(fd, length) == 0 ? "ok" : "err " + std::to_string(errno);
  }
  if (command == "size") {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return "err " + std::to_string(errno);
    return "ok " + std::to_string(st.st_size);
  }
  return "err unknown command";
}

}  // namespace

int main() {
  std::string line;
  bool quit = false;
  while (!quit && std::getline(std::cin, line)) {
    const std::string answer = Run(line, quit);
    std::cout << answer << std::endl;
  }
  if (fd >= 0) ::close(fd);
  return 0;
}
