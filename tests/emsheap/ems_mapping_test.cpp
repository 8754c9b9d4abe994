#include "emsheap/ems_mapping.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

#include "ems_test_support.h"

namespace {

using ems_test::errors;
using Ids = std::array<uint16_t, 4>;

// Names of pages in the cases below: the two-page block's first and
// second page, two pages of one-page blocks, and 0 for a page of the caller.
enum Name : uint16_t { Caller = 0, F_ = 1, S_ = 2, A = 3, B = 4 };

// A heap over 64 pages, a caller that shows pages of its own in the frame,
// and every data page stamped with a byte of its own, so that what a
// physical page shows can be told from its contents.
class EmsMappingTest : public ems_test::EmsTest {
 protected:
  EmsMappingTest() {
    caller = MapCallerPages();
    callerImage = FrameImage();
    EXPECT_TRUE(EmsHeapInit(0));
    EmsGetMem(twoPage, 32768);
    for (EmsPtr& b : onePage) EmsGetMem(b, 16384);
    F = static_cast<uint16_t>((twoPage >> 16 & 0xFF) << 8 | (twoPage >> 8 & 0xFF));
    S = static_cast<uint16_t>((twoPage >> 24) << 8 | (twoPage & 0xFF));
    for (int h = 1; h <= DataHandles; ++h) {
      for (uint16_t page = 0; page < HandleEntry(h).Pages; ++page) {
        EXPECT_TRUE(EmsMapPage(0, page, HandleEntry(h).Handle));
        std::memset(Frame(), Sig(static_cast<uint16_t>(page << 8 | h)), 16384);
      }
    }
    EXPECT_TRUE(EmsMapPage(0, 3, caller));  // as MapCallerPages left it
    EXPECT_EQ(FrameImage(), callerImage);
    fault.ClearLog();
  }

  static uint16_t Id(EmsPtr onePageBlock) {
    return static_cast<uint16_t>((onePageBlock >> 24) << 8 | (onePageBlock & 0xFF));
  }
  static uint8_t Sig(uint16_t id) {
    return static_cast<uint8_t>(0x80 + (id & 0xFF) * 8 + (id >> 8));
  }

  uint16_t IdOf(uint16_t name) const {
    switch (name) {
      case F_:
        return F;
      case S_:
        return S;
      case A:
        return Id(onePage[0]);
      case B:
        return Id(onePage[1]);
      default:
        return 0;
    }
  }

  // Puts the frame into a chosen state: named pages (Caller: one of the
  // caller's pages) and the recency order, least recent first.
  void Arrange(const Ids& names, const std::array<int, 4>& order) {
    for (int p = 0; p < 4; ++p) {
      const uint16_t id = IdOf(names[p]);
      if (id != 0) {
        ASSERT_TRUE(EmsMapPage(static_cast<uint8_t>(p), id >> 8, HandleEntry(id & 0xFF).Handle));
      } else {
        ASSERT_TRUE(EmsMapPage(static_cast<uint8_t>(p), static_cast<uint16_t>(p), caller));
      }
      FramePages[p] = id;
    }
    FrameLru = 0;
    for (int p : order) FrameLru = static_cast<uint8_t>(FrameLru << 2 | p);
    fault.ClearLog();
  }

  std::array<int, 4> Order() const {
    std::array<int, 4> order{};
    for (int i = 0; i < 4; ++i) order[i] = (FrameLru >> (6 - 2 * i)) & 3;
    return order;
  }

  // Every page the frame state names is shown where it says, and none twice.
  void ExpectFrameStateTrue(const std::string& where) {
    std::set<uint16_t> seen;
    for (int p = 0; p < 4; ++p) {
      const uint16_t id = FramePages[p];
      if (id == 0) continue;
      EXPECT_TRUE(seen.insert(id).second) << where << ": page id " << id << " twice";
      const uint8_t* page = Frame() + p * 16384;
      EXPECT_EQ(page[0], Sig(id)) << where << ": physical " << p;
      EXPECT_EQ(page[16383], Sig(id)) << where << ": physical " << p;
    }
  }

  uint32_t MapRequests() { return fault.EmsCount(0x44); }

  uint16_t caller = 0;
  std::vector<uint8_t> callerImage;
  EmsPtr twoPage = 0;
  EmsPtr onePage[5] = {};
  uint16_t F = 0;  // page ids of the two-page block
  uint16_t S = 0;
};

TEST_F(EmsMappingTest, TheBlocksLieInPagesOfTheirOwn) {
  EXPECT_NE(ems_test::Byte1(twoPage), 0);
  std::set<uint16_t> ids = {F, S};
  for (EmsPtr b : onePage) {
    EXPECT_EQ(ems_test::Byte1(b), 0);
    EXPECT_EQ(ems_test::Offset(b), 0);
    ids.insert(Id(b));
  }
  EXPECT_EQ(ids.size(), 7u);
}

TEST_F(EmsMappingTest, FourOnePageBlocksAtOnceAndTheFifthTakesTheLeastRecent) {
  uint8_t* at[4];
  for (int i = 0; i < 4; ++i) {
    at[i] = EmsAddress(onePage[i]);
    ASSERT_NE(at[i], nullptr);
  }
  // All four addressable together: each sees its own page.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(at[i][0], Sig(Id(onePage[i]))) << i;
    at[i][1] = static_cast<uint8_t>('w' + i);
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(at[i][1], 'w' + i) << i;
  EXPECT_EQ(MapRequests(), 4u);
  // Touching the first makes the second the least recent; the fifth block
  // (page 6) replaces it.
  EXPECT_EQ(EmsAddress(onePage[0]), at[0]);
  uint8_t* const five = EmsAddress(onePage[4]);
  EXPECT_EQ(five, at[1]) << "the least recently used physical page";
  EXPECT_EQ(five[0], Sig(Id(onePage[4])));
  EXPECT_EQ(at[0][1], 'w');
  EXPECT_EQ(at[2][1], 'y');
  EXPECT_EQ(at[3][1], 'z');
  ExpectFrameStateTrue("five blocks");
  EXPECT_TRUE(errors.empty());
}

TEST_F(EmsMappingTest, BlocksOfOnePageShareAPhysicalPage) {
  EmsPtr a = 0;
  EmsPtr b = 0;
  EmsGetMem(a, 2436);
  EmsGetMem(b, 2436);
  ASSERT_EQ(ems_test::Page(a), ems_test::Page(b));
  uint8_t* const pa = EmsAddress(a);
  uint8_t* const pb = EmsAddress(b);
  EXPECT_EQ(pa - pb, 39 * 64) << "one physical page";
  EXPECT_EQ(MapRequests(), 1u);
  std::memset(pa, 'a', 2436);
  std::memset(pb, 'b', 2436);
  EXPECT_EQ(pa[0], 'a');
  EXPECT_EQ(pa[2435], 'a');
  EXPECT_EQ(pb[2435], 'b');
}

// A two-page block: where its pages are, where they end, and how many
// mappings it takes; no data is copied.
struct TwoPageCase {
  Ids Before;
  std::array<int, 4> Order;  // least recent first
  int E;
  uint32_t Maps;
};

class TwoPageTest : public EmsMappingTest, public ::testing::WithParamInterface<TwoPageCase> {};

TEST_P(TwoPageTest, ComesContiguousAtAnEvenPage) {
  const TwoPageCase& c = GetParam();
  Arrange(c.Before, c.Order);
  uint8_t* const at = EmsAddress(twoPage);
  ASSERT_EQ(at, Frame() + c.E * 16384);
  EXPECT_EQ(FramePages[c.E], F);
  EXPECT_EQ(FramePages[c.E + 1], S);
  EXPECT_EQ(at[0], Sig(F));
  EXPECT_EQ(at[16383], Sig(F));
  EXPECT_EQ(at[16384], Sig(S));
  EXPECT_EQ(at[32767], Sig(S));
  EXPECT_EQ(MapRequests(), c.Maps);
  EXPECT_EQ(Order()[3], c.E + 1);
  EXPECT_EQ(Order()[2], c.E);
  // The other pages that were shown and still are keep their places' truth.
  ExpectFrameStateTrue("after");
  EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    BothShown, TwoPageTest,
    ::testing::Values(TwoPageCase{{F_, S_, A, B}, {0, 1, 2, 3}, 0, 0},
                      TwoPageCase{{F_, A, S_, B}, {0, 1, 2, 3}, 0, 3},  // swap 2 and 1
                      TwoPageCase{{F_, A, B, S_}, {0, 1, 2, 3}, 0, 3},  // swap 3 and 1
                      TwoPageCase{{S_, F_, A, B}, {0, 1, 2, 3}, 0, 3},  // swap 1 and 0
                      TwoPageCase{{A, F_, S_, B}, {0, 1, 2, 3}, 0, 4},  // rotate 1, 0, 2
                      TwoPageCase{{A, F_, B, S_}, {0, 1, 2, 3}, 2, 3},  // swap 1 and 2
                      TwoPageCase{{S_, A, F_, B}, {0, 1, 2, 3}, 0, 4},  // rotate 2, 0, 1
                      TwoPageCase{{A, S_, F_, B}, {0, 1, 2, 3}, 0, 3},  // swap 2 and 0
                      TwoPageCase{{A, B, F_, S_}, {0, 1, 2, 3}, 2, 0},
                      TwoPageCase{{S_, A, B, F_}, {3, 2, 1, 0}, 0, 4},  // 3/0: one rotation
                      TwoPageCase{{A, S_, B, F_}, {0, 1, 2, 3}, 0, 3},  // swap 3 and 0
                      TwoPageCase{{A, B, S_, F_}, {0, 1, 2, 3}, 2, 3},  // swap 3 and 2
                      TwoPageCase{{S_, A, Caller, F_}, {0, 1, 2, 3}, 0, 4}));

INSTANTIATE_TEST_SUITE_P(
    OneShown, TwoPageTest,
    ::testing::Values(TwoPageCase{{A, S_, B, Caller}, {0, 1, 2, 3}, 0, 1},  // s odd: f below it
                      TwoPageCase{{A, B, Caller, S_}, {0, 1, 2, 3}, 2, 1},
                      TwoPageCase{{S_, A, B, Caller}, {0, 1, 2, 3}, 0, 2},  // s even: both anew
                      TwoPageCase{{A, B, S_, 0}, {0, 1, 2, 3}, 2, 2},
                      TwoPageCase{{A, F_, B, Caller}, {0, 1, 2, 3}, 0, 3},  // f odd: spare, f, s
                      TwoPageCase{{A, B, Caller, F_}, {0, 1, 2, 3}, 2, 3},
                      TwoPageCase{{F_, A, B, Caller}, {0, 1, 2, 3}, 0, 1},  // f even: s behind it
                      TwoPageCase{{A, B, F_, 0}, {0, 1, 2, 3}, 2, 1}));

INSTANTIATE_TEST_SUITE_P(
    NeitherShown, TwoPageTest,
    ::testing::Values(TwoPageCase{{A, B, Caller, Caller}, {0, 1, 2, 3}, 0, 2},
                      TwoPageCase{
                          {A, B, Caller, Caller}, {0, 2, 3, 1}, 2, 2},  // 0's partner is the newest
                      TwoPageCase{{A, B, Caller, Caller}, {2, 3, 0, 1}, 2, 2},
                      TwoPageCase{{A, B, Caller, Caller}, {1, 0, 3, 2}, 0, 2},
                      TwoPageCase{{A, B, Caller, Caller}, {3, 2, 1, 0}, 2, 2}));

TEST_F(EmsMappingTest, TouchKeepsTheOrderOfTheOthers) {
  struct Case {
    std::array<int, 4> Before;
    int Touched;
    std::array<int, 4> After;
  };
  const Case cases[] = {
      {{0, 1, 2, 3}, 3, {0, 1, 2, 3}},
      {{0, 1, 2, 3}, 0, {1, 2, 3, 0}},
      {{0, 2, 3, 1}, 2, {0, 3, 1, 2}},
      {{3, 1, 0, 2}, 1, {3, 0, 2, 1}},
  };
  for (const Case& c : cases) {
    FrameLru = 0;
    for (int p : c.Before) FrameLru = static_cast<uint8_t>(FrameLru << 2 | p);
    TouchFramePage(c.Touched);
    EXPECT_EQ(Order(), c.After) << c.Touched;
  }
  FrameLru = InitialFrameLru;
  EXPECT_EQ(Order(), (std::array<int, 4>{0, 1, 2, 3}));
}

// A refused mapping on the way: the error number of that step, a null
// address, and a frame state that still tells the truth.
struct MapFailure {
  Ids Before;
  bool TwoPages;
  uint32_t FailingMap;  // of the 44h requests of the call
  uint16_t Error;
};

class MapFailureTest : public EmsMappingTest, public ::testing::WithParamInterface<MapFailure> {};

TEST_P(MapFailureTest, ReportsTheStepsNumber) {
  const MapFailure& c = GetParam();
  Arrange(c.Before, {0, 1, 2, 3});
  fault.FailEmsFunction(0x44, c.FailingMap, 0x80);
  EXPECT_EQ(EmsAddress(c.TwoPages ? twoPage : onePage[3]), nullptr);
  EXPECT_EQ(errors, std::vector<uint16_t>{c.Error});
  ExpectFrameStateTrue("after the error");
  // Once the manager answers again the block comes as it should.
  fault.ClearFaults();
  errors.clear();
  uint8_t* const at = EmsAddress(c.TwoPages ? twoPage : onePage[3]);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(at[0], c.TwoPages ? Sig(F) : Sig(Id(onePage[3])));
  if (c.TwoPages) {
    EXPECT_EQ(at[16384], Sig(S));
  }
  ExpectFrameStateTrue("afterwards");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, MapFailureTest,
    ::testing::Values(MapFailure{{A, B, Caller, Caller}, false, 1, EmsMapOnePage},
                      MapFailure{{A, S_, B, Caller}, true, 1, EmsMapSecondOfOdd},
                      MapFailure{{S_, A, B, Caller}, true, 1, EmsMapFirstOfEven},
                      MapFailure{{S_, A, B, Caller}, true, 2, EmsMapSecondOfEven},
                      MapFailure{{A, B, Caller, Caller}, true, 1, EmsMapFirstOfNew},
                      MapFailure{{A, B, Caller, Caller}, true, 2, EmsMapSecondPage},
                      MapFailure{{F_, A, B, Caller}, true, 1, EmsMapSecondPage},
                      MapFailure{{A, F_, B, Caller}, true, 1, EmsMapSpare},
                      MapFailure{{A, F_, B, Caller}, true, 2, EmsMapFirstOfOdd},
                      MapFailure{{A, F_, B, Caller}, true, 3, EmsMapSecondPage},
                      MapFailure{{F_, A, S_, B}, true, 1, EmsMapRearrange},
                      MapFailure{{F_, A, S_, B}, true, 3, EmsMapRearrange},
                      MapFailure{{S_, A, B, F_}, true, 4, EmsMapRearrange}));

TEST_F(EmsMappingTest, ContextsPutMappingAndFrameStateBack) {
  EmsAddress(onePage[0]);
  EmsAddress(onePage[1]);
  const Ids pages = {FramePages[0], FramePages[1], FramePages[2], FramePages[3]};
  const uint8_t lru = FrameLru;
  const std::vector<uint8_t> image = FrameImage();
  const uint8_t n = SaveEmsContext();
  ASSERT_EQ(n, 1);
  EmsAddress(twoPage);
  EmsAddress(onePage[2]);
  EmsAddress(onePage[3]);
  ASSERT_NE(FrameImage(), image);
  RestoreEmsContext(n);
  EXPECT_EQ(FrameImage(), image);
  EXPECT_EQ((Ids{FramePages[0], FramePages[1], FramePages[2], FramePages[3]}), pages);
  EXPECT_EQ(FrameLru, lru);
  EXPECT_FALSE(HandleEntry(n).MapSaved);
  EXPECT_TRUE(errors.empty());
}

TEST_F(EmsMappingTest, NineContextsAtOnce) {
  std::vector<uint8_t> held;
  for (int i = 0; i < 8; ++i) held.push_back(SaveEmsContext());
  EXPECT_EQ(held, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(SaveEmsContext(), NoEmsContext);
  EXPECT_EQ(errors, std::vector<uint16_t>{EmsNoContextFree});
  for (auto it = held.rbegin(); it != held.rend(); ++it) RestoreEmsContext(*it);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(SaveEmsContext(), 1) << "a restored context is free again";
}

TEST_F(EmsMappingTest, ContextErrors) {
  fault.FailEmsFunction(0x47, 1, 0x80);
  EXPECT_EQ(SaveEmsContext(), NoEmsContext);
  EXPECT_EQ(errors, std::vector<uint16_t>{EmsContextSaveFailed});
  EXPECT_FALSE(HandleEntry(1).MapSaved) << "the entry stays free";
  errors.clear();
  EmsAddress(onePage[0]);
  const uint8_t n = SaveEmsContext();
  ASSERT_EQ(n, 1);
  EmsAddress(twoPage);
  const Ids now = {FramePages[0], FramePages[1], FramePages[2], FramePages[3]};
  fault.FailEmsFunction(0x48, 1, 0x80);
  RestoreEmsContext(n);
  EXPECT_EQ(errors, std::vector<uint16_t>{EmsContextRestoreFailed});
  EXPECT_TRUE(HandleEntry(n).MapSaved) << "nothing changes";
  EXPECT_EQ((Ids{FramePages[0], FramePages[1], FramePages[2], FramePages[3]}), now);
  errors.clear();
  for (uint8_t bad : {0, 2, 9, 255}) RestoreEmsContext(bad);
  EXPECT_EQ(errors, std::vector<uint16_t>(4, EmsContextRestoreFailed));
  RestoreEmsContext(n);
  EXPECT_EQ(errors.size(), 4u);
}

TEST_F(EmsMappingTest, NoAddressWhileTheFrameShowsTheTable) {
  InHeapFullHook = true;
  EXPECT_EQ(EmsAddress(onePage[0]), nullptr);
  InHeapFullHook = false;
  EXPECT_EQ(errors, std::vector<uint16_t>{EmsInFullHook});
}

TEST_F(EmsMappingTest, TheCallersMappingIsBackAfterContextAndExit) {
  const uint8_t n = SaveEmsContext();
  EmsAddress(twoPage);
  EmsAddress(onePage[0]);
  RestoreEmsContext(n);
  EXPECT_EQ(FrameImage(), callerImage);
  SaveEmsContext();
  EmsAddress(onePage[1]);
  EmsHeapExit();  // with a context still held
  EXPECT_EQ(FrameImage(), callerImage);
  EXPECT_EQ(Manager().FreePages(), 60);
}

}  // namespace
