// The replay of a dialog file left behind, as the open meets it: what each
// kind of record writes back, where the walk stops, and which journals are
// damage (10180, the records staying for a later attempt).
#include "isam/dialog_replay.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "isam/dialog_file.h"
#include "isam/fileblock_locking.h"
#include "isam/isam.h"
#include "isam/slots.h"
#include "tests/isam/fileblock_test_support.h"
#include "tests/isam/key_test_support.h"
#include "tools/isamcheck/dialog_reader.h"
#include "tools/isamcheck/journal_writer.h"

namespace isam_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int KeyLength = 12;
constexpr int32_t FreePage = 4;  // the fixture's one free page

class DialogReplayTest : public FileBlockEngineTest {
 public:  // the cases' journals and damage are built through these
  // Key 1 (length 12): leaves 1 and 2 under root 3, page 4 free.
  void BuildFixture() {
    isamcheck::FileBlockContents contents = OneKeyContents(72, KeyLength);
    contents.Keys[0].Shape = isamcheck::TreeShape{{31, 40}, {{2}}};
    contents.Keys[0].FreePages = {FreePage};
    built = Build("FB", contents);
    ASSERT_TRUE(isamcheck::ReadFileBytes(HostName("FB.IX"), index));
  }

  int64_t PageAt(int32_t page) const { return built.Layout.PageOffset(1, page); }

  // The page record of page `page` as the fixture holds it, under the key
  // number `key`.
  Bytes PageRecord(int32_t page, uint16_t key = 1) const {
    const auto at = static_cast<size_t>(PageAt(page));
    return isamcheck::JournalPageRecord(key, page, std::span(index).subspan(at), KeyLength);
  }

  // A header record with the fixture's header of key 1, under the key
  // number `key`.
  Bytes HeaderRecord(int32_t freeLink, uint16_t key = 1) const {
    return isamcheck::JournalHeaderRecord(key, std::span(index).first(KeyHeaderSize), freeLink);
  }

  void Patch(const std::string& file, int64_t at, const Bytes& bytes) {
    ASSERT_TRUE(isamcheck::PatchFile(HostName(file), at, bytes));
  }

  Bytes FileBytes(const std::string& file) {
    Bytes bytes;
    EXPECT_TRUE(isamcheck::ReadFileBytes(HostName(file), bytes));
    return bytes;
  }

  isamcheck::BuildResult built;
  Bytes index;  // the index file as built
};

TEST_F(DialogReplayTest, WritesBackWhatTheRecordsHoldAndStopsWhereTheyEnd) {
  struct Case {
    const char* Name;
    std::function<Bytes(DialogReplayTest&)> Journal;  // behind the first byte
    std::function<void(DialogReplayTest&)> Damage;    // what the interrupted change left
  };
  const Bytes garbageEntries(200, 0x5A);
  const std::vector<Case> cases = {
      {"length 1: nothing to replay", [](DialogReplayTest&) { return Bytes{}; },
       [](DialogReplayTest&) {}},
      {"a page record writes the page back", [](DialogReplayTest& t) { return t.PageRecord(1); },
       [](DialogReplayTest& t) {
         t.Patch("FB.IX", t.PageAt(1), {40, 0, 0, 0, 0, 0});
       }},
      {"a record cut short is not applied, the ones before are",
       [](DialogReplayTest& t) {
         Bytes j = t.PageRecord(2);
         const Bytes cut = t.PageRecord(1);
         j.insert(j.end(), cut.begin(), cut.end() - 3);
         return j;
       },
       [](DialogReplayTest& t) {
         t.Patch("FB.IX", t.PageAt(2), {31, 0});
       }},
      {"a tag cut short at the end",
       [](DialogReplayTest& t) {
         Bytes j = t.PageRecord(2);
         j.push_back(1);
         return j;
       },
       [](DialogReplayTest& t) {
         t.Patch("FB.IX", t.PageAt(2), {31, 0});
       }},
      {"the table marker ends the journal",
       [&](DialogReplayTest& t) {
         Bytes j = t.PageRecord(1);
         const Bytes marker = isamcheck::TableMarkerBytes();
         j.insert(j.end(), marker.begin(), marker.end());
         j.insert(j.end(), garbageEntries.begin(), garbageEntries.end());
         return j;
       },
       [](DialogReplayTest& t) {
         t.Patch("FB.IX", t.PageAt(1), {3, 0});
       }},
      {"a header record with FreeLink -2 writes the header and no page",
       [](DialogReplayTest& t) { return t.HeaderRecord(NoFreeLink); },
       [](DialogReplayTest& t) {
         t.Patch("FB.IX", 22, {99, 0, 0, 0});
       }},
      {"a header record with a link repairs the free page it names",
       [](DialogReplayTest& t) { return t.HeaderRecord(NoFreeSlot); },
       [](DialogReplayTest& t) {
         t.Patch("FB.IX", t.PageAt(FreePage), {7, 0, 1, 0});         // a new page's contents
         t.Patch("FB.IX", 0, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});  // FreeHead -1, FreeCount 0
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BuildFixture();
    const IndexSnapshot before = TakeSnapshot(HostName("FB"));
    c.Damage(*this);
    Bytes journal = {0};
    const Bytes records = c.Journal(*this);
    journal.insert(journal.end(), records.begin(), records.end());
    platform_test::WriteHostFile(HostName("FB.DIA"), std::string(journal.begin(), journal.end()));

    faults.ClearLog();
    IsamFileBlock* fb = Open("FB");
    ASSERT_NE(fb, nullptr) << IsamError;
    BTCloseFileBlock(fb);
    ASSERT_TRUE(IsamOK) << IsamError;
    EXPECT_FALSE(fs::exists(HostName("FB.DIA")));  // replayed, then removed by the private open
    EXPECT_EQ(FileBytes("FB.IX"), index);
    EXPECT_TRUE(TakeSnapshot(HostName("FB")) == before);
    const isamcheck::CheckReport report = Check("FB");
    EXPECT_TRUE(report.AllHold()) << Findings(report);
  }
}

// A power loss can leave the dialog file longer than what reached the disk,
// the rest zeros (some file systems lengthen a file before its data). The
// complete records before such a tail are replayed and the tail ends the
// journal, at every record boundary and wherever inside a record it begins;
// the index is then exactly as after the records before the tail alone.
TEST_F(DialogReplayTest, AnAllZeroTailEndsTheJournal) {
  BuildFixture();
  // The journal of a change of all three pages and the header; the root
  // (page 3) is an inner page, so its LeftChild is not 0.
  std::vector<Bytes> records = {PageRecord(3), PageRecord(1), PageRecord(2),
                                HeaderRecord(NoFreeLink)};
  std::vector<size_t> starts;  // of each record, in the dialog file
  Bytes journal = {0};
  for (const Bytes& r : records) {
    starts.push_back(journal.size());
    journal.insert(journal.end(), r.begin(), r.end());
  }
  starts.push_back(journal.size());
  // What the interrupted change left in the index: every page and the header changed.
  const auto damage = [&] {
    BuildFixture();
    for (int32_t page : {1, 2, 3}) Patch("FB.IX", PageAt(page), {5, 0, 9, 0, 0, 0});
    Patch("FB.IX", 22, {99, 0, 0, 0});
  };
  // The index after the first `bytes` bytes of the journal alone.
  const auto replayed = [&](size_t bytes) {
    damage();
    platform_test::WriteHostFile(HostName("FB.DIA"),
                                 std::string(journal.begin(), journal.begin() + bytes));
    IsamFileBlock* fb = Open("FB");
    EXPECT_NE(fb, nullptr) << IsamError;
    BTCloseFileBlock(fb);
    return FileBytes("FB.IX");
  };
  struct Tail {
    size_t Start;         // where the zeros begin, in the dialog file
    size_t Kept;          // journal bytes whose records are applied
    size_t MinZeros = 1;  // fewer zeros leave the record cut short by the end instead
  };
  std::vector<Tail> tails;
  for (size_t r = 0; r < records.size(); ++r) {
    const size_t at = starts[r];
    const size_t end = starts[r + 1];
    tails.push_back({at, at});  // at the record boundary
    // Inside the record: in its tag, its key number, its entries, its
    // trailer, and (the root's) LeftChild.
    for (size_t inside : {at + 1, at + 3, (at + end) / 2, end - 8}) {
      if (inside > at && inside < end) tails.push_back({inside, at});
    }
  }
  // A LeftChild of 0 is an inner page's cut short; a leaf's is whole.
  tails.push_back({starts[1] - 4, starts[0]});
  tails.push_back({starts[2] - 4, starts[2], 4});
  tails.push_back({journal.size(), journal.size()});  // behind the last record
  std::map<size_t, Bytes> expected;
  for (const Tail& t : tails) {
    if (!expected.contains(t.Kept)) expected[t.Kept] = replayed(t.Kept);
  }
  for (const Tail& t : tails) {
    for (size_t zeros : {size_t{1}, size_t{2}, size_t{9}, size_t{700}}) {
      if (zeros < t.MinZeros) continue;
      SCOPED_TRACE("zeros from " + std::to_string(t.Start) + ", " + std::to_string(zeros));
      damage();
      Bytes file(journal.begin(), journal.begin() + static_cast<long>(t.Start));
      file.insert(file.end(), zeros, 0);
      platform_test::WriteHostFile(HostName("FB.DIA"), std::string(file.begin(), file.end()));
      // The independent reading agrees: a journal to replay, not damage.
      const isamcheck::CheckReport pending = Check("FB");
      EXPECT_FALSE(pending.Dialog.Journal.Damaged) << pending.Dialog.Journal.Damage;
      IsamFileBlock* fb = Open("FB");
      ASSERT_NE(fb, nullptr) << IsamError;
      BTCloseFileBlock(fb);
      ASSERT_TRUE(IsamOK) << IsamError;
      EXPECT_EQ(FileBytes("FB.IX"), expected[t.Kept]);
      EXPECT_FALSE(fs::exists(HostName("FB.DIA")));  // replayed, then removed by the private open
    }
  }
  // The whole journal restores the fixture as built.
  EXPECT_EQ(expected[journal.size()], index);
}

TEST_F(DialogReplayTest, DamagedJournalsFailTheOpenAndStay) {
  struct Case {
    const char* Name;
    std::function<Bytes(DialogReplayTest&)> Journal;
  };
  const auto withTag = [](uint16_t tag) {
    return [tag](DialogReplayTest&) {
      Bytes j(2 + 40, 0);
      isamcheck::PutU16(j, isamcheck::RecordTagAt, tag);
      return j;
    };
  };
  // A header record of the fixture's header with the field at `at` of the
  // header image set to `value`.
  const auto header = [](size_t at, int32_t value, int32_t freeLink = NoFreeLink) {
    return [=](DialogReplayTest& t) {
      Bytes j = t.HeaderRecord(freeLink);
      isamcheck::PutI32(j, isamcheck::RecordHeaderAt + at, value);
      return j;
    };
  };
  const std::vector<Case> cases = {
      // A tag of 0 with nothing but zeros behind it ends the journal (a
      // tail that never reached the disk); with anything else it is damage.
      {"tag 0 followed by a byte that is not 0",
       [](DialogReplayTest&) {
         Bytes j(2 + 40, 0);  // the tag and 40 bytes of 0
         j.push_back(1);
         return j;
       }},
      {"tag 63", withTag(63)},
      {"tag 999", withTag(999)},
      {"a page record of key 2 in a fileblock of one key",
       [](DialogReplayTest& t) { return t.PageRecord(1, 2); }},
      {"a page record of key 0", [](DialogReplayTest& t) { return t.PageRecord(1, 0); }},
      // (Followed by a record: page number and LeftChild 0 up to the end of
      // the file would be a tail that never reached the disk.)
      {"a page record of page 0",
       [](DialogReplayTest& t) {
         Bytes j = t.PageRecord(1);
         for (int i = 0; i < 4; ++i) j[j.size() - 8 + i] = 0;
         const Bytes header = t.HeaderRecord(NoFreeLink);
         j.insert(j.end(), header.begin(), header.end());
         return j;
       }},
      {"a page record of a page past SlotCount",
       [](DialogReplayTest& t) {
         Bytes j = t.PageRecord(1);
         j[j.size() - 8] = 9;
         return j;
       }},
      {"a header record of key 2",
       [](DialogReplayTest& t) { return t.HeaderRecord(NoFreeLink, 2); }},
      {"a header record with another page size", header(12, DiskPageSize(13))},
      {"a header record with a negative SlotCount", header(8, -1)},
      {"a header record whose root lies past SlotCount", header(16, 5)},
      {"a header record whose link lies past SlotCount", header(0, FreePage, 77)},
      {"a link for a chain that is empty", header(0, NoFreeSlot, NoFreeSlot)},
      {"a header record of the data file with another key count",
       [](DialogReplayTest& t) {
         Bytes data = t.FileBytes("FB.DAT");
         data[16] = 3;  // KeyCount
         return isamcheck::JournalHeaderRecord(0, std::span(data).first(21), NoFreeLink);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BuildFixture();
    Bytes journal = {0};
    const Bytes records = c.Journal(*this);
    journal.insert(journal.end(), records.begin(), records.end());
    platform_test::WriteHostFile(HostName("FB.DIA"), std::string(journal.begin(), journal.end()));
    for (bool useDialog : {false, true}) {
      IsamFileBlock* fb = nullptr;
      BTOpenFileBlock(fb, DosName("FB"), false, false, useDialog, false);
      EXPECT_EQ(IsamError, IsamReplayFailed);
      EXPECT_EQ(fb, nullptr);
      EXPECT_EQ(FileBytes("FB.DIA"), journal);  // left for a later attempt
    }
    EXPECT_EQ(FileBytes("FB.IX"), index);
  }
}

// A journal in memory replayed into a fileblock in use: the pages it held
// are dropped, so the session sees the restored index at once.
TEST_F(DialogReplayTest, ReplayDropsThePagesOfTheSession) {
  BuildFixture();
  const IndexSnapshot snapshot = TakeSnapshot(HostName("FB"));
  IsamFileBlock* fb = Open("FB", false, true);
  ASSERT_NE(fb, nullptr) << IsamError;
  const WalkResult before = WalkKey(fb, 1);
  // A change, then its journal put back by hand: the before-images of the
  // pages the change wrote and the header record.
  BTAddKey(fb, 1, 500, "K00010a");
  ASSERT_TRUE(IsamOK) << IsamError;
  Bytes journal = {0};
  for (const Bytes& r : {PageRecord(1), HeaderRecord(NoFreeLink)}) {
    journal.insert(journal.end(), r.begin(), r.end());
  }
  BTClearKey(fb, 1);
  (void)WalkKey(fb, 1);  // the changed page is in the pool
  platform_test::WriteHostFile(HostName("FB.DIA"), std::string(journal.begin(), journal.end()));
  ReplayDialog(fb);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(fs::file_size(HostName("FB.DIA")), 1u);
  EXPECT_EQ(BTUsedKeys(fb, 1), 72);
  BTClearKey(fb, 1);
  EXPECT_TRUE(WalkKey(fb, 1).Entries == before.Entries);
  BTCloseFileBlock(fb);
  ASSERT_TRUE(IsamOK) << IsamError;
  // The slot of page 1 still holds the added entry's bytes behind the 31
  // entries it counts; they carry no meaning.
  EXPECT_TRUE(TakeSnapshot(HostName("FB")) == snapshot);
}

// What a call journals: the before-image of every existing page it changes,
// once, in the order of the first changes, and one header record, placed
// where the rules put it. The reset at the end is held back (the power
// fails at that write) so that the records can be read.
TEST_F(DialogReplayTest, JournalOfOneCall) {
  struct Case {
    const char* Name;
    isamcheck::TreeShape Shape;
    int Entries;
    bool Add;
    std::string Text;
    int16_t Error;
    std::vector<int32_t> Records;  // page numbers, HeaderMarker for the header record
  } cases[] = {
      {"a split: the leaf, the header with the new page, the parent",
       {{31, 62, 62}, {{3}}},
       157,
       true,
       "K00035a",
       0,
       {2, HeaderMarker, 4}},
      {"a redistribution: the leaf, the parent, the neighbour, then the header",
       {{62, 31}, {{2}}},
       94,
       true,
       "K00010a",
       0,
       {1, 3, 2, HeaderMarker}},
      {"an entry already there: the header alone",
       {{31, 31}, {{2}}},
       63,
       true,
       "K00005",
       IsamEntryPresent,
       {HeaderMarker}},
      {"a merge: the header first, the leaf, the parent, the neighbour",
       {{31, 31, 31}, {{3}}},
       95,
       false,
       "K00005",
       0,
       {HeaderMarker, 1, 4, 2}},
      {"an entry not there: the header alone",
       {{31, 31}, {{2}}},
       63,
       false,
       "K00005a",
       IsamEntryNotFound,
       {HeaderMarker}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    isamcheck::FileBlockContents contents = OneKeyContents(c.Entries, KeyLength);
    contents.Keys[0].Shape = c.Shape;
    contents.Dialog = isamcheck::DialogContent::Idle;
    uint32_t writes = 0;
    for (bool holdReset : {false, true}) {
      Build("FB", contents);
      IsamFileBlock* fb = Open("FB", false, true);
      ASSERT_NE(fb, nullptr) << IsamError;
      const size_t from = faults.Log().size();
      if (holdReset) faults.PowerLoss(writes);
      if (c.Add) {
        BTAddKey(fb, 1, 500, c.Text);
      } else {
        BTDeleteKey(fb, 1, 500, c.Text);
      }
      EXPECT_EQ(IsamError, c.Error);
      faults.ClearFaults();
      if (!holdReset) {
        writes = static_cast<uint32_t>(WritesIn(faults.Log(), from).size());
        EXPECT_EQ(fs::file_size(HostName("FB.DIA")), 1u);
      } else {
        const isamcheck::FileBlockSource source = isamcheck::OpenFileBlockSource(HostName("FB"));
        const isamcheck::DialogInfo dialog =
            isamcheck::ReadDialogInfo(source, isamcheck::ReadFileBlockInfo(source));
        ASSERT_EQ(dialog.State, isamcheck::DialogState::Pending);
        EXPECT_FALSE(dialog.Journal.Damaged || dialog.Journal.CutShort);
        std::vector<int32_t> records;
        for (const isamcheck::JournalRecord& r : dialog.Journal.Records) {
          records.push_back(r.Tag == HeaderRecordTag ? HeaderMarker : r.PageNr);
          if (r.Tag == HeaderRecordTag) {
            EXPECT_EQ(r.FreeLink, NoFreeLink);
          }
        }
        EXPECT_EQ(records, c.Records);
      }
      BTCloseFileBlock(fb);
      ASSERT_TRUE(IsamOK) << IsamError;
    }
  }
}

}  // namespace
}  // namespace isam_test
