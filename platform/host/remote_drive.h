// IOCTL 4409h on the host: a drive is remote when its mapped directory lies
// on a network file system, judged by the file-system type that statfs
// reports (NFS, SMB, CIFS, SMB2, NCP, AFS, Coda, 9P, Ceph, GFS2, OCFS2,
// Lustre, OrangeFS). FUSE file systems are not judged remote: the host cannot
// tell a network one from a local one.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

constexpr uint16_t RemoteDeviceBit = 0x1000;

// Whether the file-system type (statfs f_type) is a network one.
bool IsNetworkFileSystem(uint64_t type);

// The device attribute word of the directory's drive: RemoteDeviceBit when
// remote. Answers 0 or the errno of statfs.
[[nodiscard]] int DriveAttributes(const std::string& directory, uint16_t& attributes);

}  // namespace platform
