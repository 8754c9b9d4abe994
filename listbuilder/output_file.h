// A text file that appears under its name only once it is complete.
//
// The file is written under a temporary name in the same directory, its
// name followed by TemporarySuffix ("C:\LISTS\LIST.TXT" is written as
// "C:\LISTS\LIST.TXT.tmp"), and Commit closes it and gives it its name in
// one step, replacing the file that had it. Until then a file of that name
// stays exactly as it was, and whoever reads it meets the whole of the
// earlier one or the whole of the new one, never a cut-off text.
//
//   Rewrite ---> writing ---Commit---> in place (the temporary name is gone)
//                   |
//                   +---destroyed before Commit (the program stopped: an
//                       IsamError report, a file error, a termination
//                       signal)---> the temporary file is deleted
//
// A run that is killed outright (SIGKILL, a power loss) leaves the
// temporary file; the next run of the same name writes it anew, so at most
// one is ever left.
//
// A name that leads to a device or a pipe (the null device, say) is written
// directly, as before: there is no earlier file to keep, and a device is
// never replaced by a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/rt_files.h"

namespace listbuilder {

inline constexpr std::string_view TemporarySuffix = ".tmp";

class OutputFile {
 public:
  explicit OutputFile(std::string name);  // the DOS name the file is to have
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the file to write (the temporary one, or the device), an
  // existing one of its name emptied. Answers an I/O error number.
  [[nodiscard]] uint16_t Rewrite(uint16_t bufferSize);
  // The file being written. REQUIRES: Rewrite succeeded.
  platform::TextFile& Text() { return *text_; }
  // Closes the file if it is still open and puts it in place. Answers an
  // I/O error number; after a failure the temporary file goes with the
  // object, and a file of the name stays as it was.
  [[nodiscard]] uint16_t Commit();

  const std::string& Name() const { return name_; }
  // Where the text is being written: the temporary name, or Name() for a device.
  const std::string& WrittenName() const { return written_; }

 private:
  std::string name_;
  std::string written_;
  std::optional<platform::TextFile> text_;
  bool temporary_ = false;  // a temporary file was created and is not in place
};

}  // namespace listbuilder
