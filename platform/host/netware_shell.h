// The NetWare shell on the host.
//
// E3h subfunction 11h (get file server information) answers the configured
// server name. Physical-record locks (BCh log with the lock flag, BEh clear)
// are the same host locks and the same bookkeeping as DOS's record locks
// (5Ch), so stations using either method exclude each other. A log without
// the lock flag only succeeds: the host shell keeps no log table (the system
// never locks a logged set as a whole).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/host/file_table.h"

namespace platform {

constexpr uint8_t NetWareFileServerFunction = 0xE3;
constexpr uint8_t NetWareGetFileServerInfo = 0x11;
constexpr uint8_t NetWareDone = 0x00;
constexpr uint8_t NetWareFailed = 0xFF;
constexpr uint32_t ClockTickMs = 55;  // one tick of the PC's clock

// E3h: request and reply blocks begin with their 16-bit length. Only
// subfunction 11h is known; anything else, or a block too short to hold
// what it must, answers NetWareFailed and leaves the reply alone.
uint8_t NetWareShellRequest(std::string_view serverName, uint8_t function,
                            std::span<const uint8_t> request, std::span<uint8_t> reply);

// BCh with the lock flag: tries until the region is locked or timeoutTicks
// clock ticks have passed, sleeping between tries; 0 ticks is one try.
uint8_t NetWareLockRecord(FileTable& files, uint16_t handle, uint32_t offset, uint32_t length,
                          uint16_t timeoutTicks);

}  // namespace platform
