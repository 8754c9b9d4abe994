#include "platform/host/remote_drive.h"

#include <sys/vfs.h>

#include <cerrno>

namespace platform {

bool IsNetworkFileSystem(uint64_t type) {
  static constexpr uint64_t NetworkTypes[] = {
      0x6969,      // NFS
      0x517B,      // SMB
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2
      0x564C,      // NCP (NetWare)
      0x5346414F,  // AFS
      0x6B414653,  // kAFS
      0x73757245,  // Coda
      0x01021997,  // 9P
      0x00C36400,  // Ceph
      0x01161970,  // GFS2
      0x7461636F,  // OCFS2
      0x0BD00BD0,  // Lustre
      0x13661366,  // OrangeFS
  };
  for (uint64_t network : NetworkTypes) {
    if (network == type) return true;
  }
  return false;
}

int DriveAttributes(const std::string& directory, uint16_t& attributes) {
  struct statfs info;
  while (::statfs(directory.c_str(), &info) != 0) {
    if (errno != EINTR) return errno;
  }
  attributes = IsNetworkFileSystem(static_cast<uint64_t>(static_cast<uint32_t>(info.f_type)))
                   ? RemoteDeviceBit
                   : 0;
  return 0;
}

}  // namespace platform
