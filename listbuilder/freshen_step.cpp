#include "listbuilder/freshen_step.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "listbuilder/dates_keys.h"
#include "listbuilder/messages.h"
#include "listbuilder/program_stops.h"
#include "platform/rt_files.h"

namespace listbuilder {

namespace {

struct ArchiveFacts {
  int32_t Size = 0;
  StampDayTime Stamp;
};

// Step 1 and 2: the new archive's size and time stamp.
ArchiveFacts ReadArchiveFacts(std::string_view path) {
  platform::ByteFile archive;
  archive.Assign(path);
  StopOnIoError(archive.Reset(platform::AccessReadOnly | platform::ShareDenyNone), path);
  uint32_t bytes = 0;
  StopOnIoError(archive.FileSize(bytes), path);
  platform::FileStamp stamp;
  StopOnIoError(archive.GetTime(stamp), path);
  StopOnIoError(archive.Close(), path);
  ArchiveFacts facts;
  // A record holds a signed 32-bit size; a larger archive keeps the largest.
  facts.Size = static_cast<int32_t>(
      std::min<uint32_t>(bytes, static_cast<uint32_t>(std::numeric_limits<int32_t>::max())));
  facts.Stamp = FileStampToDayNumber(stamp);
  return facts;
}

void Report(platform::Console& console, std::string_view text) {
  console.WriteLn(std::string(text) + std::to_string(IsamError));
}

// The texts of the key 3 entries of record refNr: a walk of the whole key.
// A walk that fails ends the list where it got (what it missed stays for the
// next run).
std::vector<IsamKeyStr> DateKeysOf(IsamFileBlock* fb, int32_t refNr) {
  std::vector<IsamKeyStr> texts;
  BTClearKey(fb, FileDateKeyNr);
  int32_t entryRefNr = 0;
  IsamKeyStr text;
  while (IsamOK) {
    BTNextKey(fb, FileDateKeyNr, entryRefNr, text);
    if (IsamOK && entryRefNr == refNr) texts.push_back(text);
  }
  return texts;
}

// Steps 7 and 8: the record's key 3 entry oldKey becomes newKey, so that the
// record has one of the two whatever fails. The new entry goes in first.
// When that fails (a full disk: the add needed a page more), the old entry
// is taken out to make room and the new one tried again; when that fails
// too, the old one is put back where it was, which needs no page more.
// True when the new entry is in.
bool ReplaceDateKey(IsamFileBlock* fb, int32_t refNr, const IsamKeyStr& oldKey,
                    const IsamKeyStr& newKey, platform::Console& console) {
  BTAddKey(fb, FileDateKeyNr, refNr, newKey.View());
  const bool present = !IsamOK && IsamError == IsamEntryPresent;
  if (newKey.View() == oldKey.View()) {
    // The values give the old text: the entry stays, or comes when missing.
    if (IsamOK) console.WriteLn(std::string(OldKeyNotFound) + std::to_string(IsamEntryNotFound));
    if (!IsamOK && !present) Report(console, NewKeyNotAdded);
    return IsamOK || present;
  }
  if (IsamOK || present) {
    BTDeleteKey(fb, FileDateKeyNr, refNr, oldKey.View());
    if (!IsamOK) Report(console, OldKeyNotFound);
    return true;
  }
  const int16_t addError = IsamError;
  BTDeleteKey(fb, FileDateKeyNr, refNr, oldKey.View());
  if (!IsamOK) {
    // The old entry is missing (or cannot go): nothing was taken away.
    console.WriteLn(std::string(NewKeyNotAdded) + std::to_string(addError));
    Report(console, OldKeyNotFound);
    return false;
  }
  BTAddKey(fb, FileDateKeyNr, refNr, newKey.View());
  if (IsamOK) return true;
  Report(console, NewKeyNotAdded);
  BTAddKey(fb, FileDateKeyNr, refNr, oldKey.View());
  if (IsamOK) {
    console.WriteLn(OldKeyKept);
  } else {
    Report(console, OldKeyNotPutBack);
  }
  return false;
}

// Steps 5 to 8, the fileblock open and locked; then the record's stale key
// 3 entries go (datedBefore: its entries before the lock was taken).
void ReplaceValuesAndKey(IsamFileBlock* fb, int32_t refNr, const ArchiveFacts& facts,
                         const std::vector<IsamKeyStr>& datedBefore, platform::Console& console) {
  FileRecordBuffer buffer{};
  BTGetRec(fb, refNr, buffer, false);
  if (IsamError == IsamReadLockFailed) {
    console.WriteLn(LockPreventsFreshen);
    return;
  }
  if (!IsamOK) return Report(console, CannotGetRec);

  const int32_t length = BTRecordLength(fb);
  const FileRecord old = DecodeFileRecord(buffer, static_cast<std::size_t>(std::max(length, 0)));
  const std::span<uint8_t> record(
      buffer.data(), std::min(buffer.size(), static_cast<std::size_t>(std::max(length, 0))));
  StoreFreshenedValues(record, facts.Size, facts.Stamp.Day, facts.Stamp.Seconds);
  BTPutRec(fb, refNr, buffer, false);
  if (!IsamOK) {
    Report(console, CannotPutRec);
    console.WriteLn(KeysKept);
    return;
  }

  const IsamKeyStr oldKey = BuildFileDateKey(old.AreaNumber, old.FileDate, old.FileTime);
  const IsamKeyStr newKey = BuildFileDateKey(old.AreaNumber, facts.Stamp.Day, facts.Stamp.Seconds);
  if (!ReplaceDateKey(fb, refNr, oldKey, newKey, console)) return;

  // An earlier run stopped between the record and its key (or an older
  // program's run added a second entry) left entries that no longer match
  // the record: the record keeps exactly the one for its values.
  for (const IsamKeyStr& stale : datedBefore) {
    if (stale.View() == oldKey.View() || stale.View() == newKey.View()) continue;
    BTDeleteKey(fb, FileDateKeyNr, refNr, stale.View());
    if (IsamOK) {
      console.WriteLn(StaleKeyRemoved);
    } else if (IsamError != IsamEntryNotFound) {
      Report(console, StaleKeyKept);
    }
  }
}

}  // namespace

void FreshenArchiveRecord(const ListConfig& config, std::string_view areaDir,
                          const BbsSetupRecord& setup, int32_t archiveRefNr,
                          platform::Console& console) {
  const ArchiveFacts facts = ReadArchiveFacts(std::string(areaDir) + config.ArchiveName.Str());

  IsamFileBlock* fb = nullptr;
  // With the dialog file: a key change that is stopped is undone by the
  // next open, and the data header's update mark is never set.
  BTOpenFileBlock(fb, FileBlockPath(setup), false, false, true, setup.NetworkType != NetNone);
  if (!IsamOK) return Report(console, CannotReopen);
  // Before the lock, so that other stations do not wait for the walk.
  const std::vector<IsamKeyStr> datedBefore = DateKeysOf(fb, archiveRefNr);

  BTLockAllOpenFileBlocks();
  if (!IsamOK) {
    Report(console, CannotLockAll);
    BTCloseFileBlock(fb);
    return;
  }
  ReplaceValuesAndKey(fb, archiveRefNr, facts, datedBefore, console);
  BTCloseFileBlock(fb);
  BTUnlockAllOpenFileBlocks();
}

}  // namespace listbuilder
