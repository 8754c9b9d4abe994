#include "emsheap/ems_heap.h"

#include <cstring>
#include <string>

#include "emsheap/ems_driver.h"
#include "platform/platform.h"
#include "platform/runtime.h"

bool EmsHeapActive = false;
uint16_t FrameSegment = 0;
uint8_t* FrameAddress = nullptr;
uint16_t FreeBlockCount = 0;
EmsErrorHookFunction EmsErrorHook = nullptr;
EmsHeapFullHookFunction EmsHeapFullHook = nullptr;
bool InHeapFullHook = false;
uint16_t FramePages[FramePageCount] = {};
uint8_t FrameLru = InitialFrameLru;

namespace {

constexpr int HandleEntries = DataHandles + 2;  // -1 .. 8
constexpr int TableEntry = -1;                  // first 16 KB of the table, the spare page
constexpr int TableRestEntry = 0;               // the other 48 KB
constexpr uint16_t TableRestPages = 3;
constexpr uint16_t UnitsPerPage = EmsPageBytes / EmsGranule;
constexpr uint32_t EntryBytes = 4;
static_assert(FreeTableSize * EntryBytes <= FramePageCount * EmsPageBytes);
static_assert(UnitsPerPage == 256);

EmsHandleEntry handles[HandleEntries];

platform::ExitProcedure previousExitProc = nullptr;
bool exitHookInstalled = false;

// One FreeTable entry as the heap works with it; the table holds it in 4 bytes.
struct FreeBlock {
  uint8_t Offset;  // 64-byte units from the page start
  uint8_t Page;    // logical page of the handle
  uint16_t Units;  // 1 .. 256
  uint8_t Handle;  // handle index 1 .. 8
};

uint8_t* EntryBytesAt(uint16_t k) {
  return FrameAddress + (k - 1) * EntryBytes;
}

FreeBlock ReadEntry(uint16_t k) {
  const uint8_t* e = EntryBytesAt(k);
  return FreeBlock{e[0], e[1], static_cast<uint16_t>(e[2] + 1), e[3]};
}

void WriteEntry(uint16_t k, const FreeBlock& block) {
  uint8_t* e = EntryBytesAt(k);
  e[0] = block.Offset;
  e[1] = block.Page;
  e[2] = static_cast<uint8_t>(block.Units - 1);
  e[3] = block.Handle;
}

// Moves the last entry into entry k's place.
void RemoveEntry(uint16_t k) {
  if (k != FreeBlockCount) std::memcpy(EntryBytesAt(k), EntryBytesAt(FreeBlockCount), EntryBytes);
  --FreeBlockCount;
}

// Answers false, the table unchanged, when it is full.
bool AppendEntry(const FreeBlock& block) {
  if (FreeBlockCount == FreeTableSize) return false;
  ++FreeBlockCount;
  WriteEntry(FreeBlockCount, block);
  return true;
}

uint16_t UnitsOf(uint32_t size) {
  return static_cast<uint16_t>((size + EmsGranule - 1) / EmsGranule);
}

uint8_t Byte(EmsPtr p, int i) {
  return static_cast<uint8_t>(p >> (8 * i));
}

EmsPtr MakePtr(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return static_cast<EmsPtr>(b0) | (static_cast<EmsPtr>(b1) << 8) |
         (static_cast<EmsPtr>(b2) << 16) | (static_cast<EmsPtr>(b3) << 24);
}

// The first entry after `start` whose block holds `size` bytes; with
// pageStart only blocks at the start of a page count. 0 when none does.
uint16_t FindFreeBlock(uint32_t size, uint16_t start, bool pageStart) {
  const uint16_t need = UnitsOf(size);
  for (uint16_t k = static_cast<uint16_t>(start + 1); k <= FreeBlockCount && k != 0; ++k) {
    const FreeBlock e = ReadEntry(k);
    if (pageStart && e.Offset != 0) continue;
    if (e.Units >= need) return k;
  }
  return 0;
}

// The entries a block of `size` bytes is cut from: `first` alone for a
// one-page block; for a two-page block a whole free page (`first`) and the
// block at a page start that takes the tail (`tail`). Answers false when
// there is no room.
bool FindFreePair(uint16_t size, uint16_t& first, uint16_t& tail) {
  if (size <= EmsPageBytes) {
    first = FindFreeBlock(size, 0, false);
    return first != 0;
  }
  first = FindFreeBlock(EmsPageBytes, 0, false);
  if (first == 0) return false;
  tail = FindFreeBlock(size - EmsPageBytes, 0, true);
  if (tail == first) tail = FindFreeBlock(size - EmsPageBytes, first, true);
  return tail != 0;
}

EmsPtr CarveBlock(uint16_t size, uint16_t first, uint16_t tail) {
  if (size <= EmsPageBytes) {
    // A one-page block comes from the end of its free block, so the start
    // of a page stays free for the tails of two-page blocks.
    const uint16_t units = static_cast<uint16_t>(size / EmsGranule);
    FreeBlock e = ReadEntry(first);
    const EmsPtr block =
        MakePtr(e.Handle, 0, static_cast<uint8_t>(e.Offset + e.Units - units), e.Page);
    if (e.Units == units) {
      RemoveEntry(first);
    } else {
      e.Units = static_cast<uint16_t>(e.Units - units);
      WriteEntry(first, e);
    }
    return block;
  }
  const FreeBlock f = ReadEntry(first);
  // Removing `first` moves the last entry into its place, which may be the tail.
  if (tail == FreeBlockCount) tail = first;
  RemoveEntry(first);
  FreeBlock t = ReadEntry(tail);
  const EmsPtr block = MakePtr(t.Handle, f.Handle, f.Page, t.Page);
  const uint16_t h = static_cast<uint16_t>((size - EmsPageBytes) / EmsGranule);
  if (t.Units == h) {
    RemoveEntry(tail);
  } else {
    t.Units = static_cast<uint16_t>(t.Units - h);
    t.Offset = static_cast<uint8_t>(t.Offset + h);
    WriteEntry(tail, t);
  }
  return block;
}

// The first entry of handle index `handle`, page `page` for which `match` holds.
template <typename Match>
uint16_t FindNeighbour(uint8_t handle, uint8_t page, Match match) {
  for (uint16_t k = 1; k <= FreeBlockCount; ++k) {
    const FreeBlock e = ReadEntry(k);
    if (e.Handle == handle && e.Page == page && match(e)) return k;
  }
  return 0;
}

// Records the free one-page block at unit `start` of page `page` of handle
// index `handle`, merged with the free blocks that touch it.
void FreeOnePage(uint8_t handle, uint8_t page, uint16_t start, uint16_t units) {
  const uint16_t end = static_cast<uint16_t>(start + units);
  uint16_t after = 0;
  if (end < UnitsPerPage) {
    after = FindNeighbour(handle, page, [end](const FreeBlock& e) { return e.Offset == end; });
    if (after != 0) {
      FreeBlock e = ReadEntry(after);
      e.Units = static_cast<uint16_t>(e.Units + units);
      e.Offset = static_cast<uint8_t>(e.Offset - units);
      WriteEntry(after, e);
    }
  }
  if (start > 0) {
    const uint16_t before = FindNeighbour(
        handle, page, [start](const FreeBlock& e) { return e.Offset + e.Units == start; });
    if (before != 0) {
      FreeBlock e = ReadEntry(before);
      e.Units = static_cast<uint16_t>(e.Units + (after != 0 ? ReadEntry(after).Units : units));
      WriteEntry(before, e);
      if (after != 0) RemoveEntry(after);
      return;
    }
  }
  if (after != 0) return;
  // A full table loses the space: it stays allocated for good.
  (void)AppendEntry(FreeBlock{static_cast<uint8_t>(start), page, units, handle});
}

void ResetFrameState() {
  for (uint16_t& page : FramePages) page = 0;
  FrameLru = InitialFrameLru;
}

// The caller's mapping could not be put back: the frame shows the table, or
// something between it and the caller's pages. None of the data pages
// FramePages names can be trusted to be there, so that the next EmsAddress
// maps its page in instead of handing out an address in the table.
void ForgetFramePages() {
  for (uint16_t& page : FramePages) page = 0;
}

// Puts the caller's mapping saved under the table's entry back, and with it
// the frame state of its save. Answers whether the manager restored it.
bool CallerMappingBack() {
  EmsHandleEntry& table = HandleEntry(TableEntry);
  if (!EmsRestoreMap(table.Handle)) return false;
  table.MapSaved = false;
  std::memcpy(FramePages, table.SavedFramePages, sizeof FramePages);
  FrameLru = table.SavedFrameLru;
  return true;
}

// Shows the table in the frame: the heap mapping saved under the second
// table entry, or, when a refused save (102) left none there, the table's
// four pages mapped in one by one.
bool ShowTable() {
  EmsHandleEntry& tableRest = HandleEntry(TableRestEntry);
  if (!tableRest.MapSaved) {
    if (!EmsMapPage(0, 0, HandleEntry(TableEntry).Handle)) return false;
    for (uint8_t p = 1; p < FramePageCount; ++p) {
      if (!EmsMapPage(p, p - 1, tableRest.Handle)) return false;
    }
    return true;
  }
  if (!EmsRestoreMap(tableRest.Handle)) return false;
  tableRest.MapSaved = false;
  return true;
}

}  // namespace

EmsHandleEntry& HandleEntry(int index) {
  return handles[index - FirstHandleEntry];
}

void ReportEmsError(uint16_t number) {
  if (EmsErrorHook != nullptr) {
    if (EmsErrorHook(number)) platform::Halt(EmsHeapExitCode);
    return;
  }
  platform::WriteProgramLine("");
  platform::WriteProgramLine(EmsErrorText + std::to_string(number));
  platform::Halt(EmsHeapExitCode);
}

void ReleaseEmsHandles(int n) {
  auto release = [](int i) {
    EmsHandleEntry& entry = HandleEntry(i);
    if (entry.MapSaved) {
      (void)EmsRestoreMap(entry.Handle);
      entry.MapSaved = false;
    }
    (void)EmsDeallocate(entry.Handle);
    entry.Handle = NoEmsHandle;
    entry.Pages = 0;
  };
  // A saved page map is freed only by restoring it, which changes the frame.
  // The frame is to end with the mapping its user had before the heap or the
  // engine changed it: the earliest one saved, which is the lowest mapping
  // context held, else the one under entry -1. Without either, the mapping
  // in the frame now is saved under entry -1 first.
  int last = FirstHandleEntry;
  for (int i = 1; i <= n; ++i) {
    if (HandleEntry(i).MapSaved) {
      last = i;
      break;
    }
  }
  EmsHandleEntry& table = HandleEntry(TableEntry);
  if (last == FirstHandleEntry && !table.MapSaved && n >= TableRestEntry &&
      HandleEntry(TableRestEntry).MapSaved && EmsSaveMap(table.Handle)) {
    table.MapSaved = true;
  }
  for (int i = n; i >= FirstHandleEntry; --i) {
    if (i != last) release(i);
  }
  release(last);
}

bool EmsHeapInit(uint16_t reserve) {
  if (EmsHeapActive) return true;  // the memory is taken once
  if (!EmsInstalled() || EmsVersion() < EmsVersion32) return false;
  const platform::FarPtr frame = EmsPageFrame();
  if (frame == 0) return false;
  uint8_t* const address =
      platform::Services().RealMemory(frame, uint32_t{FramePageCount} * EmsPageBytes);
  if (address == nullptr) return false;
  FrameSegment = static_cast<uint16_t>(frame >> 16);
  FrameAddress = address;

  int16_t usable = static_cast<int16_t>(EmsFreePages() - (reserve + FreeTablePages));
  if (usable < static_cast<int16_t>(MinUsablePages)) return false;
  if (usable > static_cast<int16_t>(MaxUsablePages)) usable = MaxUsablePages;
  // Eight handles of q or q + 1 pages, at most 256 each (one-byte page numbers).
  const uint16_t q = static_cast<uint16_t>(usable / DataHandles);
  const uint16_t r = static_cast<uint16_t>(DataHandles - usable % DataHandles);

  for (EmsHandleEntry& entry : handles) entry = EmsHandleEntry{NoEmsHandle};
  auto allocate = [](int index, uint16_t pages) {
    EmsHandleEntry& entry = HandleEntry(index);
    entry.Handle = EmsAllocate(pages);
    if (entry.Handle == NoEmsHandle) return false;
    entry.Pages = pages;
    entry.MapSaved = false;
    return true;
  };
  if (!allocate(TableEntry, 1)) return false;
  for (int i = TableRestEntry; i <= DataHandles; ++i) {
    const uint16_t pages =
        i == TableRestEntry ? TableRestPages : static_cast<uint16_t>(q + (i > r));
    if (!allocate(i, pages)) {
      ReleaseEmsHandles(i - 1);
      return false;
    }
  }
  auto fail = [] {
    ReleaseEmsHandles(DataHandles);
    return false;
  };
  EmsHandleEntry& table = HandleEntry(TableEntry);
  EmsHandleEntry& tableRest = HandleEntry(TableRestEntry);
  if (!EmsSaveMap(table.Handle)) return fail();  // the caller's mapping
  table.MapSaved = true;
  if (!EmsMapPage(0, 0, table.Handle)) return fail();
  for (uint8_t p = 1; p < FramePageCount; ++p) {
    if (!EmsMapPage(p, p - 1, tableRest.Handle)) return fail();
  }
  std::memset(FrameAddress, 0, FreeTableSize * EntryBytes);
  FreeBlockCount = 0;
  for (int i = 1; i <= DataHandles; ++i) {
    for (uint16_t page = 0; page < HandleEntry(i).Pages; ++page) {
      (void)AppendEntry(
          FreeBlock{0, static_cast<uint8_t>(page), UnitsPerPage, static_cast<uint8_t>(i)});
    }
  }
  if (!EmsSaveMap(tableRest.Handle)) return fail();  // the heap mapping
  tableRest.MapSaved = true;
  if (!EmsRestoreMap(table.Handle)) return fail();  // the caller's mapping is back
  table.MapSaved = false;
  ResetFrameState();
  InHeapFullHook = false;
  EmsHeapActive = true;
  return true;
}

void EmsHeapExit() {
  if (exitHookInstalled) {
    platform::SetExitProc(previousExitProc);
    exitHookInstalled = false;
  }
  if (EmsHeapActive) ReleaseEmsHandles(DataHandles);
  EmsHeapActive = false;
}

void StartEmsHeapModule() {
  // A second start while the hook is in the chain must not make the hook
  // its own successor.
  if (!exitHookInstalled) {
    previousExitProc = platform::GetExitProc();
    platform::SetExitProc(EmsHeapExit);
    exitHookInstalled = true;
  }
  (void)EmsHeapInit(0);
}

// The caller's mapping stays saved under the table's entry until a restore
// of it succeeds. A switch back that the manager refused (103) leaves it
// there: the next switch to the table does not save the frame over it, and
// the next switch back gives the caller that mapping, and the frame state
// that went with it; the heap never stays locked out of its own table.
bool EnterHeapMap() {
  if (InHeapFullHook) return true;
  EmsHandleEntry& table = HandleEntry(TableEntry);
  if (!table.MapSaved) {
    if (!EmsSaveMap(table.Handle)) {
      ReportEmsError(EmsEnterSaveFailed);
      return false;
    }
    table.MapSaved = true;
    std::memcpy(table.SavedFramePages, FramePages, sizeof FramePages);
    table.SavedFrameLru = FrameLru;
  }
  if (!ShowTable()) {
    // The caller's mapping is put back (the failed restore may have changed
    // part of the frame) and its save area freed, so that the next switch
    // can save it.
    if (!CallerMappingBack()) ForgetFramePages();
    ReportEmsError(EmsEnterRestoreFailed);
    return false;
  }
  return true;
}

void LeaveHeapMap() {
  if (InHeapFullHook) return;
  EmsHandleEntry& tableRest = HandleEntry(TableRestEntry);
  if (!EmsSaveMap(tableRest.Handle)) {
    // The caller gets its mapping back all the same, never the table; the
    // next switch maps the table's pages in.
    if (!CallerMappingBack()) ForgetFramePages();
    return ReportEmsError(EmsLeaveSaveFailed);
  }
  tableRest.MapSaved = true;
  if (!CallerMappingBack()) {
    ForgetFramePages();
    return ReportEmsError(EmsLeaveRestoreFailed);
  }
}

void EmsGetMem(EmsPtr& block, uint16_t size) {
  block = 0;
  if (!EmsHeapActive) return ReportEmsError(EmsNotActive);
  if (size > EmsLargestBlock) return ReportEmsError(EmsSizeTooLarge);
  if (size == 0) return;
  size = static_cast<uint16_t>(UnitsOf(size) * EmsGranule);
  if (!EnterHeapMap()) return;
  for (;;) {
    uint16_t first = 0;
    uint16_t tail = 0;
    if (FindFreePair(size, first, tail)) {
      block = CarveBlock(size, first, tail);
      break;
    }
    uint8_t answer = EmsFullGiveUp;
    if (EmsHeapFullHook != nullptr) {
      // The hook may free and allocate blocks: the heap mapping is in the frame.
      const bool outer = InHeapFullHook;
      InHeapFullHook = true;
      answer = EmsHeapFullHook(size);
      InHeapFullHook = outer;
    }
    if (answer == EmsFullTryAgain) continue;
    if (answer == EmsFullFail) ReportEmsError(EmsFullHookFailed);
    break;
  }
  LeaveHeapMap();
}

void EmsFreeMem(EmsPtr block, uint16_t size) {
  if (!EmsHeapActive) return ReportEmsError(EmsNotActive);
  if (block == 0) return ReportEmsError(EmsFreeNoBlock);
  if (size > EmsLargestBlock) return ReportEmsError(EmsSizeTooLarge);
  if (size == 0) return;
  if (!EnterHeapMap()) return;
  uint8_t b1 = Byte(block, 1);
  uint8_t b2 = Byte(block, 2);
  uint32_t rest = size;
  if (size > EmsPageBytes) {
    if (b1 == 0) {
      ReportEmsError(EmsFreeNotTwoPage);
      return LeaveHeapMap();
    }
    if (!AppendEntry(FreeBlock{0, b2, UnitsPerPage, b1})) return LeaveHeapMap();
    rest = size - EmsPageBytes;
    b1 = 0;
    b2 = 0;
  }
  if (b1 != 0) {
    ReportEmsError(EmsFreeNotOnePage);
    return LeaveHeapMap();
  }
  FreeOnePage(Byte(block, 0), Byte(block, 3), b2, UnitsOf(rest));
  LeaveHeapMap();
}
