// The entries of key 1 for the listing walk (listing_walk.h): BTClearKey,
// then BTNextKey until 10250, each entry's record read with BTGetRecNoLock,
// handed out a batch of entries at a time, each with its record.
//
// On a shared fileblock a batch is read under one lasting read lock
// (BTReadLockFileBlock), taken for the batch and given up before the batch
// is handed out, so that every entry and its record come from one state of
// the database (no other station changes it while the lock is held) and the
// lock is never held while the listing is formed or written, or while the
// walk waits. A batch ends after WalkBatchEntries entries or once the lock
// has been held for ReadSpanUs, whichever comes first; between two batches
// the lock is free while the batch is listed. What other stations changed
// between two batches is learnt when the next batch takes the lock (the
// station table): the walk goes on behind the last entry it handed out.
//
// Once a batch's lock has met changes of another station (BTChangesSeen),
// writers are at work, and for WritersMemoryUs after the last change met
// (and for its first busy phase, before it can know: the first writer to
// come would otherwise meet a walk that knows nothing of it) the walk reads
// in phases: a busy phase, in which batches follow each
// other as above, holds the lock only within BusyPhaseUs of its first
// batch; then the lock stays free for FreePhaseUs after the phase's last
// batch (listing it, then sleeping). The busy phase is shorter than a
// writer's 64 ms pause between two tries and the free phase longer, so a
// writer whose try meets the lock held has it at its next try, and a writer
// that gets it in the free phase is done before the walk locks again (the
// walk's own try would otherwise meet the writer and pause 64 ms itself).
//
// Failures, as the walk meets them:
//   BTClearKey, the read lock or BTNextKey refused because of another
//       station's lock (10140, 10397, 10399): asked again with pauses; a
//       failure that persists past RetryWindowMs ends the run with the
//       IsamError report
//   BTClearKey or BTNextKey failing otherwise: the IsamError report
//   BTGetRecNoLock failing: the entry carries the error (10205: the record
//       was read around another station's lock and is complete for the
//       listing; anything else: the record is not there)
//
// The progress display counts every request for a key (CountKey before
// each BTNextKey, a refused BTClearKey or read lock standing for a refused
// BTNextKey);
// each entry carries how many requests it took, so that the display is
// told of them in the order of the walk when the entry is listed.
#pragma once

#include <cstdint>
#include <span>

#include "isam/isam.h"
#include "listbuilder/bbs_files.h"
#include "platform/console.h"

namespace listbuilder {

constexpr int16_t ListingKey = 1;
// Entries of one batch: some tens of leaf pages' worth.
constexpr int WalkBatchEntries = 2048;
// The longest a batch keeps the read lock (microseconds of the fine clock).
constexpr uint64_t ReadSpanUs = 1000;
// The phases while other stations write (see above): a busy phase of at
// most BusyPhaseUs, 2 ms short of the writer's 64 ms pause (room for the
// lock request itself, which begins before the walk reads the clock), and a
// free phase of at least FreePhaseUs, 4 ms beyond it (room for a writer's
// try that comes late).
constexpr uint64_t BusyPhaseUs = 62000;
constexpr uint64_t FreePhaseUs = 68000;
constexpr uint64_t WritersMemoryUs = 2000000;
// Entries read between two looks at the clock within a batch.
constexpr int SpanClockEvery = 16;

// How long a failing request is asked again. Another station's lock is
// held for at most the engine's lock time limit (3072 ms) per change, so a
// window of some seconds rides out a passing lock and still ends the run
// soon when the database is damaged or gone.
struct WalkRetry {
  uint32_t RetryWindowMs = 5000;  // from the first failure of a series
  uint32_t PauseMs = 64;          // between two requests, the engine's own retry pause
  int MaxRetries = 200;           // a bound besides, should the clock stand still
};

// How many entries key 1 holds (BTUsedKeys), for the progress display
// before the walk: asked again while another station's lock refuses it, as
// the walk's own requests are. 0, the display's "nothing known", when the
// count fails otherwise or the refusal lasts past the retry window; the
// walk that follows meets such a failure itself.
int32_t CountListingEntries(IsamFileBlock* fb, const WalkRetry& retry);

// The records that may be listed, known before they are read (new_files.h):
// the walk reads no other record.
class CandidateRecords {
 public:
  virtual ~CandidateRecords() = default;
  virtual bool Contains(int32_t refNr) const = 0;
};

// The ReadError of an entry whose record was not read: it is no candidate.
constexpr int16_t NotACandidate = -1;

struct WalkEntry {
  int32_t RefNr = 0;
  int16_t ReadError = 0;  // IsamError of BTGetRecNoLock, 0 when it succeeded; NotACandidate
  int32_t Requests = 0;   // requests for a key made for this entry
  FileRecordBuffer Record{};
};

class EntryBatches {
 public:
  // fb: open, its records fit a FileRecordBuffer; shared: opened shared.
  EntryBatches(IsamFileBlock* fb, bool shared, const WalkRetry& retry, platform::Console& console);
  EntryBatches(const EntryBatches&) = delete;
  EntryBatches& operator=(const EntryBatches&) = delete;

  // Only the records of these RefNrs are read (null: every record); the
  // engine then asks the host for no other record either: Start switches
  // its prefetch of a leaf's records off for the fileblock
  // (BTPrefetchRecords). REQUIRES: before Start; `candidates` outlives the walk.
  void ReadOnly(const CandidateRecords* candidates) { candidates_ = candidates; }
  // BTClearKey, asked again while another station's lock refuses it; the
  // IsamError report when it fails otherwise or for too long.
  void Start();
  // The next entries of the walk, in key order; empty once the walk is
  // complete. Valid until the next call. REQUIRES: inside platform::RunProgram.
  std::span<const WalkEntry> NextBatch();
  // Requests made after the last entry: the one that found no further key,
  // and those refused before it.
  int32_t FinalRequests() const { return finalRequests_; }

 private:
  // Reads entries into the batch until it is full, the span is used up or
  // the walk is complete; answers how many.
  int FillBatch();
  // One request for the next key into entry `slot`: true with an entry,
  // false when the walk is complete or the request was refused by a lock
  // (refused_ set). Any other failure ends the run.
  bool Request(WalkEntry& slot);
  void ReadLock();
  void ReadUnlock();
  // The walk's phases while other stations write: LeaveLockFree sleeps out
  // a free phase that is due; NoteLock, after a batch's lock, learns of
  // other stations' changes and answers when the batch's hold must end;
  // NoteUnlock ends the busy phase when no further batch fits into it.
  void LeaveLockFree();
  uint64_t NoteLock(uint64_t lockedUs);
  void NoteUnlock(uint64_t unlockedUs);
  // A request refused by a lock: the report once the failures have gone
  // on too long, else a pause.
  void RefusedPause(int16_t error);
  [[noreturn]] void Stop(int16_t error);

  IsamFileBlock* const fb_;
  const bool shared_;
  const WalkRetry retry_;
  platform::Console& console_;
  const CandidateRecords* candidates_ = nullptr;
  WalkEntry entries_[WalkBatchEntries];
  int32_t refNr_ = 0;
  IsamKeyStr keyText_;
  int32_t pendingRequests_ = 0;  // made since the last entry
  int32_t finalRequests_ = 0;
  bool complete_ = false;
  bool refused_ = false;
  bool locked_ = false;
  int retries_ = 0;              // of the current series of refusals
  uint32_t changesSeen_ = 0;     // BTChangesSeen at the last batch's lock
  uint64_t writersUntilUs_ = 0;  // phases are kept until then
  uint64_t busySinceUs_ = 0;     // the busy phase's first lock; 0 outside one
  uint64_t freeUntilUs_ = 0;     // the free phase lasts until then
  uint32_t firstFailureMs_ = 0;
};

}  // namespace listbuilder
