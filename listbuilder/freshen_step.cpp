#include "listbuilder/freshen_step.h"

#include <algorithm>
#include <limits>
#include <string>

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

// Steps 5 to 8, the fileblock open and locked.
void ReplaceValuesAndKey(IsamFileBlock* fb, int32_t refNr, const ArchiveFacts& facts,
                         platform::Console& console) {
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
  BTDeleteKey(fb, FileDateKeyNr, refNr, oldKey.View());
  if (!IsamOK) Report(console, OldKeyNotFound);
  const IsamKeyStr newKey = BuildFileDateKey(old.AreaNumber, facts.Stamp.Day, facts.Stamp.Seconds);
  BTAddKey(fb, FileDateKeyNr, refNr, newKey.View());
  if (!IsamOK) Report(console, NewKeyNotAdded);
}

}  // namespace

void FreshenArchiveRecord(const ListConfig& config, std::string_view areaDir,
                          const BbsSetupRecord& setup, int32_t archiveRefNr,
                          platform::Console& console) {
  const ArchiveFacts facts = ReadArchiveFacts(std::string(areaDir) + config.ArchiveName.Str());

  IsamFileBlock* fb = nullptr;
  BTOpenFileBlock(fb, FileBlockPath(setup), false, false, false, setup.NetworkType != NetNone);
  if (!IsamOK) return Report(console, CannotReopen);

  BTLockAllOpenFileBlocks();
  if (!IsamOK) {
    Report(console, CannotLockAll);
    BTCloseFileBlock(fb);
    return;
  }
  ReplaceValuesAndKey(fb, archiveRefNr, facts, console);
  BTCloseFileBlock(fb);
  BTUnlockAllOpenFileBlocks();
}

}  // namespace listbuilder
