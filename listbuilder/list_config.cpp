/*
 * Turns the nine-line settings text into a ListConfig and back, and moves that text from and to
 * the disk. Reading gathers up to nine lines and passes them to ConfigFromLines; saving writes
 * what ConfigFileText forms. A setting is known only by its line position, so both conversions
 * must keep the same order. Disk failures come back as I/O error numbers for the caller to handle.
 */
#include "listbuilder/list_config.h"

#include <vector>

#include "platform/rt_files.h"

namespace listbuilder {

namespace {

constexpr std::string_view LineEnd = "\r\n";

std::string_view LineOrEmpty(std::span<const std::string> lines, std::size_t index) {
  return index < lines.size() ? std::string_view(lines[index]) : std::string_view{};
}

// The first character of a switch line, as a character read from a text file:
// CR at the end of an empty line, Ctrl-Z past the end of the file.
char SwitchFrom(std::span<const std::string> lines, std::size_t index) {
  if (index >= lines.size()) return EndOfFileSwitch;
  return lines[index].empty() ? EndOfLineSwitch : lines[index][0];
}

}  // namespace

std::string ConfigDisplayName(std::string_view configFileName) {
  return std::string(configFileName.substr(0, ConfigDisplayLength));
}

ListConfig ConfigFromLines(std::span<const std::string> lines) {
  ListConfig config;
  config.SetupDataPath.Assign(LineOrEmpty(lines, 0));
  config.ExcludeAreas.Assign(LineOrEmpty(lines, 1));
  // A switch line "Yes" gives 'Y', while "yes" gives 'y', which FreshenSet does not take as set.
  config.FreshenArchive = SwitchFrom(lines, 2);
  config.CompressorCommand.Assign(LineOrEmpty(lines, 3));
  config.ArchiveName.Assign(LineOrEmpty(lines, 4));
  config.ListingDir.Assign(LineOrEmpty(lines, 5));
  config.ListingName.Assign(LineOrEmpty(lines, 6));
  config.EraseListing = SwitchFrom(lines, 7);
  config.ListingStyle = SwitchFrom(lines, 8);
  return config;
}

std::string ConfigFileText(const ListConfig& config) {
  std::string text;
  // An empty setting still gets its CR LF; without it the later settings would move up one line
  // when read back.
  auto line = [&text](std::string_view value) { text.append(value).append(LineEnd); };
  line(config.SetupDataPath.View());
  line(config.ExcludeAreas.View());
  line(std::string_view(&config.FreshenArchive, 1));
  line(config.CompressorCommand.View());
  line(config.ArchiveName.View());
  line(config.ListingDir.View());
  line(config.ListingName.View());
  line(std::string_view(&config.EraseListing, 1));
  line(std::string_view(&config.ListingStyle, 1));
  return text;
}

uint16_t ReadConfigFile(std::string_view configFileName, ListConfig& config, bool& opened) {
  platform::TextFile file;
  file.Assign(configFileName);
  opened = file.Reset() == platform::IoOk;
  // The answer is 0 here too, so the caller must look at `opened` before using `config`, which is
  // left as it was.
  if (!opened) return platform::IoOk;
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < ConfigLineCount; ++i) {
    std::string line;
    uint16_t result = file.ReadLine(line, ExcludeSettingLength);
    if (result == platform::IoReadPastEnd) break;  // a shorter file: the rest is missing
    if (result != platform::IoOk) return result;
    lines.push_back(std::move(line));
  }
  uint16_t closed = file.Close();
  if (closed != platform::IoOk) return closed;
  // Assigned only after reading and closing went well, so a failure leaves the caller's settings
  // unchanged.
  config = ConfigFromLines(lines);
  return platform::IoOk;
}

uint16_t SaveConfigFile(std::string_view configFileName, const ListConfig& config) {
  platform::TextFile file;
  file.Assign(configFileName);
  uint16_t result = file.Rewrite();
  if (result != platform::IoOk) return result;
  result = file.Write(ConfigFileText(config));
  // Closed even after a failed write; the write's error is the one answered, and an error from
  // closing counts only when the write went well.
  uint16_t closed = file.Close();
  return result != platform::IoOk ? result : closed;
}

}  // namespace listbuilder
