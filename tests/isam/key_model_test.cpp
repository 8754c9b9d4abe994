// Random series of BTAddKey and BTDeleteKey against an in-memory model of
// every key: after each step the walk of each key equals its model, the
// entry counts agree and the checker finds every invariant of the files
// holding; at the end the fileblock reopens and walks the same. A second
// series keeps a walk of every key going through the changes: each
// BTNextKey must return the model's entry behind the one it returned last.
// A third series makes a random read, seek or write of a journaled change
// fail now and then: the call must replay to the model as it was before.
//
// Seeds are fixed and printed. ZENTORIX_MODEL_STEPS sets the number of steps
// of every case (each has its own default) to run longer; ZENTORIX_MODEL_SEED
// replaces every case's seed (the walks take the seed plus 1, the failures
// plus 2).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "tests/isam/ems_buffers_support.h"
#include "tests/isam/fileblock_test_support.h"
#include "tests/isam/key_test_support.h"
#include "tools/isamcheck/tree_plan.h"

namespace isam_test {
namespace {

constexpr int32_t RefRange = 9000;  // RefNrs 1..RefRange, all slots of the data file

struct KeyConfig {
  int Length;
  bool Duplicates;
  int Pool;          // distinct texts drawn from
  int StartEntries;  // loaded before the series
  int StartFill;     // entries per page of the loaded tree (31: fewest, 62: full)
  std::optional<isamcheck::TreeShape> Shape = {};  // the loaded tree's shape instead
};

// Three levels whose first inner page is full: a leaf split below it makes
// the inner page redistribute with its neighbour, and a second one splits it.
isamcheck::TreeShape FullInnerPage() {
  isamcheck::TreeShape shape;
  shape.LeafCounts.assign(63 + 32, 62);
  shape.InnerChildren = {{63, 32}, {2}};
  return shape;
}

int EntriesOf(const isamcheck::TreeShape& shape) {
  int n = 0;
  for (int leaf : shape.LeafCounts) n += leaf;
  return n + static_cast<int>(shape.LeafCounts.size()) - 1;
}

struct ModelCase {
  const char* Name;
  std::vector<KeyConfig> Keys;
  bool UseDialog;
  int Target;  // the entry count the series hovers around, per key
  uint32_t Seed;
  int Steps = 400;  // the big trees take fewer: every step walks and checks them whole
};

int StepsOf(const ModelCase& c) {
  const char* steps = std::getenv("ZENTORIX_MODEL_STEPS");
  return steps != nullptr && std::atoi(steps) > 0 ? std::atoi(steps) : c.Steps;
}

uint32_t SeedOf(const ModelCase& c) {
  const char* seed = std::getenv("ZENTORIX_MODEL_SEED");
  return seed != nullptr && *seed != '\0' ? static_cast<uint32_t>(std::strtoul(seed, nullptr, 10))
                                          : c.Seed;
}

// Text number `id` of a key of length L: 1..L bytes of any value (NUL and
// bytes above 127 included), one text empty.
std::string TextFor(int id, int length) {
  if (id == 0) return "";
  uint32_t x = static_cast<uint32_t>(id) * 2654435761u;
  const int n = length == 1 ? 1 : 1 + static_cast<int>((x >> 8) % static_cast<uint32_t>(length));
  std::string text;
  for (int i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // Mostly letters, so that texts share prefixes; now and then any byte.
    const uint32_t r = x >> 16;
    text.push_back(r % 7 == 0 ? static_cast<char>(r >> 3) : static_cast<char>('A' + r % 4));
  }
  if (length == 1) text[0] = static_cast<char>(id % 256);
  return text;
}

class KeyModelTest : public FileBlockEngineTest, public ::testing::WithParamInterface<size_t> {
 protected:
  // Every key walked from its start equals its model.
  ::testing::AssertionResult Matches(IsamFileBlock* fb, const std::vector<KeyModel>& models) {
    for (size_t k = 0; k < models.size(); ++k) {
      const auto key = static_cast<int16_t>(k + 1);
      const int32_t used = BTUsedKeys(fb, key);
      if (used != static_cast<int32_t>(models[k].Items().size())) {
        return ::testing::AssertionFailure() << "key " << key << ": BTUsedKeys " << used
                                             << ", model " << models[k].Items().size();
      }
      BTClearKey(fb, key);
      const WalkResult walk = WalkKey(fb, key);
      if (walk.EndError != IsamNoMoreKeys || walk.Entries != models[k].Items()) {
        return ::testing::AssertionFailure()
               << "key " << key << ": the walk (" << walk.Entries.size() << " entries, end "
               << walk.EndError << ") differs from the model (" << models[k].Items().size() << ")";
      }
    }
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult FilesHold() {
    const isamcheck::CheckReport report = Check("FB");
    if (report.AllHold()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << Findings(report);
  }
};

const std::vector<ModelCase>& ModelCases() {
  static const std::vector<ModelCase> cases = {
      {"length 12, no duplicates, dialog file, from empty",
       {{12, false, 400, 0, 0}},
       true,
       150,
       1201},
      {"length 12, full pages, dialog file", {{12, false, 1600, 500, 62}}, true, 600, 1202},
      {"length 1, duplicates, dialog file", {{1, true, 12, 200, 62}}, true, 250, 1203},
      {"length 30, no duplicates, without dialog file",
       {{30, false, 900, 300, 62}},
       false,
       350,
       1204},
      {"three levels, fewest entries per page, dialog file",
       {{12, false, 5000, 2100, 31}},
       true,
       2000,
       1205,
       150},
      {"three levels, a full inner page, dialog file",
       {{12, false, 20000, EntriesOf(FullInnerPage()), 0, FullInnerPage()}},
       true,
       9000,
       1206,
       100},
      {"three keys in one fileblock, dialog file",
       {{12, false, 1200, 100, 62}, {30, true, 60, 0, 0}, {1, false, 257, 70, 40}},
       true,
       120,
       1207},
      {"two keys of three levels, without dialog file",
       {{1, true, 30, 2100, 31}, {30, false, 4000, 2100, 31}},
       false,
       2000,
       1208,
       150},
  };
  return cases;
}

// One run of a case: its random series and the models of its keys.
struct ModelRun {
  std::mt19937 Random;
  std::vector<KeyModel> Models;
};

// A random change of one key, applied to the engine and the model; the
// engine's outcome must be the model's.
::testing::AssertionResult RandomChange(IsamFileBlock* fb, const ModelCase& c, ModelRun& run,
                                        int step) {
  std::mt19937& random = run.Random;
  const size_t k = random() % c.Keys.size();
  const KeyConfig& config = c.Keys[k];
  KeyModel& model = run.Models[k];
  const auto key = static_cast<int16_t>(k + 1);
  const size_t size = model.Items().size();
  const bool add = size == 0 || random() % 100 < (static_cast<int>(size) < c.Target ? 65u : 35u);
  std::string text;
  int32_t refNr = static_cast<int32_t>(1 + random() % RefRange);
  if (!add && random() % 10 != 0) {
    // An entry that is there; without duplicates any RefNr matches.
    const KeyItem& item = model.Items()[random() % size];
    text = item.KeyText;
    if (config.Duplicates || random() % 2 == 0) refNr = item.RefNr;
  } else {
    text = TextFor(static_cast<int>(random() % config.Pool), config.Length);
  }
  const bool expected = add ? model.Add(text, refNr) : model.Delete(text, refNr);
  if (add) {
    BTAddKey(fb, key, refNr, text);
  } else {
    BTDeleteKey(fb, key, refNr, text);
  }
  const int16_t expectedError = expected ? 0 : add ? IsamEntryPresent : IsamEntryNotFound;
  if (IsamError != expectedError || IsamOK != expected) {
    return ::testing::AssertionFailure()
           << "step " << step << (add ? " add" : " delete") << " of key " << key << ": IsamError "
           << IsamError << ", expected " << expectedError;
  }
  return ::testing::AssertionSuccess();
}

// The case's fileblock with its starting entries; run receives the models.
isamcheck::FileBlockContents CaseContents(const ModelCase& c, ModelRun& run) {
  isamcheck::FileBlockContents contents;
  contents.Layout.RecordLength = 24;
  contents.Data.SlotCount = RefRange;
  contents.Dialog = c.UseDialog ? isamcheck::DialogContent::Idle : isamcheck::DialogContent::None;
  for (const KeyConfig& k : c.Keys) {
    contents.Layout.Keys.push_back({k.Length, k.Duplicates});
    run.Models.emplace_back(k.Duplicates);
    isamcheck::KeyContents key;
    while (static_cast<int>(run.Models.back().Items().size()) < k.StartEntries) {
      const std::string text = TextFor(static_cast<int>(run.Random() % k.Pool), k.Length);
      const auto refNr = static_cast<int32_t>(1 + run.Random() % RefRange);
      if (run.Models.back().Add(text, refNr)) key.Items.push_back({text, refNr});
    }
    key.Shape = k.Shape;
    if (k.StartFill != 0) {
      key.LeafFill = k.StartFill;
      key.InnerFill = k.StartFill;
    }
    contents.Keys.push_back(key);
  }
  return contents;
}

TEST_P(KeyModelTest, RandomSeriesMatchTheModel) {
  const ModelCase& c = ModelCases()[GetParam()];
  const int steps = StepsOf(c);
  const uint32_t seed = SeedOf(c);
  SCOPED_TRACE(std::string(c.Name) + ", seed " + std::to_string(seed));
  std::printf("[ model    ] %s: seed %u, %d steps\n", c.Name, seed, steps);
  ModelRun run{std::mt19937(seed), {}};
  Build("FB", CaseContents(c, run));
  IsamFileBlock* fb = Open("FB", false, c.UseDialog);
  ASSERT_NE(fb, nullptr) << IsamError;
  ASSERT_TRUE(Matches(fb, run.Models));

  for (int step = 1; step <= steps; ++step) {
    ASSERT_TRUE(RandomChange(fb, c, run, step));
    ASSERT_TRUE(Matches(fb, run.Models)) << "step " << step;
    if (c.UseDialog) {
      ASSERT_TRUE(FilesHold()) << "step " << step;
    } else if (step % 100 == 0) {
      BTCloseFileBlock(fb);
      ASSERT_TRUE(IsamOK) << IsamError;
      ASSERT_TRUE(FilesHold()) << "step " << step;
      fb = Open("FB");
      ASSERT_NE(fb, nullptr) << IsamError;
    }
  }
  BTCloseFileBlock(fb);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_TRUE(FilesHold());
  fb = Open("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  EXPECT_TRUE(Matches(fb, run.Models));
  BTCloseFileBlock(fb);
  ASSERT_TRUE(IsamOK) << IsamError;
}

// The same series with the page buffers in the heap, all in expanded memory
// (each page area in a 16 KB page of its own, so that the frame's four pages
// change all the time) and mixed: each run follows the model, every call
// gives the caller its page frame back as it was, and the three runs leave
// the fileblock's files byte for byte the same.
TEST_P(KeyModelTest, BuffersInExpandedMemoryGiveTheSameFiles) {
  const ModelCase& c = ModelCases()[GetParam()];
  const int steps = StepsOf(c);
  const uint32_t seed = SeedOf(c) + 3;
  SCOPED_TRACE(std::string(c.Name) + ", seed " + std::to_string(seed));
  std::printf("[ ems      ] %s: seed %u, %d steps\n", c.Name, seed, steps);
  BTExitIsam();
  const CallerFrame caller;
  std::vector<std::vector<uint8_t>> files[3];
  const Placement placements[] = {Placement::Heap, Placement::EmsSpread, Placement::Mixed};
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(NameOf(placements[p]));
    StartEngineWith(placements[p]);
    ModelRun run{std::mt19937(seed), {}};
    const std::string name = "FB" + std::to_string(p);
    Build(name, CaseContents(c, run));
    IsamFileBlock* fb = Open(name, false, c.UseDialog);
    ASSERT_NE(fb, nullptr) << IsamError;
    for (int step = 1; step <= steps; ++step) {
      ASSERT_TRUE(RandomChange(fb, c, run, step));
      ASSERT_TRUE(caller.Unchanged()) << "step " << step;
      if (step % 25 == 0) {
        ASSERT_TRUE(Matches(fb, run.Models)) << "step " << step;
      }
    }
    ASSERT_TRUE(Matches(fb, run.Models));
    BTCloseFileBlock(fb);
    ASSERT_TRUE(IsamOK) << IsamError;
    StopEngine();
    ASSERT_TRUE(caller.Unchanged());
    for (const char* extension : {".DAT", ".IX", ".DIA"}) {
      std::vector<uint8_t> bytes;
      if (isamcheck::ReadFileBytes(HostName(name + extension), bytes)) files[p].push_back(bytes);
    }
  }
  ASSERT_EQ(files[0].size(), c.UseDialog ? 3u : 2u);
  EXPECT_TRUE(files[1] == files[0]) << "all in expanded memory";
  EXPECT_TRUE(files[2] == files[0]) << "mixed";
}

// A walk of every key goes on through the changes: each BTNextKey returns
// the entry of the model that follows the one it returned last (the first
// entry when the walk had no position), or 10250 past the last one, however
// the pages changed under it.
TEST_P(KeyModelTest, WalksThroughChangesFollowTheModel) {
  const ModelCase& c = ModelCases()[GetParam()];
  const int steps = StepsOf(c);
  const uint32_t seed = SeedOf(c) + 1;
  SCOPED_TRACE(std::string(c.Name) + ", seed " + std::to_string(seed));
  std::printf("[ walks    ] %s: seed %u, %d steps\n", c.Name, seed, steps);
  ModelRun run{std::mt19937(seed), {}};
  Build("FB", CaseContents(c, run));
  IsamFileBlock* fb = Open("FB", false, c.UseDialog);
  ASSERT_NE(fb, nullptr) << IsamError;

  // Per key: what the caller holds from its last BTNextKey.
  struct Cursor {
    bool Positioned = false;  // false: the next call starts at the first entry
    int32_t RefNr = 0;
    IsamKeyStr Text;
  };
  std::vector<Cursor> cursors(c.Keys.size());
  for (int step = 1; step <= steps; ++step) {
    ASSERT_TRUE(RandomChange(fb, c, run, step));
    for (int walks = static_cast<int>(run.Random() % 8); walks > 0; --walks) {
      const size_t k = run.Random() % c.Keys.size();
      Cursor& cursor = cursors[k];
      const std::vector<KeyItem>& items = run.Models[k].Items();
      auto next = items.begin();
      if (cursor.Positioned) {
        next = std::find_if(items.begin(), items.end(), [&](const KeyItem& item) {
          return CompareKeys(item.KeyText, cursor.Text.View(), item.RefNr, cursor.RefNr,
                             run.Models[k].Duplicates()) > 0;
        });
      }
      BTNextKey(fb, static_cast<int16_t>(k + 1), cursor.RefNr, cursor.Text);
      if (next == items.end()) {
        ASSERT_EQ(IsamError, IsamNoMoreKeys) << "step " << step << ", key " << k + 1;
        cursor.Positioned = false;
      } else {
        ASSERT_TRUE(IsamOK) << "step " << step << ", key " << k + 1 << ": " << IsamError;
        ASSERT_EQ(cursor.Text.Str(), next->KeyText) << "step " << step << ", key " << k + 1;
        ASSERT_EQ(cursor.RefNr, next->RefNr) << "step " << step << ", key " << k + 1;
        cursor.Positioned = true;
      }
    }
  }
  BTCloseFileBlock(fb);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_TRUE(FilesHold());
}

// Now and then a read, seek or write of a journaled change fails: the call
// reports 10003 / 10004 and the key is as the model held it before the call.
class KeyFailureModelTest : public KeyModelTest {};

// The cases with the dialog file: only they have a journal to replay.
std::vector<size_t> JournaledCases() {
  std::vector<size_t> cases;
  for (size_t i = 0; i < ModelCases().size(); ++i) {
    if (ModelCases()[i].UseDialog) cases.push_back(i);
  }
  return cases;
}

TEST_P(KeyFailureModelTest, FailuresInRandomSeriesReplayToTheModel) {
  const ModelCase& c = ModelCases()[GetParam()];
  const int steps = StepsOf(c);
  const uint32_t seed = SeedOf(c) + 2;
  SCOPED_TRACE(std::string(c.Name) + ", seed " + std::to_string(seed));
  std::printf("[ failures ] %s: seed %u, %d steps\n", c.Name, seed, steps);
  ModelRun run{std::mt19937(seed), {}};
  Build("FB", CaseContents(c, run));
  IsamFileBlock* fb = Open("FB", false, true);
  ASSERT_NE(fb, nullptr) << IsamError;
  using platform::RequestKind;
  constexpr RequestKind Kinds[] = {RequestKind::Read, RequestKind::Seek, RequestKind::Write};
  int fired = 0;
  for (int step = 1; step <= steps; ++step) {
    const RequestKind kind = Kinds[run.Random() % 3];
    const uint32_t nth = 1 + run.Random() % 16;
    const std::vector<KeyModel> before = run.Models;
    const uint32_t countBefore = faults.Count(kind);
    faults.FailRequest(kind, nth, 29);
    const ::testing::AssertionResult outcome = RandomChange(fb, c, run, step);
    const bool hit = faults.Count(kind) - countBefore >= nth;
    faults.ClearFaults();
    if (hit) {
      ++fired;
      ASSERT_TRUE(IsamError == IsamAddReplayed || IsamError == IsamDeleteReplayed)
          << "step " << step << ": IsamError " << IsamError;
      run.Models = before;
    } else {
      ASSERT_TRUE(outcome);
    }
    ASSERT_TRUE(Matches(fb, run.Models)) << "step " << step;
    ASSERT_TRUE(FilesHold()) << "step " << step;
  }
  std::printf("[ failures ] %d of %d calls met a failing request\n", fired, steps);
  // The series tests the replay only where faults fired, now and then: in at
  // least a tenth of the calls, and not in all of them.
  EXPECT_GE(fired, steps / 10) << "too few calls met a failing request";
  EXPECT_LT(fired, steps) << "every call met a failing request";
  BTCloseFileBlock(fb);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_TRUE(FilesHold());
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyModelTest, ::testing::Range<size_t>(0, ModelCases().size()));
INSTANTIATE_TEST_SUITE_P(Cases, KeyFailureModelTest, ::testing::ValuesIn(JournaledCases()));

}  // namespace
}  // namespace isam_test
