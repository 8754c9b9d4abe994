// Drives the console on the real terminal for the tmux test: a screen in
// colours with code page 437 shades and blocks, a line and a key read and
// written back, the cursor hidden and shown again.
//
// Usage: console_driver normal | abort
//   normal: ends by Restore after showing the cursor again;
//   abort:  aborts while the cursor is hidden (the fatal-signal handler must
//           leave the terminal usable).
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/console.h"

using platform::Console;

namespace {

constexpr int InputFailed = 3;

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "normal";
  Console console(platform::MakeHostConsoleDevice());
  console.TextColor(platform::LightBlue);
  console.ClrScr();
  console.GotoXY(1, 1);
  console.Write("Console driver");
  console.TextColor(platform::Yellow);
  console.GotoXY(20, 4);
  console.Write("Configuration File Name: DRIVER.CFG");
  console.TextColor(platform::LightMagenta);
  console.GotoXY(15, 18);
  console.Write(std::string(50, '\xB0'));
  console.TextColor(platform::LightGreen);
  console.GotoXY(15, 18);
  console.Write("\xDB\xDB\xDB");
  console.GotoXY(22, 19);
  console.Write("Percent Complete");
  for (int i = 0; i < 1000; ++i) {
    console.GotoXY(61, 19);
    console.Write("6%");
  }

  console.TextColor(platform::Yellow);
  console.GotoXY(5, 6);
  console.Write("Name: ");
  std::string line;
  char key = 0;
  if (!console.ReadLine(line, 20)) return InputFailed;
  console.GotoXY(5, 8);
  console.Write("Key: ");
  if (!console.ReadKey(key)) return InputFailed;
  console.GotoXY(5, 10);
  console.Write("Line=[" + line + "] Key=[" + std::string(1, key) + "]");

  console.SetCursorShape(platform::HiddenCursorStart, platform::HiddenCursorEnd);
  console.GotoXY(5, 12);
  console.Write("Cursor hidden, press a key");
  if (!console.ReadKey(key)) return InputFailed;
  if (mode == "abort") std::abort();
  console.SetCursorShape(platform::NormalCursorStart, platform::NormalCursorEnd);
  console.TextColor(platform::LightGray);
  console.GotoXY(1, 14);
  console.WriteLn("Done.");
  console.Device().Restore();
  return 0;
}
