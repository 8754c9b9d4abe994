// The staged clean-up of a failed open: a failure injected at every request
// of an open, and too little heap at every allocation, leave nothing open,
// nothing allocated and no dialog file the open created.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "isam/engine_state.h"
#include "isam/isam.h"
#include "tests/isam/fileblock_test_support.h"

namespace isam_test {
namespace {

using isamcheck::DialogContent;
using platform::RequestKind;

class OpenCleanupTest : public FileBlockEngineTest {
 protected:
  bool Exists(const std::string& file) const { return std::filesystem::exists(HostName(file)); }
  int OpenCount() const {
    int n = 0;
    for (const OpenFileBlockEntry* e = Engine.OpenFileBlocks; e != nullptr; e = e->Next) ++n;
    return n;
  }
  // A fileblock reference no open may change unless it succeeds.
  IsamFileBlock untouchedRecord;
  IsamFileBlock* const Untouched = &untouchedRecord;
};

// A failure injected at every request of an open, one at a time: the open
// either succeeds (the failure was one it may ignore) or fails leaving
// nothing open, nothing allocated, no dialog file it created, the
// reference unchanged.
TEST_F(OpenCleanupTest, StagedCleanUpAtEveryRequest) {
  struct Scenario {
    const char* Name;
    DialogContent Before;
    bool UseDialog, Shared;
  } scenarios[] = {
      {"private with an idle dialog file left behind", DialogContent::Idle, false, false},
      {"with the dialog file, none there", DialogContent::None, true, false},
      {"shared without a network", DialogContent::None, false, true},
  };
  const RequestKind kinds[] = {RequestKind::Open,  RequestKind::Create, RequestKind::Read,
                               RequestKind::Write, RequestKind::Seek,   RequestKind::Close,
                               RequestKind::Delete};
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.Name);
    isamcheck::FileBlockContents contents = OneKeyContents(5);
    contents.Layout.Keys.push_back({20, false});
    contents.Dialog = s.Before;
    Build("FB", contents);
    // How many requests of each kind a clean open makes.
    faults.ClearLog();
    IsamFileBlock* fb = nullptr;
    BTOpenFileBlock(fb, DosName("FB"), false, false, s.UseDialog, s.Shared);
    uint32_t counts[platform::RequestKindCount] = {};
    for (RequestKind kind : kinds) counts[static_cast<int>(kind)] = faults.Count(kind);
    if (fb != nullptr) BTCloseFileBlock(fb);
    int injected = 0;
    for (RequestKind kind : kinds) {
      for (uint32_t n = 1; n <= counts[static_cast<int>(kind)]; ++n) {
        ++injected;
        SCOPED_TRACE(testing::Message() << "request kind " << static_cast<int>(kind) << " #" << n);
        Build("FB", contents);
        faults.ClearLog();
        faults.FailRequest(kind, n, 5);
        const uint32_t before = Heap().MemAvail();
        fb = Untouched;
        BTOpenFileBlock(fb, DosName("FB"), false, false, s.UseDialog, s.Shared);
        faults.ClearFaults();
        if (IsamOK) {
          BTCloseFileBlock(fb);
          EXPECT_TRUE(IsamOK) << IsamError;
        } else {
          EXPECT_EQ(fb, Untouched);
        }
        // A close that was made to fail cannot give its handle back.
        EXPECT_EQ(OpenHandles(), kind == RequestKind::Close ? 1 : 0);
        EXPECT_EQ(OpenCount(), 0);
        EXPECT_EQ(Heap().MemAvail(), before);
        // (unless the delete of the one it created was made to fail)
        if (s.Before == DialogContent::None && !(IsamOK && (s.UseDialog || s.Shared)) &&
            kind != RequestKind::Delete) {
          EXPECT_FALSE(Exists("FB.DIA"));
        }
        faults.ClearLog();
      }
    }
    EXPECT_GE(injected, 12);  // the open made its requests
    std::printf("[ countdown] %s: %d failing requests\n", s.Name, injected);
  }
}

// Too little heap at every point of the open: 10100 (the record or its list
// entry) or 10030 (the descriptors), with everything given back.
TEST_F(OpenCleanupTest, HeapShortageAtEveryAllocation) {
  isamcheck::FileBlockContents contents = OneKeyContents(5);
  contents.Layout.Keys.push_back({20, false});
  Build("FB", contents);
  const HeapShortage shortage = OpenWithEveryHeapShortage("FB", false);
  std::printf("[ heap] an open refused at %u heap sizes below what it needs\n", shortage.Refused);
  // The record first, then the descriptors, then the list entry.
  EXPECT_EQ(shortage.Errors,
            (std::vector<int16_t>{IsamNoMemFileBlock, IsamNoMemKeyDescs, IsamNoMemFileBlock}));
}

}  // namespace
}  // namespace isam_test
