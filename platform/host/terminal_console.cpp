#include "platform/host/terminal_console.h"

#include <unistd.h>

#include <algorithm>

#include "platform/cp437.h"
#include "platform/host/plain_console.h"
#include "platform/host/terminal_guard.h"

namespace platform {

namespace {

// ---- Sequences --------------------------------------------------------------

constexpr std::string_view ScrollRegionOfScreen = "\x1b[1;25r";
constexpr std::string_view ClearWholeScreen = "\x1b[H\x1b[2J";
constexpr std::string_view ShowCursor = "\x1b[?25h";
constexpr std::string_view HideCursor = "\x1b[?25l";
constexpr std::string_view ResetAttributes = "\x1b[0m";
constexpr std::string_view ResetScrollRegion = "\x1b[r";
static_assert(ScreenRows == 25, "ScrollRegionOfScreen names the last row");

// DOS colour numbers 0-7 (black, blue, green, cyan, red, magenta, brown,
// light grey) as ANSI colour numbers; 8-15 are their bright forms.
constexpr std::array<int, 8> AnsiColour = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int AnsiForeground = 30;
constexpr int AnsiBrightForeground = 90;
constexpr int AnsiBackground = 40;
constexpr int AnsiBlink = 5;

constexpr uint8_t Escape = 0x1B;
constexpr int EscapeSequenceWaitMs = 50;  // the bytes of one key arrive together
constexpr uint8_t UnknownKey = '?';

// The gap of unchanged cells that is cheaper to write again than to jump over.
constexpr int LongestRewrittenGap = 3;

void AppendNumber(std::string& out, int n) {
  out += std::to_string(n);
}

bool BlankGlyph(uint8_t c) {
  return c == ' ' || c == 0x00 || c == 0xFF;
}

// Whether the terminal showing `shown` already shows `cell`: the same
// character in the same attribute, or blanks on the same background.
bool LooksSame(uint8_t shownChar, uint8_t shownColour, const ScreenCell& cell) {
  if (shownChar == cell.Char && shownColour == cell.Colour) return true;
  return BlankGlyph(shownChar) && BlankGlyph(cell.Char) &&
         (shownColour & BackgroundMask) == (cell.Colour & BackgroundMask);
}

}  // namespace

TerminalConsoleDevice::TerminalConsoleDevice(TerminalConsoleOptions options)
    : options_(options), input_(options.InputFd) {
  inputIsTerminal_ = isatty(options_.InputFd) != 0;
  if (inputIsTerminal_) haveSavedModes_ = tcgetattr(options_.InputFd, &savedModes_) == 0;
  if (options_.GuardProcess) {
    GuardTerminal(this, options_.InputFd, options_.OutputFd,
                  haveSavedModes_ ? &savedModes_ : nullptr);
  }
  EnterInputMode();
}

TerminalConsoleDevice::~TerminalConsoleDevice() {
  Restore();
}

void TerminalConsoleDevice::EnterInputMode() {
  if (!haveSavedModes_ || inInputMode_) return;
  termios modes = savedModes_;
  modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | IEXTEN));
  // Ctrl-C stays (it is the run-time support's); Ctrl-\ and Ctrl-Z, which
  // DOS never knew, would stop the process with the terminal still raw.
  // NOFLSH: a signal character must not make the terminal driver throw away
  // output already written (nor typed-ahead input). Only changed cells are
  // written, so lost output would never be drawn again; and with break
  // checking off the program drops the Ctrl-C and goes on.
  modes.c_lflag |= ISIG | NOFLSH;
  modes.c_cc[VQUIT] = _POSIX_VDISABLE;
  modes.c_cc[VSUSP] = _POSIX_VDISABLE;
  modes.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR));
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  inInputMode_ = tcsetattr(options_.InputFd, TCSADRAIN, &modes) == 0;
}

void TerminalConsoleDevice::LeaveInputMode() {
  if (!inInputMode_) return;
  (void)tcsetattr(options_.InputFd, TCSADRAIN, &savedModes_);
  inInputMode_ = false;
}

// ---- What the console reports --------------------------------------------------

void TerminalConsoleDevice::Cleared(const Console& console) {
  if (restored_) return;  // the terminal is the shell's again
  if (mode_ == Mode::Stream) {
    mode_ = Mode::FullScreen;
    out_ += ScrollRegionOfScreen;
  }
  const uint8_t fill = console.CurrentColour();
  SetAttribute(fill);
  out_ += ClearWholeScreen;  // erased in the fill's background
  termColumn_ = 1;
  termRow_ = 1;
  shadow_.fill(ShadowCell{' ', fill});
  for (int row = 1; row <= ScreenRows; ++row) shownRowVersions_[row - 1] = console.RowVersion(row);
  shownScrollCount_ = console.ScrollCount();
  shownScreenVersion_ = console.ScreenVersion();
}

void TerminalConsoleDevice::Placed(const Console& console, int, int fromRow) {
  if (mode_ == Mode::Stream && console.WhereY() != fromRow && streamLineOpen_) {
    out_ += "\r\n";
    streamLineOpen_ = false;
  }
}

void TerminalConsoleDevice::Written(const Console& console, std::string_view text) {
  if (mode_ != Mode::Stream) return;
  for (char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    switch (byte) {
      case KeyEnter:
      case KeyLineFeed:
        out_ += c;
        streamLineOpen_ = false;
        break;
      case KeyBackspace:
        out_ += c;
        break;
      case 0x07:
        break;
      default:
        SetAttribute(console.CurrentColour());
        AppendGlyph(out_, byte, options_.Utf8);
        streamLineOpen_ = true;
        break;
    }
  }
}

void TerminalConsoleDevice::Show(const Console& console) {
  wantColumn_ = console.WhereX();
  wantRow_ = console.WhereY();
  wantVisible_ = console.CursorVisible();
  if (restored_) {  // text still streams, the cursor stays visible
    Flush();
    return;
  }
  if (mode_ == Mode::FullScreen) DrawChanges(console);
  // The cursor follows the model when output happens; a hidden one can wait.
  SyncCursor(!out_.empty() && wantVisible_);
  Flush();
}

// ---- Drawing -------------------------------------------------------------------

void TerminalConsoleDevice::DrawChanges(const Console& console) {
  if (console.ScreenVersion() == shownScreenVersion_) return;  // the common case: no cell changed
  shownScreenVersion_ = console.ScreenVersion();
  bool everyRow = false;
  if (console.ScrollCount() != shownScrollCount_) {
    const uint64_t scrolled = console.ScrollCount() - shownScrollCount_;
    ScrollShadow(static_cast<int>(std::min<uint64_t>(scrolled, ScreenRows)),
                 console.LastScrollFill());
    shownScrollCount_ = console.ScrollCount();
    everyRow = true;
  }
  for (int row = 1; row <= ScreenRows; ++row) {
    const uint64_t version = console.RowVersion(row);
    if (!everyRow && version == shownRowVersions_[row - 1]) continue;
    DrawRow(console, row);
    shownRowVersions_[row - 1] = version;
  }
}

void TerminalConsoleDevice::ScrollShadow(int rows, uint8_t fill) {
  // The terminal scrolls its region and fills in the current background.
  SetAttribute(fill);
  out_ += "\x1b[";
  AppendNumber(out_, rows);
  out_ += 'S';
  std::move(shadow_.begin() + rows * ScreenColumns, shadow_.end(), shadow_.begin());
  std::fill(shadow_.end() - rows * ScreenColumns, shadow_.end(), ShadowCell{' ', fill});
}

void TerminalConsoleDevice::DrawRow(const Console& console, int row) {
  for (int column = 1; column <= ScreenColumns; ++column) {
    const ScreenCell& cell = console.Cell(column, row);
    const ShadowCell& shown = shadow_[(row - 1) * ScreenColumns + (column - 1)];
    if (LooksSame(shown.Char, shown.Colour, cell)) continue;
    // A short gap in the same attribute is written again rather than jumped.
    if (termRow_ == row && termColumn_ != Unknown && termColumn_ < column &&
        column - termColumn_ <= LongestRewrittenGap) {
      bool sameAttribute = true;
      for (int c = termColumn_; c < column; ++c) {
        sameAttribute = sameAttribute && console.Cell(c, row).Colour == attribute_;
      }
      if (sameAttribute) {
        for (int c = termColumn_; c < column; ++c) EmitCell(c, row, console.Cell(c, row));
      }
    }
    EmitCell(column, row, cell);
  }
}

void TerminalConsoleDevice::EmitCell(int column, int row, ScreenCell cell) {
  MoveTo(column, row);
  SetAttribute(cell.Colour);
  AppendGlyph(out_, cell.Char, options_.Utf8);
  shadow_[(row - 1) * ScreenColumns + (column - 1)] = ShadowCell{cell.Char, cell.Colour};
  // After the last column terminals differ (pending wrap, or a wider screen).
  termColumn_ = column < ScreenColumns ? column + 1 : Unknown;
}

void TerminalConsoleDevice::MoveTo(int column, int row) {
  if (termColumn_ == column && termRow_ == row) return;
  out_ += "\x1b[";
  AppendNumber(out_, row);
  out_ += ';';
  AppendNumber(out_, column);
  out_ += 'H';
  termColumn_ = column;
  termRow_ = row;
}

void TerminalConsoleDevice::SetAttribute(uint8_t attribute) {
  if (attribute_ == attribute) return;
  const int foreground = attribute & ForegroundMask;
  const int background = (attribute & BackgroundMask) >> 4;
  out_ += "\x1b[0;";
  if ((attribute & BlinkBit) != 0) {
    AppendNumber(out_, AnsiBlink);
    out_ += ';';
  }
  AppendNumber(
      out_, (foreground < 8 ? AnsiForeground : AnsiBrightForeground) + AnsiColour[foreground & 7]);
  out_ += ';';
  AppendNumber(out_, AnsiBackground + AnsiColour[background]);
  out_ += 'm';
  attribute_ = attribute;
}

void TerminalConsoleDevice::SyncCursor(bool place) {
  if (place && mode_ == Mode::FullScreen) MoveTo(wantColumn_, wantRow_);
  const int visible = wantVisible_ ? 1 : 0;
  if (cursorShown_ != visible) {
    out_ += wantVisible_ ? ShowCursor : HideCursor;
    cursorShown_ = visible;
  }
}

void TerminalConsoleDevice::Flush() {
  if (out_.empty()) return;
  ++outputCalls_;
  (void)WriteAll(options_.OutputFd, out_);
  out_.clear();
}

// ---- Input -----------------------------------------------------------------------

bool TerminalConsoleDevice::ReadByte(uint8_t& byte) {
  if (!restored_) SyncCursor(true);  // before input the cursor stands where the answer goes
  Flush();
  for (;;) {
    if (!input_.Next(byte)) return false;
    if (!inputIsTerminal_) return true;
    if (byte == KeyDelete) {
      byte = KeyBackspace;
      return true;
    }
    if (byte == Escape) {
      uint8_t next = 0;
      if (!input_.Peek(next, EscapeSequenceWaitMs) || (next != '[' && next != 'O')) return true;
      (void)input_.Next(next);
      // CSI: parameters and intermediates up to a final byte; SS3: one byte.
      uint8_t part = 0;
      if (next == 'O') {
        (void)input_.Next(part);
        continue;
      }
      while (input_.Next(part) && (part < 0x40 || part > 0x7E)) {
      }
      continue;
    }
    if (byte < 0x80 || !options_.Utf8) return true;
    // A UTF-8 character: its lead byte tells how many bytes follow.
    int follow = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : -1;
    uint32_t codePoint = byte & (follow == 3 ? 0x07 : follow == 2 ? 0x0F : 0x1F);
    bool valid = follow > 0 && byte < 0xF8;
    for (; valid && follow > 0; --follow) {
      uint8_t part = 0;
      if (!input_.Peek(part, EscapeSequenceWaitMs) || (part & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      (void)input_.Next(part);
      codePoint = (codePoint << 6) | (part & 0x3F);
    }
    if (!valid || !UnicodeToCp437(codePoint, byte)) byte = UnknownKey;
    return true;
  }
}

// ---- Child programs and the end ----------------------------------------------------

void TerminalConsoleDevice::LeaveScreen(bool placeCursor) {
  out_ += ResetAttributes;
  attribute_ = -1;
  if (mode_ == Mode::FullScreen) {
    out_ += ResetScrollRegion;  // homes the cursor
    termColumn_ = termRow_ = Unknown;
    if (placeCursor) MoveTo(wantColumn_, wantRow_);
  }
  out_ += ShowCursor;
  cursorShown_ = 1;
  Flush();
  mode_ = Mode::Stream;
  streamLineOpen_ = false;
  termColumn_ = termRow_ = Unknown;
}

void TerminalConsoleDevice::Suspend() {
  if (restored_) return;
  LeaveScreen(true);
  LeaveInputMode();
}

void TerminalConsoleDevice::Resume() {
  if (restored_) return;
  EnterInputMode();
  // The child wrote anywhere: stream mode until the next ClrScr.
  mode_ = Mode::Stream;
  streamLineOpen_ = false;
}

void TerminalConsoleDevice::Restore() {
  if (restored_) return;
  restored_ = true;
  LeaveScreen(true);
  LeaveInputMode();
  UnguardTerminal(this);
}

}  // namespace platform
