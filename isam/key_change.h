// What BTAddKey and BTDeleteKey share: the state of one call, the page
// helpers of the B-tree changes, the journaling rule for pages, and the
// steps that end a call (writing the change through, resetting the dialog
// file, or replaying it).
//
// A journaled call (DialogActive) runs as
//
//   EmptyTouchedSet; MarkKeyChange; header image taken
//   the change: every existing page journaled before its first change
//   FinishKeyChange: header record (if none yet), dialog file flushed,
//                    EntryTotal, every page and header written, index committed
//   SettleKeyChange: success or plain outcome -> dialog file cut back (commit);
//                    failure -> replay -> 10003 / 10004, index as before the call;
//                    a replay that fails (10180) is made again before the
//                    next change of the fileblock (ReplayPendingJournal)
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "isam/fileblock.h"
#include "isam/headers.h"
#include "isam/index_page.h"

// The fewest entries of a page other than the root.
constexpr int MinPageFill = 31;

// One BTAddKey or BTDeleteKey call.
struct KeyChange {
  IsamFileBlock* FileBlock = nullptr;
  int16_t Key = 0;
  IsamKeyDesc* Desc = nullptr;
  // The caller's text cut to 30 characters, as a key text: a length byte
  // and 30 characters (zero behind the text).
  std::array<uint8_t, EntryTextRoom + 1> Text{};
  size_t TextLength = 0;
  int32_t RefNr = 0;
  bool Result = true;                          // false: already present / not found
  std::array<uint8_t, KeyHeaderSize> Image{};  // the key header when the call began
  bool TookFromChain = false;                  // a page of this call came from the free chain

  std::string_view TextView() const {
    return std::string_view(reinterpret_cast<const char*>(Text.data() + 1), TextLength);
  }
};

// Sets the call up for key `key` of fb with (text cut to 30, refNr).
void BeginKeyChange(KeyChange& c, IsamFileBlock* fb, int16_t key, int32_t refNr,
                    std::string_view text);

// The change begins: MarkModified (without the dialog file the UpdateMark
// reaches the disk), then, on a network, the other stations are told that
// the key is changing before any page or header of it is written
// (AnnounceKeyChange, isam/station_table.h). Answers IsamOK; on false the
// change must not go on.
[[nodiscard]] bool MarkKeyChange(const KeyChange& c);

// FetchPage for a page of the tree: a page holding no entry is damage (10190).
uint8_t* FetchTreePage(const KeyChange& c, int32_t pageNr);

// Journals the page before its first change in the call when the fileblock
// is DialogActive (JournalPage, TouchedSet). Answers IsamOK; a TouchedSet
// that is full means a tree deeper than 8 levels (10192).
[[nodiscard]] bool JournalOnce(const KeyChange& c, uint8_t* page);

// Writes the call's header record (the image taken at the start) unless the
// TouchedSet holds the header marker. Answers IsamOK.
[[nodiscard]] bool JournalHeaderOnce(const KeyChange& c, int32_t freeLink);

// Binary search of the call's (text, RefNr) in the page. Answers the index
// of the matching entry, or 0; hi receives the search's hi: the entry whose
// child leads on (0 = LeftChild), mid - 1 on a match.
int SearchEntry(const KeyChange& c, const uint8_t* page, int& hi);

// Step 6 of the workers: EntryTotal moves by delta when the call changed the
// key; with DialogActive the header record is written if the call wrote none,
// the dialog file flushed, every page and header written and the index file
// committed. Then IsamOK := Result unless something failed.
void FinishKeyChange(KeyChange& c, int delta);

// Step 3 of BTAddKey / BTDeleteKey with DialogActive: after success or the
// plain outcome the dialog file is cut back; after a failure (or when the
// cut itself fails) the descriptor is set back to the call's image and the
// dialog file replayed, and a successful replay gives `replayed` (10003,
// 10004); a failed one marks the fileblock ReplayPending. Then
// ClearJournaledMarks.
void SettleKeyChange(KeyChange& c, int16_t replayed);

// A replay that failed at the end of an earlier call left its records in the
// dialog file, and the index as that call left it. They are replayed before
// the next change is journaled, which would otherwise write its records over
// them and cut them away with its own. Answers IsamOK; on failure IsamError
// is 10180 and the records stay.
[[nodiscard]] bool ReplayPendingJournal(IsamFileBlock* fb);

// ---- Entries in working form ----------------------------------------------------

// A run of entries in key order, as a split or a redistribution lays them out.
struct EntryRun {
  static constexpr int Capacity = 2 * PageCapacity + 2;
  uint8_t Items[Capacity][PageEntrySlotSize];
  int Count = 0;

  uint8_t* Item(int i) { return Items[i - 1]; }  // 1-based
  void Append(const uint8_t* entry);
  // Appends entries from .. to of the page.
  void AppendEntries(const uint8_t* page, int from, int to);
};

// Entries 1 .. count of the page := items first .. first + count - 1 of the run.
void StoreEntries(uint8_t* page, EntryRun& run, int first, int count);

// Copies a whole entry (RefNr, ChildPage, key text).
void CopyEntry(uint8_t* to, const uint8_t* from);

int32_t ItemChildPage(const uint8_t* entry);
void SetItemChildPage(uint8_t* entry, int32_t child);
