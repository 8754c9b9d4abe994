// Fuzz target: a mutated small fileblock is opened, every key walked to its
// end (bounded) with each entry's record read, and the fileblock closed;
// the independent checker looks at the same files first. Whatever the
// bytes, the engine must neither crash nor touch memory outside its
// buffers (the target runs under the sanitizers), and when the checker
// finds every invariant holding, the engine must open the fileblock and
// return exactly the entries the checker counted, in key order, each with
// its record. A writable open then deletes and adds entries in every key;
// on a sound fileblock each of them must succeed and leave every invariant
// holding.
//
// Input: one byte of options, then the data file, the index file and the
// dialog file, each as a 16-bit little-endian length and its bytes (cut
// short where the input ends):
//   options bit 0: open read-only; bit 1: open with the dialog file;
//   bit 2: there is a dialog file (else the image is not written).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "isam/engine_state.h"
#include "isam/index_page.h"
#include "isam/isam.h"
#include "isam/key_search.h"
#include "isam/network.h"
#include "platform/host/host_platform.h"
#include "platform/platform.h"
#include "tools/isamcheck/fileblock_checker.h"

namespace {

constexpr uint8_t OpenReadOnly = 1;
constexpr uint8_t OpenWithDialog = 2;
constexpr uint8_t DialogPresent = 4;
// Entries a walk may return at most: every entry it returns follows the one
// before, so no more than the index file's pages of that key can hold.
size_t MostEntries(const IsamFileBlock* fb, size_t indexBytes) {
  if (fb->IndexRecordSize <= 0) return 1;
  return indexBytes / static_cast<size_t>(fb->IndexRecordSize) * PageCapacity + 1;
}

// The engine on a host station whose drive C: is /dev/shm (or the
// temporary directory); each input gets a directory of its own there,
// removed when the input is done.
struct Station {
  std::filesystem::path Base;
  platform::HostPlatform* Host = nullptr;
};

Station& TheStation() {
  static Station station = [] {
    Station s;
    const std::filesystem::path shm = "/dev/shm";
    s.Base = std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
    platform::HostOptions options;
    options.Drives = {{'C', s.Base.string()}};
    options.DrivesFromEnvironment = false;
    s.Host = new platform::HostPlatform(options);
    platform::SetServices(s.Host);
    if (BTInitIsam(NetNone, MinimalPool, 0) != 8) std::abort();
    return s;
  }();
  return station;
}

// The directory of one input, removed with its files at the end of the input.
class InputDir {
 public:
  explicit InputDir(const std::filesystem::path& base) {
    // Fuzzing processes running side by side each draw a name of their own.
    static const std::string process = std::to_string(std::random_device{}());
    static unsigned long counter = 0;
    name_ = "fileblock-fuzz-" + process + "-" + std::to_string(++counter);
    path_ = base / name_;
    std::filesystem::create_directory(path_);
  }
  ~InputDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& Path() const { return path_; }
  // The fileblock's DOS name.
  std::string FileBlockName() const { return "C:\\" + name_ + "\\FB"; }

 private:
  std::string name_;
  std::filesystem::path path_;
};

// The next image of the input: a 16-bit length and that many bytes.
std::span<const uint8_t> NextImage(std::span<const uint8_t>& input) {
  if (input.size() < 2) {
    input = {};
    return {};
  }
  size_t length = input[0] | (input[1] << 8);
  input = input.subspan(2);
  if (length > input.size()) length = input.size();
  std::span<const uint8_t> image = input.first(length);
  input = input.subspan(length);
  return image;
}

void WriteImage(const std::filesystem::path& path, std::span<const uint8_t> image, bool present) {
  if (!present) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()),
            static_cast<std::streamsize>(image.size()));
}

void Expect(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fileblock_fuzz: %s (IsamError %d)\n", what, IsamError);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  Station& station = TheStation();
  const InputDir dir(station.Base);
  std::span<const uint8_t> input(bytes, size);
  if (input.empty()) return 0;
  const uint8_t options = input[0];
  input = input.subspan(1);
  const std::span<const uint8_t> data = NextImage(input);
  const std::span<const uint8_t> index = NextImage(input);
  const std::span<const uint8_t> dialog = NextImage(input);
  WriteImage(dir.Path() / "FB.DAT", data, true);
  WriteImage(dir.Path() / "FB.IX", index, true);
  WriteImage(dir.Path() / "FB.DIA", dialog, (options & DialogPresent) != 0);

  isamcheck::CheckOptions checkOptions;
  checkOptions.MaxFindings = 1;
  const isamcheck::CheckReport report =
      isamcheck::CheckFileBlock((dir.Path() / "FB").string(), checkOptions);
  // A station table for the 250 users of a network is sound for the checker,
  // but a journal for an engine without network, which the open would replay.
  const isamcheck::DialogInfo& dia = report.Dialog;
  const bool dialogClean =
      dia.State == isamcheck::DialogState::Missing || dia.State == isamcheck::DialogState::Idle ||
      (dia.State == isamcheck::DialogState::StationTable && dia.StationUsers == Engine.MaxUsers);
  const bool sound = report.AllHold() && dialogClean;

  IsamFileBlock* fb = nullptr;
  BTOpenFileBlock(fb, dir.FileBlockName(), (options & OpenReadOnly) != 0, false,
                  (options & OpenWithDialog) != 0, false);
  if (sound) Expect(IsamOK, "a sound fileblock does not open");
  if (!IsamOK) return 0;

  const int32_t length = BTRecordLength(fb);
  // A record longer than the data file cannot be read whole anyway.
  std::vector<uint8_t> record(std::min(static_cast<size_t>(length), data.size() + 1));
  // The last entry each walk returned.
  struct Last {
    std::string Text;
    int32_t RefNr = 1;
  };
  std::vector<Last> lasts(static_cast<size_t>(std::max<int>(fb->KeyCount, 0)));
  for (int16_t key = 1; key <= fb->KeyCount; ++key) {
    const bool duplicates = fb->KeyDescs[key]->AllowDuplicates;
    const int32_t total = BTUsedKeys(fb, key);
    BTClearKey(fb, key);
    int32_t refNr = 0;
    IsamKeyStr text;
    int32_t lastRefNr = 0;
    std::string lastText;
    size_t steps = 0;
    const size_t most = MostEntries(fb, index.size());
    for (;; ++steps) {
      BTNextKey(fb, key, refNr, text);
      if (!IsamOK) break;
      // Whatever the pages hold, a walk must end: each entry follows the
      // one before it, and there are no more than the pages can hold.
      Expect(steps < most, "the walk returns more entries than the index file holds");
      if (steps > 0) {
        Expect(CompareKeys(lastText, text.View(), lastRefNr, refNr, duplicates) < 0,
               "the walk is out of key order");
      }
      lastText = text.Str();
      lastRefNr = refNr;
      lasts[static_cast<size_t>(key - 1)] = {lastText, lastRefNr};
      BTGetRecNoLock(fb, refNr, record);
      if (sound) Expect(IsamOK, "a record of a sound fileblock cannot be read");
    }
    if (sound) {
      Expect(IsamError == IsamNoMoreKeys, "the walk of a sound key fails");
      Expect(static_cast<int64_t>(steps) == report.EntriesCounted[static_cast<size_t>(key - 1)] &&
                 steps == static_cast<size_t>(total),
             "the walk does not return every entry once");
    }
  }
  if ((options & OpenReadOnly) == 0) {
    // Changes on whatever the keys hold: in a sound key, the first entry is
    // deleted and added back, and an entry behind the last one is added and
    // deleted again, and the fileblock stays sound.
    for (int16_t key = 1; key <= fb->KeyCount; ++key) {
      BTClearKey(fb, key);
      int32_t firstRefNr = 0;
      IsamKeyStr first;
      BTNextKey(fb, key, firstRefNr, first);
      if (IsamOK) {
        BTDeleteKey(fb, key, firstRefNr, first.View());
        if (sound) Expect(IsamOK, "the first entry of a sound key cannot be deleted");
        BTAddKey(fb, key, firstRefNr, first.View());
        if (sound) Expect(IsamOK, "a deleted entry cannot be added back");
      }
      const std::string behind = lasts[static_cast<size_t>(key - 1)].Text + "~";
      if (behind.size() <= fb->KeyDescs[key]->KeyLength) {
        const int32_t refNr = lasts[static_cast<size_t>(key - 1)].RefNr;
        BTAddKey(fb, key, refNr, behind);
        if (sound) Expect(IsamOK, "an entry behind the last one cannot be added");
        BTDeleteKey(fb, key, refNr, behind);
        if (sound) Expect(IsamOK, "an entry just added cannot be deleted");
      }
    }
  }
  BTCloseFileBlock(fb);
  Expect(IsamOK, "the close fails");
  if (sound && (options & OpenReadOnly) == 0) {
    const isamcheck::CheckReport after =
        isamcheck::CheckFileBlock((dir.Path() / "FB").string(), checkOptions);
    Expect(after.AllHold(), "changes leave a sound fileblock damaged");
  }
  return 0;
}
