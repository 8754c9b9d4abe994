#include "isam/key_search.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "isam/entry_guard.h"
#include "isam/index_page.h"
#include "isam/page_pool.h"
#include "isam/slots.h"
#include "isam/status.h"

namespace {

IsamPathLevel& Top(IsamKeyDesc& d) {
  return d.Path[d.PathDepth - 1];
}

// A new deepest level of Path; false with 10193 when the page is already on
// the path, with 10192 when all 8 levels are in use.
bool PushLevel(IsamKeyDesc& d, int32_t page) {
  for (int level = 0; level < d.PathDepth; ++level) {
    if (d.Path[level].PageNr == page) {
      Fail(IsamTreeLinksDamaged);
      return false;
    }
  }
  if (d.PathDepth >= PathLevels) {
    Fail(IsamTreeTooDeep);
    return false;
  }
  d.Path[d.PathDepth] = IsamPathLevel{page, 0};
  ++d.PathDepth;
  return true;
}

void SetLast(IsamKeyDesc& d, std::string_view text, int32_t refNr) {
  const size_t length = std::min(text.size(), sizeof d.LastText);
  std::memcpy(d.LastText, text.data(), length);
  d.LastLength = static_cast<uint8_t>(length);
  d.LastRefNr = refNr;
  d.HasLast = true;
}

// Whether an entry may be returned after the one the walk stands behind.
bool FollowsLast(const IsamKeyDesc& d, std::string_view text, int32_t refNr) {
  if (!d.HasLast) return true;
  const std::string_view last(d.LastText, d.LastLength);
  return CompareKeys(last, text, d.LastRefNr, refNr, d.AllowDuplicates) < 0;
}

// The walk's step from the current position to the next entry (BTNextKey
// without the guard).
void NextKey(IsamFileBlock* fb, int16_t key, int32_t& refNr, IsamKeyStr& keyText) {
  IsamKeyDesc& d = *fb->KeyDescs[key];
  if (d.PathDepth == 0) {
    d.PathValid = true;  // no position: start at the first entry
    d.HasLast = false;
  }
  if (!d.PathValid) {
    if (!d.AllowReSearch) return Fail(IsamPositionLost);
    // The walk goes on behind the caller's entry, whatever it returned last.
    const std::string_view callers = keyText.View();
    SetLast(d, callers, refNr);
    SearchKey(fb, key, refNr, callers);
    if (IsamError != 0) return;
    ResetIsamStatus();
  }
  d.PathValid = false;  // until the step is complete

  // Down to the first entry of the subtree behind the current one.
  int32_t page = d.RootPage;
  const uint8_t* area = nullptr;
  if (d.PathDepth > 0) {
    area = FetchPage(fb, Top(d).PageNr, key);
    if (area == nullptr) return;
    const int index = Top(d).Index;
    if (index > PageEntryCount(area)) {
      page = 0;  // nothing behind an entry the page no longer holds
    } else {
      page = index == 0 ? PageLeftChild(area) : EntryChildPage(area, index);
    }
  }
  while (page != 0) {
    if (!PushLevel(d, page)) return;
    area = FetchPage(fb, page, key);
    if (area == nullptr) return;
    page = PageLeftChild(area);
  }

  if (d.PathDepth > 0) {
    // `area` is the top level's page: the page of the current entry, or the
    // last one fetched on the way down. Nothing was fetched since, so its
    // buffer still holds it.
    // Up past the pages whose entries are all returned.
    while (d.PathDepth > 1 && Top(d).Index >= PageEntryCount(area)) {
      --d.PathDepth;
      area = FetchPage(fb, Top(d).PageNr, key);
      if (area == nullptr) return;
    }
    IsamPathLevel& top = Top(d);
    if (top.Index < PageEntryCount(area)) {
      const int next = top.Index + 1;
      const std::string_view text = EntryKeyText(area, next);
      const int32_t nextRefNr = EntryRefNr(area, next);
      // A page met twice (several parents share it) gives entries again.
      if (!FollowsLast(d, text, nextRefNr)) return Fail(IsamTreeLinksDamaged);
      top.Index = static_cast<uint8_t>(next);
      refNr = nextRefNr;
      keyText.Assign(text);
      SetLast(d, text, nextRefNr);
      // A walk's caller mostly reads each entry's record, and the records
      // of neighbouring entries lie anywhere in the data file: at a leaf
      // page's first entry every record of the leaf is asked for at once,
      // so that their fetches from memory (and the address translations,
      // each a walk of the page tables) overlap instead of following one
      // another entry by entry. A caller that reads only some of them has
      // switched this off (BTPrefetchRecords).
      if (fb->PrefetchRecords && PageLeftChild(area) == 0 && top.Index == 1) {
        const int count = PageEntryCount(area);
        for (int i = 1; i <= count; ++i) PrefetchSlot(fb, 0, EntryRefNr(area, i));
      }
    } else {
      d.PathDepth = 0;  // past the last entry
      d.HasLast = false;
    }
  }
  d.PathValid = true;
  if (d.PathDepth == 0) Fail(IsamNoMoreKeys);
}

// BTSearchKey without the guard: the first entry at or after (keyText,
// refNr), through SearchKey and, when the entry searched is not there, the
// step behind the greatest entry below it.
void SearchKeyFrom(IsamFileBlock* fb, int16_t key, int32_t& refNr, IsamKeyStr& keyText) {
  IsamKeyDesc& d = *fb->KeyDescs[key];
  const std::string searched(keyText.View());
  int32_t foundRefNr = refNr;
  SearchKey(fb, key, foundRefNr, searched);
  if (IsamError != 0) return;
  const bool found = IsamOK;
  ResetIsamStatus();
  if (found) {
    const uint8_t* area = FetchPage(fb, Top(d).PageNr, key);
    if (area == nullptr) {
      d.PathValid = false;
      return;
    }
    const int index = Top(d).Index;
    refNr = EntryRefNr(area, index);
    keyText.Assign(EntryKeyText(area, index));
    SetLast(d, keyText.View(), refNr);
    return;
  }
  // Behind the greatest entry below the one searched (or before the first
  // entry when there is none): the step goes on from there.
  if (d.PathDepth > 0) SetLast(d, searched, refNr);
  NextKey(fb, key, refNr, keyText);
}

}  // namespace

int CompareKeys(std::string_view searchText, std::string_view entryText, int32_t searchRefNr,
                int32_t entryRefNr, bool useRefNr) {
  const size_t common = std::min(searchText.size(), entryText.size());
  const int bytes = common == 0 ? 0 : std::memcmp(searchText.data(), entryText.data(), common);
  if (bytes != 0) return bytes < 0 ? -1 : 1;
  if (searchText.size() != entryText.size()) return searchText.size() < entryText.size() ? -1 : 1;
  if (!useRefNr || searchRefNr == entryRefNr) return 0;
  return searchRefNr < entryRefNr ? -1 : 1;
}

void SearchKey(IsamFileBlock* fb, int16_t key, int32_t& refNr, std::string_view keyText) {
  IsamKeyDesc& d = *fb->KeyDescs[key];
  d.PathValid = false;
  d.PathDepth = 0;
  int32_t page = d.RootPage;
  bool found = false;
  while (page != 0 && !found) {
    if (!PushLevel(d, page)) return;
    const uint8_t* area = FetchPage(fb, page, key);
    if (area == nullptr) return;
    int lo = 1;
    int hi = PageEntryCount(area);
    int mid = 0;
    while (lo <= hi) {
      mid = (lo + hi) / 2;
      const int cmp = CompareKeys(keyText, EntryKeyText(area, mid), refNr, EntryRefNr(area, mid),
                                  d.AllowDuplicates);
      if (cmp <= 0) hi = mid - 1;
      if (cmp >= 0) lo = mid + 1;
    }
    if (lo - hi > 1) {
      refNr = EntryRefNr(area, mid);
      hi = mid;
      found = true;
    } else {
      page = hi == 0 ? PageLeftChild(area) : EntryChildPage(area, hi);
    }
    Top(d).Index = static_cast<uint8_t>(hi);
  }
  if (!found) {
    while (d.PathDepth > 0 && Top(d).Index == 0) --d.PathDepth;
  }
  d.PathValid = true;
  if (!found) AnswerNo();
}

int32_t BTUsedKeys(IsamFileBlock* fb, int16_t KeyNr) {
  EnterOperation(fb, KeyFlags(CheckKeyNr | TempReadLock, KeyNr));
  const int32_t total = IsamOK ? fb->KeyDescs[KeyNr]->EntryTotal : 0;
  LeaveOperation(fb);
  return total;
}

void BTClearKey(IsamFileBlock* fb, int16_t KeyNr) {
  EnterOperation(fb, KeyFlags(CheckKeyNr | TempReadLock, KeyNr));
  if (IsamOK) {
    IsamKeyDesc& d = *fb->KeyDescs[KeyNr];
    d.PathDepth = 0;
    d.PathValid = true;
    d.HasLast = false;
  }
  LeaveOperation(fb);
}

void BTSearchKey(IsamFileBlock* fb, int16_t KeyNr, int32_t& RefNr, IsamKeyStr& KeyText) {
  EnterOperation(fb, KeyFlags(CheckKeyNr | TempReadLock, KeyNr));
  if (IsamOK) SearchKeyFrom(fb, KeyNr, RefNr, KeyText);
  LeaveOperation(fb);
}

void BTNextKey(IsamFileBlock* fb, int16_t KeyNr, int32_t& RefNr, IsamKeyStr& KeyText) {
  EnterOperation(fb, KeyFlags(CheckKeyNr | TempReadLock, KeyNr));
  if (IsamOK) NextKey(fb, KeyNr, RefNr, KeyText);
  LeaveOperation(fb);
}

void BTPrefetchRecords(IsamFileBlock* fb, bool On) {
  EnterOperation(fb, 0);
  if (IsamOK) fb->PrefetchRecords = On;
  LeaveOperation(fb);
}
