#include "listbuilder/program_stops.h"

#include "listbuilder/listing_format.h"
#include "listbuilder/messages.h"
#include "platform/rt_files.h"
#include "platform/runtime.h"

namespace listbuilder {

std::string IsamErrorLine(int16_t error) {
  return std::string(IsamErrorLabel) + RightAligned(error, IsamErrorWidth) +
         std::string(IsamErrorTrailer);
}

void ReportIsamError(platform::Console& console, int16_t error) {
  console.WriteLn(IsamErrorLine(error));
  platform::Halt(IsamReportExitCode);
}

void StopOnIoError(uint16_t ioError) {
  if (ioError != platform::IoOk) platform::RunError(ioError);
}

void StopOnInvalidData(platform::Console& console, std::string_view message) {
  if (console.WhereX() != 1) console.WriteLn();  // the message on a line of its own
  console.WriteLn(message);
  platform::Halt(InvalidDataExitCode);
}

}  // namespace listbuilder
