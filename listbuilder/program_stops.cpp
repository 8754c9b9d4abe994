#include "listbuilder/program_stops.h"

#include <algorithm>

#include "listbuilder/listing_format.h"
#include "listbuilder/messages.h"
#include "platform/platform.h"
#include "platform/rt_files.h"
#include "platform/runtime.h"

namespace listbuilder {

// No blank precedes the trailer: error 25 gives "IsamError :   25TRUE".
std::string IsamErrorLine(int16_t error) {
  return std::string(IsamErrorLabel) + RightAligned(error, IsamErrorWidth) +
         std::string(IsamErrorTrailer);
}

void ReportIsamError(platform::Console& console, int16_t error) {
  console.WriteLn(IsamErrorLine(error));
  platform::Halt(IsamReportExitCode);
}

std::string FileErrorDetail(std::string_view file) {
  const platform::NameOnHost host = platform::Services().DescribeName(file);
  std::string detail =
      std::string(FileLabel) + std::string(file) + "\n" + std::string(HostPathLabel);
  detail += host.HostPath.empty() ? std::string(NoHostPath) : host.HostPath;
  if (!host.MissingDirectory.empty()) {
    detail += std::string(MissingDirectoryLabel) + host.MissingDirectory +
              std::string(MissingDirectoryEnd);
  }
  // For an unmapped drive D the added line reads "Hint: drive D: has no mapping; set
  // ZENTORIX_DRIVE_D to the host directory of drive D:".
  if (!host.DriveMapped) {
    const std::string drive = std::string(1, host.Drive) + ":";
    detail += "\n" + std::string(UnmappedDriveLabel) + drive + std::string(UnmappedDriveText) +
              std::string(platform::DriveVariablePrefix) + host.Drive +
              std::string(UnmappedDriveEnd) + drive;
  }
  return detail;
}

// The detail is built only on a failure, so a successful call never asks the service table about
// the name.
void StopOnIoError(uint16_t ioError, std::string_view file) {
  if (ioError != platform::IoOk) platform::RunError(ioError, FileErrorDetail(file));
}

void WriteStandardError(std::string_view text) {
  constexpr uint16_t StandardErrorHandle = 2;
  while (!text.empty()) {
    const uint16_t count = static_cast<uint16_t>(std::min<std::size_t>(text.size(), 0xFFFF));
    uint16_t taken = 0;
    if (platform::Services().Write(StandardErrorHandle, text.data(), count, taken) !=
            platform::DosOk ||
        taken == 0) {
      return;
    }
    text.remove_prefix(taken);
  }
}

void StopOnUnwritableOutput(std::string_view option, std::string_view file, uint16_t ioError) {
  WriteStandardError(std::string(ProgramNameLabel) + std::string(option) +
                     std::string(CannotCreateLabel) + "\"" + std::string(file) + "\"" +
                     std::string(IoErrorLabel) + std::to_string(ioError) + ")\n" +
                     FileErrorDetail(file) + "\n");
  platform::Halt(UnwritableOutputExitCode);
}

void StopOnInvalidData(platform::Console& console, std::string_view message) {
  if (console.WhereX() != 1) console.WriteLn();  // the message on a line of its own
  console.WriteLn(message);
  platform::Halt(InvalidDataExitCode);
}

}  // namespace listbuilder
