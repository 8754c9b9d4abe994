#include "isam/page_pool.h"

#include <cstring>
#include <new>

#include "isam/engine_state.h"
#include "platform/platform.h"

PageBuffer* PoolHead = nullptr;
uint16_t PoolCount = 0;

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
  if (PoolHead == nullptr) {
    buffer->Next = buffer;
    buffer->Prev = buffer;
    PoolHead = buffer;
  } else {
    buffer->Next = PoolHead;
    buffer->Prev = PoolHead->Prev;
    PoolHead->Prev->Next = buffer;
    PoolHead->Prev = buffer;
  }
  ++PoolCount;
  if (area != nullptr) {
    std::memset(area, 0, PageBackRefOffset);
    StoreBackReference(area, buffer);
  }
  return true;
}

void PlaceHeapBuffers(int64_t KeepFree, bool minimal) {
  const platform::Heap& heap = platform::Services().GetHeap();
  const uint32_t target =
      minimal ? (PoolCount < MinimalPoolBuffers ? MinimalPoolBuffers : PoolCount) : LargestPool;
  while (heap.MemAvail() >= KeepFree + HeapAreaCost + DescriptorCost &&
         heap.MaxAvail() >= PageAreaBlock && PoolCount < target) {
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
  PoolCount = 0;
  PoolHead = nullptr;
  const bool minimal = KeepFree >= MinimalPool;
  if (minimal) KeepFree -= MinimalPool;
  // Expanded-memory phase (EmsBuffers > 0): buffers whose page areas are
  // blocks of the EMSHeap come first. An inactive EMSHeap gives no block,
  // and it stays inactive until the expanded-memory support takes a manager
  // into use, so the phase places nothing yet.
  (void)EmsBuffers;
  const uint16_t inEms = PoolCount;
  PlaceHeapBuffers(KeepFree, minimal);
  const auto inHeap = static_cast<uint16_t>(PoolCount - inEms);
  const auto result = static_cast<int32_t>((static_cast<uint32_t>(inEms) << 16) | inHeap);
  if (PoolCount < MinimalPoolBuffers) {
    FreePagePool();
    IsamOK = false;
    IsamError = IsamPoolTooSmall;
  }
  return result;
}

void FreePagePool() {
  if (PoolHead == nullptr) return;
  PageBuffer* buffer = PoolHead->Prev;
  for (;;) {
    PageBuffer* const prev = buffer->Prev;
    const bool last = buffer == PoolHead;
    // Areas in expanded memory go back to the EMSHeap, which is inactive
    // while none can exist.
    if (!buffer->InEms) platform::ReleaseMem(PageAreaBlock, buffer->Storage);
    buffer->Owner = nullptr;
    buffer->Dirty = false;
    platform::ReleaseMem(sizeof(PageBuffer), buffer);
    if (last) break;
    buffer = prev;
  }
  PoolHead = nullptr;
  PoolCount = 0;
}

PageBuffer* BufferOfPage(const uint8_t* area) {
  PageBuffer* buffer = nullptr;
  std::memcpy(&buffer, area + PageBackRefOffset, sizeof buffer);
  return buffer;
}
