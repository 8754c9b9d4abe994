#include "isam/key_insert.h"

#include <cstring>

#include "isam/dialog_file.h"
#include "isam/entry_guard.h"
#include "isam/key_change.h"
#include "isam/page_pool.h"
#include "isam/slots.h"
#include "isam/status.h"

namespace {

// The recursive insertion of one call.
class Insertion {
 public:
  explicit Insertion(KeyChange& c) : c_(c) {}

  // The worker of BTAddKey.
  void Run() {
    IsamFileBlock* const fb = c_.FileBlock;
    IsamKeyDesc& d = *c_.Desc;
    EmptyTouchedSet();
    if (!MarkKeyChange(c_)) return;
    if (fb->DialogActive) BuildHeaderImage(fb, c_.Key, c_.Image);
    d.PathValid = false;
    c_.Result = true;
    grow_ = false;
    InsertEntry(d.RootPage, RootIndex, 0, 1);
    if (!IsamOK) return;
    if (grow_) {
      // The root was split, or the key was empty: a new root of one entry.
      const int32_t oldRoot = d.RootPage;
      int32_t rootNr = 0;
      uint8_t* const root = NewCallPage(rootNr);
      if (root == nullptr) return;
      d.RootPage = rootNr;
      SetPageEntryCount(root, 1);
      SetPageLeftChild(root, oldRoot);
      CopyEntry(EntryAt(root, 1), rising_);
      MarkPageDirty(root);
    }
    FinishKeyChange(c_, +1);
  }

 private:
  static constexpr int RootIndex = -1;  // "index in parent" of the root

  // A new page for the call; with DialogActive the header record is written
  // with the first one. Null when it failed.
  uint8_t* NewCallPage(int32_t& pageNr) {
    IsamFileBlock* const fb = c_.FileBlock;
    IsamKeyDesc& d = *c_.Desc;
    // A second page from the free chain in one journaled call would leave
    // its link unrecorded: it comes from the end of the file instead.
    const bool append = fb->DialogActive && c_.TookFromChain;
    const int32_t head = d.FreeHead;
    if (append) d.FreeHead = NoFreeSlot;
    uint8_t* const page = NewPage(fb, pageNr, c_.Key);
    if (append) d.FreeHead = head;
    if (page == nullptr) return nullptr;
    if (!fb->DialogActive) return page;
    const bool fromChain = d.TookFromFreeChain;
    if (!JournalHeaderOnce(c_, fromChain ? d.FreeHead : NoFreeLink)) return nullptr;
    if (fromChain) {
      c_.TookFromChain = true;
      // Its slot's link is repaired from the header record: that record is
      // flushed before the page is written, as a before-image would be.
      BufferOfPage(page)->Journaled = true;
    }
    return page;
  }

  void SetRising() {
    std::memset(rising_, 0, sizeof rising_);
    PutI32(rising_ + EntryRefNrAt, c_.RefNr);
    SetItemChildPage(rising_, 0);
    std::memcpy(rising_ + EntryTextLengthAt, c_.Text.data(), c_.Text.size());
  }

  void InsertEntry(int32_t pageNr, int indexInParent, int32_t parentNr, int depth) {
    if (pageNr == 0) {
      grow_ = true;
      SetRising();
      return;
    }
    if (depth > PathLevels) return Fail(IsamTreeTooDeep);
    const uint8_t* const page = FetchTreePage(c_, pageNr);
    if (page == nullptr) return;
    int hi = 0;
    if (SearchEntry(c_, page, hi) != 0) {
      c_.Result = false;
      grow_ = false;
      return;
    }
    const int32_t child = hi == 0 ? PageLeftChild(page) : EntryChildPage(page, hi);
    InsertEntry(child, hi, pageNr, depth + 1);
    if (!IsamOK || !grow_) return;
    PlaceRisingItem(pageNr, hi, indexInParent, parentNr);
  }

  // Puts the rising item behind entry r of the page.
  void PlaceRisingItem(int32_t pageNr, int r, int indexInParent, int32_t parentNr) {
    uint8_t* page = FetchTreePage(c_, pageNr);
    if (page == nullptr || !JournalOnce(c_, page)) return;
    const int count = PageEntryCount(page);
    if (count < PageCapacity) {
      for (int i = count; i > r; --i) CopyEntry(EntryAt(page, i + 1), EntryAt(page, i));
      CopyEntry(EntryAt(page, r + 1), rising_);
      SetPageEntryCount(page, static_cast<uint16_t>(count + 1));
      grow_ = false;
    } else {
      const bool roomMade = Redistribute(pageNr, r, indexInParent, parentNr);
      if (!IsamOK) return;
      if (!roomMade) {
        Split(pageNr, r);
        if (!IsamOK) return;
      }
      page = FetchTreePage(c_, pageNr);
      if (page == nullptr) return;
    }
    MarkPageDirty(page);
  }

  // The full page's 62 entries with the rising item behind entry r.
  void AppendWithRising(EntryRun& run, const uint8_t* page, int r) {
    run.AppendEntries(page, 1, r);
    run.Append(rising_);
    run.AppendEntries(page, r + 1, PageCapacity);
  }

  // Makes room in the full page aNr (child i of parentNr) with the one
  // neighbour the rules name. False (IsamOK true) when there is none with
  // room; false with IsamOK false on a failure.
  bool Redistribute(int32_t aNr, int r, int i, int32_t parentNr) {
    if (i == RootIndex) return false;
    uint8_t* const parent = FetchTreePage(c_, parentNr);
    if (parent == nullptr) return false;
    const int parentCount = PageEntryCount(parent);
    const bool right = i < parentCount;
    const int separatorAt = right ? i + 1 : i;
    const int32_t bNr = right ? EntryChildPage(parent, i + 1)
                              : (i == 1 ? PageLeftChild(parent) : EntryChildPage(parent, i - 1));
    uint8_t* const b = FetchTreePage(c_, bNr);
    if (b == nullptr) return false;
    const int s = PageEntryCount(b);
    if (s >= PageCapacity) return false;
    if (!JournalOnce(c_, parent) || !JournalOnce(c_, b)) return false;
    uint8_t* const a = FetchTreePage(c_, aNr);
    if (a == nullptr) return false;

    EntryRun run;
    uint8_t* leftPage = nullptr;  // the pages on either side of the new separator
    uint8_t* rightPage = nullptr;
    int32_t rightNr = 0;
    int k = 0;
    if (right) {
      AppendWithRising(run, a, r);
      run.Append(EntryAt(parent, separatorAt));
      SetItemChildPage(run.Item(run.Count), PageLeftChild(b));
      run.AppendEntries(b, 1, s);
      k = run.Count / 2 + 1;
      leftPage = a;
      rightPage = b;
      rightNr = bNr;
    } else {
      run.AppendEntries(b, 1, s);
      run.Append(EntryAt(parent, separatorAt));
      SetItemChildPage(run.Item(run.Count), PageLeftChild(a));
      AppendWithRising(run, a, r);
      k = (run.Count + 1) / 2;
      leftPage = b;
      rightPage = a;
      rightNr = aNr;
    }
    const int total = run.Count;
    uint8_t* const separator = run.Item(k);
    StoreEntries(leftPage, run, 1, k - 1);
    StoreEntries(rightPage, run, k + 1, total - k);
    SetPageLeftChild(rightPage, ItemChildPage(separator));
    SetItemChildPage(separator, rightNr);
    CopyEntry(EntryAt(parent, separatorAt), separator);
    MarkPageDirty(b);
    MarkPageDirty(parent);
    grow_ = false;
    return true;
  }

  // Splits the full page aNr around item 32; the item rises with the new
  // page as its child.
  void Split(int32_t aNr, int r) {
    int32_t bNr = 0;
    uint8_t* const b = NewCallPage(bNr);
    if (b == nullptr) return;
    uint8_t* const a = FetchTreePage(c_, aNr);
    if (a == nullptr) return;
    constexpr int Stay = MinPageFill;         // items 1..31 stay
    constexpr int RisesAt = MinPageFill + 1;  // item 32 rises
    EntryRun run;
    AppendWithRising(run, a, r);
    StoreEntries(a, run, 1, Stay);
    StoreEntries(b, run, RisesAt + 1, run.Count - RisesAt);
    CopyEntry(rising_, run.Item(RisesAt));
    SetPageLeftChild(b, ItemChildPage(rising_));
    SetItemChildPage(rising_, bNr);
    MarkPageDirty(b);
  }

  KeyChange& c_;
  bool grow_ = false;
  uint8_t rising_[PageEntrySlotSize] = {};
};

}  // namespace

void BTAddKey(IsamFileBlock* fb, int16_t KeyNr, int32_t RefNr, std::string_view KeyText) {
  EnterOperation(fb, KeyFlags(NeedWritable | CheckKeyNr | NeedLocked, KeyNr));
  if (IsamOK) {
    KeyChange c;
    BeginKeyChange(c, fb, KeyNr, RefNr, KeyText);
    if (c.TextLength > c.Desc->KeyLength) {
      Fail(IsamKeyTooLong);
    } else if (ReplayPendingJournal(fb)) {
      Insertion(c).Run();
      SettleKeyChange(c, IsamAddReplayed);
      FailIfAnsweredNo(IsamEntryPresent);
    }
  }
  LeaveOperation(fb);
}
