// Drives the console on the real terminal for the tmux test: a screen in
// colours with code page 437 shades and blocks, a line and a key read and
// written back, the cursor hidden and shown again.
//
// Usage: console_driver normal | abort | flood
//   normal: ends by Restore after showing the cursor again;
//   abort:  aborts while the cursor is hidden (the fatal-signal handler must
//           leave the terminal usable);
//   flood:  with break checking off, as the list builder runs its walk,
//           rewrites rows 5 to 20 over and over while the test presses
//           Ctrl-C, until a file STOP appears in the current directory (or
//           after many rounds), then draws a last frame, says "Flood done"
//           and waits for a key. The console writes only the cells that changed, so output
//           the terminal dropped would show in the last frame.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/host/host_console.h"
#include "platform/host/host_platform.h"
#include "platform/host/host_program.h"
#include "platform/runtime.h"

using platform::Console;

namespace {

constexpr int InputFailed = 3;
constexpr int FloodRounds = 200000;  // a bound, should STOP never come
constexpr int FloodFirstRow = 5;
constexpr int FloodLastRow = 20;
constexpr int FloodWidth = 70;

int Flood() {
  platform::HostPlatform host;
  platform::SetServices(&host);
  Console console(platform::MakeHostConsoleDevice());
  host.SetConsole(&console);
  platform::SetProgramConsole(&console);
  return platform::RunProgram([&] {
    platform::StartRunTimeSupport();
    console.CheckBreak = false;
    host.SetBreakFlag(false);
    console.ClrScr();
    console.Write("Flood");
    for (int round = 0; round < FloodRounds; ++round) {
      // Every cell changes from one round to the next.
      const std::string line(FloodWidth, round % 2 == 0 ? '\xB0' : '\xDB');
      for (int row = FloodFirstRow; row <= FloodLastRow; ++row) {
        console.GotoXY(5, row);
        console.Write(line);
      }
      platform::PollTermination();  // a Ctrl-C is dropped here
      if (std::filesystem::exists("STOP")) break;
    }
    for (int row = FloodFirstRow; row <= FloodLastRow; ++row) {
      console.GotoXY(5, row);
      console.Write(std::string(FloodWidth, static_cast<char>('A' + row - FloodFirstRow)));
    }
    console.GotoXY(5, 22);
    console.Write("Flood done");
    char key = 0;
    if (!console.ReadKey(key)) return InputFailed;
    console.Device().Restore();
    return 0;
  });
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "normal";
  if (mode == "flood") return Flood();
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
