// The standard handles 0 - 4 of every station: 0 stdin, 1 stdout, 2 stderr
// on the host's descriptors 0 - 2, and 3 AUX and 4 PRN, which have no host
// counterpart: they read nothing and swallow what is written. As on DOS, CON
// reads the keyboard and writes the screen whichever of its handles is used:
// reading any of 0 - 2 reads standard input, writing handle 0 writes standard
// output.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/host/open_file.h"

namespace platform {

// The open file of standard handle 0 .. 4.
std::shared_ptr<OpenFile> StandardDevice(uint16_t handle);

// Read and write on a device; a device has no position. Answers a DOS code.
[[nodiscard]] uint16_t ReadDevice(const OpenFile& device, void* buffer, uint16_t count,
                                  uint16_t& got);
[[nodiscard]] uint16_t WriteDevice(const OpenFile& device, const void* buffer, uint16_t count,
                                   uint16_t& taken);

}  // namespace platform
