#include "platform/console.h"

#include <algorithm>
#include <utility>

#include "platform/runtime.h"

namespace platform {

namespace {

constexpr uint8_t BellByte = 0x07;
constexpr uint8_t FirstPrintable = 0x20;

// What the console skips in the input before the next byte it uses.
enum class PendingSkip {
  Nothing,
  LineFeedAfterReturn,  // a CR ended a line or was a key; the LF of CR LF follows
  LineEndAfterKey,      // a key came as a line of its own
};

const ScreenCell BlankCell{};

bool OnScreen(int column, int row) {
  return column >= 1 && column <= ScreenColumns && row >= 1 && row <= ScreenRows;
}

}  // namespace

struct Console::Impl {
  explicit Impl(std::unique_ptr<ConsoleDevice> dev) : device(std::move(dev)) {}

  std::unique_ptr<ConsoleDevice> device;
  std::array<ScreenCell, ScreenCells> cells{};
  int column = 1;
  int row = 1;
  uint8_t attribute = StartAttribute;
  uint8_t cursorStart = NormalCursorStart;
  uint8_t cursorEnd = NormalCursorEnd;
  uint64_t screenVersion = 0;
  std::array<uint64_t, ScreenRows> rowVersions{};
  uint64_t scrollCount = 0;
  uint8_t lastScrollFill = StartAttribute;
  PendingSkip pendingSkip = PendingSkip::Nothing;

  ScreenCell& At(int col, int r) { return cells[(r - 1) * ScreenColumns + (col - 1)]; }

  void Put(int col, int r, ScreenCell cell) {
    ScreenCell& target = At(col, r);
    if (target == cell) return;
    target = cell;
    ++rowVersions[r - 1];
    ++screenVersion;
  }

  void ScrollUp() {
    std::move(cells.begin() + ScreenColumns, cells.end(), cells.begin());
    std::fill(cells.end() - ScreenColumns, cells.end(), ScreenCell{' ', attribute});
    for (uint64_t& version : rowVersions) ++version;
    ++screenVersion;
    ++scrollCount;
    lastScrollFill = attribute;
  }

  void LineFeed() {
    if (row == ScreenRows) {
      ScrollUp();
    } else {
      ++row;
    }
  }

  void PutByte(uint8_t byte) {
    switch (byte) {
      case KeyEnter:
        column = 1;
        return;
      case KeyLineFeed:
        LineFeed();
        return;
      case KeyBackspace:
        if (column > 1) --column;
        return;
      case BellByte:
        return;
      default:
        break;
    }
    Put(column, row, ScreenCell{byte, attribute});
    if (column == ScreenColumns) {
      column = 1;
      LineFeed();
    } else {
      ++column;
    }
  }
};

Console::Console(std::unique_ptr<ConsoleDevice> device)
    : impl_(std::make_unique<Impl>(std::move(device))) {}

Console::~Console() = default;

void Console::ClrScr() {
  PollTermination();
  for (int r = 1; r <= ScreenRows; ++r) {
    for (int c = 1; c <= ScreenColumns; ++c) impl_->Put(c, r, ScreenCell{' ', impl_->attribute});
  }
  impl_->column = 1;
  impl_->row = 1;
  impl_->device->Cleared(*this);
  impl_->device->Show(*this);
}

void Console::GotoXY(int column, int row) {
  PollTermination();
  if (!OnScreen(column, row)) return;
  const int fromColumn = impl_->column;
  const int fromRow = impl_->row;
  impl_->column = column;
  impl_->row = row;
  impl_->device->Placed(*this, fromColumn, fromRow);
  impl_->device->Show(*this);
}

int Console::WhereX() const {
  return impl_->column;
}
int Console::WhereY() const {
  return impl_->row;
}

void Console::TextColor(uint8_t colour) {
  impl_->attribute = static_cast<uint8_t>((impl_->attribute & BackgroundMask) |
                                          (colour & (ForegroundMask | BlinkBit)));
}

uint8_t Console::CurrentColour() const {
  return impl_->attribute;
}

void Console::Write(std::string_view text) {
  PollTermination();
  if (text.empty()) return;
  for (char c : text) impl_->PutByte(static_cast<uint8_t>(c));
  impl_->device->Written(*this, text);
  impl_->device->Show(*this);
}

void Console::WriteLn(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  Write(line);
}

bool Console::NextInputByte(uint8_t& byte) {
  impl_->device->Show(*this);
  for (;;) {
    if (!impl_->device->ReadByte(byte)) return false;
    const PendingSkip skip = std::exchange(impl_->pendingSkip, PendingSkip::Nothing);
    if (skip == PendingSkip::LineFeedAfterReturn && byte == KeyLineFeed) continue;
    if (skip == PendingSkip::LineEndAfterKey) {
      if (byte == KeyEnter) {
        impl_->pendingSkip = PendingSkip::LineFeedAfterReturn;
        continue;
      }
      if (byte == KeyLineFeed) continue;
    }
    return true;
  }
}

void Console::Echo(std::string_view text) {
  for (char c : text) impl_->PutByte(static_cast<uint8_t>(c));
  if (!impl_->device->EchoesInput()) impl_->device->Written(*this, text);
  impl_->device->Show(*this);
}

void Console::EraseTypedCharacter() {
  // The character before the cursor, also when the echo wrapped to a new row.
  if (impl_->column > 1) {
    --impl_->column;
  } else if (impl_->row > 1) {
    impl_->column = ScreenColumns;
    --impl_->row;
  } else {
    return;
  }
  impl_->Put(impl_->column, impl_->row, ScreenCell{' ', impl_->attribute});
  if (!impl_->device->EchoesInput()) impl_->device->Written(*this, "\b \b");
  impl_->device->Show(*this);
}

bool Console::ReadLine(std::string& line, std::size_t maxLength) {
  PollTermination();
  std::string typed;
  uint8_t byte = 0;
  for (;;) {
    if (!NextInputByte(byte)) {
      line = typed.substr(0, maxLength);
      return false;
    }
    if (byte == KeyEnter || byte == KeyLineFeed) break;
    if (byte == KeyBackspace || byte == KeyDelete) {
      if (!typed.empty()) {
        typed.pop_back();
        EraseTypedCharacter();
      }
      continue;
    }
    if (byte < FirstPrintable || typed.size() >= LineInputCapacity) continue;
    typed += static_cast<char>(byte);
    Echo(std::string_view(&typed.back(), 1));
  }
  if (byte == KeyEnter) impl_->pendingSkip = PendingSkip::LineFeedAfterReturn;
  Echo("\r\n");
  line = typed.substr(0, maxLength);
  return true;
}

bool Console::ReadKey(char& key) {
  PollTermination();
  uint8_t byte = 0;
  if (!NextInputByte(byte)) return false;
  if (byte == KeyEnter) {
    impl_->pendingSkip = PendingSkip::LineFeedAfterReturn;
  } else if (byte != KeyLineFeed && impl_->device->InputIsLines()) {
    impl_->pendingSkip = PendingSkip::LineEndAfterKey;
  }
  key = static_cast<char>(byte);
  return true;
}

void Console::SetCursorShape(uint8_t start, uint8_t end) {
  impl_->cursorStart = start;
  impl_->cursorEnd = end;
  impl_->device->CursorShape(start, end);
  impl_->device->Show(*this);
}

uint8_t Console::CursorStart() const {
  return impl_->cursorStart;
}

bool Console::CursorVisible() const {
  return (impl_->cursorStart & CursorOffBit) == 0 && impl_->cursorStart <= impl_->cursorEnd;
}

const ScreenCell& Console::Cell(int column, int row) const {
  if (!OnScreen(column, row)) return BlankCell;
  return impl_->At(column, row);
}

std::string Console::RowText(int row) const {
  std::string text;
  if (row < 1 || row > ScreenRows) return text;
  text.reserve(ScreenColumns);
  for (int c = 1; c <= ScreenColumns; ++c) text += static_cast<char>(impl_->At(c, row).Char);
  return text;
}

bool Console::IsPlain() const {
  return impl_->device->IsPlain();
}
ConsoleDevice& Console::Device() {
  return *impl_->device;
}

bool Console::ChecksBreak() const {
  return CheckBreak;
}
void Console::WriteProgramLine(std::string_view line, bool ownRow) {
  if (ownRow && WhereX() != 1) WriteLn();
  WriteLn(line);
}
void Console::RestoreDevice() {
  Device().Restore();
}

uint64_t Console::ScreenVersion() const {
  return impl_->screenVersion;
}

uint64_t Console::RowVersion(int row) const {
  if (row < 1 || row > ScreenRows) return 0;
  return impl_->rowVersions[row - 1];
}

uint64_t Console::ScrollCount() const {
  return impl_->scrollCount;
}
uint8_t Console::LastScrollFill() const {
  return impl_->lastScrollFill;
}

}  // namespace platform
