// Code page 437 glyphs and the locale rule that chooses UTF-8 output.
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

TEST(Cp437, GlyphsOfTheScreen) {
  struct GlyphCase {
    uint8_t character;
    const char* utf8;
    char ascii;
  };
  const std::vector<GlyphCase> cases = {
      {0x00, " ", ' '},
      {0x01, "\xE2\x98\xBA", '@'},  // smiley
      {0x1A, "\xE2\x86\x92", '>'},  // arrow right
      {'A', "A", 'A'},
      {0x7F, "\xE2\x8C\x82", '^'},  // house
      {0x82, "\xC3\xA9", 'e'},      // e acute
      {0x9C, "\xC2\xA3", 'L'},      // pound sign
      {0xB0, "\xE2\x96\x91", '.'},  // light shade: the empty progress cell
      {0xB3, "\xE2\x94\x82", '|'},
      {0xC4, "\xE2\x94\x80", '-'},
      {0xC9, "\xE2\x95\x94", '+'},
      {0xDB, "\xE2\x96\x88", '#'},  // full block: the filled progress cell
      {0xE1, "\xC3\x9F", 'B'},      // sharp s
      {0xFE, "\xE2\x96\xA0", '#'},
      {0xFF, "\xC2\xA0", ' '},  // hard blank
  };
  for (const GlyphCase& test : cases) {
    SCOPED_TRACE(int(test.character));
    EXPECT_EQ(Cp437ToUtf8(test.character), test.utf8);
    EXPECT_EQ(Cp437ToAscii(test.character), test.ascii);
  }
}

// Decodes one UTF-8 character (the glyph table only holds 1 to 3 bytes).
uint32_t DecodeUtf8(std::string_view text) {
  const auto b = [&](std::size_t i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[i]));
  };
  if (text.size() == 1) return b(0);
  if (text.size() == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
}

TEST(Cp437, EveryCharacterHasOneGlyphAndAStandIn) {
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    const char ascii = Cp437ToAscii(static_cast<uint8_t>(c));
    EXPECT_TRUE(ascii >= 0x20 && ascii <= 0x7E);
    const std::string_view glyph = Cp437ToUtf8(static_cast<uint8_t>(c));
    ASSERT_FALSE(glyph.empty());
    // What a UTF-8 terminal sends for a glyph of 20h-FFh is that character again.
    if (c >= 0x20 && c != 0x7F) {
      uint8_t back = 0;
      ASSERT_TRUE(UnicodeToCp437(DecodeUtf8(glyph), back));
      EXPECT_EQ(back, c);
    }
  }
  uint8_t unused = 0;
  EXPECT_FALSE(UnicodeToCp437(0x20AC, unused));  // the euro sign came later
  EXPECT_FALSE(UnicodeToCp437(0x263A, unused));  // typed control-range glyphs stay out
}

TEST(Cp437, LocaleChoosesUtf8) {
  struct LocaleCase {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    bool utf8;
  };
  const std::vector<LocaleCase> cases = {
      {nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "en_US.UTF-8", true},
      {nullptr, nullptr, "C.utf8", true},
      {nullptr, nullptr, "de_DE.UTF-8@euro", true},
      {nullptr, nullptr, "de_DE.ISO-8859-1", false},
      {nullptr, nullptr, "C", false},
      {"", "", "en_GB.UTF-8", true},             // empty values do not count
      {"C", nullptr, "en_US.UTF-8", false},      // LC_ALL wins
      {nullptr, "POSIX", "en_US.UTF-8", false},  // then LC_CTYPE
      {nullptr, "fr_FR.utf-8", "C", true},
      {nullptr, nullptr, "UTF-8", false},  // no codeset part
  };
  for (const LocaleCase& test : cases) {
    SCOPED_TRACE(testing::Message()
                 << (test.lcAll ? test.lcAll : "-") << " " << (test.lcCtype ? test.lcCtype : "-")
                 << " " << (test.lang ? test.lang : "-"));
    EXPECT_EQ(LocaleIsUtf8(test.lcAll, test.lcCtype, test.lang), test.utf8);
  }
}

}  // namespace
}  // namespace platform
