/*
 * Collects what the checker finds and turns it into text. Add stores findings in the order they
 * arrive until the limit is reached and from then on only counts them. Take hands the stored ones
 * over and turns that count into a closing entry. FormatFinding builds one line from a finding,
 * using FindingKindName for the kind.
 */
#include "tools/isamcheck/findings.h"

namespace isamcheck {

std::string_view FindingKindName(FindingKind kind) {
  // There is no default case, so a compiler that checks enum switches can point out a kind added
  // without a name here.
  switch (kind) {
    case FindingKind::DataFileMissing:
      return "DataFileMissing";
    case FindingKind::DataHeaderShort:
      return "DataHeaderShort";
    case FindingKind::RecordLengthTooSmall:
      return "RecordLengthTooSmall";
    case FindingKind::KeyCountOutOfRange:
      return "KeyCountOutOfRange";
    case FindingKind::UpdateMarkSet:
      return "UpdateMarkSet";
    case FindingKind::UpdateMarkInvalid:
      return "UpdateMarkInvalid";
    case FindingKind::SlotCountInvalid:
      return "SlotCountInvalid";
    case FindingKind::DataFileShort:
      return "DataFileShort";
    case FindingKind::IndexFileMissing:
      return "IndexFileMissing";
    case FindingKind::KeyHeaderShort:
      return "KeyHeaderShort";
    case FindingKind::PageSizeInvalid:
      return "PageSizeInvalid";
    case FindingKind::KeyLengthOutOfRange:
      return "KeyLengthOutOfRange";
    case FindingKind::AllowDuplicatesInvalid:
      return "AllowDuplicatesInvalid";
    case FindingKind::IndexFileLength:
      return "IndexFileLength";
    case FindingKind::FreeHeadOutOfRange:
      return "FreeHeadOutOfRange";
    case FindingKind::FreeLinkOutOfRange:
      return "FreeLinkOutOfRange";
    case FindingKind::FreeSlotOutsideFile:
      return "FreeSlotOutsideFile";
    case FindingKind::FreeChainCycle:
      return "FreeChainCycle";
    case FindingKind::FreeCountMismatch:
      return "FreeCountMismatch";
    case FindingKind::RootPageOutOfRange:
      return "RootPageOutOfRange";
    case FindingKind::ChildPageOutOfRange:
      return "ChildPageOutOfRange";
    case FindingKind::PageOutsideFile:
      return "PageOutsideFile";
    case FindingKind::PageReachedTwice:
      return "PageReachedTwice";
    case FindingKind::EntryCountInvalid:
      return "EntryCountInvalid";
    case FindingKind::PageUnderfull:
      return "PageUnderfull";
    case FindingKind::KeyTextTooLong:
      return "KeyTextTooLong";
    case FindingKind::KeyOrder:
      return "KeyOrder";
    case FindingKind::ChildLinksMixed:
      return "ChildLinksMixed";
    case FindingKind::LeafDepthMismatch:
      return "LeafDepthMismatch";
    case FindingKind::TreeTooDeep:
      return "TreeTooDeep";
    case FindingKind::EntryTotalMismatch:
      return "EntryTotalMismatch";
    case FindingKind::RefNrOutOfRange:
      return "RefNrOutOfRange";
    case FindingKind::RefNrOnFreeSlot:
      return "RefNrOnFreeSlot";
    case FindingKind::FreePageInTree:
      return "FreePageInTree";
    case FindingKind::LeakedPages:
      return "LeakedPages";
    case FindingKind::JournalPending:
      return "JournalPending";
    case FindingKind::JournalDamaged:
      return "JournalDamaged";
    case FindingKind::FindingsTruncated:
      return "FindingsTruncated";
  }
  // Reached only by a value that has no case above, such as an integer cast to the enum.
  return "Unknown";
}

std::string FormatFinding(const Finding& finding) {
  std::string text = finding.Key > 0 ? "key " + std::to_string(finding.Key) + ": " : "";
  text += FindingKindName(finding.Kind);
  text += ": ";
  text += finding.Message;
  return text;
}

void FindingList::Add(FindingKind kind, int key, int64_t where, std::string message) {
  // The earliest findings are the ones kept. With a limit of 3, five calls store three and leave
  // dropped_ at 2; a limit of 0 stores nothing and counts everything.
  if (findings_.size() >= limit_) {
    ++dropped_;
    return;
  }
  findings_.push_back({kind, key, where, std::move(message)});
}

std::vector<Finding> FindingList::Take() {
  std::vector<Finding> result = std::move(findings_);
  if (dropped_ > 0) {
    // Appended directly rather than through Add, which would refuse it because the list is full.
    // The result can therefore hold one entry more than the limit: for the limit of 3 above, Take
    // returns four, the last with Where 2.
    result.push_back({FindingKind::FindingsTruncated, 0, dropped_,
                      std::to_string(dropped_) + " more findings not listed"});
  }
  // Leaves the list empty with a zero count, so it can collect again under the same limit and a
  // second Take does not repeat the closing entry.
  findings_.clear();
  dropped_ = 0;
  return result;
}

}  // namespace isamcheck
