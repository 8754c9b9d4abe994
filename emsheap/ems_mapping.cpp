#include "emsheap/ems_mapping.h"

#include <cstring>

#include "emsheap/ems_driver.h"

namespace {

constexpr int SpareEntry = -1;
constexpr uint8_t LruFieldMask = 0x03;

// The physical page at recency position i: 0 the least recently used, 3 the most.
int LruAt(int i) {
  return (FrameLru >> (2 * (FramePageCount - 1 - i))) & LruFieldMask;
}

int MostRecent() {
  return LruAt(FramePageCount - 1);
}

// The least recently used page becomes the most recent one.
int TakeLeastRecent() {
  const int p = LruAt(0);
  FrameLru = static_cast<uint8_t>((FrameLru << 2) | p);
  return p;
}

bool MapId(int p, uint16_t id) {
  const int entry = id & 0xFF;
  if (entry > DataHandles) return false;  // no page of the heap
  return EmsMapPage(static_cast<uint8_t>(p), id >> 8, HandleEntry(entry).Handle);
}

bool MapSpare(int p) {
  return EmsMapPage(static_cast<uint8_t>(p), 0, HandleEntry(SpareEntry).Handle);
}

// Maps page id x into physical page p and records it; a refusal reports
// `error` and leaves the page recorded as showing none of the heap's pages.
bool Show(int p, uint16_t id, uint16_t error) {
  if (!MapId(p, id)) {
    FramePages[p] = 0;
    ReportEmsError(error);
    return false;
  }
  FramePages[p] = id;
  return true;
}

int Lookup(uint16_t id) {
  for (int i = 0; i < FramePageCount; ++i) {
    if (FramePages[i] == id) return i;
  }
  return -1;
}

uint8_t* PageStart(int p) {
  return FrameAddress + p * EmsPageBytes;
}

// A block over two pages whose pages are both shown, f in pf and s in ps:
// the rearrangement that brings f to E and s to E + 1, and E.
struct Rearrangement {
  enum Kind : uint8_t { None, Swap, Rotate } What;
  int A, B, C;
  int E;
};
constexpr Rearrangement BothShown[FramePageCount][FramePageCount] = {
    // pf = 0
    {{},
     {Rearrangement::None, 0, 0, 0, 0},
     {Rearrangement::Swap, 2, 1, 0, 0},
     {Rearrangement::Swap, 3, 1, 0, 0}},
    // pf = 1
    {{Rearrangement::Swap, 1, 0, 0, 0},
     {},
     {Rearrangement::Rotate, 1, 0, 2, 0},
     {Rearrangement::Swap, 1, 2, 0, 2}},
    // pf = 2
    {{Rearrangement::Rotate, 2, 0, 1, 0},
     {Rearrangement::Swap, 2, 0, 0, 0},
     {},
     {Rearrangement::None, 0, 0, 0, 2}},
    // pf = 3
    {{Rearrangement::Rotate, 3, 0, 1, 0},
     {Rearrangement::Swap, 3, 0, 0, 0},
     {Rearrangement::Swap, 3, 2, 0, 2},
     {}},
};

uint8_t* TwoPageAddress(uint16_t f, uint16_t s) {
  const int pf = Lookup(f);
  const int ps = Lookup(s);
  int e = 0;
  if (pf >= 0 && ps >= 0) {
    const Rearrangement& r = BothShown[pf][ps];
    e = r.E;
    if (r.What == Rearrangement::Swap && !SwapFramePages(r.A, r.B)) return nullptr;
    if (r.What == Rearrangement::Rotate && !RotateFramePages(r.A, r.B, r.C)) return nullptr;
    TouchFramePage(e);
    TouchFramePage(e + 1);
  } else if (ps >= 0) {
    if (ps % 2 == 1) {
      e = ps - 1;
      if (!Show(e, f, EmsMapSecondOfOdd)) return nullptr;
      TouchFramePage(e);
      TouchFramePage(ps);
    } else {
      e = ps;
      if (!Show(e, f, EmsMapFirstOfEven)) return nullptr;
      TouchFramePage(e);
      if (!Show(e + 1, s, EmsMapSecondOfEven)) return nullptr;
      TouchFramePage(e + 1);
    }
  } else if (pf >= 0) {
    e = pf;
    if (pf % 2 == 1) {
      // f moves down one page; the spare empties pf first, so that f is
      // never shown twice.
      if (!MapSpare(pf)) {
        FramePages[pf] = 0;
        ReportEmsError(EmsMapSpare);
        return nullptr;
      }
      FramePages[pf] = 0;
      e = pf - 1;
      if (!Show(e, f, EmsMapFirstOfOdd)) return nullptr;
    }
    TouchFramePage(e);
    if (!Show(e + 1, s, EmsMapSecondPage)) return nullptr;
    TouchFramePage(e + 1);
  } else {
    // The first even page, from the least recently used on, whose partner
    // is not the most recently used page: there always is one.
    const int newest = MostRecent();
    for (int i = 0; i < FramePageCount; ++i) {
      const int p = LruAt(i);
      if (p % 2 == 0 && p + 1 != newest) {
        e = p;
        break;
      }
    }
    TouchFramePage(e);
    if (!Show(e, f, EmsMapFirstOfNew)) return nullptr;
    if (!Show(e + 1, s, EmsMapSecondPage)) return nullptr;
    TouchFramePage(e + 1);
  }
  return PageStart(e);
}

}  // namespace

void TouchFramePage(int p) {
  if (MostRecent() == p) return;
  uint8_t order = 0;
  for (int i = 0; i < FramePageCount; ++i) {
    const int q = LruAt(i);
    if (q != p) order = static_cast<uint8_t>((order << 2) | q);
  }
  FrameLru = static_cast<uint8_t>((order << 2) | p);
}

bool SwapFramePages(int a, int b) {
  const uint16_t pa = FramePages[a];
  const uint16_t pb = FramePages[b];
  if (!MapSpare(a) || !MapId(b, pa) || !MapId(a, pb)) {
    FramePages[a] = 0;
    FramePages[b] = 0;
    ReportEmsError(EmsMapRearrange);
    return false;
  }
  FramePages[a] = pb;
  FramePages[b] = pa;
  return true;
}

bool RotateFramePages(int a, int b, int c) {
  const uint16_t pa = FramePages[a];
  const uint16_t pb = FramePages[b];
  const uint16_t pc = FramePages[c];
  if (!MapSpare(a) || !MapId(b, pa) || !MapId(c, pb) || !MapId(a, pc)) {
    FramePages[a] = 0;
    FramePages[b] = 0;
    FramePages[c] = 0;
    ReportEmsError(EmsMapRearrange);
    return false;
  }
  FramePages[b] = pa;
  FramePages[c] = pb;
  FramePages[a] = pc;
  return true;
}

uint8_t* EmsAddress(EmsPtr block) {
  if (!EmsHeapActive) {
    ReportEmsError(EmsNotActive);
    return nullptr;
  }
  if (InHeapFullHook) {
    ReportEmsError(EmsInFullHook);
    return nullptr;
  }
  const uint8_t b0 = static_cast<uint8_t>(block);
  const uint8_t b1 = static_cast<uint8_t>(block >> 8);
  const uint8_t b2 = static_cast<uint8_t>(block >> 16);
  const uint8_t b3 = static_cast<uint8_t>(block >> 24);
  const auto s = static_cast<uint16_t>(b3 * 256 + b0);
  if (b1 != 0) return TwoPageAddress(static_cast<uint16_t>(b2 * 256 + b1), s);
  int i = Lookup(s);
  if (i >= 0) {
    TouchFramePage(i);
  } else {
    i = TakeLeastRecent();
    if (!Show(i, s, EmsMapOnePage)) return nullptr;
  }
  return PageStart(i) + b2 * EmsGranule;
}

uint8_t SaveEmsContext() {
  if (!EmsHeapActive) {
    ReportEmsError(EmsNotActive);
    return NoEmsContext;
  }
  for (int i = 1; i <= DataHandles; ++i) {
    EmsHandleEntry& entry = HandleEntry(i);
    if (entry.MapSaved) continue;
    if (!EmsSaveMap(entry.Handle)) {
      ReportEmsError(EmsContextSaveFailed);
      return NoEmsContext;
    }
    entry.MapSaved = true;
    std::memcpy(entry.SavedFramePages, FramePages, sizeof FramePages);
    entry.SavedFrameLru = FrameLru;
    return static_cast<uint8_t>(i);
  }
  ReportEmsError(EmsNoContextFree);
  return NoEmsContext;
}

bool RestoreEmsContext(uint8_t n) {
  if (!EmsHeapActive) {
    ReportEmsError(EmsNotActive);
    return false;
  }
  if (n < 1 || n > DataHandles || !HandleEntry(n).MapSaved ||
      !EmsRestoreMap(HandleEntry(n).Handle)) {
    ReportEmsError(EmsContextRestoreFailed);
    return false;
  }
  EmsHandleEntry& entry = HandleEntry(n);
  entry.MapSaved = false;
  std::memcpy(FramePages, entry.SavedFramePages, sizeof FramePages);
  FrameLru = entry.SavedFrameLru;
  return true;
}
