// Shared helpers of the fileblock tests: an engine started as the list
// builder starts it (8 heap buffers, no network) on a station whose requests
// pass a fault-injecting platform, fixtures built by the independent loader,
// and a walk of a key through the public operations.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "isam/engine_state.h"
#include "isam/isam.h"
#include "platform/doubles/fault_platform.h"
#include "tests/isam/engine_test_support.h"
#include "tools/isamcheck/fileblock_builder.h"
#include "tools/isamcheck/fileblock_checker.h"

namespace isam_test {

using isamcheck::KeyItem;

// n entries K00001 .. (format with one %d), RefNr 1 .. n, given in reverse.
inline std::vector<KeyItem> NumberedItems(int n, const char* format = "K%05d") {
  std::vector<KeyItem> items;
  for (int i = n; i >= 1; --i) {
    char text[40];
    std::snprintf(text, sizeof text, format, i);
    items.push_back({text, i});
  }
  return items;
}

// A fileblock of `n` records of `recordLength` bytes ("record i" in each)
// and one key of length `keyLength` over them (NumberedItems).
inline isamcheck::FileBlockContents OneKeyContents(int n, int keyLength = 12,
                                                   int32_t recordLength = 40) {
  isamcheck::FileBlockContents contents;
  contents.Layout = {recordLength, {{keyLength, false}}};
  for (int i = 1; i <= n; ++i) {
    const std::string text = "record " + std::to_string(i);
    contents.Data.Records.push_back({i, std::vector<uint8_t>(text.begin(), text.end())});
  }
  contents.Keys.resize(1);
  contents.Keys[0].Items = NumberedItems(n);
  return contents;
}

struct WalkResult {
  std::vector<KeyItem> Entries;  // in the order returned
  int16_t EndError = 0;          // IsamError of the call that ended the walk
};

// BTNextKey from the current position until it fails (at most `limit` calls).
inline WalkResult WalkKey(IsamFileBlock* fb, int16_t key, size_t limit = 1000000) {
  WalkResult result;
  int32_t refNr = 0;
  IsamKeyStr text;
  for (size_t i = 0; i < limit; ++i) {
    BTNextKey(fb, key, refNr, text);
    if (!IsamOK) {
      result.EndError = IsamError;
      return result;
    }
    result.Entries.push_back({text.Str(), refNr});
  }
  return result;
}

// The engine as the list builder starts it, on a station whose requests
// pass `faults` (the top of the platform stack).
class FileBlockEngineTest : public EngineTest {
 protected:
  FileBlockEngineTest() : faults(probe) {
    UseServices(faults);
    const int32_t buffers = BTInitIsam(NetNone, MinimalPool, 0);
    EXPECT_TRUE(IsamOK) << IsamError;
    EXPECT_EQ(buffers, 8);
  }
  ~FileBlockEngineTest() override {
    faults.ClearFaults();
    if (Engine.EngineReady) BTExitIsam();
    UseServices(probe);  // faults goes before the base class ends the engine
  }

  // Builds the fileblock `name` in the test directory with the loader.
  isamcheck::BuildResult Build(const std::string& name, const isamcheck::FileBlockContents& c) {
    isamcheck::BuildResult built = isamcheck::LoadFileBlock(HostName(name), c);
    EXPECT_TRUE(built.Ok) << built.Error;
    return built;
  }

  // BTOpenFileBlock of C:\<name>; null when the open failed.
  IsamFileBlock* Open(const std::string& name, bool readOnly = false, bool useDialog = false) {
    IsamFileBlock* fb = nullptr;
    BTOpenFileBlock(fb, DosName(name), readOnly, false, useDialog, false);
    return IsamOK ? fb : nullptr;
  }

  isamcheck::CheckReport Check(const std::string& name) {
    return isamcheck::CheckFileBlock(HostName(name));
  }

  // Files the engine opened or created and has not closed, by the request log.
  int OpenHandles() const {
    int open = 0;
    for (const platform::LoggedRequest& r : faults.Log()) {
      if (r.Result != platform::DosOk) continue;
      if (r.Kind == platform::RequestKind::Open || r.Kind == platform::RequestKind::Create ||
          r.Kind == platform::RequestKind::Duplicate) {
        ++open;
      }
      if (r.Kind == platform::RequestKind::Close) --open;
    }
    return open;
  }

  platform::FaultPlatform faults;
};

}  // namespace isam_test
