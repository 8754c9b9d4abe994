// The text console: a model of the 80 by 25 screen (characters in code page
// 437, colours, cursor) behind the operations the list builder uses, as the
// CRT unit of the time offered them. Columns and rows count from 1.
//
// Three back ends show the model (ConsoleDevice): a real terminal (ANSI
// sequences, only what changed is written), plain output when standard output
// is not a terminal (no escape sequences; text written at the cursor comes out
// as ordinary lines), and an in-memory one for tests.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

constexpr int ScreenColumns = 80;
constexpr int ScreenRows = 25;

struct ScreenCell {
  uint8_t Char = ' ';    // code page 437
  uint8_t Colour = 7;    // text attribute: foreground in bits 0-3, background in bits 4-6
};

// What a back end must provide. The console calls it after it has changed the
// model; it reads input for the console.
class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;
  // The model changed; show it. Called after every console operation.
  virtual void Show(const class Console& console) = 0;
  // Reads the next input byte (blocking). Answers false at the end of input.
  virtual bool ReadByte(uint8_t& byte) = 0;
  // The cursor shape request of the video BIOS (INT 10h, function 01h).
  virtual void CursorShape(uint8_t start, uint8_t end) = 0;
  // A child program is about to use (or has finished using) the screen.
  virtual void Suspend() = 0;
  virtual void Resume() = 0;
  // Puts the device back in the state it had before the program started.
  virtual void Restore() = 0;
  // True for the plain back end: callers may choose a line-oriented form.
  virtual bool IsPlain() const { return false; }
};

class Console {
 public:
  explicit Console(std::unique_ptr<ConsoleDevice> device);
  ~Console();

  void ClrScr();                    // blanks in the current colour, cursor to 1,1
  void GotoXY(int column, int row); // ignored outside the screen
  int WhereX() const;
  int WhereY() const;
  void TextColor(uint8_t colour);   // 0 .. 15
  uint8_t CurrentColour() const;
  // Writes at the cursor: CR moves to column 1, LF to the next row (scrolling
  // at the bottom), BS one column back; other bytes are shown as CP437 glyphs.
  void Write(std::string_view text);
  void WriteLn(std::string_view text = {});  // text, then CR LF
  // Reads a line with echo, at most maxLength characters kept. Answers false
  // when the input ended before a line end.
  [[nodiscard]] bool ReadLine(std::string& line, std::size_t maxLength = 255);
  // Reads one key without echo. Answers false at the end of input.
  [[nodiscard]] bool ReadKey(char& key);
  void SetCursorShape(uint8_t start, uint8_t end);

  const ScreenCell& Cell(int column, int row) const;
  std::string RowText(int row) const;  // the 80 characters of a row
  bool IsPlain() const;
  ConsoleDevice& Device();

  // CheckBreak of the CRT unit: while set, Ctrl-C during console
  // operations ends the program.
  bool CheckBreak = true;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
