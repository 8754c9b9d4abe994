// Damaged index files met by the walk of a key: each damage gives its error
// number at once, the walk stays within its buffers (this runs under the
// sanitizers too), and the fileblock can still be closed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "isam/key_search.h"
#include "tests/isam/fileblock_test_support.h"
#include "tools/isamcheck/disk_format.h"
#include "tools/isamcheck/fileblock_source.h"

namespace isam_test {
namespace {

using isamcheck::TreeShape;

class DamagedTreeTest : public FileBlockEngineTest {
 protected:
  void PatchPage(int32_t page, int offset, std::vector<uint8_t> bytes) {
    ASSERT_TRUE(
        isamcheck::PatchFile(HostName("FB.IX"), built.Layout.PageOffset(1, page) + offset, bytes));
  }
  void PatchHeader(int offset, int32_t value) {
    std::vector<uint8_t> bytes(4);
    isamcheck::PutI32(bytes, 0, value);
    ASSERT_TRUE(isamcheck::PatchFile(HostName("FB.IX"), offset, bytes));
  }
  static std::vector<uint8_t> I32(int32_t v) {
    std::vector<uint8_t> bytes(4);
    isamcheck::PutI32(bytes, 0, v);
    return bytes;
  }
  isamcheck::BuildResult built;
};

TEST_F(DamagedTreeTest, EachDamageGivesItsNumber) {
  // Two levels: leaves 1..3 of 40 entries (key length 12, 21 bytes an
  // entry on disk), root page 4 with 2 entries.
  const TreeShape twoLevels{{40, 40, 40}, {{3}}};
  std::vector<int> nine(256, 1);  // 9 levels of pages with 2 children each
  std::vector<std::vector<int>> inner;
  for (int pages = 128; pages >= 1; pages /= 2) inner.push_back(std::vector<int>(pages, 2));
  const TreeShape nineLevels{nine, inner, true};
  struct Case {
    const char* Name;
    TreeShape Shape;
    std::function<void()> Damage;
    int16_t Expected;
    size_t ReturnedBefore;   // entries the walk returns before it meets the damage
    size_t InOrder;          // of them, the first ones in key order
    bool AgainFails = true;  // the call after it, searching from the last entry, fails too
  };
  const std::vector<Case> cases = {
      {"entry count 63 in the second leaf", twoLevels,
       [&] {
         PatchPage(2, 0, {63, 0});
       },
       IsamPageDamaged, 41, 41},
      {"text length 13 in a key of 12", twoLevels, [&] { PatchPage(3, 6 + 21 * 5 + 8, {13}); },
       IsamPageDamaged, 82, 82},
      {"child page beyond SlotCount", twoLevels, [&] { PatchPage(4, 6 + 4, I32(5)); },
       IsamPageNrDamaged, 41, 41},
      {"negative left child", twoLevels, [&] { PatchPage(4, 2, I32(-7)); }, IsamPageNrDamaged, 0,
       0},
      {"root beyond SlotCount", twoLevels, [&] { PatchHeader(16, 99); }, IsamPageNrDamaged, 0, 0},
      {"root beyond the file", twoLevels,
       [&] {
         PatchHeader(8, 1000);
         PatchHeader(16, 900);
       },
       IsamShortRead, 0, 0},
      // A page leading back to a page on its own path is a cycle: met before
      // anything of it is returned again.
      {"a leaf leading back to the root", twoLevels, [&] { PatchPage(1, 2, I32(4)); },
       IsamTreeLinksDamaged, 0, 0},
      {"the second leaf leading back to the root", twoLevels, [&] { PatchPage(2, 2, I32(4)); },
       IsamTreeLinksDamaged, 41, 41},
      // Pages shared by several parents: the walk would return the first leaf
      // again after every separator.
      {"every child of the root the first leaf", twoLevels,
       [&] {
         PatchPage(4, 6 + 4, I32(1));
         PatchPage(4, 6 + 21 + 4, I32(1));
       },
       IsamTreeLinksDamaged, 41, 41},
      {"the last child of the root the second leaf", twoLevels,
       [&] { PatchPage(4, 6 + 21 + 4, I32(2)); }, IsamTreeLinksDamaged, 82, 82},
      {"nine levels", nineLevels, [] {}, IsamTreeTooDeep, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    isamcheck::FileBlockContents contents;
    contents.Layout = {40, {{12, false}}};
    contents.Keys.resize(1);
    contents.Keys[0].Items = NumberedItems(static_cast<int>(c.Shape.LeafCounts.size()) - 1 + [&] {
      int n = 0;
      for (int l : c.Shape.LeafCounts) n += l;
      return n;
    }());
    contents.Keys[0].Shape = c.Shape;
    contents.Data.SlotCount = 1000;
    built = Build("FB", contents);
    c.Damage();
    IsamFileBlock* fb = Open("FB");
    ASSERT_NE(fb, nullptr) << IsamError;
    const WalkResult walk = WalkKey(fb, 1);
    EXPECT_EQ(walk.EndError, c.Expected);
    EXPECT_EQ(walk.Entries.size(), c.ReturnedBefore);
    for (size_t i = 0; i < c.InOrder && i < walk.Entries.size(); ++i) {
      EXPECT_EQ(walk.Entries[i].RefNr, static_cast<int32_t>(i + 1));
    }
    // The position is lost; the next call searches from the last entry and
    // meets the damage again, or starts afresh when nothing was returned.
    int32_t refNr = walk.Entries.empty() ? 0 : walk.Entries.back().RefNr;
    IsamKeyStr text(walk.Entries.empty() ? "" : walk.Entries.back().KeyText);
    BTNextKey(fb, 1, refNr, text);
    EXPECT_EQ(IsamOK, !c.AgainFails);
    BTClearKey(fb, 1);
    EXPECT_TRUE(IsamOK);
    BTCloseFileBlock(fb);
    EXPECT_TRUE(IsamOK) << IsamError;
    EXPECT_EQ(OpenHandles(), 0);
  }
}

// A search that meets a page leading back up ends there too.
TEST_F(DamagedTreeTest, ReSearchThroughACycleEnds) {
  isamcheck::FileBlockContents contents = OneKeyContents(300);
  contents.Keys[0].Shape = TreeShape{{31, 31, 31, 31, 31, 31, 31, 31, 44}, {{9}}};
  built = Build("FB", contents);
  const int32_t root = built.Keys[0].Tree.RootPage;
  PatchPage(9, 2, I32(root));  // the last leaf's LeftChild
  IsamFileBlock* fb = Open("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  // Between separator K00256 and the last leaf's first entry K00257: the
  // search goes down the last leaf's LeftChild, back to the root.
  int32_t refNr = 0;
  IsamKeyStr text("K00256a");
  fb->KeyDescs[1]->PathDepth = 2;
  fb->KeyDescs[1]->PathValid = false;
  BTNextKey(fb, 1, refNr, text);
  EXPECT_EQ(IsamError, IsamTreeLinksDamaged);
  EXPECT_EQ(refNr, 0);
  EXPECT_EQ(text.Str(), "K00256a");
}

// Pages shared by several parents on three levels: every link of the root
// and of the pages below it names the first page of the level below, a walk
// of 63 x 63 passes over one leaf. It ends after the first leaf and the
// separator behind it, and so does every call after it.
TEST_F(DamagedTreeTest, SharedPagesOnEveryLevelEndTheWalk) {
  isamcheck::FileBlockContents contents = OneKeyContents(5000);
  built = Build("FB", contents);
  const isamcheck::PlannedTree& tree = built.Keys[0].Tree;
  ASSERT_EQ(tree.Levels.size(), 3u);
  const int keyLength = 12;
  std::vector<uint8_t> index;
  ASSERT_TRUE(isamcheck::ReadFileBytes(HostName("FB.IX"), index));
  // Levels are listed leaves first: the children of level l lie on level l - 1.
  for (std::size_t level = 1; level < tree.Levels.size(); ++level) {
    const int32_t first = tree.Levels[level - 1].front();
    for (const int32_t page : tree.Levels[level]) {
      const auto at = static_cast<size_t>(built.Layout.PageOffset(1, page));
      const uint16_t count = isamcheck::GetU16(index, at);
      PatchPage(page, 2, I32(first));
      for (int i = 0; i < count; ++i) PatchPage(page, 6 + i * (keyLength + 9) + 4, I32(first));
    }
  }
  IsamFileBlock* fb = Open("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  const WalkResult walk = WalkKey(fb, 1);
  EXPECT_EQ(walk.EndError, IsamTreeLinksDamaged);
  ASSERT_FALSE(walk.Entries.empty());
  for (size_t i = 0; i + 1 < walk.Entries.size(); ++i) {
    EXPECT_LT(
        isamcheck::CompareKeys(walk.Entries[i].KeyText, walk.Entries[i + 1].KeyText, 0, 0, false),
        0);
  }
  for (int again = 0; again < 3; ++again) {
    int32_t refNr = walk.Entries.back().RefNr;
    IsamKeyStr text(walk.Entries.back().KeyText);
    BTNextKey(fb, 1, refNr, text);
    EXPECT_EQ(IsamError, IsamTreeLinksDamaged);
  }
  BTCloseFileBlock(fb);
  EXPECT_TRUE(IsamOK) << IsamError;
}

}  // namespace
}  // namespace isam_test
