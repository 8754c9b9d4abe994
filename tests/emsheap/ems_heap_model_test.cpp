// EmsGetMem and EmsFreeMem in random series against a model that knows,
// unit by unit, which parts of which pages are taken. After every step the
// FreeTable must describe exactly the model's free runs (adjacent free
// blocks always merged), no two live blocks may overlap, a refused
// allocation must really have had no room, and every live block must still
// hold what was written into it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <map>
#include <random>

#include "ems_test_support.h"

namespace {

using ems_test::Entry;

// A page of 16384 bytes in units of 64 bytes.
constexpr int Units = 256;

struct Live {
  uint16_t Size;
  uint8_t Fill;
};

class EmsHeapModelTest : public ems_test::EmsTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  EmsHeapModelTest() : EmsTest(40) {}  // 36 usable pages: full often

  using Page = std::bitset<Units>;
  // (handle index, logical page) -> taken units
  std::map<std::pair<int, int>, Page> taken;

  // A stretch of units inside one page. A block of up to 16384 bytes is one part, a larger one is
  // two.
  struct Part {
    int Handle, Page, Start, Count;
  };
  static std::vector<Part> PartsOf(EmsPtr block, uint16_t size) {
    // The bytes mean different things by size. Small: b0 handle, b3 page, b2 first unit. Large: b1
    // and b2 name the whole first page, b0 and b3 the page of the tail, which starts at unit 0.
    const int b0 = block & 0xFF, b1 = block >> 8 & 0xFF, b2 = block >> 16 & 0xFF, b3 = block >> 24;
    // Rounds up to whole units: 2436 bytes take 39, and 20000 take 313, which splits into 256 and
    // a tail of 57.
    const int units = (size + 63) / 64;
    if (size <= 16384) return {{b0, b3, b2, units}};
    return {{b1, b2, 0, Units}, {b0, b3, 0, units - Units}};
  }

  // Lists the free runs as the table should hold them. A run ends at its page's end, so free
  // neighbouring pages stay separate entries; with units 0 to 9 taken, a page gives one run of 246
  // units at offset 10. A full page gives none.
  std::vector<Entry> ModelRuns() const {
    std::vector<Entry> runs;
    for (const auto& [key, page] : taken) {
      for (int u = 0; u < Units;) {
        if (page[u]) {
          ++u;
          continue;
        }
        int end = u;
        while (end < Units && !page[end]) ++end;
        runs.push_back(Entry{u, key.second, end - u, key.first});
        u = end;
      }
    }
    std::sort(runs.begin(), runs.end());
    return runs;
  }

  bool RoomFor(uint16_t size) const {
    const std::vector<Entry> runs = ModelRuns();
    const int need = (size + 63) / 64;
    if (size <= 16384) {
      return std::any_of(runs.begin(), runs.end(), [&](const Entry& e) { return e.Units >= need; });
    }
    // A large block needs a wholly free page and the start of a different one; 16385 bytes need
    // just one unit there. Comparing addresses keeps one free page from serving as both.
    const int tail = need - Units;
    for (const Entry& whole : runs) {
      if (whole.Units != Units) continue;
      for (const Entry& t : runs) {
        if (&t != &whole && t.Offset == 0 && t.Units >= tail) return true;
      }
    }
    return false;
  }

  void Fill(EmsPtr block, const Live& live) {
    // One address covers the whole block, so for a large block the write also checks that its two
    // pages lie one after the other.
    uint8_t* at = EmsAddress(block);
    ASSERT_NE(at, nullptr);
    std::memset(at, live.Fill, live.Size);
  }

  bool Holds(EmsPtr block, const Live& live) {
    const uint8_t* at = EmsAddress(block);
    if (at == nullptr) return false;
    // A step of 61 is shorter than a unit, so each full unit is sampled at least once. The last
    // byte is checked apart: in a block of 65 bytes the samples stop at 61.
    for (uint32_t i = 0; i < live.Size; i += 61) {
      if (at[i] != live.Fill) return false;
    }
    return at[live.Size - 1] == live.Fill;
  }
};

TEST_P(EmsHeapModelTest, AllocationsAndFreesAgreeWithTheModel) {
  const uint32_t seed = GetParam();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  ASSERT_TRUE(EmsHeapInit(0));
  // The model takes its pages from the handle table just initialised, all free; this state is kept
  // in start for the final comparison.
  for (int h = 1; h <= DataHandles; ++h) {
    for (int page = 0; page < HandleEntry(h).Pages; ++page) taken[{h, page}] = Page();
  }
  const std::vector<Entry> start = ModelRuns();
  std::map<EmsPtr, Live> live;
  // Of 20 draws, 12 give small sizes, 3 the fixed 2436, which makes holes of equal size, 3 up to a
  // full page, and 2 need two pages.
  auto size = [&]() -> uint16_t {
    const uint32_t kind = random() % 20;
    if (kind < 12) return static_cast<uint16_t>(1 + random() % 3000);
    if (kind < 15) return 2436;
    if (kind < 18) return static_cast<uint16_t>(3000 + random() % (16384 - 3000 + 1));
    return static_cast<uint16_t>(16385 + random() % (32768 - 16385 + 1));
  };
  int refused = 0;
  for (int step = 0; step < 1500; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Allocating slightly more often than freeing fills the heap over the series.
    if (live.empty() || random() % 100 < 55) {
      const uint16_t want = size();
      const bool room = RoomFor(want);
      EmsPtr block = 0;
      EmsGetMem(block, want);
      // Fails both ways: on a refusal although the model has room, and on a block given where it
      // has none.
      ASSERT_EQ(block != 0, room) << "size " << want;
      if (block == 0) {
        ++refused;
        // A refusal leaves the model as it was; the next step that allocates or frees compares the
        // table with it.
        continue;
      }
      for (const Part& part : PartsOf(block, want)) {
        // Checked before the lookup below, which would add an unknown page to the model as a free
        // one.
        ASSERT_TRUE(taken.count({part.Handle, part.Page})) << "a page of the heap";
        ASSERT_LE(part.Start + part.Count, Units);
        Page& page = taken[{part.Handle, part.Page}];
        for (int u = part.Start; u < part.Start + part.Count; ++u) {
          ASSERT_FALSE(page[u]) << "overlaps a live block";
          page[u] = true;
        }
      }
      const Live entry{want, static_cast<uint8_t>(random())};
      live[block] = entry;
      Fill(block, entry);
    } else {
      auto it = live.begin();
      std::advance(it, random() % live.size());
      // Looked at just before the free, while the contents must still be intact.
      ASSERT_TRUE(Holds(it->first, it->second)) << "a live block changed";
      EmsFreeMem(it->first, it->second.Size);
      for (const Part& part : PartsOf(it->first, it->second.Size)) {
        Page& page = taken[{part.Handle, part.Page}];
        for (int u = part.Start; u < part.Start + part.Count; ++u) page[u] = false;
      }
      live.erase(it);
    }
    std::vector<Entry> table = Table();
    // The order of entries in the table does not matter, so both sides are compared sorted.
    std::sort(table.begin(), table.end());
    ASSERT_EQ(table, ModelRuns()) << "the table is the model's free runs";
    ASSERT_TRUE(ems_test::errors.empty());
  }
  // Without a refusal the series would never have tested a request that finds no room.
  EXPECT_GT(refused, 0) << "the series reached a full heap";
  for (const auto& [block, entry] : live) {
    EXPECT_TRUE(Holds(block, entry));
    EmsFreeMem(block, entry.Size);
  }
  std::vector<Entry> table = Table();
  std::sort(table.begin(), table.end());
  EXPECT_EQ(table, start) << "every page whole again";
}

// Each seed is a test of its own and repeats the same series on every run.
INSTANTIATE_TEST_SUITE_P(Seeds, EmsHeapModelTest, ::testing::Values(1u, 2u, 3u, 20240611u));

}  // namespace
