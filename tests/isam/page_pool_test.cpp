// The page buffer pool: hits, victims and the ring order, the sinking of
// free buffers, packing at the key length, writes, flushes and discards,
// and what a buffer holds after a failed read, write or allocation.
#include "isam/page_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "isam/engine_state.h"
#include "isam/headers.h"
#include "isam/index_page.h"
#include "isam/isam.h"
#include "isam/records.h"
#include "isam/slots.h"
#include "isam/status.h"
#include "tests/isam/fileblock_test_support.h"
#include "tools/isamcheck/disk_format.h"
#include "tools/isamcheck/fileblock_source.h"

namespace isam_test {
namespace {

using platform::RequestKind;

// What a buffer holds: (fileblock, key, page); a free buffer holds (null, 0, 0).
using Holding = std::tuple<const IsamFileBlock*, int, int>;

class PagePoolTest : public FileBlockEngineTest {
 protected:
  void SetUp() override {
    isamcheck::FileBlockContents contents;
    contents.Layout = {40, {{12, false}, {30, true}}};
    contents.Keys.resize(2);
    contents.Keys[0].Items = NumberedItems(1500);  // leaves of 62: 24 pages and a root
    contents.Keys[1].Items = NumberedItems(200, "second %d");
    contents.Keys[1].FreePages = {6};  // behind its 4 leaves and root
    contents.Data.SlotCount = 1500;
    built = Build("FB", contents);
    ASSERT_TRUE(isamcheck::ReadFileBytes(HostName("FB.IX"), indexBefore));
    fb = Open("FB");
    ASSERT_NE(fb, nullptr) << IsamError;
    faults.ClearLog();
  }

  // The buffers from the most recent to PoolHead, the least recent.
  static std::vector<Holding> Ring() {
    std::vector<Holding> ring;
    PageBuffer* b = Engine.PoolHead->Next;
    for (uint16_t i = 0; i < Engine.PoolCount; ++i, b = b->Next) {
      ring.push_back(b->Owner == nullptr ? Holding{nullptr, 0, 0}
                                         : Holding{b->Owner, b->KeyNr, b->PageNr});
    }
    return ring;
  }
  // Ring() holds exactly the given pages first (most recent first), the rest free.
  std::vector<Holding> Expect(std::vector<std::pair<int, int>> pages) const {
    std::vector<Holding> ring;
    for (auto [key, page] : pages) ring.push_back({fb, key, page});
    while (ring.size() < Engine.PoolCount) ring.push_back({nullptr, 0, 0});
    return ring;
  }

  uint8_t* Fetch(int32_t page, int16_t key = 1) {
    uint8_t* area = FetchPage(fb, page, key);
    EXPECT_TRUE(IsamOK) << IsamError << " page " << page << " key " << key;
    return area;
  }
  int Reads() const { return static_cast<int>(faults.Count(RequestKind::Read)); }

  // The slot of page `page` of key `key` in the index file as it is now / was built.
  std::vector<uint8_t> SlotNow(int key, int32_t page) const {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(isamcheck::ReadFileBytes(HostName("FB.IX"), bytes));
    return SlotOf(bytes, key, page);
  }
  std::vector<uint8_t> SlotBuilt(int key, int32_t page) const {
    return SlotOf(indexBefore, key, page);
  }
  std::vector<uint8_t> SlotOf(const std::vector<uint8_t>& bytes, int key, int32_t page) const {
    const auto at = built.Layout.PageOffset(key, page);
    return std::vector<uint8_t>(bytes.begin() + at,
                                bytes.begin() + at + built.Layout.PageSizeOf(key));
  }
  void PatchPage(int key, int32_t page, int offset, std::vector<uint8_t> bytes) {
    ASSERT_TRUE(isamcheck::PatchFile(HostName("FB.IX"), built.Layout.PageOffset(key, page) + offset,
                                     bytes));
  }

  isamcheck::BuildResult built;
  std::vector<uint8_t> indexBefore;
  IsamFileBlock* fb = nullptr;
};

TEST_F(PagePoolTest, HitsVictimsAndRingOrder) {
  EXPECT_EQ(Ring(), Expect({}));
  uint8_t* first = Fetch(1);
  Fetch(2);
  Fetch(3);
  EXPECT_EQ(Reads(), 3);
  EXPECT_EQ(Ring(), Expect({{1, 3}, {1, 2}, {1, 1}}));
  EXPECT_EQ(Fetch(1), first);  // a hit: the same buffer, no disk access
  EXPECT_EQ(Reads(), 3);
  EXPECT_EQ(Ring(), Expect({{1, 1}, {1, 3}, {1, 2}}));
  // The same page number under another key is another page.
  Fetch(1, 2);
  EXPECT_EQ(Reads(), 4);
  for (int32_t page = 4; page <= 7; ++page) Fetch(page);
  EXPECT_EQ(Ring(), Expect({{1, 7}, {1, 6}, {1, 5}, {1, 4}, {2, 1}, {1, 1}, {1, 3}, {1, 2}}));
  // The pool is full: the victim is PoolHead, the least recently used (page 2).
  PageBuffer* const victim = Engine.PoolHead;
  uint8_t* const area = Fetch(8);
  EXPECT_EQ(BufferOfPage(area), victim);
  EXPECT_EQ(Ring(), Expect({{1, 8}, {1, 7}, {1, 6}, {1, 5}, {1, 4}, {2, 1}, {1, 1}, {1, 3}}));
  Fetch(2);
  EXPECT_EQ(Reads(), 10);
  EXPECT_EQ(std::get<2>(Ring().back()), 1);  // page 3 went, page 1 is the oldest now
}

TEST_F(PagePoolTest, MakeMostRecentOfEachPlaceInTheRing) {
  for (int32_t page = 1; page <= 8; ++page) Fetch(page);
  // The most recent stays; PoolHead becomes the most recent without relinking.
  PageBuffer* const head = Engine.PoolHead;
  PageBuffer* const newer = Engine.PoolHead->Prev;
  MakeMostRecent(Engine.PoolHead->Next);
  EXPECT_EQ(Engine.PoolHead, head);
  MakeMostRecent(head);
  EXPECT_EQ(Engine.PoolHead, newer);
  EXPECT_EQ(Engine.PoolHead->Next, head);
  EXPECT_EQ(Ring(), Expect({{1, 1}, {1, 8}, {1, 7}, {1, 6}, {1, 5}, {1, 4}, {1, 3}, {1, 2}}));
  // One from the middle is unlinked and put in front.
  MakeMostRecent(BufferOfPage(Fetch(5)));
  EXPECT_EQ(Ring(), Expect({{1, 5}, {1, 1}, {1, 8}, {1, 7}, {1, 6}, {1, 4}, {1, 3}, {1, 2}}));
  // Prev runs the other way round the whole ring.
  PageBuffer* b = Engine.PoolHead;
  for (uint16_t i = 0; i < Engine.PoolCount; ++i, b = b->Prev) EXPECT_EQ(b->Prev->Next, b);
  EXPECT_EQ(b, Engine.PoolHead);
}

TEST_F(PagePoolTest, FreedBufferSinksAndIsReusedFirst) {
  for (int32_t page = 1; page <= 3; ++page) Fetch(page);
  for (int32_t page = 1; page <= 5; ++page) Fetch(page, 2);
  uint8_t* page3 = Fetch(3, 2);
  PageBuffer* const freed = BufferOfPage(page3);
  const int32_t headBefore = fb->KeyDescs[2]->FreeHead;
  FreePage(page3);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(page3, nullptr);
  // The bound buffers keep their order at the recent end; the freed one is
  // PoolHead, the next victim.
  EXPECT_EQ(Ring(), Expect({{2, 5}, {2, 4}, {2, 2}, {2, 1}, {1, 3}, {1, 2}, {1, 1}}));
  EXPECT_EQ(Engine.PoolHead, freed);
  // The page's slot starts with the free-chain link; the key counts it.
  EXPECT_EQ(isamcheck::GetI32(SlotNow(2, 3), 0), headBefore);
  EXPECT_EQ(fb->KeyDescs[2]->FreeHead, 3);
  EXPECT_EQ(fb->KeyDescs[2]->FreeCount, 2);
  EXPECT_TRUE(fb->KeyDescs[2]->HeaderDirty);
  // The next new page takes the freed buffer and the freed page.
  int32_t pageNr = 0;
  uint8_t* area = NewPage(fb, pageNr, 2);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(pageNr, 3);
  EXPECT_TRUE(fb->KeyDescs[2]->TookFromFreeChain);
  EXPECT_EQ(BufferOfPage(area), freed);
  EXPECT_EQ(fb->KeyDescs[2]->FreeHead, headBefore);
  EXPECT_FALSE(BufferOfPage(area)->Dirty);
}

TEST_F(PagePoolTest, WritesThePageBackExactlyInDiskForm) {
  for (const int key : {1, 2}) {
    SCOPED_TRACE(key);
    // Bytes behind the used part of the slot are not written.
    const int used = 6 + 62 * (key == 1 ? 21 : 39);
    const int32_t page = 1;
    PatchPage(key, page, used - 3, {0x77, 0x77, 0x77});  // inside: rewritten from the page
    uint8_t* area = Fetch(page, static_cast<int16_t>(key));
    SetPageEntryCount(area, 61);  // one entry less: the last one's bytes stay on disk
    MarkPageDirty(area);
    WritePage(area, false);
    ASSERT_TRUE(IsamOK) << IsamError;
    std::vector<uint8_t> expected = SlotBuilt(key, page);
    isamcheck::PutU16(expected, 0, 61);
    expected[static_cast<size_t>(used) - 3] = 0x77;
    expected[static_cast<size_t>(used) - 2] = 0x77;
    expected[static_cast<size_t>(used) - 1] = 0x77;
    EXPECT_EQ(SlotNow(key, page), expected);
    EXPECT_FALSE(BufferOfPage(area)->Dirty);
    EXPECT_EQ(PageEntryCount(area), 61);  // back in working form
    const int entryBytes = key == 1 ? 21 : 39;
    EXPECT_EQ(EntryRefNr(area, 61), isamcheck::GetI32(expected, 6 + 60 * entryBytes));
    EXPECT_EQ(EntryRefNr(area, 2), isamcheck::GetI32(expected, 6 + entryBytes));
  }
}

TEST_F(PagePoolTest, PackAndUnpackAtEveryKeyLength) {
  std::mt19937 random(20240611);  // fixed seed
  std::vector<uint8_t> area(PageAreaBlock);
  for (int length = 1; length <= 30; ++length) {
    SCOPED_TRACE(length);
    for (uint16_t count : {0, 1, 2, 31, 62}) {
      for (uint8_t& byte : area) byte = static_cast<uint8_t>(random());
      SetPageEntryCount(area.data(), count);
      const std::vector<uint8_t> working = area;
      PackPage(area.data(), static_cast<uint8_t>(length));
      // Entry i in disk form at 6 + (i - 1)(L + 9): its first L + 9 bytes.
      for (int i = 1; i <= count; ++i) {
        EXPECT_EQ(std::memcmp(area.data() + 6 + (i - 1) * (length + 9), EntryAt(working.data(), i),
                              static_cast<size_t>(length + 9)),
                  0)
            << i;
      }
      EXPECT_EQ(std::memcmp(area.data(), working.data(), 6 + length + 9), 0);  // never moves
      UnpackPage(area.data(), static_cast<uint8_t>(length));
      for (int i = 1; i <= count; ++i) {
        EXPECT_EQ(std::memcmp(EntryAt(area.data(), i), EntryAt(working.data(), i),
                              static_cast<size_t>(length + 9)),
                  0)
            << i;
      }
      if (length == 30 || count < 2) {
        EXPECT_EQ(area, working);  // nothing to move
      }
    }
  }
}

TEST_F(PagePoolTest, FlushWritesOldestFirstAndHeadersAfterPages) {
  for (const int32_t page : {4, 2, 7, 5}) MarkPageDirty(Fetch(page));
  Fetch(2);  // now the most recent
  fb->KeyDescs[2]->HeaderDirty = true;
  faults.ClearLog();
  FlushFileBlock(fb, false);
  ASSERT_TRUE(IsamOK) << IsamError;
  std::vector<int64_t> writes;
  for (const platform::LoggedRequest& r : faults.Log()) {
    if (r.Kind == RequestKind::Write) writes.push_back(r.Offset);
  }
  const isamcheck::IndexLayout& layout = built.Layout;
  EXPECT_EQ(writes, (std::vector<int64_t>{layout.PageOffset(1, 4), layout.PageOffset(1, 7),
                                          layout.PageOffset(1, 5), layout.PageOffset(1, 2),
                                          layout.KeyOffset(2)}));
  EXPECT_FALSE(fb->KeyDescs[2]->HeaderDirty);
  EXPECT_TRUE(fb->KeyDescs[2]->HeaderChanged);
  EXPECT_EQ(Ring(), Expect({{1, 2}, {1, 5}, {1, 7}, {1, 4}}));  // kept without release
  FlushFileBlock(fb, true);
  EXPECT_EQ(Ring(), Expect({}));
}

TEST_F(PagePoolTest, DiscardDropsChangesThatWereNotWritten) {
  uint8_t* area = Fetch(3);
  SetEntryRefNr(area, 1, -99);
  MarkPageDirty(area);
  Fetch(2, 2);
  DiscardKeyPages(fb, 1);
  EXPECT_EQ(Ring(), Expect({{2, 2}}));
  area = Fetch(3);
  EXPECT_NE(EntryRefNr(area, 1), -99);
  SetEntryRefNr(area, 1, -99);
  MarkPageDirty(area);
  DiscardFileBlockPages(fb);
  EXPECT_EQ(Ring(), Expect({}));
  faults.ClearLog();
  BTCloseFileBlock(fb);
  EXPECT_EQ(SlotNow(1, 3), SlotBuilt(1, 3));
  fb = Open("FB");
}

// After a failed read the victim is free and never taken for the page;
// after a failed write the page stays dirty, in working form, and a later
// flush writes it; after a failed allocation the victim is free.
TEST_F(PagePoolTest, FailedRequestsNeverLeaveAWrongCopy) {
  for (int32_t page = 1; page <= 8; ++page) Fetch(page);
  // A read that fails: page 9 cannot be read into PoolHead (page 1).
  faults.FailRequest(RequestKind::Read, 1, 5);
  EXPECT_EQ(FetchPage(fb, 9, 1), nullptr);
  EXPECT_EQ(IsamError, IsamDosFailure);
  ResetIsamStatus();
  EXPECT_EQ(std::get<0>(Ring().back()), nullptr);  // left free, and still the next victim
  const int reads = Reads();
  uint8_t* area = Fetch(1);
  EXPECT_EQ(Reads(), reads + 1);  // page 1 read again, not found in the pool
  EXPECT_EQ(EntryRefNr(area, 1), 1);

  // A short read (a file cut behind the page's header) is no copy either.
  for (int32_t page = 2; page <= 8; ++page) Fetch(page);
  std::filesystem::resize_file(HostName("FB.IX"),
                               static_cast<uintmax_t>(built.Layout.PageOffset(1, 20) + 100));
  EXPECT_EQ(FetchPage(fb, 20, 1), nullptr);
  EXPECT_EQ(IsamError, IsamShortRead);
  ResetIsamStatus();
  EXPECT_EQ(std::get<0>(Ring().back()), nullptr);
  ASSERT_TRUE(isamcheck::PatchFile(HostName("FB.IX"), 0, indexBefore));

  // A dirty victim that cannot be written stays bound and dirty.
  for (int32_t page = 1; page <= 8; ++page) Fetch(page);
  PageBuffer* const victim = Engine.PoolHead;
  uint8_t* const victimArea = PageAddress(victim);
  SetEntryRefNr(victimArea, 2, 4242);
  MarkPageDirty(victimArea);
  const int32_t victimPage = victim->PageNr;
  faults.FailRequest(RequestKind::Write, 1, 5);
  EXPECT_EQ(FetchPage(fb, 12, 1), nullptr);
  EXPECT_EQ(IsamError, IsamDosFailure);
  ResetIsamStatus();
  EXPECT_EQ(victim->Owner, fb);
  EXPECT_EQ(victim->PageNr, victimPage);
  EXPECT_TRUE(victim->Dirty);
  EXPECT_EQ(EntryRefNr(victimArea, 2), 4242);  // in working form
  EXPECT_EQ(EntryRefNr(victimArea, 3), 3 + (victimPage - 1) * 63);
  FlushFileBlock(fb, false);
  ASSERT_TRUE(IsamOK) << IsamError;
  std::vector<uint8_t> expected = SlotBuilt(1, victimPage);
  isamcheck::PutI32(expected, 6 + 21, 4242);
  EXPECT_EQ(SlotNow(1, victimPage), expected);

  // A new page whose page record cannot be added leaves the victim free.
  for (int32_t page = 1; page <= 8; ++page) Fetch(page);
  fb->KeyDescs[2]->FreeHead = -1;
  const int32_t records = fb->IndexRecordCount;
  while (fb->KeyDescs[2]->SlotCount < records) {
    int32_t taken = 0;
    AllocSlot(fb, 2, taken);  // key 2 uses up its room in the existing page records
    ASSERT_TRUE(IsamOK) << IsamError;
  }
  faults.FailRequest(RequestKind::Write, 1, 5);
  int32_t pageNr = -1;
  EXPECT_EQ(NewPage(fb, pageNr, 2), nullptr);
  EXPECT_EQ(IsamError, IsamDosFailure);
  EXPECT_EQ(pageNr, -1);
  EXPECT_EQ(std::get<0>(Ring().back()), nullptr);
  EXPECT_EQ(fb->KeyDescs[2]->SlotCount, records);
  EXPECT_EQ(fb->IndexRecordCount, records);
}

// Damaged pages and page numbers give an error, never a copy in the pool.
TEST_F(PagePoolTest, DamagedPagesAreRefused) {
  struct Case {
    const char* Name;
    int Key;
    int32_t Page;
    int Offset;
    std::vector<uint8_t> Bytes;
    int16_t Expected;
  } cases[] = {
      {"entry count 63", 1, 4, 0, {63, 0}, IsamPageDamaged},
      {"entry count 65535", 2, 2, 0, {0xFF, 0xFF}, IsamPageDamaged},
      {"text length 13 in a key of 12", 1, 5, 6 + 21 * 40 + 8, {13}, IsamPageDamaged},
      {"text length 31 in a key of 30", 2, 3, 6 + 39 * 2 + 8, {31}, IsamPageDamaged},
      {"text length 255 in the first entry", 1, 6, 14, {255}, IsamPageDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    PatchPage(c.Key, c.Page, c.Offset, c.Bytes);
    EXPECT_EQ(FetchPage(fb, c.Page, static_cast<int16_t>(c.Key)), nullptr);
    EXPECT_EQ(IsamError, c.Expected);
    EXPECT_EQ(std::get<0>(Ring().back()), nullptr);
    ResetIsamStatus();
  }
  for (const int32_t page : {0, -1, fb->KeyDescs[1]->SlotCount + 1, INT32_MAX}) {
    EXPECT_EQ(FetchPage(fb, page, 1), nullptr) << page;
    EXPECT_EQ(IsamError, IsamPageNrDamaged) << page;
    ResetIsamStatus();  // fetches are made from a clean status
  }
  // A page with an entry count beyond 62 in memory is not written.
  uint8_t* area = Fetch(1);
  SetPageEntryCount(area, 63);
  MarkPageDirty(area);
  WritePage(area, false);
  EXPECT_EQ(IsamError, IsamPageDamaged);
  EXPECT_TRUE(BufferOfPage(area)->Dirty);
  DiscardFileBlockPages(fb);
}

}  // namespace
}  // namespace isam_test
