// One open file, as DOS's system file table keeps it: the host descriptor,
// the access and sharing mode of the open, the file position and the record
// locks. Handles refer to it; Duplicate adds a handle to the same object, so
// duplicates share the position and the locks. The descriptor closes with the
// last handle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/share_registry.h"

namespace platform {

struct LockedRegion {
  uint32_t Offset = 0;
  uint32_t Length = 0;  // never 0
};

struct OpenFile {
  // Devices are the standard handles 0 - 4 (CON, AUX, PRN); their host
  // descriptor (0, 1, 2 or -1 for none) is not the station's to close.
  bool Device = false;
  int Fd = -1;
  bool FdWritable = false;  // the host descriptor was opened for writing
  uint8_t Access = 0;       // AccessReadOnly, AccessWriteOnly or AccessReadWrite
  bool DenyNone = false;    // sharing mode deny-none (else exclusive, see share_registry.h)
  uint32_t Position = 0;    // kept here: a seek costs no system call
  uint8_t Drive = 0;        // drive of the name (0 = A:), for the critical error
  FileIdentity Id;
  std::string HostPath;
  SharedFile* Share = nullptr;  // the station's entry for the file (files only)
  std::vector<LockedRegion> Locks;
  int Handles = 0;
  // The last survey of the file for other opens' locks (file_table.cpp):
  // until when it stands, and whether it found one.
  uint64_t SurveyUntilUs = 0;
  bool SurveyFoundLock = false;

  bool CanRead() const { return Access != 0x01; }
  bool CanWrite() const { return Access != 0x00; }
};

}  // namespace platform
