// The exact tree shapes that insertion and deletion make, on trees built by
// the independent loader: which neighbour is used, how entries are shared
// out, when a page is split, merged or freed. The shape (entries per page,
// level by level) together with the walk fixes every page's contents; the
// page numbers per level and the free chain are checked besides.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "tests/isam/fileblock_test_support.h"
#include "tests/isam/key_test_support.h"
#include "tools/isamcheck/tree_walk.h"

namespace isam_test {
namespace {

using isamcheck::TreeShape;
using Levels = std::vector<std::vector<int32_t>>;

struct ShapeCase {
  const char* Name;
  TreeShape Before;  // LeafCounts empty: an empty key
  int Entries;       // K00001 .. K<Entries>, RefNr = number
  bool Add;          // BTAddKey, else BTDeleteKey
  std::string Text;  // the entry added or deleted (RefNr 500)
  TreeShape After;
  Levels PagesAfter;  // page numbers per level, leaves first, left to right
  std::vector<int32_t> FreeAfter;
  int32_t SlotCountAfter;
  std::vector<int32_t> FreeBefore = {};  // free chain of the loaded key, head first
  int32_t SlotCountBefore = 0;
};

class KeyShapeTest : public FileBlockEngineTest {
 protected:
  // Builds the case's key (length 12) and runs its change, with or without
  // the dialog file; the fileblock is closed afterwards.
  isamcheck::BuildResult Run(const ShapeCase& c, bool useDialog) {
    isamcheck::FileBlockContents contents;
    contents.Layout = {30, {{12, false}}};
    contents.Data.SlotCount = 600;
    contents.Dialog = useDialog ? isamcheck::DialogContent::Idle : isamcheck::DialogContent::None;
    contents.Keys.resize(1);
    contents.Keys[0].Items = NumberedItems(c.Entries);
    if (!c.Before.LeafCounts.empty()) contents.Keys[0].Shape = c.Before;
    contents.Keys[0].FreePages = c.FreeBefore;
    contents.Keys[0].SlotCount = c.SlotCountBefore;
    const isamcheck::BuildResult built = Build("FB", contents);
    IsamFileBlock* fb = Open("FB", false, useDialog);
    EXPECT_NE(fb, nullptr) << IsamError;
    if (fb == nullptr) return built;
    faults.ClearLog();
    indexHandle = fb->IndexFile.Handle;
    if (c.Add) {
      BTAddKey(fb, 1, 500, c.Text);
    } else {
      BTDeleteKey(fb, 1, 500, c.Text);
    }
    EXPECT_TRUE(IsamOK) << IsamError;
    log = faults.Log();
    BTCloseFileBlock(fb);
    EXPECT_TRUE(IsamOK) << IsamError;
    return built;
  }

  void ExpectAfter(const ShapeCase& c) {
    TreeShape shape;
    Levels levels;
    std::string error;
    ASSERT_TRUE(isamcheck::ReadTreeShape(HostName("FB"), 1, shape, error)) << error;
    ASSERT_TRUE(isamcheck::ReadTreeLevels(HostName("FB"), 1, levels, error)) << error;
    EXPECT_EQ(shape.LeafCounts, c.After.LeafCounts);
    EXPECT_EQ(shape.InnerChildren, c.After.InnerChildren);
    EXPECT_EQ(levels, c.PagesAfter);
    KeyModel model(false);
    for (const KeyItem& item : NumberedItems(c.Entries)) model.Add(item.KeyText, item.RefNr);
    if (c.Add) {
      model.Add(c.Text, 500);
    } else {
      model.Delete(c.Text, 500);
    }
    std::vector<KeyItem> entries;
    ASSERT_TRUE(isamcheck::ReadKeyEntries(HostName("FB"), 1, entries, error)) << error;
    EXPECT_EQ(entries, model.Items());
    const IndexSnapshot snapshot = TakeSnapshot(HostName("FB"));
    ASSERT_TRUE(snapshot.Ok) << snapshot.Error;
    EXPECT_EQ(snapshot.Keys[0].FreeChain, c.FreeAfter);
    EXPECT_EQ(snapshot.Keys[0].Header.SlotCount, c.SlotCountAfter);
    EXPECT_EQ(snapshot.Keys[0].Header.EntryTotal, static_cast<int32_t>(model.Items().size()));
    const isamcheck::CheckReport report = Check("FB");
    EXPECT_TRUE(report.AllHold()) << Findings(report);
  }

  // Offsets of the index file that the change wrote.
  std::vector<int64_t> IndexWrites() const {
    std::vector<int64_t> offsets;
    for (const platform::LoggedRequest& r : log) {
      if (r.Kind == platform::RequestKind::Write && r.Handle == indexHandle) {
        offsets.push_back(r.Offset);
      }
    }
    return offsets;
  }

  uint16_t indexHandle = 0;
  std::vector<platform::LoggedRequest> log;
};

TreeShape Leaves(std::vector<int> leaves) {
  TreeShape shape;
  const auto n = static_cast<int>(leaves.size());
  shape.LeafCounts = std::move(leaves);
  if (n > 1) shape.InnerChildren = {{n}};
  return shape;
}

const std::vector<ShapeCase>& InsertionCases() {
  static const std::vector<ShapeCase> cases = {
      {"61 entries to 62",
       Leaves({61, 31}),
       93,
       true,
       "K00010a",
       Leaves({62, 31}),
       {{1, 2}, {3}},
       {},
       3},
      {"full leaf, right neighbour of 31: 47 + 47",
       Leaves({62, 31}),
       94,
       true,
       "K00010a",
       Leaves({47, 47}),
       {{1, 2}, {3}},
       {},
       3},
      {"full leaf, right neighbour of 61: 62 + 62",
       Leaves({62, 61}),
       124,
       true,
       "K00010a",
       Leaves({62, 62}),
       {{1, 2}, {3}},
       {},
       3},
      {"full rightmost leaf uses its left neighbour",
       Leaves({31, 62}),
       94,
       true,
       "K00050a",
       Leaves({47, 47}),
       {{1, 2}, {3}},
       {},
       3},
      {"right neighbour full: split, the left one is not tried (rising item before 31)",
       Leaves({31, 62, 62}),
       157,
       true,
       "K00035a",
       Leaves({31, 31, 31, 62}),
       {{1, 2, 5, 3}, {4}},
       {},
       5},
      {"split with the rising item as item 32",
       Leaves({31, 62, 62}),
       157,
       true,
       "K00063a",
       Leaves({31, 31, 31, 62}),
       {{1, 2, 5, 3}, {4}},
       {},
       5},
      {"split with the rising item in the new page",
       Leaves({31, 62, 62}),
       157,
       true,
       "K00090a",
       Leaves({31, 31, 31, 62}),
       {{1, 2, 5, 3}, {4}},
       {},
       5},
      {"full root leaf: split and a new root",
       Leaves({62}),
       62,
       true,
       "K00010a",
       Leaves({31, 31}),
       {{1, 2}, {3}},
       {},
       3},
      {"first entry of an empty key", TreeShape{}, 0, true, "K00001", Leaves({1}), {{1}}, {}, 1},
      {"first entry of an empty key from the free chain",
       TreeShape{},
       0,
       true,
       "K00001",
       Leaves({1}),
       {{4}},
       {2, 1, 3},
       4,
       {4, 2, 1, 3},
       4},
  };
  return cases;
}

TEST_F(KeyShapeTest, InsertionRedistributesSplitsAndGrows) {
  for (bool useDialog : {false, true}) {
    for (const ShapeCase& c : InsertionCases()) {
      SCOPED_TRACE(std::string(c.Name) + (useDialog ? ", dialog file" : ""));
      Run(c, useDialog);
      ExpectAfter(c);
    }
  }
}

TEST_F(KeyShapeTest, AFilledLeafTouchesNoOtherPage) {
  const ShapeCase& c = InsertionCases()[0];
  const isamcheck::BuildResult built = Run(c, true);
  // The leaf, then the key header: nothing else of the index file.
  EXPECT_EQ(IndexWrites(), (std::vector<int64_t>{built.Layout.PageOffset(1, 1), 0}));
  ExpectAfter(c);
}

// A root split that needs two new pages while the free chain holds two: the
// first comes from the chain; without the dialog file the second too, with
// it the second is appended, so that the journal's one FreeLink suffices.
TEST_F(KeyShapeTest, RootSplitTakesPagesFromTheFreeChain) {
  ShapeCase c{"", Leaves({62}), 62, true, "K00010a", Leaves({31, 31}), {}, {}, 0, {2, 3}, 3};
  for (bool useDialog : {false, true}) {
    SCOPED_TRACE(useDialog ? "dialog file" : "without dialog file");
    c.PagesAfter = useDialog ? Levels{{1, 2}, {4}} : Levels{{1, 2}, {3}};
    c.FreeAfter = useDialog ? std::vector<int32_t>{3} : std::vector<int32_t>{};
    c.SlotCountAfter = useDialog ? 4 : 3;
    Run(c, useDialog);
    ExpectAfter(c);
  }
}

TEST_F(KeyShapeTest, DeletionBorrowsMergesAndShrinks) {
  const std::vector<ShapeCase> cases = {
      {"31 + 30 + separator merge, the neighbour freed",
       Leaves({31, 31, 31}),
       95,
       false,
       "K00005",
       Leaves({62, 31}),
       {{1, 3}, {4}},
       {2},
       4},
      {"right neighbour of 32 lends one",
       Leaves({31, 32, 31}),
       96,
       false,
       "K00005",
       Leaves({31, 31, 31}),
       {{1, 2, 3}, {4}},
       {},
       4},
      {"right neighbour of 33 lends one",
       Leaves({31, 33, 31}),
       97,
       false,
       "K00005",
       Leaves({31, 32, 31}),
       {{1, 2, 3}, {4}},
       {},
       4},
      {"right neighbour of 40 lends five: 35 + 35",
       Leaves({31, 40, 31}),
       104,
       false,
       "K00005",
       Leaves({35, 35, 31}),
       {{1, 2, 3}, {4}},
       {},
       4},
      {"the last leaf borrows from its left neighbour",
       Leaves({31, 40, 31}),
       104,
       false,
       "K00090",
       Leaves({31, 35, 35}),
       {{1, 2, 3}, {4}},
       {},
       4},
      {"the last leaf merges into its left neighbour",
       Leaves({31, 31, 31}),
       95,
       false,
       "K00090",
       Leaves({31, 62}),
       {{1, 2}, {4}},
       {3},
       4},
      {"an inner entry is replaced by its predecessor",
       Leaves({31, 40}),
       72,
       false,
       "K00032",
       Leaves({35, 35}),
       {{1, 2}, {3}},
       {},
       3},
      {"the root runs empty and the merged leaf becomes the root",
       Leaves({31, 31}),
       63,
       false,
       "K00005",
       Leaves({62}),
       {{1}},
       {3, 2},
       3},
      {"the only entry: the key is empty",
       Leaves({1}),
       1,
       false,
       "K00001",
       TreeShape{},
       {},
       {1},
       1},
  };
  for (bool useDialog : {false, true}) {
    for (const ShapeCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (useDialog ? ", dialog file" : ""));
      Run(c, useDialog);
      ExpectAfter(c);
    }
  }
}

}  // namespace
}  // namespace isam_test
