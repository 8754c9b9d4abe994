// Reads of a file the station holds alone come from a mapping of it: without
// a system call each, in step with the station's own writes, and with the
// answers of a positioned read when another program shortens, lengthens or
// replaces the file underneath. Deny-none opens are read the same way while
// no other open holds a lock in the file; locks to honour bring back the
// positioned read, each read testing its range.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/platform/host_test_support.h"

namespace platform_test {
namespace {

using platform::AccessReadWrite;
using platform::DosOk;
using platform::ShareDenyNone;

// More reads than a file serves by positioned reads before it is mapped.
constexpr int WarmUpReads = 16;

std::string Pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  return text;
}

class MappedReads : public StationTest {
 protected:
  struct Got {
    uint16_t Code = DosOk;
    std::string Bytes;
  };

  Got ReadAt(uint16_t handle, uint32_t position, uint16_t count) {
    uint32_t at = 0;
    EXPECT_EQ(station.Seek(handle, platform::SeekFromStart, static_cast<int32_t>(position), at),
              DosOk);
    std::string buffer(count, '\xEE');
    uint16_t got = 0;
    Got result;
    result.Code = station.Read(handle, buffer.data(), count, got);
    if (result.Code == DosOk) result.Bytes = buffer.substr(0, got);
    return result;
  }

  void WriteAt(uint16_t handle, uint32_t position, const std::string& bytes) {
    uint32_t at = 0;
    ASSERT_EQ(station.Seek(handle, platform::SeekFromStart, static_cast<int32_t>(position), at),
              DosOk);
    uint16_t taken = 0;
    ASSERT_EQ(station.Write(handle, bytes.data(), static_cast<uint16_t>(bytes.size()), taken),
              DosOk);
    ASSERT_EQ(taken, bytes.size());
  }

  void WarmUp(uint16_t handle) {
    for (int i = 0; i < WarmUpReads; ++i) (void)ReadAt(handle, static_cast<uint32_t>(i * 100), 10);
  }
};

TEST_F(MappedReads, AFileHeldAloneIsReadWithoutASystemCallEach) {
  const std::string content = Pattern(1 << 20);
  const uint16_t h = OpenWith("DATA.DAT", content);
  WarmUp(h);
  const long before = ReadCalls();
  for (uint32_t i = 0; i < 1000; ++i) {
    const uint32_t position = (i * 7919u * 37u) % static_cast<uint32_t>(content.size() - 300);
    // A hint for the next read, as a key walk gives it, also beyond the end.
    station.PrefetchRead(h, ((i + 1) * 7919u * 37u) % static_cast<uint32_t>(content.size() + 300),
                         256);
    const Got got = ReadAt(h, position, 256);
    ASSERT_EQ(got.Code, DosOk);
    ASSERT_EQ(got.Bytes, content.substr(position, 256)) << position;
  }
  EXPECT_LT(ReadCalls() - before, 10) << "one positioned read per request";

  // The end of the file, as a positioned read meets it.
  EXPECT_EQ(ReadAt(h, static_cast<uint32_t>(content.size() - 100), 300).Bytes,
            content.substr(content.size() - 100));
  EXPECT_EQ(ReadAt(h, static_cast<uint32_t>(content.size() + 5), 300).Bytes, "");
  // Hints for handles that read no mapping change nothing.
  for (const uint16_t other : {uint16_t{0}, uint16_t{3}, uint16_t{200}, uint16_t{0xFFFF}}) {
    station.PrefetchRead(other, 0, 256);
  }
  EXPECT_EQ(ReadAt(h, 4096, 100).Bytes, content.substr(4096, 100));
  EXPECT_EQ(station.Close(h), DosOk);
  station.PrefetchRead(h, 0, 256);  // closed
}

TEST_F(MappedReads, TheStationsOwnWritesAreSeenAtOnce) {
  std::string model = Pattern(300000);
  const uint16_t a = OpenWith("DATA.DAT", model);
  uint16_t b = 0;
  ASSERT_EQ(station.Open("C:\\DATA.DAT", AccessReadWrite, b), DosOk);
  WarmUp(a);
  auto expect = [&](uint32_t position, uint16_t count) {
    const std::string want = position < model.size() ? model.substr(position, count) : "";
    EXPECT_EQ(ReadAt(a, position, count).Bytes, want) << position << " " << count;
  };

  WriteAt(a, 100, "through the same handle");
  model.replace(100, 23, "through the same handle");
  expect(90, 40);
  WriteAt(b, 5000, "through another open");
  model.replace(5000, 20, "through another open");
  expect(4990, 40);

  // Growing past the end, with a gap the host fills with zeros.
  WriteAt(b, 400000, std::string(5000, 'g'));
  model.resize(400000, '\0');
  model += std::string(5000, 'g');
  expect(299990, 20);
  expect(399000, 6000);
  expect(404990, 100);

  // Shortening by a write of 0 bytes, then growing again.
  WriteAt(b, 2000, "");
  model.resize(2000);
  expect(1000, 2000);
  expect(3000, 100);
  WriteAt(a, 200000, "again");
  model.resize(200000, '\0');
  model += "again";
  expect(1990, 20);
  expect(199990, 100);

  // A create of the name empties the file the station holds open.
  uint16_t c = 0;
  ASSERT_EQ(station.Create("C:\\DATA.DAT", 0, c), DosOk);
  model.clear();
  expect(0, 100);
  WriteAt(c, 0, "new");
  model = "new";
  expect(0, 100);
  for (uint16_t h : {a, b, c}) EXPECT_EQ(station.Close(h), DosOk);
}

TEST_F(MappedReads, AnotherProgramShorteningTheFileGivesShortReadsNotACrash) {
  const std::string content = Pattern(1 << 20);
  const std::string path = dir / "DATA.DAT";
  constexpr off_t Cut = 300000 + 123;             // in the middle of a page
  constexpr off_t LastPageCut = (1 << 20) - 100;  // within the file's last page
  struct Case {
    const char* Name;
    off_t CutTo;
    uint32_t Position;
    uint16_t Count;
    std::size_t Got;
  };
  const Case cases[] = {
      {"far from the end (the old last page faults)", Cut, 1000, 256, 256},
      {"beyond the new end (the page itself faults)", Cut, 800000, 256, 0},
      {"across the new end, within its page", Cut, 300000, 256, 123},
      {"just before the new end", Cut, 299000, 256, 256},
      {"across a new end in the old last page", LastPageCut, (1 << 20) - 200, 256, 100},
  };
  // Each read is the first after the cut, through a mapping made before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const uint16_t h = OpenWith("DATA.DAT", content);
    WarmUp(h);
    ASSERT_EQ(ReadAt(h, 800000, 256).Bytes, content.substr(800000, 256));
    InAnotherProcess([&] {
      if (::truncate(path.c_str(), c.CutTo) != 0) ::_exit(1);
    });
    const Got got = ReadAt(h, c.Position, c.Count);
    ASSERT_EQ(got.Code, DosOk);
    EXPECT_EQ(got.Bytes, content.substr(c.Position, c.Got));
    EXPECT_EQ(ReadAt(h, 0, 4096).Bytes, content.substr(0, 4096));
    EXPECT_EQ(station.Close(h), DosOk);
  }

  // Emptied and written anew, as a copy over the file does.
  const uint16_t h = OpenWith("DATA.DAT", content);
  WarmUp(h);
  InAnotherProcess([&] {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    const std::string fresh(5000, 'x');
    if (fd < 0 || ::write(fd, fresh.data(), fresh.size()) != 5000) ::_exit(1);
    ::close(fd);
  });
  EXPECT_EQ(ReadAt(h, 100, 100).Bytes, std::string(100, 'x'));
  EXPECT_EQ(ReadAt(h, 4990, 100).Bytes, std::string(10, 'x'));
  EXPECT_EQ(ReadAt(h, 200000, 100).Bytes, "");
  EXPECT_EQ(station.Close(h), DosOk);
}

TEST_F(MappedReads, AnotherProgramLengtheningTheFileIsSeen) {
  const std::string content = Pattern(100000);
  const uint16_t h = OpenWith("DATA.DAT", content);
  WarmUp(h);
  ASSERT_EQ(ReadAt(h, 99990, 100).Bytes, content.substr(99990));
  const std::string path = dir / "DATA.DAT";
  InAnotherProcess([&] {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    const std::string more(5000, 'y');
    if (fd < 0 || ::write(fd, more.data(), more.size()) != 5000) ::_exit(1);
    ::close(fd);
  });
  EXPECT_EQ(ReadAt(h, 99990, 20).Bytes, content.substr(99990) + std::string(10, 'y'));
  EXPECT_EQ(ReadAt(h, 100000, 100).Bytes, std::string(100, 'y'));
  EXPECT_EQ(station.Close(h), DosOk);
}

TEST_F(MappedReads, AFileReplacedByRenameKeepsTheBytesOfTheOpenFile) {
  const std::string content = Pattern(200000);
  const uint16_t h = OpenWith("DATA.DAT", content);
  WarmUp(h);
  WriteHostFile(dir / "NEW.DAT", std::string(1000, 'n'));
  std::filesystem::rename(dir / "NEW.DAT", dir / "DATA.DAT");
  EXPECT_EQ(ReadAt(h, 150000, 100).Bytes, content.substr(150000, 100));
  EXPECT_EQ(ReadAt(h, 199950, 100).Bytes, content.substr(199950));
  EXPECT_EQ(station.Close(h), DosOk);
}

TEST_F(MappedReads, DenyNoneOpensAreMappedWhileNoOtherStationHoldsALock) {
  const std::string content = Pattern(100000);
  const uint16_t h = OpenWith("SHARED.DAT", content, AccessReadWrite | ShareDenyNone);
  platform::HostPlatform other(StationOptions(dir));
  uint16_t o = 0;
  ASSERT_EQ(other.Open("C:\\SHARED.DAT", AccessReadWrite | ShareDenyNone, o), DosOk);
  // Longer than a survey of the file for locks stands.
  const auto surveyPassed = [] { ::usleep(5000); };
  WarmUp(h);
  long before = ReadCalls();
  for (uint32_t i = 0; i < 100; ++i) {
    ASSERT_EQ(ReadAt(h, i * 500, 100).Bytes, content.substr(i * 500, 100)) << i;
  }
  EXPECT_LT(ReadCalls() - before, 10) << "one positioned read per request";

  {
    SCOPED_TRACE("another station's writes are seen at once");
    uint32_t at = 0;
    ASSERT_EQ(other.Seek(o, platform::SeekFromStart, 1000, at), DosOk);
    uint16_t taken = 0;
    ASSERT_EQ(other.Write(o, "the other station", 17, taken), DosOk);
    EXPECT_EQ(ReadAt(h, 995, 27).Bytes,
              content.substr(995, 5) + "the other station" + content.substr(1017, 5));
  }
  {
    SCOPED_TRACE("another station's lock is honoured, each read testing its range");
    ASSERT_EQ(other.LockRegion(o, 50000, 1000), DosOk);
    surveyPassed();
    EXPECT_NE(ReadAt(h, 50500, 100).Code, DosOk) << "the lock is honoured";
    before = ReadCalls();
    for (uint32_t i = 0; i < 50; ++i) ASSERT_EQ(ReadAt(h, i * 500, 100).Code, DosOk);
    EXPECT_GE(ReadCalls() - before, 50);
  }
  {
    SCOPED_TRACE("a range inside the station's own lock needs no test");
    ASSERT_EQ(station.LockRegion(h, 20000, 1000), DosOk);
    before = ReadCalls();
    for (uint32_t i = 0; i < 50; ++i) {
      ASSERT_EQ(ReadAt(h, 20000 + i * 10, 100).Bytes, content.substr(20000 + i * 10, 100));
    }
    EXPECT_LT(ReadCalls() - before, 10);
    EXPECT_EQ(ReadAt(h, 20950, 100).Bytes, content.substr(20950, 100)) << "reaching past it";
    ASSERT_EQ(station.UnlockRegion(h, 20000, 1000), DosOk);
  }
  {
    SCOPED_TRACE("the lock given back: mapped again");
    ASSERT_EQ(other.UnlockRegion(o, 50000, 1000), DosOk);
    surveyPassed();
    EXPECT_EQ(ReadAt(h, 50500, 100).Bytes, content.substr(50500, 100));
    before = ReadCalls();
    for (uint32_t i = 0; i < 50; ++i) ASSERT_EQ(ReadAt(h, i * 500, 100).Code, DosOk);
    EXPECT_LT(ReadCalls() - before, 10);
  }
  EXPECT_EQ(other.Close(o), DosOk);
  EXPECT_EQ(station.Close(h), DosOk);
}

TEST_F(MappedReads, AnotherHandlesLockKeepsPositionedReads) {
  const std::string content = Pattern(100000);
  const uint16_t a = OpenWith("LOCKED.DAT", content);
  uint16_t b = 0;
  ASSERT_EQ(station.Open("C:\\LOCKED.DAT", AccessReadWrite, b), DosOk);
  WarmUp(a);  // mapped by now
  ASSERT_EQ(station.LockRegion(b, 50000, 1000), DosOk);
  const long before = ReadCalls();
  for (uint32_t i = 0; i < 50; ++i) ASSERT_EQ(ReadAt(a, i * 500, 100).Code, DosOk);
  EXPECT_GE(ReadCalls() - before, 50);
  EXPECT_NE(ReadAt(a, 50500, 100).Code, DosOk) << "the lock is honoured";
  ASSERT_EQ(station.UnlockRegion(b, 50000, 1000), DosOk);
  EXPECT_EQ(ReadAt(a, 50500, 100).Bytes, content.substr(50500, 100));
  EXPECT_EQ(station.Close(a), DosOk);
  EXPECT_EQ(station.Close(b), DosOk);
}

// A SIGBUS that is not the station's (here: a mapping of the test's own)
// still ends the program, also once the station's handler is installed.
TEST(MappedReadsDeathTest, AnyOtherSigbusStillEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto endedBadly = [](int status) {
    return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
  };
  EXPECT_EXIT(
      {
        TempDir dir;
        platform::HostPlatform station(StationOptions(dir));
        WriteHostFile(dir / "DATA.DAT", Pattern(100000));
        uint16_t h = 0;
        if (station.Open("C:\\DATA.DAT", AccessReadWrite, h) != DosOk) std::exit(0);
        char byte = 0;
        uint16_t got = 0;
        for (int i = 0; i < WarmUpReads; ++i) (void)station.Read(h, &byte, 1, got);
        const std::string other = dir / "OTHER.DAT";
        WriteHostFile(other, Pattern(3 * 4096));
        const int fd = ::open(other.c_str(), O_RDONLY);
        auto* bytes =
            static_cast<volatile char*>(::mmap(nullptr, 3 * 4096, PROT_READ, MAP_SHARED, fd, 0));
        if (::truncate(other.c_str(), 0) != 0) std::exit(0);  // no SIGBUS to be had
        std::fprintf(stderr, "%d\n", bytes[2 * 4096]);
        std::exit(0);
      },
      endedBadly, "");
}

}  // namespace
}  // namespace platform_test
