/*
 * Splits the compressor setting at its first blank, joins the tail from switches, archive path and
 * listing path, and then cuts the three parts out of the shortened tail again. The parts therefore
 * never hold more than CommandTail does.
 */
#include "listbuilder/command_tail.h"

#include <string>

namespace listbuilder {

namespace {

// The piece [start, start + length) of the cut tail: what the cut left of it.
std::string PieceOf(std::string_view tail, std::size_t start, std::size_t length) {
  // substr throws when the start lies past the end, which happens once the cut has removed a whole
  // part.
  if (start >= tail.size()) return {};
  return std::string(tail.substr(start, length));
}

}  // namespace

CompressionCommand BuildCompressionCommand(std::string_view compressorCommand,
                                           std::string_view areaDir, std::string_view archiveName,
                                           std::string_view listingDir,
                                           std::string_view listingName) {
  std::string switches;
  std::string_view program = compressorCommand;
  std::size_t blank = compressorCommand.find(' ');
  // Switches follow only when the first blank is not the last character.
  if (blank != std::string_view::npos && blank + 1 < compressorCommand.size()) {
    program = compressorCommand.substr(0, blank);
    switches = compressorCommand.substr(blank + 1);
  }
  const std::string archivePath = std::string(areaDir) + std::string(archiveName);
  const std::string listingPath = std::string(listingDir) + std::string(listingName);
  const std::string tail = switches + " " + archivePath + " " + listingPath;

  CompressionCommand command;
  command.ProgramPath.Assign(program);
  command.CommandTail.Assign(tail);  // cut to 255 characters
  const std::string_view cut = command.CommandTail.View();
  // Offsets come from the uncut lengths, plus one for each joining blank. With "-a" and a
  // 21-character archive path, the archive starts at 3 and the listing at 25; without switches the
  // archive starts at 1.
  const std::size_t archiveStart = switches.size() + 1;
  const std::size_t listingStart = archiveStart + archivePath.size() + 1;
  command.Switches = PieceOf(cut, 0, switches.size());
  command.ArchivePath = PieceOf(cut, archiveStart, archivePath.size());
  command.ListingPath = PieceOf(cut, listingStart, listingPath.size());
  return command;
}

}  // namespace listbuilder
