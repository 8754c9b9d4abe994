// What a fileblock's dialog file holds, told the way the engine's open tells
// it: by its length and the word at offset 1.
//
//   length 1                        idle, nothing pending
//   3 + TableLen, 2000 at offset 1  a station table, nothing pending
//                                   (TableLen = SlotLen x (MaxUsers + 1), MaxUsers
//                                   250 on a network, 0 without one)
//   anything else                   journal records from offset 1, to be replayed
//
//   Journal records (from offset 1, one after the other)
//   page record   tag 1..62 (EntryCount), key number, LeftChild high word,
//                 EntryCount x (L + 9) entry bytes, page number, LeftChild:
//                 14 + EntryCount x (L + 9) bytes
//   header record tag 1000, key number, 26-byte key header, FreeLink: 34 bytes
//   tag 2000      the table marker: the journal ends here
// A record cut short at the end of the file is ignored by a replay; so is
// an all-zero tail of the file (a tag of 0 with only zeros behind it, or a
// record whose key number or trailer lies in it): the journal ends there.
// Any other tag, or a page record of a key the fileblock does not have,
// makes the replay fail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/isamcheck/disk_format.h"
#include "tools/isamcheck/fileblock_layout.h"
#include "tools/isamcheck/fileblock_source.h"

namespace isamcheck {

enum class DialogState {
  Missing,       // no dialog file
  Idle,          // length 1
  StationTable,  // the station table alone
  Pending,       // journal records wait for a replay
};

// One journal record as read.
struct JournalRecord {
  int64_t Offset = 0;
  uint16_t Tag = 0;  // EntryCount of a page record, or 1000
  int Key = 0;
  int32_t PageNr = 0;     // page records
  int32_t LeftChild = 0;  // page records
  KeyHeader Header;       // header records: the image before the change
  int32_t FreeLink = 0;   // header records
};

struct JournalSummary {
  std::vector<JournalRecord> Records;
  int64_t PageRecords = 0;
  int64_t HeaderRecords = 0;
  bool EndsAtTableMarker = false;  // the walk stopped at the word 2000
  bool EndsAtZeroTail = false;     // the walk stopped where zeros fill the rest of the file
  bool CutShort = false;           // the last record ends beyond the file
  bool Damaged = false;            // a replay would fail here
  int64_t DamageOffset = 0;
  std::string Damage;  // why, when Damaged
};

struct DialogInfo {
  DialogState State = DialogState::Missing;
  int64_t Size = NoFile;
  int StationUsers = 0;    // MaxUsers of a station table
  JournalSummary Journal;  // when Pending
};

DialogInfo ReadDialogInfo(const FileBlockSource& source, const FileBlockInfo& info);

std::string DescribeDialog(const DialogInfo& dialog);

}  // namespace isamcheck
