// A failing request at every request of a fixed workload: an open that
// replays a journal left behind, a walk of the key, an insertion that
// splits a leaf, a deletion, and the close. For every request kind and
// every request of that kind the workload makes, that one request fails
// (DOS error 5) and the workload goes on as far as it can. Nothing may
// crash, each call must answer success or one of its documented errors, and
// a fresh open must then find the index as the calls' answers say: an
// insertion or deletion that succeeded is there, one answered with 10003 or
// 10004 (replayed) is not, and every invariant of the files holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "tests/isam/fileblock_test_support.h"
#include "tests/isam/key_test_support.h"
#include "tools/isamcheck/fileblock_source.h"

namespace isam_test {
namespace {

using platform::RequestKind;
using Bytes = std::vector<uint8_t>;

constexpr const char* Added = "K00100a";  // lands in the full first leaf: a split
constexpr const char* Deleted = "K00200";

class RequestCountdownTest : public FileBlockEngineTest {
 protected:
  // The fileblock: 300 entries in full leaves, and in the dialog file the
  // journal of a change that was cut short (the first leaf's before-image
  // and the key's header), the leaf itself left damaged in the index.
  void BuildCase() {
    isamcheck::FileBlockContents contents = OneKeyContents(300);
    contents.Dialog = isamcheck::DialogContent::Idle;
    built_ = Build("FB", contents);
    Bytes index;
    ASSERT_TRUE(isamcheck::ReadFileBytes(HostName("FB.IX"), index));
    const auto at = static_cast<size_t>(built_.Layout.PageOffset(1, 1));
    ASSERT_LT(at + 1, index.size());
    const size_t count = index[at] | (index[at + 1] << 8);
    ASSERT_LE(at + 6 + count * 21, index.size());
    Bytes journal = {0};
    journal.insert(journal.end(), index.begin() + static_cast<long>(at),
                   index.begin() + static_cast<long>(at + 6 + count * 21));
    const Bytes leftChild(journal.begin() + 3, journal.begin() + 7);
    journal[3] = 1;  // key number 1 over the high word of LeftChild
    journal[4] = 0;
    for (int i = 0; i < 4; ++i) journal.push_back(static_cast<uint8_t>(1 >> (8 * i)));
    journal.insert(journal.end(), leftChild.begin(), leftChild.end());
    journal.insert(journal.end(), {0xE8, 0x03, 0x01, 0x00});  // header record of key 1
    journal.insert(journal.end(), index.begin(), index.begin() + 26);
    journal.insert(journal.end(), {0xFE, 0xFF, 0xFF, 0xFF});  // FreeLink -2
    platform_test::WriteHostFile(HostName("FB.DIA"), std::string(journal.begin(), journal.end()));
    ASSERT_TRUE(isamcheck::PatchFile(HostName("FB.IX"), static_cast<int64_t>(at), Bytes{2, 0}));
  }

  struct Outcome {
    bool Opened = false;
    int16_t OpenError = 0;
    int16_t WalkError = 0;
    size_t Walked = 0;
    bool AddOk = false;
    int16_t AddError = 0;
    bool DeleteOk = false;
    int16_t DeleteError = 0;
    int16_t CloseError = 0;
  };

  Outcome Workload() {
    Outcome o;
    IsamFileBlock* fb = nullptr;
    BTOpenFileBlock(fb, DosName("FB"), false, false, true, false);
    o.Opened = IsamOK;
    o.OpenError = IsamError;
    if (!o.Opened) return o;
    int32_t refNr = 0;
    IsamKeyStr text;
    for (;;) {
      BTNextKey(fb, 1, refNr, text);
      if (!IsamOK) break;
      ++o.Walked;
    }
    o.WalkError = IsamError;
    BTAddKey(fb, 1, 100, Added);
    o.AddOk = IsamOK;
    o.AddError = IsamError;
    BTDeleteKey(fb, 1, 200, Deleted);
    o.DeleteOk = IsamOK;
    o.DeleteError = IsamError;
    BTCloseFileBlock(fb);
    o.CloseError = IsamError;
    if (!IsamOK && fb != nullptr) {
      // The close failed half-way: the engine's exit closes what is left.
      ResetIsamStatus();
    }
    return o;
  }

  isamcheck::BuildResult built_;
};

bool In(int16_t error, std::initializer_list<int16_t> allowed) {
  return std::find(allowed.begin(), allowed.end(), error) != allowed.end();
}

TEST_F(RequestCountdownTest, EveryRequestOfOpenWalkAddDeleteReplayAndClose) {
  const RequestKind kinds[] = {RequestKind::Open,   RequestKind::Create, RequestKind::Read,
                               RequestKind::Write,  RequestKind::Seek,   RequestKind::Close,
                               RequestKind::Delete, RequestKind::Commit, RequestKind::Duplicate};
  BuildCase();
  faults.ClearLog();
  const Outcome clean = Workload();
  ASSERT_TRUE(clean.Opened && clean.AddOk && clean.DeleteOk && clean.CloseError == 0)
      << clean.OpenError << " " << clean.AddError << " " << clean.DeleteError << " "
      << clean.CloseError;
  ASSERT_EQ(clean.Walked, 300u);
  uint32_t counts[platform::RequestKindCount] = {};
  for (RequestKind kind : kinds) counts[static_cast<int>(kind)] = faults.Count(kind);
  int failed = 0;
  std::set<int16_t> seen;
  for (RequestKind kind : kinds) {
    for (uint32_t n = 1; n <= counts[static_cast<int>(kind)]; ++n) {
      SCOPED_TRACE(testing::Message() << "request kind " << static_cast<int>(kind) << " #" << n
                                      << " of " << counts[static_cast<int>(kind)] << " fails");
      ++failed;
      BuildCase();
      faults.FailRequest(kind, n, 5);
      const Outcome o = Workload();
      faults.ClearFaults();
      // Each call: success or its documented errors.
      if (!o.Opened) {
        seen.insert(o.OpenError);
        EXPECT_TRUE(In(o.OpenError,
                       {IsamDosFailure, IsamIndexNotOpen, IsamReplayFailed, IsamInvalidHandle}))
            << o.OpenError;
      } else {
        seen.insert(o.WalkError);
        EXPECT_TRUE(In(o.WalkError, {IsamNoMoreKeys, IsamDosFailure, IsamInvalidHandle}))
            << o.WalkError;
        if (o.WalkError == IsamNoMoreKeys) {
          EXPECT_EQ(o.Walked, 300u);
        }
        if (!o.AddOk) {
          seen.insert(o.AddError);
          EXPECT_TRUE(In(o.AddError,
                         {IsamAddReplayed, IsamReplayFailed, IsamDosFailure, IsamInvalidHandle}))
              << o.AddError;
        }
        if (!o.DeleteOk) {
          seen.insert(o.DeleteError);
          EXPECT_TRUE(In(o.DeleteError,
                         {IsamDeleteReplayed, IsamReplayFailed, IsamDosFailure, IsamInvalidHandle}))
              << o.DeleteError;
        }
        if (o.CloseError != 0) {
          seen.insert(o.CloseError);
          EXPECT_TRUE(In(o.CloseError, {IsamCloseFailed, IsamDosFailure, IsamInvalidHandle}))
              << o.CloseError;
        }
      }
      // A fresh station opens what is left: the calls' answers hold.
      BTExitIsam();
      ForgetEngineState();
      StartEngineWith(Placement::Heap);
      IsamFileBlock* fb = Open("FB", false, true);
      ASSERT_NE(fb, nullptr) << IsamError;
      std::vector<std::string> texts;
      for (const KeyItem& item : WalkKey(fb, 1).Entries) texts.push_back(item.KeyText);
      BTCloseFileBlock(fb);
      ASSERT_TRUE(IsamOK) << IsamError;
      const bool added = std::find(texts.begin(), texts.end(), Added) != texts.end();
      const bool deleted = std::find(texts.begin(), texts.end(), Deleted) == texts.end();
      EXPECT_TRUE(!(o.Opened && o.AddOk) || added);
      EXPECT_TRUE(!(o.Opened && o.AddError == IsamAddReplayed) || !added);
      EXPECT_TRUE(o.Opened || !added);
      EXPECT_TRUE(!(o.Opened && o.DeleteOk) || deleted);
      EXPECT_TRUE(!(o.Opened && o.DeleteError == IsamDeleteReplayed) || !deleted);
      EXPECT_EQ(texts.size(), 300u + (added ? 1 : 0) - (deleted ? 1 : 0));
      const isamcheck::CheckReport report = Check("FB");
      EXPECT_TRUE(report.AllHold()) << Findings(report);
      if (HasFailure()) return;
    }
  }
  std::string errors;
  for (int16_t e : seen) errors += " " + std::to_string(e);
  std::printf("[ countdown] %d failing requests; answers met:%s\n", failed, errors.c_str());
  EXPECT_GE(failed, 60);
}

}  // namespace
}  // namespace isam_test
