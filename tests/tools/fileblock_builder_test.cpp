// Building fileblocks: the bytes written, read back independently of the
// tools' own readers where it matters, trees of one to three levels with
// exact page counts, free chains, explicit page numbers and refusals.
#include "tools/isamcheck/fileblock_builder.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/temp_dir.h"
#include "tools/isamcheck/fileblock_checker.h"
#include "tools/isamcheck/tree_walk.h"

namespace isamcheck {
namespace {

using isamcheck_test::TempDir;

// Builds fileblocks in temporary directories and compares the result with expected bytes, sizes
// and trees. A test fills a FileBlockContents, passes it to LoadFileBlock, then reads the files
// raw or through the entry, record and tree readers, and in several tests lets CheckFileBlock
// confirm the whole. Refusals are tested by breaking one thing at a time in contents that are
// otherwise valid. The small helpers here supply numbered key texts, unsorted key items and raw
// file contents.
std::string Text(const char* format, int n) {
  char text[32];
  std::snprintf(text, sizeof text, format, n);
  return text;
}

// The zero-padded number makes text order equal numeric order, so after sorting, entry i of a key
// holds RefNr i + 1. The items are handed over from the highest number down, which means a builder
// that relied on its input order would fail the tests.
std::vector<KeyItem> Items(int count, const char* format = "K%05d") {
  std::vector<KeyItem> items;
  for (int i = count; i >= 1; --i) items.push_back({Text(format, i), i});  // given unsorted
  return items;
}

// A function that returns a value cannot use a gtest ASSERT, so a failed read is recorded and the
// caller still goes on with whatever bytes it got. Assert the size before indexing into the
// result.
std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(ReadFileBytes(path, bytes)) << path;
  return bytes;
}

TEST(CreateFileBlock, WritesEmptyHeadersAndPageRecordZeroOnly) {
  TempDir dir;
  BuildResult built =
      CreateFileBlock(dir.Name(), {40, {{12, false}, {30, true}}}, DialogContent::Idle);
  ASSERT_TRUE(built.Ok) << built.Error;
  std::vector<uint8_t> data = FileBytes(dir.Path() / "FB.DAT");
  // The header lives inside slot 0, which is a full record long, so an empty file with 40-byte
  // records has 40 bytes although the header needs just 21.
  ASSERT_EQ(data.size(), 40u);  // slot 0 only
  DataHeader header = DecodeDataHeader(std::span<const uint8_t, DataHeaderSize>(data.data(), 21));
  EXPECT_EQ(header.FreeHead, -1);
  EXPECT_EQ(header.FreeCount, 0);
  EXPECT_EQ(header.SlotCount, 0);
  EXPECT_EQ(header.SlotSize, 40);
  EXPECT_EQ(header.KeyCountWord, 2);
  EXPECT_EQ(header.UpdateMark, 0);

  std::vector<uint8_t> index = FileBytes(dir.Path() / "FB.IX");
  ASSERT_EQ(index.size(), 1308u + 2424u);
  // Page record 0 carries the key headers, each at the start of its own key's page: key 1 at 0 and
  // key 2 at 1308, behind the first key's page.
  for (int32_t offset : {0, 1308}) {
    KeyHeader key =
        DecodeKeyHeader(std::span<const uint8_t, KeyHeaderSize>(index.data() + offset, 26));
    EXPECT_EQ(key.FreeHead, -1);
    EXPECT_EQ(key.SlotCount, 0);
    EXPECT_EQ(key.RootPage, 0);
    EXPECT_EQ(key.EntryTotal, 0);
    EXPECT_EQ(key.SlotSize, offset == 0 ? 1308 : 2424);
    EXPECT_EQ(key.AllowDuplicates, offset == 0 ? 0 : 1);
  }
  EXPECT_EQ(std::filesystem::file_size(dir.Path() / "FB.DIA"), 1u);
  EXPECT_TRUE(CheckFileBlock(dir.Name()).AllHold());
}

TEST(LoadFileBlock, RoundTripsRecordsAndEveryEntryInKeyOrder) {
  TempDir dir;
  FileBlockContents contents;
  contents.Layout = {48, {{8, false}, {2, true}}};
  const int n = 700;
  for (int i = 1; i <= n; ++i) {
    // The record texts are shorter than the 48-byte record length, so reading one back also shows
    // how the rest is filled.
    std::string text = Text("record %d", i);
    contents.Data.Records.push_back({i, std::vector<uint8_t>(text.begin(), text.end())});
  }
  contents.Keys.resize(2);
  contents.Keys[0].Items = Items(n);
  contents.Keys[0].LeafFill = 47;
  // The remainder of i by 3 picks A, B or C, so each text occurs over 200 times and the order
  // within a text rests on RefNr alone. The first A is at i = 3 and the last C at i = 698, since
  // 698 leaves a remainder of 2; these are the front and back entries expected below.
  for (int i = 1; i <= n; ++i) contents.Keys[1].Items.push_back({Text("%c", 'A' + i % 3), i});
  BuildResult built = LoadFileBlock(dir.Name(), contents);
  ASSERT_TRUE(built.Ok) << built.Error;

  std::vector<KeyItem> entries;
  std::string error;
  ASSERT_TRUE(ReadKeyEntries(dir.Name(), 1, entries, error)) << error;
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) EXPECT_EQ(entries[static_cast<std::size_t>(i)].RefNr, i + 1);

  ASSERT_TRUE(ReadKeyEntries(dir.Name(), 2, entries, error)) << error;
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(n));
  // Each neighbouring pair must be strictly ascending with RefNr included, so two equal entries
  // would fail as well as two swapped ones.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    EXPECT_LT(CompareKeys(entries[i - 1].KeyText, entries[i].KeyText, entries[i - 1].RefNr,
                          entries[i].RefNr, true),
              0)
        << i;
  }
  EXPECT_EQ(entries.front(), (KeyItem{"A", 3}));
  EXPECT_EQ(entries.back(), (KeyItem{"C", 698}));

  std::vector<uint8_t> record;
  ASSERT_TRUE(ReadRecord(dir.Name(), 321, record, error)) << error;
  EXPECT_EQ(std::string(record.begin(), record.begin() + 10), "record 321");
  EXPECT_EQ(record.size(), 48u);
  // The last byte of the slot is zero: the unused end of a short record is cleared.
  EXPECT_EQ(record[47], 0);

  // The index file holds page records 0..IndexRecordCount of both keys.
  const IndexLayout& layout = built.Layout;
  // Key lengths 8 and 2 give pages of 564 + 62 * 8 = 1060 and 564 + 62 * 2 = 688 bytes.
  EXPECT_EQ(layout.IndexRecordSize(), 1060 + 688);
  EXPECT_EQ(std::filesystem::file_size(dir.Path() / "FB.IX"),
            static_cast<uintmax_t>((built.IndexRecordCount + 1) * layout.IndexRecordSize()));
  EXPECT_EQ(std::filesystem::file_size(dir.Path() / "FB.DAT"),
            static_cast<uintmax_t>((n + 1) * 48));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "FB.DIA"));
  CheckReport report = CheckFileBlock(dir.Name());
  // The streamed message is evaluated only when the expectation fails, so front() is not called on
  // an empty list of findings when everything holds.
  EXPECT_TRUE(report.AllHold()) << FormatFinding(report.Findings.front());
}

TEST(LoadFileBlock, BuildsTreesOfOneTwoAndThreeLevelsWithExactPageCounts) {
  struct Case {
    int entries;
    int fill;
    int levels;
    std::vector<std::size_t> pagesPerLevel;  // leaves first
  };
  // Separators are entries too and sit in the inner pages, not in the leaves. With 62 per page,
  // 3905 entries are 62 leaves of 62 plus 61 in the root. Two full levels end at 63 * 62 + 62 =
  // 3968, so 3969 forces a third. With a fill of 31, 2047 is 64 * 31 in the leaves, 2 * 31 in the
  // middle and 1 in the root.
  const Case cases[] = {
      {5, 62, 1, {1}},           {62, 62, 1, {1}},
      {63, 62, 2, {2, 1}},       {3905, 62, 2, {62, 1}},
      {3969, 62, 3, {64, 2, 1}}, {2047, 31, 3, {64, 2, 1}},  // the fewest entries three levels hold
  };
  for (const Case& c : cases) {
    TempDir dir;
    FileBlockContents contents;
    contents.Layout = {21, {{6, false}}};
    contents.Keys.resize(1);
    contents.Keys[0].Items = Items(c.entries);
    contents.Keys[0].LeafFill = contents.Keys[0].InnerFill = c.fill;
    // No records are given, but the RefNrs run up to c.entries, so the data file needs that many
    // slots for the check at the end to find them in range.
    contents.Data.SlotCount = c.entries;
    BuildResult built = LoadFileBlock(dir.Name(), contents);
    ASSERT_TRUE(built.Ok) << built.Error;
    std::vector<std::vector<int32_t>> levels;
    std::string error;
    ASSERT_TRUE(ReadTreeLevels(dir.Name(), 1, levels, error)) << error;
    ASSERT_EQ(levels.size(), static_cast<std::size_t>(c.levels)) << c.entries;
    std::size_t total = 0;
    for (std::size_t l = 0; l < levels.size(); ++l) {
      EXPECT_EQ(levels[l].size(), c.pagesPerLevel[l]) << c.entries << " level " << l;
      total += levels[l].size();
    }
    EXPECT_EQ(levels, built.Keys[0].Tree.Levels);
    // Without free pages or an explicit SlotCount, the key's SlotCount is exactly the number of
    // pages in its tree.
    EXPECT_EQ(built.Keys[0].SlotCount, static_cast<int32_t>(total));
    TreeShape shape;
    ASSERT_TRUE(ReadTreeShape(dir.Name(), 1, shape, error)) << error;
    EXPECT_EQ(shape, built.Keys[0].Shape);
    CheckReport report = CheckFileBlock(dir.Name());
    EXPECT_TRUE(report.AllHold()) << c.entries << ": " << FormatFinding(report.Findings.front());
    ASSERT_EQ(report.EntriesCounted.size(), 1u);
    EXPECT_EQ(report.EntriesCounted[0], c.entries);
  }
}

TEST(LoadFileBlock, GivesExplicitShapesPageNumbersAndFreeChains) {
  TempDir dir;
  FileBlockContents contents;
  contents.Layout = {30, {{6, false}}};
  contents.Data.Records = {{1, {1}}, {2, {2}}, {4, {4}}};
  // The list order is the chain order: the header points to slot 3, slot 3 to slot 6, and slot 6
  // ends the chain with -1.
  contents.Data.FreeSlots = {3, 6};
  contents.Data.SlotCount = 105;
  contents.Keys.resize(1);
  KeyContents& key = contents.Keys[0];
  key.Items = Items(95);
  // Shifts the RefNrs from 1..95 to 11..105, which also explains the SlotCount of 105 above.
  for (KeyItem& item : key.Items) item.RefNr += 10;  // clear of the free record slots
  // Three leaves of 31 and a root with three children: 3 * 31 + 2 separators = 95 entries, which
  // has to match the item count or the load is refused.
  key.Shape = TreeShape{{31, 31, 31}, {{3}}};
  // The numbers go to the pages level by level from the leaves up, so leaves become 2, 9 and 4 and
  // the root 7. They are deliberately not ascending, to show that the tree follows links and not
  // page order.
  key.PageNumbers = {2, 9, 4, 7};
  key.FreePages = {5, 1};
  key.SlotCount = 10;
  BuildResult built = LoadFileBlock(dir.Name(), contents);
  ASSERT_TRUE(built.Ok) << built.Error;

  std::vector<uint8_t> data = FileBytes(dir.Path() / "FB.DAT");
  ASSERT_EQ(data.size(), 106u * 30u);
  EXPECT_EQ(GetI32(data, 0), 3);        // FreeHead
  EXPECT_EQ(GetI32(data, 4), 2);        // FreeCount
  EXPECT_EQ(GetI32(data, 8), 105);      // SlotCount
  EXPECT_EQ(GetI32(data, 3 * 30), 6);   // slot 3 links to 6
  EXPECT_EQ(GetI32(data, 6 * 30), -1);  // slot 6 ends the chain
  EXPECT_EQ(data[4 * 30], 4);

  std::vector<uint8_t> index = FileBytes(dir.Path() / "FB.IX");
  const int32_t page = PageSize(6);
  // SlotCount is 10 and page record 0 comes on top, so the file has 11 records although the
  // highest page in use is 9.
  ASSERT_EQ(index.size(), static_cast<std::size_t>(11 * page));
  EXPECT_EQ(GetI32(index, 0), 5);    // FreeHead
  EXPECT_EQ(GetI32(index, 4), 2);    // FreeCount
  EXPECT_EQ(GetI32(index, 8), 10);   // SlotCount
  EXPECT_EQ(GetI32(index, 16), 7);   // RootPage: the last number, the root's
  EXPECT_EQ(GetI32(index, 22), 95);  // EntryTotal
  // A free page keeps the number of the next free one in its first four bytes: page 5 links to
  // page 1, which ends the chain.
  EXPECT_EQ(GetI32(index, 5 * page), 1);
  EXPECT_EQ(GetI32(index, 1 * page), -1);
  EXPECT_EQ(GetU16(index, 7 * page), 2);      // root: two separators
  EXPECT_EQ(GetI32(index, 7 * page + 2), 2);  // LeftChild: the first leaf
  EXPECT_EQ(GetU16(index, 9 * page), 31);

  std::vector<std::vector<int32_t>> levels;
  std::string error;
  ASSERT_TRUE(ReadTreeLevels(dir.Name(), 1, levels, error)) << error;
  EXPECT_EQ(levels, (std::vector<std::vector<int32_t>>{{2, 9, 4}, {7}}));
  CheckOptions options;
  options.ReportLeaks = false;  // pages 3, 6, 8 and 10 are neither used nor free
  CheckReport report = CheckFileBlock(dir.Name(), options);
  EXPECT_TRUE(report.AllHold()) << FormatFinding(report.Findings.front());
  // The four unused pages are reported together in one finding, not one finding per page.
  EXPECT_EQ(CheckFileBlock(dir.Name()).Count(FindingKind::LeakedPages), 1);
}

TEST(LoadFileBlock, RefusesWhatItCannotBuildBeforeWritingAnything) {
  // Each change breaks a valid FileBlockContents in one respect, and error is a piece of the
  // message that must come back, so a refusal for some other reason does not pass.
  struct Case {
    const char* name;
    std::function<void(FileBlockContents&)> change;
    const char* error;
  };
  const Case cases[] = {
      {"record length", [](auto& c) { c.Layout.RecordLength = 20; }, "cannot hold the data header"},
      {"key count",
       [](auto& c) {
         c.Layout.Keys.resize(11, {4, false});
       },
       "at most 10"},
      {"key length", [](auto& c) { c.Layout.Keys[0].KeyLength = 31; }, "key 1: a key length of 31"},
      {"long text",
       [](auto& c) {
         c.Keys[0].Items.push_back({"ABCDE", 1});
       },
       "longer than the key length 4"},
      {"twice",
       [](auto& c) {
         // A different RefNr does not make the entry distinct, because this key allows no
         // duplicates.
         c.Keys[0].Items.push_back({"K1", 9});
       },
       "\"K1\" appears twice"},
      {"shape",
       [](auto& c) {
         c.Keys[0].Shape = TreeShape{{3}, {}};
       },
       "the shape holds 3 entries, the key has 2"},
      {"numbers",
       [](auto& c) {
         c.Keys[0].PageNumbers = {1, 2};
       },
       "the shape has 1 pages, 2 page numbers"},
      {"free page used",
       [](auto& c) {
         // Page 1 is asked for twice, once by the free chain and once by the tree's single page.
         c.Keys[0].FreePages = {1};
         c.Keys[0].PageNumbers = {1};
       },
       "names slot 1 twice"},
      {"page zero", [](auto& c) { c.Keys[0].FreePages = {0}; }, "slots are numbered from 1"},
      {"key slots",
       [](auto& c) {
         // The highest page named anywhere, free pages included, sets the lower limit for an
         // explicit SlotCount.
         c.Keys[0].FreePages = {4};
         c.Keys[0].SlotCount = 3;
       },
       "SlotCount 3 is below page 4"},
      {"record twice",
       [](auto& c) {
         c.Data.Records.push_back({1, {}});
       },
       "record 1 is given twice"},
      {"record size", [](auto& c) { c.Data.Records[0].Bytes.resize(22); },
       "more than the record length"},
      {"free record", [](auto& c) { c.Data.FreeSlots = {1}; }, "names slot 1 twice"},
      {"data slots", [](auto& c) { c.Data.SlotCount = 1; }, "SlotCount 1 is below slot 2"},
      {"too many keys", [](auto& c) { c.Keys.resize(2); }, "entries for 2 keys"},
      {"huge data file", [](auto& c) { c.Data.SlotCount = INT32_MAX / 21; },
       "data file would pass 2 GiB"},
      {"huge index file", [](auto& c) { c.Keys[0].SlotCount = 4000000; },
       "index file would pass 2 GiB"},
  };
  // Each case gets its own directory, so a data file found afterwards can only come from that
  // case. For the huge data file, INT32_MAX / 21 slots would just fit, but slot 0 adds 21 bytes
  // and takes the length to 2147483667. The huge index file is 4000000 pages of 812 bytes, over 3
  // billion.
  for (const Case& c : cases) {
    TempDir dir;
    FileBlockContents contents;
    contents.Layout = {21, {{4, false}}};
    contents.Data.Records = {{1, {1}}, {2, {2}}};
    contents.Keys.resize(1);
    contents.Keys[0].Items = {{"K1", 1}, {"K2", 2}};
    c.change(contents);
    BuildResult built = LoadFileBlock(dir.Name(), contents);
    EXPECT_FALSE(built.Ok) << c.name;
    EXPECT_NE(built.Error.find(c.error), std::string::npos) << c.name << ": " << built.Error;
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "FB.DAT")) << c.name;
  }
}

TEST(LoadFileBlock, WritesTheUpdateMarkAndAStationTable) {
  TempDir dir;
  FileBlockContents contents;
  // contents.Keys stays empty although the layout has seven keys: keys without contents are simply
  // built empty, while contents for more keys than the layout has are refused.
  contents.Layout = {
      21, {{4, false}, {4, false}, {4, false}, {4, false}, {4, false}, {4, false}, {4, false}}};
  contents.Data.UpdateMark = UpdateMarkChanged;
  contents.Dialog = DialogContent::StationTable;
  ASSERT_TRUE(LoadFileBlock(dir.Name(), contents).Ok);
  std::vector<uint8_t> dialog = FileBytes(dir.Path() / "FB.DIA");
  ASSERT_EQ(dialog.size(), 3u + 2u * 251u);  // 7 keys: SlotLen 2
  // The marker starts at byte 1, so this read is deliberately unaligned.
  EXPECT_EQ(GetU16(dialog, 1), TableMarker);
  EXPECT_EQ(FileBytes(dir.Path() / "FB.DAT")[20], 1);
  CheckReport report = CheckFileBlock(dir.Name());
  EXPECT_EQ(report.Dialog.State, DialogState::StationTable);
  EXPECT_EQ(report.Dialog.StationUsers, NetUserSlots);
  // The set update mark is reported on its own; the station table and the seven empty keys must
  // add no finding.
  ASSERT_EQ(report.Findings.size(), 1u);
  EXPECT_EQ(report.Findings[0].Kind, FindingKind::UpdateMarkSet);

  // A new load without a dialog file removes the old one; the name's own
  // extension is replaced as the engine does.
  contents.Dialog = DialogContent::None;
  // The name ends in .OLD, yet the files written are again FB.DAT and FB.IX, so this load replaces
  // the earlier fileblock and its FB.DIA has to go.
  ASSERT_TRUE(LoadFileBlock(dir.Name("FB.OLD"), contents).Ok);
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "FB.DIA"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "FB.OLD"));
}

}  // namespace
}  // namespace isamcheck
