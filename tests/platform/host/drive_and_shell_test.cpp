// IOCTL requests about drives and the sharing retry count, and the NetWare
// shell's file server information.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/host/remote_drive.h"
#include "tests/platform/host_test_support.h"

namespace platform {
namespace {

using platform_test::StationOptions;
using platform_test::StationTest;
using platform_test::TempDir;

using DriveRequests = StationTest;

TEST_F(DriveRequests, IsRemoteDrive) {
  uint16_t attributes = 0xFFFF;
  EXPECT_EQ(station.IoctlIsRemoteDrive(3, attributes), DosOk);  // C:, a local directory
  EXPECT_EQ(attributes & RemoteDeviceBit, 0);
  attributes = 0xFFFF;
  EXPECT_EQ(station.IoctlIsRemoteDrive(0, attributes), DosOk);  // the default drive
  EXPECT_EQ(attributes & RemoteDeviceBit, 0);
  attributes = 0x1234;
  EXPECT_EQ(station.IoctlIsRemoteDrive(4, attributes), DosInvalidDrive);  // D: is not mapped
  EXPECT_EQ(station.IoctlIsRemoteDrive(27, attributes), DosInvalidDrive);
  EXPECT_EQ(attributes, 0x1234);
  EXPECT_EQ(station.GetExtendedError().Code, DosInvalidDrive);

  TempDir other;
  HostOptions old = StationOptions(other);
  old.Version = DosVersion{3, 0};
  HostPlatform oldDos(old);
  EXPECT_EQ(oldDos.IoctlIsRemoteDrive(3, attributes), DosInvalidFunction);
}

TEST(RemoteDrive, NetworkFileSystemsByType) {
  struct Case {
    uint64_t Type;
    bool Remote;
  };
  const Case cases[] = {
      {0x6969, true},       // NFS
      {0xFF534D42, true},   // CIFS
      {0xFE534D42, true},   // SMB2
      {0x517B, true},       // SMB
      {0x564C, true},       // NCP
      {0x01021997, true},   // 9P
      {0xEF53, false},      // ext4
      {0x01021994, false},  // tmpfs
      {0x65735546, false},  // FUSE
      {0x58465342, false},  // XFS
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsNetworkFileSystem(c.Type), c.Remote) << std::hex << c.Type;
}

TEST_F(DriveRequests, SharingRetryCountIsKept) {
  EXPECT_EQ(station.SharingRetries(), DefaultSharingRetries);
  EXPECT_EQ(station.IoctlSetSharingRetry(1, 0), DosOk);
  EXPECT_EQ(station.SharingRetries(), 1);
  EXPECT_EQ(station.SharingPause(), 0);
}

// The request block of E3h/11h and a reply block of 128 bytes, in one work
// block as a DOS program lays them out.
struct ServerInfoBlock {
  std::array<uint8_t, 133> Bytes{};
  ServerInfoBlock() {
    Bytes[0] = 1;  // request length
    Bytes[2] = 0x11;
    Bytes[3] = 128;  // reply length
  }
  std::span<const uint8_t> Request() const { return std::span(Bytes).subspan(0, 3); }
  std::span<uint8_t> Reply() { return std::span(Bytes).subspan(3); }
};

TEST(NetWareShell, FileServerInformationNamesTheServer) {
  TempDir dir;
  HostOptions options = StationOptions(dir);
  options.FileServerName = "BBS_SERVER";
  HostPlatform station(options);
  ServerInfoBlock block;
  EXPECT_EQ(station.NetWareRequest(0xE3, block.Request(), block.Reply()), 0);
  EXPECT_EQ(block.Bytes[5], 'B');  // offset 2 of the reply: the name's first character
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&block.Bytes[5])), "BBS_SERVER");
  EXPECT_EQ(block.Bytes[3], 128);  // the reply's length word is left alone
}

TEST(NetWareShell, MalformedOrUnknownRequestsTouchNothingBeyondTheBlocks) {
  HostPlatform station;
  struct Case {
    const char* What;
    std::vector<uint8_t> Request;
    std::vector<uint8_t> Reply;
    uint8_t Function;
  };
  const Case cases[] = {
      {"unknown subfunction", {1, 0, 0x12}, {128, 0, 0, 0}, 0xE3},
      {"request without subfunction", {0, 0}, {128, 0, 0, 0}, 0xE3},
      {"request length 0", {0, 0, 0x11}, {128, 0, 0, 0}, 0xE3},
      {"reply without room", {1, 0, 0x11}, {0, 0, 0x55}, 0xE3},
      {"reply shorter than its length", {1, 0, 0x11}, {128, 0, 0x55}, 0xE3},
      {"another function", {1, 0, 0x11}, {128, 0, 0x55}, 0xE2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<uint8_t> reply = c.Reply;
    const uint8_t code = station.NetWareRequest(c.Function, c.Request, reply);
    if (c.Reply.size() == 3 && c.Reply[0] == 128 && c.Function == 0xE3) {
      EXPECT_EQ(code, 0);  // filled what fits: the name cut to nothing but its end
      EXPECT_EQ(reply[2], 0);
    } else {
      EXPECT_EQ(code, 0xFF);
      EXPECT_EQ(reply, c.Reply);
    }
  }
}

TEST(NetWareShell, AbsentShellChangesNothing) {
  TempDir dir;
  HostOptions options = StationOptions(dir);
  options.NetWareShell = false;
  HostPlatform station(options);
  ServerInfoBlock block;
  const auto before = block.Bytes;
  station.NetWareRequest(0xE3, block.Request(), block.Reply());
  EXPECT_EQ(block.Bytes, before);
  EXPECT_EQ(station.NetWareLogPhysicalRecord(5, 0, 1, 1, 0), 0xFF);
}

}  // namespace
}  // namespace platform
