// The fixture of the replay fuzz targets: a small, sound fileblock, a few
// journals made from its own pages, the mutation of a journal by the input,
// and the open that meets it, with a walk of every key, a change and the
// close after it.
//
// The fileblock has two keys: key 1 of length 12 (leaves 1, 2 under root 3,
// page 4 free) and key 2 of length 1 with duplicates (one page). The journal
// starts from one of the target's journals (byte 0 of the input chooses),
// which the rest of the input then changes:
//   byte 1 bit 0 set: the rest is appended to the journal as it stands;
//   else the rest is a list of patches of 3 bytes: a 16-bit offset into the
//   journal (taken modulo its length) and the byte to put there; a last
//   patch cut short cuts the journal at its offset instead.
//   byte 1 bit 1 set: the fileblock is opened with the dialog file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "isam/fileblock.h"
#include "isam/index_page.h"
#include "isam/isam.h"
#include "platform/host/host_platform.h"
#include "platform/platform.h"
#include "tools/isamcheck/fileblock_builder.h"
#include "tools/isamcheck/fileblock_checker.h"
#include "tools/isamcheck/journal_writer.h"

namespace replay_fuzz {

using Bytes = std::vector<uint8_t>;

inline constexpr int KeyLength = 12;
inline constexpr int32_t NoLink = isamcheck::NoFreeLink;

inline Bytes ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline const char* TargetName = "replay fuzz";

inline void Expect(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "%s: %s (IsamError %d)\n", TargetName, what, IsamError);
  std::abort();
}

// A dialog file: its first byte, then the records.
inline Bytes Journal(const std::vector<Bytes>& records) {
  return isamcheck::DialogFileBytes(records);
}

// The fileblock as built, the journals made from it, and the engine on a
// host station whose drive C: is the directory of this process.
struct Fixture {
  std::filesystem::path Dir;
  Bytes Data, Index;
  isamcheck::IndexLayout Layout;
  std::vector<Bytes> Journals;
  platform::HostPlatform* Host = nullptr;

  // The page record of page `page` of `key` as built.
  Bytes PageRecord(int key, int32_t page) const {
    const auto at = static_cast<size_t>(Layout.PageOffset(key, page));
    return isamcheck::JournalPageRecord(key, page, std::span(Index).subspan(at),
                                        Layout.KeyLengths[key - 1]);
  }
  // The header record of `key` as built; key 0 is the data header.
  Bytes HeaderRecord(int key, int32_t freeLink) const {
    if (key == 0) {
      return isamcheck::JournalHeaderRecord(key, std::span(Data).first(isamcheck::DataHeaderSize),
                                            freeLink);
    }
    const auto at = static_cast<size_t>(Layout.KeyOffset(key));
    return isamcheck::JournalHeaderRecord(
        key, std::span(Index).subspan(at, isamcheck::KeyHeaderSize), freeLink);
  }
};

// The fixture, built once; the engine comes up on a host station whose
// drive C: is the fixture's directory, with the network type given, and
// extra(f) adds the target's own journals to the ones made here.
inline Fixture& TheFixture(uint8_t netType, const std::function<void(Fixture&)>& extra = nullptr) {
  static Fixture fixture = [&] {
    Fixture f;
    const std::filesystem::path shm = "/dev/shm";
    const std::filesystem::path base =
        std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
    f.Dir = base / ("replay-fuzz-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(f.Dir);
    static const std::filesystem::path dir = f.Dir;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    });
    isamcheck::FileBlockContents contents;
    contents.Layout = {24, {{KeyLength, false}, {1, true}}};
    contents.Data.SlotCount = 100;
    contents.Keys.resize(2);
    for (int i = 1; i <= 72; ++i) {
      char text[16];
      std::snprintf(text, sizeof text, "K%05d", i);
      contents.Keys[0].Items.push_back({text, i});
      contents.Keys[1].Items.push_back({std::string(1, static_cast<char>('A' + i % 5)), i});
    }
    contents.Keys[0].Shape = isamcheck::TreeShape{{31, 40}, {{2}}};
    contents.Keys[0].FreePages = {4};
    contents.Keys[1].Items.resize(50);
    const isamcheck::BuildResult built =
        isamcheck::LoadFileBlock((f.Dir / "FB").string(), contents);
    if (!built.Ok) std::abort();
    f.Layout = built.Layout;
    f.Data = ReadAll(f.Dir / "FB.DAT");
    f.Index = ReadAll(f.Dir / "FB.IX");
    f.Journals = {
        Journal({}),
        Journal({f.PageRecord(1, 1), f.HeaderRecord(1, NoLink), f.PageRecord(1, 3)}),
        Journal({f.HeaderRecord(1, NoLink), f.PageRecord(1, 1), f.PageRecord(1, 3),
                 f.PageRecord(1, 2)}),
        Journal({f.PageRecord(1, 2), f.HeaderRecord(1, -1), f.PageRecord(2, 1)}),
        Journal({f.HeaderRecord(2, NoLink), f.PageRecord(2, 1), f.HeaderRecord(0, NoLink)}),
    };
    if (extra) extra(f);
    platform::HostOptions options;
    options.Drives = {{'C', f.Dir.string()}};
    options.DrivesFromEnvironment = false;
    f.Host = new platform::HostPlatform(options);
    platform::SetServices(f.Host);
    if (BTInitIsam(netType, MinimalPool, 0) != 8) std::abort();
    return f;
  }();
  return fixture;
}

// The dialog file the input makes of one of the fixture's journals;
// unchanged tells whether it is that journal as it stands.
inline Bytes MutatedJournal(const Fixture& f, std::span<const uint8_t> input, bool& unchanged) {
  Bytes journal = f.Journals[input[0] % f.Journals.size()];
  const bool append = (input[1] & 1) != 0;
  input = input.subspan(2);
  unchanged = input.empty();
  if (append) {
    journal.insert(journal.end(), input.begin(), input.end());
    return journal;
  }
  while (!input.empty()) {
    const size_t at = input.size() >= 2 ? (input[0] | (input[1] << 8)) % journal.size()
                                        : input[0] % journal.size();
    if (input.size() < 3) {
      journal.resize(std::max<size_t>(at, 1));
      break;
    }
    journal[at] = input[2];
    input = input.subspan(3);
  }
  return journal;
}

// Writes the fixture's files with the journal as its dialog file, opens
// the fileblock, walks every key, changes each once (under the write lock
// when shared), closes it and checks the files. A journal left unchanged
// must open, and leave a fileblock in which every invariant holds.
inline void OpenAndUse(Fixture& f, const Bytes& journal, bool useDialog, bool shared,
                       bool unchanged) {
  WriteAll(f.Dir / "FB.DAT", f.Data);
  WriteAll(f.Dir / "FB.IX", f.Index);
  WriteAll(f.Dir / "FB.DIA", journal);

  IsamFileBlock* fb = nullptr;
  BTOpenFileBlock(fb, "C:\\FB", false, false, useDialog, shared);
  if (unchanged) Expect(IsamOK, "a journal made from the fileblock's own pages does not replay");
  if (IsamOK) {
    const auto indexBytes = std::filesystem::file_size(f.Dir / "FB.IX");
    for (int16_t key = 1; key <= fb->KeyCount; ++key) {
      BTClearKey(fb, key);
      int32_t refNr = 0;
      IsamKeyStr text;
      // Whatever the replay left, the walk ends: each entry it returns
      // follows the one before, so no more than the index file can hold.
      const size_t most =
          indexBytes / static_cast<size_t>(std::max(fb->IndexRecordSize, 1)) * PageCapacity + 1;
      size_t steps = 0;
      for (; IsamOK; ++steps) {
        BTNextKey(fb, key, refNr, text);
        Expect(steps <= most, "the walk returns more entries than the index file holds");
      }
    }
    // A change on whatever the replay left.
    if (shared) BTLockAllOpenFileBlocks();
    BTAddKey(fb, 1, 7, "K00010a");
    BTDeleteKey(fb, 2, 3, "D");
    if (shared) BTUnlockAllOpenFileBlocks();
    BTCloseFileBlock(fb);
    if (unchanged) Expect(IsamOK, "the close fails");
  }
  isamcheck::CheckOptions options;
  options.MaxFindings = 4;
  const isamcheck::CheckReport report = isamcheck::CheckFileBlock((f.Dir / "FB").string(), options);
  if (unchanged) Expect(report.AllHold(), "the replayed fileblock breaks an invariant");
}

}  // namespace replay_fuzz
