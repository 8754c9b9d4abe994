// The in-memory console device for tests: input comes from a script of
// keys given in advance (the end of the script is the end of input), output
// goes nowhere, and the test reads the model (Console::Cell, WhereX, ...)
// and what the device was told.
//
//     auto device = std::make_unique<MemoryConsoleDevice>("C:\\BBS\\\r");
//     MemoryConsoleDevice& memory = *device;
//     Console console(std::move(device));
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace platform {

class MemoryConsoleDevice : public ConsoleDevice {
 public:
  // script: the input bytes, in order ("\r" is the Enter key).
  // inputIsLines: behave like a file of answers (see InputIsLines).
  explicit MemoryConsoleDevice(std::string script = {}, bool inputIsLines = false);

  // The device of a console built with a MemoryConsoleDevice.
  // REQUIRES: console's device is a MemoryConsoleDevice (else the program aborts).
  static MemoryConsoleDevice& Of(Console& console);

  // What the console did through the device.
  std::size_t ShowCalls() const { return showCalls_; }
  std::size_t WrittenBytes() const { return writtenBytes_; }  // text reported by Written
  const std::string& WrittenText() const { return writtenText_; }
  std::size_t ClearCalls() const { return clearCalls_; }
  std::size_t CursorShapeCalls() const { return cursorShapeCalls_; }
  uint8_t LastCursorStart() const { return lastCursorStart_; }
  uint8_t LastCursorEnd() const { return lastCursorEnd_; }
  int SuspendCalls() const { return suspendCalls_; }
  int ResumeCalls() const { return resumeCalls_; }
  int RestoreCalls() const { return restoreCalls_; }
  void SetPlain(bool plain) { plain_ = plain; }

  void Cleared(const Console& console) override;
  void Written(const Console& console, std::string_view text) override;
  void Show(const Console& console) override;
  [[nodiscard]] bool ReadByte(uint8_t& byte) override;
  bool InputIsLines() const override { return inputIsLines_; }
  void CursorShape(uint8_t start, uint8_t end) override;
  void Suspend() override { ++suspendCalls_; }
  void Resume() override { ++resumeCalls_; }
  void Restore() override { ++restoreCalls_; }
  bool IsPlain() const override { return plain_; }

 private:
  std::string script_;
  std::size_t next_ = 0;
  bool inputIsLines_;
  bool plain_ = false;
  std::size_t showCalls_ = 0;
  std::size_t writtenBytes_ = 0;
  std::string writtenText_;
  std::size_t clearCalls_ = 0;
  std::size_t cursorShapeCalls_ = 0;
  uint8_t lastCursorStart_ = NormalCursorStart;
  uint8_t lastCursorEnd_ = NormalCursorEnd;
  int suspendCalls_ = 0;
  int resumeCalls_ = 0;
  int restoreCalls_ = 0;
};

// The rows of the model, each cut after its last non-blank character and
// ended by "\n": a test compares a screen with a short literal.
std::string ScreenText(const Console& console);

}  // namespace platform
