// The engine with page buffers in expanded memory: the pool's set-up and
// release, every public operation giving its caller the page frame back as
// it found it, the busy refusal, and an expanded-memory error inside a call,
// which ends the program with exit code 240 unless the error hook lets the
// call go on.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "emsheap/ems_heap.h"
#include "emsheap/ems_mapping.h"
#include "isam/caller_mapping.h"
#include "isam/dialog_file.h"
#include "isam/engine_state.h"
#include "isam/index_page.h"
#include "isam/isam.h"
#include "isam/page_pool.h"
#include "platform/doubles/memory_console.h"
#include "platform/host/host_program.h"
#include "platform/runtime.h"
#include "tests/isam/ems_buffers_support.h"
#include "tests/isam/fileblock_test_support.h"
#include "tests/isam/key_test_support.h"

namespace isam_test {
namespace {

constexpr uint32_t DescriptorBytes = (sizeof(PageBuffer) + 7) / 8 * 8;
constexpr uint32_t HeapBufferCost = 2440 + DescriptorBytes;

std::vector<uint16_t> emsErrors;
bool NoteEmsError(uint16_t error) {
  emsErrors.push_back(error);
  return false;
}

// An engine started anew with its buffers placed as a test asks, on a
// station whose manager also holds four pages of a caller that shows them
// in the frame.
class EmsEngineTest : public FileBlockEngineTest {
 protected:
  EmsEngineTest() {
    BTExitIsam();
    emsErrors.clear();
  }
  ~EmsEngineTest() override {
    EmsErrorHook = nullptr;
    faults.ClearFaults();
    StopEngine();
  }

  // Data pages of the EMSHeap all whole again (with EmsSpread: every room
  // free again): nothing of the pool is left.
  static bool HeapAllWhole() {
    if (Spread()) return FreeBlockCount == spreadFillers.FreeEntries;
    int pages = 0;
    for (int i = 1; i <= DataHandles; ++i) pages += HandleEntry(i).Pages;
    return FreeBlockCount == pages;
  }
  static bool NoContextHeld() {
    for (int i = 1; i <= DataHandles; ++i) {
      if (HandleEntry(i).MapSaved) return false;
    }
    return Engine.SavedEmsMap == NoEmsMap;
  }
  int BuffersInEms() const {
    int n = 0;
    PageBuffer* b = Engine.PoolHead;
    for (uint16_t i = 0; i < Engine.PoolCount; ++i, b = b->Next) n += b->InEms;
    return n;
  }

  // What a station leaves that stopped in the middle of a journaled change
  // (splits on two levels) of a fileblock built as FB is: its index file with
  // the first changed pages, and the journal in its dialog file. FB is built.
  void CrashedChange(const JournaledChange& change, std::vector<uint8_t>& crashedIndex,
                     std::vector<uint8_t>& journal) {
    Build("FB", ContentsOf(change));
    Build("CR", ContentsOf(change));
    {
      CrashedSession crashed(dir.Path());
      IsamFileBlock* cr = nullptr;
      BTOpenFileBlock(cr, DosName("CR"), false, false, true, false);
      ASSERT_TRUE(IsamOK) << IsamError;
      // The journal and the first two changed pages are written; the rest is lost.
      crashed.Faults().PowerLoss(8);
      RunChange(cr, change);
    }
    ASSERT_TRUE(isamcheck::ReadFileBytes(HostName("CR.IX"), crashedIndex));
    ASSERT_TRUE(isamcheck::ReadFileBytes(HostName("CR.DIA"), journal));
    ASSERT_GT(journal.size(), 100u) << "page records to replay";
    ASSERT_FALSE(TakeSnapshot(HostName("CR")) == TakeSnapshot(HostName("FB")))
        << "the stop left changed pages";
  }

  CallerFrame caller;
};

TEST_F(EmsEngineTest, ThePoolPlacesExpandedMemoryBuffersFirst) {
  ASSERT_TRUE(EmsHeapInit(0));
  const uint32_t heapSize = Heap().MemAvail();
  struct Case {
    const char* Name;
    int32_t KeepFree;
    uint16_t EmsBuffers;
    uint32_t InEms;
    uint32_t InHeap;
  };
  const Case cases[] = {
      {"none asked for", MinimalPool, 0, 0, 8},
      {"three, the heap tops up to 8", MinimalPool, 3, 3, 5},
      {"eight", MinimalPool, 8, 8, 0},
      {"twenty: the minimal pool takes nothing from the heap", MinimalPool, 20, 20, 0},
      {"twenty, then the heap as far as it goes", 0, 20, 20,
       (heapSize - 20 * DescriptorBytes) / HeapBufferCost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const int32_t result = BTInitIsam(NetNone, c.KeepFree, c.EmsBuffers);
    ASSERT_TRUE(IsamOK) << IsamError;
    EXPECT_EQ(static_cast<uint32_t>(result) >> 16, c.InEms);
    EXPECT_EQ(static_cast<uint32_t>(result) & 0xFFFF, c.InHeap);
    EXPECT_EQ(Engine.PoolUsesEms, c.InEms > 0);
    EXPECT_EQ(BuffersInEms(), static_cast<int>(c.InEms));
    // The first buffer made, the ring's oldest, is one in expanded memory.
    EXPECT_EQ(Engine.PoolHead->InEms, c.InEms > 0);
    EXPECT_TRUE(caller.Unchanged());
    EXPECT_TRUE(NoContextHeld());
    BTExitIsam();
    ASSERT_TRUE(IsamOK) << IsamError;
    EXPECT_TRUE(HeapAllWhole()) << "every page area given back";
    EXPECT_EQ(Heap().MemAvail(), heapSize);
    EXPECT_TRUE(caller.Unchanged());
    EXPECT_TRUE(NoContextHeld());
  }
}

TEST_F(EmsEngineTest, AnInactiveHeapGivesNoBuffers) {
  EXPECT_EQ(BTInitIsam(NetNone, MinimalPool, 8), 8);
  EXPECT_FALSE(Engine.PoolUsesEms);
  EXPECT_TRUE(caller.Unchanged());
}

uint8_t FailingFullHook(uint16_t) {
  return EmsFullFail;
}

TEST_F(EmsEngineTest, AFullEmsHeapEndsThePhaseWithoutError) {
  ASSERT_TRUE(EmsHeapInit(0));
  // Leave room for five page areas only.
  int usable = 0;
  for (int i = 1; i <= DataHandles; ++i) usable += HandleEntry(i).Pages;
  for (int i = 0; i < usable - 1; ++i) {
    EmsPtr b = 0;
    EmsGetMem(b, EmsPageBytes);
  }
  EmsPtr b = 0;
  EmsGetMem(b, EmsPageBytes - 5 * 39 * EmsGranule);
  EmsErrorHook = NoteEmsError;
  EmsHeapFullHook = FailingFullHook;  // would make a failed allocation error 121
  const int32_t result = BTInitIsam(NetNone, MinimalPool, 8);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(result, (5 << 16) | 3);
  EXPECT_TRUE(emsErrors.empty()) << "the full hook is suspended during the set-up";
  EXPECT_EQ(EmsHeapFullHook, &FailingFullHook) << "and put back";
  EmsHeapFullHook = nullptr;
}

TEST_F(EmsEngineTest, APoolTooSmallGivesItsExpandedMemoryBack) {
  ASSERT_TRUE(EmsHeapInit(0));
  // The heap holds the descriptors of 5 buffers only.
  const uint32_t keepFree = Heap().MemAvail() - 5 * DescriptorBytes - 8;
  const int32_t result = BTInitIsam(NetNone, static_cast<int32_t>(keepFree), 8);
  EXPECT_EQ(IsamError, IsamPoolTooSmall);
  EXPECT_EQ(static_cast<uint32_t>(result) >> 16, 5u);
  EXPECT_FALSE(Engine.EngineReady);
  EXPECT_TRUE(HeapAllWhole());
  EXPECT_TRUE(caller.Unchanged());
  EXPECT_TRUE(NoContextHeld());
}

// The manager cannot put the caller's mapping back at the end of an
// allocation (error 103, which the hook lets pass): the frame still shows
// the heap's table, and the page area just allocated must still be made
// ready in its own page, not in the table: every buffer placed in expanded
// memory finds its descriptor through its page area, and changes through
// it reach the index. The heap keeps the mapping it could not put back
// for its next switch: the allocations that follow work, and the pool gets
// all its buffers.
TEST_F(EmsEngineTest, AnAllocationThatCannotGiveTheFrameBackLeavesTheTableAlone) {
  ASSERT_TRUE(EmsHeapInit(0));
  // The first free block of the table: 78 units at the start of a page, room
  // for two page areas in the page that the first of them maps in.
  EmsPtr rest = 0;
  EmsGetMem(rest, (256 - 78) * EmsGranule);
  ASSERT_NE(rest, 0u);
  EmsErrorHook = NoteEmsError;
  // The engine ends while the hook still lets errors pass.
  struct EndWithTheHook {
    ~EndWithTheHook() {
      if (Engine.EngineReady) BTExitIsam();
    }
  } endFirst;
  // 48h: the heap mapping in, the caller's back (first area); the heap
  // mapping in, the caller's back (second area): refused.
  faults.FailEmsFunction(0x48, 4, 0x80);
  const int32_t result = BTInitIsam(NetNone, MinimalPool, 8);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(static_cast<uint32_t>(result) >> 16, 8u);
  EXPECT_EQ(emsErrors, std::vector<uint16_t>{EmsLeaveRestoreFailed});
  EXPECT_TRUE(caller.Unchanged());
  PageBuffer* b = Engine.PoolHead;
  for (uint16_t i = 0; i < Engine.PoolCount; ++i, b = b->Next) {
    if (!b->InEms) continue;
    uint8_t* const area = PageAddress(b);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(BufferOfPage(area), b) << "the back reference lies in the page area";
    EXPECT_EQ(PageEntryCount(area), 0) << "and the area is zeroed";
  }
  RestoreCallerMapping();  // no call's completion step ran
  EXPECT_TRUE(caller.Unchanged());
  // Changes all over the key pass through every buffer.
  Build("FB", OneKeyContents(500));
  IsamFileBlock* fb = Open("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  for (int i = 1; i <= 500; i += 5) {
    char text[16];
    std::snprintf(text, sizeof text, "K%05da", i);
    BTAddKey(fb, 1, 1000 + i, text);
  }
  ASSERT_TRUE(IsamOK) << IsamError;
  BTClearKey(fb, 1);
  EXPECT_EQ(WalkKey(fb, 1).Entries.size(), 600u);
  BTCloseFileBlock(fb);
  EXPECT_TRUE(IsamOK) << IsamError;
  EXPECT_TRUE(caller.Unchanged());
  BTExitIsam();
  EXPECT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(emsErrors, std::vector<uint16_t>{EmsLeaveRestoreFailed}) << "every free worked";
  EXPECT_TRUE(HeapAllWhole());
  EXPECT_TRUE(caller.Unchanged());
}

// The manager refuses to put the caller's mapping back at the end of a call
// (error 112, which the hook lets pass): the frame shows the engine's pages
// after that call. The engine keeps the mapping it saved, and the next call
// gives it back: the caller finds its own pages again, and what it then
// writes into its frame reaches none of the engine's page areas.
TEST_F(EmsEngineTest, ACallWhoseRestoreIsRefusedGivesTheFrameBackAtTheNextCall) {
  Build("FB", OneKeyContents(300));
  for (Placement p : {Placement::Ems, Placement::EmsSpread}) {
    SCOPED_TRACE(NameOf(p));
    StartEngineWith(p);
    IsamFileBlock* fb = Open("FB");
    ASSERT_NE(fb, nullptr) << IsamError;
    EmsErrorHook = NoteEmsError;
    emsErrors.clear();
    BTClearKey(fb, 1);
    faults.FailEmsFunction(0x48, 1, 0x80);  // the restore at the call's end
    int32_t refNr = 0;
    IsamKeyStr text;
    BTNextKey(fb, 1, refNr, text);
    EXPECT_TRUE(IsamOK) << IsamError;
    EXPECT_EQ(text.Str(), "K00001");
    faults.ClearFaults();
    ASSERT_EQ(emsErrors, std::vector<uint16_t>{EmsContextRestoreFailed});
    EXPECT_FALSE(caller.Unchanged()) << "the engine's pages are in the frame";
    // The rest of the walk, call by call.
    EXPECT_EQ(WalkKey(fb, 1).Entries.size(), 299u);
    EXPECT_TRUE(caller.Unchanged());
    EXPECT_TRUE(NoContextHeld());
    // The caller writes all over its frame.
    std::memset(CallerFrame::Frame(), 0xEE, platform::EmsFrameSize);
    BTClearKey(fb, 1);
    const WalkResult walk = WalkKey(fb, 1);
    EXPECT_EQ(walk.Entries.size(), 300u);
    EXPECT_EQ(walk.EndError, IsamNoMoreKeys);
    BTCloseFileBlock(fb);
    EXPECT_TRUE(IsamOK) << IsamError;
    EXPECT_TRUE(FillersIntact());
    EXPECT_EQ(emsErrors.size(), 1u);
    EmsErrorHook = nullptr;
    StopEngine();
    caller = CallerFrame();
  }
}

// Every public operation, one after the other on a fileblock of two keys;
// after each the caller's frame is as it was and no context is held.
TEST_F(EmsEngineTest, EveryCallGivesTheCallerItsFrameBack) {
  isamcheck::FileBlockContents contents = OneKeyContents(300);
  contents.Layout.Keys.push_back({30, true});
  contents.Keys.resize(2);
  for (int i = 1; i <= 300; ++i) contents.Keys[1].Items.push_back({"SAME", i});
  contents.Dialog = isamcheck::DialogContent::Idle;
  Build("FB", contents);
  for (Placement p : {Placement::Ems, Placement::EmsSpread, Placement::Mixed}) {
    SCOPED_TRACE(NameOf(p));
    StartEngineWith(p);
    ASSERT_TRUE(caller.Unchanged()) << "BTInitIsam";
    IsamFileBlock* fb = nullptr;
    int32_t refNr = 0;
    IsamKeyStr text;
    std::vector<uint8_t> record(40);
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"BTOpenFileBlock",
         [&] { BTOpenFileBlock(fb, DosName("FB"), false, false, false, false); }},
        {"BTUsedKeys", [&] { EXPECT_EQ(BTUsedKeys(fb, 1), 300); }},
        {"BTClearKey", [&] { BTClearKey(fb, 2); }},
        {"BTNextKey", [&] { BTNextKey(fb, 2, refNr, text); }},
        {"BTGetRec", [&] { BTGetRec(fb, 7, record, false); }},
        {"BTGetRecNoLock", [&] { BTGetRecNoLock(fb, 8, record); }},
        {"BTPutRec", [&] { BTPutRec(fb, 8, record, false); }},
        {"BTAddKey",
         [&] {
           for (int i = 0; i < 200; ++i) BTAddKey(fb, 1, 1000 + i, "N" + std::to_string(i));
         }},
        {"BTDeleteKey",
         [&] {
           for (int i = 1; i <= 250; ++i) {
             char t[16];
             std::snprintf(t, sizeof t, "K%05d", i);
             BTDeleteKey(fb, 1, i, t);
           }
         }},
        {"BTAddKey present",
         [&] {
           BTAddKey(fb, 1, 300, "K00300");
           EXPECT_EQ(IsamError, IsamEntryPresent);
           ResetIsamStatus();
         }},
        {"BTLockAllOpenFileBlocks", [] { BTLockAllOpenFileBlocks(); }},
        {"BTUnlockAllOpenFileBlocks", [] { BTUnlockAllOpenFileBlocks(); }},
        {"BTCloseFileBlock", [&] { BTCloseFileBlock(fb); }},
        {"BTOpenFileBlock again, with the dialog file",
         [&] { BTOpenFileBlock(fb, DosName("FB"), false, false, true, false); }},
        {"BTAddKey, journaled",
         [&] {
           for (int i = 0; i < 40; ++i) BTAddKey(fb, 2, 2000 + i, "SAME");
         }},
        {"BTNextKey walk",
         [&] {
           BTClearKey(fb, 1);
           EXPECT_EQ(WalkKey(fb, 1).Entries.size(), 250u);
           BTClearKey(fb, 2);
           EXPECT_EQ(WalkKey(fb, 2).Entries.size(), 340u);
           ResetIsamStatus();
         }},
        {"BTExitIsam with the fileblock open", [] { BTExitIsam(); }},
    };
    for (const auto& [name, call] : calls) {
      call();
      EXPECT_TRUE(IsamOK) << name << ": " << IsamError;
      EXPECT_TRUE(caller.Unchanged()) << name;
      EXPECT_TRUE(NoContextHeld()) << name;
      EXPECT_FALSE(Engine.EngineBusy) << name;
    }
    EXPECT_TRUE(HeapAllWhole());
    EmsHeapExit();
    EXPECT_TRUE(caller.Unchanged());
    Build("FB", contents);
  }
}

// What the engine relies on when a split holds a page, its parent, a
// sibling and a new page: four page areas in four different 16 KB pages
// are addressable at once; a fifth takes the physical page of the least
// recently used one.
TEST_F(EmsEngineTest, FourPageAreasStayAddressableAtOnce) {
  Build("FB", OneKeyContents(3000));
  StartEngineWith(Placement::EmsSpread);
  IsamFileBlock* fb = Open("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  uint8_t* held[5] = {};
  for (int i = 0; i < 4; ++i) {
    held[i] = FetchPage(fb, i + 1, 1);
    ASSERT_NE(held[i], nullptr) << IsamError;
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(BufferOfPage(held[i])->PageNr, i + 1) << "held address " << i;
    EXPECT_GT(PageEntryCount(held[i]), 0) << i;
  }
  held[4] = FetchPage(fb, 5, 1);
  ASSERT_NE(held[4], nullptr) << IsamError;
  auto physical = [](const uint8_t* at) { return (at - FrameAddress) / EmsPageBytes; };
  EXPECT_EQ(physical(held[4]), physical(held[0])) << "the least recently used physical page";
  EXPECT_EQ(BufferOfPage(held[4])->PageNr, 5);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(BufferOfPage(held[i])->PageNr, i + 1) << i;
  RestoreCallerMapping();  // no call's completion step ran
  EXPECT_TRUE(caller.Unchanged());
  BTCloseFileBlock(fb);
  EXPECT_TRUE(IsamOK) << IsamError;
}

// A replay at open, its pages in expanded memory, gives the caller its frame back.
TEST_F(EmsEngineTest, AReplayAtOpenGivesTheCallerItsFrameBack) {
  const JournaledChange& change = JournaledChanges()[0];
  Build("FB", ContentsOf(change));
  const IndexSnapshot before = TakeSnapshot(HostName("FB"));
  {
    CrashedSession crashed(dir.Path());
    IsamFileBlock* fb = nullptr;
    BTOpenFileBlock(fb, DosName("FB"), false, false, true, false);
    ASSERT_TRUE(IsamOK) << IsamError;
    crashed.Faults().PowerLoss(3);
    RunChange(fb, change);
  }
  std::vector<uint8_t> journal;
  ASSERT_TRUE(isamcheck::ReadFileBytes(HostName("FB.DIA"), journal));
  ASSERT_GT(journal.size(), 1u) << "records to replay";
  UseServices(faults);
  StartEngineWith(Placement::EmsSpread);
  IsamFileBlock* fb = Open("FB", false, true);
  ASSERT_NE(fb, nullptr) << IsamError;
  EXPECT_TRUE(caller.Unchanged());
  EXPECT_TRUE(NoContextHeld());
  BTCloseFileBlock(fb);
  EXPECT_TRUE(IsamOK) << IsamError;
  EXPECT_TRUE(TakeSnapshot(HostName("FB")) == before);
}

int16_t busyAnswer = 0;
IsamFileBlock* busyFileBlock = nullptr;
bool AskTheEngineAgain(uint16_t error) {
  emsErrors.push_back(error);
  (void)BTUsedKeys(busyFileBlock, 1);
  busyAnswer = IsamError;
  return false;  // go on
}

// ---- Shared fileblocks -------------------------------------------------------------

// What another station wrote into a file this station holds open: the bytes
// replace the file's in place (the station's handle stays on the same file).
void Overwrite(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

int BuffersOfKey(const IsamFileBlock* fb, int16_t key) {
  int n = 0;
  PageBuffer* b = Engine.PoolHead;
  for (uint16_t i = 0; i < Engine.PoolCount; ++i, b = b->Next) {
    n += b->Owner == fb && b->KeyNr == key;
  }
  return n;
}

// A shared fileblock whose pages lie in expanded memory: when the station
// table says another station changed key 1, the station drops its pages of
// key 1 (and only those) and reads the other station's pages.
TEST_F(EmsEngineTest, ASharedFileBlockReadsAgainWhatAnotherStationChanged) {
  auto twoKeys = [](const char* key1Format) {
    isamcheck::FileBlockContents c = OneKeyContents(300);
    c.Layout.Keys.push_back({12, false});
    c.Keys.resize(2);
    c.Keys[0].Items = NumberedItems(300, key1Format);
    c.Keys[1].Items = NumberedItems(300);
    return c;
  };
  Build("FB", twoKeys("K%05d"));
  Build("NEW", twoKeys("X%05d"));  // the same trees, other texts in key 1
  std::vector<uint8_t> changedIndex;
  ASSERT_TRUE(isamcheck::ReadFileBytes(HostName("NEW.IX"), changedIndex));
  StartEngineWith(Placement::EmsSpread, NetDos);
  IsamFileBlock* fb = nullptr;
  BTOpenFileBlock(fb, DosName("FB"), false, false, false, true);
  ASSERT_TRUE(IsamOK) << IsamError;
  ASSERT_NE(fb->LockState, nullptr);
  BTClearKey(fb, 1);
  EXPECT_EQ(WalkKey(fb, 1, 290).Entries.back().KeyText, "K00290");
  BTClearKey(fb, 2);
  EXPECT_EQ(WalkKey(fb, 2, 10).Entries.back().KeyText, "K00010");
  ASSERT_GT(BuffersOfKey(fb, 1), 0);
  ASSERT_GT(BuffersOfKey(fb, 2), 0);
  EXPECT_TRUE(caller.Unchanged());

  // The other station rewrote key 1's pages and told this station so: key 1
  // and "something changed" in this station's slot.
  Overwrite(HostName("FB.IX"), changedIndex);
  std::vector<uint8_t> dialog;
  ASSERT_TRUE(isamcheck::ReadFileBytes(HostName("FB.DIA"), dialog));
  const size_t slot = static_cast<size_t>(StationTableOffset) +
                      size_t{fb->LockState->UserNr} * fb->LockState->SlotLen;
  ASSERT_LT(slot, dialog.size());
  dialog[slot] = (1 << 1) | (1 << 3);
  Overwrite(HostName("FB.DIA"), dialog);

  EXPECT_EQ(BTUsedKeys(fb, 2), 300);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(BuffersOfKey(fb, 1), 0) << "the pages of key 1 are dropped";
  EXPECT_GT(BuffersOfKey(fb, 2), 0) << "those of key 2 are kept";
  EXPECT_TRUE(caller.Unchanged());
  EXPECT_TRUE(NoContextHeld());
  const WalkResult key1 = WalkKey(fb, 1);
  ASSERT_EQ(key1.Entries.size(), 300u);
  EXPECT_EQ(key1.Entries.front().KeyText, "X00001");
  EXPECT_EQ(key1.Entries.back().KeyText, "X00300");
  EXPECT_EQ(WalkKey(fb, 2).Entries.size(), 290u) << "key 2 goes on from its position";
  EXPECT_TRUE(caller.Unchanged());
  EXPECT_TRUE(NoContextHeld());
  BTCloseFileBlock(fb);
  EXPECT_TRUE(IsamOK) << IsamError;
  EXPECT_TRUE(caller.Unchanged());
}

// A station that stopped in the middle of a journaled change left its
// journal in the dialog file in place of the station table: the next call
// of this station, its pages in expanded memory, replays the journal as it
// rebuilds the table, and the index is as before the change. When a page
// cannot be mapped during the replay and the error hook lets that pass,
// the hook's own call meanwhile is refused as busy, the call fails, and
// the next call replays the journal again.
TEST_F(EmsEngineTest, ALostStationTableIsRebuiltWithTheReplayInExpandedMemory) {
  for (const bool mapFails : {false, true}) {
    SCOPED_TRACE(mapFails ? "a page cannot be mapped once" : "the replay goes through");
    const JournaledChange& change = JournaledChanges()[1];
    std::vector<uint8_t> crashedIndex;
    std::vector<uint8_t> journal;
    CrashedChange(change, crashedIndex, journal);
    const IndexSnapshot before = TakeSnapshot(HostName("FB"));
    ASSERT_TRUE(before.Ok) << before.Error;

    UseServices(faults);
    StartEngineWith(Placement::EmsSpread, NetDos);
    IsamFileBlock* fb = nullptr;
    BTOpenFileBlock(fb, DosName("FB"), false, false, false, true);
    ASSERT_TRUE(IsamOK) << IsamError;
    BTClearKey(fb, 1);
    ASSERT_EQ(WalkKey(fb, 1).Entries.size(), static_cast<size_t>(change.Entries));
    ASSERT_GT(BuffersOfKey(fb, 1), 0);
    Overwrite(HostName("FB.IX"), crashedIndex);
    Overwrite(HostName("FB.DIA"), journal);

    if (mapFails) {
      busyFileBlock = fb;
      busyAnswer = 0;
      emsErrors.clear();
      EmsErrorHook = AskTheEngineAgain;
      faults.FailEmsFunction(0x44, 1, 0x80);
      (void)BTUsedKeys(fb, 1);
      EXPECT_EQ(IsamError, IsamReplayFailed);
      EXPECT_EQ(emsErrors, std::vector<uint16_t>{EmsMapOnePage});
      EXPECT_EQ(busyAnswer, IsamBusy) << "a call while the replay runs";
      EXPECT_FALSE(Engine.EngineBusy);
      EXPECT_TRUE(caller.Unchanged());
      EXPECT_TRUE(NoContextHeld());
      EmsErrorHook = NoteEmsError;
    }
    EXPECT_EQ(BTUsedKeys(fb, 1), change.Entries);
    ASSERT_TRUE(IsamOK) << IsamError;
    EXPECT_TRUE(caller.Unchanged());
    EXPECT_TRUE(NoContextHeld());
    EXPECT_TRUE(TakeSnapshot(HostName("FB")) == before) << "the journal is replayed";
    std::vector<uint8_t> table;
    ASSERT_TRUE(isamcheck::ReadFileBytes(HostName("FB.DIA"), table));
    ASSERT_GE(table.size(), 3u);
    EXPECT_EQ(table[1] | table[2] << 8, TableMarker) << "and the table rebuilt";
    BTClearKey(fb, 1);
    const WalkResult walk = WalkKey(fb, 1);
    EXPECT_EQ(walk.Entries.size(), static_cast<size_t>(change.Entries));
    EXPECT_EQ(walk.EndError, IsamNoMoreKeys);
    EXPECT_TRUE(caller.Unchanged());
    EXPECT_TRUE(NoContextHeld());
    BTCloseFileBlock(fb);
    EXPECT_TRUE(IsamOK) << IsamError;
    EXPECT_TRUE(TakeSnapshot(HostName("FB")) == before);
    EmsErrorHook = nullptr;
    StopEngine();
  }
}

// ---- Errors inside a call ---------------------------------------------------------

TEST_F(EmsEngineTest, AGoOnHookFailsTheCallAndRefusesReentry) {
  Build("FB", OneKeyContents(3000));
  StartEngineWith(Placement::EmsSpread);
  IsamFileBlock* fb = Open("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  BTClearKey(fb, 1);
  busyFileBlock = fb;
  EmsErrorHook = AskTheEngineAgain;
  // The next page that must be mapped in: the manager refuses.
  faults.FailEmsFunction(0x44, 1, 0x80);
  WalkResult walk = WalkKey(fb, 1);
  EXPECT_EQ(walk.EndError, IsamEmsFailed);
  EXPECT_EQ(emsErrors, std::vector<uint16_t>{EmsMapOnePage});
  EXPECT_EQ(busyAnswer, IsamBusy) << "a call while another is in progress";
  EXPECT_TRUE(caller.Unchanged());
  EXPECT_TRUE(NoContextHeld());
  // The engine goes on: the walk from the start finds every entry.
  EmsErrorHook = NoteEmsError;
  BTClearKey(fb, 1);
  walk = WalkKey(fb, 1);
  EXPECT_EQ(walk.EndError, IsamNoMoreKeys);
  EXPECT_EQ(walk.Entries.size(), 3000u);
  EXPECT_EQ(emsErrors.size(), 1u);
  // A context that cannot be saved: the call changes nothing in the frame.
  BTClearKey(fb, 1);
  faults.FailEmsFunction(0x47, 1, 0x80);
  int32_t refNr = 0;
  IsamKeyStr text;
  BTNextKey(fb, 1, refNr, text);
  EXPECT_EQ(IsamError, IsamEmsFailed);
  EXPECT_EQ(emsErrors.back(), EmsContextSaveFailed);
  EXPECT_TRUE(caller.Unchanged());
  BTCloseFileBlock(fb);
  EXPECT_TRUE(IsamOK) << IsamError;
}

int16_t exitAnswer = 0;
bool EndTheEngineFromTheHook(uint16_t error) {
  emsErrors.push_back(error);
  BTExitIsam();
  exitAnswer = IsamError;
  return false;  // go on
}

// An error hook that tries to end the engine in the middle of a call: the
// call in progress still holds its fileblock and page buffers, so the end is
// refused as busy, and the call and the engine go on.
TEST_F(EmsEngineTest, AHookCannotEndTheEngineInTheMiddleOfACall) {
  Build("FB", OneKeyContents(3000));
  StartEngineWith(Placement::EmsSpread);
  IsamFileBlock* fb = Open("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  BTClearKey(fb, 1);
  EmsErrorHook = EndTheEngineFromTheHook;
  faults.FailEmsFunction(0x44, 1, 0x80);
  WalkResult walk = WalkKey(fb, 1);
  EXPECT_EQ(walk.EndError, IsamEmsFailed);
  EXPECT_EQ(emsErrors, std::vector<uint16_t>{EmsMapOnePage});
  EXPECT_EQ(exitAnswer, IsamBusy);
  ASSERT_TRUE(Engine.EngineReady);
  EXPECT_TRUE(caller.Unchanged());
  EXPECT_TRUE(NoContextHeld());
  EmsErrorHook = NoteEmsError;
  BTClearKey(fb, 1);
  walk = WalkKey(fb, 1);
  EXPECT_EQ(walk.EndError, IsamNoMoreKeys);
  EXPECT_EQ(walk.Entries.size(), 3000u);
  BTCloseFileBlock(fb);
  EXPECT_TRUE(IsamOK) << IsamError;
}

int16_t closeAnswer = 0;
IsamFileBlock* closingFileBlock = nullptr;
bool CloseFromTheHook(uint16_t error) {
  emsErrors.push_back(error);
  BTCloseFileBlock(closingFileBlock);
  closeAnswer = IsamError;
  return false;  // go on
}

// The same while BTExitIsam closes the fileblocks: the hook's own close of
// the fileblock being closed is refused as busy, and the engine stays up
// with the fileblock open, its changes not lost, until a later BTExitIsam.
TEST_F(EmsEngineTest, AHookCannotCloseWhatBTExitIsamIsClosing) {
  Build("FB", OneKeyContents(3000));
  StartEngineWith(Placement::EmsSpread);
  IsamFileBlock* fb = Open("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  for (int i = 1; i <= 3000; i += 300) {
    char text[16];
    std::snprintf(text, sizeof text, "K%05da", i);
    BTAddKey(fb, 1, 5000 + i, text);
  }
  ASSERT_TRUE(IsamOK) << IsamError;
  closingFileBlock = fb;
  EmsErrorHook = CloseFromTheHook;
  faults.FailEmsFunction(0x44, 1, 0x80);
  BTExitIsam();
  EXPECT_EQ(IsamError, IsamEmsFailed);
  EXPECT_EQ(emsErrors, std::vector<uint16_t>{EmsMapOnePage});
  EXPECT_EQ(closeAnswer, IsamBusy);
  ASSERT_TRUE(Engine.EngineReady);
  EXPECT_FALSE(Engine.EngineBusy);
  EXPECT_TRUE(caller.Unchanged());
  EXPECT_TRUE(NoContextHeld());
  EmsErrorHook = NoteEmsError;
  BTClearKey(fb, 1);
  EXPECT_EQ(WalkKey(fb, 1).Entries.size(), 3010u);
  BTExitIsam();
  EXPECT_TRUE(IsamOK) << IsamError;
  ASSERT_TRUE(BTInitIsam(NetNone, MinimalPool, 0) != 0);
  fb = Open("FB");
  ASSERT_NE(fb, nullptr) << IsamError;
  EXPECT_EQ(BTUsedKeys(fb, 1), 3010);
  BTCloseFileBlock(fb);
  EXPECT_TRUE(IsamOK) << IsamError;
}

// Without an error hook an expanded-memory error inside a call ends the
// program: "EMSHeap: error " and the number, exit code 240. The exit chain
// still runs whole: the engine's exit hook closes the fileblock (writing its
// changed pages when the manager answers again), and the EMSHeap's gives
// every page back, also when the closing meets the error again.
TEST(EmsEngineEnd, AnErrorInsideACallEndsTheProgramWith240) {
  for (const bool persistent : {false, true}) {
    SCOPED_TRACE(persistent ? "the manager keeps refusing" : "one refusal");
    TempDir dir;
    ASSERT_TRUE(isamcheck::LoadFileBlock(dir / "FB", OneKeyContents(3000)).Ok);
    platform::HostOptions options;
    options.Drives['C'] = dir.Path();
    options.DrivesFromEnvironment = false;
    options.ExpandedMemory.FromEnvironment = false;
    options.ExpandedMemory.Pages = 64;
    platform::HostPlatform host(options);
    platform::FaultPlatform faults(host);
    ForgetEngineState();
    platform::SetServices(&faults);
    bool reachedTheEnd = false;
    ::testing::internal::CaptureStdout();
    const int code = platform::RunProgram([&] {
      StartEmsHeapModule();
      StartIsamModule();
      StartEngineWith(Placement::EmsSpread);
      IsamFileBlock* fb = nullptr;
      BTOpenFileBlock(fb, "C:\\FB", false, false, false, false);
      if (!IsamOK) return 1;
      for (int i = 0; i < 50; ++i) BTAddKey(fb, 1, 5000 + i, "NEW" + std::to_string(i));
      if (!IsamOK) return 2;
      faults.FailEmsFunction(0x44, 1, 0x80, persistent);
      BTClearKey(fb, 1);
      (void)WalkKey(fb, 1);
      reachedTheEnd = true;
      return 0;
    });
    const std::string out = ::testing::internal::GetCapturedStdout();
    faults.ClearFaults();
    EXPECT_EQ(code, EmsHeapExitCode);
    EXPECT_FALSE(reachedTheEnd);
    EXPECT_TRUE(out.starts_with("\nEMSHeap: error 145\n")) << out;
    EXPECT_EQ(host.ExpandedMemory()->FreePages(), 64) << "every page given back";
    EXPECT_FALSE(EmsHeapActive);
    EXPECT_EQ(Engine.OpenFileBlocks == nullptr, !persistent) << "the exit hook closed it";
    ForgetEngineState();
    if (!persistent) {
      // What the exit hook wrote: the 50 new entries are in the index.
      ASSERT_EQ(BTInitIsam(NetNone, MinimalPool, 0), 8);
      IsamFileBlock* fb = nullptr;
      BTOpenFileBlock(fb, "C:\\FB", false, false, false, false);
      ASSERT_TRUE(IsamOK) << IsamError;
      EXPECT_EQ(BTUsedKeys(fb, 1), 3050);
      BTCloseFileBlock(fb);
      BTExitIsam();
    }
    ForgetEngineState();
    platform::SetServices(nullptr);
  }
}

// The program stops with changed pages in expanded memory; as the engine's
// exit hook writes them, the manager refuses a page and the error hook lets
// that pass, but its own close of the fileblock being closed is refused as
// busy. The EMSHeap still gives every page back.
TEST(EmsEngineEnd, AHookCannotCloseWhatTheExitHookIsClosing) {
  TempDir dir;
  ASSERT_TRUE(isamcheck::LoadFileBlock(dir / "FB", OneKeyContents(3000)).Ok);
  platform::HostOptions options;
  options.Drives['C'] = dir.Path();
  options.DrivesFromEnvironment = false;
  options.ExpandedMemory.FromEnvironment = false;
  options.ExpandedMemory.Pages = 64;
  platform::HostPlatform host(options);
  platform::FaultPlatform faults(host);
  ForgetEngineState();
  platform::SetServices(&faults);
  emsErrors.clear();
  closeAnswer = 0;
  const int code = platform::RunProgram([&] {
    StartEmsHeapModule();
    StartIsamModule();
    StartEngineWith(Placement::EmsSpread);
    BTOpenFileBlock(closingFileBlock, "C:\\FB", false, false, false, false);
    if (!IsamOK) return 1;
    for (int i = 0; i < 50; ++i) BTAddKey(closingFileBlock, 1, 5000 + i, "NEW" + std::to_string(i));
    if (!IsamOK) return 2;
    EmsErrorHook = CloseFromTheHook;
    faults.FailEmsFunction(0x44, 1, 0x80);
    platform::Halt(3);
  });
  EmsErrorHook = nullptr;
  faults.ClearFaults();
  EXPECT_EQ(code, 3);
  EXPECT_EQ(emsErrors, std::vector<uint16_t>{EmsMapOnePage});
  EXPECT_EQ(closeAnswer, IsamBusy);
  EXPECT_EQ(host.ExpandedMemory()->FreePages(), 64) << "every page given back";
  ForgetEngineState();
  platform::SetServices(nullptr);
}

}  // namespace
}  // namespace isam_test
