#include "platform/host/standard_devices.h"

#include <unistd.h>

#include <cerrno>

#include "platform/host/dos_errors.h"

namespace platform {

namespace {

constexpr int NoHostDescriptor = -1;

}  // namespace

std::shared_ptr<OpenFile> StandardDevice(uint16_t handle) {
  auto device = std::make_shared<OpenFile>();
  device->Device = true;
  device->Fd = handle <= STDERR_FILENO ? static_cast<int>(handle) : NoHostDescriptor;
  device->FdWritable = true;
  device->Access = AccessReadWrite;
  device->Handles = 1;
  return device;
}

uint16_t ReadDevice(const OpenFile& device, void* buffer, uint16_t count, uint16_t& got) {
  if (device.Fd == NoHostDescriptor || count == 0) {
    got = 0;
    return DosOk;
  }
  ssize_t n;
  while ((n = ::read(STDIN_FILENO, buffer, count)) < 0 && errno == EINTR) {
  }
  if (n < 0) return DosErrorFromErrno(errno, HostRequest::Read).Code;
  got = static_cast<uint16_t>(n);
  return DosOk;
}

uint16_t WriteDevice(const OpenFile& device, const void* buffer, uint16_t count, uint16_t& taken) {
  if (device.Fd == NoHostDescriptor) {
    taken = count;
    return DosOk;
  }
  const int fd = device.Fd == STDIN_FILENO ? STDOUT_FILENO : device.Fd;
  const auto* bytes = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a closed or full output takes what it took
    done += static_cast<uint32_t>(n);
  }
  taken = static_cast<uint16_t>(done);
  return DosOk;
}

}  // namespace platform
