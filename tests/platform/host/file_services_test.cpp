// DOS file services of the host platform on real files.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "tests/platform/host_test_support.h"

namespace platform {
namespace {

using platform_test::HostFileExists;
using platform_test::ReadHostFile;
using platform_test::StationOptions;
using platform_test::StationTest;
using platform_test::TempDir;
using platform_test::WriteHostFile;

using FileServices = StationTest;

std::string ReadAll(Platform& p, uint16_t handle, uint16_t count = 100) {
  std::string buffer(count, '\0');
  uint16_t got = 0;
  EXPECT_EQ(p.Read(handle, buffer.data(), count, got), DosOk);
  buffer.resize(got);
  return buffer;
}

TEST_F(FileServices, CreateWriteSeekRead) {
  uint16_t h = 0;
  ASSERT_EQ(station.Create("C:\\New.Dat", 0, h), DosOk);
  EXPECT_EQ(h, StandardHandles);  // the first file after the five devices
  uint16_t taken = 0;
  ASSERT_EQ(station.Write(h, "hello world", 11, taken), DosOk);
  EXPECT_EQ(taken, 11);
  EXPECT_EQ(ReadHostFile(dir / "New.Dat"), "hello world");  // kept as given

  struct Case {
    uint8_t Method;
    int32_t Offset;
    uint32_t Position;
    std::string Then;  // what a read of 100 bytes gives there
  };
  const Case cases[] = {
      {SeekFromStart, 6, 6, "world"}, {SeekFromStart, 0, 0, "hello world"},
      {SeekFromEnd, -5, 6, "world"},  {SeekFromEnd, 0, 11, ""},
      {SeekFromEnd, 4, 15, ""},       {SeekFromStart, 2, 2, "llo world"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.Method) << " " << c.Offset);
    uint32_t position = 0;
    ASSERT_EQ(station.Seek(h, c.Method, c.Offset, position), DosOk);
    EXPECT_EQ(position, c.Position);
    EXPECT_EQ(ReadAll(station, h), c.Then);
  }
  // From the current position: after the last read the position is 11.
  uint32_t position = 0;
  ASSERT_EQ(station.Seek(h, SeekFromCurrent, -3, position), DosOk);
  EXPECT_EQ(position, 8u);
  EXPECT_EQ(ReadAll(station, h, 2), "rl");
  ASSERT_EQ(station.Seek(h, SeekFromCurrent, 0, position), DosOk);
  EXPECT_EQ(position, 10u);
  EXPECT_EQ(station.Close(h), DosOk);
}

TEST_F(FileServices, ZeroLengthWriteSetsTheLengthToThePosition) {
  const uint16_t h = OpenWith("f.dat", "0123456789");
  uint32_t position = 0;
  uint16_t taken = 99;
  ASSERT_EQ(station.Seek(h, SeekFromStart, 1, position), DosOk);
  ASSERT_EQ(station.Write(h, "", 0, taken), DosOk);
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(ReadHostFile(dir / "f.dat"), "0");
  ASSERT_EQ(station.Seek(h, SeekFromStart, 4, position), DosOk);
  ASSERT_EQ(station.Write(h, "", 0, taken), DosOk);
  EXPECT_EQ(ReadHostFile(dir / "f.dat"), std::string("0\0\0\0", 4));
  ASSERT_EQ(station.Seek(h, SeekFromEnd, 0, position), DosOk);
  EXPECT_EQ(position, 4u);
  // Writing past the end fills the gap with zeros.
  ASSERT_EQ(station.Seek(h, SeekFromStart, 6, position), DosOk);
  ASSERT_EQ(station.Write(h, "x", 1, taken), DosOk);
  EXPECT_EQ(ReadHostFile(dir / "f.dat"), std::string("0\0\0\0\0\0x", 7));
  EXPECT_EQ(station.Close(h), DosOk);
}

TEST_F(FileServices, CreateEmptiesAnExistingFile) {
  WriteHostFile(dir / "LIST.TXT", "old content");
  uint16_t h = 0;
  ASSERT_EQ(station.Create("C:\\list.txt", 0, h), DosOk);
  EXPECT_EQ(ReadHostFile(dir / "LIST.TXT"), "");
  EXPECT_FALSE(HostFileExists(dir / "list.txt"));  // the existing name was matched
  EXPECT_EQ(station.Close(h), DosOk);
}

TEST_F(FileServices, DuplicatesShareThePositionAndKeepTheFileOpen) {
  const uint16_t h = OpenWith("d.dat", "abcdef");
  uint16_t d = 0;
  ASSERT_EQ(station.Duplicate(h, d), DosOk);
  EXPECT_NE(d, h);
  EXPECT_EQ(ReadAll(station, h, 2), "ab");
  EXPECT_EQ(ReadAll(station, d, 2), "cd");
  uint16_t taken = 0;
  ASSERT_EQ(station.Write(d, "XY", 2, taken), DosOk);
  // Closing the duplicate commits; the first handle stays usable.
  EXPECT_EQ(station.Close(d), DosOk);
  EXPECT_EQ(ReadHostFile(dir / "d.dat"), "abcdXY");
  uint32_t position = 0;
  ASSERT_EQ(station.Seek(h, SeekFromStart, 1, position), DosOk);
  EXPECT_EQ(ReadAll(station, h, 2), "bc");
  EXPECT_EQ(station.Close(h), DosOk);
  EXPECT_EQ(station.Close(h), DosInvalidHandle);
}

TEST_F(FileServices, FailedRequestsAnswerDosCodes) {
  WriteHostFile(dir / "there.dat", "x");
  WriteHostFile(dir / "locked.dat", "x");
  ::chmod((dir / "locked.dat").c_str(), 0444);
  std::filesystem::create_directory(dir / "Sub");
  ASSERT_EQ(::mkfifo((dir / "pipe.fifo").c_str(), 0666), 0);
  const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir / "talk.sock";
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Case {
    const char* What;
    uint16_t Code;
    uint16_t (*Request)(Platform&);
  };
  const Case cases[] = {
      {"open missing file", DosFileNotFound,
       [](Platform& p) {
         uint16_t h;
         return p.Open("C:\\missing.dat", AccessReadOnly, h);
       }},
      {"open in missing directory", DosPathNotFound,
       [](Platform& p) {
         uint16_t h;
         return p.Open("C:\\NoDir\\x.dat", AccessReadOnly, h);
       }},
      {"open on unmapped drive", DosPathNotFound,
       [](Platform& p) {
         uint16_t h;
         return p.Open("Q:\\x.dat", AccessReadOnly, h);
       }},
      {"create in missing directory", DosPathNotFound,
       [](Platform& p) {
         uint16_t h;
         return p.Create("C:\\NoDir\\x.dat", 0, h);
       }},
      {"access code 3", DosInvalidAccessCode,
       [](Platform& p) {
         uint16_t h;
         return p.Open("C:\\there.dat", 0x03, h);
       }},
      {"sharing mode 50h", DosInvalidAccessCode,
       [](Platform& p) {
         uint16_t h;
         return p.Open("C:\\there.dat", 0x52, h);
       }},
      {"open a directory", DosAccessDenied,
       [](Platform& p) {
         uint16_t h;
         return p.Open("C:\\SUB", AccessReadOnly, h);
       }},
      {"open a FIFO", DosAccessDenied,
       [](Platform& p) {
         uint16_t h;
         return p.Open("C:\\PIPE.FIFO", AccessReadWrite, h);
       }},
      {"open a socket", DosAccessDenied,
       [](Platform& p) {
         uint16_t h;
         return p.Open("C:\\TALK.SOCK", AccessReadOnly, h);
       }},
      {"create over a socket", DosAccessDenied,
       [](Platform& p) {
         uint16_t h;
         return p.Create("C:\\talk.sock", 0, h);
       }},
      {"create over a directory", DosAccessDenied,
       [](Platform& p) {
         uint16_t h;
         return p.Create("C:\\sub", 0, h);
       }},
      {"create a volume label", DosAccessDenied,
       [](Platform& p) {
         uint16_t h;
         return p.Create("C:\\vol", 0x08, h);
       }},
      {"open read-only file for writing", DosAccessDenied,
       [](Platform& p) {
         uint16_t h;
         return p.Open("C:\\locked.dat", AccessReadWrite, h);
       }},
      {"create over read-only file", DosAccessDenied,
       [](Platform& p) {
         uint16_t h;
         return p.Create("C:\\locked.dat", 0, h);
       }},
      {"delete read-only file", DosAccessDenied,
       [](Platform& p) { return p.Delete("C:\\locked.dat"); }},
      {"delete missing file", DosFileNotFound,
       [](Platform& p) { return p.Delete("C:\\missing.dat"); }},
      {"delete in missing directory", DosPathNotFound,
       [](Platform& p) { return p.Delete("C:\\NoDir\\x.dat"); }},
      // Only files go: a name that leads to anything else stays.
      {"delete a directory", DosAccessDenied, [](Platform& p) { return p.Delete("C:\\sub"); }},
      {"delete a FIFO", DosAccessDenied, [](Platform& p) { return p.Delete("C:\\pipe.fifo"); }},
      {"delete a socket", DosAccessDenied, [](Platform& p) { return p.Delete("C:\\talk.sock"); }},
      {"rename a missing file", DosFileNotFound,
       [](Platform& p) { return p.Rename("C:\\missing.dat", "C:\\new.dat"); }},
      {"rename a directory", DosAccessDenied,
       [](Platform& p) { return p.Rename("C:\\sub", "C:\\new.dat"); }},
      {"rename a FIFO", DosAccessDenied,
       [](Platform& p) { return p.Rename("C:\\pipe.fifo", "C:\\new.dat"); }},
      {"rename into a missing directory", DosPathNotFound,
       [](Platform& p) { return p.Rename("C:\\there.dat", "C:\\NoDir\\x.dat"); }},
      {"rename over a directory", DosAccessDenied,
       [](Platform& p) { return p.Rename("C:\\there.dat", "C:\\SUB"); }},
      {"rename over a FIFO", DosAccessDenied,
       [](Platform& p) { return p.Rename("C:\\there.dat", "C:\\PIPE.FIFO"); }},
      {"rename over a socket", DosAccessDenied,
       [](Platform& p) { return p.Rename("C:\\there.dat", "C:\\talk.sock"); }},
      {"rename over a read-only file", DosAccessDenied,
       [](Platform& p) { return p.Rename("C:\\there.dat", "C:\\locked.dat"); }},
      {"attributes of a missing file", DosFileNotFound,
       [](Platform& p) {
         uint16_t a;
         return p.GetAttributes("C:\\missing.dat", a);
       }},
      {"attributes in a missing directory", DosPathNotFound,
       [](Platform& p) {
         uint16_t a;
         return p.GetAttributes("C:\\NoDir\\x.dat", a);
       }},
      {"close unused handle", DosInvalidHandle, [](Platform& p) { return p.Close(77); }},
      {"close beyond the table", DosInvalidHandle, [](Platform& p) { return p.Close(60000); }},
      {"read unused handle", DosInvalidHandle,
       [](Platform& p) {
         char b;
         uint16_t g;
         return p.Read(77, &b, 1, g);
       }},
      {"seek unused handle", DosInvalidHandle,
       [](Platform& p) {
         uint32_t pos;
         return p.Seek(77, 0, 0, pos);
       }},
      {"duplicate unused handle", DosInvalidHandle,
       [](Platform& p) {
         uint16_t d;
         return p.Duplicate(77, d);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(c.Request(station), c.Code);
    EXPECT_EQ(station.GetExtendedError().Code, c.Code);
  }
  for (const char* left : {"there.dat", "locked.dat", "Sub", "pipe.fifo", "talk.sock"}) {
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir / left))) << left;
  }
  EXPECT_EQ(ReadHostFile(dir / "there.dat"), "x");
  EXPECT_FALSE(HostFileExists(dir / "vol"));
  EXPECT_FALSE(HostFileExists(dir / "new.dat"));
  ::close(socket);
}

TEST_F(FileServices, RenameGivesTheNewNameAndReplacesAFileOfThatName) {
  WriteHostFile(dir / "first.tmp", "first");
  ASSERT_EQ(station.Rename("C:\\FIRST.TMP", "C:\\List.Txt"), DosOk);
  EXPECT_FALSE(HostFileExists(dir / "first.tmp"));
  EXPECT_EQ(ReadHostFile(dir / "List.Txt"), "first");  // a new name as given

  // A file of the new name, in another case, is the one replaced.
  WriteHostFile(dir / "second.tmp", "second");
  ASSERT_EQ(station.Rename("C:\\second.tmp", "C:\\LIST.TXT"), DosOk);
  EXPECT_FALSE(HostFileExists(dir / "second.tmp"));
  EXPECT_FALSE(HostFileExists(dir / "LIST.TXT"));
  EXPECT_EQ(ReadHostFile(dir / "List.Txt"), "second");

  // Another station's open keeps the file of the new name; the station's
  // own opens do not.
  const uint16_t own = OpenWith("List.Txt", "third");
  WriteHostFile(dir / "third.tmp", "fourth");
  ASSERT_EQ(station.Rename("C:\\third.tmp", "C:\\List.Txt"), DosOk);
  EXPECT_EQ(ReadAll(station, own), "third") << "the open file stays readable";
  EXPECT_EQ(station.Close(own), DosOk);
  HostPlatform other(StationOptions(dir));
  uint16_t held = 0;
  ASSERT_EQ(other.Open("C:\\List.Txt", AccessReadOnly, held), DosOk);
  WriteHostFile(dir / "fifth.tmp", "fifth");
  EXPECT_EQ(station.Rename("C:\\fifth.tmp", "C:\\List.Txt"), DosAccessDenied);
  EXPECT_EQ(ReadHostFile(dir / "List.Txt"), "fourth");
  EXPECT_TRUE(HostFileExists(dir / "fifth.tmp"));
  EXPECT_EQ(other.Close(held), DosOk);
}

TEST_F(FileServices, AttributesTellFilesDirectoriesAndDevicesApart) {
  WriteHostFile(dir / "plain.txt", "x");
  WriteHostFile(dir / "kept.txt", "x");
  ::chmod((dir / "kept.txt").c_str(), 0444);
  std::filesystem::create_directory(dir / "Sub");
  ASSERT_EQ(::mkfifo((dir / "pipe.fifo").c_str(), 0666), 0);
  std::filesystem::create_symlink("/dev/null", dir / "null");
  struct Case {
    const char* Name;
    uint16_t Attributes;
  };
  const Case cases[] = {
      {"C:\\PLAIN.TXT", AttributeArchive}, {"C:\\kept.txt", AttributeArchive | AttributeReadOnly},
      {"C:\\sub", AttributeDirectory},     {"C:\\pipe.fifo", AttributeDevice},
      {"C:\\NULL", AttributeDevice},  // a link to a device is the device
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    uint16_t attributes = 0xFFFF;
    ASSERT_EQ(station.GetAttributes(c.Name, attributes), DosOk);
    EXPECT_EQ(attributes, c.Attributes);
  }
}

// A device node of its own (made as root; skipped elsewhere) is never deleted
// nor replaced, however writable it is.
TEST_F(FileServices, ADeviceNodeIsNeitherDeletedNorReplaced) {
  const std::string node = dir / "null";
  if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
  }
  EXPECT_EQ(station.Delete("C:\\NULL"), DosAccessDenied);
  WriteHostFile(dir / "list.tmp", "list");
  EXPECT_EQ(station.Rename("C:\\list.tmp", "C:\\null"), DosAccessDenied);
  struct stat st {};
  ASSERT_EQ(::stat(node.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  uint16_t attributes = 0;
  EXPECT_EQ(station.GetAttributes("C:\\null", attributes), DosOk);
  EXPECT_EQ(attributes, AttributeDevice);
}

TEST_F(FileServices, AFullDiskIsAShortWriteWithoutAnError) {
  uint16_t h = 0;
  ASSERT_EQ(station.Open("/dev/full", AccessReadWrite | ShareDenyNone, h), DosOk);
  const ExtendedError before = station.GetExtendedError();
  uint16_t taken = 99;
  EXPECT_EQ(station.Write(h, "0123456789", 10, taken), DosOk);
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(station.GetExtendedError().Code, before.Code);
  uint32_t position = 9;
  ASSERT_EQ(station.Seek(h, SeekFromCurrent, 0, position), DosOk);
  EXPECT_EQ(position, 0u);
  EXPECT_EQ(station.Close(h), DosOk);
}

TEST_F(FileServices, AccessModesAreEnforced) {
  const uint16_t reader = OpenWith("r.dat", "abc", AccessReadOnly);
  uint16_t taken = 0;
  EXPECT_EQ(station.Write(reader, "x", 1, taken), DosAccessDenied);
  EXPECT_EQ(station.Write(reader, "", 0, taken), DosAccessDenied);
  EXPECT_EQ(ReadAll(station, reader), "abc");
  uint16_t writer = 0;
  ASSERT_EQ(station.Open("C:\\r.dat", AccessWriteOnly, writer), DosOk);
  char byte;
  uint16_t got = 0;
  EXPECT_EQ(station.Read(writer, &byte, 1, got), DosAccessDenied);
  EXPECT_EQ(station.Write(writer, "X", 1, taken), DosOk);
  EXPECT_EQ(ReadHostFile(dir / "r.dat"), "Xbc");
  EXPECT_EQ(station.Close(reader), DosOk);
  EXPECT_EQ(station.Close(writer), DosOk);
}

TEST_F(FileServices, SeeksOutsideThe32BitRangeAreRefused) {
  const uint16_t h = OpenWith("s.dat", "abc");
  uint32_t position = 7;
  EXPECT_EQ(station.Seek(h, SeekFromStart, -1, position), DosNegativeSeek);
  EXPECT_EQ(station.Seek(h, SeekFromEnd, -4, position), DosNegativeSeek);
  EXPECT_EQ(station.Seek(h, 3, 0, position), DosInvalidFunction);
  EXPECT_EQ(position, 7u);
  ASSERT_EQ(station.Seek(h, SeekFromStart, 0x7FFFFFFF, position), DosOk);
  ASSERT_EQ(station.Seek(h, SeekFromCurrent, 0x7FFFFFFF, position), DosOk);
  EXPECT_EQ(position, 0xFFFFFFFEu);
  EXPECT_EQ(station.Seek(h, SeekFromCurrent, 2, position), DosNegativeSeek);
  EXPECT_EQ(ReadAll(station, h), "");  // far past the end
  EXPECT_EQ(station.Close(h), DosOk);
}

TEST_F(FileServices, HandleTableHasAFixedSize) {
  WriteHostFile(dir / "many.dat", "x");
  std::vector<uint16_t> handles;
  uint16_t h = 0;
  while (station.Open("C:\\many.dat", AccessReadOnly | ShareDenyNone, h) == DosOk) {
    handles.push_back(h);
    ASSERT_LE(handles.size(), MaxFileHandles);
  }
  EXPECT_EQ(handles.size(), MaxFileHandles - StandardHandles);
  EXPECT_EQ(station.GetExtendedError().Code, DosTooManyOpenFiles);
  EXPECT_EQ(station.Duplicate(handles[0], h), DosTooManyOpenFiles);
  // A closed handle is the next one given out.
  ASSERT_EQ(station.Close(handles[3]), DosOk);
  ASSERT_EQ(station.Open("C:\\many.dat", AccessReadOnly, h), DosOk);
  EXPECT_EQ(h, handles[3]);
  for (uint16_t handle : handles) EXPECT_EQ(station.Close(handle), DosOk);
}

TEST_F(FileServices, DeleteRemovesTheFile) {
  WriteHostFile(dir / "Gone.Txt", "x");
  EXPECT_EQ(station.Delete("C:\\GONE.TXT"), DosOk);
  EXPECT_FALSE(HostFileExists(dir / "Gone.Txt"));
}

TEST_F(FileServices, FileTimeIsLocalWithEvenSeconds) {
  const uint16_t h = OpenWith("t.dat", "x");
  struct tm local {};
  local.tm_year = 1994 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 7;
  local.tm_hour = 13;
  local.tm_min = 30;
  local.tm_sec = 5;
  local.tm_isdst = -1;
  const std::time_t when = std::mktime(&local);
  struct utimbuf times {
    when, when
  };
  ASSERT_EQ(::utime((dir / "t.dat").c_str(), &times), 0);
  FileStamp stamp;
  ASSERT_EQ(station.GetFileTime(h, stamp), DosOk);
  EXPECT_EQ(stamp.Year, 1994);
  EXPECT_EQ(stamp.Month, 3);
  EXPECT_EQ(stamp.Day, 7);
  EXPECT_EQ(stamp.Hour, 13);
  EXPECT_EQ(stamp.Minute, 30);
  EXPECT_EQ(stamp.Second, 4);
  EXPECT_EQ(station.Close(h), DosOk);
}

TEST_F(FileServices, StandardDevices) {
  uint16_t taken = 0;
  EXPECT_EQ(station.Write(4, "to the printer", 14, taken), DosOk);  // PRN swallows it
  EXPECT_EQ(taken, 14);
  char byte;
  uint16_t got = 9;
  EXPECT_EQ(station.Read(3, &byte, 1, got), DosOk);  // AUX has nothing
  EXPECT_EQ(got, 0);
  uint32_t position = 9;
  EXPECT_EQ(station.Seek(1, SeekFromEnd, 0, position), DosOk);
  EXPECT_EQ(position, 0u);
  // No record locks on devices: the test for a file-sharing module finds one.
  EXPECT_EQ(station.LockRegion(0, 0, 0), DosAccessDenied);
  EXPECT_NE(station.LockRegion(0, 0, 0), DosInvalidFunction);
}

TEST(HostPlatformOptions, VersionCommitAndFlags) {
  TempDir dir;
  HostOptions old = StationOptions(dir);
  old.Version = DosVersion{3, 20};
  HostPlatform oldDos(old);
  HostPlatform newDos(StationOptions(dir));
  EXPECT_EQ(newDos.GetVersion().Word(), 0x0616);
  EXPECT_EQ(oldDos.GetVersion().Word(), 0x0314);
  for (HostPlatform* p : {&oldDos, &newDos}) {
    uint16_t h = 0;
    ASSERT_EQ(p->Create("C:\\c.dat", 0, h), DosOk);
    EXPECT_EQ(p->Commit(h), p == &oldDos ? DosInvalidFunction : DosOk);
    EXPECT_EQ(p->Close(h), DosOk);
  }
  EXPECT_FALSE(newDos.GetBreakFlag());
  newDos.SetBreakFlag(true);
  EXPECT_TRUE(newDos.GetBreakFlag());
  EXPECT_FALSE(newDos.HasConsole());
  EXPECT_DEATH(newDos.GetConsole(), "console");
}

TEST(HostPlatformClock, DateAndTimeAreTheHostsLocalTime) {
  HostPlatform station;
  const std::time_t before = std::time(nullptr);
  const DosDate date = station.GetDate();
  const DosTime time = station.GetTime();
  const std::time_t after = std::time(nullptr);
  bool matches = false;
  for (std::time_t t = before; t <= after; ++t) {
    struct tm local {};
    ::localtime_r(&t, &local);
    matches |= date.Year == local.tm_year + 1900 && date.Month == local.tm_mon + 1 &&
               date.Day == local.tm_mday && date.DayOfWeek == local.tm_wday &&
               time.Hour == local.tm_hour && time.Minute == local.tm_min;
  }
  EXPECT_TRUE(matches);
  EXPECT_LT(time.Second, 60);
  EXPECT_LT(time.Hundredths, 100);
}

// The fine clock counts microseconds and never goes back: a sleep of 20 ms
// shows as at least 20000.
TEST(HostPlatformClock, TheFineClockMeasuresASleep) {
  HostPlatform station;
  const uint64_t before = station.FineClockUs();
  station.SleepMs(20);
  const uint64_t after = station.FineClockUs();
  EXPECT_GE(after - before, 20000u);
  EXPECT_LE(before, station.FineClockUs());
}

}  // namespace
}  // namespace platform
