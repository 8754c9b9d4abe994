// isamtool clear-mark on fileblocks whose update mark a real change left
// set: the change of a freshen step made without the dialog file (the
// record, the old key out, the new key in, the close) loses the power at
// every write it makes, and the tool then runs as a real program. It clears
// the mark only where every other invariant holds, and the engine opens the
// fileblock then; everywhere else it says what is wrong and changes nothing.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "tests/isam/fileblock_test_support.h"
#include "tests/listbuilder/run_support.h"
#include "tools/isamcheck/fileblock_source.h"

namespace isam_test {
namespace {

using Bytes = std::vector<uint8_t>;

class ClearMarkTest : public FileBlockEngineTest {
 protected:
  void BuildFileBlock() {
    isamcheck::FileBlockContents contents = OneKeyContents(300);
    Build("FB", contents);
  }

  // Record 150 rewritten, its key replaced and a second one added (which
  // splits the full leaf), the fileblock closed.
  void Change() {
    IsamFileBlock* fb = Open("FB");
    ASSERT_NE(fb, nullptr) << IsamError;
    std::array<uint8_t, 40> record{};
    record[4] = 'n';
    BTPutRec(fb, 150, record, false);
    BTDeleteKey(fb, 1, 150, "K00150");
    BTAddKey(fb, 1, 150, "K00150z");
    BTAddKey(fb, 1, 150, "K00150y");
    BTCloseFileBlock(fb);
  }

  Bytes Files() {
    Bytes all;
    for (const char* file : {"FB.DAT", "FB.IX", "FB.DIA"}) {
      Bytes bytes;
      if (isamcheck::ReadFileBytes(HostName(file), bytes))
        all.insert(all.end(), bytes.begin(), bytes.end());
      all.push_back(0xEE);  // a separator, so that moved bytes show
    }
    return all;
  }

  uint8_t Mark() {
    Bytes data;
    EXPECT_TRUE(isamcheck::ReadFileBytes(HostName("FB.DAT"), data));
    return data.size() > 20 ? data[20] : 0xFF;
  }

  listbuilder_test::RunResult ClearMark() {
    listbuilder_test::RunRequest request;
    request.Argv = {(listbuilder_test::BinaryDir() / "isamtool").string(), "clear-mark",
                    HostName("FB")};
    return listbuilder_test::RunProgram(request);
  }
};

TEST_F(ClearMarkTest, ClearsOnlyWhereEveryOtherInvariantHolds) {
  BuildFileBlock();
  faults.ClearLog();
  Change();
  uint32_t writes = 0;
  for (const platform::LoggedRequest& r : faults.Log()) {
    writes += r.Kind == platform::RequestKind::Write ? 1 : 0;
  }
  ASSERT_GT(writes, 3u);
  int cleared = 0;
  int kept = 0;
  for (uint32_t write = 1; write <= writes; ++write) {
    for (uint16_t torn : {uint16_t{0}, uint16_t{2}}) {
      SCOPED_TRACE("power lost at write " + std::to_string(write) + " of " +
                   std::to_string(writes) + ", " + std::to_string(torn) + " bytes torn");
      BuildFileBlock();
      faults.PowerLoss(write, torn);
      Change();
      faults.ClearFaults();
      ResetIsamStatus();
      if (Mark() != 1) continue;  // the mark itself was lost: nothing for the tool
      const Bytes before = Files();
      const listbuilder_test::RunResult run = ClearMark();
      if (run.ExitCode == 0) {
        ++cleared;
        EXPECT_EQ(Mark(), 0);
        EXPECT_NE(run.Out.find("the update mark is cleared"), std::string::npos) << run.Out;
        const isamcheck::CheckReport report = Check("FB");
        EXPECT_TRUE(report.AllHold()) << report.Findings.front().Message;
        IsamFileBlock* fb = Open("FB");
        EXPECT_NE(fb, nullptr) << IsamError;
        BTCloseFileBlock(fb);
      } else {
        ++kept;
        EXPECT_EQ(run.ExitCode, 1) << run.Out << run.Err;
        EXPECT_NE(run.Out.find("the mark is left set"), std::string::npos) << run.Out;
        EXPECT_EQ(Files(), before) << "nothing changed";
        EXPECT_EQ(Open("FB"), nullptr);
        EXPECT_EQ(IsamError, IsamIndexNotOpen);
      }
    }
  }
  EXPECT_GT(cleared, 0);
  EXPECT_GT(kept, 0);
}

TEST_F(ClearMarkTest, AFileBlockInUseIsLeftAlone) {
  BuildFileBlock();
  std::vector<uint8_t> mark = {1};
  ASSERT_TRUE(isamcheck::PatchFile(HostName("FB.DAT"), 20, mark));
  // The mark set on disk, the fileblock open by this station: the tool,
  // another station, cannot have the data file for itself.
  IsamFileBlock* fb = Open("FB");
  ASSERT_EQ(fb, nullptr);  // the mark refuses the engine's open too
  ASSERT_TRUE(isamcheck::PatchFile(HostName("FB.DAT"), 20, std::vector<uint8_t>{0}));
  fb = Open("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  ASSERT_TRUE(isamcheck::PatchFile(HostName("FB.DAT"), 20, mark));
  const listbuilder_test::RunResult run = ClearMark();
  EXPECT_EQ(run.ExitCode, 2) << run.Out << run.Err;
  EXPECT_NE(run.Err.find("in use"), std::string::npos) << run.Err;
  EXPECT_EQ(Mark(), 1);
  BTCloseFileBlock(fb);  // writes the data header, mark 0
  EXPECT_EQ(Mark(), 0);
}

}  // namespace
}  // namespace isam_test
