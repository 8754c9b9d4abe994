// The dump: what it shows of headers, pages, free chains, records and a
// dialog file with journal records, and of a damaged chain.
#include "tools/isamcheck/fileblock_dump.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/temp_dir.h"
#include "tools/isamcheck/dialog_reader.h"
#include "tools/isamcheck/fileblock_builder.h"
#include "tools/isamcheck/fileblock_checker.h"
#include "tools/isamcheck/journal_writer.h"

namespace isamcheck {
namespace {

using isamcheck_test::TempDir;

// The tests build a small fileblock in a temporary directory, dump one part of it at a time and
// compare the text. SmallContents fixes the page numbers, free chains and slot counts, so every
// offset, count and link in the expected text follows from it. Dump runs one request and ExpectHas
// looks for a fragment of the result. Later steps overwrite bytes of the files on disk, so each
// damage has to come after the load and the dumps of the sound state.
constexpr int KeyLength = 4;

// Three records (slot 3 free) and one key of three entries in page 1;
// page 2 is free, page 3 neither used nor free.
FileBlockContents SmallContents() {
  FileBlockContents c;
  // With 24-byte records and four slots the data file takes 5 x 24 = 120 bytes, because the header
  // occupies a slot of its own.
  c.Layout = {24, {{KeyLength, false}}};
  c.Data.Records = {{1, {'o', 'n', 'e'}}, {2, {'t', 'w', 'o'}}, {4, {'f', 'o', 'u', 'r'}}};
  c.Data.FreeSlots = {3};
  c.Keys.resize(1);
  // The items are out of order on purpose: the dump must show them sorted by unsigned byte, with
  // \x82 after the ASCII letters.
  c.Keys[0].Items = {{"two", 2}, {"\x82x", 4}, {"one", 1}};
  c.Keys[0].FreePages = {2};
  c.Keys[0].PageNumbers = {1};
  // Three slots but only pages 1 and 2 accounted for, which leaves page 3 leaked. The index file
  // is 812 x (1 + 3) = 3248 bytes.
  c.Keys[0].SlotCount = 3;
  return c;
}

// Opens the fileblock again on each call, so a dump made after a patch reads the changed bytes. A
// wrong result is reported with the output, and the text is still returned for further checks.
std::string Dump(const std::string& name, DumpRequest request, bool expectOk = true) {
  std::ostringstream out;
  EXPECT_EQ(DumpFileBlock(OpenFileBlockSource(name), request, out), expectOk) << out.str();
  return out.str();
}

void ExpectHas(const std::string& text, const std::string& part) {
  EXPECT_NE(text.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << text;
}

TEST(DumpFileBlock, ShowsHeadersPagesChainsAndRecords) {
  TempDir dir;
  ASSERT_TRUE(LoadFileBlock(dir.Name(), SmallContents()).Ok);
  const std::string name = dir.Name();

  std::string headers = Dump(name, {});
  ExpectHas(headers, "data file: 120 bytes\n");
  ExpectHas(headers,
            "FreeHead 3  FreeCount 1  SlotCount 4  RecordLength 24  KeyCount 1  UpdateMark 0");
  ExpectHas(headers, "index file: 3248 bytes, IndexRecordSize 812, IndexRecordCount 3");
  ExpectHas(headers,
            "key 1: KeyLength 4  PageSize 812  KeyOffset 0  RootPage 1  EntryTotal 3  "
            "AllowDuplicates 0  FreeHead 2  FreeCount 1  SlotCount 3");
  ExpectHas(headers, "dialog file: no dialog file");

  DumpRequest pages;
  pages.Part = DumpPart::Pages;
  std::string text = Dump(name, pages);
  ExpectHas(text,
            "key 1 page 1 (tree level 1 of 1, root): EntryCount 3  LeftChild 0\n"
            "    1  RefNr          1  ChildPage        0  \"one\"\n"
            "    2  RefNr          2  ChildPage        0  \"two\"\n"
            "    3  RefNr          4  ChildPage        0  \"\\x82x\"\n");
  ExpectHas(text, "key 1 page 2 (free): link -1\n");
  ExpectHas(text, "key 1 page 3 (neither in the tree nor free): EntryCount 0 (invalid)");
  pages.Key = 1;
  pages.Page = 2;
  EXPECT_EQ(Dump(name, pages), "key 1 page 2 (free): link -1\n");

  DumpRequest free;
  free.Part = DumpPart::Free;
  EXPECT_EQ(Dump(name, free),
            "data file: FreeHead 3, FreeCount 1, 1 slots\n    3\n    (end of chain)\n"
            "key 1: FreeHead 2, FreeCount 1, 1 slots\n    2\n    (end of chain)\n");

  DumpRequest records;
  records.Part = DumpPart::Records;
  records.FromRefNr = 2;
  records.ToRefNr = 3;
  EXPECT_EQ(Dump(name, records),
            "record 2:\n"
            "  0000  74 77 6f 00 00 00 00 00 00 00 00 00 00 00 00 00  two.............\n"
            "  0010  00 00 00 00 00 00 00 00                          ........\n"
            "record 3: free, link -1\n");
  records.FromRefNr = records.ToRefNr = 9;
  ExpectHas(Dump(name, records, false), "record 9: beyond the end of the data file");

  // A damaged chain is shown as far as it goes, and the dump says it met damage.
  uint8_t link[4];
  PutI32(link, 0, 2);
  ASSERT_TRUE(PatchFile(dir.Path() / "FB.IX", IndexLayout{{KeyLength}}.PageOffset(1, 2), link));
  ExpectHas(Dump(name, free, false),
            "key 1: FreeHead 2, FreeCount 1, 1 slots\n    2\n    (slot 2 again: a cycle)");
}

TEST(DumpFileBlock, ListsTheJournalRecordsOfTheDialogFile) {
  TempDir dir;
  ASSERT_TRUE(LoadFileBlock(dir.Name(), SmallContents()).Ok);
  // A page record of key 1 (one entry, page 1) and a header record, then
  // the start of a record cut short.
  std::vector<uint8_t> page(static_cast<std::size_t>(PageSize(KeyLength)), 0);
  EncodePage(IndexPage{0, {PageEntry{}}}, KeyLength, page);
  KeyHeader before;
  before.RootPage = 7;
  before.EntryTotal = 5;
  const std::vector<uint8_t> header = JournalHeaderRecord(1, EncodeKeyHeader(before), NoFreeLink);
  const std::vector<std::vector<uint8_t>> records = {
      JournalPageRecord(1, 1, page, KeyLength), header, {header.begin(), header.begin() + 2}};
  const std::vector<uint8_t> journal = DialogFileBytes(records);
  std::ofstream(dir.Path() / "FB.DIA", std::ios::binary)
      .write(reinterpret_cast<const char*>(journal.data()),
             static_cast<std::streamsize>(journal.size()));

  DumpRequest dialog;
  dialog.Part = DumpPart::Dialog;
  std::string text = Dump(dir.Name(), dialog);
  ExpectHas(text,
            "journal records pending (64 bytes): 1 page records, 1 header records, the last "
            "record cut short");
  ExpectHas(text, "  offset 1: page record, key 1, page 1, 1 entries, LeftChild 0\n");
  ExpectHas(text,
            "  offset 28: header record, key 1, FreeLink -2: FreeHead -1  FreeCount 0  "
            "SlotCount 0  RootPage 7  EntryTotal 5\n");
  CheckReport report = CheckFileBlock(dir.Name());
  EXPECT_EQ(report.Dialog.State, DialogState::Pending);
  EXPECT_EQ(report.Count(FindingKind::JournalPending), 1);
  EXPECT_EQ(report.Findings.size(), 2u);  // and the leaked page 3
}

}  // namespace
}  // namespace isamcheck
