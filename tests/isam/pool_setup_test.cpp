// The page buffer pool as its set-up leaves it: the ring, the page areas
// with their back references, and the release.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "isam/engine_state.h"
#include "isam/page_pool.h"
#include "tests/isam/engine_test_support.h"

namespace isam_test {
namespace {

TEST_F(EngineTest, PoolRingAfterSetUp) {
  const uint32_t freeBefore = Heap().MemAvail();
  ASSERT_EQ(InitPagePool(MinimalPool, 0), 8);
  ASSERT_TRUE(IsamOK);
  ASSERT_NE(Engine.PoolHead, nullptr);

  // Following Next from PoolHead visits every buffer once and ends at
  // PoolHead; Prev runs the other way.
  std::vector<PageBuffer*> ring;
  PageBuffer* b = Engine.PoolHead;
  do {
    ring.push_back(b);
    EXPECT_EQ(b->Next->Prev, b);
    b = b->Next;
  } while (b != Engine.PoolHead && ring.size() <= 8);
  ASSERT_EQ(ring.size(), 8u);
  EXPECT_EQ(std::set<PageBuffer*>(ring.begin(), ring.end()).size(), 8u);

  // Buffers were linked in as the Prev of PoolHead, so the ring from
  // PoolHead runs in the order of creation, and first fit gave the page
  // areas ascending addresses.
  for (size_t i = 1; i < ring.size(); ++i) EXPECT_LT(ring[i - 1]->Storage, ring[i]->Storage);

  for (PageBuffer* buffer : ring) {
    EXPECT_TRUE(Heap().Contains(buffer));
    EXPECT_TRUE(Heap().Contains(buffer->Storage));
    EXPECT_EQ(buffer->Owner, nullptr);
    EXPECT_FALSE(buffer->Dirty || buffer->Journaled || buffer->InEms);
    EXPECT_EQ(BufferOfPage(buffer->Storage), buffer);
    for (size_t i = 0; i < PageBackRefOffset; ++i) {
      if (buffer->Storage[i] != 0) FAIL() << "page area byte " << i << " not zeroed";
    }
  }

  FreePagePool();
  EXPECT_EQ(Engine.PoolHead, nullptr);
  EXPECT_EQ(Heap().MemAvail(), freeBefore);
  FreePagePool();  // nothing to release
  EXPECT_EQ(Heap().MemAvail(), freeBefore);
}

TEST_F(EngineTest, AnAreaWithoutRoomForItsDescriptorIsGivenBack) {
  // Free: one block that holds a page area, and two small ones that together
  // hold a descriptor but one alone does not. The free heap passes the
  // set-up's test; after the area is taken no descriptor fits.
  constexpr uint32_t Descriptor = (sizeof(PageBuffer) + 7) / 8 * 8;
  constexpr uint32_t Small = Descriptor - 8;
  platform::Heap& heap = Heap();
  void* area = heap.GetMem(PageAreaBlock);
  void* gap1 = heap.GetMem(8);
  void* small1 = heap.GetMem(Small);
  void* gap2 = heap.GetMem(8);
  void* small2 = heap.GetMem(Small);
  const uint32_t restSize = heap.MaxAvail();
  void* rest = heap.GetMem(restSize);
  ASSERT_TRUE(area && gap1 && small1 && gap2 && small2 && rest);
  heap.FreeMem(area, PageAreaBlock);
  heap.FreeMem(small1, Small);
  heap.FreeMem(small2, Small);
  const uint32_t freeBefore = heap.MemAvail();
  ASSERT_GE(freeBefore, 2440 + Descriptor);

  EXPECT_EQ(InitPagePool(0, 0), 0);
  EXPECT_EQ(IsamError, 10000);
  EXPECT_EQ(heap.MemAvail(), freeBefore);
  EXPECT_EQ(heap.MaxAvail(), 2440u) << "the area is back in place";
  EXPECT_EQ(Engine.PoolHead, nullptr);

  heap.FreeMem(gap1, 8);
  heap.FreeMem(gap2, 8);
  heap.FreeMem(rest, restSize);
}

}  // namespace
}  // namespace isam_test
