// The freshen step: after the compression program made a new archive, the
// archive's own record in the file database gets the archive's new size,
// date and time, and its date key (key 3) is replaced to match. It runs only
// when FreshenArchive is 'Y' and the walk met the record.
//
//   1. size and time stamp of AreaDir + ArchiveName, opened read-only with
//      others free to read and write; a failure stops the program with the
//      I/O error number
//   2. NewDate, NewTime := FileStampToDayNumber(stamp)
//   3. BTOpenFileBlock, shared when NetworkType is not 0, with the dialog
//      file; then a walk of key 3 notes the record's entries
//   4. BTLockAllOpenFileBlocks
//   5. BTGetRec of the record, under the lock
//   6. FileSize, FileDate, FileTime replaced, every other byte as read; BTPutRec
//   7. BTAddKey(3) of the key built from the old area and the new date and time
//   8. once it is in: BTDeleteKey(3) of the key built from the old area, date
//      and time, then of every other entry of the record noted in 3
//   9. BTCloseFileBlock, BTUnlockAllOpenFileBlocks
//
// The record always keeps exactly one key 3 entry, also on a full disk. The
// new entry goes in before the old one goes; when it cannot (the add needed
// another index page), the old entry is taken out, which may make the room,
// and the new one tried again; when that fails too, the old one is put back
// where it was, which needs no page more. When the new values give the old
// key text, the entry stays as it is (or is added when missing).
//
// Wherever a run is stopped, the next one leaves the record exactly one key
// 3 entry, the one for its values: the dialog file undoes a key change that
// was cut short at the next open (and no update mark is left to refuse the
// open), and an entry that no longer matches the record (the run stopped
// between the record and its key) is found by the walk and removed, with
// the line "Stale File Date Key removed.".
//
// Every failure is reported on the console at the cursor, the text followed
// by IsamError, and the step goes on as follows:
//   the open fails (3)         "Cannot open the file database, cannot
//                              Freshen! ": nothing else is done
//   locking fails (4)          "Cannot Lock All Open File Blocks! ": the
//                              fileblock is closed, nothing unlocked
//   a lock stops the read (5)  "A LOCK prevents the operation... Cannot
//                              Freshen!": on to 9
//   the read fails otherwise   "Unable to BTGetRec, cannot Freshen! ": the
//                              buffer holds no record to write back; on to 9
//   the write fails (6)        "Unable to BTPutRec " and "File Date Key left
//                              unchanged.": on to 9, so that key 3 keeps
//                              describing the values the record still holds
//   the new key fails (7)      "New File Date Key NOT added. " and "Old File
//                              Date Key kept.": the old entry stays (or is
//                              put back), and nothing else is removed; "Old
//                              File Date Key NOT put back. " when putting it
//                              back failed too
//   the old key is missing (8) "Old File Date Key Not Found, cannot delete. ":
//                              the new key is in all the same (when it could
//                              not be added either, both lines)
//   a stale entry stays (8)    "Stale File Date Key NOT removed. "
#pragma once

#include <cstdint>
#include <string_view>

#include "listbuilder/bbs_files.h"
#include "listbuilder/list_config.h"
#include "platform/console.h"

namespace listbuilder {

constexpr int16_t FileDateKeyNr = 3;

// REQUIRES: the engine is up; inside platform::RunProgram.
void FreshenArchiveRecord(const ListConfig& config,     // ArchiveName
                          std::string_view areaDir,     // from the compression step
                          const BbsSetupRecord& setup,  // DataDirectory, NetworkType
                          int32_t archiveRefNr,         // where the walk met the record
                          platform::Console& console);

}  // namespace listbuilder
