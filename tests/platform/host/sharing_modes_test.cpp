// Sharing modes between stations: real second processes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/platform/host_test_support.h"

namespace platform {
namespace {

using platform_test::OtherStation;
using platform_test::ReadHostFile;
using platform_test::StationOptions;
using platform_test::TempDir;
using platform_test::WriteHostFile;

constexpr uint8_t Compat = AccessReadWrite | ShareCompatibility | NoInherit;
constexpr uint8_t DenyNone = AccessReadWrite | ShareDenyNone | NoInherit;
constexpr uint8_t DenyNoneReader = AccessReadOnly | ShareDenyNone;
constexpr uint8_t DenyWrite = AccessReadOnly | ShareDenyWrite;

// Another station that opens C:\<name> with `access` and keeps it open until
// told to close. It answers 'o' when the open succeeded, else 'f'.
std::unique_ptr<OtherStation> HoldOpen(const TempDir& dir, const std::string& name,
                                       uint8_t access) {
  auto other = std::make_unique<OtherStation>([&dir, name, access](OtherStation::Channel& channel) {
    HostPlatform station(StationOptions(dir));
    uint16_t handle = 0;
    if (station.Open("C:\\" + name, access, handle) != DosOk) {
      channel.Send('f');
      return 1;
    }
    channel.Send('o');
    channel.Receive();  // until told to close
    const bool closed = station.Close(handle) == DosOk;
    channel.Send('c');
    return closed ? 0 : 2;
  });
  return other;
}

TEST(SharingModes, OpensOfDifferentStationsExcludeEachOtherAsDosDoes) {
  struct Case {
    const char* What;
    uint8_t Held;    // the other station's open
    uint8_t Wanted;  // this station's open
    bool Allowed;
  };
  const Case cases[] = {
      {"compatibility vs compatibility", Compat, Compat, false},
      {"compatibility vs deny-none", Compat, DenyNone, false},
      {"deny-none vs compatibility", DenyNone, Compat, false},
      {"deny-none vs deny-none", DenyNone, DenyNone, true},
      {"deny-none reader vs deny-none writer", DenyNoneReader, DenyNone, true},
      {"deny-write counts as exclusive", DenyWrite, DenyNoneReader, false},
      {"deny-none vs deny-write", DenyNone, DenyWrite, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir dir;
    WriteHostFile(dir / "SHARED.DAT", "data");
    auto other = HoldOpen(dir, "SHARED.DAT", c.Held);
    ASSERT_EQ(other->Receive(), 'o');

    HostPlatform station(StationOptions(dir));
    uint16_t handle = 0;
    const uint16_t code = station.Open("C:\\shared.dat", c.Wanted, handle);
    if (c.Allowed) {
      EXPECT_EQ(code, DosOk);
      EXPECT_EQ(station.Close(handle), DosOk);
    } else {
      // DOS's own critical-error handler fails the request.
      EXPECT_EQ(code, DosFailOnInt24);
      EXPECT_EQ(station.GetExtendedError().Code, DosSharingViolation);
      EXPECT_EQ(station.GetExtendedError().Class, ClassLocked);
    }
    other->Send('x');
    EXPECT_EQ(other->Receive(), 'c');
    EXPECT_EQ(other->Wait(), 0);
    // Once the other station has closed, every open works.
    ASSERT_EQ(station.Open("C:\\shared.dat", c.Wanted, handle), DosOk);
    EXPECT_EQ(station.Close(handle), DosOk);
  }
}

TEST(SharingModes, CreateOfAFileAnotherStationHoldsLeavesItAlone) {
  TempDir dir;
  WriteHostFile(dir / "LIST.TXT", "keep me");
  auto other = HoldOpen(dir, "LIST.TXT", DenyNoneReader);
  ASSERT_EQ(other->Receive(), 'o');
  HostPlatform station(StationOptions(dir));
  uint16_t handle = 0;
  EXPECT_EQ(station.Create("C:\\LIST.TXT", 0, handle), DosFailOnInt24);
  EXPECT_EQ(ReadHostFile(dir / "LIST.TXT"), "keep me");
  // Nor can it be deleted while it is open there.
  EXPECT_EQ(station.Delete("C:\\LIST.TXT"), DosAccessDenied);
  other->Send('x');
  EXPECT_EQ(other->Receive(), 'c');
  EXPECT_EQ(station.Delete("C:\\LIST.TXT"), DosOk);
}

TEST(SharingModes, OneStationOpensAFileAsOftenAsItLikes) {
  TempDir dir;
  WriteHostFile(dir / "F.DAT", "x");
  HostPlatform station(StationOptions(dir));
  uint16_t compat1 = 0, compat2 = 0, denyNone = 0, reader = 0;
  ASSERT_EQ(station.Open("C:\\F.DAT", Compat, compat1), DosOk);
  ASSERT_EQ(station.Open("C:\\F.DAT", DenyNone, denyNone), DosOk);
  ASSERT_EQ(station.Open("C:\\F.DAT", Compat, compat2), DosOk);
  ASSERT_EQ(station.Open("C:\\F.DAT", DenyWrite, reader), DosOk);
  // Another station's open, made while this one holds the file.
  auto probe = [&dir](uint8_t access) {
    OtherStation other([&dir, access](OtherStation::Channel&) {
      HostPlatform station(StationOptions(dir));
      uint16_t handle = 0;
      const uint16_t code = station.Open("C:\\F.DAT", access, handle);
      return code == DosOk ? 0 : code;
    });
    return other.Wait();
  };
  EXPECT_EQ(probe(DenyNone), DosFailOnInt24);
  // Closing the exclusive opens weakens the station's hold to deny-none.
  EXPECT_EQ(station.Close(compat1), DosOk);
  EXPECT_EQ(station.Close(reader), DosOk);
  EXPECT_EQ(probe(DenyNone), DosFailOnInt24);
  EXPECT_EQ(station.Close(compat2), DosOk);
  EXPECT_EQ(probe(DenyNone), 0);
  EXPECT_EQ(probe(Compat), DosFailOnInt24);
  EXPECT_EQ(station.Close(denyNone), DosOk);
  EXPECT_EQ(probe(Compat), 0);
}

TEST(SharingModes, DevicesAreOpenToEveryStationAtOnce) {
  TempDir dir;
  std::filesystem::create_symlink("/dev/null", dir / "NUL.DEV");
  std::filesystem::create_symlink("/dev/zero", dir / "ZERO.DEV");
  struct Case {
    const char* Name;
    uint8_t Held;
    uint8_t Wanted;
  };
  const Case cases[] = {
      {"NUL.DEV", Compat, Compat},
      {"NUL.DEV", Compat, DenyNone},
      {"ZERO.DEV", DenyWrite, Compat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto other = HoldOpen(dir, c.Name, c.Held);
    ASSERT_EQ(other->Receive(), 'o');
    HostPlatform station(StationOptions(dir));
    uint16_t handle = 0;
    EXPECT_EQ(station.Open(std::string("C:\\") + c.Name, c.Wanted, handle), DosOk);
    EXPECT_EQ(station.Close(handle), DosOk);
    other->Send('x');
    EXPECT_EQ(other->Receive(), 'c');
    EXPECT_EQ(other->Wait(), 0);
  }
}

TEST(SharingModes, TwoHostPlatformsInOneProcessAreTwoStations) {
  TempDir dir;
  WriteHostFile(dir / "F.DAT", "x");
  HostPlatform first(StationOptions(dir));
  HostPlatform second(StationOptions(dir));
  uint16_t a = 0, b = 0;
  ASSERT_EQ(first.Open("C:\\F.DAT", Compat, a), DosOk);
  EXPECT_EQ(second.Open("C:\\F.DAT", DenyNone, b), DosFailOnInt24);
  EXPECT_EQ(first.Close(a), DosOk);
  EXPECT_EQ(second.Open("C:\\F.DAT", DenyNone, b), DosOk);
  EXPECT_EQ(second.Close(b), DosOk);
}

}  // namespace
}  // namespace platform
