// Delete, open and create of one name by several stations, real processes:
// a delete never removes a file another station holds open, and an open
// never lands on a file that is being deleted, so no station is ever left
// holding a deleted file while the others meet a new one under its name.
#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/platform/host_test_support.h"

namespace platform {
namespace {

using platform_test::OtherStation;
using platform_test::StationOptions;
using platform_test::TempDir;
using platform_test::WriteHostFile;

constexpr uint8_t Compat = AccessReadWrite | ShareCompatibility;
constexpr uint8_t DenyNone = AccessReadWrite | ShareDenyNone;

// Whether every descriptor this process has on the host file `path` (the
// station's handles and its share descriptor) is the file the name leads to,
// with a name of its own; there must be one at least. Leaves a description
// of the first that is not in `why`.
bool DescriptorsLeadToTheName(const std::string& path, std::string& why) {
  struct Held {
    std::string Fd;
    std::string Target;  // a deleted file's reads "<path> (deleted)"
    struct stat St;
  };
  std::vector<Held> held;
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) {
    why = "no /proc/self/fd";
    return false;
  }
  while (dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (std::strncmp(target, path.c_str(), path.size()) != 0) continue;
    Held h{entry->d_name, target, {}};
    if (::fstat(std::atoi(entry->d_name), &h.St) == 0) held.push_back(h);
  }
  ::closedir(fds);
  // The name is looked at last: a file deleted after it was held shows.
  struct stat named {};
  const bool exists = ::stat(path.c_str(), &named) == 0;
  if (held.empty()) {
    why = "no descriptor on " + path;
    return false;
  }
  for (const Held& h : held) {
    if (h.St.st_nlink == 0 || !exists || h.St.st_ino != named.st_ino ||
        h.St.st_dev != named.st_dev) {
      why = "descriptor " + h.Fd + " holds " + h.Target + " (links " +
            std::to_string(h.St.st_nlink) + ", inode " + std::to_string(h.St.st_ino) +
            "), the name leads to " +
            (exists ? "inode " + std::to_string(named.st_ino) : "nothing");
      return false;
    }
  }
  return true;
}

// The requests of the interleavings below. A station's opens are for
// reading, which a station the host lets only read may make too.
enum class Op {
  OpenShared,     // open deny-none
  OpenExclusive,  // open in compatibility mode
  Create,
  Delete,
  Close,   // the station's last open handle
  Holds,   // 0 when the station's handles hold the file the name leads to, else 1
  Length,  // the host file's length, -1 when there is none (any station)
};

constexpr uint8_t SharedReader = AccessReadOnly | ShareDenyNone;
constexpr uint8_t ExclusiveReader = AccessReadOnly | ShareCompatibility;
constexpr char FileName[] = "F.DAT";

int Perform(HostPlatform& station, std::vector<uint16_t>& handles, Op op, const std::string& path) {
  uint16_t handle = 0;
  uint16_t code = DosOk;
  switch (op) {
    case Op::OpenShared:
    case Op::OpenExclusive:
      code = station.Open(std::string("C:\\") + FileName,
                          op == Op::OpenShared ? SharedReader : ExclusiveReader, handle);
      break;
    case Op::Create:
      code = station.Create(std::string("C:\\") + FileName, 0, handle);
      break;
    case Op::Delete:
      return station.Delete(std::string("C:\\") + FileName);
    case Op::Close:
      if (handles.empty()) return -2;
      code = station.Close(handles.back());
      handles.pop_back();
      return code;
    case Op::Holds: {
      std::string why;
      return DescriptorsLeadToTheName(path, why) ? 0 : 1;
    }
    case Op::Length: {
      struct stat st {};
      return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_size) : -1;
    }
  }
  if (code == DosOk) handles.push_back(handle);
  return code;
}

// Makes this process an unprivileged user (nobody), so that the host lets
// it only read the files root made. Answers false when it cannot.
bool BecomeNobody() {
  constexpr uid_t Nobody = 65534;
  return ::setgroups(0, nullptr) == 0 && ::setgid(Nobody) == 0 && ::setuid(Nobody) == 0;
}

// Whether a process of nobody may make and delete files in the directory
// (which the caller opened to everyone) but may only read F.DAT in it.
bool NobodyMayOnlyRead(const TempDir& dir) {
  if (::geteuid() != 0) return false;
  ::chmod(dir.Path().c_str(), 0777);
  OtherStation probe([&dir](OtherStation::Channel&) {
    if (!BecomeNobody()) return 1;
    if (::access(dir.Path().c_str(), W_OK | X_OK) != 0) return 2;
    return ::access((dir / FileName).c_str(), W_OK) == 0 ? 3 : 0;
  });
  return probe.Wait() == 0;
}

// Station B in a process of its own, doing what the channel asks: one byte
// an Op, answered by its result + 2 (0 would read as "gone").
std::unique_ptr<OtherStation> StationB(const TempDir& dir, bool mayOnlyRead) {
  return std::make_unique<OtherStation>([&dir, mayOnlyRead](OtherStation::Channel& channel) {
    if (mayOnlyRead && !BecomeNobody()) return 1;
    HostPlatform station(StationOptions(dir));
    std::vector<uint16_t> handles;
    for (char request = channel.Receive(); request != 0; request = channel.Receive()) {
      const int result = Perform(station, handles, static_cast<Op>(request - 1), dir / FileName);
      channel.Send(static_cast<char>(result + 2));
    }
    return 0;
  });
}

struct Step {
  char Station;  // 'A' this process, 'B' the other
  Op Do;
  int Expected;
};

struct Interleaving {
  const char* What;
  std::vector<Step> Steps;
};

void RunInterleavings(const std::vector<Interleaving>& cases, bool bMayOnlyRead) {
  for (const Interleaving& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir dir;
    WriteHostFile(dir / FileName, "four");
    if (bMayOnlyRead) {
      ::chmod((dir / FileName).c_str(), 0644);
      if (!NobodyMayOnlyRead(dir)) GTEST_SKIP() << "needs root, to run a station as nobody";
    }
    auto b = StationB(dir, bMayOnlyRead);  // before this process opens anything
    HostPlatform a(StationOptions(dir));
    std::vector<uint16_t> handles;
    int index = 0;
    for (const Step& step : c.Steps) {
      SCOPED_TRACE(testing::Message() << "step " << ++index);
      int result = 0;
      if (step.Station == 'A') {
        result = Perform(a, handles, step.Do, dir / FileName);
      } else {
        b->Send(static_cast<char>(static_cast<int>(step.Do) + 1));
        result = static_cast<unsigned char>(b->Receive()) - 2;
      }
      ASSERT_EQ(result, step.Expected);
    }
    for (uint16_t handle : handles) EXPECT_EQ(a.Close(handle), DosOk);
    EXPECT_EQ(b->Wait(), 0);
  }
}

TEST(DeleteWhileOpen, InterleavingsOfDeleteOpenAndCreateAnswerAsDos) {
  using O = Op;
  const int Refused = DosAccessDenied;
  const int Sharing = DosFailOnInt24;  // a sharing conflict, failed by DOS's own handler
  const int Missing = DosFileNotFound;
  const int Not = 1;
  RunInterleavings(
      {
          {"a delete is refused while another station holds the file deny-none",
           {{'B', O::OpenShared, 0},
            {'A', O::Delete, Refused},
            {'B', O::Holds, 0},
            {'A', O::OpenShared, 0},
            {'A', O::Holds, 0},
            {'B', O::Close, 0},
            {'A', O::Close, 0},
            {'A', O::Delete, 0},
            {'B', O::OpenShared, Missing},
            {'A', O::Length, -1}}},
          {"a delete is refused while another station holds the file in compatibility mode",
           {{'B', O::OpenExclusive, 0},
            {'A', O::Delete, Refused},
            {'B', O::Holds, 0},
            {'A', O::Length, 4},
            {'B', O::Close, 0},
            {'A', O::Delete, 0},
            {'B', O::OpenShared, Missing},
            {'B', O::Create, 0},
            {'A', O::Length, 0},
            {'B', O::Holds, 0}}},
          {"a create over a file another station holds leaves it alone",
           {{'B', O::OpenShared, 0},
            {'A', O::Create, Sharing},
            {'A', O::Length, 4},
            {'B', O::Holds, 0},
            {'B', O::Close, 0},
            {'A', O::Create, 0},
            {'A', O::Length, 0},
            {'A', O::Holds, 0}}},
          {"both hold the file deny-none: the delete is refused, both holds stay as they were",
           {{'A', O::OpenShared, 0},
            {'B', O::OpenShared, 0},
            {'A', O::Delete, Refused},
            {'B', O::Close, 0},
            {'B', O::OpenShared, 0},
            {'B', O::Close, 0},
            {'B', O::OpenExclusive, Sharing},
            {'A', O::Close, 0},
            {'B', O::OpenExclusive, 0},
            {'B', O::Close, 0},
            {'A', O::Length, 4}}},
          {"a station deletes its own deny-none open file; the name is then free for others",
           {{'A', O::OpenShared, 0},
            {'A', O::Delete, 0},
            {'B', O::OpenShared, Missing},
            {'B', O::Create, 0},
            {'B', O::Holds, 0},
            {'A', O::Holds, Not},
            {'A', O::Close, 0},
            {'B', O::Close, 0}}},
          {"a station deletes its own compatibility open file",
           {{'A', O::OpenExclusive, 0},
            {'A', O::Delete, 0},
            {'B', O::OpenExclusive, Missing},
            {'A', O::Close, 0},
            {'B', O::Delete, Missing}}},
          {"after a delete an open finds nothing and a create makes a new file",
           {{'A', O::Delete, 0},
            {'B', O::OpenShared, Missing},
            {'A', O::Delete, Missing},
            {'B', O::Create, 0},
            {'A', O::Length, 0},
            {'A', O::OpenShared, Sharing},
            {'B', O::Close, 0},
            {'A', O::OpenShared, 0},
            {'A', O::Holds, 0}}},
      },
      false);
}

// The host lets station B only read the file: its share descriptor is read
// only and takes shared locks, and its delete still keeps the others out.
TEST(DeleteWhileOpen, AStationTheHostLetsOnlyReadTheFileDeletesItOnlyWhenNoOtherHoldsIt) {
  using O = Op;
  const int Refused = DosAccessDenied;
  const int Missing = DosFileNotFound;
  RunInterleavings(
      {
          {"its delete is refused while another station holds the file deny-none",
           {{'A', O::OpenShared, 0},
            {'B', O::Delete, Refused},
            {'A', O::Holds, 0},
            {'A', O::Close, 0},
            {'B', O::Delete, 0},
            {'A', O::OpenShared, Missing}}},
          {"its delete is refused while another station holds the file exclusively",
           {{'A', O::OpenExclusive, 0},
            {'B', O::Delete, Refused},
            {'A', O::Holds, 0},
            {'A', O::Close, 0},
            {'B', O::Delete, 0},
            {'A', O::Length, -1}}},
          {"its own deny-none open does not keep it from deleting, another's does",
           {{'B', O::OpenShared, 0},
            {'A', O::OpenShared, 0},
            {'B', O::Delete, Refused},
            {'A', O::Holds, 0},
            {'A', O::Close, 0},
            {'B', O::Delete, 0},
            {'A', O::OpenShared, Missing},
            {'B', O::Close, 0}}},
          {"its hold keeps others from deleting the file",
           {{'B', O::OpenShared, 0},
            {'A', O::Delete, Refused},
            {'B', O::Holds, 0},
            {'B', O::Close, 0},
            {'A', O::Delete, 0}}},
      },
      true);
}

// What the stations of the race share: a page mapped before the forks.
struct RaceBoard {
  std::atomic<bool> Stop;
  std::atomic<int> Opens;
  std::atomic<int> Deletes;
  std::atomic<int> Violations;
  std::atomic<int> Deleters;  // still running
  char FirstViolation[512];
};

class SharedBoard {
 public:
  SharedBoard() {
    void* page = ::mmap(nullptr, sizeof(RaceBoard), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) std::abort();
    board_ = new (page) RaceBoard{};
  }
  ~SharedBoard() { ::munmap(board_, sizeof(RaceBoard)); }
  SharedBoard(const SharedBoard&) = delete;
  SharedBoard& operator=(const SharedBoard&) = delete;
  RaceBoard* operator->() const { return board_; }

 private:
  RaceBoard* board_ = nullptr;
};

// Rounds of each deleting station: enough for a delete that does not keep
// the others out to show hundreds of times (and one that does not look at
// the name again once it holds the lock, a few times), few enough for about
// a second. ZENTORIX_DELETE_RACE_ROUNDS asks for a longer run.
int RaceRounds() {
  if (const char* rounds = std::getenv("ZENTORIX_DELETE_RACE_ROUNDS")) return std::atoi(rounds);
  return 20000;
}

// One station deletes the file and makes it anew, round after round, while
// three others open it (two deny-none, one compatibility), lock a byte of
// it, look whether what they hold is the file the name leads to, unlock and
// close; a station that finds no file makes it. A deleting station the host
// lets only read the file cannot make it: the others do.
void RunRace(bool deleterMayOnlyRead, int deleters) {
  TempDir dir;
  const std::string path = dir / FileName;
  WriteHostFile(path, "race");
  if (deleterMayOnlyRead) {
    ::chmod(path.c_str(), 0644);
    if (!NobodyMayOnlyRead(dir)) GTEST_SKIP() << "needs root, to run a station as nobody";
  }
  const std::string name = std::string("C:\\") + FileName;
  SharedBoard board;
  const int rounds = RaceRounds();

  std::vector<std::unique_ptr<OtherStation>> openers;
  const uint8_t modes[] = {DenyNone, DenyNone, Compat};
  for (uint32_t index = 0; index < std::size(modes); ++index) {
    const uint8_t access = modes[index];
    openers.push_back(std::make_unique<OtherStation>([&, index, access](OtherStation::Channel&) {
      ::umask(022);  // only their owner may write the files it makes
      HostPlatform station(StationOptions(dir));
      // Few retries: a conflict is the usual answer here, not a fault.
      (void)station.IoctlSetSharingRetry(0, 0);
      while (!board->Stop.load()) {
        uint16_t handle = 0;
        const uint16_t code = station.Open(name, access, handle);
        if (code == DosFileNotFound) {
          if (station.Create(name, 0, handle) == DosOk) (void)station.Close(handle);
          continue;
        }
        if (code != DosOk) continue;
        board->Opens.fetch_add(1);
        (void)station.LockRegion(handle, index, 1);
        std::string why;
        if (!DescriptorsLeadToTheName(path, why) && board->Violations.fetch_add(1) == 0) {
          std::snprintf(board->FirstViolation, sizeof board->FirstViolation, "%s", why.c_str());
        }
        (void)station.UnlockRegion(handle, index, 1);
        (void)station.Close(handle);
      }
      return 0;
    }));
  }
  std::atomic<int>& running = board->Deleters;
  running.store(deleters);
  std::vector<std::unique_ptr<OtherStation>> deleting;
  for (int d = 0; d < deleters; ++d) {
    deleting.push_back(std::make_unique<OtherStation>([&](OtherStation::Channel&) {
      const bool dropped = deleterMayOnlyRead && BecomeNobody();
      HostPlatform station(StationOptions(dir));
      (void)station.IoctlSetSharingRetry(0, 0);
      for (int round = 0; round < rounds; ++round) {
        if (station.Delete(name) == DosOk) board->Deletes.fetch_add(1);
        uint16_t handle = 0;
        if (!deleterMayOnlyRead && station.Create(name, 0, handle) == DosOk) {
          (void)station.Close(handle);
        }
      }
      if (running.fetch_sub(1) == 1) board->Stop.store(true);
      return deleterMayOnlyRead && !dropped ? 1 : 0;
    }));
  }
  for (auto& station : deleting) EXPECT_EQ(station->Wait(), 0);
  for (auto& opener : openers) EXPECT_EQ(opener->Wait(), 0);

  EXPECT_EQ(board->Violations.load(), 0) << board->FirstViolation;
  // The race was run: files were deleted and held.
  EXPECT_GT(board->Deletes.load(), 0);
  EXPECT_GT(board->Opens.load(), 0);
  std::printf("%d rounds: %d deletes, %d opens, %d stations on a deleted file\n", rounds,
              board->Deletes.load(), board->Opens.load(), board->Violations.load());
}

TEST(DeleteWhileOpen, NoStationEverHoldsADeletedFileWhileOthersMeetTheNewOne) {
  RunRace(false, 2);
}

TEST(DeleteWhileOpen, NorWhenTheDeletingStationMayOnlyReadTheFile) {
  RunRace(true, 1);
}

}  // namespace
}  // namespace platform
