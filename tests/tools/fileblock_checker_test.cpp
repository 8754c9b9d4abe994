// The checker: sound fileblocks pass, each kind of damage is found (one
// patch per case), and garbage of every sort gives findings, never a crash.
#include "tools/isamcheck/fileblock_checker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/temp_dir.h"
#include "tools/isamcheck/fileblock_builder.h"
#include "tools/isamcheck/fileblock_dump.h"
#include "tools/isamcheck/tree_walk.h"

namespace isamcheck {
namespace {

using isamcheck_test::TempDir;

// Builds one sound fileblock, damages it and checks what CheckFileBlock reports. BaseContents
// describes the fileblock, Fixture writes a fresh copy into its own directory and offers patching
// by byte offset, and the tests compare the findings with the damage done. The constants below fix
// sizes and page numbers that the patch offsets rely on, so a change to them or to BaseContents
// has to be followed through the damage cases. The last test works on images in memory, with many
// random changes instead of one chosen patch.
constexpr int32_t RecordLength = 40;
constexpr int KeyLength1 = 10;
constexpr int KeyLength2 = 3;
constexpr int Records = 100;
// Slots 50 and 60 form the data file's free chain in this order. They carry no record and no key
// entry, which leaves 98 of the 100 numbers in use.
constexpr int32_t FreeRecordA = 50;
constexpr int32_t FreeRecordB = 60;
// Key 1: leaves 1, 2, 3 under root 4; pages 5 -> 6 free.
constexpr int32_t Leaf1 = 1;
// The middle leaf is the usual target for order damage, as it has a separator on both sides: K033
// before it and K068 after it.
constexpr int32_t Leaf2 = 2;
constexpr int32_t Root1 = 4;
constexpr int32_t FreePage = 5;

// Output longer than 31 characters would be cut off by snprintf, not overflow the buffer.
std::string Text(const char* format, int n) {
  char text[32];
  std::snprintf(text, sizeof text, format, n);
  return text;
}

// Two keys over 98 records: key 1 of two levels with an explicit shape and
// a free chain, key 2 with duplicates; the data file has two free slots.
FileBlockContents BaseContents() {
  FileBlockContents c;
  c.Layout = {RecordLength, {{KeyLength1, false}, {KeyLength2, true}}};
  c.Data.FreeSlots = {FreeRecordA, FreeRecordB};
  c.Data.SlotCount = Records;
  c.Keys.resize(2);
  for (int n = 1; n <= Records; ++n) {
    // An entry pointing to a free slot is itself a finding, so the free numbers are left out of
    // both keys as well as out of the records.
    if (n == FreeRecordA || n == FreeRecordB) continue;
    std::string text = Text("rec %d", n);
    c.Data.Records.push_back({n, std::vector<uint8_t>(text.begin(), text.end())});
    c.Keys[0].Items.push_back({Text("K%03d", n), n});
    // Just three texts, A0 to A2, share 98 entries, so the order of key 2 depends mostly on RefNr.
    c.Keys[1].Items.push_back({Text("A%d", n % 3), n});
  }
  // Three leaves of 32 plus two separators make the 98 entries. Since a page below 31 entries
  // counts as underfull, 32 leaves room for one entry less without a second finding.
  c.Keys[0].Shape = TreeShape{{32, 32, 32}, {{3}}};
  c.Keys[0].FreePages = {FreePage, 6};
  c.Dialog = DialogContent::Idle;
  return c;
}

// Writes the sound fileblock on construction and lets a test patch it at exact offsets. Dir is
// declared first, so the directory exists before the constructor body writes into it. The patch
// helpers are const because they change files and not the object, which lets the damage cases take
// the fixture by const reference.
struct Fixture {
  TempDir Dir;
  FileBlockPaths Paths;
  // Repeats the key lengths of BaseContents, because the page offsets are computed from here and
  // not read from the files.
  IndexLayout Layout{{KeyLength1, KeyLength2}};

  Fixture() {
    BuildResult built = LoadFileBlock(Dir.Name(), BaseContents());
    // A constructor cannot use ASSERT, so a failed build is recorded and the test carries on; look
    // at this message first when many later ones follow it.
    EXPECT_TRUE(built.Ok) << built.Error;
    Paths = built.Paths;
  }
  void PatchI32(const std::filesystem::path& file, int64_t offset, int32_t value) const {
    uint8_t bytes[4];
    PutI32(bytes, 0, value);
    // ASSERT leaves just this helper; the calling test continues with the file unpatched.
    ASSERT_TRUE(PatchFile(file, offset, bytes));
  }
  void PatchU16(const std::filesystem::path& file, int64_t offset, uint16_t value) const {
    uint8_t bytes[2];
    PutU16(bytes, 0, value);
    ASSERT_TRUE(PatchFile(file, offset, bytes));
  }
  void PatchByte(const std::filesystem::path& file, int64_t offset, uint8_t value) const {
    ASSERT_TRUE(PatchFile(file, offset, std::span<const uint8_t>(&value, 1)));
  }
  // Offsets of key 1's pages and of the fields of their entries.
  int64_t Page1(int32_t page) const { return Layout.PageOffset(1, page); }
  // Entries of key 1 are 19 bytes: RefNr at 0, ChildPage at 4, the text length at 8 and the text
  // from 9. An index record is 1184 + 750 = 1934 bytes, so entry 3 of page 2 is at 2 * 1934 + 6 +
  // 3 * 19 = 3931. The index counts from 0, while pages count from 1.
  int64_t Entry1(int32_t page, int index) const {
    return Page1(page) + PageHeaderSize + int64_t{index} * EntrySize(KeyLength1);
  }
  // The sum is formed in signed 64-bit arithmetic because delta may be negative, and is turned
  // back into a file size afterwards.
  void Resize(const std::filesystem::path& file, int64_t delta) const {
    std::filesystem::resize_file(
        file,
        static_cast<uintmax_t>(static_cast<int64_t>(std::filesystem::file_size(file)) + delta));
  }
  void WriteFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  // Replaces the whole page: the slot starts out as zeros, so nothing of the old page, such as a
  // free link, remains behind the new entries.
  void WritePage1(int32_t page, const IndexPage& contents) const {
    std::vector<uint8_t> slot(static_cast<std::size_t>(PageSize(KeyLength1)));
    EncodePage(contents, KeyLength1, slot);
    ASSERT_TRUE(PatchFile(Paths.Index, Page1(page), slot));
  }
};

// Gives the failure messages a visible line even when the report is empty, the very case in which
// expected damage was missed.
std::string Describe(const CheckReport& report) {
  std::string text;
  for (const Finding& f : report.Findings) text += "  " + FormatFinding(f) + "\n";
  return text.empty() ? "  (no findings)\n" : text;
}

TEST(CheckFileBlock, AcceptsSoundFileblocks) {
  Fixture f;
  CheckReport report = CheckFileBlock(f.Dir.Name());
  EXPECT_TRUE(report.AllHold()) << Describe(report);
  EXPECT_EQ(report.EntriesCounted, (std::vector<int64_t>{98, 98}));
  EXPECT_EQ(report.Dialog.State, DialogState::Idle);

  TempDir empty;
  // The smallest fileblock: no keys at all, and records of 21 bytes, just long enough for the data
  // header.
  ASSERT_TRUE(CreateFileBlock(empty.Name(), {21, {}}).Ok);
  EXPECT_TRUE(CheckFileBlock(empty.Name()).AllHold());

  // Station tables of a network (250 users) and of a shared open without
  // one (no users but slot 0) are both clean.
  for (int users : {NetUserSlots, 0}) {
    TempDir shared;
    FileBlockContents contents = BaseContents();
    contents.Dialog = DialogContent::StationTable;
    contents.StationUsers = users;
    ASSERT_TRUE(LoadFileBlock(shared.Name(), contents).Ok);
    CheckReport table = CheckFileBlock(shared.Name());
    EXPECT_TRUE(table.AllHold()) << Describe(table);
    EXPECT_EQ(table.Dialog.State, DialogState::StationTable);
    EXPECT_EQ(table.Dialog.StationUsers, users);
    // With two keys a station slot is one byte, so the length is 254 for 250 users and 4 when slot
    // 0 stands alone.
    EXPECT_EQ(table.Dialog.Size, 3 + users + 1);
  }
}

TEST(CheckFileBlock, FindsEachKindOfDamage) {
  using K = FindingKind;
  // Kind and key are matched together. Key 0 stands for the data file, the dialog file or the
  // index file as a whole; 1 and 2 name the key whose header or tree is damaged.
  struct Case {
    const char* name;
    FindingKind kind;
    int key;
    std::function<void(const Fixture&)> damage;
  };
  // Patches to the data file use its header offsets: 0 FreeHead, 4 FreeCount, 8 SlotCount, 12
  // SlotSize, 16 key count, 20 update mark. Key 1's header at the start of the index file begins
  // with the same four fields, then has RootPage at 16, the duplicates flag at 20 and EntryTotal
  // at 22. In "order across pages" the third character of K034 becomes 0; K004 is still below its
  // right neighbour but no longer above the separator K033, so only a comparison across pages
  // notices it.
  const Case cases[] = {
      {"update mark", K::UpdateMarkSet, 0, [](auto& f) { f.PatchByte(f.Paths.Data, 20, 1); }},
      {"update mark value", K::UpdateMarkInvalid, 0,
       [](auto& f) { f.PatchByte(f.Paths.Data, 20, 7); }},
      {"key count", K::KeyCountOutOfRange, 0, [](auto& f) { f.PatchByte(f.Paths.Data, 16, 11); }},
      {"negative key count", K::KeyCountOutOfRange, 0,
       [](auto& f) { f.PatchByte(f.Paths.Data, 16, 0xFF); }},
      {"record length", K::RecordLengthTooSmall, 0,
       [](auto& f) { f.PatchI32(f.Paths.Data, 12, 20); }},
      {"data slot count", K::SlotCountInvalid, 0, [](auto& f) { f.PatchI32(f.Paths.Data, 8, -4); }},
      {"data free head 0", K::FreeHeadOutOfRange, 0,
       [](auto& f) { f.PatchI32(f.Paths.Data, 0, 0); }},
      {"data free cycle", K::FreeChainCycle, 0,
       [](auto& f) { f.PatchI32(f.Paths.Data, FreeRecordB * RecordLength, FreeRecordA); }},
      {"data free link", K::FreeLinkOutOfRange, 0,
       [](auto& f) { f.PatchI32(f.Paths.Data, FreeRecordA * RecordLength, 1000); }},
      {"data free link -2", K::FreeLinkOutOfRange, 0,
       [](auto& f) { f.PatchI32(f.Paths.Data, FreeRecordA * RecordLength, -2); }},
      {"data free count", K::FreeCountMismatch, 0, [](auto& f) { f.PatchI32(f.Paths.Data, 4, 3); }},
      {"data file short", K::DataFileShort, 0, [](auto& f) { f.Resize(f.Paths.Data, -1); }},
      {"data slots beyond file", K::DataFileShort, 0,
       [](auto& f) { f.PatchI32(f.Paths.Data, 8, 101); }},
      {"data file missing", K::DataFileMissing, 0,
       [](auto& f) { std::filesystem::remove(f.Paths.Data); }},
      {"data header short", K::DataHeaderShort, 0,
       [](auto& f) { std::filesystem::resize_file(f.Paths.Data, 20); }},
      {"index file missing", K::IndexFileMissing, 0,
       [](auto& f) { std::filesystem::remove(f.Paths.Index); }},
      {"key header short", K::KeyHeaderShort, 2,
       [](auto& f) { std::filesystem::resize_file(f.Paths.Index, 1200); }},
      {"page size form", K::PageSizeInvalid, 1,
       [](auto& f) { f.PatchI32(f.Paths.Index, 12, 627); }},
      {"key length 0", K::KeyLengthOutOfRange, 1,
       [](auto& f) { f.PatchI32(f.Paths.Index, 12, 564); }},
      {"key length 31", K::KeyLengthOutOfRange, 1,
       [](auto& f) { f.PatchI32(f.Paths.Index, 12, 2486); }},
      {"duplicates flag", K::AllowDuplicatesInvalid, 1,
       [](auto& f) { f.PatchByte(f.Paths.Index, 20, 2); }},
      {"index longer", K::IndexFileLength, 0, [](auto& f) { f.Resize(f.Paths.Index, 1); }},
      {"index shorter", K::IndexFileLength, 0, [](auto& f) { f.Resize(f.Paths.Index, -100); }},
      {"key slot count", K::SlotCountInvalid, 1, [](auto& f) { f.PatchI32(f.Paths.Index, 8, -1); }},
      {"root page", K::RootPageOutOfRange, 1, [](auto& f) { f.PatchI32(f.Paths.Index, 16, 7); }},
      {"child page", K::ChildPageOutOfRange, 1,
       [](auto& f) { f.PatchI32(f.Paths.Index, f.Page1(Root1) + 2, 99); }},
      {"child beyond file", K::PageOutsideFile, 1,
       [](auto& f) {
         // SlotCount has to rise first: page 9 would otherwise be out of range and be reported as
         // such before the length of the file matters.
         f.PatchI32(f.Paths.Index, 8, 9);
         f.PatchI32(f.Paths.Index, f.Page1(Root1) + 2, 9);
       }},
      {"shared child", K::PageReachedTwice, 1,
       [](auto& f) { f.PatchI32(f.Paths.Index, f.Entry1(Root1, 0) + 4, Leaf1); }},
      {"cycle", K::PageReachedTwice, 1,
       [](auto& f) { f.PatchI32(f.Paths.Index, f.Entry1(Root1, 1) + 4, Root1); }},
      {"entry count 63", K::EntryCountInvalid, 1,
       [](auto& f) { f.PatchU16(f.Paths.Index, f.Page1(Leaf2), 63); }},
      {"entry count 0", K::EntryCountInvalid, 1,
       [](auto& f) { f.PatchU16(f.Paths.Index, f.Page1(Leaf2), 0); }},
      {"underfull", K::PageUnderfull, 1,
       [](auto& f) { f.PatchU16(f.Paths.Index, f.Page1(Leaf2), 30); }},
      {"text length", K::KeyTextTooLong, 1,
       [](auto& f) { f.PatchByte(f.Paths.Index, f.Entry1(Leaf2, 3) + 8, 11); }},
      {"order in page", K::KeyOrder, 1,
       [](auto& f) { f.PatchByte(f.Paths.Index, f.Entry1(Leaf2, 3) + 9, 'Z'); }},
      {"order across pages", K::KeyOrder, 1,
       [](auto& f) { f.PatchByte(f.Paths.Index, f.Entry1(Leaf2, 0) + 11, '0'); }},
      {"order at root", K::KeyOrder, 1,
       [](auto& f) { f.PatchByte(f.Paths.Index, f.Entry1(Root1, 0) + 8, 2); }},
      {"child in leaf", K::ChildLinksMixed, 1,
       [](auto& f) { f.PatchI32(f.Paths.Index, f.Entry1(Leaf2, 5) + 4, 3); }},
      {"inner page without entries", K::EntryCountInvalid, 1,
       [](auto& f) {
         // The root's last child becomes an inner page over the old leaf 3.
         IndexPage inner;
         // No entry is added, so the page has a left child and a count of 0, which is not accepted
         // in an inner page either.
         inner.LeftChild = 3;
         f.WritePage1(FreePage, inner);
         f.PatchI32(f.Paths.Index, f.Entry1(Root1, 1) + 4, FreePage);
         // Page 5 headed the free chain and is now part of the tree. Emptying the chain keeps it
         // from being both free and in use; page 6 is then in neither place.
         f.PatchI32(f.Paths.Index, 0, -1);
         f.PatchI32(f.Paths.Index, 4, 0);
       }},
      {"leaf depth with an entry", K::LeafDepthMismatch, 1,
       [](auto& f) {
         IndexPage inner;
         // Leaf 3 moves one level down and page 6 joins it there, while leaves 1 and 2 stay
         // directly under the root.
         inner.LeftChild = 3;
         // K999 sorts after K100, the last key of leaf 3, and before K9999 in page 6, so the key
         // order stays intact and the depth is what differs.
         inner.Entries.push_back({"K999", 99, 6});
         IndexPage leaf;
         leaf.Entries.push_back({"K9999", 98, 0});
         f.WritePage1(FreePage, inner);
         f.WritePage1(6, leaf);
         f.PatchI32(f.Paths.Index, f.Entry1(Root1, 1) + 4, FreePage);
       }},
      {"entry total", K::EntryTotalMismatch, 1, [](auto& f) { f.PatchI32(f.Paths.Index, 22, 97); }},
      {"refnr zero", K::RefNrOutOfRange, 1,
       [](auto& f) { f.PatchI32(f.Paths.Index, f.Entry1(Leaf1, 2), 0); }},
      {"refnr high", K::RefNrOutOfRange, 1,
       [](auto& f) { f.PatchI32(f.Paths.Index, f.Entry1(Leaf1, 2), 101); }},
      {"refnr on free slot", K::RefNrOnFreeSlot, 1,
       [](auto& f) { f.PatchI32(f.Paths.Index, f.Entry1(Leaf1, 2), FreeRecordA); }},
      {"free page in tree", K::FreePageInTree, 1,
       [](auto& f) { f.PatchI32(f.Paths.Index, 0, Leaf1); }},
      {"free head", K::FreeHeadOutOfRange, 1, [](auto& f) { f.PatchI32(f.Paths.Index, 0, -3); }},
      {"free page outside file", K::FreeSlotOutsideFile, 1,
       [](auto& f) {
         // With SlotCount 8 the head passes the range check, but the file has no page record 8, so
         // the link must be caught before the page is read.
         f.PatchI32(f.Paths.Index, 8, 8);
         f.PatchI32(f.Paths.Index, 0, 8);
       }},
      {"free page cycle", K::FreeChainCycle, 1,
       [](auto& f) { f.PatchI32(f.Paths.Index, f.Page1(6), FreePage); }},
      {"leaked pages", K::LeakedPages, 1,
       [](auto& f) {
         // With the chain emptied and its count matching, pages 5 and 6 belong neither to the tree
         // nor to the free pages.
         f.PatchI32(f.Paths.Index, 0, -1);
         f.PatchI32(f.Paths.Index, 4, 0);
       }},
      {"journal pending", K::JournalPending, 0,
       [](auto& f) {
         // The tag follows the first byte as two bytes, low byte first: 0xE8, 0x03 is 1000.
         f.WriteFile(f.Paths.Dialog, {0, 0xE8, 0x03});
       }},
      {"empty dialog file", K::JournalPending, 0, [](auto& f) { f.WriteFile(f.Paths.Dialog, {}); }},
      {"journal tag 63", K::JournalDamaged, 0,
       [](auto& f) {
         f.WriteFile(f.Paths.Dialog, {0, 63, 0});
       }},
      // A tag of 0 followed by anything but zeros (only zeros up to the end
      // of the file end the journal: a tail that never reached the disk).
      {"journal tag 0", K::JournalDamaged, 0,
       [](auto& f) {
         f.WriteFile(f.Paths.Dialog, {0, 0, 0, 0, 7});
       }},
      {"journal of zeros", K::JournalPending, 0,
       [](auto& f) {
         f.WriteFile(f.Paths.Dialog, {0, 0, 0, 0, 0});
       }},
      {"journal key 3", K::JournalDamaged, 0,
       [](auto& f) {
         // A tag of 1 followed by key number 3, which this fileblock with its two keys does not
         // have.
         f.WriteFile(f.Paths.Dialog, {0, 1, 0, 3, 0});
       }},
      {"table without marker", K::JournalDamaged, 0,
       [](auto& f) {
         // The length is that of a station table for two keys, but without the marker the bytes
         // are read as a journal. The last byte matters: were it zero too, the contents would be
         // zeros to the end and count as a pending journal, not a damaged one.
         std::vector<uint8_t> table(3 + 251, 0);
         table.back() = 1;  // a station told of a change
         f.WriteFile(f.Paths.Dialog, table);
       }},
  };
  // A new fixture for each case keeps one patch from showing up in the next.
  for (const Case& c : cases) {
    Fixture f;
    c.damage(f);
    CheckReport report = CheckFileBlock(f.Dir.Name());
    bool found = false;
    // One patch often causes several findings, for instance when a lost subtree also upsets the
    // entry total, so the expected one may stand anywhere in the list.
    for (const Finding& finding : report.Findings)
      found |= finding.Kind == c.kind && finding.Key == c.key;
    EXPECT_TRUE(found) << c.name << ": expected " << FindingKindName(c.kind) << " of key " << c.key
                       << ", found\n"
                       << Describe(report);
    EXPECT_FALSE(report.AllHold()) << c.name;
  }
}

TEST(CheckFileBlock, FindsTreesDeeperThanEightLevels) {
  TempDir dir;
  FileBlockContents contents;
  contents.Layout = {21, {{4, false}}};
  contents.Keys.resize(1);
  for (int n = 1; n <= 511; ++n) contents.Keys[0].Items.push_back({Text("%04d", n), n});
  // Gives the RefNrs 1 to 511 a valid range without writing any records.
  contents.Data.SlotCount = 511;
  // One entry in each of 256 leaves, then inner levels of 128, 64 and so on down to 1 page, each
  // page with two children and one separator. That makes nine levels holding 256 + 255 = 511
  // entries, one level more than the limit.
  TreeShape shape{std::vector<int>(256, 1), {}, true};
  for (int pages = 128; pages >= 1; pages /= 2)
    shape.InnerChildren.push_back(std::vector<int>(pages, 2));
  contents.Keys[0].Shape = shape;
  ASSERT_TRUE(LoadFileBlock(dir.Name(), contents).Ok);
  CheckReport report = CheckFileBlock(dir.Name());
  EXPECT_TRUE(report.Has(FindingKind::TreeTooDeep)) << Describe(report);
  EXPECT_TRUE(report.Has(FindingKind::PageUnderfull));
}

TEST(CheckFileBlock, LimitsTheFindingsItLists) {
  Fixture f;
  // Every RefNr of key 2 out of range: 98 findings, 10 listed.
  f.PatchI32(f.Paths.Data, 8, 0);
  CheckOptions options;
  options.MaxFindings = 10;
  CheckReport report = CheckFileBlock(f.Dir.Name(), options);
  // Ten findings as asked for, plus one at the end that says the list was cut.
  ASSERT_EQ(report.Findings.size(), 11u);
  EXPECT_EQ(report.Findings.back().Kind, FindingKind::FindingsTruncated);
  // Key 2 alone accounts for 98, so a value above 100 shows that findings were still counted after
  // the list was full.
  EXPECT_GT(report.Findings.back().Where, 100);
}

// Random damage, with a fixed seed: the checker, the dump and the walk
// helpers must neither crash nor read outside the images (the sanitizer
// build watches), and most damage must be noticed.
TEST(CheckFileBlock, SurvivesGarbage) {
  Fixture f;
  std::vector<uint8_t> data, index;
  ASSERT_TRUE(ReadFileBytes(f.Paths.Data, data));
  ASSERT_TRUE(ReadFileBytes(f.Paths.Index, index));
  EXPECT_TRUE(
      CheckFileBlock(MemoryFileBlockSource(data, index, std::vector<uint8_t>{0})).AllHold());

  constexpr unsigned Seed = 20240611;
  std::printf("garbage seed %u\n", Seed);
  // The sequence of mt19937 for a given seed is fixed by the C++ standard, so a failing round can
  // be repeated on another platform.
  std::mt19937 random(Seed);
  int noticed = 0;
  constexpr int Rounds = 400;
  for (int round = 0; round < Rounds; ++round) {
    // Each round starts from the sound images again, so damage does not build up from round to
    // round.
    std::vector<uint8_t> d = data, x = index;
    std::vector<uint8_t> dialog = {0};
    // A reference to this round's copy: every fifth round hits the data file, the others the index
    // file, where most of the structure is.
    std::vector<uint8_t>& target = round % 5 == 0 ? d : x;
    const int hits = 1 + static_cast<int>(random() % 16);
    // Aim at the headers and the used pages most of the time.
    const std::size_t span =
        round % 3 == 0 ? target.size() : std::min<std::size_t>(target.size(), 8000);
    for (int h = 0; h < hits; ++h) target[random() % span] = static_cast<uint8_t>(random());
    // The remainder is below the present size, so the image always gets shorter and may end up
    // empty. This has to follow the hits, whose positions were drawn for the full length.
    if (round % 7 == 0) target.resize(random() % target.size());
    if (round % 11 == 0) {
      dialog.resize(1 + random() % 300);
      // About three bytes in four become zero, because a journal tag or station table of purely
      // random bytes would be rejected early and leave the later checks unused.
      for (auto& b : dialog) b = static_cast<uint8_t>(random() % 4 == 0 ? random() : 0);
    }
    FileBlockSource source = MemoryFileBlockSource(d, x, dialog);
    CheckReport report = CheckFileBlock(source);
    noticed += report.AllHold() ? 0 : 1;
    std::ostringstream out;
    DumpRequest all;
    all.Part = DumpPart::All;
    (void)DumpFileBlock(source, all, out);
    DumpRequest records;
    records.Part = DumpPart::Records;
    // Goes past the 100 slots of the file, so the dump also meets record numbers beyond the end of
    // the image.
    records.ToRefNr = 120;
    (void)DumpFileBlock(source, records, out);
    DumpRequest entries;
    entries.Part = DumpPart::Entries;
    entries.Key = 2;
    (void)DumpFileBlock(source, entries, out);
    std::vector<KeyItem> items;
    std::string error;
    (void)ReadKeyEntries(source, 1, items, error);
  }
  // Not each round can be noticed: a hit may write the value already there or land in the unused
  // part of a page. More than half of the 400 rounds is the bar.
  EXPECT_GT(noticed, Rounds / 2) << "seed " << Seed;
}

}  // namespace
}  // namespace isamcheck
