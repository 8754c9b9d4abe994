// The console model through the in-memory device: what operations leave in
// the cells and the cursor, line input and single keys.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/doubles/memory_console.h"

namespace platform {
namespace {

// One step of a scripted screen session. Write uses text, Goto uses a as column and b as row,
// Colour uses a alone, and Clear needs none of them.
struct Op {
  enum Kind { Write, Goto, Colour, Clear } kind;
  std::string text;
  int a = 0;
  int b = 0;
};

Op W(std::string text) {
  return {Op::Write, std::move(text)};
}
Op G(int column, int row) {
  return {Op::Goto, {}, column, row};
}
Op C(int colour) {
  return {Op::Colour, {}, colour};
}
Op Clr() {
  return {Op::Clear, {}};
}

// Expected content of one cell, with column and row counted from 1. The character is the raw code
// page 437 byte, not a translated glyph.
struct CellCheck {
  int column, row;
  uint8_t ch;
  uint8_t colour;
};

// Each case runs on a fresh console, which starts at column 1, row 1 in colour 7; that is why
// untouched cells are expected as blanks in colour 7.
struct ModelCase {
  const char* name;
  std::vector<Op> ops;
  int cursorX, cursorY;
  std::vector<CellCheck> cells;
};

// The script is the input the device will hand out, and lines chooses how ReadKey treats line ends
// in it. The console owns the device, so tests reach it again through MemoryConsoleDevice::Of.
std::unique_ptr<Console> MemoryConsole(std::string script = {}, bool lines = false) {
  return std::make_unique<Console>(std::make_unique<MemoryConsoleDevice>(std::move(script), lines));
}

TEST(ConsoleModel, OperationsLeaveCellsAndCursor) {
  // Wrapping is immediate: a character in column 80 moves the cursor to the next row at once. At
  // the bottom-right cell that scrolls the screen, so the E written at row 25 is found in row 24.
  // Colours keep the blink bit and the low four bits: 0x3A becomes 0x0A, while 0x8E stays whole.
  const std::vector<ModelCase> cases = {
      {"write from home", {W("abc")}, 4, 1, {{1, 1, 'a', 7}, {3, 1, 'c', 7}, {4, 1, ' ', 7}}},
      {"colour and position",
       {C(14), G(20, 4), W("Hi")},
       22,
       4,
       {{20, 4, 'H', 14}, {21, 4, 'i', 14}}},
      {"CR to column 1", {W("abc\rX")}, 2, 1, {{1, 1, 'X', 7}, {2, 1, 'b', 7}}},
      {"LF keeps the column", {W("ab\nc")}, 4, 2, {{3, 2, 'c', 7}, {1, 2, ' ', 7}}},
      {"BS steps back, overwrites", {W("ab\bX")}, 3, 1, {{1, 1, 'a', 7}, {2, 1, 'X', 7}}},
      {"BS at column 1 stays", {G(1, 3), W("\bZ")}, 2, 3, {{1, 3, 'Z', 7}}},
      {"BEL changes nothing", {W("a\ab")}, 3, 1, {{2, 1, 'b', 7}}},
      {"WriteLn ends with CR LF", {W("x"), W("\r\n")}, 1, 2, {{1, 1, 'x', 7}}},
      {"wrap at column 80",
       {G(79, 1), W("xyz")},
       2,
       2,
       {{79, 1, 'x', 7}, {80, 1, 'y', 7}, {1, 2, 'z', 7}}},
      {"column 80 moves to next row", {G(80, 5), W("q")}, 1, 6, {{80, 5, 'q', 7}}},
      {"LF at row 25 scrolls up",
       {W("top"), G(1, 25), W("bottom\r\n")},
       1,
       25,
       {{1, 1, ' ', 7}, {1, 24, 'b', 7}, {6, 24, 'm', 7}, {1, 25, ' ', 7}}},
      {"scroll fills in current colour",
       {C(12), G(1, 25), W("\n")},
       1,
       25,
       {{1, 25, ' ', 12}, {80, 25, ' ', 12}, {1, 24, ' ', 7}}},
      {"bottom-right cell scrolls",
       {G(80, 25), W("E")},
       1,
       25,
       {{80, 24, 'E', 7}, {80, 25, ' ', 7}}},
      {"outside positions ignored",
       {G(5, 5), G(0, 5), G(81, 1), G(1, 26), G(3, 0), G(-1, -1)},
       5,
       5,
       {}},
      {"ClrScr in current colour",
       {W("junk"), C(9), G(7, 7), Clr()},
       1,
       1,
       {{1, 1, ' ', 9}, {80, 25, ' ', 9}}},
      {"blink bit kept, background bits dropped",
       {C(0x80 | 14), W("b"), C(0x3A), W("g")},
       3,
       1,
       {{1, 1, 'b', 0x8E}, {2, 1, 'g', 0x0A}}},
      {"code page 437 bytes as given",
       {G(15, 18), W("\xB0\xDB\x01")},
       18,
       18,
       {{15, 18, 0xB0, 7}, {16, 18, 0xDB, 7}, {17, 18, 0x01, 7}}},
  };
  for (const ModelCase& test : cases) {
    SCOPED_TRACE(test.name);
    auto console = MemoryConsole();
    for (const Op& op : test.ops) {
      switch (op.kind) {
        case Op::Write:
          console->Write(op.text);
          break;
        case Op::Goto:
          console->GotoXY(op.a, op.b);
          break;
        case Op::Colour:
          console->TextColor(static_cast<uint8_t>(op.a));
          break;
        case Op::Clear:
          console->ClrScr();
          break;
      }
    }
    EXPECT_EQ(console->WhereX(), test.cursorX);
    EXPECT_EQ(console->WhereY(), test.cursorY);
    // Only the listed cells are compared, so a case must name the blank cells it cares about, such
    // as those that a scroll or a clear should have emptied.
    for (const CellCheck& cell : test.cells) {
      SCOPED_TRACE(testing::Message() << "cell " << cell.column << "," << cell.row);
      EXPECT_EQ(console->Cell(cell.column, cell.row).Char, cell.ch);
      EXPECT_EQ(console->Cell(cell.column, cell.row).Colour, cell.colour);
    }
  }
}

TEST(ConsoleModel, ScrollMovesEveryRowAndCountsIt) {
  auto console = MemoryConsole();
  // Each row gets its own number, so after a scroll the text of a row tells which row it came
  // from. The last write leaves the cursor in row 25, where the next line feed scrolls.
  for (int row = 1; row <= ScreenRows; ++row) {
    console->GotoXY(1, row);
    console->Write(std::to_string(row));
  }
  // Row 3 changes from 3 to 4 in the scroll. Its version must rise with that, or a device that
  // compares versions would leave the old row on the terminal.
  const uint64_t row3 = console->RowVersion(3);
  console->Write("\r\n");
  EXPECT_EQ(console->ScrollCount(), 1u);
  EXPECT_GT(console->RowVersion(3), row3);
  // The blank after the digit matters: it tells a moved row 2 from a row that begins with 20 to
  // 25.
  EXPECT_EQ(console->RowText(1).substr(0, 2), "2 ");
  EXPECT_EQ(console->RowText(24).substr(0, 2), "25");
  EXPECT_EQ(console->RowText(25), std::string(ScreenColumns, ' '));
}

TEST(ConsoleModel, IdenticalWritesChangeNoCell) {
  auto console = MemoryConsole();
  console->GotoXY(61, 19);
  console->Write("50%");
  // Taken after the first write, so the thousand repeats start from cells that already hold the
  // same characters and colour.
  const uint64_t version = console->ScreenVersion();
  for (int i = 0; i < 1000; ++i) {
    console->GotoXY(61, 19);
    console->Write("50%");
  }
  EXPECT_EQ(console->ScreenVersion(), version);
  console->GotoXY(61, 19);
  console->Write("51%");
  // Going from 50% to 51% alters one cell of three, and the version rises by one; the cells
  // rewritten with equal content add nothing.
  EXPECT_EQ(console->ScreenVersion(), version + 1);
  EXPECT_EQ(console->RowText(19).substr(60, 3), "51%");
}

TEST(ConsoleModel, CellOutsideScreenIsBlank) {
  auto console = MemoryConsole();
  // Clearing in colour 12 makes real cells differ from the answer for outside positions. A lookup
  // that slid to the nearest edge cell would return 12 and fail.
  console->TextColor(12);
  console->ClrScr();
  for (auto [column, row] : std::vector<std::pair<int, int>>{{0, 1}, {81, 1}, {1, 0}, {1, 26}}) {
    EXPECT_EQ(console->Cell(column, row).Char, ' ');
    EXPECT_EQ(console->Cell(column, row).Colour, StartAttribute);
  }
  // A row off the screen gives an empty string, whereas a blank row on it gives 80 spaces, so
  // callers can tell the two apart.
  EXPECT_EQ(console->RowText(0), "");
  EXPECT_EQ(console->RowText(26), "");
}

// One ReadLine call: where it starts, what is typed, and what it must return, store and leave on
// the screen. The ok flag is false when input runs out before a line end.
struct LineCase {
  const char* name;
  int startX, startY;
  std::string script;
  std::size_t maxLength;
  bool ok;
  std::string line;
  int cursorX, cursorY;
  std::vector<std::pair<int, char>> rowChars;  // (column, char) on the start row
};

TEST(ConsoleReadLine, EchoEditingCutAndEnd) {
  // The limit cuts the result, not the echo: with maximum 3, abcdef returns abc but f still stands
  // in column 6. In the wrap case a, b and c land in columns 79, 80 and 1 of the next row; two
  // backspaces wipe c and then b, climbing back to row 3 before Enter moves down.
  const std::vector<LineCase> cases = {
      {"typed and ended by Enter",
       35,
       6,
       "C:\\BBS\r",
       67,
       true,
       "C:\\BBS",
       1,
       7,
       {{35, 'C'}, {40, 'S'}, {41, ' '}}},
      {"LF ends a line too", 5, 3, "xy\n", 10, true, "xy", 1, 4, {{5, 'x'}, {6, 'y'}}},
      {"cut to the maximum, echo in full",
       1,
       3,
       "abcdef\r",
       3,
       true,
       "abc",
       1,
       4,
       {{3, 'c'}, {6, 'f'}}},
      {"backspace takes back",
       1,
       3,
       "ab\bc\r",
       10,
       true,
       "ac",
       1,
       4,
       {{1, 'a'}, {2, 'c'}, {3, ' '}}},
      {"DEL is backspace", 1, 3, "ab\x7f\r", 10, true, "a", 1, 4, {{1, 'a'}, {2, ' '}}},
      {"backspace on nothing ignored",
       10,
       3,
       "\b\bx\r",
       10,
       true,
       "x",
       1,
       4,
       {{9, ' '}, {10, 'x'}}},
      {"control bytes ignored", 1, 3, "a\x01\x1b\tb\r", 10, true, "ab", 1, 4, {{1, 'a'}, {2, 'b'}}},
      {"empty answer", 8, 9, "\r", 255, true, "", 1, 10, {{8, ' '}}},
      {"maximum 0", 1, 3, "abc\r", 0, true, "", 1, 4, {{1, 'a'}}},
      {"input ends before a line end", 1, 3, "abc", 10, false, "abc", 4, 3, {{3, 'c'}}},
      {"no input at all", 1, 3, "", 10, false, "", 1, 3, {}},
      {"backspace back across a wrap",
       79,
       3,
       "abc\b\b\r",
       10,
       true,
       "a",
       1,
       4,
       {{79, 'a'}, {80, ' '}}},
  };
  for (const LineCase& test : cases) {
    SCOPED_TRACE(test.name);
    auto console = MemoryConsole(test.script);
    console->TextColor(14);
    console->GotoXY(test.startX, test.startY);
    // Starting with old text proves that ReadLine replaces the string rather than appending, also
    // for an empty answer and when it returns false. Input ending early still hands over what was
    // typed, as with abc.
    std::string line = "old";
    EXPECT_EQ(console->ReadLine(line, test.maxLength), test.ok);
    EXPECT_EQ(line, test.line);
    EXPECT_EQ(console->WhereX(), test.cursorX);
    EXPECT_EQ(console->WhereY(), test.cursorY);
    for (auto [column, ch] : test.rowChars) {
      SCOPED_TRACE(testing::Message() << "column " << column);
      EXPECT_EQ(console->Cell(column, test.startY).Char, static_cast<uint8_t>(ch));
    }
    // Only the wrap case starts in column 79. Its third character was echoed on the following row,
    // which rowChars cannot describe, so that cell is checked here.
    if (test.startX == 79) {
      EXPECT_EQ(console->Cell(1, test.startY + 1).Char, ' ');  // the wrapped 'c' taken back
    }
  }
}

TEST(ConsoleReadLine, EchoIsInCurrentColour) {
  auto console = MemoryConsole("y\r");
  // The colour is set before reading and differs from the starting one, so an echo that ignored
  // the current colour would be noticed.
  console->TextColor(14);
  console->GotoXY(64, 10);
  std::string line;
  ASSERT_TRUE(console->ReadLine(line, 1));
  EXPECT_EQ(console->Cell(64, 10).Char, 'y');
  EXPECT_EQ(console->Cell(64, 10).Colour, 14);
}

TEST(ConsoleReadLine, KeepsAtMostTheLineCapacity) {
  // Both the 300 characters typed and the limit of 1000 asked for exceed LineInputCapacity, so it
  // is the capacity that decides.
  auto console = MemoryConsole(std::string(300, 'x') + "\r");
  std::string line;
  ASSERT_TRUE(console->ReadLine(line, 1000));
  EXPECT_EQ(line, std::string(LineInputCapacity, 'x'));
  // 255 echoed characters fill rows 1 to 3 and 15 cells of row 4.
  EXPECT_EQ(console->Cell(15, 4).Char, 'x');
  // Past the capacity nothing is echoed either, unlike characters past the caller's limit. The 255
  // kept fill 3 * 80 + 15 cells, so column 16 of row 4 stays blank and the line end leads to row
  // 5.
  EXPECT_EQ(console->Cell(16, 4).Char, ' ');
  EXPECT_EQ(console->WhereY(), 5);
}

TEST(ConsoleReadLine, ReturnLineFeedIsOneLineEnd) {
  // CR LF, a doubled CR LF and a lone LF are mixed. If the LF after a CR counted as a second end,
  // an empty line would follow one; the single empty line expected comes from the doubled pair.
  auto console = MemoryConsole("one\r\ntwo\r\n\r\nfour\n");
  std::vector<std::string> lines;
  std::string line;
  while (console->ReadLine(line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "four"}));
}

// Since keys are gathered until ReadKey returns false, the expected string also fixes that no
// extra key, such as a leftover line end, comes before the end of input.
struct KeyCase {
  const char* name;
  std::string script;
  bool lines;
  std::string keys;  // what successive ReadKey calls give until the end of input
};

TEST(ConsoleReadKey, KeysWithoutEchoAndEndOfInput) {
  // Without lines, a lone LF is a key and only an LF right after a CR is skipped. With lines, the
  // end following a character is swallowed with it, so x, C and z come through alone, while an
  // empty line yields its own first byte: LF for the first, CR for the second.
  const std::vector<KeyCase> cases = {
      {"single keys", "qC", false, "qC"},
      {"nothing", "", false, ""},
      {"Enter is CR, the LF after it skipped", "\r\n5", false, "\r5"},
      {"keyboard: line feed is a key", "x\n", false, "x\n"},
      {"lines: the line end goes with the key", "x\nC\r\nz", true, "xCz"},
      {"lines: an empty line is a CR key", "\n\r\nq", true, "\n\rq"},
  };
  for (const KeyCase& test : cases) {
    SCOPED_TRACE(test.name);
    auto console = MemoryConsole(test.script, test.lines);
    // The cursor is moved away from home so that the checks below can catch an echo at a known
    // cell, and the device's byte count catches one written elsewhere.
    console->GotoXY(10, 10);
    std::string keys;
    char key = 0;
    while (console->ReadKey(key)) keys += key;
    EXPECT_EQ(keys, test.keys);
    EXPECT_EQ(console->WhereX(), 10);
    EXPECT_EQ(console->Cell(10, 10).Char, ' ');
    EXPECT_EQ(MemoryConsoleDevice::Of(*console).WrittenBytes(), 0u);
  }
}

TEST(ConsoleReadKey, AnswerFileOfLinesAndAKey) {
  // The setup screen's last answer, then its confirmation key, from a file.
  auto console = MemoryConsole("D\r\nC\r\n", true);
  std::string line;
  char key = 0;
  ASSERT_TRUE(console->ReadLine(line, 1));
  EXPECT_EQ(line, "D");
  ASSERT_TRUE(console->ReadKey(key));
  EXPECT_EQ(key, 'C');
  // The line end after C went with the key, so the input is already used up. Otherwise this call
  // would return a CR and a following screen would take it for an answer.
  EXPECT_FALSE(console->ReadKey(key));
  EXPECT_FALSE(console->ReadLine(line));
}

TEST(ConsoleCursorShape, HiddenAndNormalShapes) {
  struct ShapeCase {
    uint8_t start, end;
    bool visible;
  };
  // The same end with start 0x20 is hidden and with start 0x00 visible, so the start value
  // decides. Equal start and end still count as visible.
  const std::vector<ShapeCase> cases = {
      {HiddenCursorStart, HiddenCursorEnd, false},
      {NormalCursorStart, NormalCursorEnd, true},
      {0x20, 0x07, false},
      {0x00, 0x07, true},
      {0x07, 0x07, true},
  };
  auto console = MemoryConsole();
  MemoryConsoleDevice& memory = MemoryConsoleDevice::Of(*console);
  // A new console shows its cursor before a shape has been set, and the count at the end confirms
  // that this starting state was not sent to the device.
  EXPECT_TRUE(console->CursorVisible());
  for (const ShapeCase& test : cases) {
    console->SetCursorShape(test.start, test.end);
    EXPECT_EQ(console->CursorVisible(), test.visible) << int(test.start) << "," << int(test.end);
    EXPECT_EQ(console->CursorStart(), test.start);
    // The device receives the shape unchanged even when it means hidden, so hiding is left to the
    // device and not filtered out by the console.
    EXPECT_EQ(memory.LastCursorStart(), test.start);
    EXPECT_EQ(memory.LastCursorEnd(), test.end);
  }
  EXPECT_EQ(memory.CursorShapeCalls(), cases.size());
}

TEST(ConsoleMemoryDevice, CountsAndScreenText) {
  auto console = MemoryConsole();
  MemoryConsoleDevice& memory = MemoryConsoleDevice::Of(*console);
  console->GotoXY(3, 2);
  console->WriteLn("hello");
  console->Write("x");
  EXPECT_EQ(memory.WrittenText(), "hello\r\nx");
  // The count is of raw bytes: five letters, CR, LF and the x. Moving the cursor adds none.
  EXPECT_EQ(memory.WrittenBytes(), 8u);
  // Three console calls were made above, and GotoXY counts among them although it writes no text.
  EXPECT_EQ(memory.ShowCalls(), 3u);
  // Trailing blanks of a row are dropped and leading ones kept. The first 12 characters cover four
  // rows: an empty one, two blanks with hello, x, and another empty one.
  EXPECT_EQ(ScreenText(*console).substr(0, 12), "\n  hello\nx\n\n");
  EXPECT_FALSE(console->IsPlain());
  // The flag is changed after the console was built, so IsPlain has to ask the device at the time
  // of the call and not remember an earlier answer.
  memory.SetPlain(true);
  EXPECT_TRUE(console->IsPlain());
}

}  // namespace
}  // namespace platform
