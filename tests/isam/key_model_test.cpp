// Random series of BTAddKey and BTDeleteKey against an in-memory model of
// every key: after each step the walk of each key equals its model, the
// entry counts agree and the checker finds every invariant of the files
// holding; at the end the fileblock reopens and walks the same.
//
// Seeds are fixed and printed. ZENTORIX_MODEL_STEPS sets the number of steps
// of every case (each has its own default) to run longer; ZENTORIX_MODEL_SEED
// replaces every case's seed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "isam/isam.h"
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

TEST_P(KeyModelTest, RandomSeriesMatchTheModel) {
  {
    const ModelCase& c = ModelCases()[GetParam()];
    const int steps = StepsOf(c);
    const uint32_t seed = SeedOf(c);
    SCOPED_TRACE(std::string(c.Name) + ", seed " + std::to_string(seed));
    std::printf("[ model    ] %s: seed %u, %d steps\n", c.Name, seed, steps);
    std::mt19937 random(seed);

    isamcheck::FileBlockContents contents;
    contents.Spec.RecordLength = 24;
    contents.Data.SlotCount = RefRange;
    contents.Dialog = c.UseDialog ? isamcheck::DialogContent::Idle : isamcheck::DialogContent::None;
    std::vector<KeyModel> models;
    for (const KeyConfig& k : c.Keys) {
      contents.Spec.Keys.push_back({k.Length, k.Duplicates});
      models.emplace_back(k.Duplicates);
      isamcheck::KeyContents key;
      while (static_cast<int>(models.back().Items().size()) < k.StartEntries) {
        const std::string text = TextFor(static_cast<int>(random() % k.Pool), k.Length);
        const auto refNr = static_cast<int32_t>(1 + random() % RefRange);
        if (models.back().Add(text, refNr)) key.Items.push_back({text, refNr});
      }
      key.Shape = k.Shape;
      if (k.StartFill != 0) {
        key.LeafFill = k.StartFill;
        key.InnerFill = k.StartFill;
      }
      contents.Keys.push_back(key);
    }
    Build("FB", contents);
    IsamFileBlock* fb = Open("FB", false, c.UseDialog);
    ASSERT_NE(fb, nullptr) << IsamError;
    ASSERT_TRUE(Matches(fb, models));

    for (int step = 1; step <= steps; ++step) {
      const size_t k = random() % c.Keys.size();
      const KeyConfig& config = c.Keys[k];
      KeyModel& model = models[k];
      const auto key = static_cast<int16_t>(k + 1);
      const size_t size = model.Items().size();
      const bool add =
          size == 0 || random() % 100 < (static_cast<int>(size) < c.Target ? 65u : 35u);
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
      ASSERT_EQ(IsamError, expectedError) << "step " << step << (add ? " add" : " delete");
      ASSERT_EQ(IsamOK, expected) << "step " << step;
      ASSERT_TRUE(Matches(fb, models)) << "step " << step;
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
    EXPECT_TRUE(Matches(fb, models));
    BTCloseFileBlock(fb);
    ASSERT_TRUE(IsamOK) << IsamError;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyModelTest, ::testing::Range<size_t>(0, ModelCases().size()));

}  // namespace
}  // namespace isam_test
