// Crash safety of journaled key changes. A station runs one BTAddKey or
// BTDeleteKey on a fileblock opened with the dialog file and loses power
// after the Nth write of the call (the Nth write and all later ones never
// reach the disk; in the torn variant the first half of the Nth write does),
// for every N the call makes. A fresh engine on a fresh station then opens
// the fileblock: the replay must leave the index exactly as before the call
// and the checker must find every invariant holding.
//
// The changes split and merge pages on every level and take pages from the
// free chain and give them back. A last test kills a real child process in
// the middle of a long series of journaled changes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "tests/isam/fileblock_test_support.h"
#include "tests/isam/key_test_support.h"

namespace isam_test {
namespace {

class KeyCrashTest : public FileBlockEngineTest {
 protected:
  void BuildCase(const JournaledChange& c) { Build("FB", ContentsOf(c)); }

  // Runs the case's change on a station of its own that loses power at the
  // lossAt-th write of the call (never when 0), with tornBytes of that write
  // still reaching the file. Answers the sizes of the call's writes.
  // Both engines place their page buffers as `placement` says.
  std::vector<uint32_t> CrashDuring(const JournaledChange& c, uint32_t lossAt, uint16_t tornBytes,
                                    Placement placement = Placement::Heap) {
    StopEngine();  // the test's engine holds nothing open here
    std::vector<uint32_t> writes;
    {
      CrashedSession crashed(dir.Path(), placement);
      IsamFileBlock* fb = nullptr;
      BTOpenFileBlock(fb, DosName("FB"), false, false, true, false);
      EXPECT_TRUE(IsamOK) << IsamError;
      if (fb != nullptr) {
        const size_t from = crashed.Faults().Log().size();
        if (lossAt != 0) crashed.Faults().PowerLoss(lossAt, tornBytes);
        RunChange(fb, c);
        if (lossAt == 0) {
          EXPECT_TRUE(IsamOK) << IsamError;
        }
        writes = WritesIn(crashed.Faults().Log(), from);
      }
    }
    UseServices(faults);
    StartEngineWith(placement);
    return writes;
  }

  // Opens and closes the fileblock with a fresh engine (the open replays
  // what the dialog file holds).
  void Reopen() {
    IsamFileBlock* fb = Open("FB", false, true);
    ASSERT_NE(fb, nullptr) << IsamError;
    BTCloseFileBlock(fb);
    ASSERT_TRUE(IsamOK) << IsamError;
  }

  std::vector<uint8_t> IndexBytes() {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(isamcheck::ReadFileBytes(HostName("FB.IX"), bytes));
    return bytes;
  }

  // The three files of the fileblock.
  std::vector<std::vector<uint8_t>> FileBytes() {
    std::vector<std::vector<uint8_t>> files;
    for (const char* extension : {"FB.DAT", "FB.IX", "FB.DIA"}) {
      files.emplace_back();
      EXPECT_TRUE(isamcheck::ReadFileBytes(HostName(extension), files.back()));
    }
    return files;
  }
};

TEST_F(KeyCrashTest, PowerLossAtEveryWriteReplaysToTheIndexBefore) {
  int crashPoints = 0;
  for (const JournaledChange& c : JournaledChanges()) {
    SCOPED_TRACE(c.Name);
    BuildCase(c);
    const IndexSnapshot before = TakeSnapshot(HostName("FB"));
    ASSERT_TRUE(before.Ok) << before.Error;
    const std::vector<uint8_t> indexBefore = IndexBytes();
    const std::vector<uint32_t> writes = CrashDuring(c, 0, 0);
    ASSERT_FALSE(writes.empty());
    const IndexSnapshot after = TakeSnapshot(HostName("FB"));
    ASSERT_FALSE(after == before) << "the change changes nothing";
    int indexTouched = 0;  // crash points that left the index file changed for the replay
    for (uint32_t n = 1; n <= writes.size(); ++n) {
      for (bool torn : {false, true}) {
        if (torn && writes[n - 1] < 2) continue;
        SCOPED_TRACE("power lost at write " + std::to_string(n) + " of " +
                     std::to_string(writes.size()) + (torn ? ", torn" : ""));
        BuildCase(c);
        CrashDuring(c, n, torn ? static_cast<uint16_t>(writes[n - 1] / 2) : 0);
        if (IndexBytes() != indexBefore) ++indexTouched;
        Reopen();
        ++crashPoints;
        const IndexSnapshot replayed = TakeSnapshot(HostName("FB"));
        ASSERT_TRUE(replayed.Ok) << replayed.Error;
        EXPECT_TRUE(replayed == before);
        const isamcheck::CheckReport report = Check("FB");
        EXPECT_TRUE(report.AllHold()) << Findings(report);
      }
    }
    EXPECT_GT(indexTouched, 0) << "no crash point left work for the replay";
  }
  std::printf("[ crash    ] %d crash points, each replayed to the index before the call\n",
              crashPoints);
}

// The same crash points with the page buffers of both engines, the one
// that loses power and the one that replays, in expanded memory (each page
// area in a 16 KB page of its own, so that the frame's pages change all the
// time): the files after the loss and after the replay are byte for byte
// those of the engines with heap buffers. (The mixed pool runs the model
// series; a torn write changes only what reaches the file.)
TEST_F(KeyCrashTest, PowerLossWithBuffersInExpandedMemoryLeavesTheSameFiles) {
  int crashPoints = 0;
  for (const JournaledChange& c : JournaledChanges()) {
    SCOPED_TRACE(c.Name);
    BuildCase(c);
    const IndexSnapshot before = TakeSnapshot(HostName("FB"));
    ASSERT_TRUE(before.Ok) << before.Error;
    const std::vector<uint32_t> writes = CrashDuring(c, 0, 0);
    for (uint32_t n = 1; n <= writes.size(); ++n) {
      SCOPED_TRACE("power lost at write " + std::to_string(n));
      std::vector<std::vector<uint8_t>> crashed[2];
      std::vector<std::vector<uint8_t>> replayed[2];
      const Placement placements[] = {Placement::Heap, Placement::EmsSpread};
      for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE(NameOf(placements[p]));
        BuildCase(c);
        CrashDuring(c, n, 0, placements[p]);
        crashed[p] = FileBytes();
        Reopen();
        replayed[p] = FileBytes();
        EXPECT_TRUE(TakeSnapshot(HostName("FB")) == before);
      }
      EXPECT_TRUE(crashed[1] == crashed[0]) << "after the loss";
      EXPECT_TRUE(replayed[1] == replayed[0]) << "after the replay";
      ++crashPoints;
    }
  }
  std::printf("[ crash    ] %d crash points with buffers in expanded memory\n", crashPoints);
}

// A child process runs journaled changes from a seed and reports each one
// completed; it is killed with SIGKILL in the middle of the series. The
// reopened index is the model after the last reported change or after the
// one in flight.
TEST_F(KeyCrashTest, KilledProcessLeavesTheIndexBeforeOrAfterTheChangeInFlight) {
  constexpr uint32_t Seed = 4711;
  constexpr uint32_t KillAfter = 150;  // completed changes before the kill
  std::printf("[ sigkill  ] seed %u\n", Seed);
  isamcheck::FileBlockContents contents;
  contents.Layout = {24, {{12, false}}};
  contents.Data.SlotCount = 9000;
  contents.Dialog = isamcheck::DialogContent::Idle;
  contents.Keys.resize(1);
  contents.Keys[0].Items = NumberedItems(300);
  Build("FB", contents);

  // The series: change i adds or deletes a text chosen from the seed.
  struct Change {
    bool Add;
    std::string Text;
    int32_t RefNr;
  };
  const auto series = [](std::mt19937& random) {
    const bool add = random() % 2 == 0;
    char text[16];
    std::snprintf(text, sizeof text, "K%05u", static_cast<unsigned>(1 + random() % 700));
    return Change{add, text, static_cast<int32_t>(1 + random() % 9000)};
  };

  BTExitIsam();
  int progress[2];
  ASSERT_EQ(::pipe(progress), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(progress[0]);
    CrashedSession station(dir.Path());
    IsamFileBlock* fb = nullptr;
    BTOpenFileBlock(fb, DosName("FB"), false, false, true, false);
    if (!IsamOK) ::_exit(2);
    std::mt19937 random(Seed);
    for (uint32_t i = 1; i < 1000000; ++i) {
      const Change change = series(random);
      if (change.Add) {
        BTAddKey(fb, 1, change.RefNr, change.Text);
      } else {
        BTDeleteKey(fb, 1, change.RefNr, change.Text);
      }
      if (!IsamOK && IsamError != IsamEntryPresent && IsamError != IsamEntryNotFound) ::_exit(3);
      if (::write(progress[1], &i, sizeof i) != sizeof i) ::_exit(4);
    }
    ::_exit(0);
  }
  ::close(progress[1]);
  uint32_t completed = 0;
  while (completed < KillAfter) {
    if (::read(progress[0], &completed, sizeof completed) != sizeof completed) break;
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  uint32_t later = 0;
  while (::read(progress[0], &later, sizeof later) == sizeof later) completed = later;
  ::close(progress[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);
  ASSERT_GE(completed, KillAfter);

  KeyModel model(false);
  for (const KeyItem& item : NumberedItems(300)) model.Add(item.KeyText, item.RefNr);
  std::mt19937 random(Seed);
  for (uint32_t i = 1; i <= completed; ++i) {
    const Change change = series(random);
    if (change.Add) {
      model.Add(change.Text, change.RefNr);
    } else {
      model.Delete(change.Text, change.RefNr);
    }
  }
  KeyModel inFlight = model;
  const Change next = series(random);
  if (next.Add) {
    inFlight.Add(next.Text, next.RefNr);
  } else {
    inFlight.Delete(next.Text, next.RefNr);
  }

  UseServices(faults);
  StartEngineWith(Placement::Heap);
  IsamFileBlock* fb = Open("FB", false, true);
  ASSERT_NE(fb, nullptr) << IsamError;
  const WalkResult walk = WalkKey(fb, 1);
  std::printf("[ sigkill  ] killed after %u completed changes; the index holds %zu entries\n",
              completed, walk.Entries.size());
  EXPECT_TRUE(walk.Entries == model.Items() || walk.Entries == inFlight.Items());
  EXPECT_EQ(BTUsedKeys(fb, 1), static_cast<int32_t>(walk.Entries.size()));
  BTCloseFileBlock(fb);
  ASSERT_TRUE(IsamOK) << IsamError;
  const isamcheck::CheckReport report = Check("FB");
  EXPECT_TRUE(report.AllHold()) << Findings(report);
}

}  // namespace
}  // namespace isam_test
