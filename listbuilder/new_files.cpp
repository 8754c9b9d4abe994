#include "listbuilder/new_files.h"

#include <algorithm>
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

}  // namespace

RefNrSet::RefNrSet(std::size_t most) : most_(most) {
  std::size_t capacity = 16;
  while (capacity < 2 * most) capacity *= 2;
  slots_.assign(capacity, Empty);
}

std::size_t RefNrSet::Slot(int32_t refNr) const {
  // Fibonacci hashing spreads RefNrs that lie close together.
  const uint64_t hash = static_cast<uint32_t>(refNr) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(hash >> 32) & (slots_.size() - 1);
}

bool RefNrSet::Add(int32_t refNr) {
  for (std::size_t i = Slot(refNr);; i = (i + 1) & (slots_.size() - 1)) {
    if (slots_[i] == refNr) return true;
    if (slots_[i] == Empty) {
      if (size_ >= most_) return false;
      slots_[i] = refNr;
      ++size_;
      return true;
    }
  }
}

bool RefNrSet::Contains(int32_t refNr) const {
  if (refNr == Empty) return false;
  for (std::size_t i = Slot(refNr);; i = (i + 1) & (slots_.size() - 1)) {
    if (slots_[i] == refNr) return true;
    if (slots_[i] == Empty) return false;
  }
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
    if (!IsamOK)
      return IsamError == IsamNoMoreKeys ? NewFilesSearch::ByDateKey : NewFilesSearch::NotSearched;
    uint32_t met = 0;
    if (!AreaOfDateKey(text.View(), met) || met < area) return NewFilesSearch::NotSearched;
    while (met == area) {
      if (!found.Add(refNr)) return NewFilesSearch::TooMany;
      BTNextKey(fb, DateKey, refNr, text);
      if (!IsamOK) {
        return IsamError == IsamNoMoreKeys ? NewFilesSearch::ByDateKey
                                           : NewFilesSearch::NotSearched;
      }
      if (!AreaOfDateKey(text.View(), met) || met < area) return NewFilesSearch::NotSearched;
    }
    area = met;  // the next area with entries; it may have no new ones
  }
  return NewFilesSearch::ByDateKey;
}

}  // namespace listbuilder
