#include "emsheap/ems_heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "ems_test_support.h"

namespace {

using ems_test::EmsTest;
using ems_test::Entry;
using ems_test::errors;

// ---- Set-up ------------------------------------------------------------------------

TEST(EmsHeapInit, InactiveWithoutASuitableManager) {
  // Reserve is the number of pages the heap must leave to others. Set-up needs at least 12 pages
  // beyond it: 4 for the heap's own use and one for each of the 8 data handles.
  struct Case {
    const char* What;
    bool Present;
    uint8_t Version;
    uint16_t Pages;
    uint16_t Reserve;
  };
  // The last three rows sit just under that minimum: 11 pages, then 12 - 1 = 11. A reserve of
  // 40000 against 12 pages catches unsigned arithmetic, since 12 - 40000 wraps to 25548 in 16 bits
  // and would look like plenty.
  const Case cases[] = {
      {"no manager", false, 0x40, 64, 0},
      {"version 3.0", true, 0x30, 64, 0},
      {"version 3.1", true, 0x31, 64, 0},
      {"11 free pages", true, 0x40, 11, 0},
      {"12 free pages less a reserve of 1", true, 0x40, 12, 1},
      {"a reserve above the free pages", true, 0x40, 12, 40000},
  };
  for (const Case& c : cases) {
    platform::HostPlatform station(ems_test::ManagerOptions(c.Pages, c.Version, c.Present));
    platform::SetServices(&station);
    errors.clear();
    EmsErrorHook = ems_test::NoteAndGoOn;
    EXPECT_FALSE(EmsHeapInit(c.Reserve)) << c.What;
    EXPECT_FALSE(EmsHeapActive) << c.What;
    if (c.Present) {
      EXPECT_EQ(station.ExpandedMemory()->FreePages(), c.Pages) << c.What << ": nothing taken";
    }
    // Every operation reports 50.
    EmsPtr block = 1;
    // The block starts as 1 so that the zero checked next must have been written by the call. The
    // addresses passed below are non-zero, so the reports come from the inactive heap and not from
    // a missing block.
    EmsGetMem(block, 100);
    EXPECT_EQ(block, 0u) << c.What;
    EmsFreeMem(0x01000000, 100);
    EXPECT_EQ(EmsAddress(0x01000000), nullptr) << c.What;
    EXPECT_EQ(SaveEmsContext(), NoEmsContext) << c.What;
    RestoreEmsContext(1);
    // Five entries for the five calls above: get, free, address, save and restore. The failed
    // set-up itself adds none.
    EXPECT_EQ(errors, std::vector<uint16_t>(5, EmsNotActive)) << c.What;
    EmsErrorHook = nullptr;
    // The station is a local of this pass, so the global pointer to it has to be cleared before it
    // goes out of scope.
    platform::SetServices(nullptr);
  }
}

// One row of the page split: usable pages are FreePages - Reserve - 4, shared out over the eight
// data handles.
struct Split {
  uint16_t FreePages;
  uint16_t Reserve;
  std::vector<int> Pages;  // of the data handles 1 .. 8
};

class EmsSplitTest : public ::testing::TestWithParam<Split> {};

// With q = usable / 8 and r = usable % 8, the last r handles get one page more. For 24 free pages,
// 20 are usable, so handles 1 to 4 get 2 and handles 5 to 8 get 3, which adds up to 20 again.
TEST_P(EmsSplitTest, DataHandlesGetQOrQPlusOnePages) {
  const Split& split = GetParam();
  platform::HostPlatform station(ems_test::ManagerOptions(split.FreePages, 0x32));
  platform::SetServices(&station);
  ASSERT_TRUE(EmsHeapInit(split.Reserve));
  std::vector<int> pages;
  for (int i = 1; i <= DataHandles; ++i) pages.push_back(HandleEntry(i).Pages);
  EXPECT_EQ(pages, split.Pages);
  // Entries -1 and 0 are the heap's own handles. Their 1 + 3 pages are the 4 subtracted from the
  // manager's free count below.
  EXPECT_EQ(HandleEntry(-1).Pages, 1);
  EXPECT_EQ(HandleEntry(0).Pages, 3);
  const int usable = std::accumulate(pages.begin(), pages.end(), 0);
  EXPECT_EQ(FreeBlockCount, usable) << "one whole-page entry per data page";
  EXPECT_EQ(station.ExpandedMemory()->FreePages(), split.FreePages - usable - 4);
  for (int i = -1; i <= DataHandles; ++i) {
    // Asks the manager directly how many pages the handle owns, so that the heap's own record is
    // checked against a second source.
    platform::DosRegisters r;
    r.SetAH(platform::EmsGetHandlePages);
    r.DX = HandleEntry(i).Handle;
    station.SoftwareInterrupt(platform::ExpandedMemoryVector, r);
    EXPECT_EQ(r.AH(), 0) << i;
    EXPECT_EQ(r.BX, HandleEntry(i).Pages) << "the manager agrees, entry " << i;
  }
  EmsHeapExit();
  EXPECT_EQ(station.ExpandedMemory()->FreePages(), split.FreePages) << "everything given back";
  platform::SetServices(nullptr);
}

// The rows cover the minimum, an uneven split, and both sides of the limit of 256 pages per
// handle. 2047 usable pages give q 255 and r 7, one short of full; 2100 free pages leave 2096
// usable, but 8 * 256 = 2048 are taken and 48 stay with the manager.
INSTANTIATE_TEST_SUITE_P(
    Cases, EmsSplitTest,
    ::testing::Values(Split{12, 0, {1, 1, 1, 1, 1, 1, 1, 1}},
                      Split{24, 0, {2, 2, 2, 2, 3, 3, 3, 3}},  // 20 usable: q 2, r 4
                      Split{30, 6, {2, 2, 2, 2, 3, 3, 3, 3}},  // the same after a reserve
                      Split{2047 + 4, 0, {255, 256, 256, 256, 256, 256, 256, 256}},
                      Split{2100, 0, {256, 256, 256, 256, 256, 256, 256, 256}}));  // capped

// An entry reads start unit, page, length in units, handle. A unit is 64 bytes, so 256 units are a
// whole page of 16384 bytes. Later tests rely on this order, because allocation takes the first
// free block with room.
TEST_F(EmsTest, TheTableStartsWithEveryDataPageWholeInHandleOrder) {
  ASSERT_TRUE(EmsHeapInit(0));  // 60 usable: q 7, r 4
  std::vector<Entry> expected;
  for (int h = 1; h <= 8; ++h) {
    for (int page = 0; page < (h > 4 ? 8 : 7); ++page) expected.push_back({0, page, 256, h});
  }
  EXPECT_EQ(Table(), expected);
  // A frame page id of 0 means that the physical page shows nothing of the heap, so all four or-ed
  // together must still be 0.
  EXPECT_EQ(FramePages[0] | FramePages[1] | FramePages[2] | FramePages[3], 0);
  EXPECT_EQ(FrameLru, InitialFrameLru);
}

// The caller owns 4 of the 64 pages here, which is why 60 are free after the exit. Giving the
// caller's handle back with status 0 shows that the heap did not release it by mistake.
TEST_F(EmsTest, InitAndExitLeaveTheCallersMappingAsItWas) {
  const uint16_t own = MapCallerPages();
  const std::vector<uint8_t> before = FrameImage();
  ASSERT_TRUE(EmsHeapInit(0));
  EXPECT_EQ(FrameImage(), before);
  EmsPtr block = 0;
  EmsGetMem(block, 3000);
  EmsFreeMem(block, 3000);
  EXPECT_EQ(FrameImage(), before) << "allocation and free hide the table again";
  EmsHeapExit();
  EXPECT_EQ(Manager().FreePages(), 60);
  EXPECT_EQ(Call(platform::EmsDeallocatePages, 0, own).AH(), 0);
}

// Every step of the set-up that can fail, and what it must leave: no handle
// of the heap, the caller's mapping as it was.
TEST_F(EmsTest, AFailedInitGivesEverythingBack) {
  struct Case {
    uint8_t Function;
    uint32_t Nth;
  };
  // The ten allocations are one for each entry from -1 to 8. The single 41h, 42h and 46h requests
  // at the end ask for the page frame, the page count and the version.
  std::vector<Case> cases;
  for (uint32_t n = 1; n <= 10; ++n) cases.push_back({0x43, n});  // the ten allocations
  for (uint32_t n = 1; n <= 2; ++n) cases.push_back({0x47, n});   // caller's map, heap map
  for (uint32_t n = 1; n <= 4; ++n) cases.push_back({0x44, n});   // the heap mapping
  cases.push_back({0x48, 1});                                     // the caller's map back
  cases.push_back({0x41, 1});
  cases.push_back({0x42, 1});
  cases.push_back({0x46, 1});
  const uint16_t own = MapCallerPages();
  const std::vector<uint8_t> before = FrameImage();
  for (const Case& c : cases) {
    // The count of the failing request starts here, so the caller's own allocation before the loop
    // does not use it up.
    fault.FailEmsFunction(c.Function, c.Nth, 0x80);
    EXPECT_FALSE(EmsHeapInit(0)) << std::hex << int{c.Function} << " #" << c.Nth;
    EXPECT_FALSE(EmsHeapActive);
    EXPECT_EQ(Manager().FreePages(), 60) << std::hex << int{c.Function} << " #" << c.Nth;
    EXPECT_EQ(OpenHandles(), 2) << "handle 0 and the caller's";
    // A failed restore of the caller's map leaves it to the clean-up, which
    // puts it back last.
    EXPECT_EQ(FrameImage(), before) << std::hex << int{c.Function} << " #" << c.Nth;
    fault.ClearFaults();
  }
  EXPECT_TRUE(errors.empty()) << "a failed set-up is no error";
  // A set-up without faults must still succeed after all the failed ones, which would not hold if
  // one of them had kept pages or handles.
  ASSERT_TRUE(EmsHeapInit(0));
  EXPECT_EQ(Call(platform::EmsDeallocatePages, 0, own).AH(), 0);
}

// Clearing the exit procedure first makes the heap's the sole link in the chain. After the chain
// has run the pointer is null again, so the earlier value was put back.
TEST_F(EmsTest, StartUpHooksTheExitChain) {
  platform::SetExitProc(nullptr);
  StartEmsHeapModule();
  EXPECT_TRUE(EmsHeapActive);
  EXPECT_EQ(platform::GetExitProc(), &EmsHeapExit);
  EXPECT_EQ(Manager().FreePages(), 0) << "reserve 0: every page taken";
  platform::RunExitChain();
  EXPECT_FALSE(EmsHeapActive);
  EXPECT_EQ(Manager().FreePages(), 64);
  EXPECT_EQ(OpenHandles(), 1);
  EXPECT_EQ(platform::GetExitProc(), nullptr);
}

TEST_F(EmsTest, ExitGivesBackEverySavedMap) {
  ASSERT_TRUE(EmsHeapInit(0));
  const uint8_t a = SaveEmsContext();
  const uint8_t b = SaveEmsContext();
  ASSERT_NE(a, NoEmsContext);
  ASSERT_NE(b, NoEmsContext);
  EmsHeapExit();  // a handle with a saved map cannot be given back without it
  EXPECT_EQ(Manager().FreePages(), 64);
  EXPECT_EQ(OpenHandles(), 1);
}

// ---- Allocation ----------------------------------------------------------------------

TEST_F(EmsTest, PageAreasTakeThirtyNineUnitsFromTheEnd) {
  // 2436 bytes round up to 39 units, as 38 * 64 is 2432. Blocks are cut from the end of the free
  // block: 256 - 39 = 217, then 178, and so on down to 22. The entry keeps its place and start and
  // just gets shorter; 22 units are too few for a seventh block, which goes to page 1.
  ASSERT_TRUE(EmsHeapInit(0));
  const std::vector<Entry> start = Table();
  std::vector<int> offsets;
  for (int i = 0; i < 6; ++i) {
    EmsPtr block = 0;
    EmsGetMem(block, 2436);
    EXPECT_EQ(ems_test::Handle(block), 1);
    EXPECT_EQ(ems_test::Byte1(block), 0);
    EXPECT_EQ(ems_test::Page(block), 0);
    offsets.push_back(ems_test::Offset(block));
  }
  EXPECT_EQ(offsets, (std::vector<int>{217, 178, 139, 100, 61, 22}));
  std::vector<Entry> expected = start;
  expected[0] = Entry{0, 0, 22, 1};  // 1408 bytes left at the start of the page
  EXPECT_EQ(Table(), expected);
  EmsPtr seventh = 0;
  EmsGetMem(seventh, 2436);
  EXPECT_EQ(ems_test::Page(seventh), 1) << "the next free block with room";
  EXPECT_EQ(ems_test::Offset(seventh), 217);
  EXPECT_TRUE(errors.empty());
}

TEST_F(EmsTest, SizesAtTheEdges) {
  ASSERT_TRUE(EmsHeapInit(0));
  fault.ClearLog();
  // A non-zero start value shows that a request for 0 bytes still sets the pointer to 0.
  EmsPtr block = 7;
  EmsGetMem(block, 0);
  EXPECT_EQ(block, 0u);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(fault.Count(platform::RequestKind::ExpandedMemory), 0u) << "size 0 does nothing";
  EmsGetMem(block, 32769);
  EXPECT_EQ(block, 0u);
  EXPECT_EQ(errors, std::vector<uint16_t>{EmsSizeTooLarge});
  errors.clear();
  EmsGetMem(block, 1);  // one unit
  EXPECT_EQ(ems_test::Offset(block), 255);
  EmsPtr big = 0;
  EmsGetMem(big, 32768);
  EXPECT_NE(ems_test::Byte1(big), 0) << "two pages";
  EmsPtr page = 0;
  EmsGetMem(page, 16384);
  EXPECT_EQ(ems_test::Byte1(page), 0) << "a whole page is a one-page block";
  EXPECT_EQ(ems_test::Offset(page), 0);
  // The size limit holds for freeing too. The caller must pass the size it asked for, since it has
  // to agree with the kind of address: up to 16384 bytes for a one-page block, more for a two-page
  // block.
  EmsFreeMem(big, 32769);
  EmsFreeMem(0, 10);
  EmsFreeMem(big, 16384);   // a two-page address with a one-page size
  EmsFreeMem(page, 16385);  // a one-page address with a two-page size
  EXPECT_EQ(errors, (std::vector<uint16_t>{EmsSizeTooLarge, EmsFreeNoBlock, EmsFreeNotOnePage,
                                           EmsFreeNotTwoPage}));
}

// The blocks lie at units 217, 178 and 139, with units 0 to 138 free before them. In the order 0,
// 2, 1 the first free stands alone, the second extends the front block to unit 177, and the last
// fills 178 to 216 and joins both sides. The table must match in order as well, because the next
// pass starts from it.
TEST_F(EmsTest, ThreeBlocksFreedInAnyOrderMakeTheWholePageAgain) {
  ASSERT_TRUE(EmsHeapInit(0));
  const std::vector<Entry> start = Table();
  std::vector<int> order = {0, 1, 2};
  do {
    EmsPtr blocks[3];
    for (EmsPtr& b : blocks) EmsGetMem(b, 2436);
    ASSERT_EQ(Table()[0], (Entry{0, 0, 256 - 3 * 39, 1})) << "one free block before them";
    for (int i : order) EmsFreeMem(blocks[i], 2436);
    EXPECT_EQ(Table(), start) << order[0] << order[1] << order[2];
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_TRUE(errors.empty());
}

// 20000 - 16384 leaves 3616 bytes, which round up to 57 units. The tail lies at the start of its
// page, unlike a one-page block, so that it follows the first page directly once both are mapped
// side by side. That leaves 256 - 57 = 199 units from unit 57.
TEST_F(EmsTest, TheTailOfATwoPageBlockMergesWithTheFreeBlockBehindIt) {
  ASSERT_TRUE(EmsHeapInit(0));
  const std::vector<Entry> start = Table();
  EmsPtr block = 0;
  EmsGetMem(block, 20000);
  // First page: a whole page; tail: 57 units at the start of the next free page.
  EXPECT_EQ(ems_test::Byte1(block), 1);
  EXPECT_EQ(ems_test::Offset(block), 0) << "first page: page 0 of handle 1";
  EXPECT_EQ(ems_test::Handle(block), 1);
  EXPECT_EQ(ems_test::Page(block), 1) << "second page";
  std::vector<Entry> table = Table();
  EXPECT_EQ(table.size(), start.size() - 1);
  EXPECT_NE(std::find(table.begin(), table.end(), Entry{57, 1, 199, 1}), table.end());
  EmsFreeMem(block, 20000);
  table = Table();
  // Taking out and adding entries may change their places, so just the contents are compared here.
  std::sort(table.begin(), table.end());
  std::vector<Entry> whole = start;
  std::sort(whole.begin(), whole.end());
  EXPECT_EQ(table, whole) << "the first page whole, the 57-unit tail merged into its page";
  EXPECT_TRUE(errors.empty());
}

TEST_F(EmsTest, ATwoPageBlockNeedsAWholeFreePage) {
  ASSERT_TRUE(EmsHeapInit(0));
  // Cut into every page so that none is whole.
  for (int page = 0; page < 60; ++page) {
    // 8192 bytes take units 128 to 255 and the next 8128 bytes take units 1 to 127, so unit 0
    // stays free in each page.
    EmsPtr b = 0;
    EmsGetMem(b, 8192);
    EmsPtr c = 0;
    EmsGetMem(c, 8192 - 64);  // every page keeps one unit at its start
    ASSERT_EQ(ems_test::Offset(c), 1);
  }
  ASSERT_EQ(Table().size(), 60u);
  EmsPtr big = 0;
  // 16400 bytes need a whole page and one unit more. The units are there, but no page is whole;
  // the request for 64 bytes below still fits into one of them.
  EmsGetMem(big, 16400);
  EXPECT_EQ(big, 0u) << "no whole page: no room, no error";
  EmsPtr small = 0;
  EmsGetMem(small, 64);
  EXPECT_NE(small, 0u);
  EXPECT_TRUE(errors.empty());
}

class EmsFullTableTest : public EmsTest {
 protected:
  EmsFullTableTest() : EmsTest(140) {}  // 136 usable pages
};

TEST_F(EmsFullTableTest, AFullTableLosesTheFreedSpaceAndNothingElse) {
  ASSERT_TRUE(EmsHeapInit(0));
  EmsPtr big = 0;
  EmsGetMem(big, 20000);
  ASSERT_NE(big, 0u);
  // Neighbouring one-unit blocks in a page are handed out downwards, so freeing every second one
  // leaves pieces that cannot merge. The 16384 pieces are more than the table can hold.
  std::vector<EmsPtr> blocks(128 * 256);  // 128 pages of one-unit blocks
  for (EmsPtr& b : blocks) {
    EmsGetMem(b, 64);
    ASSERT_NE(b, 0u);
  }
  ASSERT_LT(FreeBlockCount, 10);
  // Every second block freed stands alone: one entry each, until the table is full.
  for (std::size_t i = 0; i < blocks.size(); i += 2) EmsFreeMem(blocks[i], 64);
  EXPECT_EQ(FreeBlockCount, FreeTableSize);
  EXPECT_TRUE(errors.empty()) << "no error: the space is lost silently";
  // The last even index is the last block the loop freed, when the table was already full, so its
  // entry must be missing.
  const EmsPtr lost = blocks[blocks.size() - 2];
  const Entry lostEntry{ems_test::Offset(lost), ems_test::Page(lost), 1, ems_test::Handle(lost)};
  std::vector<Entry> table = Table();
  EXPECT_EQ(std::count(table.begin(), table.end(), lostEntry), 0);
  // A two-page free needs a new entry for its first page: nothing is freed.
  EmsFreeMem(big, 20000);
  EXPECT_EQ(Table(), table);
  // A free that merges needs no new entry and still works.
  EmsFreeMem(blocks[1], 64);
  EXPECT_EQ(FreeBlockCount, FreeTableSize - 1) << "two neighbours and the block became one";
  EXPECT_TRUE(errors.empty());
}

// ---- Hooks -------------------------------------------------------------------------

EmsPtr victim = 0;
uint16_t victimSize = 0;
int hookCalls = 0;
uint16_t hookSize = 0;
uint8_t hookAnswer = 0;
// Starts as a non-null value, so that the null found later must come from the call inside the
// hook.
uint8_t* addressInHook = reinterpret_cast<uint8_t*>(1);

// Stands in for a program's hook: it notes the size, tries to address a block, which must be
// refused with an error, and frees the victim if there is one. Freeing is allowed here although
// addressing is not. The victim is cleared so that a second call cannot free it twice.
uint8_t FullHook(uint16_t size) {
  ++hookCalls;
  hookSize = size;
  addressInHook = EmsAddress(0x01000000);  // the frame shows the table now
  if (victim != 0) {
    EmsFreeMem(victim, victimSize);
    victim = 0;
  }
  return hookAnswer;
}

class EmsHookTest : public EmsTest {
 protected:
  // 12 pages leave 8 data pages, and the eight requests of 16384 bytes take them all, so any
  // further request finds the heap full. The counters are globals and have to be reset for each
  // test.
  EmsHookTest() : EmsTest(12) {  // 8 data pages
    hookCalls = 0;
    victim = 0;
    EmsHeapFullHook = FullHook;
    EXPECT_TRUE(EmsHeapInit(0));
    for (EmsPtr& b : pages) EmsGetMem(b, 16384);
  }
  EmsPtr pages[8] = {};
};

TEST_F(EmsHookTest, TheFullHookDecides) {
  struct Case {
    uint8_t Answer;
    bool FreesOne;
    bool Got;
    std::vector<uint16_t> Errors;
  };
  // Try-again comes last because it frees pages[3] and gives its page to the new block; the other
  // rows need the heap to stay full.
  const Case cases[] = {
      {EmsFullFail, false, false, {EmsFullHookFailed}},
      {EmsFullGiveUp, false, false, {}},
      {7, false, false, {}},  // no answer of the three: no block
      {EmsFullTryAgain, true, true, {}},
  };
  for (const Case& c : cases) {
    errors.clear();
    hookCalls = 0;
    hookAnswer = c.Answer;
    if (c.FreesOne) {
      victim = pages[3];
      victimSize = 16384;
    }
    EmsPtr block = 0;
    EmsGetMem(block, 100);
    EXPECT_EQ(block != 0, c.Got) << int{c.Answer};
    EXPECT_EQ(hookCalls, 1) << int{c.Answer};
    EXPECT_EQ(hookSize, 128) << "the rounded size";
    EXPECT_EQ(addressInHook, nullptr);
    // The first error is from the address call inside the hook. Any error caused by the hook's
    // answer follows it.
    std::vector<uint16_t> expected = {EmsInFullHook};
    expected.insert(expected.end(), c.Errors.begin(), c.Errors.end());
    EXPECT_EQ(errors, expected) << int{c.Answer};
    EXPECT_FALSE(InHeapFullHook);
    if (c.Got) {
      EXPECT_EQ(ems_test::Page(block), ems_test::Page(pages[3]));
      EXPECT_EQ(ems_test::Handle(block), ems_test::Handle(pages[3]));
    }
  }
}

TEST_F(EmsHookTest, WithoutAHookAFullHeapGivesNoBlockAndNoError) {
  EmsHeapFullHook = nullptr;
  EmsPtr block = 5;
  EmsGetMem(block, 64);
  EXPECT_EQ(block, 0u);
  EXPECT_TRUE(errors.empty());
  EmsFreeMem(pages[0], 16384);
  EmsGetMem(block, 64);
  EXPECT_NE(block, 0u);
}

// ---- Errors ----------------------------------------------------------------------------

TEST_F(EmsTest, SwitchingToTheHeapMappingAndBack) {
  MapCallerPages();
  const std::vector<uint8_t> caller = FrameImage();
  struct Case {
    uint8_t Function;
    uint32_t Nth;  // of that function within one EmsGetMem
    uint16_t Error;
  };
  const Case cases[] = {
      {0x47, 1, EmsEnterSaveFailed},
      {0x48, 1, EmsEnterRestoreFailed},
      {0x47, 2, EmsLeaveSaveFailed},
      {0x48, 2, EmsLeaveRestoreFailed},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(EmsHeapInit(0));
    errors.clear();
    fault.FailEmsFunction(c.Function, c.Nth, 0x80);
    EmsPtr block = 0;
    EmsGetMem(block, 64);
    EXPECT_EQ(errors, std::vector<uint16_t>{c.Error});
    fault.ClearFaults();
    // The caller never keeps the table in its frame, but where the manager
    // refused to put the caller's mapping back (103).
    if (c.Error != EmsLeaveRestoreFailed) {
      EXPECT_EQ(FrameImage(), caller) << c.Error;
    }
    // The heap is never locked out of its table: the next allocation and
    // free work, and leave the caller its own frame (after a 103, the
    // mapping it had before the refused switch, kept saved until now).
    errors.clear();
    EmsGetMem(block, 64);
    EXPECT_TRUE(errors.empty()) << c.Error;
    EXPECT_NE(block, 0u) << c.Error;
    EXPECT_EQ(FrameImage(), caller) << c.Error;
    if (block != 0) EmsFreeMem(block, 64);
    EXPECT_TRUE(errors.empty()) << c.Error;
    EXPECT_EQ(FrameImage(), caller) << c.Error;
    EmsHeapExit();
    EXPECT_EQ(FrameImage(), caller) << "the exit puts the caller's mapping back last";
    EXPECT_EQ(Manager().FreePages(), 60) << c.Error;
  }
}

// The manager refuses the way back of several switches in a row (103 each
// time), then takes it again: the caller's mapping saved before the first
// refusal is the one it gets back, every allocation and free meanwhile
// finds the table, and the blocks are the ones the table handed out.
TEST_F(EmsTest, RefusedWaysBackKeepTheCallersMappingUntilOneSucceeds) {
  MapCallerPages();
  const std::vector<uint8_t> caller = FrameImage();
  ASSERT_TRUE(EmsHeapInit(0));
  errors.clear();
  // 48h in each allocation: the table shown, then the caller's mapping
  // back, which is refused in the first three.
  std::vector<EmsPtr> blocks(4, 0);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i < 3) fault.FailEmsFunction(0x48, 2, 0x80);
    EmsGetMem(blocks[i], EmsPageBytes);
    fault.ClearFaults();
  }
  EXPECT_EQ(errors, std::vector<uint16_t>(3, EmsLeaveRestoreFailed));
  EXPECT_EQ(FrameImage(), caller);
  std::sort(blocks.begin(), blocks.end());
  EXPECT_EQ(std::adjacent_find(blocks.begin(), blocks.end()), blocks.end()) << "four blocks";
  EXPECT_NE(blocks.front(), 0u);
  errors.clear();
  for (const EmsPtr block : blocks) EmsFreeMem(block, EmsPageBytes);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(FrameImage(), caller);
  EXPECT_EQ(FreeBlockCount, 56);  // every data page whole again
  EmsHeapExit();
  EXPECT_EQ(FrameImage(), caller);
  EXPECT_EQ(Manager().FreePages(), 60);
}

// A switch to the table and back that fails while blocks are mapped in (an
// engine call's page areas): the block addressed after it is its own, never
// the table that the frame may still show.
TEST_F(EmsTest, ABlockAddressedAfterAFailedSwitchIsTheBlock) {
  // In one allocation: 47h the caller's mapping saved, 48h the table
  // shown; 47h the table saved, 48h the caller's mapping back (also the
  // fallback after a failed 48h or 47h). 0: none fails.
  struct Case {
    uint32_t Nth47;
    uint32_t Nth48;
    bool Keep48Failing;  // the fallback's 48h fails too
    uint16_t Error;
  };
  const Case cases[] = {
      {0, 1, false, EmsEnterRestoreFailed}, {0, 1, true, EmsEnterRestoreFailed},
      {2, 0, false, EmsLeaveSaveFailed},    {2, 2, false, EmsLeaveSaveFailed},
      {0, 2, false, EmsLeaveRestoreFailed},
  };
  for (const Case& c : cases) {
    // Labels the rows where the fallback fails too: 48h keeps failing, or both the second 47h and
    // the second 48h fail, which makes the product non-zero.
    SCOPED_TRACE(std::to_string(c.Error) +
                 (c.Keep48Failing || c.Nth47 * c.Nth48 != 0 ? ", the fallback fails" : ""));
    ASSERT_TRUE(EmsHeapInit(0));
    EmsPtr marked = 0;
    EmsGetMem(marked, 2436);
    // The context is saved before the block is mapped in, so that restoring it at the end undoes
    // this pass's mappings before the exit.
    const uint8_t context = SaveEmsContext();
    uint8_t* at = EmsAddress(marked);
    ASSERT_NE(at, nullptr);
    std::memset(at, 0x5A, 2436);
    errors.clear();
    fault.FailEmsFunction(0x47, c.Nth47, 0x80);
    fault.FailEmsFunction(0x48, c.Nth48, 0x80, c.Keep48Failing);
    EmsPtr block = 0;
    EmsGetMem(block, 64);
    fault.ClearFaults();
    ASSERT_FALSE(errors.empty());
    // Just the first error is compared, because a failing fallback may report more after it.
    EXPECT_EQ(errors.front(), c.Error);
    // The address must be asked for again, since the switch may have changed what the frame shows.
    // If the heap trusted its old frame record, it could return a pointer into the table and the
    // 0x5A bytes would not be there.
    at = EmsAddress(marked);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(std::count(at, at + 2436, 0x5A), 2436) << "the block's own bytes";
    RestoreEmsContext(context);
    EmsHeapExit();
    EXPECT_EQ(Manager().FreePages(), 64);
  }
}

TEST_F(EmsTest, AnErrorEndsTheProgramWithItsNumber) {
  ASSERT_TRUE(EmsHeapInit(0));
  struct Case {
    EmsErrorHookFunction Hook;
    int ExitCode;
    std::string Output;
  };
  // Without a hook the message is printed and the program ends with 240. A hook that returns true
  // ends it the same way but silently; one that returns false lets the call return, so the body's
  // own 7 becomes the exit code.
  const Case cases[] = {
      {nullptr, 240, "\nEMSHeap: error 120\n"},
      {[](uint16_t) { return true; }, 240, ""},
      {[](uint16_t) { return false; }, 7, ""},  // goes on: the body ends normally
  };
  for (const Case& c : cases) {
    EmsErrorHook = c.Hook;
    ::testing::internal::CaptureStdout();
    const int code = platform::RunProgram([] {
      EmsPtr block = 0;
      // 40000 is above the limit of 32768 bytes, which raises the error without needing a full
      // heap or a fault.
      EmsGetMem(block, 40000);
      return 7;
    });
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.Output);
    EXPECT_EQ(code, c.ExitCode);
  }
}

}  // namespace
