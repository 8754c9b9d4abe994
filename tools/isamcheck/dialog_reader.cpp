#include "tools/isamcheck/dialog_reader.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "tools/isamcheck/disk_format.h"

namespace isamcheck {

namespace {

constexpr int64_t JournalStart = 1;
constexpr int TagSize = 2;
constexpr int KeyNumberSize = 2;
constexpr int MaxUsersWithoutNetwork = 0;

bool HasTableMarker(const ByteSource& file) {
  std::array<uint8_t, 2> word{};
  return file.ReadAt(TableMarkerOffset, word) && GetU16(word, 0) == TableMarker;
}

// Where the run of zero bytes that ends the file begins (the size when the
// last byte is not 0).
int64_t ZeroTailStart(const ByteSource& file) {
  // Reads backwards in blocks of 512 bytes. In a file of 1000 bytes whose last non-zero byte is at
  // 700, the first block starts at 488, the byte is found at index 212, and the answer is 701. If
  // a read fails, only the zeros seen so far count as the tail.
  int64_t end = file.Size();
  std::array<uint8_t, 512> block{};
  while (end > 0) {
    const int64_t from = std::max<int64_t>(0, end - static_cast<int64_t>(block.size()));
    const auto count = static_cast<std::size_t>(end - from);
    if (!file.ReadAt(from, std::span(block).first(count))) return end;
    for (std::size_t i = count; i > 0; --i) {
      if (block[i - 1] != 0) return from + static_cast<int64_t>(i);
    }
    end = from;
  }
  return 0;
}

JournalSummary ReadJournal(const ByteSource& file, const FileBlockInfo& info) {
  JournalSummary journal;
  const int64_t size = file.Size();
  // A replay takes an all-zero tail of the file for the journal's end: what
  // a power loss leaves where the file was lengthened before its last
  // records reached the disk. It begins at a record, or cuts one so that the
  // record's own fields (key number, trailer, a tag's second byte) are 0.
  const int64_t zeroTail = ZeroTailStart(file);
  int64_t at = JournalStart;
  auto damage = [&](const std::string& why) {
    journal.Damaged = true;
    journal.DamageOffset = at;
    journal.Damage = why;
  };
  while (at + TagSize <= size) {
    std::array<uint8_t, 2> word{};
    if (!file.ReadAt(at, word)) {
      damage("cannot be read");
      break;
    }
    const uint16_t tag = GetU16(word, 0);
    if (tag == TableMarker) {
      journal.EndsAtTableMarker = true;
      break;
    }
    if (zeroTail <= at) {
      journal.EndsAtZeroTail = true;
      break;
    }
    const bool headerRecord = tag == HeaderRecordTag;
    if (!headerRecord && (tag < 1 || tag > PageCapacity)) {
      const bool secondByteMissing =
          ((tag & 0xFF) == (HeaderRecordTag & 0xFF) || (tag & 0xFF) == (TableMarker & 0xFF)) &&
          zeroTail <= at + 1;
      if (secondByteMissing) {
        journal.EndsAtZeroTail = true;
      } else {
        damage("the tag " + std::to_string(tag) + " is no journal record");
      }
      break;
    }
    if (at + TagSize + KeyNumberSize > size) {
      journal.CutShort = true;
      break;
    }
    if (!file.ReadAt(at + TagSize, word)) {
      damage("cannot be read");
      break;
    }
    // Header records may name key 0, the data file's header.
    const int key = GetU16(word, 0);
    const int keys = static_cast<int>(info.Layout.KeyLengths.size());
    if (key < (headerRecord ? 0 : 1) || key > keys) {
      if (zeroTail <= at + TagSize) {
        journal.EndsAtZeroTail = true;
        break;
      }
      damage(std::string(headerRecord ? "a header" : "a page") + " record of key " +
             std::to_string(key) + ", which the fileblock " +
             (info.KeysComplete ? "does not have" : "cannot be checked for"));
      break;
    }
    int64_t length = HeaderRecordSize;
    if (!headerRecord) {
      length = PageRecordOverhead +
               int64_t{tag} * EntrySize(info.Layout.KeyLengths[static_cast<std::size_t>(key - 1)]);
    }
    if (at + length > size) {
      journal.CutShort = true;
      break;
    }
    // Page number and LeftChild, or FreeLink, all 0 up to the end of the
    // file: the record never reached the disk whole.
    const int64_t trailer = headerRecord ? 4 : 8;
    if (zeroTail <= at + length - trailer) {
      journal.EndsAtZeroTail = true;
      break;
    }
    std::vector<uint8_t> bytes(static_cast<std::size_t>(length));
    if (!file.ReadAt(at, bytes)) {
      damage("cannot be read");
      break;
    }
    JournalRecord record;
    record.Offset = at;
    record.Tag = tag;
    record.Key = key;
    if (headerRecord) {
      record.Header = DecodeKeyHeader(
          std::span<const uint8_t, KeyHeaderSize>(bytes.data() + RecordHeaderAt, KeyHeaderSize));
      record.FreeLink = GetI32(bytes, RecordFreeLinkAt);
      ++journal.HeaderRecords;
    } else {
      record.PageNr = GetI32(bytes, bytes.size() - 8);
      record.LeftChild = GetI32(bytes, bytes.size() - 4);
      ++journal.PageRecords;
    }
    journal.Records.push_back(record);
    at += length;
  }
  if (!journal.Damaged && !journal.EndsAtTableMarker && !journal.EndsAtZeroTail && at < size) {
    journal.CutShort = true;
  }
  return journal;
}

}  // namespace

DialogInfo ReadDialogInfo(const FileBlockSource& source, const FileBlockInfo& info) {
  DialogInfo dialog;
  if (!source.Dialog) return dialog;
  const ByteSource& file = *source.Dialog;
  dialog.Size = file.Size();
  if (dialog.Size == 1) {
    dialog.State = DialogState::Idle;
    return dialog;
  }
  // Without a known key count the table's length cannot be computed, and the file is read as a
  // journal.
  if (std::optional<int> keys = info.KeyCount()) {
    for (int users : {NetUserSlots, MaxUsersWithoutNetwork}) {
      // The length alone is not enough, since a journal can happen to be as long as a table; the
      // marker has to be there too.
      if (dialog.Size == StationTableFileLength(*keys, users) && HasTableMarker(file)) {
        dialog.State = DialogState::StationTable;
        dialog.StationUsers = users;
        return dialog;
      }
    }
  }
  dialog.State = DialogState::Pending;
  dialog.Journal = ReadJournal(file, info);
  return dialog;
}

std::string DescribeDialog(const DialogInfo& dialog) {
  switch (dialog.State) {
    case DialogState::Missing:
      return "no dialog file";
    case DialogState::Idle:
      return "idle (1 byte)";
    case DialogState::StationTable:
      return "a station table for " + std::to_string(dialog.StationUsers) + " users (" +
             std::to_string(dialog.Size) + " bytes)";
    case DialogState::Pending:
      break;
  }
  const JournalSummary& j = dialog.Journal;
  std::string text = "journal records pending (" + std::to_string(dialog.Size) +
                     " bytes): " + std::to_string(j.PageRecords) + " page records, " +
                     std::to_string(j.HeaderRecords) + " header records";
  // ReadJournal sets at most one of these four endings; none of them means that the last record
  // ends with the file.
  if (j.EndsAtTableMarker) text += ", ending at the table marker";
  if (j.EndsAtZeroTail) text += ", ending where zeros fill the rest of the file";
  if (j.CutShort) text += ", the last record cut short";
  if (j.Damaged) text += ", damaged at offset " + std::to_string(j.DamageOffset) + ": " + j.Damage;
  return text;
}

}  // namespace isamcheck
