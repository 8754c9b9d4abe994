#include "isam/key_change.h"

#include <algorithm>
#include <cstring>

#include "isam/dialog_file.h"
#include "isam/dialog_replay.h"
#include "isam/disk_bytes.h"
#include "isam/key_search.h"
#include "isam/page_pool.h"
#include "isam/station_table.h"
#include "isam/status.h"

namespace {

// The descriptor as the call's image says (its header on disk, which only
// the end of the call rewrites).
void RestoreDescriptor(const KeyChange& c) {
  IsamKeyDesc& d = *c.Desc;
  const HeaderFields image = DecodeHeaderImage(c.Key, c.Image);
  d.FreeHead = image.FreeHead;
  d.FreeCount = image.FreeCount;
  d.ChainChecked = false;
  d.SlotCount = image.SlotCount;
  d.RootPage = image.RootPage;
  d.AllowDuplicates = image.AllowDuplicates;
  d.EntryTotal = image.EntryTotal;
  d.HeaderDirty = false;
  d.TookFromFreeChain = false;
}

}  // namespace

void BeginKeyChange(KeyChange& c, IsamFileBlock* fb, int16_t key, int32_t refNr,
                    std::string_view text) {
  c.FileBlock = fb;
  c.Key = key;
  c.Desc = fb->KeyDescs[key];
  c.TextLength = std::min(text.size(), EntryTextRoom);
  c.Text.fill(0);
  c.Text[0] = static_cast<uint8_t>(c.TextLength);
  if (c.TextLength > 0) std::memcpy(c.Text.data() + 1, text.data(), c.TextLength);
  c.RefNr = refNr;
  c.Result = true;
  c.TookFromChain = false;
}

bool MarkKeyChange(const KeyChange& c) {
  MarkModified(c.FileBlock);
  if (!IsamOK) return false;
  AnnounceKeyChange(c.FileBlock, c.Key);
  return IsamOK;
}

uint8_t* FetchTreePage(const KeyChange& c, int32_t pageNr) {
  uint8_t* const page = FetchPage(c.FileBlock, pageNr, c.Key);
  if (page != nullptr && PageEntryCount(page) == 0) {
    Fail(IsamPageDamaged);
    return nullptr;
  }
  return page;
}

bool JournalOnce(const KeyChange& c, uint8_t* page) {
  if (!c.FileBlock->DialogActive) return true;
  const int32_t pageNr = BufferOfPage(page)->PageNr;
  // A second record would capture the page after its first change, no longer the before-image a
  // replay needs.
  if (InTouchedSet(pageNr)) return true;
  if (!AddToTouchedSet(pageNr)) {
    Fail(IsamTreeTooDeep);
    return false;
  }
  JournalPage(page);
  return IsamOK;
}

bool JournalHeaderOnce(const KeyChange& c, int32_t freeLink) {
  if (InTouchedSet(HeaderMarker)) return true;
  if (!AddToTouchedSet(HeaderMarker)) {
    Fail(IsamTreeTooDeep);
    return false;
  }
  JournalHeader(c.FileBlock, c.Key, c.Image, freeLink);
  return IsamOK;
}

int SearchEntry(const KeyChange& c, const uint8_t* page, int& hi) {
  int lo = 1;
  hi = PageEntryCount(page);
  int mid = 0;
  while (lo <= hi) {
    mid = (lo + hi) / 2;
    const int cmp = CompareKeys(c.TextView(), EntryKeyText(page, mid), c.RefNr,
                                EntryRefNr(page, mid), c.Desc->AllowDuplicates);
    if (cmp <= 0) hi = mid - 1;
    if (cmp >= 0) lo = mid + 1;
  }
  // A match applies both updates and leaves lo - hi at 2; a miss leaves 1. With three entries, a
  // match on entry 2 gives lo 3 and hi 1, while a text between entries 2 and 3 gives lo 3 and hi
  // 2, so the descent follows entry 2's child.
  return lo - hi > 1 ? mid : 0;
}

void FinishKeyChange(KeyChange& c, int delta) {
  IsamFileBlock* const fb = c.FileBlock;
  IsamKeyDesc& d = *c.Desc;
  if (fb->DialogActive) {
    if (!JournalHeaderOnce(c, NoFreeLink)) return;
    if (FlushesThrough(fb)) {
      FlushDialog(fb, false);
      if (!IsamOK) return;  // no page may pass its before-image
      ClearJournaledMarks();
    }
    if (c.Result) {
      d.EntryTotal += delta;
      d.HeaderDirty = true;
    }
    FlushFileBlock(fb, false);
    if (!IsamOK) return;
    if (FlushesThrough(fb)) CommitIndexFile(fb);
  } else if (c.Result) {
    d.EntryTotal += delta;
    d.HeaderDirty = true;
  }
  if (!c.Result) AnswerNo();
}

void SettleKeyChange(KeyChange& c, int16_t replayed) {
  IsamFileBlock* const fb = c.FileBlock;
  if (!fb->DialogActive) return;
  if (IsamError == 0) {
    TruncateDialog(fb);
    if (IsamError == 0) {
      // The journal is gone: the change stands, even if the flush fails.
      if (FlushesThrough(fb)) FlushDialog(fb, true);
      ClearJournaledMarks();
      return;
    }
    // The journal could not be cut back: the change is undone now rather
    // than at the next open.
  }
  RestoreDescriptor(c);
  ReplayDialog(fb);
  fb->ReplayPending = !IsamOK;
  // Even a successful replay is reported as an error, since the caller's change is gone.
  if (IsamOK) Fail(replayed);
  ClearJournaledMarks();
}

bool ReplayPendingJournal(IsamFileBlock* fb) {
  if (!fb->DialogActive || !fb->ReplayPending) return true;
  ReplayDialog(fb);
  ClearJournaledMarks();
  if (!IsamOK) return false;
  // Cleared only after success, so a failed replay is tried again before the next change.
  fb->ReplayPending = false;
  return true;
}

// ---- Entries ----------------------------------------------------------------------

void CopyEntry(uint8_t* to, const uint8_t* from) {
  std::memmove(to, from, PageEntrySlotSize);
}

int32_t ItemChildPage(const uint8_t* entry) {
  return GetI32(entry + EntryChildPageAt);
}

void SetItemChildPage(uint8_t* entry, int32_t child) {
  PutI32(entry + EntryChildPageAt, child);
}

void EntryRun::Append(const uint8_t* entry) {
  // Callers must keep the run within 126 entries, two full pages of 62 plus two.
  CopyEntry(Items[Count++], entry);
}

void EntryRun::AppendEntries(const uint8_t* page, int from, int to) {
  for (int i = from; i <= to; ++i) Append(EntryAt(page, i));
}

// With first 32 and count 31, items 32 to 62 become entries 1 to 31. LeftChild is left to the
// caller, and slots beyond count keep their old bytes.
void StoreEntries(uint8_t* page, EntryRun& run, int first, int count) {
  for (int i = 1; i <= count; ++i) CopyEntry(EntryAt(page, i), run.Item(first + i - 1));
  SetPageEntryCount(page, static_cast<uint16_t>(count));
}
