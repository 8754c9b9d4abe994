// The text console: a model of the 80 by 25 screen (characters in code page
// 437, colours, cursor) behind the operations the list builder uses, as the
// CRT unit of the time offered them. Columns and rows count from 1.
//
// Three back ends show the model (ConsoleDevice): a real terminal (ANSI
// sequences, only what changed is written; platform/host/terminal_console.h),
// plain output when standard output is not a terminal (no escape sequences;
// text written at the cursor comes out as ordinary lines;
// platform/host/plain_console.h), and an in-memory one for tests
// (platform/doubles/memory_console.h). MakeHostConsoleDevice
// (platform/host/host_console.h) picks the terminal or the plain one for
// the program.
//
// Console operations call PollTermination (runtime.h) first, and the host
// back ends call it while they wait for input: a Ctrl-C or termination
// signal that must end the program ends it there, by Halt. The run-time
// support, below the console, sees the program's console as a ProgramConsole.
//
// How an operation reaches the device: the console changes the model first,
// then reports the operation (Cleared, Placed, Written), then calls Show.
// A back end that redraws from the model uses Show and the change counters
// (ScreenVersion, RowVersion, ScrollCount); a back end that writes a stream
// uses the reports.
//
// The model follows the CRT unit:
// - ClrScr fills the screen with blanks in the current attribute and homes
//   the cursor.
// - Write: CR moves to column 1, LF one row down (the column stays), BS one
//   column back within the row, BEL changes nothing; every other byte is put
//   at the cursor in the current attribute and the cursor advances, wrapping
//   from column 80 to column 1 of the next row. Moving down from row 25
//   scrolls the screen up one row; the new row 25 is blank in the current
//   attribute.
// - Input echoes into the model through Write, so a test sees typed answers
//   on the screen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/runtime.h"

namespace platform {

constexpr int ScreenColumns = 80;
constexpr int ScreenRows = 25;
constexpr int ScreenCells = ScreenColumns * ScreenRows;
static_assert(ScreenCells == 2000);

// Text attributes: foreground colour in bits 0-3 (the 16 colours below),
// background in bits 4-6, blink in bit 7.
constexpr uint8_t ForegroundMask = 0x0F;
constexpr uint8_t BackgroundMask = 0x70;
constexpr uint8_t BlinkBit = 0x80;

// The 16 text colours by number.
enum TextColour : uint8_t {
  Black = 0,
  Blue = 1,
  Green = 2,
  Cyan = 3,
  Red = 4,
  Magenta = 5,
  Brown = 6,
  LightGray = 7,
  DarkGray = 8,
  LightBlue = 9,
  LightGreen = 10,
  LightCyan = 11,
  LightRed = 12,
  LightMagenta = 13,
  Yellow = 14,
  White = 15,
};

// The attribute of a fresh console: light grey on black.
constexpr uint8_t StartAttribute = LightGray;

// Cursor shapes of the video BIOS (scan lines of the character cell).
// A start line with bit 5 set, or a start line below the end line (as
// 0Eh, 00h), shows no cursor.
constexpr uint8_t CursorOffBit = 0x20;
constexpr uint8_t HiddenCursorStart = 0x0E;  // the list builder's HideCursor
constexpr uint8_t HiddenCursorEnd = 0x00;
constexpr uint8_t NormalCursorStart = 0x06;  // the underline cursor of the colour modes
constexpr uint8_t NormalCursorEnd = 0x07;

// Line input keeps at most this many characters, however many are typed;
// further characters are neither taken nor echoed. Enough for the longest
// text setting (255).
constexpr std::size_t LineInputCapacity = 255;

// Input bytes the console knows.
constexpr uint8_t KeyBackspace = 0x08;
constexpr uint8_t KeyEnter = 0x0D;
constexpr uint8_t KeyLineFeed = 0x0A;
constexpr uint8_t KeyDelete = 0x7F;  // what terminals send for the backspace key

struct ScreenCell {
  uint8_t Char = ' ';               // code page 437
  uint8_t Colour = StartAttribute;  // text attribute
  bool operator==(const ScreenCell&) const = default;
};

class Console;

// What a back end must provide. The console calls it after it has changed
// the model; it reads input for the console. Calls come from the program's
// one thread.
class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;

  // ClrScr ran.
  virtual void Cleared(const Console& console) { (void)console; }
  // GotoXY moved the cursor from (fromColumn, fromRow).
  virtual void Placed(const Console& console, int fromColumn, int fromRow) {
    (void)console, (void)fromColumn, (void)fromRow;
  }
  // Text went to the screen at the cursor, as a stream shows it: what Write
  // got, the echo of typed characters, "\b \b" when a typed character is
  // taken back, "\r\n" for the line end of an answer.
  virtual void Written(const Console& console, std::string_view text) { (void)console, (void)text; }
  // The model may have changed; show it. Called after every operation.
  virtual void Show(const Console& console) = 0;

  // Reads the next input byte (blocking). Answers false at the end of input.
  // The console calls Show before it reads, so the device knows where the
  // cursor is to be.
  [[nodiscard]] virtual bool ReadByte(uint8_t& byte) = 0;
  // True when input comes as lines (a file or a pipe, not a keyboard): a key
  // read by ReadKey is then followed by a line end that belongs to it.
  virtual bool InputIsLines() const { return false; }
  // True when the input side already shows what is typed, as a terminal in
  // line mode echoes every character and the line end: the console then
  // keeps the echo of ReadLine in its model without reporting it (Written).
  virtual bool EchoesInput() const { return false; }

  // The cursor shape request of the video BIOS (INT 10h, function 01h).
  // The model holds the shape too; Show follows it.
  virtual void CursorShape(uint8_t start, uint8_t end) { (void)start, (void)end; }

  // A child program is about to use (or has finished using) the screen.
  virtual void Suspend() = 0;
  virtual void Resume() = 0;
  // Puts the device back in the state it had before the program started.
  // May be called more than once; later calls do nothing.
  virtual void Restore() = 0;
  // True for the plain back end: callers may choose a line-oriented form.
  virtual bool IsPlain() const { return false; }
};

class Console final : public ProgramConsole {
 public:
  // The console owns the device.
  explicit Console(std::unique_ptr<ConsoleDevice> device);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void ClrScr();                     // blanks in the current attribute, cursor to 1,1
  void GotoXY(int column, int row);  // ignored outside the screen
  int WhereX() const;
  int WhereY() const;
  // Sets the foreground colour (0 .. 15; bit 7 blinks) and keeps the background.
  void TextColor(uint8_t colour);
  // The current text attribute: the last TextColor while the background is
  // black (the console never changes the background).
  uint8_t CurrentColour() const;

  void Write(std::string_view text);
  void WriteLn(std::string_view text = {});  // text, then CR LF

  // Reads a line with echo at the cursor: printable characters are taken
  // and echoed (at most LineInputCapacity), backspace (08h or 7Fh) takes the
  // last one back, CR or LF ends the line and moves the cursor to the start
  // of the next row; other control bytes are ignored. A LF right after a CR
  // that ended a line or key is skipped. line receives at most maxLength
  // characters of what was typed. Answers false when the input ended before
  // a line end (line then holds what was typed); a caller must then give
  // up, for no more input will come.
  [[nodiscard]] bool ReadLine(std::string& line, std::size_t maxLength = LineInputCapacity);
  // Reads one key without echo. Answers false at the end of input. When
  // the device reads lines, the line end after the key is consumed with it.
  [[nodiscard]] bool ReadKey(char& key);

  // The video BIOS cursor shape request; see HiddenCursorStart.
  void SetCursorShape(uint8_t start, uint8_t end);
  uint8_t CursorStart() const;
  bool CursorVisible() const;

  // A cell of the model. Outside the screen: a blank cell.
  const ScreenCell& Cell(int column, int row) const;
  std::string RowText(int row) const;  // the 80 characters of a row, "" outside

  bool IsPlain() const;
  ConsoleDevice& Device();

  // Change counters for back ends that redraw: ScreenVersion grows whenever
  // a cell changes (not when only the cursor moves), RowVersion(row) whenever
  // a cell of that row changes (a scroll changes every row), ScrollCount with
  // every scroll of the screen, whose new bottom row was filled with
  // LastScrollFill.
  uint64_t ScreenVersion() const;
  uint64_t RowVersion(int row) const;
  uint64_t ScrollCount() const;
  uint8_t LastScrollFill() const;

  // CheckBreak of the CRT unit: while set, Ctrl-C during console
  // operations ends the program.
  bool CheckBreak = true;

 private:
  // What the run-time support asks of the program's console (runtime.h).
  bool ChecksBreak() const override;
  void WriteProgramLine(std::string_view line, bool ownRow) override;
  void RestoreDevice() override;

  struct Impl;
  [[nodiscard]] bool NextInputByte(uint8_t& byte);
  void EraseTypedCharacter();
  void Echo(std::string_view text);  // typed text into the model (and the device)
  std::unique_ptr<Impl> impl_;
};

// The terminal to ask questions on (the setup screen) when the program's
// console writes into a file or a pipe while its input comes from a
// terminal: the answers would be typed at a terminal that shows nothing.
// The host's is MakeHostQuestionTerminal (platform/host/host_console.h).
class QuestionTerminal {
 public:
  virtual ~QuestionTerminal() = default;
  // Whether the console's own stream cannot show the questions that its
  // input answers.
  virtual bool Needed() const = 0;
  // A console device that writes to and reads from the terminal, or null
  // with `why` set to a line that says why there is none.
  virtual std::unique_ptr<ConsoleDevice> Open(std::string& why) = 0;
};

}  // namespace platform
