// The new files of a large BBS found by key 3 (area, date, time) instead of
// by reading every record.
//
// Key 3 holds each area's entries together, in date order: the new files of
// an area are the end of its run. Per area, BTSearchKey goes to (area, first
// new day) and BTNextKey steps on while the key text names that area; the
// next area's number comes from the key text met, so an area without new
// files costs one search and nothing more. The entries' RefNrs are kept in a
// set; the walk of key 1 then reads only those records (listing_walk.h), so
// the list keeps key 1's order, which key 3 alone would not give.
//
// The set is bounded: once it would pass its limit, the search gives up and
// the walk reads every record. The limit is chosen where reading every
// record costs less (few RefNrs are read cheaply one by one; many are read
// faster in key 1 order, each record once), and it bounds the memory.
//
// Key 3's text only decides which records are read: the walk tests every
// record it reads against the whole selection, so an entry that no longer
// matches its record (a changed date, another station's change between the
// two walks) lists nothing wrong. On a shared fileblock every call holds its
// own temporary read lock, as the walk's calls do.
#pragma once

#include <cstdint>
#include <vector>

#include "isam/isam.h"
#include "listbuilder/dates_keys.h"
#include "listbuilder/listing_walk.h"

namespace listbuilder {

constexpr int16_t DateKey = 3;
constexpr int32_t CandidateLimitShare = 25;       // at most 1 in 25 of the records
constexpr std::size_t CandidateLimitLeast = 256;  // a small BBS's new files are few anyway
constexpr std::size_t CandidateLimitMost = 65536;
constexpr int32_t MaxCandidateRefNr = 1 << 26;  // 8 MB of bits at most

// A set of RefNrs: gathered by Add, then one bit per RefNr up to the
// greatest (Seal), so that the walk's test for each of its keys is one
// look at a bit, mostly in the part of the bits the walk looked at last.
// Its memory is bounded twice: `most` RefNrs are gathered at most, and a
// RefNr beyond MaxCandidateRefNr (far more records than a data file of
// that many RefNrs holds) makes Seal refuse.
class RefNrSet : public CandidateRecords {
 public:
  explicit RefNrSet(std::size_t most) : most_(most) {}

  // False when `most` RefNrs are held already (nothing is added then).
  [[nodiscard]] bool Add(int32_t refNr);
  // Makes the bits; false (and the set empty) when a RefNr lies outside
  // 1 .. MaxCandidateRefNr. REQUIRES: called once, after the last Add.
  [[nodiscard]] bool Seal();
  bool Contains(int32_t refNr) const override {
    if (refNr < 0 || static_cast<std::size_t>(refNr) >= bits_.size()) return false;
    return bits_[static_cast<std::size_t>(refNr)];
  }
  std::size_t Size() const { return gathered_.size(); }

 private:
  std::vector<int32_t> gathered_;
  std::vector<bool> bits_;
  std::size_t most_;
};

// How the new files were found.
enum class NewFilesSearch {
  ByDateKey,    // the set holds the RefNrs of key 3's new entries
  TooMany,      // more than the limit: read every record
  NotSearched,  // key 3 could not be walked (an engine error): read every record
};

// The limit for a key of `totalKeys` entries.
std::size_t CandidateLimit(int32_t totalKeys);

// Walks key 3 for the records dated firstDay or later. REQUIRES: `fb` has a
// key 3 (KeyCount >= 3) in the FileDateKey form.
NewFilesSearch FindNewFiles(IsamFileBlock* fb, DayNumber firstDay, RefNrSet& found);

}  // namespace listbuilder
