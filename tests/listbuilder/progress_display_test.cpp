#include "listbuilder/progress_display.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/doubles/memory_console.h"

namespace listbuilder {
namespace {

constexpr uint8_t EmptyBlock = 0xB0;
constexpr uint8_t FullBlock = 0xDB;

struct Screen {
  explicit Screen(bool plain = false) {
    auto owned = std::make_unique<platform::MemoryConsoleDevice>();
    owned->SetPlain(plain);
    device = owned.get();
    console = std::make_unique<platform::Console>(std::move(owned));
  }
  platform::MemoryConsoleDevice* device;
  std::unique_ptr<platform::Console> console;
};

// The listing walk as it drives the display: a CountKey before every request
// for a key, an UpdateProgress for every key obtained, the last request
// finding none, then FinishProgress. Answers the percentages seen.
std::vector<int32_t> Walk(ProgressDisplay& progress, int32_t keys) {
  std::vector<int32_t> percentages;
  for (int32_t k = 0; k < keys; ++k) {
    progress.CountKey();
    progress.UpdateProgress();
    percentages.push_back(progress.Percent());
  }
  progress.CountKey();
  progress.FinishProgress();
  return percentages;
}

// Columns of row 18 holding a full block, each checked for colour 10.
std::vector<int> FilledColumns(const platform::Console& console) {
  std::vector<int> columns;
  for (int column = 1; column <= platform::ScreenColumns; ++column) {
    const platform::ScreenCell& cell = console.Cell(column, 18);
    if (cell.Char == FullBlock) {
      EXPECT_EQ(cell.Colour, 10) << "column " << column;
      columns.push_back(column);
    }
  }
  return columns;
}

std::vector<int> Columns(int first, int last) {
  std::vector<int> columns;
  for (int c = first; c <= last; ++c) columns.push_back(c);
  return columns;
}

TEST(ProgressDisplay, DrawsTheScreen) {
  Screen screen;
  ProgressDisplay progress(*screen.console, 10);
  progress.DrawProgressScreen("ZENTORIX.CFG");
  const platform::Console& c = *screen.console;
  EXPECT_EQ(c.RowText(4).substr(19, 37), "Configuration File Name: ZENTORIX.CFG");
  EXPECT_EQ(c.Cell(20, 4).Colour, 14);
  struct Row {
    int Number;
    const char* Text;
  } scale[] = {{15, "                                                 1"},
               {16, "         2         4         6         8         0"},
               {17, "2        0         0         0         0         0"}};
  for (const Row& row : scale) {
    EXPECT_EQ(c.RowText(row.Number), std::string(14, ' ') + row.Text + std::string(16, ' '));
    EXPECT_EQ(c.Cell(15, row.Number).Colour, 9) << "row " << row.Number;
  }
  EXPECT_EQ(c.Cell(15, 17).Char, '2');
  EXPECT_EQ(c.Cell(64, 15).Char, '1');
  for (int column = 1; column <= 80; ++column) {
    bool bar = column >= 15 && column <= 64;
    EXPECT_EQ(c.Cell(column, 18).Char, bar ? EmptyBlock : ' ') << "column " << column;
    if (bar) {
      EXPECT_EQ(c.Cell(column, 18).Colour, 13) << "column " << column;
    }
  }
  EXPECT_EQ(c.RowText(19).substr(21, 37), "Percent Complete-Reading ZENTORIX.DAT");
  EXPECT_EQ(c.Cell(22, 19).Colour, 10);
  EXPECT_EQ(c.RowText(19).substr(58), std::string(22, ' '));
  EXPECT_EQ(c.WhereX(), 15);
  EXPECT_EQ(c.WhereY(), 18);
  EXPECT_EQ(c.CurrentColour(), 10);
}

TEST(ProgressDisplay, CellsAndPercentages) {
  struct Case {
    int32_t TotalKeys;
    int32_t Keys;
    std::vector<int32_t> FirstPercentages;  // the first ones seen
    std::vector<int> Cells;
    std::string PercentText;  // at column 61, row 19, at the end
  } cases[] = {
      {1, 1, {100}, {15}, "100%"},
      {3, 3, {33, 66, 100}, {15, 16, 17}, "100%"},
      {100, 100, {1, 2, 3, 4, 5}, Columns(15, 64), "100%"},
      {7, 7, {14, 28, 42, 57, 71, 85, 100}, Columns(15, 21), "100%"},
      {5, 0, {}, {15}, "100%"},         // no key at all: one cell at the end
      {10, 1, {10}, {15, 16}, "100%"},  // the walk ended early: one more cell
      // More keys than TotalKeys: the percentage stays at 100, the bar at
      // the cells it had.
      {2, 5, {50, 100, 100, 100, 100}, {15, 16}, "100%"},
      {0, 3, {100, 100, 100}, {15}, "100%"},  // no total known: shown as complete
      {1, 40, {100, 100, 100}, {15}, "100% "},
      {100, 250, {1, 2, 3}, Columns(15, 64), "100% "},
  };
  for (const Case& c : cases) {
    Screen screen;
    ProgressDisplay progress(*screen.console, c.TotalKeys);
    progress.DrawProgressScreen("ZENTORIX.CFG");
    std::vector<int32_t> seen = Walk(progress, c.Keys);
    for (int32_t percent : seen) EXPECT_LE(percent, 100) << c.Keys << " of " << c.TotalKeys;
    seen.resize(std::min(seen.size(), c.FirstPercentages.size()));
    EXPECT_EQ(seen, c.FirstPercentages) << c.Keys << " of " << c.TotalKeys;
    EXPECT_EQ(FilledColumns(*screen.console), c.Cells) << c.Keys << " of " << c.TotalKeys;
    EXPECT_EQ(screen.console->RowText(19).substr(60, c.PercentText.size()), c.PercentText)
        << c.Keys << " of " << c.TotalKeys;
    EXPECT_EQ(progress.KeysRead(), c.Keys + 1);
    // Nothing of the bar ever lands outside row 18.
    for (int row = 1; row <= platform::ScreenRows; ++row) {
      if (row == 18) continue;
      EXPECT_EQ(screen.console->RowText(row).find('\xDB'), std::string::npos)
          << "row " << row << ", " << c.Keys << " of " << c.TotalKeys;
    }
  }
}

TEST(ProgressDisplay, HundredKeysRunThroughEveryPercentage) {
  Screen screen;
  ProgressDisplay progress(*screen.console, 100);
  progress.DrawProgressScreen("ZENTORIX.CFG");
  std::vector<int32_t> expected;
  for (int32_t p = 1; p <= 100; ++p) expected.push_back(p);
  EXPECT_EQ(Walk(progress, 100), expected);
  EXPECT_EQ(progress.BarColumn(), 65);
}

// The percentage is written only when it changed; keys that leave it where it
// was write nothing.
TEST(ProgressDisplay, WritesOnlyWhatChanged) {
  Screen screen;
  ProgressDisplay progress(*screen.console, 1000000);
  progress.DrawProgressScreen("ZENTORIX.CFG");
  progress.CountKey();
  progress.UpdateProgress();
  EXPECT_EQ(screen.console->RowText(19).substr(60, 3), "0% ");
  std::size_t written = screen.device->WrittenBytes();
  for (int k = 0; k < 5000; ++k) {
    progress.CountKey();
    progress.UpdateProgress();
  }
  EXPECT_EQ(screen.device->WrittenBytes(), written);
  for (int k = 0; k < 5000; ++k) {
    progress.CountKey();
    progress.UpdateProgress();
  }
  EXPECT_EQ(progress.Percent(), 1);
  EXPECT_EQ(screen.console->RowText(19).substr(60, 3), "1% ");
  EXPECT_EQ(screen.device->WrittenBytes(), written + 2);
}

// A console message written during the walk appears right after the
// percentage, also when the percentage itself did not change.
TEST(ProgressDisplay, MessagesAppearAfterThePercentage) {
  Screen screen;
  ProgressDisplay progress(*screen.console, 1000);
  progress.DrawProgressScreen("ZENTORIX.CFG");
  progress.CountKey();
  progress.UpdateProgress();                                   // "0%" at column 61
  screen.console->WriteLn("A.ZIP has an invalid file area!");  // wraps at column 80
  EXPECT_EQ(screen.console->RowText(19).substr(60), "0%A.ZIP has an inval");
  EXPECT_EQ(screen.console->RowText(20).substr(0, 13), "id file area!");
  EXPECT_EQ(screen.console->WhereY(), 21);
  progress.CountKey();
  progress.UpdateProgress();  // still 0%
  EXPECT_EQ(screen.console->WhereX(), 63);
  EXPECT_EQ(screen.console->WhereY(), 19);
  screen.console->WriteLn("B.ZIP has an invalid file area!");
  EXPECT_EQ(screen.console->RowText(19).substr(60), "0%B.ZIP has an inval");
}

TEST(ProgressDisplay, PlainConsoleGivesASparseReport) {
  struct Case {
    int32_t TotalKeys;
    int32_t Keys;
    std::string Report;  // what follows the label line
  } cases[] = {
      {100, 100, "10%\r\n20%\r\n30%\r\n40%\r\n50%\r\n60%\r\n70%\r\n80%\r\n90%\r\n100%\r\n"},
      {3, 3, "33%\r\n66%\r\n100%\r\n"},
      {1, 1, "100%\r\n"},
      {5, 0, "100%\r\n"},
      {10, 2, "10%\r\n20%\r\n100%\r\n"},
      {0, 4, "100%\r\n"},
      {2, 4, "50%\r\n100%\r\n"},
  };
  for (const Case& c : cases) {
    Screen screen(true);
    ProgressDisplay progress(*screen.console, c.TotalKeys);
    progress.DrawProgressScreen("ZENTORIX.CFG");
    const std::string label = "Percent Complete-Reading ZENTORIX.DAT\r\n";
    std::string before = screen.device->WrittenText();
    ASSERT_GE(before.size(), label.size());
    EXPECT_EQ(before.substr(before.size() - label.size()), label);
    EXPECT_NE(before.find("Configuration File Name: ZENTORIX.CFG"), std::string::npos);
    EXPECT_EQ(before.find('\xB0'), std::string::npos);  // no bar on a plain console
    Walk(progress, c.Keys);
    EXPECT_EQ(screen.device->WrittenText().substr(before.size()), c.Report)
        << c.Keys << " of " << c.TotalKeys;
  }
}

}  // namespace
}  // namespace listbuilder
