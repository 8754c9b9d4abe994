// Too little heap for the engine's calls. The open's allocations are each
// refused in turn by open_cleanup_test; here the heap is left with too
// little at every point of an open for shared use (the lock state besides
// the record, its descriptors and its list entry), and with nothing at all
// once a fileblock is open: insertions that split pages, deletions that
// merge them, walks and the close need no heap, and nothing is leaked.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "platform/heap.h"
#include "tests/isam/fileblock_test_support.h"

namespace isam_test {
namespace {

class HeapExhaustionTest : public FileBlockEngineTest {
 protected:
  // Takes all but `left` bytes of the heap; Give gives them back.
  void Leave(uint32_t left) {
    filler_ = Heap().MemAvail() - left;
    block_ = Heap().GetMem(filler_);
    ASSERT_NE(block_, nullptr);
  }
  void Give() {
    Heap().FreeMem(block_, filler_);
    block_ = nullptr;
  }
  void* block_ = nullptr;
  uint32_t filler_ = 0;
};

TEST_F(HeapExhaustionTest, KeyChangesWalksAndTheCloseNeedNoHeap) {
  for (const bool useDialog : {false, true}) {
    SCOPED_TRACE(useDialog ? "with the dialog file" : "without the dialog file");
    isamcheck::FileBlockContents contents = OneKeyContents(400);
    contents.Dialog = useDialog ? isamcheck::DialogContent::Idle : isamcheck::DialogContent::None;
    Build("FB", contents);
    const uint32_t beforeOpen = Heap().MemAvail();
    IsamFileBlock* fb = Open("FB", false, useDialog);
    ASSERT_NE(fb, nullptr) << IsamError;
    const uint32_t open = Heap().MemAvail();
    Leave(0);
    EXPECT_EQ(Heap().MaxAvail(), 0u);
    // Splits on every level of the first leaf's path, then merges back.
    for (int i = 0; i < 70; ++i) {
      BTAddKey(fb, 1, 500 + i, "K00001x" + std::to_string(100 + i));
      ASSERT_TRUE(IsamOK) << IsamError << " at " << i;
    }
    for (int i = 0; i < 70; ++i) {
      BTDeleteKey(fb, 1, 500 + i, "K00001x" + std::to_string(100 + i));
      ASSERT_TRUE(IsamOK) << IsamError << " at " << i;
    }
    for (int i = 1; i <= 300; ++i) {
      BTDeleteKey(fb, 1, i,
                  "K" + std::string(5 - std::to_string(i).size(), '0') + std::to_string(i));
      ASSERT_TRUE(IsamOK) << IsamError << " at " << i;
    }
    BTClearKey(fb, 1);
    EXPECT_EQ(WalkKey(fb, 1).Entries.size(), 100u);
    BTCloseFileBlock(fb);
    EXPECT_TRUE(IsamOK) << IsamError;
    Give();
    EXPECT_EQ(Heap().MemAvail(), beforeOpen) << "the close gives back what the open took";
    EXPECT_LT(open, beforeOpen);
    const isamcheck::CheckReport report = Check("FB");
    EXPECT_TRUE(report.AllHold()) << report.Findings.front().Message;
  }
}

// Shared: the open also takes the lock state (10356 when it cannot).
TEST_F(HeapExhaustionTest, TooLittleHeapAtEveryPointOfASharedOpen) {
  isamcheck::FileBlockContents contents = OneKeyContents(5);
  contents.Layout.Keys.push_back({20, false});
  Build("FB", contents);
  const HeapShortage shortage = OpenWithEveryHeapShortage("FB", true);
  std::printf("[ heap] a shared open refused at %u heap sizes below what it needs\n",
              shortage.Refused);
  const std::vector<int16_t>& seen = shortage.Errors;
  EXPECT_NE(std::find(seen.begin(), seen.end(), IsamNoMemLockState), seen.end());
  for (int16_t error : seen) {
    EXPECT_TRUE(error == IsamNoMemFileBlock || error == IsamNoMemKeyDescs ||
                error == IsamNoMemLockState)
        << error;
  }
}

}  // namespace
}  // namespace isam_test
