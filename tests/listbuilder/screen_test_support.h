// Helpers of the list builder's screen tests: an in-memory console device
// that keeps a picture of the screen each time the program asks for an input
// byte, so that a test sees where the cursor stood and what the screen showed
// while the program waited for each key.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/doubles/memory_console.h"

namespace listbuilder_test {

struct ScreenPicture {
  int Column = 0;
  int Row = 0;
  uint8_t Colour = 0;
  std::array<platform::ScreenCell, platform::ScreenCells> Cells{};

  const platform::ScreenCell& Cell(int column, int row) const {
    return Cells[static_cast<std::size_t>((row - 1) * platform::ScreenColumns + column - 1)];
  }
  std::string Text(int column, int row, std::size_t length) const {
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
      text += static_cast<char>(Cell(column + static_cast<int>(i), row).Char);
    return text;
  }
  std::string RowText(int row) const { return Text(1, row, platform::ScreenColumns); }
};

class PictureDevice : public platform::MemoryConsoleDevice {
 public:
  using MemoryConsoleDevice::MemoryConsoleDevice;

  void Show(const platform::Console& console) override {
    console_ = &console;
    MemoryConsoleDevice::Show(console);
  }
  bool ReadByte(uint8_t& byte) override {
    if (console_ != nullptr) Pictures.push_back(Take(*console_));
    return MemoryConsoleDevice::ReadByte(byte);
  }

  static ScreenPicture Take(const platform::Console& console) {
    ScreenPicture picture;
    picture.Column = console.WhereX();
    picture.Row = console.WhereY();
    picture.Colour = console.CurrentColour();
    for (int row = 1; row <= platform::ScreenRows; ++row) {
      for (int column = 1; column <= platform::ScreenColumns; ++column) {
        picture.Cells[static_cast<std::size_t>((row - 1) * platform::ScreenColumns + column - 1)] =
            console.Cell(column, row);
      }
    }
    return picture;
  }

  // Pictures[i]: the screen when input byte i was asked for (one more when
  // the program asked after the end of the input).
  std::vector<ScreenPicture> Pictures;

 private:
  const platform::Console* console_ = nullptr;
};

// A console on a PictureDevice with the given input.
struct PictureConsole {
  explicit PictureConsole(std::string script, bool inputIsLines = false) {
    auto owned = std::make_unique<PictureDevice>(std::move(script), inputIsLines);
    device = owned.get();
    console = std::make_unique<platform::Console>(std::move(owned));
  }
  PictureDevice* device;
  std::unique_ptr<platform::Console> console;
};

}  // namespace listbuilder_test
