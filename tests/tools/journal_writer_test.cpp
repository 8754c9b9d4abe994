// The journal writer against the checker's own reading of a dialog file:
// what is written is read back record for record, and a station table is
// one.
#include "tools/isamcheck/journal_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <vector>

#include "tests/tools/temp_dir.h"
#include "tools/isamcheck/dialog_reader.h"
#include "tools/isamcheck/fileblock_builder.h"
#include "tools/isamcheck/fileblock_checker.h"

namespace isamcheck {
namespace {

using isamcheck_test::TempDir;

constexpr int KeyLength = 6;

// A fileblock of two keys (lengths 6 and 1), so that both key numbers and
// the data file's header record can be written.
FileBlockContents TwoKeys() {
  FileBlockContents c;
  c.Layout = {30, {{KeyLength, false}, {1, true}}};
  c.Keys.resize(2);
  return c;
}

DialogInfo ReadBack(const TempDir& dir, const std::vector<uint8_t>& dialog) {
  std::ofstream(dir.Path() / "FB.DIA", std::ios::binary)
      .write(reinterpret_cast<const char*>(dialog.data()),
             static_cast<std::streamsize>(dialog.size()));
  return CheckFileBlock(dir.Name()).Dialog;
}

TEST(JournalWriter, RecordsReadBackAsWritten) {
  TempDir dir;
  ASSERT_TRUE(LoadFileBlock(dir.Name(), TwoKeys()).Ok);
  std::vector<uint8_t> page(static_cast<std::size_t>(PageSize(KeyLength)), 0xEE);
  EncodePage(IndexPage{0x00070003, {{"ABC", 11, 0}, {"ABD", 12, 0}}}, KeyLength, page);
  KeyHeader before;
  before.RootPage = 9;
  before.EntryTotal = 17;
  DataHeader data;
  data.SlotCount = 4;
  const std::vector<std::vector<uint8_t>> records = {
      JournalPageRecord(1, 5, page, KeyLength),
      JournalHeaderRecord(2, EncodeKeyHeader(before), 3),
      JournalHeaderRecord(0, EncodeDataHeader(data), NoFreeLink),
  };
  EXPECT_EQ(records[0].size(), 14u + 2u * (KeyLength + 9));  // nothing of the slot's rest
  const DialogInfo dialog = ReadBack(dir, DialogFileBytes(records));
  ASSERT_EQ(dialog.State, DialogState::Pending);
  const JournalSummary& j = dialog.Journal;
  EXPECT_FALSE(j.Damaged) << j.Damage;
  EXPECT_FALSE(j.CutShort);
  ASSERT_EQ(j.Records.size(), 3u);
  EXPECT_EQ(j.Records[0].Offset, 1);
  EXPECT_EQ(j.Records[0].Tag, 2);  // the page's EntryCount
  EXPECT_EQ(j.Records[0].Key, 1);
  EXPECT_EQ(j.Records[0].PageNr, 5);
  EXPECT_EQ(j.Records[0].LeftChild, 0x00070003);
  EXPECT_EQ(j.Records[1].Offset, 1 + static_cast<int64_t>(records[0].size()));
  EXPECT_EQ(j.Records[1].Tag, HeaderRecordTag);
  EXPECT_EQ(j.Records[1].Key, 2);
  EXPECT_EQ(j.Records[1].Header.RootPage, 9);
  EXPECT_EQ(j.Records[1].Header.EntryTotal, 17);
  EXPECT_EQ(j.Records[1].FreeLink, 3);
  EXPECT_EQ(j.Records[2].Key, 0);
  EXPECT_EQ(j.Records[2].Header.SlotCount, 4);  // the data header, read as a key header
  EXPECT_EQ(j.Records[2].FreeLink, NoFreeLink);
  // LeftChild's high word stands behind the key number too, and the entries
  // are the page's, byte for byte.
  EXPECT_EQ(GetU16(records[0], 4), 0x0007);
  EXPECT_TRUE(std::equal(records[0].begin() + 6, records[0].end() - 8, page.begin() + 6));
}

TEST(JournalWriter, AStationTableIsOneAndItsMarkerEndsAJournal) {
  TempDir dir;
  ASSERT_TRUE(LoadFileBlock(dir.Name(), TwoKeys()).Ok);
  const std::vector<uint8_t> table = StationTableBytes(2, NetUserSlots, 0xFF);
  EXPECT_EQ(table.size(), 2u + (NetUserSlots + 1) * StationSlotLen(2));
  DialogInfo dialog = ReadBack(dir, DialogFileBytes(std::vector<std::vector<uint8_t>>{table}));
  EXPECT_EQ(dialog.State, DialogState::StationTable);
  EXPECT_EQ(dialog.StationUsers, NetUserSlots);

  std::vector<uint8_t> page(static_cast<std::size_t>(PageSize(KeyLength)), 0);
  EncodePage(IndexPage{0, {{"A", 1, 0}}}, KeyLength, page);
  dialog = ReadBack(
      dir, DialogFileBytes(std::vector{JournalPageRecord(1, 1, page, KeyLength), TableMarkerBytes(),
                                       std::vector<uint8_t>(40, 0x5A)}));
  EXPECT_EQ(dialog.Journal.Records.size(), 1u);
  EXPECT_TRUE(dialog.Journal.EndsAtTableMarker);
  EXPECT_FALSE(dialog.Journal.Damaged);
}

}  // namespace
}  // namespace isamcheck
