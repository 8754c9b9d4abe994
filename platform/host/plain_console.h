// The plain console device, for standard output that is not a terminal (a
// file, a pipe): no escape sequences, no positions, no colours. Text written
// at the cursor comes out as ordinary lines:
// - a LF ends the current output line (an empty one too);
// - a CR moves to column 1: text written after it starts a new output line,
//   so CR LF is one line end;
// - a GotoXY to another row ends a non-empty current line first; so does
//   ClrScr, which emits nothing else;
// - BS takes back the last character of the line when it has not gone out
//   yet (the echo of a corrected answer); text goes out at every line end
//   and before input has to be waited for.
// Characters are shown as on the terminal: code page 437 as UTF-8 when the
// locale asks for it, else as ASCII stand-ins.
//
// Input is read from standard input as lines (InputIsLines): the console
// echoes typed answers into the output, so a transcript shows them. The
// device leaves the input modes of a terminal on standard input alone; such
// a terminal in line mode echoes what is typed itself (EchoesInput), so the
// answers are not written a second time, and the line end typed ends the
// output line.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/host/console_input.h"

namespace platform {

struct PlainConsoleOptions {
  int InputFd = 0;
  int OutputFd = 1;
  bool Utf8 = false;  // the program passes HostLocaleIsUtf8()
};

class PlainConsoleDevice : public ConsoleDevice {
 public:
  explicit PlainConsoleDevice(PlainConsoleOptions options);
  ~PlainConsoleDevice() override;  // writes what is left

  void Cleared(const Console& console) override;
  void Placed(const Console& console, int fromColumn, int fromRow) override;
  void Written(const Console& console, std::string_view text) override;
  void Show(const Console& console) override;
  [[nodiscard]] bool ReadByte(uint8_t& byte) override;
  bool InputIsLines() const override { return true; }
  bool EchoesInput() const override { return terminalEchoes_; }
  void Suspend() override;
  void Resume() override;
  // Ends a non-empty current line and writes everything out.
  void Restore() override;
  bool IsPlain() const override { return true; }

 private:
  void EndLine();
  void Flush();

  PlainConsoleOptions options_;
  ConsoleInput input_;
  bool terminalEchoes_ = false;  // the input is a terminal that echoes lines as typed
  std::string line_;             // characters of the current line not yet written (CP437)
  bool lineOpen_ = false;        // the current line has characters, written or not
  bool pendingReturn_ = false;
  std::string out_;  // converted text waiting for the write
};

// Appends the glyph of a code page 437 character: UTF-8 or its ASCII stand-in.
void AppendGlyph(std::string& out, uint8_t character, bool utf8);

// Writes all of text to fd, retrying after interruptions. Answers false when
// the output is gone (a closed pipe, a full disk): console output is then lost,
// as DOS lost screen output nobody could see.
bool WriteAll(int fd, std::string_view text);

}  // namespace platform
