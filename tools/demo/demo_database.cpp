#include "tools/demo/demo_database.h"

#include <vector>

#include "isam/isam.h"
#include "listbuilder/bbs_files.h"
#include "listbuilder/dates_keys.h"
#include "platform/host/host_platform.h"
#include "platform/platform.h"
#include "platform/runtime.h"
#include "tools/demo/demo_records.h"
#include "tools/isamcheck/fileblock_builder.h"

namespace demo {

namespace {

constexpr uint16_t ArchiveArea = 1;
constexpr int32_t ArchiveSize = 48213;
constexpr listbuilder::DayNumber ArchiveDate = 34600;  // 25 September 1994
// Seconds since midnight: 25200 + 1800 = 27000, or 7:30.
constexpr int32_t ArchiveTime = 7 * 3600 + 30 * 60;
constexpr uint32_t EngineHeap = 2 * 1024 * 1024;  // room for a large page pool
constexpr int32_t EngineKeepFree = 256 * 1024;    // for the fileblock's own records

// Changes only ASCII letters; other bytes stay as they are, whatever the locale.
std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

listbuilder::FileRecord ArchiveRecord(std::string_view archiveName) {
  listbuilder::FileRecord record;
  record.AreaNumber = ArchiveArea;
  record.FileName.Assign(archiveName);
  record.FileSize = ArchiveSize;
  record.FileDate = ArchiveDate;
  record.FileTime = ArchiveTime;
  record.LastAccessDate = ArchiveDate;
  record.Description.Assign("The complete list of files on this BBS, compressed");
  record.DownloadCount = 57;
  return record;
}

listbuilder::FileRecord RecordAt(const DatabasePlan& plan, int32_t refNr) {
  // Numbers past the generated records mean the archive: with 100 records, 101 is the archive
  // record.
  if (refNr > plan.Records) return ArchiveRecord(plan.ArchiveName);
  return MakeFileRecord(plan.Seed, refNr, plan.Records, plan.Areas, plan.GroupedAreas);
}

// The three key texts of a record, key 1 first.
std::vector<std::string> KeyTexts(const listbuilder::FileRecord& record) {
  // The order must match the key list in WriteFileDatabase, since the position alone decides which
  // key a text goes to.
  return {ListingKeyText(record.AreaNumber, record.FileName.View()), Upper(record.FileName.View()),
          listbuilder::BuildFileDateKey(record.AreaNumber, record.FileDate, record.FileTime).Str()};
}

// Needs a fileblock that the loader has already written. IsamOK and IsamError are shared state
// that the next engine call can change, so they are read right after the call they belong to.
bool AddKeysWithEngine(const DatabasePlan& plan, int32_t recordCount, std::string& error) {
  platform::HostOptions options;
  options.HeapSize = EngineHeap;
  options.Drives = {{plan.Drive, plan.DriveDirectory.string()}};
  // Keeps drive settings in the environment from affecting the result; the plan's drive is the
  // only one.
  options.DrivesFromEnvironment = false;
  platform::HostPlatform host(options);
  // The services must be in place before the module starts. The host is a local object, so the
  // pointer is cleared again before it goes out of scope.
  platform::SetServices(&host);
  StartIsamModule();
  bool ok = false;
  (void)BTInitIsam(NetNone, EngineKeepFree, 0);
  if (IsamOK) {
    IsamFileBlock* fb = nullptr;
    BTOpenFileBlock(fb, plan.DosName, false, false, false, false);
    ok = IsamOK;
    if (!ok)
      error =
          "the engine cannot open the new file database: IsamError " + std::to_string(IsamError);
    // Stops at the first failed key, which leaves the keys added so far in the fileblock.
    for (int32_t refNr = 1; ok && refNr <= recordCount; ++refNr) {
      const std::vector<std::string> texts = KeyTexts(RecordAt(plan, refNr));
      for (int16_t key = 1; ok && key <= static_cast<int16_t>(texts.size()); ++key) {
        BTAddKey(fb, key, refNr, texts[static_cast<std::size_t>(key - 1)]);
        if (!IsamOK) {
          ok = false;
          error = "BTAddKey of record " + std::to_string(refNr) + " to key " + std::to_string(key) +
                  " failed: IsamError " + std::to_string(IsamError);
        }
      }
    }
    // Closes after a failed add too. A failed close is reported only if nothing failed earlier, so
    // the first error is the one returned.
    if (fb != nullptr) BTCloseFileBlock(fb);
    if (ok && !IsamOK) {
      ok = false;
      error = "closing the file database failed: IsamError " + std::to_string(IsamError);
    }
    BTExitIsam();
  } else {
    error = "the engine does not start: IsamError " + std::to_string(IsamError);
  }
  // Runs while the host is still installed, and also when the engine did not start.
  platform::RunExitChain();
  platform::SetServices(nullptr);
  return ok;
}

}  // namespace

std::string ListingKeyText(uint16_t area, std::string_view fileName) {
  // The area comes first, so the files of an area stand together, sorted by name without regard to
  // case.
  return listbuilder::PackKeyText(listbuilder::WordKeyText(area)) + Upper(fileName);
}

bool WriteFileDatabase(const std::filesystem::path& name, const DatabasePlan& plan,
                       std::string& error) {
  const int32_t recordCount = plan.Records + 1;  // the archive record last
  isamcheck::FileBlockContents contents;
  contents.Layout.RecordLength = plan.RecordLength;
  // The flag allows duplicates, which the keys need: a name can recur in another area, and files
  // can share a date and time.
  contents.Layout.Keys = {{ListingKeyLength, true}, {NameKeyLength, true}, {DateKeyLength, true}};
  contents.Data.SlotCount = recordCount;
  // Holds the plan by reference, which is enough because the contents do not outlive this call.
  contents.Data.MakeRecord = [&plan](int32_t refNr, std::span<uint8_t> bytes) {
    listbuilder::EncodeFileRecord(RecordAt(plan, refNr), bytes);
  };
  // Every key needs its element, even if it stays empty for the engine to fill.
  contents.Keys.resize(contents.Layout.Keys.size());
  if (plan.LoaderKeys) {
    for (auto& key : contents.Keys) key.Items.reserve(static_cast<std::size_t>(recordCount));
    for (int32_t refNr = 1; refNr <= recordCount; ++refNr) {
      const std::vector<std::string> texts = KeyTexts(RecordAt(plan, refNr));
      for (std::size_t k = 0; k < texts.size(); ++k)
        contents.Keys[k].Items.push_back({texts[k], refNr});
    }
  }
  const isamcheck::BuildResult built = isamcheck::LoadFileBlock(name.string(), contents);
  if (!built.Ok) {
    error = "the loader failed: " + built.Error;
    return false;
  }
  if (plan.LoaderKeys) return true;
  // The engine finds the fileblock by plan.DosName on the plan's drive, the loader by the host
  // path, so both must lead to the same files.
  return AddKeysWithEngine(plan, recordCount, error);
}

}  // namespace demo
