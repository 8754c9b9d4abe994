#include "isam/key_delete.h"

#include "isam/dialog_file.h"
#include "isam/entry_guard.h"
#include "isam/key_change.h"
#include "isam/page_pool.h"
#include "isam/status.h"

namespace {

// Half the surplus over 30 of a neighbour: what a borrow takes, 0 for a merge.
int BorrowCount(int neighbourCount) {
  // 31 gives 0, 32 gives 1 and 40 gives 5.
  return (neighbourCount - (MinPageFill - 1)) / 2;
}

// Removes entry i of the page; the entries behind it move down.
void RemoveEntry(uint8_t* page, int i) {
  const int count = PageEntryCount(page);
  for (int j = i; j < count; ++j) CopyEntry(EntryAt(page, j), EntryAt(page, j + 1));
  SetPageEntryCount(page, static_cast<uint16_t>(count - 1));
}

// The recursive deletion of one call.
class Deletion {
 public:
  explicit Deletion(KeyChange& c) : c_(c) {}

  // The worker of BTDeleteKey.
  void Run() {
    IsamFileBlock* const fb = c_.FileBlock;
    IsamKeyDesc& d = *c_.Desc;
    EmptyTouchedSet();
    if (!MarkKeyChange(c_)) return;
    if (fb->DialogActive) {
      BuildHeaderImage(fb, c_.Key, c_.Image);
      if (!JournalHeaderOnce(c_, NoFreeLink)) return;
    }
    d.PathValid = false;
    c_.Result = true;
    underflow_ = false;
    DeleteEntry(d.RootPage, 1);
    if (!IsamOK) return;
    if (underflow_) {
      uint8_t* root = FetchPage(fb, d.RootPage, c_.Key);
      if (root == nullptr) return;
      if (PageEntryCount(root) == 0) {
        // The root ran empty: its only child is the root now.
        if (!JournalOnce(c_, root)) return;
        d.RootPage = PageLeftChild(root);
        FreePage(root);
        if (!IsamOK) return;
      }
    }
    FinishKeyChange(c_, -1);
  }

 private:
  void DeleteEntry(int32_t pageNr, int depth) {
    // The descent went below a leaf without a match. This test precedes the depth test, so a key
    // missing from a tree of 8 levels ends here at depth 9 without an error.
    if (pageNr == 0) {
      c_.Result = false;
      underflow_ = false;
      return;
    }
    // Also ends the recursion when damaged links form a cycle.
    if (depth > PathLevels) return Fail(IsamTreeTooDeep);
    uint8_t* const page = FetchTreePage(c_, pageNr);
    if (page == nullptr) return;
    int hi = 0;
    const int mid = SearchEntry(c_, page, hi);
    // The child left of the match, or the one whose range would hold the key. Its index hi is what
    // Rebalance needs later.
    const int32_t q = hi == 0 ? PageLeftChild(page) : EntryChildPage(page, hi);
    if (mid != 0 && q == 0) {
      if (!JournalOnce(c_, page)) return;
      RemoveEntry(page, mid);
      underflow_ = PageEntryCount(page) < MinPageFill;
      MarkPageDirty(page);
      return;
    }
    if (mid != 0) {
      ReplaceByPredecessor(q, pageNr, mid, depth + 1);
    } else {
      DeleteEntry(q, depth + 1);
    }
    // underflow_ now speaks of child q; Rebalance sets it anew for this page, and the caller reads
    // it next.
    if (IsamOK && underflow_) Rebalance(pageNr, q, hi);
  }

  // Moves the greatest entry of the subtree p into entry m of page aNr.
  void ReplaceByPredecessor(int32_t p, int32_t aNr, int m, int depth) {
    if (depth > PathLevels) return Fail(IsamTreeTooDeep);
    uint8_t* leaf = FetchTreePage(c_, p);
    if (leaf == nullptr) return;
    const int count = PageEntryCount(leaf);
    const int32_t t = EntryChildPage(leaf, count);
    if (t != 0) {
      ReplaceByPredecessor(t, aNr, m, depth + 1);
      // t hangs on the last entry, so its index equals the entry count and Rebalance picks the
      // left neighbour.
      if (IsamOK && underflow_) Rebalance(p, t, count);
      return;
    }
    uint8_t* const a = FetchTreePage(c_, aNr);
    if (a == nullptr || !JournalOnce(c_, a)) return;
    // Fetched again, since the fetch of a may have reused the buffer that leaf pointed to.
    leaf = FetchTreePage(c_, p);
    if (leaf == nullptr || !JournalOnce(c_, leaf)) return;
    if (m > PageEntryCount(a)) return Fail(IsamPageDamaged);
    uint8_t* const last = EntryAt(leaf, count);
    // The moved entry takes over the child link of the entry it replaces; otherwise the subtree to
    // the right of entry m would be lost.
    SetItemChildPage(last, EntryChildPage(a, m));
    CopyEntry(EntryAt(a, m), last);
    SetPageEntryCount(leaf, static_cast<uint16_t>(count - 1));
    underflow_ = count - 1 < MinPageFill;
    MarkPageDirty(a);
    MarkPageDirty(leaf);
  }

  // Page cNr, child s of page aNr (0 = LeftChild), has fallen below 31.
  void Rebalance(int32_t aNr, int32_t cNr, int s) {
    uint8_t* const a = FetchTreePage(c_, aNr);
    if (a == nullptr) return;
    uint8_t* const c = FetchPage(c_.FileBlock, cNr, c_.Key);
    if (c == nullptr) return;
    // From here s becomes the separator's index. With 3 entries in a, child 1 pairs with child 2
    // around entry 2, while child 3 pairs with child 2 around entry 3.
    const bool right = s < PageEntryCount(a);
    int32_t bNr = 0;
    if (right) {
      ++s;
      bNr = EntryChildPage(a, s);
    } else {
      bNr = s == 1 ? PageLeftChild(a) : EntryChildPage(a, s - 1);
    }
    uint8_t* const b = FetchTreePage(c_, bNr);
    if (b == nullptr) return;
    // All three are journaled before the first change, so a failure here leaves their contents
    // unaltered.
    if (!JournalOnce(c_, a) || !JournalOnce(c_, c) || !JournalOnce(c_, b)) return;
    const int nc = PageEntryCount(c);
    const int nb = PageEntryCount(b);
    const int k = BorrowCount(nb);
    // A regular merge just fits: 30 + 1 + 31 = 62.
    if (k <= 0 && nc + 1 + nb > PageCapacity) return Fail(IsamPageDamaged);
    if (right) {
      BorrowOrMergeRight(a, s, c, b, bNr, nc, nb, k);
    } else {
      BorrowOrMergeLeft(a, s, c, cNr, b, nc, nb, k);
    }
  }

  // c takes the separator (entry s of a) and b's first entries, or all of b.
  void BorrowOrMergeRight(uint8_t* a, int s, uint8_t* c, uint8_t* b, int32_t bNr, int nc, int nb,
                          int k) {
    CopyEntry(EntryAt(c, nc + 1), EntryAt(a, s));
    // b's LeftChild holds the keys between the separator and b's first entry, so it belongs behind
    // the separator. It must be read before b gets a new LeftChild below.
    SetEntryChildPage(c, nc + 1, PageLeftChild(b));
    if (k > 0) {
      // With nc = 30, nb = 40 and k = 5, the separator is entry 31 of c, b's entries 1..4 become
      // 32..35, entry 5 rises, and 6..40 move down to 1..35.
      for (int j = 1; j < k; ++j) CopyEntry(EntryAt(c, nc + 1 + j), EntryAt(b, j));
      const int32_t nextLeft = EntryChildPage(b, k);
      CopyEntry(EntryAt(a, s), EntryAt(b, k));
      SetEntryChildPage(a, s, bNr);
      SetPageLeftChild(b, nextLeft);
      for (int j = k + 1; j <= nb; ++j) CopyEntry(EntryAt(b, j - k), EntryAt(b, j));
      SetPageEntryCount(b, static_cast<uint16_t>(nb - k));
      SetPageEntryCount(c, static_cast<uint16_t>(nc + k));
      // The entry count of a is unchanged, so nothing passes further up.
      underflow_ = false;
      MarkPageDirty(b);
      MarkPageDirty(c);
      MarkPageDirty(a);
      return;
    }
    for (int j = 1; j <= nb; ++j) CopyEntry(EntryAt(c, nc + 1 + j), EntryAt(b, j));
    SetPageEntryCount(c, static_cast<uint16_t>(nc + 1 + nb));
    // Drops the separator together with its link to b, before b is freed.
    RemoveEntry(a, s);
    underflow_ = PageEntryCount(a) < MinPageFill;
    MarkPageDirty(c);
    MarkPageDirty(a);
    uint8_t* freed = b;
    FreePage(freed);
  }

  // c takes the separator (entry s of a, its last) and b's last entries, or
  // b takes c whole.
  void BorrowOrMergeLeft(uint8_t* a, int s, uint8_t* c, int32_t cNr, uint8_t* b, int nc, int nb,
                         int k) {
    if (k > 0) {
      // Runs from the end so that no entry is overwritten before it has moved.
      for (int j = nc; j >= 1; --j) CopyEntry(EntryAt(c, j + k), EntryAt(c, j));
      CopyEntry(EntryAt(c, k), EntryAt(a, s));
      // Must come before c gets its new LeftChild, because the old one goes behind the separator.
      SetEntryChildPage(c, k, PageLeftChild(c));
      for (int j = 1; j < k; ++j) CopyEntry(EntryAt(c, j), EntryAt(b, nb - k + 1 + j));
      // With nb = 40 and k = 5, entry 36 rises, 37..40 become entries 1..4 of c, and the separator
      // is entry 5.
      const int up = nb - k + 1;
      SetPageLeftChild(c, EntryChildPage(b, up));
      CopyEntry(EntryAt(a, s), EntryAt(b, up));
      SetEntryChildPage(a, s, cNr);
      SetPageEntryCount(b, static_cast<uint16_t>(nb - k));
      SetPageEntryCount(c, static_cast<uint16_t>(nc + k));
      underflow_ = false;
      MarkPageDirty(c);
      MarkPageDirty(b);
      MarkPageDirty(a);
      return;
    }
    // The left page survives, so the link to b in a stays valid and only the one to c goes with
    // the separator.
    CopyEntry(EntryAt(b, nb + 1), EntryAt(a, s));
    SetEntryChildPage(b, nb + 1, PageLeftChild(c));
    for (int j = 1; j <= nc; ++j) CopyEntry(EntryAt(b, nb + 1 + j), EntryAt(c, j));
    SetPageEntryCount(b, static_cast<uint16_t>(nb + 1 + nc));
    RemoveEntry(a, s);
    underflow_ = PageEntryCount(a) < MinPageFill;
    MarkPageDirty(b);
    MarkPageDirty(a);
    uint8_t* freed = c;
    FreePage(freed);
  }

  KeyChange& c_;
  // Whether the page last worked on has fallen below MinPageFill; its parent's step consumes it.
  bool underflow_ = false;
};

}  // namespace

void BTDeleteKey(IsamFileBlock* fb, int16_t KeyNr, int32_t RefNr, std::string_view KeyText) {
  EnterOperation(fb, KeyFlags(NeedWritable | CheckKeyNr | NeedLocked, KeyNr));
  if (IsamOK) {
    KeyChange c;
    BeginKeyChange(c, fb, KeyNr, RefNr, KeyText);
    if (ReplayPendingJournal(fb)) {
      Deletion(c).Run();
      SettleKeyChange(c, IsamDeleteReplayed);
      FailIfAnsweredNo(IsamEntryNotFound);
    }
  }
  LeaveOperation(fb);
}
