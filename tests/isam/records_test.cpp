// Data records (BTGetRec, BTGetRecNoLock, BTPutRec, BTRecordLength) and the
// slot allocation that records and index pages share.
#include "isam/records.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "isam/headers.h"
#include "isam/isam.h"
#include "isam/slots.h"
#include "isam/status.h"
#include "tests/isam/fileblock_test_support.h"
#include "tools/isamcheck/disk_format.h"
#include "tools/isamcheck/fileblock_source.h"

namespace isam_test {
namespace {

using platform::RequestKind;
using platform_test::InAnotherProcess;
using platform_test::ReadCalls;
constexpr int32_t Length = 40;

class RecordsTest : public FileBlockEngineTest {
 protected:
  std::vector<uint8_t> Bytes(const std::string& file) const {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(isamcheck::ReadFileBytes(HostName(file), bytes)) << file;
    return bytes;
  }
  std::vector<uint8_t> Slot(const std::string& file, int64_t at, size_t size) const {
    const std::vector<uint8_t> bytes = Bytes(file);
    return std::vector<uint8_t>(bytes.begin() + at,
                                bytes.begin() + at + static_cast<int64_t>(size));
  }
  static std::string Text(const std::vector<uint8_t>& bytes, size_t from, size_t n) {
    return std::string(bytes.begin() + static_cast<int64_t>(from),
                       bytes.begin() + static_cast<int64_t>(from + n));
  }
};

TEST_F(RecordsTest, ReadsRecordsTheHeaderSlotAndPastTheEnd) {
  Build("FB", OneKeyContents(10));
  IsamFileBlock* fb = Open("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  EXPECT_EQ(BTRecordLength(fb), Length);
  std::vector<uint8_t> record(Length + 5, 0xEE);
  BTGetRec(fb, 7, record, false);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(Text(record, 0, 9), std::string("record 7") + '\0');
  EXPECT_EQ(record[Length], 0xEE);  // only the record length is read

  BTGetRec(fb, 0, record, false);  // the header slot, unchecked
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.begin() + Length),
            Slot("FB.DAT", 0, Length));

  // Record 10 cut in half: the part that is there arrives.
  std::filesystem::resize_file(HostName("FB.DAT"), 10 * Length + 5);
  std::fill(record.begin(), record.end(), 0xEE);
  BTGetRecNoLock(fb, 10, record);
  EXPECT_EQ(IsamError, IsamShortRead);
  EXPECT_EQ(Text(record, 0, 5), "recor");
  EXPECT_EQ(record[5], 0xEE);
  BTGetRec(fb, 11, record, true);
  EXPECT_EQ(IsamError, IsamShortRead);
}

// A private fileblock's records are read without a system call each (the
// host maps the data file), in step with the engine's own writes, and a data
// file another program shortens or empties underneath gives what a
// positioned read gives: 10070 for what is gone, never a crash.
TEST_F(RecordsTest, RecordReadsFollowTheEngineAndOtherPrograms) {
  constexpr int Records = 2000;
  Build("FB", OneKeyContents(Records));
  IsamFileBlock* fb = Open("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  std::vector<uint8_t> record(Length);
  auto expectRecord = [&](int32_t refNr, const std::string& text) {
    std::fill(record.begin(), record.end(), 0xEE);
    BTGetRecNoLock(fb, refNr, record);
    ASSERT_TRUE(IsamOK) << refNr << ": " << IsamError;
    EXPECT_EQ(Text(record, 0, text.size() + 1), text + '\0') << refNr;
  };
  for (int32_t refNr = 1; refNr <= Records; ++refNr) {
    expectRecord(refNr, "record " + std::to_string(refNr));
  }
  const long before = ReadCalls();
  for (int32_t refNr = Records; refNr >= 1; refNr -= 3) {
    expectRecord(refNr, "record " + std::to_string(refNr));
  }
  EXPECT_LT(ReadCalls() - before, 20) << "a system call per record";

  // The engine's own writes, over a record and past the end of the file.
  const std::string changed = "changed";
  std::vector<uint8_t> image(Length, 0);
  std::copy(changed.begin(), changed.end(), image.begin());
  BTPutRec(fb, 1000, image, false);
  ASSERT_TRUE(IsamOK) << IsamError;
  expectRecord(1000, changed);
  BTPutRec(fb, Records + 500, image, false);
  ASSERT_TRUE(IsamOK) << IsamError;
  expectRecord(Records + 500, changed);
  BTGetRecNoLock(fb, Records + 200, record);  // the gap the host filled with zeros
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(record, std::vector<uint8_t>(Length, 0));

  // Another program cuts the data file in the middle of record 1500.
  const std::string data = HostName("FB.DAT");
  InAnotherProcess([&] {
    if (::truncate(data.c_str(), 1500 * Length + 17) != 0) ::_exit(1);
  });
  std::fill(record.begin(), record.end(), 0xEE);
  BTGetRecNoLock(fb, 1800, record);
  EXPECT_EQ(IsamError, IsamShortRead);
  std::fill(record.begin(), record.end(), 0xEE);
  BTGetRec(fb, 1500, record, false);
  EXPECT_EQ(IsamError, IsamShortRead);
  EXPECT_EQ(Text(record, 0, 12), "record 1500" + std::string(1, '\0'));
  EXPECT_EQ(record[17], 0xEE) << "nothing past the new end";
  expectRecord(100, "record 100");
  expectRecord(1499, "record 1499");

  // Emptied and written anew with fewer records, as a copy over it does.
  InAnotherProcess([&] {
    const int fd = ::open(data.c_str(), O_WRONLY | O_TRUNC);
    std::vector<uint8_t> fresh(101 * Length, 'x');
    if (fd < 0 || ::write(fd, fresh.data(), fresh.size()) != static_cast<ssize_t>(fresh.size())) {
      ::_exit(1);
    }
    ::close(fd);
  });
  BTGetRecNoLock(fb, 50, record);
  EXPECT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(record, std::vector<uint8_t>(Length, 'x'));
  BTGetRecNoLock(fb, 150, record);
  EXPECT_EQ(IsamError, IsamShortRead);
  BTCloseFileBlock(fb);
}

// Record numbers and buffers that cannot be served are refused before any
// request, with the caller's buffer untouched.
TEST_F(RecordsTest, RefusesRecordNumbersAndBuffersThatDoNotFit) {
  Build("FB", OneKeyContents(10));
  IsamFileBlock* fb = Open("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  enum Op { Get, GetNoLock, Put };
  struct Case {
    Op What;
    int32_t RefNr;
    size_t Buffer;
    int16_t Expected;
  } cases[] = {
      {Get, 3, Length - 1, IsamRecordBufferSmall},
      {GetNoLock, 3, 0, IsamRecordBufferSmall},
      {Put, 3, Length - 1, IsamRecordBufferSmall},
      {Get, -1, Length, IsamRecordNrRange},
      {GetNoLock, INT32_MIN, Length, IsamRecordNrRange},
      {Get, INT32_MAX / Length, Length, IsamRecordNrRange},  // the slot would end past 2 GB
      {Put, -5, Length, IsamRecordNrRange},
      {Put, 0, Length, IsamRecordZero},
      {Put, 0, 1, IsamRecordZero},  // 10130 comes first
  };
  const std::vector<uint8_t> dataBefore = Bytes("FB.DAT");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.What << " " << c.RefNr << " " << c.Buffer);
    std::vector<uint8_t> buffer(c.Buffer, 0xAB);
    faults.ClearLog();
    if (c.What == Get) BTGetRec(fb, c.RefNr, buffer, false);
    if (c.What == GetNoLock) BTGetRecNoLock(fb, c.RefNr, buffer);
    if (c.What == Put) BTPutRec(fb, c.RefNr, buffer, false);
    EXPECT_FALSE(IsamOK);
    EXPECT_EQ(IsamError, c.Expected);
    EXPECT_EQ(buffer, std::vector<uint8_t>(c.Buffer, 0xAB));
    EXPECT_TRUE(faults.Log().empty());
  }
  EXPECT_EQ(Bytes("FB.DAT"), dataBefore);  // the header slot intact
}

TEST_F(RecordsTest, PutRecWritesTheRecordAndCommitsOnlyWithTheDialogFile) {
  for (const bool useDialog : {false, true}) {
    SCOPED_TRACE(useDialog);
    Build("FB", OneKeyContents(10));
    IsamFileBlock* fb = Open("FB", false, useDialog);
    ASSERT_NE(fb, nullptr) << IsamError;
    std::vector<uint8_t> record(Length + 3, 'x');
    faults.ClearLog();
    for (const int32_t refNr : {4, 12}) {  // 12 lies beyond SlotCount and the file
      BTPutRec(fb, refNr, record, false);
      ASSERT_TRUE(IsamOK) << IsamError;
    }
    EXPECT_EQ(faults.Count(RequestKind::Write), 2u);
    EXPECT_EQ(faults.Count(RequestKind::Commit), useDialog ? 2u : 0u);
    EXPECT_FALSE(fb->Modified);
    EXPECT_EQ(fb->KeyDescs[0]->SlotCount, 10);
    EXPECT_EQ(Slot("FB.DAT", 4 * Length, Length), std::vector<uint8_t>(Length, 'x'));
    EXPECT_EQ(std::filesystem::file_size(HostName("FB.DAT")), 13u * Length);
    std::vector<uint8_t> back(Length);
    BTGetRec(fb, 12, back, false);
    EXPECT_EQ(back, std::vector<uint8_t>(Length, 'x'));
    BTCloseFileBlock(fb);
  }
  IsamFileBlock* fb = Open("FB", true);
  ASSERT_NE(fb, nullptr);
  std::vector<uint8_t> record(Length);
  BTPutRec(fb, 1, record, true);
  EXPECT_EQ(IsamError, IsamReadOnlyChange);
}

// A lock on part of a record, held through another handle of the station
// (a private fileblock's files are opened in compatibility mode, which keeps
// other stations out): BTGetRecNoLock reads the record around it when the
// lock covers only its first 4 bytes.
TEST_F(RecordsTest, ReadsAroundALockOnTheRecord) {
  Build("FB", OneKeyContents(10));
  struct Case {
    const char* Name;
    uint32_t LockLength;
    bool ReadOnly;
    int16_t NoLockError;  // BTGetRecNoLock
    int16_t LockError;    // BTGetRec
  } cases[] = {
      {"first 4 bytes locked", 4, false, IsamReadAroundLock, IsamDosFailure},
      {"whole record locked", Length, false, IsamDosFailure, IsamDosFailure},
      {"whole record, read-only fileblock", Length, true, IsamLockConflict, IsamLockConflict},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    IsamFileBlock* fb = Open("FB", c.ReadOnly);
    ASSERT_NE(fb, nullptr) << IsamError;
    uint16_t handle = 0;
    ASSERT_EQ(host.Open("C:\\FB.DAT", platform::AccessReadWrite, handle), platform::DosOk);
    ASSERT_EQ(host.LockRegion(handle, 5 * Length, c.LockLength), platform::DosOk);
    std::vector<uint8_t> record(Length, '#');
    BTGetRecNoLock(fb, 5, record);
    EXPECT_EQ(IsamError, c.NoLockError);
    if (c.NoLockError == IsamReadAroundLock) {
      EXPECT_EQ(Text(record, 0, 4), "####");  // not read
      EXPECT_EQ(Text(record, 4, 4), "rd 5");
    }
    BTGetRec(fb, 5, record, false);
    EXPECT_EQ(IsamError, c.LockError);
    BTGetRecNoLock(fb, 6, record);  // beside the lock
    EXPECT_TRUE(IsamOK) << IsamError;
    EXPECT_EQ(Text(record, 0, 8), "record 6");
    ASSERT_EQ(host.UnlockRegion(handle, 5 * Length, c.LockLength), platform::DosOk);
    ASSERT_EQ(host.Close(handle), platform::DosOk);
    BTGetRec(fb, 5, record, false);
    EXPECT_TRUE(IsamOK) << IsamError;
    BTCloseFileBlock(fb);
  }
}

// The free chains of the data file and of a key.
class SlotsTest : public RecordsTest {
 protected:
  void SetUp() override {
    isamcheck::FileBlockContents contents = OneKeyContents(12);
    std::erase_if(contents.Data.Records,
                  [](const isamcheck::DataRecord& r) { return r.RefNr == 9 || r.RefNr == 4; });
    contents.Keys[0].Items = NumberedItems(80);
    contents.Data.FreeSlots = {9, 4};
    contents.Data.SlotCount = 80;
    contents.Layout.Keys.push_back({30, false});
    Build("FB", contents);
    fb = Open("FB");
    ASSERT_NE(fb, nullptr) << IsamError;
  }
  void TearDown() override { BTCloseFileBlock(fb); }
  int32_t LinkIn(int32_t refNr) const {
    return isamcheck::GetI32(Slot("FB.DAT", int64_t{refNr} * Length, 4), 0);
  }
  IsamKeyDesc& Data() { return *fb->KeyDescs[0]; }
  IsamFileBlock* fb = nullptr;
};

TEST_F(SlotsTest, FreedSlotIsHandedOutFirst) {
  EXPECT_EQ(Data().FreeHead, 9);
  FreeSlot(fb, 0, 5);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(LinkIn(5), 9);
  EXPECT_EQ(Data().FreeHead, 5);
  EXPECT_EQ(Data().FreeCount, 3);
  EXPECT_TRUE(Data().HeaderDirty);
  const std::vector<uint8_t> slot5 = Slot("FB.DAT", 5 * Length, Length);
  EXPECT_EQ(Text(slot5, 4, 4), "rd 5");  // the rest of the slot is not touched

  for (const int32_t expected : {5, 9, 4}) {
    int32_t n = 0;
    AllocSlot(fb, 0, n);
    ASSERT_TRUE(IsamOK) << IsamError;
    EXPECT_EQ(n, expected);
    EXPECT_TRUE(Data().TookFromFreeChain);
  }
  EXPECT_EQ(Data().FreeHead, -1);
  EXPECT_EQ(Data().FreeCount, 0);
  const auto sizeBefore = std::filesystem::file_size(HostName("FB.DAT"));
  int32_t n = 0;
  AllocSlot(fb, 0, n);
  EXPECT_EQ(n, 81);
  EXPECT_FALSE(Data().TookFromFreeChain);
  EXPECT_EQ(std::filesystem::file_size(HostName("FB.DAT")),
            sizeBefore);  // the record's write grows it
}

TEST_F(SlotsTest, KeysGrowTheIndexFileOnePageRecordAtATime) {
  const int32_t recordSize = fb->IndexRecordSize;
  const int32_t records = fb->IndexRecordCount;
  EXPECT_EQ(fb->KeyDescs[2]->SlotCount, 0);  // key 2 is empty
  const auto size = [&] { return std::filesystem::file_size(HostName("FB.IX")); };
  const auto sizeBefore = size();
  ASSERT_EQ(sizeBefore, static_cast<uintmax_t>((records + 1) * recordSize));
  // Patch garbage where the new page record goes: the growth must zero it.
  ASSERT_TRUE(isamcheck::PatchFile(HostName("FB.IX"), sizeBefore,
                                   std::vector<uint8_t>(static_cast<size_t>(recordSize), 0x5A)));
  int32_t n = 0;
  AllocSlot(fb, 1, n);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(n, records + 1);
  EXPECT_EQ(fb->IndexRecordCount, records + 1);
  EXPECT_EQ(size(), sizeBefore + static_cast<uintmax_t>(recordSize));
  EXPECT_EQ(Slot("FB.IX", static_cast<int64_t>(sizeBefore), static_cast<size_t>(recordSize)),
            std::vector<uint8_t>(static_cast<size_t>(recordSize), 0));
  // Key 2 takes page 1, 2, ... inside the page records that exist.
  for (int32_t expected = 1; expected <= records + 1; ++expected) {
    AllocSlot(fb, 2, n);
    ASSERT_TRUE(IsamOK) << IsamError;
    EXPECT_EQ(n, expected);
  }
  EXPECT_EQ(size(), sizeBefore + static_cast<uintmax_t>(recordSize));
  AllocSlot(fb, 2, n);
  EXPECT_EQ(size(), sizeBefore + 2u * static_cast<uintmax_t>(recordSize));
}

TEST_F(SlotsTest, DamagedFreeChainIsRefused) {
  // The sound chain is 9 -> 4 -> end, FreeCount 2.
  struct Case {
    const char* Name;
    int32_t Head;
    int32_t LinkOf9;  // written into slot 9's first 4 bytes
    int32_t LinkOf4 = -1;
    int32_t Count = 2;
  } cases[] = {
      {"head 0", 0, 4},
      {"head -2", -2, 4},
      {"head above SlotCount", 81, 4},
      {"link 0", 9, 0},
      {"link -5", 9, -5},
      {"link above SlotCount", 9, 81},
      {"link naming its own slot", 9, 9},
      // Each of these would hand out a slot that is in use, or one twice.
      {"a loop through two slots", 9, 4, 9},
      {"a loop through two slots, counted", 9, 4, 9, 80},
      {"a loop behind the head", 9, 4, 4},
      {"FreeCount 0 while the head is a slot", 9, 4, -1, 0},
      {"more links than FreeCount", 9, 4, -1, 1},
      {"fewer links than FreeCount", 9, 4, -1, 3},
      {"FreeCount above SlotCount", 9, 4, -1, 81},
      {"a negative FreeCount", 9, 4, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> link(4);
    isamcheck::PutI32(link, 0, c.LinkOf9);
    ASSERT_TRUE(isamcheck::PatchFile(HostName("FB.DAT"), 9 * Length, link));
    isamcheck::PutI32(link, 0, c.LinkOf4);
    ASSERT_TRUE(isamcheck::PatchFile(HostName("FB.DAT"), 4 * Length, link));
    Data().FreeHead = c.Head;
    Data().FreeCount = c.Count;
    Data().HeaderDirty = false;
    int32_t n = -7;
    AllocSlot(fb, 0, n);
    EXPECT_EQ(IsamError, IsamFreeChainDamaged);
    EXPECT_EQ(n, -7);
    EXPECT_EQ(Data().FreeHead, c.Head);
    EXPECT_EQ(Data().FreeCount, c.Count);
    EXPECT_TRUE(Data().HeaderDirty);
    ResetIsamStatus();
  }
  // A loop with a count no file of this size can hold is refused at once,
  // not walked round two thousand million times.
  {
    std::vector<uint8_t> link(4);
    isamcheck::PutI32(link, 0, 4);
    ASSERT_TRUE(isamcheck::PatchFile(HostName("FB.DAT"), 9 * Length, link));
    isamcheck::PutI32(link, 0, 9);
    ASSERT_TRUE(isamcheck::PatchFile(HostName("FB.DAT"), 4 * Length, link));
    const int32_t slotCount = Data().SlotCount;
    Data().FreeHead = 9;
    Data().SlotCount = 0x7FFFFFFF;
    Data().FreeCount = 0x7FFFFFFE;
    faults.ClearLog();
    int32_t n = -7;
    AllocSlot(fb, 0, n);
    EXPECT_EQ(IsamError, IsamFreeChainDamaged);
    EXPECT_EQ(n, -7);
    EXPECT_LT(faults.Count(platform::RequestKind::Read), 3u);
    Data().SlotCount = slotCount;
    ResetIsamStatus();
  }
  // A key's chain is checked the same way.
  fb->KeyDescs[1]->FreeHead = fb->KeyDescs[1]->SlotCount + 1;
  int32_t n = 0;
  AllocSlot(fb, 1, n);
  EXPECT_EQ(IsamError, IsamFreeChainDamaged);
  fb->KeyDescs[1]->FreeHead = -1;
  Data().FreeHead = -1;
}

// A slot freed twice closes a loop; the chain is walked again before the
// next slot is taken, so the slot is not handed out a second time.
TEST_F(SlotsTest, ASlotFreedTwiceIsNeverHandedOutTwice) {
  FreeSlot(fb, 0, 4);  // 4 is on the chain 9 -> 4 already: 4 -> 9 -> 4 -> ...
  ASSERT_TRUE(IsamOK) << IsamError;
  int32_t n = 0;
  std::vector<int32_t> handedOut;
  for (int i = 0; i < 3; ++i) {
    AllocSlot(fb, 0, n);
    if (!IsamOK) break;
    handedOut.push_back(n);
  }
  EXPECT_EQ(IsamError, IsamFreeChainDamaged);
  EXPECT_TRUE(handedOut.empty()) << handedOut.size();
  ResetIsamStatus();
  Data().FreeHead = -1;
  Data().FreeCount = 0;
}

}  // namespace
}  // namespace isam_test
