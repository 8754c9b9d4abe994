#include "isam/page_pool.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "emsheap/ems_heap.h"
#include "emsheap/ems_mapping.h"
#include "isam/caller_mapping.h"
#include "isam/dialog_file.h"
#include "isam/dos_file.h"
#include "isam/engine_state.h"
#include "isam/headers.h"
#include "isam/slots.h"
#include "isam/status.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t RoundToGranule(uint32_t size) {
  return (size + platform::Heap::Granule - 1) / platform::Heap::Granule * platform::Heap::Granule;
}

// What a buffer costs in the heap, as the free heap is compared with it.
constexpr uint32_t DescriptorCost = RoundToGranule(sizeof(PageBuffer));
constexpr uint32_t HeapAreaCost = RoundToGranule(PageAreaBlock);

void StoreBackReference(uint8_t* area, PageBuffer* buffer) {
  std::memcpy(area + PageBackRefOffset, &buffer, sizeof buffer);
}

// Creates a descriptor for a page area and links it into the ring as the
// Prev of PoolHead (between the oldest but one and the oldest). Answers
// false, with nothing created, when the heap holds no descriptor.
bool AddBuffer(uint8_t* area, bool inEms, uint32_t emsBlock) {
  void* block = nullptr;
  if (!platform::TryGetMem(sizeof(PageBuffer), block)) return false;
  auto* buffer = new (block) PageBuffer{};
  buffer->Storage = inEms ? nullptr : area;
  buffer->EmsBlock = emsBlock;
  buffer->InEms = inEms;
  if (Engine.PoolHead == nullptr) {
    buffer->Next = buffer;
    buffer->Prev = buffer;
    Engine.PoolHead = buffer;
  } else {
    buffer->Next = Engine.PoolHead;
    buffer->Prev = Engine.PoolHead->Prev;
    Engine.PoolHead->Prev->Next = buffer;
    Engine.PoolHead->Prev = buffer;
  }
  ++Engine.PoolCount;
  if (area != nullptr) {
    std::memset(area, 0, PageBackRefOffset);
    StoreBackReference(area, buffer);
  }
  return true;
}

// The expanded-memory phase: buffers whose page areas are blocks of the
// EMSHeap, up to EmsBuffers of them, as long as the heap holds their
// descriptors. The heap's full hook is suspended meanwhile, so that a full
// EMSHeap simply gives no block.
// REQUIRES: the caller's mapping is held (BTInitIsam).
void PlaceEmsBuffers(int64_t KeepFree, uint16_t EmsBuffers) {
  const platform::Heap& heap = platform::Services().GetHeap();
  const EmsHeapFullHookFunction fullHook = EmsHeapFullHook;
  EmsHeapFullHook = nullptr;
  while (heap.MemAvail() > KeepFree + DescriptorCost && heap.MaxAvail() >= sizeof(PageBuffer) &&
         Engine.PoolCount < EmsBuffers) {
    EmsPtr block = 0;
    EmsGetMem(block, PageAreaBlock);
    if (block == 0) break;
    uint8_t* const area = EmsAddress(block);
    if (area == nullptr || !AddBuffer(area, true, block)) {
      EmsFreeMem(block, PageAreaBlock);
      break;
    }
  }
  EmsHeapFullHook = fullHook;
}

void PlaceHeapBuffers(int64_t KeepFree, bool minimal) {
  const platform::Heap& heap = platform::Services().GetHeap();
  const uint32_t target =
      minimal ? (Engine.PoolCount < MinimalPoolBuffers ? MinimalPoolBuffers : Engine.PoolCount)
              : LargestPool;
  while (heap.MemAvail() >= KeepFree + HeapAreaCost + DescriptorCost &&
         heap.MaxAvail() >= PageAreaBlock && Engine.PoolCount < target) {
    void* area = nullptr;
    if (!platform::TryGetMem(PageAreaBlock, area)) return;
    if (heap.MaxAvail() < sizeof(PageBuffer) || !AddBuffer(static_cast<uint8_t*>(area), false, 0)) {
      platform::ReleaseMem(PageAreaBlock, area);
      return;
    }
  }
}

}  // namespace

int32_t InitPagePool(int32_t KeepFree, uint16_t EmsBuffers) {
  Engine.PoolCount = 0;
  Engine.PoolHead = nullptr;
  const bool minimal = KeepFree >= MinimalPool;
  if (minimal) KeepFree -= MinimalPool;
  // Buffers in expanded memory come first.
  if (EmsBuffers > 0) PlaceEmsBuffers(KeepFree, EmsBuffers);
  const uint16_t inEms = Engine.PoolCount;
  PlaceHeapBuffers(KeepFree, minimal);
  const auto inHeap = static_cast<uint16_t>(Engine.PoolCount - inEms);
  const auto result = static_cast<int32_t>((static_cast<uint32_t>(inEms) << 16) | inHeap);
  if (Engine.PoolCount < MinimalPoolBuffers) {
    FreePagePool();
    Fail(IsamPoolTooSmall);
  }
  return result;
}

void FreePagePool() {
  if (Engine.PoolHead == nullptr) return;
  PageBuffer* buffer = Engine.PoolHead->Prev;
  for (;;) {
    PageBuffer* const prev = buffer->Prev;
    const bool last = buffer == Engine.PoolHead;
    if (buffer->InEms) {
      EmsFreeMem(buffer->EmsBlock, PageAreaBlock);
    } else {
      platform::ReleaseMem(PageAreaBlock, buffer->Storage);
    }
    buffer->Owner = nullptr;
    buffer->Dirty = false;
    platform::ReleaseMem(sizeof(PageBuffer), buffer);
    if (last) break;
    buffer = prev;
  }
  Engine.PoolHead = nullptr;
  Engine.PoolCount = 0;
}

PageBuffer* BufferOfPage(const uint8_t* area) {
  PageBuffer* buffer = nullptr;
  std::memcpy(&buffer, area + PageBackRefOffset, sizeof buffer);
  return buffer;
}

namespace {

IsamKeyDesc& KeyOf(const PageBuffer* b) {
  return *b->Owner->KeyDescs[b->KeyNr];
}

// Whether the page read into a buffer can be held in working form: at most
// 62 entries (the check comes before unpacking, which moves that many).
bool EntryCountFits(const uint8_t* page) {
  return PageEntryCount(page) <= PageCapacity;
}

// Whether every key text of the unpacked page fits the key's length.
bool TextsFit(const uint8_t* page, uint8_t keyLength) {
  const int count = PageEntryCount(page);
  for (int i = 1; i <= count; ++i) {
    if (EntryTextLength(page, i) > keyLength) return false;
  }
  return true;
}

void Bind(PageBuffer* b, IsamFileBlock* fb, int32_t pageNr, int16_t keyNr) {
  b->Owner = fb;
  b->PageNr = pageNr;
  b->KeyNr = keyNr;
  b->Dirty = false;
  MakeMostRecent(b);
}

void Unbind(PageBuffer* b) {
  b->Owner = nullptr;
  b->Dirty = false;
}

// The write-ahead rule: before a page whose before-image waits in the dialog
// file is overwritten in the index file, the dialog file is flushed (when it
// is flushed at all: a fileblock not shared on a network). Answers IsamOK.
bool FlushJournalBefore(const PageBuffer* b) {
  const IsamFileBlock* const fb = b->Owner;
  if (!fb->DialogActive || !FlushesThrough(fb) || !b->Journaled) return true;
  FlushDialog(b->Owner, true);  // keeps appending after a reopen
  if (!IsamOK) return false;
  ClearJournaledMarks();
  return true;
}

// Makes the victim ready to take another page: written when dirty, then
// free (its area may hold the packed image of its old page). Answers false,
// the victim unchanged, when the write failed.
bool ClearVictim(PageBuffer* victim) {
  if (victim->Owner != nullptr && victim->Dirty) {
    uint8_t* const page = PageAddress(victim);
    if (page == nullptr) return false;
    WritePage(page, true);
    if (!IsamOK) return false;
  }
  Unbind(victim);
  return true;
}

}  // namespace

uint8_t* PageAddress(PageBuffer* b) {
  if (!b->InEms) return b->Storage;
  // The first page access of a call in expanded memory saves the caller's
  // mapping; LeaveOperation puts it back.
  if (Engine.PoolUsesEms && !HoldCallerMapping()) return nullptr;
  uint8_t* const area = EmsAddress(b->EmsBlock);
  if (area == nullptr) Fail(IsamEmsFailed);
  return area;
}

void MakeMostRecent(PageBuffer* b) {
  if (b == Engine.PoolHead->Next) return;
  if (b == Engine.PoolHead) {
    // The ring stays as it is: the old head, whose Next is the most recent
    // buffer, becomes the most recent itself.
    Engine.PoolHead = Engine.PoolHead->Prev;
    return;
  }
  b->Prev->Next = b->Next;
  b->Next->Prev = b->Prev;
  b->Next = Engine.PoolHead->Next;
  b->Prev = Engine.PoolHead;
  Engine.PoolHead->Next->Prev = b;
  Engine.PoolHead->Next = b;
}

uint8_t* FetchPage(IsamFileBlock* fb, int32_t pageNr, int16_t keyNr) {
  PageBuffer* b = Engine.PoolHead->Next;
  for (uint16_t i = 0; i < Engine.PoolCount; ++i, b = b->Next) {
    if (b->PageNr == pageNr && b->Owner == fb && b->KeyNr == keyNr) {
      MakeMostRecent(b);
      return PageAddress(b);
    }
  }
  const IsamKeyDesc& d = *fb->KeyDescs[keyNr];
  int32_t pos = 0;
  if (pageNr < 1 || pageNr > d.SlotCount || !SlotOffset(fb, keyNr, pageNr, pos)) {
    Fail(IsamPageNrDamaged);
    return nullptr;
  }
  PageBuffer* const victim = Engine.PoolHead;
  if (!ClearVictim(victim)) return nullptr;
  uint8_t* const page = PageAddress(victim);
  if (page == nullptr) return nullptr;
  ReadAt(fb->IndexFile, pos, std::span(page, static_cast<size_t>(d.SlotSize)));
  if (!IsamOK) return nullptr;
  if (!EntryCountFits(page)) {
    Fail(IsamPageDamaged);
    return nullptr;
  }
  UnpackPage(page, d.KeyLength);
  if (!TextsFit(page, d.KeyLength)) {
    Fail(IsamPageDamaged);
    return nullptr;
  }
  Bind(victim, fb, pageNr, keyNr);
  return page;
}

uint8_t* NewPage(IsamFileBlock* fb, int32_t& pageNr, int16_t keyNr) {
  ResetIsamStatus();
  PageBuffer* const victim = Engine.PoolHead;
  if (!ClearVictim(victim)) return nullptr;
  // The area is reached before the slot is taken, so that a failure takes nothing.
  uint8_t* const page = PageAddress(victim);
  if (page == nullptr) return nullptr;
  int32_t n = 0;
  AllocSlot(fb, keyNr, n);
  if (!IsamOK) return nullptr;
  pageNr = n;
  Bind(victim, fb, n, keyNr);
  return page;
}

void MarkPageDirty(uint8_t* page) {
  BufferOfPage(page)->Dirty = true;
}

void WritePage(uint8_t* page, bool leavePacked) {
  PageBuffer* const b = BufferOfPage(page);
  IsamFileBlock* const fb = b->Owner;
  const IsamKeyDesc& d = KeyOf(b);
  if (!FlushJournalBefore(b)) return;
  const int count = PageEntryCount(page);
  int32_t pos = 0;
  if (count > PageCapacity) return Fail(IsamPageDamaged);
  if (!SlotOffset(fb, b->KeyNr, b->PageNr, pos)) return Fail(IsamPageNrDamaged);
  b->Dirty = false;
  PackPage(page, d.KeyLength);
  WriteAt(fb->IndexFile, pos,
          std::span<const uint8_t>(page, DiskEntryOffset(count + 1, d.KeyLength)));
  if (!IsamOK) {
    // The page stays the one correct copy of its contents.
    UnpackPage(page, d.KeyLength);
    b->Dirty = true;
    return;
  }
  if (!leavePacked) UnpackPage(page, d.KeyLength);
}

void JournalPage(uint8_t* page) {
  PageBuffer* const b = BufferOfPage(page);
  WritePageRecord(b->Owner->DialogFile, b->KeyNr, b->PageNr, KeyOf(b).KeyLength, page);
  if (IsamOK) b->Journaled = true;
}

void FreePage(uint8_t*& page) {
  PageBuffer* const b = BufferOfPage(page);
  if (!FlushJournalBefore(b)) return;
  FreeSlot(b->Owner, b->KeyNr, b->PageNr);
  Unbind(b);
  SinkFreeBuffers();
  page = nullptr;
}

void FlushFileBlockPages(IsamFileBlock* fb, bool release) {
  ResetIsamStatus();
  PageBuffer* b = Engine.PoolHead;
  for (uint16_t i = 0; i < Engine.PoolCount; ++i, b = b->Prev) {
    if (b->Owner != fb) continue;
    if (b->Dirty) {
      uint8_t* const page = PageAddress(b);
      if (page == nullptr) return;
      WritePage(page, release);
      if (!IsamOK) return;
    }
    if (release) Unbind(b);
  }
  if (release) SinkFreeBuffers();
}

void FlushFileBlock(IsamFileBlock* fb, bool release) {
  FlushFileBlockPages(fb, release);
  if (!IsamOK) return;
  for (int k = 1; k <= fb->KeyCount; ++k) {
    IsamKeyDesc& d = *fb->KeyDescs[k];
    if (!d.HeaderDirty) continue;
    d.HeaderDirty = false;
    d.HeaderChanged = true;
    WriteHeader(fb, k, UpdateMarkSaved);
    if (!IsamOK) {
      d.HeaderDirty = true;  // still to be written
      return;
    }
  }
}

namespace {

template <typename Match>
void Discard(Match match) {
  PageBuffer* b = Engine.PoolHead;
  for (uint16_t i = 0; i < Engine.PoolCount; ++i, b = b->Prev) {
    if (b->Owner != nullptr && match(b)) {
      b->Journaled = false;
      Unbind(b);
    }
  }
}

}  // namespace

void DiscardFileBlockPages(IsamFileBlock* fb) {
  Discard([fb](const PageBuffer* b) { return b->Owner == fb; });
}

void DiscardKeyPages(IsamFileBlock* fb, int16_t keyNr) {
  Discard([fb, keyNr](const PageBuffer* b) { return b->Owner == fb && b->KeyNr == keyNr; });
}

void SinkFreeBuffers() {
  PageBuffer* b = Engine.PoolHead;
  for (uint16_t i = 0; i < Engine.PoolCount; ++i) {
    PageBuffer* const prev = b->Prev;
    if (b->Owner != nullptr) MakeMostRecent(b);
    b = prev;
  }
}

void ClearJournaledMarks() {
  PageBuffer* b = Engine.PoolHead;
  for (uint16_t i = 0; i < Engine.PoolCount; ++i, b = b->Next) b->Journaled = false;
}
