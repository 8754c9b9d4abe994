// The engine on a disk that fills up in the middle of a change: a file
// system of the test's own, filled to its last byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "isam/fileblock.h"
#include "isam/isam.h"
#include "tests/isam/fileblock_test_support.h"
#include "tests/isam/key_test_support.h"
#include "tests/platform/small_filesystem.h"

namespace isam_test {
namespace {

class FullDiskTest : public FileBlockEngineTest {
 protected:
  void SetUp() override {
    disk_ = std::make_unique<platform_test::SmallFileSystem>(HostName("SMALL"), 1024 * 1024);
    if (!disk_->Mounted()) GTEST_SKIP() << disk_->Reason();
  }

  std::unique_ptr<platform_test::SmallFileSystem> disk_;
};

// A change without the dialog file splits the root leaf of key 1: the new
// leaf's page record fits in the room the index file's last block has
// left, the new root's does not. The write that appends it takes what is
// left of that block and no more; the record cut short is cut off again,
// and the index file stays as long as its headers say: the check after the
// close finds the file's length right, and so does every later one.
TEST_F(FullDiskTest, AnAppendWithoutRoomLeavesTheIndexAsLongAsItsHeaders) {
  const JournaledChange split{
      "root leaf split, new pages appended", Tree({62}, {}), 62, {}, 0, true, "K00010a"};
  isamcheck::FileBlockContents contents = ContentsOf(split);
  contents.Dialog = isamcheck::DialogContent::None;
  Build("SMALL/FB", contents);
  IsamFileBlock* fb = nullptr;
  BTOpenFileBlock(fb, DosName("SMALL\\FB"), false, false, false, false);
  ASSERT_TRUE(IsamOK) << IsamError;
  // Two page records of 1308 bytes: the first block of the file holds one more.
  ASSERT_EQ(fb->IndexRecordSize, 1308);
  ASSERT_EQ(fb->IndexRecordCount, 1);
  ASSERT_GT(disk_->Fill(), 0);
  RunChange(fb, split);
  EXPECT_FALSE(IsamOK);
  EXPECT_EQ(IsamError, IsamShortWrite);
  EXPECT_EQ(fb->IndexRecordCount, 2) << "the new leaf's record was appended";
  std::error_code error;
  EXPECT_EQ(std::filesystem::file_size(HostName("SMALL/FB.IX"), error), 3u * 1308u);
  BTCloseFileBlock(fb);
  EXPECT_TRUE(IsamOK) << IsamError;
  EXPECT_FALSE(Check("SMALL/FB").Has(isamcheck::FindingKind::IndexFileLength))
      << Findings(Check("SMALL/FB"));
  // With room again, the next change appends behind the records there are.
  disk_->Unfill();
  BTOpenFileBlock(fb, DosName("SMALL\\FB"), false, false, false, false);
  ASSERT_TRUE(IsamOK) << IsamError;
  for (int i = 0; i < 40; ++i) BTAddKey(fb, 1, 9100 + i, "M" + std::to_string(i));
  EXPECT_TRUE(IsamOK) << IsamError;
  BTCloseFileBlock(fb);
  EXPECT_TRUE(IsamOK) << IsamError;
  EXPECT_FALSE(Check("SMALL/FB").Has(isamcheck::FindingKind::IndexFileLength))
      << Findings(Check("SMALL/FB"));
}

}  // namespace
}  // namespace isam_test
