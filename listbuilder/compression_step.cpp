#include "listbuilder/compression_step.h"

#include <vector>

#include "listbuilder/bbs_files.h"
#include "listbuilder/command_tail.h"
#include "listbuilder/messages.h"
#include "listbuilder/program_stops.h"
#include "platform/dos_names.h"
#include "platform/platform.h"
#include "platform/runtime.h"

namespace listbuilder {

namespace {

// The parts of the command line as the platform takes them.
std::vector<platform::ChildArgument> ArgumentsOf(const CompressionCommand& command) {
  using Form = platform::ChildArgument::Form;
  std::vector<platform::ChildArgument> arguments;
  // Only the switches go as Words, to be split at blanks; the paths go as Name and stay whole.
  // Empty parts are left out, so the child gets no empty argument for them.
  if (!command.Switches.empty()) arguments.push_back({Form::Words, command.Switches});
  if (!command.ArchivePath.empty()) arguments.push_back({Form::Name, command.ArchivePath});
  if (!command.ListingPath.empty()) arguments.push_back({Form::Name, command.ListingPath});
  return arguments;
}

// Whether every name the platform will map has a host path; otherwise a
// console line names the first that has none. A name whose directories do
// not exist has one (what exists, then the rest as written): the program
// may make them, or report its own error.
bool NamesMap(std::span<const platform::ChildArgument> arguments, platform::Console& console) {
  for (const platform::ChildArgument& part : arguments) {
    std::vector<std::string> names;
    if (part.Kind == platform::ChildArgument::Form::Name) {
      names.emplace_back(part.Text);
    } else {
      for (std::string& word : platform::SplitCommandTail(part.Text)) {
        if (platform::InDosForm(word)) names.push_back(std::move(word));
      }
    }
    for (const std::string& name : names) {
      std::string hostPath;
      uint16_t code = platform::Services().MapName(name, true, hostPath);
      if (code == platform::DosPathNotFound &&
          !platform::Services().DescribeName(name).HostPath.empty()) {
        code = platform::DosOk;
      }
      if (code != platform::DosOk) {
        console.WriteLn(std::string(NotRunLabel) + name + std::string(NotRunText) +
                        std::to_string(code) + std::string(NotRunTrailer));
        return false;
      }
    }
  }
  return true;
}

}  // namespace

CompressionOutcome RunCompression(const ListConfig& config, const ArchivePlace& archive,
                                  platform::RecordFile& areas, platform::Console& console) {
  CompressionOutcome outcome;
  if (archive.Found()) {
    FileAreaRecord area;
    StopOnIoError(ReadAreaRecord(areas, archive.Area, area), areas.Name());
    outcome.AreaDir = std::string(area.AreaPath.View().substr(0, UsedPathLength));
  } else {
    outcome.AreaDir = std::string(config.ListingDir.View().substr(0, UsedPathLength));
  }
  StopOnIoError(areas.Close(), areas.Name());
  console.WriteLn();
  if (!archive.Found()) {
    console.WriteLn(std::string(NoArchiveRecordLabel) + config.ArchiveName.Str() +
                    std::string(NoArchiveRecordText) + outcome.AreaDir);
  }

  const CompressionCommand command = BuildCompressionCommand(
      config.CompressorCommand.View(), outcome.AreaDir, config.ArchiveName.View(),
      config.ListingDir.View(), config.ListingName.View());
  const std::vector<platform::ChildArgument> arguments = ArgumentsOf(command);
  if (!NamesMap(arguments, console)) {
    outcome.ProgramRan = false;
    return outcome;
  }
  platform::SwapSavedVectors();
  uint16_t exitCode = 0;
  const uint16_t started =
      platform::Services().ExecArguments(command.ProgramPath.View(), arguments, exitCode);
  platform::SwapSavedVectors();
  if (started != platform::DosOk) {
    // No new archive: an earlier one must not be taken for it.
    console.WriteLn(std::string(NotStartedLabel) + command.ProgramPath.Str() +
                    std::string(NotStartedText) + std::to_string(started) +
                    std::string(NotStartedTrailer));
    outcome.ProgramRan = false;
  } else if (exitCode != 0) {
    console.WriteLn(std::string(ExitStatusLabel) + std::to_string(exitCode) +
                    std::string(ExitStatusTrailer));
  }
  return outcome;
}

}  // namespace listbuilder
