// The bytes a catalogue output (JSON, the web page) has formed and not yet
// written: filled by direct writes into a block of memory, and written to
// the output's file whenever a block is full. A record is formed with no
// allocation: the output asks for room for the most it can write, writes,
// and says how much it wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/rt_files.h"

namespace listbuilder {

class OutputBuffer {
 public:
  static constexpr std::size_t BlockSize = 65536;

  explicit OutputBuffer(platform::TextFile& file) : file_(file), bytes_(BlockSize) {}

  // At least `count` bytes to write into at the returned place; what the
  // buffer held is written out first when they do not fit. Wrote then says
  // how many were written. A write that fails stops the program with its
  // I/O error number.
  char* Room(std::size_t count) {
    if (used_ + count > bytes_.size()) {
      Flush();
      if (count > bytes_.size()) bytes_.resize(count);
    }
    return bytes_.data() + used_;
  }
  void Wrote(const char* end) { used_ = static_cast<std::size_t>(end - bytes_.data()); }

  void Put(std::string_view text) {
    char* at = Room(text.size());
    std::memcpy(at, text.data(), text.size());
    used_ += text.size();
  }
  void Put(char c) {
    *Room(1) = c;
    ++used_;
  }

  // Writes out what the buffer holds.
  void Flush();

 private:
  platform::TextFile& file_;
  std::vector<char> bytes_;
  std::size_t used_ = 0;
};

// `value` in decimal at `at`; answers the place after it. REQUIRES: room
// for 20 characters.
char* PutDecimal(int64_t value, char* at);

}  // namespace listbuilder
