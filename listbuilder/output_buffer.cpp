#include "listbuilder/output_buffer.h"

#include <charconv>
#include <string_view>

#include "listbuilder/program_stops.h"

namespace listbuilder {

namespace {

constexpr std::size_t DecimalRoom = 20;  // "-9223372036854775808"

}  // namespace

void OutputBuffer::Flush() {
  if (used_ == 0) return;
  StopOnIoError(file_.Write(std::string_view(bytes_.data(), used_)), file_.Name());
  used_ = 0;
}

char* PutDecimal(int64_t value, char* at) {
  return std::to_chars(at, at + DecimalRoom, value).ptr;
}

}  // namespace listbuilder
