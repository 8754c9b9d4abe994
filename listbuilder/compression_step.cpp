#include "listbuilder/compression_step.h"

#include "listbuilder/bbs_files.h"
#include "listbuilder/command_tail.h"
#include "listbuilder/messages.h"
#include "listbuilder/program_stops.h"
#include "platform/platform.h"
#include "platform/runtime.h"

namespace listbuilder {

std::string RunCompression(const ListConfig& config, const ArchivePlace& archive,
                           platform::RecordFile& areas, platform::Console& console) {
  std::string areaDir;
  if (archive.Found()) {
    FileAreaRecord area;
    StopOnIoError(ReadAreaRecord(areas, archive.Area, area), areas.Name());
    areaDir = std::string(area.AreaPath.View().substr(0, UsedPathLength));
  } else {
    areaDir = std::string(config.ListingDir.View().substr(0, UsedPathLength));
  }
  StopOnIoError(areas.Close(), areas.Name());
  console.WriteLn();
  if (!archive.Found()) {
    console.WriteLn(std::string(NoArchiveRecordLabel) + config.ArchiveName.Str() +
                    std::string(NoArchiveRecordText) + areaDir);
  }

  const CompressionCommand command =
      BuildCompressionCommand(config.CompressorCommand.View(), areaDir, config.ArchiveName.View(),
                              config.ListingDir.View(), config.ListingName.View());
  platform::SwapSavedVectors();
  uint16_t exitCode = 0;
  // The outcome, whether the program ran at all, is the operator's business.
  (void)platform::Services().Exec(command.ProgramPath.View(), command.CommandTail.View(), exitCode);
  platform::SwapSavedVectors();
  return areaDir;
}

}  // namespace listbuilder
