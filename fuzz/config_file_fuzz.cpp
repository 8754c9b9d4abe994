// Fuzz target: the configuration file. The input is ZENTORIX.CFG as the
// operator (or another program) left it; the whole run of the list builder
// reads it and acts on every setting (the exclusions, the compression
// program's command line, the archive's and the listing's names, the
// switches), over sound BBS files (list_run.h).
//
// Besides the run: the settings read from lines are written back as the
// setup screen would save them and read again unchanged, and the exclusion
// table built from setting 2 stays within its 999 entries and excludes what
// it holds.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "listbuilder/exclusion_list.h"
#include "listbuilder/list_config.h"
#include "tests/listbuilder/list_run.h"

namespace {

using fuzz_list_run::Fail;

std::vector<std::string> SplitAt(std::string_view text, std::string_view end) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t at = text.find(end, start);
    if (at == std::string_view::npos) at = text.size();
    lines.emplace_back(text.substr(start, at - start));
    start = at + end.size();
  }
  return lines;
}

bool Writable(char c) {
  return c != '\r' && c != '\n' && c != '\x1A';
}

bool Writable(std::string_view text) {
  for (char c : text) {
    if (!Writable(c)) return false;
  }
  return true;
}

void CheckSettings(std::string_view text) {
  using listbuilder::ListConfig;
  const std::vector<std::string> lines = SplitAt(text, "\n");
  const ListConfig read = listbuilder::ConfigFromLines(lines);
  if (read.SetupDataPath.View().size() > listbuilder::PathSettingLength ||
      read.ExcludeAreas.View().size() > listbuilder::ExcludeSettingLength ||
      read.ArchiveName.View().size() > listbuilder::NameSettingLength) {
    Fail("a setting is longer than it can be");
  }
  const bool writable = Writable(read.SetupDataPath.View()) && Writable(read.ExcludeAreas.View()) &&
                        Writable(read.CompressorCommand.View()) &&
                        Writable(read.ArchiveName.View()) && Writable(read.ListingDir.View()) &&
                        Writable(read.ListingName.View()) && Writable(read.FreshenArchive) &&
                        Writable(read.EraseListing) && Writable(read.ListingStyle);
  if (writable) {
    const std::string saved = listbuilder::ConfigFileText(read);
    const ListConfig again = listbuilder::ConfigFromLines(SplitAt(saved, "\r\n"));
    if (again.SetupDataPath.View() != read.SetupDataPath.View() ||
        again.ExcludeAreas.View() != read.ExcludeAreas.View() ||
        again.FreshenArchive != read.FreshenArchive ||
        again.CompressorCommand.View() != read.CompressorCommand.View() ||
        again.ArchiveName.View() != read.ArchiveName.View() ||
        again.ListingDir.View() != read.ListingDir.View() ||
        again.ListingName.View() != read.ListingName.View() ||
        again.EraseListing != read.EraseListing || again.ListingStyle != read.ListingStyle) {
      Fail("saved settings do not read back unchanged");
    }
  }
  listbuilder::ExclusionTable table;
  table.ParseExclusions(read.ExcludeAreas.View());
  if (table.UsedEntries() > listbuilder::ExclusionEntries) Fail("the exclusion table overflows");
  for (std::size_t i = 1; i <= table.UsedEntries(); ++i) {
    const int16_t area = table.Entry(i);
    if (area == 0) break;
    if (area > 0 && !table.IsExcluded(static_cast<uint16_t>(area))) {
      Fail("an area of the table is not excluded");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  CheckSettings(text);
  fuzz_list_run::BbsFiles files;
  files.Config = text;
  (void)fuzz_list_run::TheRunner().Run(files);
  return 0;
}
