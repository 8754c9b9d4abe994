#include "tools/isamcheck/fileblock_checker.h"

#include <algorithm>
#include <array>
#include <functional>

#include "tools/isamcheck/key_text.h"
#include "tools/isamcheck/tree_walk.h"

namespace isamcheck {

namespace {

// Findings carry a key number; 0 stands for the data file and for what belongs to no single key,
// such as the index file's length or the dialog file.
constexpr int DataKey = 0;
// Bounds the page numbers spelled out in a LeakedPages message; the leak count itself goes on past
// it.
constexpr std::size_t LeaksListed = 8;

std::string ChainName(int key) {
  return key == DataKey ? "the data file's free chain" : "the free chain";
}

// Walks a free chain and marks its slots in the answer (slot number -> free).
// `slotsInFile` bounds the slots whose link the file holds.
std::vector<bool> WalkFreeChain(int key, int32_t head, int32_t count, int32_t slotCount,
                                int32_t slotsInFile,
                                const std::function<bool(int32_t, int32_t&)>& readLink,
                                FindingList& findings) {
  // SlotCount comes from the file and may be negative or huge, so the map is sized by the smaller
  // of it and what the file can hold. With slotCount 1000 and slotsInFile 5 it gets 6 flags; flag
  // 0 stays false, as slots count from 1.
  const int32_t bound = std::max(0, std::min(slotCount, slotsInFile));
  std::vector<bool> free(static_cast<std::size_t>(bound) + 1, false);
  const std::string chain = ChainName(key);
  int64_t length = 0;
  // 0 is no valid slot number, so it means that the head itself is being looked at. Later it names
  // the slot whose link led here, which is where a bad link is reported.
  int32_t previous = 0;
  for (int32_t slot = head; slot != NoFreeSlot;) {
    if (slot < 1 || slot > slotCount) {
      if (previous == 0) {
        findings.Add(FindingKind::FreeHeadOutOfRange, key, slot,
                     chain + " begins at " + std::to_string(slot) + ", outside -1 and 1.." +
                         std::to_string(slotCount));
      } else {
        findings.Add(FindingKind::FreeLinkOutOfRange, key, previous,
                     "free slot " + std::to_string(previous) + " links to " + std::to_string(slot) +
                         ", outside -1 and 1.." + std::to_string(slotCount));
      }
      // The slots marked before the break are still returned. FreeCount is not compared, since the
      // length of a chain that broke off says nothing about it.
      return free;
    }
    // A slot may be within SlotCount and still lie past the file's end. This test also keeps the
    // index below inside the map.
    if (slot > bound) {
      findings.Add(FindingKind::FreeSlotOutsideFile, key, slot,
                   "free slot " + std::to_string(slot) + " lies beyond the end of its file");
      return free;
    }
    // Each pass marks a new slot or returns, so a looping chain ends after at most `bound` slots.
    // A chain 3, 5, 3 is reported at the second 3.
    if (free[static_cast<std::size_t>(slot)]) {
      findings.Add(FindingKind::FreeChainCycle, key, slot,
                   chain + " meets slot " + std::to_string(slot) + " a second time");
      return free;
    }
    free[static_cast<std::size_t>(slot)] = true;
    ++length;
    previous = slot;
    // The slot number goes in by value and the link comes back by reference, so one variable can
    // serve as both.
    if (!readLink(slot, slot)) {
      findings.Add(FindingKind::FreeSlotOutsideFile, key, previous,
                   "the link of free slot " + std::to_string(previous) + " cannot be read");
      return free;
    }
  }
  // Only a chain that reached NoFreeSlot gets here, so its length is complete.
  if (length != count) {
    findings.Add(FindingKind::FreeCountMismatch, key, length,
                 chain + " holds " + std::to_string(length) + " slots, FreeCount says " +
                     std::to_string(count));
  }
  return free;
}

// Takes any number: one outside the map counts as not free, and so does every slot when CheckData
// returned an empty map.
bool IsFree(const std::vector<bool>& free, int64_t slot) {
  return slot >= 0 && slot < static_cast<int64_t>(free.size()) &&
         free[static_cast<std::size_t>(slot)];
}

// The checks of one key that look at pages and entries as the walk meets them.
class KeyChecker final : public TreeVisitor {
 public:
  // Keeps references only, so the key view, data header, free map and finding list must outlive
  // the checker. In CheckKey it is a local, which ensures that.
  KeyChecker(const KeyView& key, const std::optional<DataHeader>& data,
             const std::vector<bool>& dataFree, FindingList& findings)
      : key_(key), data_(data), dataFree_(dataFree), findings_(findings) {}

  void OnPage(int32_t page, int depth, const DecodedPage& contents) override {
    const auto count = static_cast<int>(contents.Entries.size());
    if (depth > 1 && count < MinPageFill) {
      Add(FindingKind::PageUnderfull, page,
          "page " + std::to_string(page) + " holds " + std::to_string(count) +
              " entries; a page other than the root holds at least " + std::to_string(MinPageFill));
    }
    // Stops at the first overlong text, so a page of garbage gives one such finding and not one
    // per entry.
    for (std::size_t i = 0; i < contents.TextLengths.size(); ++i) {
      if (contents.TextLengths[i] > key_.KeyLength) {
        Add(FindingKind::KeyTextTooLong, page,
            "entry " + std::to_string(i + 1) + " of page " + std::to_string(page) +
                " has a key text length of " + std::to_string(contents.TextLengths[i]) +
                ", above the key length " + std::to_string(key_.KeyLength));
        break;
      }
    }
  }

  void OnEntry(int32_t page, int index, const PageEntry& entry) override {
    const std::string where =
        "entry " + std::to_string(index + 1) + " of page " + std::to_string(page);
    // previous_ carries over from page to page, so the order is held across the whole tree; this
    // relies on the walk delivering entries in key order. Comparing equal counts as out of order
    // too.
    if (havePrevious_ && CompareKeys(entry.KeyText, previous_.KeyText, entry.RefNr, previous_.RefNr,
                                     key_.AllowDuplicates()) <= 0) {
      Add(FindingKind::KeyOrder, page,
          where + " (\"" + EscapeKeyText(entry.KeyText) + "\", RefNr " +
              std::to_string(entry.RefNr) + ") is not greater than the entry before it (\"" +
              EscapeKeyText(previous_.KeyText) + "\", RefNr " + std::to_string(previous_.RefNr) +
              ")");
    }
    // The comparison moves on even after a finding, so one misplaced key is not held against its
    // successors: A, D, B, C gives a single finding, at B.
    previous_.KeyText = entry.KeyText;
    previous_.RefNr = entry.RefNr;
    havePrevious_ = true;
    if (!data_) return;
    // The range has to be tested before the free map, because IsFree answers false for a slot
    // outside it.
    if (entry.RefNr < 1 || entry.RefNr > data_->SlotCount) {
      Add(FindingKind::RefNrOutOfRange, page,
          where + " has RefNr " + std::to_string(entry.RefNr) + ", outside 1.." +
              std::to_string(data_->SlotCount));
    } else if (IsFree(dataFree_, entry.RefNr)) {
      Add(FindingKind::RefNrOnFreeSlot, page,
          where + " has RefNr " + std::to_string(entry.RefNr) + ", a free record slot");
    }
  }

 private:
  void Add(FindingKind kind, int64_t where, std::string message) {
    findings_.Add(kind, key_.Key, where, std::move(message));
  }

  const KeyView& key_;
  const std::optional<DataHeader>& data_;
  const std::vector<bool>& dataFree_;
  FindingList& findings_;
  KeyItem previous_;
  bool havePrevious_ = false;
};

// The data file: header fields, its free chain, its length.
std::vector<bool> CheckData(const FileBlockSource& source, const FileBlockInfo& info,
                            FindingList& findings) {
  // Requires info.Data to be set. The returned map is empty when the header leaves no way to
  // follow the chain.
  const DataHeader& header = *info.Data;
  const int32_t length = header.SlotSize;
  if (length < DataHeaderSize) {
    findings.Add(FindingKind::RecordLengthTooSmall, DataKey, length,
                 "the record length " + std::to_string(length) + " is below " +
                     std::to_string(DataHeaderSize) + ", the data header's size");
  }
  // The info's KeyCount() is empty when the stored value cannot be used, while the header's
  // KeyCount() still supplies the number for the message.
  if (!info.KeyCount()) {
    findings.Add(FindingKind::KeyCountOutOfRange, DataKey, header.KeyCount(),
                 "KeyCount " + std::to_string(header.KeyCount()) + " lies outside 0.." +
                     std::to_string(MaxKeys));
  }
  if (header.UpdateMark == UpdateMarkChanged) {
    findings.Add(FindingKind::UpdateMarkSet, DataKey, header.UpdateMark,
                 "UpdateMark 1: the fileblock was changed without its dialog file and not saved");
  } else if (header.UpdateMark != UpdateMarkSaved) {
    findings.Add(FindingKind::UpdateMarkInvalid, DataKey, header.UpdateMark,
                 "UpdateMark " + std::to_string(header.UpdateMark) + " is neither 0 nor 1");
  }
  if (header.SlotCount < 0) {
    findings.Add(FindingKind::SlotCountInvalid, DataKey, header.SlotCount,
                 "the data file's SlotCount " + std::to_string(header.SlotCount) + " is negative");
    return {};
  }
  // This also keeps the divisions below from a zero or negative length.
  if (length < FreeLinkSize) return {};  // no slot of the file can be told apart
  const int64_t size = info.DataSize;
  // Counts the slots whose link lies in the file, slot n starting at n x length. Length 100 and
  // size 504 give (504 - 4) / 100 = 5: slot 5 starts at 500 and just has its link. The cap keeps
  // the result within 32 bits.
  const auto slotsInFile = static_cast<int32_t>(
      std::min<int64_t>(size < FreeLinkSize ? 0 : (size - FreeLinkSize) / length, INT32_MAX));
  auto readLink = [&](int32_t slot, int32_t& link) {
    std::array<uint8_t, FreeLinkSize> bytes{};
    if (!source.Data->ReadAt(RecordOffset(length, slot), bytes)) return false;
    link = GetI32(bytes, 0);
    return true;
  };
  std::vector<bool> free = WalkFreeChain(DataKey, header.FreeHead, header.FreeCount,
                                         header.SlotCount, slotsInFile, readLink, findings);
  // The first slot in use that the file does not hold whole.
  const int64_t first = std::max<int64_t>(1, size / length);
  // Size 504 and length 100 start the scan at slot 5, which has its link but not its whole record.
  // Free slots are passed over, as the link is all they need. The 64-bit counter lets the loop end
  // even when SlotCount is INT32_MAX.
  for (int64_t slot = first; slot <= header.SlotCount; ++slot) {
    if (!IsFree(free, slot)) {
      findings.Add(FindingKind::DataFileShort, DataKey, slot,
                   "record slot " + std::to_string(slot) + " of 1.." +
                       std::to_string(header.SlotCount) + " passes the end of the data file (" +
                       std::to_string(size) + " bytes)");
      break;
    }
  }
  return free;
}

// Key headers and the index file's length.
void CheckKeyHeaders(const FileBlockInfo& info, int keyCount, FindingList& findings) {
  for (std::size_t i = 0; i < info.Keys.size(); ++i) {
    const int key = static_cast<int>(i) + 1;
    const KeyHeader& header = info.Keys[i].Header;
    if (info.Keys[i].KeyLength == 0) {
      const int32_t size = header.SlotSize;
      // Tells two faults apart. 2486 = 62 x (31 + 9) + 6 has the right form but gives key length
      // 31; 2430 - 6 leaves a remainder of 6 when divided by 62, so no key length fits it.
      bool form = size >= PageHeaderSize && (size - PageHeaderSize) % PageCapacity == 0;
      findings.Add(form ? FindingKind::KeyLengthOutOfRange : FindingKind::PageSizeInvalid, key,
                   size,
                   "the page size " + std::to_string(size) +
                       (form ? " gives a key length outside 1..30"
                             : " is not of the form 62 x (KeyLength + 9) + 6") +
                       "; the keys behind it cannot be read");
    }
    if (header.AllowDuplicates > 1) {
      findings.Add(
          FindingKind::AllowDuplicatesInvalid, key, header.AllowDuplicates,
          "AllowDuplicates " + std::to_string(header.AllowDuplicates) + " is neither 0 nor 1");
    }
    if (header.SlotCount < 0) {
      findings.Add(FindingKind::SlotCountInvalid, key, header.SlotCount,
                   "SlotCount " + std::to_string(header.SlotCount) + " is negative");
    }
  }
  // A bad page size already has its finding, which covers the keys behind it. Only a list that
  // ends early for another reason is reported here.
  const bool stoppedAtBadSize = !info.Keys.empty() && info.Keys.back().KeyLength == 0;
  if (static_cast<int>(info.Keys.size()) < keyCount && !stoppedAtBadSize) {
    const int key = static_cast<int>(info.Keys.size()) + 1;
    findings.Add(FindingKind::KeyHeaderShort, key, key,
                 "the index file ends before the header of key " + std::to_string(key));
  }
  // The record size and IndexRecordCount depend on all key headers, so the file length can be
  // judged only when every one was read.
  if (!info.KeysComplete || keyCount == 0) return;
  // The added 1 is page record 0. The count is widened before the addition, so its largest value
  // cannot overflow.
  const int64_t expected = (int64_t{info.IndexRecordCount} + 1) * info.Layout.IndexRecordSize();
  if (info.IndexSize != expected) {
    findings.Add(FindingKind::IndexFileLength, DataKey, info.IndexSize,
                 "the index file holds " + std::to_string(info.IndexSize) + " bytes, not " +
                     std::to_string(expected) + " = (IndexRecordCount " +
                     std::to_string(info.IndexRecordCount) + " + 1) x IndexRecordSize " +
                     std::to_string(info.Layout.IndexRecordSize()));
  }
}

int64_t CheckKey(const KeyView& key, const FileBlockInfo& info, const std::vector<bool>& dataFree,
                 const CheckOptions& options, FindingList& findings) {
  const KeyHeader& header = key.Header;
  auto readLink = [&](int32_t page, int32_t& link) {
    std::array<uint8_t, FreeLinkSize> bytes{};
    if (!key.Index->ReadAt(key.Layout.PageOffset(key.Key, page), bytes)) return false;
    link = GetI32(bytes, 0);
    return true;
  };
  std::vector<bool> free = WalkFreeChain(key.Key, header.FreeHead, header.FreeCount,
                                         header.SlotCount, key.PagesInFile, readLink, findings);
  KeyChecker checker(key, info.Data, dataFree, findings);
  WalkSummary walk = WalkTree(key, checker, findings);
  // A walk that was not clean may have missed entries, so its total cannot be held against
  // EntryTotal.
  if (walk.Clean && walk.Entries != header.EntryTotal) {
    findings.Add(FindingKind::EntryTotalMismatch, key.Key, walk.Entries,
                 "the tree holds " + std::to_string(walk.Entries) + " entries, EntryTotal says " +
                     std::to_string(header.EntryTotal));
  }
  std::vector<int32_t> leaked;
  int64_t leakCount = 0;
  // The same bound as in WalkFreeChain. Visited is indexed without a test, so it must reach at
  // least this far.
  const int32_t bound = std::max(0, std::min(header.SlotCount, key.PagesInFile));
  for (int32_t page = 1; page <= bound; ++page) {
    const bool inTree = walk.Visited[static_cast<std::size_t>(page)];
    const bool isFree = IsFree(free, page);
    if (inTree && isFree) {
      findings.Add(FindingKind::FreePageInTree, key.Key, page,
                   "page " + std::to_string(page) + " is in the tree and on the free chain");
    } else if (!inTree && !isFree) {
      if (leaked.size() < LeaksListed) leaked.push_back(page);
      ++leakCount;
    }
  }
  // Pages below a spot the walk could not follow would look leaked, hence the need for a clean
  // walk. With 11 leaks the message says 11, lists the first 8 and ends in an ellipsis.
  if (options.ReportLeaks && walk.Clean && leakCount > 0) {
    std::string pages;
    for (int32_t page : leaked) pages += (pages.empty() ? "" : ", ") + std::to_string(page);
    if (leakCount > static_cast<int64_t>(leaked.size())) pages += ", ...";
    findings.Add(FindingKind::LeakedPages, key.Key, leakCount,
                 std::to_string(leakCount) + " pages are neither in the tree nor free: " + pages);
  }
  return walk.Entries;
}

}  // namespace

bool CheckReport::Has(FindingKind kind) const {
  return Count(kind) > 0;
}

// Looks at the listed findings alone; those beyond MaxFindings are not seen here or by Has.
int CheckReport::Count(FindingKind kind) const {
  return static_cast<int>(std::count_if(Findings.begin(), Findings.end(),
                                        [kind](const Finding& f) { return f.Kind == kind; }));
}

CheckReport CheckFileBlock(const FileBlockSource& source, const CheckOptions& options) {
  CheckReport report;
  FindingList findings(options.MaxFindings);
  report.Info = ReadFileBlockInfo(source);
  const FileBlockInfo& info = report.Info;
  if (!source.Data) {
    findings.Add(FindingKind::DataFileMissing, DataKey, 0, "the data file cannot be opened");
  } else if (!info.Data) {
    findings.Add(
        FindingKind::DataHeaderShort, DataKey, info.DataSize,
        "the data file (" + std::to_string(info.DataSize) + " bytes) is shorter than its header");
  }
  std::vector<bool> dataFree;
  if (info.Data) dataFree = CheckData(source, info, findings);
  // Without a usable KeyCount all key checks are left out, and only the dialog file is still
  // looked at.
  const std::optional<int> keyCount = info.KeyCount();
  if (keyCount && *keyCount > 0 && !source.Index) {
    findings.Add(FindingKind::IndexFileMissing, DataKey, 0,
                 "the fileblock has " + std::to_string(*keyCount) + " keys but no index file");
  } else if (keyCount) {
    CheckKeyHeaders(info, *keyCount, findings);
    // Each pass appends one total, so EntriesCounted[k - 1] belongs to key k. The loop breaks off
    // rather than skip a key, which would shift the later totals.
    for (int k = 1; info.KeysComplete && k <= *keyCount; ++k) {
      std::optional<KeyView> view = ViewKey(source, info, k);
      if (!view) break;
      report.EntriesCounted.push_back(CheckKey(*view, info, dataFree, options, findings));
    }
  }
  report.Dialog = ReadDialogInfo(source, info);
  // Other states give no finding. A pending journal gives exactly one, depending on whether it can
  // be replayed.
  if (report.Dialog.State == DialogState::Pending) {
    const JournalSummary& journal = report.Dialog.Journal;
    if (journal.Damaged) {
      findings.Add(FindingKind::JournalDamaged, DataKey, journal.DamageOffset,
                   "the dialog file's journal cannot be replayed: at offset " +
                       std::to_string(journal.DamageOffset) + ", " + journal.Damage);
    } else {
      findings.Add(FindingKind::JournalPending, DataKey, report.Dialog.Size,
                   "the dialog file is not clean, " + DescribeDialog(report.Dialog) +
                       "; the next open replays it");
    }
  }
  report.Findings = findings.Take();
  return report;
}

CheckReport CheckFileBlock(std::string_view name, const CheckOptions& options) {
  return CheckFileBlock(OpenFileBlockSource(name, options.LookUp), options);
}

}  // namespace isamcheck
