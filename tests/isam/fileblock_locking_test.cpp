// BTLockAllOpenFileBlocks and BTUnlockAllOpenFileBlocks on fileblocks opened
// without sharing: they succeed without a single lock request and leave
// Modified and the UpdateMark as they are; the close puts the mark back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "isam/engine_state.h"
#include "isam/isam.h"
#include "tests/isam/fileblock_test_support.h"
#include "tools/isamcheck/fileblock_source.h"

namespace isam_test {
namespace {

class FileBlockLockingTest : public FileBlockEngineTest {
 protected:
  size_t LockRequests() const {
    size_t n = 0;
    for (const platform::LoggedRequest& r : faults.Log()) {
      if (r.Kind == platform::RequestKind::Lock || r.Kind == platform::RequestKind::Unlock ||
          r.Kind == platform::RequestKind::NetWareLock ||
          r.Kind == platform::RequestKind::NetWareClear) {
        ++n;
      }
    }
    return n;
  }

  uint8_t UpdateMarkOnDisk(const std::string& name) {
    std::vector<uint8_t> data;
    EXPECT_TRUE(isamcheck::ReadFileBytes(HostName(name + ".DAT"), data));
    return data.size() > 20 ? data[20] : 0xFF;
  }
};

TEST_F(FileBlockLockingTest, PrivateFileBlocksNeedNoLock) {
  struct Case {
    const char* Name;
    bool ReadOnly, UseDialog, Change;
    uint8_t MarkWhileOpen;  // UpdateMark on disk after the change and the unlock
  } cases[] = {
      {"unchanged", false, false, false, 0},
      {"changed without the dialog file", false, false, true, 1},
      {"changed with the dialog file", false, true, true, 0},
      {"read-only", true, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Build("A", OneKeyContents(40));
    Build("B", OneKeyContents(10));
    IsamFileBlock* a = Open("A", c.ReadOnly, c.UseDialog);
    IsamFileBlock* b = Open("B");
    ASSERT_NE(a, nullptr) << IsamError;
    ASSERT_NE(b, nullptr) << IsamError;
    faults.ClearLog();
    BTLockAllOpenFileBlocks();
    EXPECT_TRUE(IsamOK) << IsamError;
    BTLockAllOpenFileBlocks();  // a second lock changes nothing either
    EXPECT_TRUE(IsamOK) << IsamError;
    if (c.Change) {
      BTAddKey(a, 1, 41, "K00041");
      ASSERT_TRUE(IsamOK) << IsamError;
    }
    EXPECT_EQ(a->Modified, c.Change);
    BTUnlockAllOpenFileBlocks();
    EXPECT_TRUE(IsamOK) << IsamError;
    EXPECT_EQ(a->Modified, c.Change);  // only a shared fileblock's unlock clears it
    EXPECT_FALSE(b->Modified);
    EXPECT_EQ(UpdateMarkOnDisk("A"), c.MarkWhileOpen);
    EXPECT_EQ(LockRequests(), 0u);
    BTCloseFileBlock(a);
    BTCloseFileBlock(b);
    ASSERT_TRUE(IsamOK) << IsamError;
    EXPECT_EQ(UpdateMarkOnDisk("A"), 0);
    EXPECT_EQ(LockRequests(), 0u);
  }
}

TEST_F(FileBlockLockingTest, WithoutOpenFileBlocksAndWithoutEngine) {
  BTLockAllOpenFileBlocks();
  EXPECT_TRUE(IsamOK) << IsamError;
  BTUnlockAllOpenFileBlocks();
  EXPECT_TRUE(IsamOK) << IsamError;
  BTExitIsam();
  ASSERT_TRUE(IsamOK) << IsamError;
  BTLockAllOpenFileBlocks();
  EXPECT_EQ(IsamError, IsamNotInit);
  BTUnlockAllOpenFileBlocks();
  EXPECT_EQ(IsamError, IsamNotInit);
}

}  // namespace
}  // namespace isam_test
