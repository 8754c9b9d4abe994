// The heap keeps its book outside the arena: a map of the free blocks by
// their offset in the arena, neighbours always merged, so that the first fit
// is the first block in the map that is large enough, and a map of the
// blocks handed out, so that a release must name one of them exactly.
// Blocks handed out carry no header; the caller gives the size back with the
// address.
//
// Under AddressSanitizer the free parts of the arena are poisoned, so that a
// use of a block after ReleaseMem is reported at once.
#include "platform/heap.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "platform/platform.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ZENTORIX_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define ZENTORIX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define ZENTORIX_POISON(p, n) ((void)(p), (void)(n))
#define ZENTORIX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace platform {

namespace {

// Rounds up to the granule; 0 when the result does not fit in 32 bits.
uint32_t Granules(uint32_t size) {
  const uint64_t rounded =
      (static_cast<uint64_t>(size) + Heap::Granule - 1) / Heap::Granule * Heap::Granule;
  return rounded > UINT32_MAX ? 0 : static_cast<uint32_t>(rounded);
}

[[noreturn]] void HeapMisuse(const char* what) {
  std::fprintf(stderr, "heap: %s\n", what);
  std::abort();
}

}  // namespace

struct Heap::Impl {
  uint32_t size = 0;  // a multiple of the granule
  std::unique_ptr<uint64_t[]> arena;
  std::map<uint32_t, uint32_t> free;  // offset -> length of each free block
  std::map<uint32_t, uint32_t> used;  // offset -> length of each block handed out

  explicit Impl(uint32_t requested) : size(requested / Granule * Granule) {
    if (size == 0) return;
    arena.reset(new uint64_t[size / sizeof(uint64_t)]);
    free.emplace(0, size);
    ZENTORIX_POISON(arena.get(), size);
  }
  ~Impl() {
    if (arena) ZENTORIX_UNPOISON(arena.get(), size);
  }

  char* Base() const { return reinterpret_cast<char*>(arena.get()); }
};

Heap::Heap(uint32_t size) : impl_(new Impl(size)) {}

Heap::~Heap() {
  delete impl_;
}

void* Heap::GetMem(uint32_t size) {
  const uint32_t length = Granules(size);
  if (length == 0) return nullptr;
  for (auto it = impl_->free.begin(); it != impl_->free.end(); ++it) {
    if (it->second < length) continue;
    const uint32_t offset = it->first;
    const uint32_t rest = it->second - length;
    impl_->free.erase(it);
    if (rest > 0) impl_->free.emplace(offset + length, rest);
    impl_->used.emplace(offset, length);
    char* p = impl_->Base() + offset;
    ZENTORIX_UNPOISON(p, length);
    return p;
  }
  return nullptr;
}

void Heap::FreeMem(void* p, uint32_t size) {
  const uint32_t length = Granules(size);
  if (p == nullptr || length == 0) return;
  if (!Contains(p)) HeapMisuse("FreeMem of an address outside the arena");
  const auto offset = static_cast<uint32_t>(static_cast<char*>(p) - impl_->Base());
  if (offset % Granule != 0 || length > impl_->size - offset) {
    HeapMisuse("FreeMem of a block that was not handed out");
  }
  auto& free = impl_->free;
  auto next = free.lower_bound(offset);
  if (next != free.end() && next->first < offset + length) {
    HeapMisuse("FreeMem of a block that is already free");
  }
  if (next != free.begin()) {
    auto previous = std::prev(next);
    if (previous->first + previous->second > offset) {
      HeapMisuse("FreeMem of a block that is already free");
    }
  }
  // Any other release would give a block still in use to the next GetMem.
  const auto block = impl_->used.find(offset);
  if (block == impl_->used.end()) HeapMisuse("FreeMem of a block that was not handed out");
  if (block->second != length) HeapMisuse("FreeMem with another size than the block's");
  impl_->used.erase(block);
  ZENTORIX_POISON(p, length);
  uint32_t start = offset;
  uint32_t total = length;
  if (next != free.end() && next->first == offset + length) {
    total += next->second;
    next = free.erase(next);
  }
  if (next != free.begin()) {
    auto previous = std::prev(next);
    if (previous->first + previous->second == offset) {
      start = previous->first;
      total += previous->second;
      free.erase(previous);
    }
  }
  free.emplace(start, total);
}

uint32_t Heap::MaxAvail() const {
  uint32_t largest = 0;
  for (const auto& [offset, length] : impl_->free) largest = std::max(largest, length);
  return largest;
}

uint32_t Heap::MemAvail() const {
  uint32_t total = 0;
  for (const auto& [offset, length] : impl_->free) total += length;
  return total;
}

uint32_t Heap::Size() const {
  return impl_->size;
}

bool Heap::Contains(const void* p) const {
  const char* c = static_cast<const char*>(p);
  return impl_->size > 0 && c >= impl_->Base() && c < impl_->Base() + impl_->size;
}

bool TryGetMem(uint16_t size, void*& p) {
  Heap& heap = Services().GetHeap();
  if (heap.MaxAvail() < size) return false;
  p = heap.GetMem(size);  // nullptr for size 0: nothing to hand out
  return true;
}

void ReleaseMem(uint16_t size, void* p) {
  Services().GetHeap().FreeMem(p, size);
}

}  // namespace platform
