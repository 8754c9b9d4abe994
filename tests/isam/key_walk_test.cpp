// The sequential walk of a key (BTClearKey, BTNextKey, BTUsedKeys) and the
// key order, over fixtures built by the independent loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "isam/headers.h"
#include "isam/isam.h"
#include "isam/key_search.h"
#include "isam/page_pool.h"
#include "isam/slots.h"
#include "tests/isam/fileblock_test_support.h"
#include "tools/isamcheck/disk_format.h"

namespace isam_test {
namespace {

using isamcheck::TreeShape;

class KeyWalkTest : public FileBlockEngineTest {
 protected:
  // The items in key order, as the loader stores them.
  static std::vector<KeyItem> Sorted(std::vector<KeyItem> items, bool duplicates) {
    std::sort(items.begin(), items.end(), [duplicates](const KeyItem& a, const KeyItem& b) {
      return CompareKeys(a.KeyText, b.KeyText, a.RefNr, b.RefNr, duplicates) < 0;
    });
    return items;
  }

  // Builds FB with one key, with duplicates: "SAME" for RefNrs 1-60 and
  // "THAT" for 61-120, in a data file of 1000 slots. Answers its entries.
  std::vector<KeyItem> BuildTwoRunsOfDuplicates() {
    std::vector<KeyItem> items;
    for (int i = 1; i <= 120; ++i) items.push_back({i <= 60 ? "SAME" : "THAT", i});
    isamcheck::FileBlockContents contents;
    contents.Layout = {40, {{12, true}}};
    contents.Keys.resize(1);
    contents.Keys[0].Items = items;
    contents.Data.SlotCount = 1000;
    Build("FB", contents);
    return items;
  }

  // Reads of the index file in the request log.
  int IndexReads(const IsamFileBlock* fb) const {
    int reads = 0;
    for (const platform::LoggedRequest& r : faults.Log()) {
      if (r.Kind == platform::RequestKind::Read && r.Handle == fb->IndexFile.Handle) ++reads;
    }
    return reads;
  }
};

TEST(CompareKeys, OrdersBytesUnsignedThenLengthThenRefNr) {
  struct Case {
    std::string Search, Entry;
    int32_t SearchRef, EntryRef;
    bool UseRef;
    int Expected;
  } cases[] = {
      {"AB", "ABC", 0, 0, false, -1},  // a prefix comes first
      {"ABC", "B", 0, 0, false, -1},   // the first difference decides
      {"B", "AB", 0, 0, false, 1},
      {"\x82", "z", 0, 0, false, 1},  // bytes compare unsigned
      {"a", "B", 0, 0, false, 1},     // case is not folded
      {"", "A", 0, 0, false, -1},
      {"X", "X", 7, 12, false, 0},  // without duplicates RefNr is ignored
      {"X", "X", 7, 12, true, -1},  // with them it decides
      {"X", "X", 12, 7, true, 1},
      {"X", "X", -1, 1, true, -1},  // compared signed
      {"X", "X", 5, 5, true, 0},
      {std::string("A\0B", 3), std::string("A\0C", 3), 0, 0, false, -1},  // NUL is a byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareKeys(c.Search, c.Entry, c.SearchRef, c.EntryRef, c.UseRef), c.Expected)
        << c.Search << " / " << c.Entry << " " << c.SearchRef << " " << c.EntryRef;
  }
}

// Every entry once, in key order, then 10250, then the first entry again;
// each index page is read from disk a bounded number of times.
TEST_F(KeyWalkTest, WalksTreesOfOneTwoAndThreeLevels) {
  struct Case {
    const char* Name;
    int KeyLength;
    bool Duplicates;
    std::vector<KeyItem> Items;
    TreeShape Shape;
    int Depth;
  };
  std::vector<KeyItem> dupItems;
  for (int i = 1; i <= 300; ++i) dupItems.push_back({std::string(1, "BADCE"[i % 5]), 301 - i});
  std::vector<KeyItem> byteItems;
  for (int b = 0; b < 256; ++b) byteItems.push_back({std::string(1, static_cast<char>(b)), b + 1});
  byteItems.push_back({"", 300});
  const std::vector<Case> cases = {
      {"one page", 12, false, NumberedItems(3), TreeShape{{3}, {}}, 1},
      {"full root leaf", 30, false, NumberedItems(62), TreeShape{{62}, {}}, 1},
      {"two levels", 12, false, NumberedItems(135), TreeShape{{31, 40, 62}, {{3}}}, 2},
      {"two levels, duplicates, length 1", 1, true, dupItems,
       TreeShape{{31, 31, 31, 31, 31, 31, 31, 31, 44}, {{9}}}, 2},
      {"every byte, length 1", 1, false, byteItems, TreeShape{{62, 62, 62, 36, 31}, {{5}}}, 2},
      {"three levels", 20, false, NumberedItems(2047),
       TreeShape{std::vector<int>(64, 31), {{32, 32}, {2}}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    isamcheck::FileBlockContents contents;
    contents.Layout = {40, {{c.KeyLength, c.Duplicates}}};
    contents.Keys.resize(1);
    contents.Keys[0].Items = c.Items;
    contents.Keys[0].Shape = c.Shape;
    contents.Data.SlotCount = 3000;  // the records themselves do not matter here
    const isamcheck::BuildResult built = Build("FB", contents);
    ASSERT_EQ(built.Keys[0].Shape.Depth(), c.Depth);
    IsamFileBlock* fb = Open("FB");
    ASSERT_NE(fb, nullptr) << IsamError;
    EXPECT_EQ(BTUsedKeys(fb, 1), static_cast<int32_t>(c.Items.size()));

    faults.ClearLog();
    const WalkResult walk = WalkKey(fb, 1);
    EXPECT_EQ(walk.EndError, IsamNoMoreKeys);
    EXPECT_EQ(walk.Entries, Sorted(c.Items, c.Duplicates));
    // A page's buffer stays in the pool while the walk is below it, except
    // the root of three levels: the 32 leaves under an inner page push it
    // out of the 8 buffers, and the climb reads it again once per child.
    const TreeShape& shape = built.Keys[0].Shape;
    const int64_t rereads = shape.Depth() == 3 ? shape.InnerChildren.back()[0] : 0;
    EXPECT_EQ(IndexReads(fb), shape.PageCount() + rereads);

    int32_t refNr = 0;
    IsamKeyStr text;
    BTNextKey(fb, 1, refNr, text);
    ASSERT_TRUE(IsamOK) << IsamError;
    EXPECT_EQ((KeyItem{text.Str(), refNr}), walk.Entries.front());
    BTCloseFileBlock(fb);
    ASSERT_TRUE(IsamOK) << IsamError;
  }
}

// A host that notes the prefetch hints it is given.
class PrefetchLog : public platform::PlatformWrapper {
 public:
  struct Hint {
    uint16_t Handle = 0;
    uint32_t Position = 0;
    uint32_t Count = 0;
  };
  using PlatformWrapper::PlatformWrapper;
  void PrefetchRead(uint16_t handle, uint32_t position, uint32_t count) override {
    Hints.push_back({handle, position, count});
    PlatformWrapper::PrefetchRead(handle, position, count);
  }
  std::vector<Hint> Hints;
};

// At the first entry of each leaf BTNextKey tells the host that the records
// of the leaf's entries will be read, unless BTPrefetchRecords switched
// that off; the walk itself is the same either way.
TEST_F(KeyWalkTest, AWalkAsksForEachLeafsRecordsUnlessSwitchedOff) {
  isamcheck::FileBlockContents contents = OneKeyContents(135);
  contents.Keys[0].Shape = TreeShape{{31, 40, 62}, {{3}}};  // entries 32 and 73 in the root
  const isamcheck::BuildResult built = Build("FB", contents);
  ASSERT_EQ(built.Keys[0].Shape.Depth(), 2);
  IsamFileBlock* fb = Open("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  std::vector<uint32_t> leafRecords;
  for (int32_t refNr = 1; refNr <= 135; ++refNr) {
    if (refNr == 32 || refNr == 73) continue;
    int32_t pos = 0;
    ASSERT_TRUE(SlotOffset(fb, 0, refNr, pos));
    leafRecords.push_back(static_cast<uint32_t>(pos));
  }
  PrefetchLog log(faults);
  UseServices(log);
  const auto asked = [&] {
    std::vector<uint32_t> positions;
    for (const PrefetchLog::Hint& hint : log.Hints) {
      EXPECT_EQ(hint.Handle, fb->DataFile.Handle);
      EXPECT_EQ(hint.Count, static_cast<uint32_t>(fb->KeyDescs[0]->SlotSize));
      positions.push_back(hint.Position);
    }
    log.Hints.clear();
    return positions;
  };

  const WalkResult first = WalkKey(fb, 1);
  EXPECT_EQ(first.Entries.size(), 135u);
  EXPECT_EQ(asked(), leafRecords);

  BTPrefetchRecords(fb, false);
  ASSERT_TRUE(IsamOK) << IsamError;
  BTClearKey(fb, 1);
  EXPECT_EQ(WalkKey(fb, 1).Entries, first.Entries);
  EXPECT_TRUE(asked().empty());

  BTPrefetchRecords(fb, true);
  ASSERT_TRUE(IsamOK) << IsamError;
  BTClearKey(fb, 1);
  EXPECT_EQ(WalkKey(fb, 1).Entries, first.Entries);
  EXPECT_EQ(asked(), leafRecords);

  BTCloseFileBlock(fb);
  ASSERT_TRUE(IsamOK) << IsamError;
  BTPrefetchRecords(fb, false);
  EXPECT_FALSE(IsamOK) << "refused as every call on a fileblock that is not open";
  UseServices(faults);
}

// The order the walk gives, spelled out rather than computed: a prefix
// first, bytes unsigned (82h after z), duplicates by RefNr.
TEST_F(KeyWalkTest, WalkOrderOfTexts) {
  isamcheck::FileBlockContents contents;
  contents.Layout = {40, {{12, true}}};
  contents.Keys.resize(1);
  contents.Keys[0].Items = {{"B", 1}, {"ABC", 2}, {"AB", 3}, {"\x82", 4},
                            {"z", 5}, {"X", 12},  {"X", 7},  {"", 6}};
  contents.Data.SlotCount = 12;
  Build("FB", contents);
  IsamFileBlock* fb = Open("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  const WalkResult walk = WalkKey(fb, 1);
  std::vector<int32_t> order;
  for (const KeyItem& item : walk.Entries) order.push_back(item.RefNr);
  EXPECT_EQ(order, (std::vector<int32_t>{6, 3, 2, 1, 7, 12, 5, 4}));
}

TEST_F(KeyWalkTest, EmptyKeyEndsAtOnceOnEveryCall) {
  ASSERT_TRUE(isamcheck::CreateFileBlock(HostName("FB"), {40, {{12, false}}}).Ok);
  IsamFileBlock* fb = Open("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  EXPECT_EQ(BTUsedKeys(fb, 1), 0);
  EXPECT_TRUE(IsamOK);
  int32_t refNr = 77;
  IsamKeyStr text("keep");
  for (int call = 0; call < 3; ++call) {
    BTNextKey(fb, 1, refNr, text);
    EXPECT_FALSE(IsamOK);
    EXPECT_EQ(IsamError, IsamNoMoreKeys);
  }
  EXPECT_EQ(refNr, 77);  // left alone on failure
  EXPECT_EQ(text.Str(), "keep");
}

TEST_F(KeyWalkTest, WalksEveryKeyOfAFileBlockOnItsOwn) {
  isamcheck::FileBlockContents contents;
  contents.Layout = {48, {{12, false}, {30, true}, {1, true}}};
  contents.Keys.resize(3);
  contents.Keys[0].Items = NumberedItems(200);
  contents.Keys[1].Items = NumberedItems(90, "second key text of thirty %03d");
  for (int i = 1; i <= 150; ++i) contents.Keys[2].Items.push_back({std::string(1, 'a' + i % 7), i});
  contents.Data.SlotCount = 200;
  Build("FB", contents);
  IsamFileBlock* fb = Open("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  for (int16_t key = 1; key <= 3; ++key) {
    SCOPED_TRACE(key);
    const bool duplicates = key != 1;
    const WalkResult walk = WalkKey(fb, key);
    EXPECT_EQ(walk.EndError, IsamNoMoreKeys);
    EXPECT_EQ(walk.Entries, Sorted(contents.Keys[key - 1].Items, duplicates));
    EXPECT_EQ(BTUsedKeys(fb, key), static_cast<int32_t>(contents.Keys[key - 1].Items.size()));
  }
  // Key numbers outside 1 .. KeyCount are refused, also those beyond a byte.
  for (int16_t key : {0, 4, -1, 257}) {
    int32_t refNr = 0;
    IsamKeyStr text;
    BTNextKey(fb, key, refNr, text);
    EXPECT_EQ(IsamError, IsamBadKeyNr) << key;
    EXPECT_EQ(BTUsedKeys(fb, key), 0) << key;
    BTClearKey(fb, key);
    EXPECT_EQ(IsamError, IsamBadKeyNr) << key;
  }
}

TEST_F(KeyWalkTest, ClearKeyStartsAgainAtTheFirstEntry) {
  Build("FB", OneKeyContents(100));
  IsamFileBlock* fb = Open("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  const WalkResult first = WalkKey(fb, 1, 40);
  ASSERT_EQ(first.Entries.size(), 40u);
  BTClearKey(fb, 1);
  ASSERT_TRUE(IsamOK);
  const WalkResult again = WalkKey(fb, 1);
  ASSERT_EQ(again.Entries.size(), 100u);
  EXPECT_EQ(again.Entries.front(), (KeyItem{"K00001", 1}));
}

// BTSearchKey: the first entry at or after the text searched, in trees of
// one to three levels; BTNextKey goes on behind it.
TEST_F(KeyWalkTest, SearchFindsTheFirstEntryAtOrAfterTheText) {
  struct Case {
    const char* Name;
    int Count;  // entries K00002, K00004, ... (every second number)
    TreeShape Shape;
  };
  const Case cases[] = {
      {"one page", 3, TreeShape{{3}, {}}},
      {"two levels", 135, TreeShape{{31, 40, 62}, {{3}}}},
      {"three levels", 2047, TreeShape{std::vector<int>(64, 31), {{32, 32}, {2}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<KeyItem> items = NumberedItems(2 * c.Count);
    std::erase_if(items, [](const KeyItem& item) { return item.RefNr % 2 != 0; });
    isamcheck::FileBlockContents contents;
    contents.Layout = {40, {{20, false}}};
    contents.Keys.resize(1);
    contents.Keys[0].Items = items;
    contents.Keys[0].Shape = c.Shape;
    contents.Data.SlotCount = 5000;
    ASSERT_TRUE(Build("FB", contents).Ok);
    IsamFileBlock* fb = Open("FB");
    ASSERT_NE(fb, nullptr) << IsamError;
    const std::vector<KeyItem> sorted = Sorted(items, false);
    // Every entry's own text finds it, the number below it (not in the key)
    // finds it too; the walk then goes on with the entry after it.
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      for (const int number : {sorted[i].RefNr, sorted[i].RefNr - 1}) {
        char text[16];
        std::snprintf(text, sizeof text, "K%05d", number);
        int32_t refNr = 0;
        IsamKeyStr found(text);
        BTSearchKey(fb, 1, refNr, found);
        ASSERT_TRUE(IsamOK) << text << " " << IsamError;
        ASSERT_EQ((KeyItem{found.Str(), refNr}), sorted[i]) << text;
        BTNextKey(fb, 1, refNr, found);
        if (i + 1 < sorted.size()) {
          ASSERT_TRUE(IsamOK) << text << " " << IsamError;
          ASSERT_EQ((KeyItem{found.Str(), refNr}), sorted[i + 1]) << text;
        } else {
          ASSERT_EQ(IsamError, IsamNoMoreKeys) << text;
        }
      }
    }
    // A prefix comes before the texts it begins; past the last entry the
    // search fails with 10250 and the walk starts again at the first entry.
    int32_t refNr = 0;
    IsamKeyStr text("K0000");
    BTSearchKey(fb, 1, refNr, text);
    EXPECT_EQ((KeyItem{text.Str(), refNr}), sorted.front());
    text.Assign("L");
    refNr = 5;
    BTSearchKey(fb, 1, refNr, text);
    EXPECT_EQ(IsamError, IsamNoMoreKeys);
    EXPECT_EQ(text.Str(), "L");  // left alone on failure
    EXPECT_EQ(refNr, 5);
    BTNextKey(fb, 1, refNr, text);
    EXPECT_EQ((KeyItem{text.Str(), refNr}), sorted.front());
    BTCloseFileBlock(fb);
  }
}

TEST_F(KeyWalkTest, SearchAmongDuplicatesStartsAtTheRefNrGiven) {
  BuildTwoRunsOfDuplicates();
  IsamFileBlock* fb = Open("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  const struct {
    const char* Text;
    int32_t RefNr;
    KeyItem Found;
    KeyItem Next;
  } cases[] = {
      {"SAME", 0, {"SAME", 1}, {"SAME", 2}},    {"SAME", 31, {"SAME", 31}, {"SAME", 32}},
      {"SAME", 61, {"THAT", 61}, {"THAT", 62}}, {"S", 100, {"SAME", 1}, {"SAME", 2}},
      {"THAT", 120, {"THAT", 120}, {"", 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Text) + " " + std::to_string(c.RefNr));
    int32_t refNr = c.RefNr;
    IsamKeyStr text(c.Text);
    BTSearchKey(fb, 1, refNr, text);
    ASSERT_TRUE(IsamOK) << IsamError;
    EXPECT_EQ((KeyItem{text.Str(), refNr}), c.Found);
    BTNextKey(fb, 1, refNr, text);
    if (c.Next.RefNr == 0) {
      EXPECT_EQ(IsamError, IsamNoMoreKeys);
    } else {
      EXPECT_EQ((KeyItem{text.Str(), refNr}), c.Next);
    }
  }
  int32_t refNr = 0;
  IsamKeyStr text("SAME");
  BTSearchKey(fb, 2, refNr, text);
  EXPECT_EQ(IsamError, IsamBadKeyNr);
}

// Another program changes the key between two calls: the files are rebuilt
// in place, the key's pages dropped and its header read again, and the
// position is lost. The walk finds its place again from the caller's last
// key text and RefNr.
class LostPositionTest : public KeyWalkTest {
 protected:
  void ChangeKey(IsamFileBlock* fb, const std::vector<KeyItem>& items, bool duplicates = false) {
    isamcheck::FileBlockContents contents;
    contents.Layout = {40, {{12, duplicates}}};
    contents.Keys.resize(1);
    contents.Keys[0].Items = items;
    contents.Keys[0].LeafFill = 40;
    contents.Data.SlotCount = 1000;
    Build("FB", contents);
    DiscardKeyPages(fb, 1);
    uint8_t unused = 0;
    ReadHeader(fb, 1, unused);
    ASSERT_TRUE(IsamOK) << IsamError;
    fb->KeyDescs[1]->PathValid = false;
  }

  static std::vector<KeyItem> Without(std::vector<KeyItem> items, const std::vector<int>& refNrs) {
    std::erase_if(items, [&](const KeyItem& item) {
      return std::find(refNrs.begin(), refNrs.end(), item.RefNr) != refNrs.end();
    });
    return items;
  }
};

TEST_F(LostPositionTest, ContinuesBehindTheLastEntryReturned) {
  struct Case {
    const char* Name;
    int Returned;                   // entries returned before the change
    std::vector<int> Removed;       // RefNrs missing after the change
    std::vector<KeyItem> Added;     // entries added by the change
    std::vector<KeyItem> Expected;  // what the walk returns next (up to 3)
  } cases[] = {
      {"the last entry returned deleted", 100, {100}, {}, {{"K00101", 101}, {"K00102", 102}}},
      {"the last entry returned and the next deleted", 40, {40, 41}, {}, {{"K00042", 42}}},
      {"unchanged entries", 57, {}, {}, {{"K00058", 58}}},
      {"an entry added behind it", 10, {}, {{"K00010a", 999}}, {{"K00010a", 999}, {"K00011", 11}}},
      {"everything up to it deleted", 5, {1, 2, 3, 4, 5}, {}, {{"K00006", 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Build("FB", OneKeyContents(200));
    IsamFileBlock* fb = Open("FB");
    ASSERT_NE(fb, nullptr) << IsamError;
    int32_t refNr = 0;
    IsamKeyStr text;
    for (int i = 0; i < c.Returned; ++i) BTNextKey(fb, 1, refNr, text);
    ASSERT_TRUE(IsamOK) << IsamError;
    std::vector<KeyItem> items = Without(NumberedItems(200), c.Removed);
    items.insert(items.end(), c.Added.begin(), c.Added.end());
    ChangeKey(fb, items);
    for (const KeyItem& expected : c.Expected) {
      BTNextKey(fb, 1, refNr, text);
      ASSERT_TRUE(IsamOK) << IsamError;
      EXPECT_EQ((KeyItem{text.Str(), refNr}), expected);
    }
    BTCloseFileBlock(fb);
  }
}

TEST_F(LostPositionTest, EdgesOfTheKey) {
  Build("FB", OneKeyContents(200));
  IsamFileBlock* fb = Open("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  int32_t refNr = 0;
  IsamKeyStr text;
  BTNextKey(fb, 1, refNr, text);  // K00001
  // Every entry is now greater than the last key: the walk goes on with the first.
  std::vector<KeyItem> items = NumberedItems(50, "M%05d");
  ChangeKey(fb, items);
  BTNextKey(fb, 1, refNr, text);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ((KeyItem{text.Str(), refNr}), (KeyItem{"M00001", 1}));
  // Every entry is now smaller: the walk is at its end.
  ChangeKey(fb, NumberedItems(50, "A%05d"));
  BTNextKey(fb, 1, refNr, text);
  EXPECT_EQ(IsamError, IsamNoMoreKeys);
  // After the end a change needs no search: the walk starts at the first entry.
  ChangeKey(fb, NumberedItems(50, "B%05d"));
  BTNextKey(fb, 1, refNr, text);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(text.Str(), "B00001");
}

TEST_F(LostPositionTest, DuplicatesAreFoundAgainByRefNr) {
  const std::vector<KeyItem> items = BuildTwoRunsOfDuplicates();
  IsamFileBlock* fb = Open("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  int32_t refNr = 0;
  IsamKeyStr text;
  for (int i = 0; i < 30; ++i) BTNextKey(fb, 1, refNr, text);
  ASSERT_EQ(refNr, 30);
  ChangeKey(fb, Without(items, {30, 31}), true);
  BTNextKey(fb, 1, refNr, text);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ((KeyItem{text.Str(), refNr}), (KeyItem{"SAME", 32}));
}

TEST_F(LostPositionTest, WithoutReSearchTheLossIsReported) {
  Build("FB", OneKeyContents(100));
  IsamFileBlock* fb = Open("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  EXPECT_TRUE(fb->KeyDescs[1]->AllowReSearch);  // the default of every open
  fb->KeyDescs[1]->AllowReSearch = false;
  int32_t refNr = 0;
  IsamKeyStr text;
  for (int i = 0; i < 10; ++i) BTNextKey(fb, 1, refNr, text);
  ChangeKey(fb, NumberedItems(100));
  for (int call = 0; call < 2; ++call) {  // the position stays lost
    BTNextKey(fb, 1, refNr, text);
    EXPECT_EQ(IsamError, IsamPositionLost);
    EXPECT_EQ(refNr, 10);
  }
  BTClearKey(fb, 1);
  BTNextKey(fb, 1, refNr, text);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(refNr, 1);
}

}  // namespace
}  // namespace isam_test
