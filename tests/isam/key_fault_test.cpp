// I/O errors in the middle of key changes. With the dialog file, a read or
// write that fails at any point of the call (the journal, a page, the free
// chain, the headers, the reset of the dialog file) makes the call replay
// its journal: the caller sees 10003 / 10004 and the index exactly as before
// the call, in the session and in the files. Without the dialog file the
// file layer's error stands and nothing breaks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "isam/fileblock.h"
#include "isam/isam.h"
#include "tests/isam/fileblock_test_support.h"
#include "tests/isam/key_test_support.h"
#include "tools/isamcheck/tree_walk.h"

namespace isam_test {
namespace {

using platform::RequestKind;

constexpr uint16_t DosWriteFault = 29;

class KeyFaultTest : public FileBlockEngineTest {
 protected:
  struct Counts {
    size_t Reads = 0;
    size_t Writes = 0;
  };

  // The requests the change makes when nothing fails.
  Counts CountRequests(const JournaledChange& c, bool useDialog) {
    Build("FB", Contents(c, useDialog));
    IsamFileBlock* fb = Open("FB", false, useDialog);
    EXPECT_NE(fb, nullptr) << IsamError;
    if (fb == nullptr) return {};
    const size_t from = faults.Log().size();
    RunChange(fb, c);
    EXPECT_TRUE(IsamOK) << IsamError;
    Counts counts{ReadsIn(faults.Log(), from), WritesIn(faults.Log(), from).size()};
    BTCloseFileBlock(fb);
    return counts;
  }

  static isamcheck::FileBlockContents Contents(const JournaledChange& c, bool useDialog) {
    isamcheck::FileBlockContents contents = ContentsOf(c);
    if (!useDialog) contents.Dialog = isamcheck::DialogContent::None;
    return contents;
  }
};

TEST_F(KeyFaultTest, FailedRequestWithTheDialogFileReplaysToTheIndexBefore) {
  int points = 0;
  for (const JournaledChange& c : JournaledChanges()) {
    SCOPED_TRACE(c.Name);
    const Counts counts = CountRequests(c, true);
    ASSERT_GT(counts.Reads + counts.Writes, 0u);
    Build("FB", Contents(c, true));
    const IndexSnapshot before = TakeSnapshot(HostName("FB"));
    ASSERT_TRUE(before.Ok) << before.Error;
    for (RequestKind kind : {RequestKind::Read, RequestKind::Write}) {
      const size_t n = kind == RequestKind::Read ? counts.Reads : counts.Writes;
      for (uint32_t nth = 1; nth <= n; ++nth) {
        SCOPED_TRACE(std::string(kind == RequestKind::Read ? "read " : "write ") +
                     std::to_string(nth) + " of " + std::to_string(n) + " fails");
        Build("FB", Contents(c, true));
        std::vector<KeyItem> entries;
        std::string error;
        ASSERT_TRUE(isamcheck::ReadKeyEntries(HostName("FB"), 1, entries, error)) << error;
        IsamFileBlock* fb = Open("FB", false, true);
        ASSERT_NE(fb, nullptr) << IsamError;
        faults.FailRequest(kind, nth, DosWriteFault);
        RunChange(fb, c);
        faults.ClearFaults();
        ++points;
        EXPECT_FALSE(IsamOK);
        EXPECT_EQ(IsamError, c.Add ? IsamAddReplayed : IsamDeleteReplayed);
        // As before the call in the session ...
        EXPECT_EQ(BTUsedKeys(fb, 1), static_cast<int32_t>(entries.size()));
        BTClearKey(fb, 1);
        EXPECT_TRUE(WalkKey(fb, 1).Entries == entries);
        BTCloseFileBlock(fb);
        ASSERT_TRUE(IsamOK) << IsamError;
        // ... and in the files.
        const IndexSnapshot after = TakeSnapshot(HostName("FB"));
        ASSERT_TRUE(after.Ok) << after.Error;
        EXPECT_TRUE(after == before);
        const isamcheck::CheckReport report = Check("FB");
        EXPECT_TRUE(report.AllHold()) << Findings(report);
      }
    }
  }
  std::printf("[ faults   ] %d failing requests, each replayed to the index before the call\n",
              points);
}

// A write fails at any point of the call, and so does the first write of
// its replay (10180): what the call wrote stays in the index, its journal in
// the dialog file. The next change in the session must not journal over
// that journal and cut it away: it replays it first. After that change the
// fileblock holds the entries before the failed call and the new one.
TEST_F(KeyFaultTest, ChangeAfterAFailedReplayReplaysFirst) {
  constexpr int32_t NextRefNr = 8999;
  const std::string nextText = "K99999";
  for (const JournaledChange& c : JournaledChanges()) {
    SCOPED_TRACE(c.Name);
    const Counts counts = CountRequests(c, true);
    for (uint32_t nth = 1; nth <= counts.Writes; ++nth) {
      SCOPED_TRACE("write " + std::to_string(nth) + " of " + std::to_string(counts.Writes));
      Build("FB", Contents(c, true));
      std::vector<KeyItem> expected;
      std::string error;
      ASSERT_TRUE(isamcheck::ReadKeyEntries(HostName("FB"), 1, expected, error)) << error;
      expected.push_back({nextText, NextRefNr});
      IsamFileBlock* fb = Open("FB", false, true);
      ASSERT_NE(fb, nullptr) << IsamError;
      faults.FailRequest(RequestKind::Write, nth, DosWriteFault);
      faults.FailRequest(RequestKind::Write, nth + 1, DosWriteFault);
      RunChange(fb, c);
      faults.ClearFaults();
      EXPECT_EQ(IsamError, IsamReplayFailed);
      BTAddKey(fb, 1, NextRefNr, nextText);
      ASSERT_TRUE(IsamOK) << IsamError;
      BTCloseFileBlock(fb);
      ASSERT_TRUE(IsamOK) << IsamError;
      fb = Open("FB");
      ASSERT_NE(fb, nullptr) << IsamError;
      EXPECT_TRUE(WalkKey(fb, 1).Entries == expected);
      EXPECT_EQ(BTUsedKeys(fb, 1), static_cast<int32_t>(expected.size()));
      BTCloseFileBlock(fb);
      const isamcheck::CheckReport report = Check("FB");
      EXPECT_TRUE(report.AllHold()) << Findings(report);
    }
  }
}

TEST_F(KeyFaultTest, FailedRequestWithoutTheDialogFileReportsTheFileError) {
  for (const JournaledChange& c : JournaledChanges()) {
    SCOPED_TRACE(c.Name);
    const Counts counts = CountRequests(c, false);
    for (RequestKind kind : {RequestKind::Read, RequestKind::Write}) {
      const size_t n = kind == RequestKind::Read ? counts.Reads : counts.Writes;
      for (uint32_t nth = 1; nth <= n; ++nth) {
        SCOPED_TRACE(std::string(kind == RequestKind::Read ? "read " : "write ") +
                     std::to_string(nth) + " fails");
        Build("FB", Contents(c, false));
        IsamFileBlock* fb = Open("FB");
        ASSERT_NE(fb, nullptr) << IsamError;
        faults.FailRequest(kind, nth, DosWriteFault);
        RunChange(fb, c);
        faults.ClearFaults();
        EXPECT_FALSE(IsamOK);
        EXPECT_EQ(IsamError, IsamDosFailure);
        // What is left of the key is whatever the call got to; the engine
        // goes on working with it and closes the fileblock.
        BTClearKey(fb, 1);
        (void)WalkKey(fb, 1);
        BTCloseFileBlock(fb);
        EXPECT_TRUE(IsamOK) << IsamError;
        (void)Check("FB");
      }
    }
  }
}

// The disk fills up while a change without the dialog file appends a page
// record to the index file: the write takes part of the record (a short
// write), or a later block of it is refused (a record of a key of length 30
// takes two). Whatever part reached the file is cut off again: the index
// file stays as long as its headers say, for every write of the change that
// fails, and so does it after the close.
TEST_F(KeyFaultTest, AFailedAppendCutsTheIndexFileBackToItsHeaders) {
  for (const uint8_t keyLength : {uint8_t{12}, uint8_t{30}}) {
    // The root leaf splits: the new leaf and the new root are appended.
    const JournaledChange c{
        "root leaf split, new pages appended", Tree({62}, {}), 62, {}, 0, true, "K00010a"};
    isamcheck::FileBlockContents contents = Contents(c, false);
    contents.Layout.Keys[0].KeyLength = keyLength;
    Build("FB", contents);
    IsamFileBlock* fb = Open("FB");
    ASSERT_NE(fb, nullptr) << IsamError;
    const size_t from = faults.Log().size();
    RunChange(fb, c);
    ASSERT_TRUE(IsamOK) << IsamError;
    const std::vector<uint32_t> sizes = WritesIn(faults.Log(), from);
    const size_t writes = sizes.size();
    BTCloseFileBlock(fb);
    for (const bool shortWrite : {true, false}) {
      for (uint32_t nth = 1; nth <= writes; ++nth) {
        SCOPED_TRACE("key length " + std::to_string(keyLength) + ", write " + std::to_string(nth) +
                     " of " + std::to_string(writes) + (shortWrite ? " short" : " refused"));
        Build("FB", contents);
        fb = Open("FB");
        ASSERT_NE(fb, nullptr) << IsamError;
        if (shortWrite) {
          faults.ShortWrite(nth, static_cast<uint16_t>(sizes[nth - 1] / 2));
        } else {
          faults.FailRequest(RequestKind::Write, nth, DosWriteFault);
        }
        RunChange(fb, c);
        faults.ClearFaults();
        EXPECT_FALSE(IsamOK);
        EXPECT_EQ(IsamError, shortWrite ? IsamShortWrite : IsamDosFailure);
        std::error_code error;
        const auto size = std::filesystem::file_size(HostName("FB.IX"), error);
        EXPECT_FALSE(error) << error.message();
        EXPECT_EQ(size, (uint64_t(fb->IndexRecordCount) + 1) * uint64_t(fb->IndexRecordSize));
        BTCloseFileBlock(fb);
        EXPECT_TRUE(IsamOK) << IsamError;
        const isamcheck::CheckReport report = Check("FB");
        EXPECT_FALSE(report.Has(isamcheck::FindingKind::IndexFileLength)) << Findings(report);
      }
    }
  }
}

}  // namespace
}  // namespace isam_test
