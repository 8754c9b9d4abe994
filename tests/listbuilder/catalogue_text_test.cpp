#include "listbuilder/catalogue_text.h"

#include <gtest/gtest.h>

#include <string>

namespace listbuilder {
namespace {

TEST(CatalogueText, CodePage437BecomesWhatTheScreenShows) {
  const struct {
    std::string Cp437;
    const char* Utf8;
  } cases[] = {
      {"plain", "plain"},
      {"Caf\x82", "Caf\u00E9"},
      {"\xC9\xCD\xBB\xBA\xC8\xBC", "\u2554\u2550\u2557\u2551\u255A\u255D"},
      {"\xB0\xDB", "\u2591\u2588"},
      {std::string("\x01\x0D\x0A\x1B\x7F\xFF\0", 7), "\u263A\u266A\u25D9\u2190\u2302\u00A0 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8Of(c.Cp437), c.Utf8) << c.Cp437;
    char buffer[64];
    bool escapes = true;
    const std::string put(buffer, PutUtf8(c.Cp437, buffer, escapes));
    EXPECT_EQ(put, c.Utf8);
    EXPECT_FALSE(escapes);
  }
  char buffer[64];
  bool escapes = false;
  (void)PutUtf8("a\"b", buffer, escapes);
  EXPECT_TRUE(escapes);
  escapes = false;
  (void)PutUtf8("a\\b", buffer, escapes);
  EXPECT_TRUE(escapes);
}

TEST(CatalogueText, WebPageTextIsEscaped) {
  char buffer[128];
  const std::string text = "<a href=\"x\">&'\x82</a>";
  const std::string put(buffer, PutHtmlText(text, buffer));
  EXPECT_EQ(put, "&lt;a href=&quot;x&quot;&gt;&amp;&#39;\u00E9&lt;/a&gt;");
}

TEST(CatalogueText, AnsiSequencesAreTakenOut) {
  const struct {
    const char* Text;
    const char* Without;
  } cases[] = {
      {"\x1B[1;33mYellow\x1B[0m", "Yellow"},
      {"a\x1B[2Jb", "ab"},
      {"a\x1B"
       "cb",
       "ab"},                  // ESC and one byte
      {"cut\x1B[1;3", "cut"},  // cut off by the end
      {"cut\x1B", "cut"},
      {"no escape", "no escape"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutAnsi(c.Text), c.Without) << c.Text;
}

}  // namespace
}  // namespace listbuilder
