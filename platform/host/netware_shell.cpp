#include "platform/host/netware_shell.h"

#include <algorithm>

#include "platform/host/dos_clock.h"

namespace platform {

namespace {

// The reply of 11h (after its length word): the server name in 48 bytes,
// NUL padded, then the NetWare version.
constexpr std::size_t LengthFieldSize = 2;
constexpr std::size_t ServerNameSize = 48;
constexpr std::size_t VersionOffset = ServerNameSize;
constexpr uint8_t ReportedMajor = 3;
constexpr uint8_t ReportedMinor = 12;
constexpr uint32_t LockPollMs = 10;

uint16_t LengthOf(std::span<const uint8_t> block) {
  return static_cast<uint16_t>(block[0] | (block[1] << 8));
}

}  // namespace

uint8_t NetWareShellRequest(std::string_view serverName, uint8_t function,
                            std::span<const uint8_t> request, std::span<uint8_t> reply) {
  if (function != NetWareFileServerFunction) return NetWareFailed;
  if (request.size() < LengthFieldSize + 1 || LengthOf(request) < 1) return NetWareFailed;
  if (request[LengthFieldSize] != NetWareGetFileServerInfo) return NetWareFailed;
  if (reply.size() < LengthFieldSize) return NetWareFailed;
  // The reply block may be shorter than its length word claims: fill what is there.
  const std::size_t room = std::min<std::size_t>(LengthOf(reply), reply.size() - LengthFieldSize);
  if (room == 0) return NetWareFailed;
  std::span<uint8_t> data = reply.subspan(LengthFieldSize, room);
  std::fill(data.begin(), data.end(), uint8_t{0});
  const std::size_t nameLength = std::min({serverName.size(), ServerNameSize - 1, room - 1});
  std::copy_n(serverName.begin(), nameLength, data.begin());
  if (room > VersionOffset + 1) {
    data[VersionOffset] = ReportedMajor;
    data[VersionOffset + 1] = ReportedMinor;
  }
  return NetWareDone;
}

uint8_t NetWareLockRecord(FileTable& files, uint16_t handle, uint32_t offset, uint32_t length,
                          uint16_t timeoutTicks) {
  const uint64_t deadline = MonotonicMilliseconds() + uint64_t{timeoutTicks} * ClockTickMs;
  while (true) {
    const uint16_t code = files.LockRegion(handle, offset, length);
    if (code == DosOk) return NetWareDone;
    // Only another station's lock can go away by waiting.
    if (code != DosLockViolation || files.Find(handle) == nullptr) return NetWareFailed;
    const uint64_t now = MonotonicMilliseconds();
    if (now >= deadline) return NetWareFailed;
    SleepMilliseconds(static_cast<uint32_t>(std::min<uint64_t>(LockPollMs, deadline - now)));
  }
}

}  // namespace platform
