// The data and key headers: byte-exact round trips against the loader's own
// encoding, the bytes that are not read, and when headers are written.
#include "isam/headers.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "isam/isam.h"
#include "tests/isam/fileblock_test_support.h"
#include "tools/isamcheck/disk_format.h"
#include "tools/isamcheck/fileblock_source.h"

namespace isam_test {
namespace {

using platform::RequestKind;

// Checks how header values travel between the engine's descriptors and the files. SetUp has the
// loader write a fileblock with free slots, a free page and a key that allows duplicates, so that
// the header fields differ from each other. The tests open it with the engine, compare descriptor
// fields, raw file bytes or logged requests, and close it again. KeyDescs[0] describes the data
// file and keys count from 1 there, while the fixture's Keys count from 0.
class HeadersTest : public FileBlockEngineTest {
 protected:
  void SetUp() override {
    isamcheck::FileBlockContents contents = OneKeyContents(20);
    contents.Layout.Keys.push_back({30, true});
    contents.Keys.resize(2);
    // The format has no %d, so only the RefNrs 70 .. 1 matter here; the loop below gives every
    // entry the same text, which makes this key one long run of duplicates.
    contents.Keys[1].Items = NumberedItems(70, "dup");
    for (KeyItem& item : contents.Keys[1].Items) item.KeyText = "SAME";
    contents.Keys[1].FreePages = {4};
    // The first slot listed, 21, is the one expected as FreeHead, with 7 as the second free slot.
    // SlotCount 70 also covers the highest RefNr of key 2.
    contents.Data.FreeSlots = {21, 7};
    contents.Data.SlotCount = 70;
    // A free slot holds no record: 7 has to go, while 21 never had one because the records end at
    // 20.
    std::erase_if(contents.Data.Records,
                  [](const isamcheck::DataRecord& r) { return r.RefNr == 7; });
    for (isamcheck::KeyContents& key : contents.Keys) {
      // Entries of the free slots go as well. Key 1 has no RefNr 21 and drops from 20 entries to
      // 19, key 2 drops from 70 to 68.
      std::erase_if(key.Items, [](const KeyItem& i) { return i.RefNr == 7 || i.RefNr == 21; });
    }
    built = Build("FB", contents);
  }
  // Reads through the host name, past the engine, so a test sees what has reached the file even
  // while the fileblock is open.
  std::vector<uint8_t> Bytes(const std::string& file) const {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(isamcheck::ReadFileBytes(HostName(file), bytes)) << file;
    return bytes;
  }
  isamcheck::BuildResult built;
};

TEST_F(HeadersTest, ReadAndWrittenExactlyAsTheLoaderEncodesThem) {
  const std::vector<uint8_t> dataBefore = Bytes("FB.DAT");
  const std::vector<uint8_t> indexBefore = Bytes("FB.IX");
  IsamFileBlock* fb = Open("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  const IsamKeyDesc& data = *fb->KeyDescs[0];
  EXPECT_EQ(data.FreeHead, 21);
  EXPECT_EQ(data.FreeCount, 2);
  EXPECT_EQ(data.SlotCount, 70);
  EXPECT_EQ(data.SlotSize, 40);
  const IsamKeyDesc& key2 = *fb->KeyDescs[2];
  EXPECT_EQ(key2.FreeHead, 4);
  EXPECT_EQ(key2.FreeCount, 1);
  EXPECT_EQ(key2.RootPage, built.Keys[1].Tree.RootPage);
  EXPECT_TRUE(key2.AllowDuplicates);
  EXPECT_EQ(key2.EntryTotal, 68);
  EXPECT_EQ(key2.KeyOffset, 1308);
  EXPECT_FALSE(fb->KeyDescs[1]->AllowDuplicates);

  // Each image as the loader encodes the same header.
  for (int key = 0; key <= 2; ++key) {
    // The buffer has the key header's size for both kinds; for the data header only the first
    // DataHeaderSize bytes are compared.
    std::array<uint8_t, KeyHeaderSize> image{};
    BuildHeaderImage(fb, key, image);
    const size_t at = key == 0 ? 0 : static_cast<size_t>(fb->KeyDescs[key]->KeyOffset);
    const size_t size = key == 0 ? DataHeaderSize : KeyHeaderSize;
    const std::vector<uint8_t>& file = key == 0 ? dataBefore : indexBefore;
    EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + static_cast<int64_t>(size)),
              std::vector<uint8_t>(file.begin() + static_cast<int64_t>(at),
                                   file.begin() + static_cast<int64_t>(at + size)))
        << key;
  }
  // Written back, every header is byte for byte what was there.
  for (int key = 0; key <= 2; ++key) WriteHeader(fb, key, UpdateMarkSaved);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(Bytes("FB.DAT"), dataBefore);
  EXPECT_EQ(Bytes("FB.IX"), indexBefore);
  // The mark is byte 20 of the data header. The second write puts it back to saved, and the close
  // must then leave both files as they were at the start.
  WriteHeader(fb, 0, UpdateMarkChanged);
  EXPECT_EQ(Bytes("FB.DAT")[20], UpdateMarkChanged);
  WriteHeader(fb, 0, UpdateMarkSaved);
  BTCloseFileBlock(fb);
  EXPECT_EQ(Bytes("FB.DAT"), dataBefore);
  EXPECT_EQ(Bytes("FB.IX"), indexBefore);
}

TEST_F(HeadersTest, BytesThatAreNotReadAreWrittenAsDefined) {
  // Bytes 17..19 of the data header and byte 21 of a key header carry
  // nothing: they are not read, and written as 0.
  ASSERT_TRUE(isamcheck::PatchFile(HostName("FB.DAT"), 17, std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
  ASSERT_TRUE(isamcheck::PatchFile(HostName("FB.IX"), 1308 + 21, std::vector<uint8_t>{0x99}));
  ASSERT_TRUE(isamcheck::PatchFile(HostName("FB.IX"), 1308 + 20, std::vector<uint8_t>{7}));
  IsamFileBlock* fb = Open("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  EXPECT_EQ(fb->KeyCount, 2);
  EXPECT_TRUE(fb->KeyDescs[2]->AllowDuplicates);  // any byte but 0
  // No entry of key 2 has changed, so the flag is set by hand for the close to write this header.
  fb->KeyDescs[2]->HeaderDirty = true;
  BTCloseFileBlock(fb);
  ASSERT_TRUE(IsamOK) << IsamError;
  const std::vector<uint8_t> data = Bytes("FB.DAT");
  // Read as 32 bits, so the value 2 also shows that bytes 17 .. 19 are 0: a leftover 0xAA in byte
  // 17 alone would give 2 + 170 * 256 = 43522.
  EXPECT_EQ(isamcheck::GetI32(data, 16), 2);
  EXPECT_EQ(data[20], 0);
  const std::vector<uint8_t> index = Bytes("FB.IX");
  EXPECT_EQ(index[1308 + 20], 1);
  EXPECT_EQ(index[1308 + 21], 0);
  const isamcheck::CheckReport report = Check("FB");
  EXPECT_TRUE(report.AllHold()) << isamcheck::FormatFinding(report.Findings.front());
}

TEST_F(HeadersTest, WhenHeadersReachTheDisk) {
  struct Case {
    const char* Name;
    bool UseDialog;
    bool HeaderDirty;
    uint32_t Writes;  // of SaveDataHeader
  } cases[] = {
      {"without the dialog file", false, false, 1},
      {"dialog file, clean header: only the commit", true, false, 0},
      {"dialog file, dirty header", true, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    IsamFileBlock* fb = Open("FB", false, c.UseDialog);
    ASSERT_NE(fb, nullptr) << IsamError;
    fb->KeyDescs[0]->HeaderDirty = c.HeaderDirty;
    // The open makes requests of its own; with the log cleared here, the counts below belong to
    // SaveDataHeader alone.
    faults.ClearLog();
    SaveDataHeader(fb);
    ASSERT_TRUE(IsamOK) << IsamError;
    EXPECT_EQ(faults.Count(RequestKind::Write), c.Writes);
    EXPECT_EQ(faults.Count(RequestKind::Commit), 1u);
    EXPECT_FALSE(fb->KeyDescs[0]->HeaderDirty);
    // HeaderChanged follows the write and not the dirty flag: in the first case the header is
    // clean, yet it is written and the field is true.
    EXPECT_EQ(fb->KeyDescs[0]->HeaderChanged, c.Writes == 1);
    // With the dialog file the change is journaled instead: no mark on disk.
    faults.ClearLog();
    MarkModified(fb);
    EXPECT_TRUE(fb->Modified);
    EXPECT_EQ(faults.Count(RequestKind::Write), c.UseDialog ? 0u : 1u);
    BTCloseFileBlock(fb);
    ASSERT_TRUE(IsamOK) << IsamError;
    EXPECT_EQ(Bytes("FB.DAT")[20], 0);
  }
}

}  // namespace
}  // namespace isam_test
