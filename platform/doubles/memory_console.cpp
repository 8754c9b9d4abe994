#include "platform/doubles/memory_console.h"

#include <cstdlib>
#include <utility>

namespace platform {

namespace {
// The written text a test can look at is kept up to this size; the count
// goes on beyond it (a test may write a million times).
constexpr std::size_t WrittenTextKept = 1 << 16;
}  // namespace

MemoryConsoleDevice::MemoryConsoleDevice(std::string script, bool inputIsLines)
    : script_(std::move(script)), inputIsLines_(inputIsLines) {}

MemoryConsoleDevice& MemoryConsoleDevice::Of(Console& console) {
  auto* memory = dynamic_cast<MemoryConsoleDevice*>(&console.Device());
  if (memory == nullptr) std::abort();
  return *memory;
}

void MemoryConsoleDevice::Cleared(const Console&) {
  ++clearCalls_;
}

void MemoryConsoleDevice::Written(const Console&, std::string_view text) {
  writtenBytes_ += text.size();
  if (writtenText_.size() < WrittenTextKept) writtenText_ += text;
}

void MemoryConsoleDevice::Show(const Console&) {
  ++showCalls_;
}

bool MemoryConsoleDevice::ReadByte(uint8_t& byte) {
  if (next_ >= script_.size()) return false;
  byte = static_cast<uint8_t>(script_[next_++]);
  return true;
}

void MemoryConsoleDevice::CursorShape(uint8_t start, uint8_t end) {
  ++cursorShapeCalls_;
  lastCursorStart_ = start;
  lastCursorEnd_ = end;
}

std::string ScreenText(const Console& console) {
  std::string text;
  for (int row = 1; row <= ScreenRows; ++row) {
    std::string line = console.RowText(row);
    line.erase(line.find_last_not_of(' ') + 1);
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace platform
