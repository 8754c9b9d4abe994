// The on-disk formats as the tools read them: key order, page sizes, and
// headers and pages encoded and decoded byte for byte.
#include "tools/isamcheck/disk_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace isamcheck {
namespace {

// Checks the on-disk format helpers against hand-written values, without touching a file. Key
// order and page sizes run through tables of cases; headers and pages are encoded, compared with a
// literal byte list and decoded again. The literal bytes matter because a round trip alone would
// still pass if encoder and decoder shared the same wrong offset. CompareKeys has to return
// exactly -1, 0 or 1 here, not just a value of the right sign.
TEST(CompareKeys, OrdersTextsAsUnsignedBytesThenByRefNrWhenDuplicatesAreAllowed) {
  struct Case {
    std::string a;
    std::string b;
    int32_t refA;
    int32_t refB;
    bool dup;
    int expected;
  };
  const Case cases[] = {
      {"AB", "ABC", 0, 0, false, -1},  // a prefix comes first
      {"ABC", "B", 0, 0, false, -1},
      {"B", "AB", 0, 0, false, 1},
      {"\x82", "z", 0, 0, false, 1},  // 82h sorts after z
      {"z\x82", "z\x7F", 0, 0, false, 1},
      {"a", "A", 0, 0, false, 1},  // case matters
      {"", "A", 0, 0, false, -1},
      {"", "", 5, 9, false, 0},
      {"X", "X", 7, 12, false, 0},  // without duplicates the RefNr does not count
      {"X", "X", 7, 12, true, -1},
      {"X", "X", 12, 7, true, 1},
      {"X", "X", 7, 7, true, 0},
      {"X", "X", -5, 3, true, -1},  // RefNr compares signed
      {"X", "X", INT32_MIN, INT32_MAX, true, -1},
      {"X", "Y", 99, 1, true, -1},  // the text decides first
      {std::string("A\0B", 3), std::string("A\0C", 3), 0, 0, false, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareKeys(c.a, c.b, c.refA, c.refB, c.dup), c.expected)
        << '"' << c.a << "\"/" << c.refA << " vs \"" << c.b << "\"/" << c.refB;
  }
}

// A page is 6 bytes of header plus 62 entries of 9 + length bytes, so its size is 564 + 62 *
// length: length 12 gives 1308. The sizes 564 and 2486 fit that form but mean lengths 0 and 31,
// and 6 and -56 would mean negative ones, so divisibility alone is not enough to accept a size.
TEST(PageSizes, GiveKeyLengthsOnlyForTheFormOfAPage) {
  struct Case {
    int32_t size;
    int length;  // 0 = none
  };
  const Case cases[] = {{626, 1}, {1308, 12}, {2424, 30}, {564, 0}, {2486, 0},
                        {627, 0}, {0, 0},     {6, 0},     {-56, 0}, {INT32_MAX, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(KeyLengthOfPageSize(c.size).value_or(0), c.length) << c.size;
  }
  for (int length = MinKeyLength; length <= MaxKeyLength; ++length) {
    EXPECT_EQ(KeyLengthOfPageSize(PageSize(length)), length);
  }
}

// One index record holds one page of each key, here 1308 + 2424 + 626 = 4358 bytes. Page 5 of key
// 2 therefore starts at 5 * 4358 + 1308 = 23098. The station table has 3 leading bytes and then
// 251 slots, slot 0 and 250 users, each one byte wide up to six keys and two bytes from seven.
TEST(Layout, PlacesEachKeyAtTheSumOfThePageSizesBeforeIt) {
  IndexLayout layout{{12, 30, 1}};
  EXPECT_EQ(layout.IndexRecordSize(), 1308 + 2424 + 626);
  EXPECT_EQ(layout.KeyOffset(1), 0);
  EXPECT_EQ(layout.KeyOffset(2), 1308);
  EXPECT_EQ(layout.KeyOffset(3), 3732);
  EXPECT_EQ(layout.PageOffset(2, 5), 5 * 4358 + 1308);
  EXPECT_EQ(RecordOffset(164, 3), 492);
  EXPECT_EQ(StationSlotLen(6), 1);
  EXPECT_EQ(StationSlotLen(7), 2);
  EXPECT_EQ(StationTableFileLength(2, NetUserSlots), 3 + 251);
  EXPECT_EQ(StationTableFileLength(10, NetUserSlots), 3 + 2 * 251);
}

TEST(Headers, EncodeToTheStoredBytesAndBack) {
  DataHeader data{7, 2, 300, 164, 0x01020304, 1};
  auto image = EncodeDataHeader(data);
  // Numbers are stored low byte first: 300 is 0x012C, hence 0x2C, 1, 0, 0 at offset 8.
  const std::vector<uint8_t> expectedData = {7, 0,   0, 0, 2, 0, 0, 0, 0x2C, 1, 0,
                                             0, 164, 0, 0, 0, 4, 3, 2, 1,    1};
  EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.end()), expectedData);
  DataHeader back = DecodeDataHeader(image);
  EXPECT_EQ(back.KeyCountWord, 0x01020304);
  EXPECT_EQ(back.KeyCount(), 4);  // byte 16 alone
  EXPECT_EQ(back.SlotCount, 300);
  EXPECT_EQ(back.UpdateMark, 1);

  KeyHeader key{-1, 0, 9, 1308, 4, 1, 0, -2};
  auto keyImage = EncodeKeyHeader(key);
  // The one-byte fields at offsets 20 and 21 leave EntryTotal at 22, not on a multiple of four, so
  // the header takes 26 bytes without padding.
  const std::vector<uint8_t> expectedKey = {0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,   9,
                                            0,    0,    0,    0x1C, 5,    0,    0,    4,   0,
                                            0,    0,    1,    0,    0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::vector<uint8_t>(keyImage.begin(), keyImage.end()), expectedKey);
  KeyHeader keyBack = DecodeKeyHeader(keyImage);
  EXPECT_EQ(keyBack.FreeHead, -1);
  EXPECT_EQ(keyBack.SlotSize, 1308);
  EXPECT_EQ(keyBack.RootPage, 4);
  EXPECT_EQ(keyBack.EntryTotal, -2);

  std::array<uint8_t, DataHeaderSize> negativeCount{};
  // Byte 16 is read as a signed number, so 0xFF has to come back as -1 and not as 255 keys.
  negativeCount[16] = 0xFF;
  EXPECT_EQ(DecodeDataHeader(negativeCount).KeyCount(), -1);
}

TEST(Pages, EncodeAtTheKeyLengthAndDecodeWithinTheSlot) {
  constexpr int L = 3;
  IndexPage page;
  page.LeftChild = 0x0A0B0C0D;
  page.Entries = {{"AB", 17, 2}, {"XYZ", -1, 0x100}};
  // The slot is filled with 0xEE beforehand so that a write past the two entries, which end at 6 +
  // 2 * 12 = 30, would show.
  std::vector<uint8_t> slot(static_cast<std::size_t>(PageSize(L)), 0xEE);
  EncodePage(page, L, slot);
  const std::vector<uint8_t> expected = {
      2,    0,    0x0D, 0x0C, 0x0B, 0x0A,                        // EntryCount, LeftChild
      17,   0,    0,    0,    2,    0,    0, 0, 2, 'A', 'B', 0,  // entry 1
      0xFF, 0xFF, 0xFF, 0xFF, 0,    1,    0, 0, 3, 'X', 'Y', 'Z'};
  EXPECT_EQ(std::vector<uint8_t>(slot.begin(), slot.begin() + 30), expected);
  EXPECT_EQ(slot[30], 0xEE);  // the rest of the slot is left alone

  DecodedPage back = DecodePage(slot, L);
  EXPECT_EQ(back.EntryCount, 2);
  EXPECT_EQ(back.LeftChild, 0x0A0B0C0D);
  ASSERT_EQ(back.Entries.size(), 2u);
  EXPECT_EQ(back.Entries[1].KeyText, "XYZ");
  EXPECT_EQ(back.Entries[1].RefNr, -1);
  EXPECT_EQ(back.Entries[1].ChildPage, 0x100);

  // Damaged counts and lengths never lead the decoder out of the slot.
  slot[0] = 0xFF;
  slot[1] = 0xFF;
  // Offset 8 within an entry is its text length byte, after RefNr and ChildPage. The raw 200 stays
  // visible in TextLengths while the decoded text is cut to the key length, so a checker can still
  // report the bad value.
  slot[6 + 8] = 200;
  DecodedPage damaged = DecodePage(slot, L);
  EXPECT_EQ(damaged.EntryCount, 0xFFFF);
  EXPECT_FALSE(damaged.CountInRange());
  EXPECT_EQ(damaged.Entries.size(), static_cast<std::size_t>(PageCapacity));
  EXPECT_EQ(damaged.TextLengths[0], 200);
  EXPECT_EQ(damaged.Entries[0].KeyText.size(), static_cast<std::size_t>(L));
}

}  // namespace
}  // namespace isamcheck
