#include "listbuilder/command_tail.h"

#include <string>

namespace listbuilder {

CompressionCommand BuildCompressionCommand(std::string_view compressorCommand,
                                           std::string_view areaDir, std::string_view archiveName,
                                           std::string_view listingDir,
                                           std::string_view listingName) {
  std::string tail;
  std::string_view program = compressorCommand;
  std::size_t blank = compressorCommand.find(' ');
  // Switches follow only when the first blank is not the last character.
  if (blank != std::string_view::npos && blank + 1 < compressorCommand.size()) {
    program = compressorCommand.substr(0, blank);
    tail = compressorCommand.substr(blank + 1);
  }
  tail.append(" ").append(areaDir).append(archiveName);
  tail.append(" ").append(listingDir).append(listingName);

  CompressionCommand command;
  command.ProgramPath.Assign(program);
  command.CommandTail.Assign(tail);  // cut to 255 characters
  return command;
}

}  // namespace listbuilder
