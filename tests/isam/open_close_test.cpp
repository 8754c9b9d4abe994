// Opening and closing fileblocks: the sequences, the refusals of damaged or
// unsaved fileblocks, the dialog file's fate, and the staged clean-up that
// leaves nothing open or allocated after a failure.
#include "isam/open_close.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "isam/engine_state.h"
#include "isam/headers.h"
#include "isam/isam.h"
#include "platform/runtime.h"
#include "tests/isam/fileblock_test_support.h"
#include "tools/isamcheck/disk_format.h"
#include "tools/isamcheck/fileblock_source.h"

namespace isam_test {
namespace {

namespace fs = std::filesystem;
using isamcheck::DialogContent;
using platform::RequestKind;

class OpenCloseTest : public FileBlockEngineTest {
 protected:
  void Patch(const std::string& file, int64_t offset, std::vector<uint8_t> bytes) {
    ASSERT_TRUE(isamcheck::PatchFile(HostName(file), offset, bytes)) << file;
  }
  static std::vector<uint8_t> I32(int32_t v) {
    std::vector<uint8_t> bytes(4);
    isamcheck::PutI32(bytes, 0, v);
    return bytes;
  }
  bool Exists(const std::string& file) const { return fs::exists(HostName(file)); }
  std::vector<uint8_t> Bytes(const std::string& file) const {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(isamcheck::ReadFileBytes(HostName(file), bytes)) << file;
    return bytes;
  }
  int OpenCount() const {
    int n = 0;
    for (const OpenFileBlockEntry* e = Engine.OpenFileBlocks; e != nullptr; e = e->Next) ++n;
    return n;
  }
  // A fileblock reference no open may change unless it succeeds.
  IsamFileBlock untouchedRecord;
  IsamFileBlock* const Untouched = &untouchedRecord;
};

TEST_F(OpenCloseTest, OpenAndCloseLeaveNothingBehind) {
  Build("FB", OneKeyContents(10));
  const uint32_t before = Heap().MemAvail();
  IsamFileBlock* fb = Open("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  EXPECT_EQ(fb->Signature, FileBlockSignature);
  EXPECT_EQ(OpenCount(), 1);
  EXPECT_EQ(fb->KeyCount, 1);
  EXPECT_EQ(fb->IndexRecordSize, DiskPageSize(12));
  EXPECT_EQ(fb->KeyDescs[1]->KeyLength, 12);
  EXPECT_FALSE(fb->KeyDescs[1]->PathValid);
  EXPECT_LT(Heap().MemAvail(), before);
  EXPECT_EQ(OpenHandles(), 2);  // data and index file

  BTCloseFileBlock(fb);
  EXPECT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(fb, nullptr);
  EXPECT_EQ(OpenCount(), 0);
  EXPECT_EQ(OpenHandles(), 0);
  EXPECT_EQ(Heap().MemAvail(), before);
  EXPECT_FALSE(Exists("FB.DIA"));
  EXPECT_TRUE(Check("FB").AllHold());

  BTCloseFileBlock(fb);  // the same reference again
  EXPECT_EQ(IsamError, IsamNoFileBlock);
}

// Each damaged or unsaved fileblock is refused with its number, and the
// failed open leaves nothing open or allocated and the reference as it was.
TEST_F(OpenCloseTest, RefusesDamagedAndUnsavedFileBlocks) {
  struct Case {
    const char* Name;
    std::function<void()> Damage;
    int16_t Expected;
  };
  const std::vector<Case> cases = {
      {"update mark set", [&] { Patch("FB.DAT", 20, {1}); }, IsamIndexNotOpen},
      {"11 keys", [&] { Patch("FB.DAT", 16, {11}); }, IsamTooManyKeys},
      {"key count byte 0xFF", [&] { Patch("FB.DAT", 16, {0xFF}); }, IsamTooManyKeys},
      {"page size 564 (length 0)", [&] { Patch("FB.IX", 12, I32(564)); }, IsamBadKeyLength},
      {"page size 2486 (length 31)", [&] { Patch("FB.IX", 12, I32(2486)); }, IsamBadKeyLength},
      {"page size 627", [&] { Patch("FB.IX", 12, I32(627)); }, IsamBadPageSize},
      {"page size -56", [&] { Patch("FB.IX", 12, I32(-56)); }, IsamBadKeyLength},
      {"second key's page size 0", [&] { Patch("FB.IX", 1308 + 12, I32(0)); }, IsamBadPageSize},
      {"record length 20", [&] { Patch("FB.DAT", 12, I32(20)); }, IsamHeaderDamaged},
      {"record length -1", [&] { Patch("FB.DAT", 12, I32(-1)); }, IsamHeaderDamaged},
      {"data SlotCount -1", [&] { Patch("FB.DAT", 8, I32(-1)); }, IsamHeaderDamaged},
      {"key SlotCount -1", [&] { Patch("FB.IX", 8, I32(-1)); }, IsamHeaderDamaged},
      {"index file missing", [&] { fs::remove(HostName("FB.IX")); }, IsamIndexNotOpen},
      {"data file missing", [&] { fs::remove(HostName("FB.DAT")); }, IsamFileNotFound},
      {"data file of 10 bytes", [&] { fs::resize_file(HostName("FB.DAT"), 10); }, IsamShortRead},
      {"index too short for key 2", [&] { fs::resize_file(HostName("FB.IX"), 1310); },
       IsamShortRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    isamcheck::FileBlockContents contents = OneKeyContents(5);
    contents.Layout.Keys.push_back({30, true});
    Build("FB", contents);
    c.Damage();
    faults.ClearLog();
    const uint32_t before = Heap().MemAvail();
    IsamFileBlock* fb = Untouched;
    BTOpenFileBlock(fb, DosName("FB"), false, false, false, false);
    EXPECT_FALSE(IsamOK);
    EXPECT_EQ(IsamError, c.Expected);
    EXPECT_EQ(fb, Untouched);
    EXPECT_EQ(OpenHandles(), 0);
    EXPECT_EQ(OpenCount(), 0);
    EXPECT_EQ(Heap().MemAvail(), before);
  }
}

TEST_F(OpenCloseTest, AcceptsKeyLengthsOneToThirtyAndNoKeys) {
  isamcheck::FileBlockContents contents = OneKeyContents(5, 1);
  contents.Keys[0].Items = {{"a", 1}, {"b", 2}};
  contents.Layout.Keys.push_back({30, false});
  Build("FB", contents);
  IsamFileBlock* fb = Open("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  EXPECT_EQ(fb->KeyDescs[1]->KeyLength, 1);
  EXPECT_EQ(fb->KeyDescs[2]->KeyLength, 30);
  EXPECT_EQ(fb->KeyDescs[2]->KeyOffset, 626);
  EXPECT_EQ(fb->IndexRecordSize, 626 + 2424);
  BTCloseFileBlock(fb);

  // Without keys there is no index file at all.
  isamcheck::FileBlockContents noKeys = OneKeyContents(5);
  noKeys.Layout.Keys.clear();
  noKeys.Keys.clear();
  Build("NK", noKeys);
  ASSERT_FALSE(Exists("NK.IX"));
  faults.ClearLog();
  fb = Open("NK");
  ASSERT_NE(fb, nullptr) << IsamError;
  EXPECT_EQ(fb->KeyCount, 0);
  EXPECT_EQ(OpenHandles(), 1);
  std::vector<uint8_t> record(40);
  BTGetRec(fb, 3, record, false);
  EXPECT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(std::string(record.begin(), record.begin() + 8), "record 3");
  BTCloseFileBlock(fb);
  EXPECT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(OpenHandles(), 0);
}

// What the open does with the dialog file, by the open's arguments and
// what was there.
TEST_F(OpenCloseTest, DialogFileByArgumentsAndContents) {
  enum class Left { None, Idle, Table, Records };
  struct Case {
    const char* Name;
    Left Before;
    bool ReadOnly, UseDialog, Shared;
    int16_t Expected;
    bool DialogAfter;     // the dialog file exists after the open
    bool DialogKeptOpen;  // ... and stays open with the fileblock
  } cases[] = {
      {"private, none", Left::None, false, false, false, 0, false, false},
      {"private, idle one left behind", Left::Idle, false, false, false, 0, false, false},
      {"private, station table left behind", Left::Table, false, false, false, 0, false, false},
      {"private read-only, idle one", Left::Idle, true, false, false, 0, true, false},
      {"read-only, records to replay", Left::Records, true, false, false, IsamDialogReadOnly, true,
       false},
      {"read-only, station table", Left::Table, true, false, false, 0, true, false},
      {"writable, records to replay", Left::Records, false, false, false, 0, false, false},
      {"dialog, none", Left::None, false, true, false, 0, true, true},
      {"dialog, idle one", Left::Idle, false, true, false, 0, true, true},
      {"dialog asked read-only", Left::None, true, true, false, 0, false, false},
      {"shared, none", Left::None, false, false, true, 0, true, true},
      {"shared, idle one", Left::Idle, false, false, true, 0, true, true},
      {"shared, station table", Left::Table, false, false, true, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    isamcheck::FileBlockContents contents = OneKeyContents(5);
    contents.Dialog = c.Before == Left::Idle    ? DialogContent::Idle
                      : c.Before == Left::Table ? DialogContent::StationTable
                                                : DialogContent::None;
    contents.StationUsers = 0;  // MaxUsers without network
    Build("FB", contents);
    const std::vector<uint8_t> journal = {0, 0xE8, 0x03, 1, 0, 9, 9};  // a header record begun
    if (c.Before == Left::Records) {
      platform_test::WriteHostFile(HostName("FB.DIA"), std::string(journal.begin(), journal.end()));
    }
    faults.ClearLog();
    const uint32_t before = Heap().MemAvail();
    IsamFileBlock* fb = nullptr;
    BTOpenFileBlock(fb, DosName("FB"), c.ReadOnly, false, c.UseDialog, c.Shared);
    EXPECT_EQ(IsamError, c.Expected);
    EXPECT_EQ(Exists("FB.DIA"), c.DialogAfter);
    if (c.Before == Left::Records && c.Expected != 0) {
      EXPECT_EQ(Bytes("FB.DIA"), journal);  // left for a replay
    }
    if (c.Expected != 0) {
      EXPECT_EQ(fb, nullptr);
      EXPECT_EQ(OpenHandles(), 0);
      EXPECT_EQ(Heap().MemAvail(), before);
      continue;
    }
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb->DialogActive, c.UseDialog && !c.ReadOnly);
    EXPECT_EQ(fb->DialogFile.Handle != NoHandle, c.DialogKeptOpen);
    EXPECT_EQ(OpenHandles(), 2 + (c.DialogKeptOpen ? 1 : 0));
    if (c.DialogKeptOpen) {
      // Without a network a shared fileblock's station table has slot 0 alone.
      EXPECT_EQ(fs::file_size(HostName("FB.DIA")), c.Shared ? 4u : 1u);
    }
    BTCloseFileBlock(fb);
    EXPECT_TRUE(IsamOK) << IsamError;
    EXPECT_EQ(OpenHandles(), 0);
    EXPECT_EQ(Heap().MemAvail(), before);
    EXPECT_EQ(Exists("FB.DIA"), c.DialogAfter);
  }
}

// A name so long that cutting makes two of the three file names one file
// (62 characters: data and dialog file "….D"; 63: "….", 64 or more: the
// cut base for all three) is refused before any file is touched: opening
// the data file as a dialog file would replay it as a journal, and a
// private open with the dialog file would cut it to one byte.
TEST_F(OpenCloseTest, NamesCutIntoOneFileAreRefused) {
  struct Case {
    size_t BaseLength;  // the fileblock name "C:\..." without extension
    const char* DataSuffix;
    const char* IndexSuffix;
  } cases[] = {{62, ".D", ".I"}, {63, ".", "."}, {70, "", ""}};
  Build("FB", OneKeyContents(40));
  const std::vector<uint8_t> data = Bytes("FB.DAT");
  const std::vector<uint8_t> index = Bytes("FB.IX");
  for (const Case& c : cases) {
    const std::string base(c.BaseLength - 3, 'Z');  // behind "C:\"
    const std::string cut = base.substr(0, std::min<size_t>(base.size(), 61));
    for (bool useDialog : {false, true}) {
      SCOPED_TRACE(std::to_string(c.BaseLength) + (useDialog ? ", dialog file" : ""));
      fs::remove_all(HostName(""));
      fs::create_directory(HostName(""));
      const std::string dataFile = cut + c.DataSuffix;
      const std::string indexFile = cut + c.IndexSuffix;
      platform_test::WriteHostFile(HostName(indexFile), std::string(index.begin(), index.end()));
      platform_test::WriteHostFile(HostName(dataFile), std::string(data.begin(), data.end()));
      IsamFileBlock* fb = Untouched;
      BTOpenFileBlock(fb, DosName(base), false, false, useDialog, false);
      EXPECT_EQ(IsamError, IsamPathNotFound);
      EXPECT_EQ(fb, Untouched);
      EXPECT_EQ(Bytes(dataFile), data);
      EXPECT_EQ(std::distance(fs::directory_iterator(HostName("")), fs::directory_iterator()),
                dataFile == indexFile ? 1 : 2);
      EXPECT_EQ(OpenHandles(), 0);
    }
  }
}

TEST_F(OpenCloseTest, SameNameTwiceGivesTwoFileBlocks) {
  Build("FB", OneKeyContents(10));
  IsamFileBlock* first = Open("FB", true);
  IsamFileBlock* second = Open("FB", true);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  ASSERT_EQ(OpenCount(), 2);
  EXPECT_EQ(Engine.OpenFileBlocks->FileBlock, first);  // in the order of opening
  EXPECT_EQ(Engine.OpenFileBlocks->Next->FileBlock, second);
  WalkResult a = WalkKey(first, 1, 3);
  WalkResult b = WalkKey(second, 1, 1);
  EXPECT_EQ(a.Entries.back().RefNr, 3);
  EXPECT_EQ(b.Entries.back().RefNr, 1);  // positions of their own
  BTCloseFileBlock(first);
  EXPECT_EQ(OpenCount(), 1);
  EXPECT_EQ(Engine.OpenFileBlocks->FileBlock, second);
  BTCloseFileBlock(second);
  EXPECT_EQ(OpenCount(), 0);
}

TEST_F(OpenCloseTest, UpdateMarkFollowsChangeAndClose) {
  Build("FB", OneKeyContents(10));
  IsamFileBlock* fb = Open("FB");
  ASSERT_NE(fb, nullptr);
  faults.ClearLog();
  MarkModified(fb);
  MarkModified(fb);  // once per open
  EXPECT_TRUE(fb->Modified);
  EXPECT_EQ(faults.Count(RequestKind::Write), 1u);
  EXPECT_EQ(Bytes("FB.DAT")[20], 1);
  // A program stopped now leaves the mark: the fileblock is not opened again.
  IsamFileBlock* other = nullptr;
  BTOpenFileBlock(other, DosName("FB"), true, false, false, false);
  EXPECT_EQ(IsamError, IsamIndexNotOpen);
  BTCloseFileBlock(fb);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(Bytes("FB.DAT")[20], 0);
  EXPECT_TRUE(Check("FB").AllHold());
  fb = Open("FB");
  EXPECT_NE(fb, nullptr) << IsamError;
}

// A change whose mark cannot be written changes nothing; the next change
// writes the mark before it goes on, so that a program stopped after it
// leaves a fileblock that is refused.
TEST_F(OpenCloseTest, UpdateMarkThatCouldNotBeWrittenIsWrittenByTheNextChange) {
  Build("FB", OneKeyContents(10));
  IsamFileBlock* fb = Open("FB");
  ASSERT_NE(fb, nullptr);
  faults.FailRequest(RequestKind::Write, 1, 29);
  BTAddKey(fb, 1, 11, "K00011");
  EXPECT_EQ(IsamError, IsamDosFailure);
  EXPECT_EQ(Bytes("FB.DAT")[20], 0);
  EXPECT_EQ(BTUsedKeys(fb, 1), 10);
  BTAddKey(fb, 1, 12, "K00012");
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(Bytes("FB.DAT")[20], 1);
  BTCloseFileBlock(fb);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(Bytes("FB.DAT")[20], 0);
}

TEST_F(OpenCloseTest, CloseOfARecordNotInTheList) {
  Build("FB", OneKeyContents(3));
  IsamFileBlock* fb = Open("FB");
  ASSERT_NE(fb, nullptr);
  IsamFileBlock copy = *fb;  // a record with the signature, not an open fileblock
  IsamFileBlock* ref = &copy;
  BTCloseFileBlock(ref);
  EXPECT_EQ(IsamError, IsamNotOpen);
  EXPECT_EQ(ref, &copy);
  EXPECT_EQ(OpenCount(), 1);
}

// A close whose write-back fails leaves the fileblock open with the error;
// one whose file close fails reports 10160 and releases it all the same.
TEST_F(OpenCloseTest, FailuresOfTheClose) {
  Build("FB", OneKeyContents(3));
  IsamFileBlock* fb = Open("FB");
  ASSERT_NE(fb, nullptr);
  faults.FailRequest(RequestKind::Write, 1, 5);
  BTCloseFileBlock(fb);
  EXPECT_EQ(IsamError, IsamDosFailure);
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(OpenCount(), 1);
  const uint32_t before = Heap().MemAvail();
  faults.FailRequest(RequestKind::Close, 1, 6);
  BTCloseFileBlock(fb);
  EXPECT_EQ(IsamError, IsamCloseFailed);
  EXPECT_EQ(fb, nullptr);
  EXPECT_EQ(OpenCount(), 0);
  EXPECT_GT(Heap().MemAvail(), before);
}

TEST_F(OpenCloseTest, ExitClosesEveryFileBlockAndReportsTheFirstFailure) {
  Build("A", OneKeyContents(3));
  Build("B", OneKeyContents(4));
  IsamFileBlock* a = Open("A");
  IsamFileBlock* b = Open("B");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  MarkModified(a);
  MarkModified(b);
  // The data header of A cannot be written: A stays open, B is closed.
  faults.FailRequest(RequestKind::Write, 1, 5);
  BTExitIsam();
  EXPECT_EQ(IsamError, IsamDosFailure);
  EXPECT_TRUE(Engine.EngineReady);
  ASSERT_EQ(OpenCount(), 1);
  EXPECT_EQ(Engine.OpenFileBlocks->FileBlock, a);
  EXPECT_EQ(Bytes("B.DAT")[20], 0);
  BTExitIsam();
  EXPECT_TRUE(IsamOK) << IsamError;
  EXPECT_FALSE(Engine.EngineReady);
  EXPECT_EQ(OpenHandles(), 0);
  EXPECT_EQ(Bytes("A.DAT")[20], 0);
}

TEST_F(OpenCloseTest, ExitHookClosesWhatIsOpen) {
  const platform::ExitProcedure exitBefore = platform::GetExitProc();
  BTExitIsam();
  StartIsamModule();
  ASSERT_EQ(BTInitIsam(NetNone, MinimalPool, 0), 8);
  Build("FB", OneKeyContents(3));
  IsamFileBlock* fb = Open("FB");
  ASSERT_NE(fb, nullptr);
  MarkModified(fb);
  platform::RunExitChain();
  EXPECT_EQ(OpenCount(), 0);
  EXPECT_EQ(OpenHandles(), 0);
  EXPECT_EQ(Bytes("FB.DAT")[20], 0);
  EXPECT_EQ(platform::GetExitProc(), exitBefore);
}

}  // namespace
}  // namespace isam_test
