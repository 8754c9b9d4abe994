#include "listbuilder/entry_batches.h"

#include <algorithm>

#include "listbuilder/program_stops.h"
#include "platform/platform.h"
#include "platform/runtime.h"

namespace listbuilder {

namespace {

constexpr uint32_t MsPerHundredth = 10;
constexpr uint32_t HundredthsPerDay = 24u * 60 * 60 * 100;

// Whether a refused request may pass when asked again: only a lock that
// another station holds does.
bool MayPass(int16_t error) {
  return error == IsamDosFailure || error == IsamLockConflict || error == IsamReadLockFailed;
}

// Milliseconds of the day from the platform clock.
uint32_t ClockMs() {
  platform::DosTime now = platform::Services().GetTime();
  uint32_t hundredths =
      ((uint32_t{now.Hour} * 60 + now.Minute) * 60 + now.Second) * 100 + now.Hundredths;
  return hundredths * MsPerHundredth;
}

// Milliseconds from `since` to `now`, across midnight.
uint32_t ElapsedMs(uint32_t since, uint32_t now) {
  return now >= since ? now - since : now + HundredthsPerDay * MsPerHundredth - since;
}

}  // namespace

int32_t CountListingEntries(IsamFileBlock* fb, const WalkRetry& retry) {
  uint32_t firstFailureMs = 0;
  for (int retries = 0;; ++retries) {
    const int32_t count = BTUsedKeys(fb, ListingKey);
    if (IsamOK) return count;
    if (!MayPass(IsamError)) return 0;
    const uint32_t now = ClockMs();
    if (retries == 0) firstFailureMs = now;
    if (retries >= retry.MaxRetries || ElapsedMs(firstFailureMs, now) >= retry.RetryWindowMs) {
      return 0;
    }
    platform::PollTermination();
    platform::Services().SleepMs(retry.PauseMs);
  }
}

EntryBatches::EntryBatches(IsamFileBlock* fb, bool shared, const WalkRetry& retry,
                           platform::Console& console)
    : fb_(fb), shared_(shared), retry_(retry), console_(console) {}

void EntryBatches::Start() {
  // A leaf's records, asked for together at its first entry, are of no use
  // to a walk that reads few of them.
  if (candidates_ != nullptr) BTPrefetchRecords(fb_, false);
  for (;;) {
    BTClearKey(fb_, ListingKey);
    if (IsamOK) break;
    const int16_t error = IsamError;
    if (!MayPass(error)) ReportIsamError(console_, error);
    // Counted as the request for a key it kept away, as a refused read
    // lock is.
    ++pendingRequests_;
    RefusedPause(error);
  }
  retries_ = 0;
  if (!shared_) return;
  // What the station's slot held before the walk (changes of earlier
  // writers, met by the locks of the open and of BTClearKey) tells nothing
  // of writers at work now. The walk begins with a busy phase all the same
  // (and the free phase after it), since it cannot yet know of the first
  // writer to come.
  changesSeen_ = BTChangesSeen(fb_);
  writersUntilUs_ = platform::Services().FineClockUs() + BusyPhaseUs;
}

std::span<const WalkEntry> EntryBatches::NextBatch() {
  for (;;) {
    if (complete_) return {};
    const int count = FillBatch();
    if (count > 0 || complete_) return std::span<const WalkEntry>(entries_, count);
  }
}

int EntryBatches::FillBatch() {
  refused_ = false;
  platform::Platform& host = platform::Services();
  LeaveLockFree();
  ReadLock();
  if (refused_) return 0;
  int count = 0;
  const uint64_t holdEnd = shared_ ? NoteLock(host.FineClockUs()) : 0;
  while (count < WalkBatchEntries && Request(entries_[count])) {
    ++count;
    if (shared_ && count % SpanClockEvery == 0 && host.FineClockUs() >= holdEnd) break;
  }
  ReadUnlock();
  if (shared_) NoteUnlock(host.FineClockUs());
  if (refused_) RefusedPause(IsamError);
  return count;
}

void EntryBatches::LeaveLockFree() {
  if (freeUntilUs_ == 0) return;
  platform::Platform& host = platform::Services();
  const uint64_t now = host.FineClockUs();
  if (now < freeUntilUs_) {
    constexpr uint64_t UsPerMs = 1000;
    host.SleepMs(static_cast<uint32_t>((freeUntilUs_ - now + UsPerMs - 1) / UsPerMs));
  }
  freeUntilUs_ = 0;
}

uint64_t EntryBatches::NoteLock(uint64_t lockedUs) {
  const uint32_t seen = BTChangesSeen(fb_);
  if (seen != changesSeen_) {
    changesSeen_ = seen;
    writersUntilUs_ = lockedUs + WritersMemoryUs;
  }
  const uint64_t spanEnd = lockedUs + ReadSpanUs;
  if (lockedUs >= writersUntilUs_) {
    busySinceUs_ = 0;
    return spanEnd;
  }
  // A lock got after the busy phase's time (the walk waited for another
  // station's lock) begins the next one.
  if (busySinceUs_ == 0 || lockedUs >= busySinceUs_ + BusyPhaseUs) busySinceUs_ = lockedUs;
  return std::min(spanEnd, busySinceUs_ + BusyPhaseUs);
}

void EntryBatches::NoteUnlock(uint64_t unlockedUs) {
  if (busySinceUs_ == 0 || unlockedUs + ReadSpanUs <= busySinceUs_ + BusyPhaseUs) return;
  busySinceUs_ = 0;
  freeUntilUs_ = unlockedUs + FreePhaseUs;
}

bool EntryBatches::Request(WalkEntry& slot) {
  ++pendingRequests_;
  BTNextKey(fb_, ListingKey, refNr_, keyText_);
  if (!IsamOK) {
    const int16_t error = IsamError;
    if (error == IsamNoMoreKeys) {
      complete_ = true;
      finalRequests_ = pendingRequests_;
      return false;
    }
    if (!MayPass(error)) Stop(error);
    refused_ = true;
    IsamError = error;
    return false;
  }
  slot.RefNr = refNr_;
  slot.Requests = pendingRequests_;
  pendingRequests_ = 0;
  retries_ = 0;
  if (candidates_ != nullptr && !candidates_->Contains(refNr_)) {
    slot.ReadError = NotACandidate;
    return true;
  }
  BTGetRecNoLock(fb_, refNr_, slot.Record);
  slot.ReadError = IsamOK ? 0 : IsamError;
  return true;
}

void EntryBatches::ReadLock() {
  if (!shared_) return;
  BTReadLockFileBlock(fb_);
  if (IsamOK) {
    locked_ = true;
    return;
  }
  const int16_t error = IsamError;
  if (!MayPass(error)) Stop(error);
  // Counted as the request for a key it kept away.
  ++pendingRequests_;
  refused_ = true;
  RefusedPause(error);
}

void EntryBatches::ReadUnlock() {
  if (!locked_) return;
  const bool ok = IsamOK;
  const int16_t error = IsamError;
  BTReadUnlockFileBlock(fb_);
  if (!IsamOK) Stop(IsamError);
  locked_ = false;
  IsamOK = ok;
  IsamError = error;
}

void EntryBatches::RefusedPause(int16_t error) {
  const uint32_t now = ClockMs();
  if (retries_ == 0) firstFailureMs_ = now;
  if (retries_ >= retry_.MaxRetries || ElapsedMs(firstFailureMs_, now) >= retry_.RetryWindowMs) {
    ReportIsamError(console_, error);
  }
  ++retries_;
  platform::PollTermination();
  platform::Services().SleepMs(retry_.PauseMs);
}

void EntryBatches::Stop(int16_t error) {
  if (locked_) {
    // The report ends the run; the lock is not kept while it is written.
    BTReadUnlockFileBlock(fb_);
    locked_ = false;
  }
  ReportIsamError(console_, error);
}

}  // namespace listbuilder
