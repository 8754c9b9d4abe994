// Power losses over random series of journaled changes, against a model.
// A station opens the fileblock with the dialog file, makes a few random
// BTAddKey, BTDeleteKey and BTPutRec calls that complete, then loses the
// power at a random write of one more call (that write lost, or torn after
// a random number of its bytes, nothing after it reaching the disk) and is
// abandoned as a stopped program is. Now and then the next station loses
// the power again in the middle of its replay. Then a station opens the
// fileblock (the open replays what the dialog file holds) and every key
// must read exactly as its model before or after the call in flight, and
// every record as before, after, or, for a torn BTPutRec (which is not
// journaled), the torn mix of both; every few losses the checker must find
// every invariant holding.
//
// The seed is fixed and printed. ZENTORIX_CRASH_LOSSES sets the number of
// power losses (default 100, a few seconds; the campaign outside CI runs
// 10000 and more); ZENTORIX_CRASH_SEED replaces the seed.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "tests/isam/fileblock_test_support.h"
#include "tests/isam/key_test_support.h"

namespace isam_test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t RecordLength = 24;
constexpr int32_t Records = 200;
constexpr uint32_t DefaultLosses = 100;
constexpr uint32_t DefaultSeed = 20261224;

struct KeyConfig {
  int Length;
  bool Duplicates;
  int Pool;  // different texts
};
constexpr std::array<KeyConfig, 2> Keys = {KeyConfig{12, false, 900}, KeyConfig{3, true, 40}};

uint32_t FromEnvironment(const char* name, uint32_t otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0'
             ? static_cast<uint32_t>(std::strtoul(value, nullptr, 10))
             : otherwise;
}

std::string TextOf(int n, int length) {
  std::string text = std::to_string(n);
  text.insert(0, static_cast<size_t>(std::max(0, length - static_cast<int>(text.size()))), 'T');
  return text.substr(0, static_cast<size_t>(length));
}

// The fileblock as the models say it should read.
struct Model {
  std::vector<KeyModel> KeyModels;
  std::vector<Bytes> RecordBytes;  // index RefNr - 1
};

// What the call in flight would make of the model, and how a torn write of
// it may look.
struct InFlight {
  Model Before;
  Model After;
  int32_t PutRefNr = 0;  // a BTPutRec: its record
};

class CrashCampaignTest : public FileBlockEngineTest {
 protected:
  void BuildFileBlock(std::mt19937& random) {
    isamcheck::FileBlockContents contents;
    contents.Layout.RecordLength = RecordLength;
    contents.Dialog = isamcheck::DialogContent::Idle;
    model_ = Model{};
    for (int32_t r = 1; r <= Records; ++r) {
      Bytes bytes(RecordLength, 0);
      for (size_t i = 4; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(random());
      contents.Data.Records.push_back({r, bytes});
      model_.RecordBytes.push_back(bytes);
    }
    for (const KeyConfig& k : Keys) {
      contents.Layout.Keys.push_back({k.Length, k.Duplicates});
      model_.KeyModels.emplace_back(k.Duplicates);
      isamcheck::KeyContents key;
      while (model_.KeyModels.back().Items().size() < 300) {
        const std::string text = TextOf(static_cast<int>(random() % k.Pool), k.Length);
        const auto refNr = static_cast<int32_t>(1 + random() % Records);
        if (model_.KeyModels.back().Add(text, refNr)) key.Items.push_back({text, refNr});
      }
      contents.Keys.push_back(key);
    }
    Build("FB", contents);
  }

  // One random call, applied to the engine and to the model; answers the
  // RefNr of a BTPutRec (0 for a key change).
  int32_t RandomCall(IsamFileBlock* fb, std::mt19937& random, Model& model) {
    const unsigned choice = random() % 10;
    if (choice < 2) {
      const auto refNr = static_cast<int32_t>(1 + random() % Records);
      Bytes bytes(RecordLength, 0);
      for (size_t i = 4; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(random());
      BTPutRec(fb, refNr, bytes, false);
      if (IsamOK) model.RecordBytes[static_cast<size_t>(refNr - 1)] = bytes;
      return refNr;
    }
    const size_t k = random() % Keys.size();
    KeyModel& keyModel = model.KeyModels[k];
    const bool add = keyModel.Items().empty() || random() % 2 == 0;
    std::string text = TextOf(static_cast<int>(random() % Keys[k].Pool), Keys[k].Length);
    auto refNr = static_cast<int32_t>(1 + random() % Records);
    if (!add) {
      const KeyItem& item = keyModel.Items()[random() % keyModel.Items().size()];
      text = item.KeyText;
      refNr = item.RefNr;
    }
    const auto key = static_cast<int16_t>(k + 1);
    if (add) {
      BTAddKey(fb, key, refNr, text);
      if (IsamOK) keyModel.Add(text, refNr);
    } else {
      BTDeleteKey(fb, key, refNr, text);
      if (IsamOK) keyModel.Delete(text, refNr);
    }
    return 0;
  }

  // What the fileblock reads as now, compared with a model.
  bool Matches(IsamFileBlock* fb, const Model& model, std::string& why) {
    for (size_t k = 0; k < Keys.size(); ++k) {
      BTClearKey(fb, static_cast<int16_t>(k + 1));
      const WalkResult walk = WalkKey(fb, static_cast<int16_t>(k + 1));
      if (walk.EndError != IsamNoMoreKeys) {
        why = "the walk of key " + std::to_string(k + 1) + " ends with " +
              std::to_string(walk.EndError);
        return false;
      }
      const std::vector<KeyItem>& items = model.KeyModels[k].Items();
      if (walk.Entries.size() != items.size()) {
        why = "key " + std::to_string(k + 1) + " holds " + std::to_string(walk.Entries.size()) +
              " entries, the model " + std::to_string(items.size());
        return false;
      }
      for (size_t i = 0; i < items.size(); ++i) {
        if (walk.Entries[i].KeyText != items[i].KeyText ||
            walk.Entries[i].RefNr != items[i].RefNr) {
          why = "key " + std::to_string(k + 1) + " differs at entry " + std::to_string(i);
          return false;
        }
      }
    }
    return true;
  }

  Bytes RecordNow(IsamFileBlock* fb, int32_t refNr) {
    Bytes bytes(RecordLength, 0);
    BTGetRec(fb, refNr, bytes, false);
    EXPECT_TRUE(IsamOK) << IsamError;
    return bytes;
  }

  Model model_;
};

TEST_F(CrashCampaignTest, RandomSeriesSurvivePowerLosses) {
  const uint32_t target = FromEnvironment("ZENTORIX_CRASH_LOSSES", DefaultLosses);
  const uint32_t seed = FromEnvironment("ZENTORIX_CRASH_SEED", DefaultSeed);
  std::printf("crash campaign: seed %u, %u power losses\n", seed, target);
  std::mt19937 random(seed);
  BuildFileBlock(random);
  uint32_t losses = 0;
  uint32_t replayLosses = 0;
  uint32_t tornLosses = 0;
  uint32_t tornRecords = 0;
  uint32_t afterCall = 0;
  uint32_t checks = 0;
  uint32_t rounds = 0;
  while (losses < target) {
    ++rounds;
    SCOPED_TRACE("loss " + std::to_string(losses + 1) + " of seed " + std::to_string(seed));
    StopEngine();
    InFlight flight;
    uint32_t lossAt = 0;
    uint16_t torn = 0;
    bool fired = false;
    {
      CrashedSession crashed(dir.Path());
      IsamFileBlock* fb = nullptr;
      BTOpenFileBlock(fb, DosName("FB"), false, false, true, false);
      ASSERT_TRUE(IsamOK) << IsamError;
      for (unsigned calls = random() % 4; calls > 0; --calls) {
        RandomCall(fb, random, model_);
        ASSERT_TRUE(IsamOK || IsamError == IsamEntryPresent || IsamError == IsamEntryNotFound)
            << IsamError;
      }
      flight.Before = model_;
      flight.After = model_;
      lossAt = 1 + random() % 12;
      torn = random() % 3 == 0 ? static_cast<uint16_t>(1 + random() % 40) : 0;
      const size_t from = crashed.Faults().Log().size();
      crashed.Faults().PowerLoss(lossAt, torn);
      flight.PutRefNr = RandomCall(fb, random, flight.After);
      fired = WritesIn(crashed.Faults().Log(), from).size() >= lossAt;
    }  // the station is abandoned: nothing closed, nothing written after the loss
    if (fired) {
      ++losses;
      if (torn > 0) ++tornLosses;
    }
    if (random() % 4 == 0) {
      // The next station loses the power in the middle of its replay.
      CrashedSession crashed(dir.Path());
      const uint32_t replayLossAt = 1 + random() % 8;
      const uint16_t replayTorn = random() % 2 == 0 ? 0 : 2;
      crashed.Faults().PowerLoss(replayLossAt, replayTorn);
      IsamFileBlock* fb = nullptr;
      BTOpenFileBlock(fb, DosName("FB"), false, false, true, false);
      if (WritesIn(crashed.Faults().Log(), 0).size() >= replayLossAt) {
        ++replayLosses;
        ++losses;
        if (replayTorn > 0) ++tornLosses;
      }
    }
    UseServices(faults);
    StartEngineWith(Placement::Heap);
    IsamFileBlock* fb = Open("FB", false, true);
    ASSERT_NE(fb, nullptr) << IsamError;
    std::string whyBefore;
    std::string whyAfter;
    const bool before = Matches(fb, flight.Before, whyBefore);
    const bool after = !before && Matches(fb, flight.After, whyAfter);
    ASSERT_TRUE(before || after) << "before the call: " << whyBefore << "; after it: " << whyAfter;
    const Model& now = before ? flight.Before : flight.After;
    if (after) ++afterCall;
    model_ = now;
    for (int32_t r = 1; r <= Records; ++r) {
      const Bytes& expected = now.RecordBytes[static_cast<size_t>(r - 1)];
      const Bytes read = RecordNow(fb, r);
      model_.RecordBytes[static_cast<size_t>(r - 1)] = read;
      if (read == expected) continue;
      // A BTPutRec in flight: its record as before or after, or torn between.
      ASSERT_EQ(r, flight.PutRefNr) << "record " << r;
      const Bytes& old = flight.Before.RecordBytes[static_cast<size_t>(r - 1)];
      const Bytes& put = flight.After.RecordBytes[static_cast<size_t>(r - 1)];
      Bytes mix = old;
      std::copy(put.begin(), put.begin() + std::min<size_t>(torn, put.size()), mix.begin());
      ASSERT_TRUE(read == old || read == put || read == mix) << "record " << r;
      if (read != old && read != put) ++tornRecords;
    }
    BTCloseFileBlock(fb);
    ASSERT_TRUE(IsamOK) << IsamError;
    if (rounds % 10 == 0) {
      const isamcheck::CheckReport report = Check("FB");
      ASSERT_TRUE(report.AllHold()) << Findings(report);
      ++checks;
    }
  }
  std::printf(
      "crash campaign: %u power losses (%u during a replay, %u with the write torn) in %u "
      "rounds, %u reopened as after the call in flight, %u torn records, %u checks of every "
      "invariant\n",
      losses, replayLosses, tornLosses, rounds, afterCall, tornRecords, checks);
  EXPECT_GT(afterCall, 0u);
}

}  // namespace
}  // namespace isam_test
