// The program heap: one arena of a fixed size, handed out first-fit in 8-byte
// granules, with the two queries that DOS programs of the time had: the
// largest free block (MaxAvail) and the total free space (MemAvail).
//
// The list builder caps the arena at 102400 bytes; the engine places every
// one of its own structures here (fileblock records, key descriptors, page
// buffers), so its "not enough memory" errors are real and testable.
//
// Blocks carry no header: the size given to FreeMem must be the size given to
// GetMem. Addresses are 8-byte aligned.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

class Heap {
 public:
  static constexpr uint32_t Granule = 8;

  explicit Heap(uint32_t size);
  ~Heap();
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  // Allocates size bytes (rounded up to the granule) from the first free
  // block that holds them. Answers nullptr when none does; size 0 answers nullptr.
  void* GetMem(uint32_t size);
  // Gives a block back. REQUIRES: p came from GetMem(size) (the size rounded
  // to the same granules) and is not yet freed; any other release stops the
  // program with a message.
  void FreeMem(void* p, uint32_t size);

  uint32_t MaxAvail() const;  // size of the largest free block
  uint32_t MemAvail() const;  // sum of all free blocks
  uint32_t Size() const;      // the arena's size

  // True when p lies inside the arena.
  bool Contains(const void* p) const;

 private:
  struct Impl;
  Impl* impl_;
};

// Support routines shared with the engine. TryGetMem allocates only when the
// largest free block of the service table's heap holds size bytes; it stores
// the block's address in p and answers true, else leaves p alone and answers false.
[[nodiscard]] bool TryGetMem(uint16_t size, void*& p);
// Gives a block from TryGetMem back.
void ReleaseMem(uint16_t size, void* p);

}  // namespace platform
