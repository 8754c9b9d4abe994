// The terminal console device: shows the model on a real terminal with
// ANSI sequences, in the 16 text colours, code page 437 as UTF-8 (or ASCII
// stand-ins when the locale is not UTF-8).
//
// Two modes:
//
//     Stream ----ClrScr----> FullScreen
//       ^                        |
//       +--Suspend (child runs)--+
//
// - Stream (at start, and after a child program ran): the terminal shows
//   what others wrote, and the program does not know where; text goes out
//   at the real cursor as a plain stream (CR, LF and BS as they are, a
//   GotoXY to another row ends a non-empty line), with colours.
// - FullScreen (from a ClrScr on): the top 25 rows of the terminal are the
//   model. The device keeps a shadow of what the terminal shows and writes
//   only cells that differ, so writing the same text at the same place
//   again costs no output and no system call. Scrolling happens inside
//   rows 1 to 25 (a scroll region), also on a taller terminal.
// The real cursor follows the model whenever output happens and before
// every input; it is hidden while the model's cursor shape hides it.
//
// Input: while standard input is a terminal it is put in a raw-ish mode (no
// line editing, no echo: the console echoes itself; signals stay on so
// Ctrl-C reaches the run-time support; Enter gives CR; the quit and suspend
// keys Ctrl-\ and Ctrl-Z do nothing, as on DOS). The backspace key's
// DEL becomes BS, arrow and function keys (escape sequences) are dropped,
// and UTF-8 characters typed become their code page 437 bytes ('?' when
// there is none).
//
// Leaving: Restore (the run-time support calls it at every end; the
// destructor too) puts the terminal back: colours reset, scroll region
// reset, the cursor visible where the model has it, input modes as they
// were; after it the device only streams text. With GuardProcess, the exit
// hook and fatal-signal handlers of terminal_guard.h do the same when the
// process ends without Restore.
#pragma once

#include <termios.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/host/console_input.h"

namespace platform {

struct TerminalConsoleOptions {
  int InputFd = 0;
  int OutputFd = 1;
  bool Utf8 = false;         // the program passes HostLocaleIsUtf8()
  bool GuardProcess = true;  // exit hook and fatal-signal handlers restore this terminal
};

class TerminalConsoleDevice : public ConsoleDevice {
 public:
  explicit TerminalConsoleDevice(TerminalConsoleOptions options);
  ~TerminalConsoleDevice() override;

  void Cleared(const Console& console) override;
  void Placed(const Console& console, int fromColumn, int fromRow) override;
  void Written(const Console& console, std::string_view text) override;
  void Show(const Console& console) override;
  [[nodiscard]] bool ReadByte(uint8_t& byte) override;
  bool InputIsLines() const override { return !inputIsTerminal_; }
  void Suspend() override;
  void Resume() override;
  void Restore() override;

  bool FullScreen() const { return mode_ == Mode::FullScreen; }
  // Writes to the output so far.
  std::size_t OutputCalls() const { return outputCalls_; }

 private:
  enum class Mode { Stream, FullScreen };
  static constexpr int Unknown = 0;  // a terminal position or attribute not known

  struct ShadowCell {
    uint8_t Char = ' ';
    uint8_t Colour = StartAttribute;
  };

  void EnterInputMode();
  void LeaveInputMode();
  void DrawChanges(const Console& console);
  void ScrollShadow(int rows, uint8_t fill);
  void DrawRow(const Console& console, int row);
  void EmitCell(int column, int row, ScreenCell cell);
  void MoveTo(int column, int row);
  void SetAttribute(uint8_t attribute);
  void SyncCursor(bool place);
  void LeaveScreen(bool placeCursor);
  void Flush();

  TerminalConsoleOptions options_;
  ConsoleInput input_;
  bool inputIsTerminal_ = false;
  bool haveSavedModes_ = false;
  bool inInputMode_ = false;
  termios savedModes_{};
  bool restored_ = false;

  Mode mode_ = Mode::Stream;
  bool streamLineOpen_ = false;  // stream mode: the current line has text of ours
  std::array<ShadowCell, ScreenCells> shadow_{};
  std::array<uint64_t, ScreenRows> shownRowVersions_{};
  uint64_t shownScrollCount_ = 0;
  uint64_t shownScreenVersion_ = 0;

  int attribute_ = -1;  // the attribute the terminal writes with, -1 unknown
  int termColumn_ = Unknown;
  int termRow_ = Unknown;
  int cursorShown_ = 1;  // the terminal's cursor: 1 visible (as terminals start), 0 hidden
  int wantColumn_ = 1;   // the model's cursor at the last Show
  int wantRow_ = 1;
  bool wantVisible_ = true;

  std::string out_;
  std::size_t outputCalls_ = 0;
};

}  // namespace platform
