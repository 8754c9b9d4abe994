#include "listbuilder/new_files.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "listbuilder/bbs_files.h"

namespace listbuilder {

namespace {

constexpr std::size_t PackedWordLength = 3;  // PackKeyText of a WordKeyText
constexpr std::size_t DateKeyLength = 11;
constexpr uint32_t PackedWordShift = 5;  // 16 bits in 21: 5 zero bits at the end
constexpr uint8_t PackGroupMask = 0x7F;
constexpr uint32_t LastArea = 0xFFFF;

// The area number of a key 3 text: its packed first part. False for a text
// that is not a FileDateKey.
bool AreaOfDateKey(std::string_view text, uint32_t& area) {
  if (text.size() != DateKeyLength) return false;
  uint32_t bits = 0;
  for (std::size_t i = 0; i < PackedWordLength; ++i) {
    bits = (bits << 7) | (static_cast<uint8_t>(text[i]) & PackGroupMask);
  }
  area = bits >> PackedWordShift;
  return true;
}

std::string SearchText(uint32_t area, DayNumber firstDay) {
  return PackKeyText(WordKeyText(static_cast<uint16_t>(area))) + PackKeyText(WordKeyText(firstDay));
}

// The set made ready for the walk; a RefNr no data file holds sends the
// walk through every record.
NewFilesSearch Sealed(RefNrSet& found) {
  return found.Seal() ? NewFilesSearch::ByDateKey : NewFilesSearch::NotSearched;
}

}  // namespace

bool RefNrSet::Add(int32_t refNr) {
  if (gathered_.size() >= most_) return false;
  gathered_.push_back(refNr);
  return true;
}

bool RefNrSet::Seal() {
  int32_t greatest = 0;
  for (int32_t refNr : gathered_) {
    if (refNr < 1 || refNr > MaxCandidateRefNr) {
      gathered_.clear();
      return false;
    }
    greatest = std::max(greatest, refNr);
  }
  bits_.assign(static_cast<std::size_t>(greatest) + 1, false);
  for (int32_t refNr : gathered_) bits_[static_cast<std::size_t>(refNr)] = true;
  return true;
}

std::size_t CandidateLimit(int32_t totalKeys) {
  const std::size_t share = static_cast<std::size_t>(std::max(totalKeys, 0) / CandidateLimitShare);
  return std::clamp(share, CandidateLimitLeast, CandidateLimitMost);
}

NewFilesSearch FindNewFiles(IsamFileBlock* fb, DayNumber firstDay, RefNrSet& found) {
  // A key 3 with fewer entries than key 1 misses records (a freshen step
  // that was stopped between its delete and its add): they would be missed
  // here, so every record is read instead.
  const int32_t dated = BTUsedKeys(fb, DateKey);
  if (!IsamOK || dated != BTUsedKeys(fb, ListingKey) || !IsamOK) return NewFilesSearch::NotSearched;
  uint32_t area = 0;
  while (area <= LastArea) {
    IsamKeyStr text(SearchText(area, firstDay));
    int32_t refNr = 0;
    BTSearchKey(fb, DateKey, refNr, text);
    if (!IsamOK) return IsamError == IsamNoMoreKeys ? Sealed(found) : NewFilesSearch::NotSearched;
    uint32_t met = 0;
    if (!AreaOfDateKey(text.View(), met) || met < area) return NewFilesSearch::NotSearched;
    while (met == area) {
      if (!found.Add(refNr)) return NewFilesSearch::TooMany;
      BTNextKey(fb, DateKey, refNr, text);
      if (!IsamOK) {
        return IsamError == IsamNoMoreKeys ? Sealed(found) : NewFilesSearch::NotSearched;
      }
      if (!AreaOfDateKey(text.View(), met) || met < area) return NewFilesSearch::NotSearched;
    }
    area = met;  // the next area with entries; it may have no new ones
  }
  return Sealed(found);
}

}  // namespace listbuilder
