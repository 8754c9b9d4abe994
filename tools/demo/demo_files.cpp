#include "tools/demo/demo_files.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "listbuilder/bbs_files.h"
#include "listbuilder/list_config.h"

namespace demo {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view LineEnd = "\r\n";

// The one test after close covers every step: a failed open makes the write do nothing, and a full
// disk may show only when close flushes the buffer. Binary mode keeps the encoded records and the
// CR LF line ends byte for byte.
bool WriteFile(const fs::path& path, std::string_view bytes, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    error = "cannot write " + path.string();
    return false;
  }
  return true;
}

std::string AsText(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string SetupFile() {
  listbuilder::BbsSetupRecord setup;
  setup.BbsName.Assign("Harbour Lights BBS");
  setup.InOperationSince.Assign("June 1991");
  setup.DataDirectory.Assign(DataDirectory);
  setup.NetworkType = 0;
  std::vector<uint8_t> image(listbuilder::SetupRecordSize, 0);
  listbuilder::EncodeSetupRecord(setup, image);
  return AsText(image);
}

// area.Number is not copied into a record: the records follow the order of the vector, which
// MakeAreas gives as 1, 2, 3 and so on.
std::string AreaFile(const std::vector<DemoArea>& areas) {
  std::string file;
  for (const DemoArea& area : areas) {
    listbuilder::FileAreaRecord record;
    record.AreaName.Assign(area.Name);
    record.AreaPath.Assign("C:\\FILES\\" + area.Directory + "\\");
    std::vector<uint8_t> image(listbuilder::AreaRecordSize, 0);
    listbuilder::EncodeAreaRecord(record, image);
    file += AsText(image);
  }
  return file;
}

// Header texts for some areas; the others get the banner.
struct HeaderText {
  uint16_t Area;
  std::vector<std::string_view> Lines;
};

const std::vector<HeaderText>& HeaderTexts() {
  static const std::vector<HeaderText> texts = {
      {1,
       {"***************************************************************************",
        "*  BBS INFORMATION -- lists, rules and the latest news of Harbour Lights  *",
        "***************************************************************************"}},
      // Code page 437 box drawing, as sysops drew their headers.
      {3,
       {"\xC9"
        "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
        "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
        "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
        "\xBB",
        "\xBA Communications: terminals, protocols, offline mail readers \xBA",
        "\xC8"
        "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
        "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
        "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
        "\xBC"}},
  };
  return texts;
}

std::string ConfigText(const DemoSettings& settings) {
  listbuilder::ListConfig config;
  config.SetupDataPath.Assign(SetupDataPath);
  config.ExcludeAreas.Assign(settings.Exclude);
  config.FreshenArchive = settings.Freshen;
  config.CompressorCommand.Assign(settings.Compressor);
  config.ArchiveName.Assign(settings.ArchiveName);
  config.ListingDir.Assign(ListingDir);
  config.ListingName.Assign(settings.ListingName);
  config.EraseListing = settings.Erase;
  config.ListingStyle = settings.Style;
  return listbuilder::ConfigFileText(config);
}

// The entry of dir that equals name without regard to case; empty when none.
fs::path EntryIgnoringCase(const fs::path& dir, std::string_view name) {
  std::error_code failed;
  fs::directory_iterator entries(dir, failed);
  // A directory that does not exist, or a path that is a plain file, counts as no match, so a new
  // DIR passes the check.
  if (failed) return {};
  const auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const std::string wanted = lower(std::string(name));
  for (const fs::directory_entry& entry : entries) {
    if (lower(entry.path().filename().string()) == wanted) return entry.path();
  }
  return {};
}

}  // namespace

fs::path ExistingBbsFile(const fs::path& dir) {
  static constexpr std::string_view BbsFiles[] = {
      "ZENTORIX.CFG",         "BBS/MAKEVANT.DAT",      "BBS/FILEAREA.DAT", "BBS/DATA/zentorix.DAT",
      "BBS/DATA/zentorix.IX", "BBS/DATA/zentorix.DIA", "MAKEVANT.DAT",     "FILEAREA.DAT",
  };
  for (std::string_view file : BbsFiles) {
    fs::path found = dir;
    // Walks down one component at a time, so that each level is matched without regard to case.
    // For BBS/FILEAREA.DAT the pieces are 0 to 3 and 4 to 16; start then becomes 17, past the size
    // of 16, and the loop ends. A component that is not found empties the path and stops the walk.
    for (std::size_t start = 0; !found.empty() && start <= file.size();) {
      std::size_t end = file.find('/', start);
      if (end == std::string_view::npos) end = file.size();
      found = EntryIgnoringCase(found, file.substr(start, end - start));
      start = end + 1;
    }
    if (!found.empty()) return found;
  }
  return {};
}

std::string WithFullProgramPath(const std::string& compressor) {
  const std::size_t blank = compressor.find(' ');
  const std::string program = compressor.substr(0, blank);
  const bool bare = !program.empty() && program.find_first_of("/\\") == std::string::npos &&
                    !(program.size() >= 2 && program[1] == ':');
  const char* path = std::getenv("PATH");
  if (!bare || path == nullptr) return compressor;
  std::string_view rest(path);
  for (;;) {
    const std::size_t colon = rest.find(':');
    const std::string directory(rest.substr(0, colon));
    if (!directory.empty() && directory.front() == '/') {
      const std::string candidate = directory + "/" + program;
      std::error_code failed;
      const fs::file_status status = fs::status(candidate, failed);
      const fs::perms runnable =
          fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
      if (!failed && fs::is_regular_file(status) &&
          (status.permissions() & runnable) != fs::perms::none) {
        const std::string full =
            candidate + (blank == std::string::npos ? "" : compressor.substr(blank));
        return full.size() <= listbuilder::PathSettingLength ? full : compressor;
      }
    }
    if (colon == std::string_view::npos) return compressor;
    rest.remove_prefix(colon + 1);
  }
}

fs::path FileBlockName(const fs::path& dir) {
  return dir / "BBS" / "DATA" / "zentorix";
}

bool WriteBbsFiles(const fs::path& dir, const std::vector<DemoArea>& areas,
                   const DemoSettings& settings, std::string& error) {
  std::error_code failed;
  for (const fs::path& sub : {dir / "BBS" / "DATA", dir / "LISTS"}) {
    fs::create_directories(sub, failed);
    if (failed) {
      error = "cannot make " + sub.string() + ": " + failed.message();
      return false;
    }
  }
  for (const DemoArea& area : areas) {
    fs::create_directories(dir / "FILES" / area.Directory, failed);
    if (failed) {
      error = "cannot make the directory of area " + std::to_string(area.Number);
      return false;
    }
  }
  if (!WriteFile(dir / "BBS" / "MAKEVANT.DAT", SetupFile(), error)) return false;
  if (!WriteFile(dir / "BBS" / "FILEAREA.DAT", AreaFile(areas), error)) return false;
  for (const HeaderText& header : HeaderTexts()) {
    // The count of areas serves as the highest area number: with two areas the text for area 3 is
    // left out.
    if (header.Area > areas.size()) continue;
    std::string text;
    for (std::string_view line : header.Lines) text.append(line).append(LineEnd);
    const fs::path path = dir / ("AREA" + std::to_string(header.Area) + ".BBS");
    if (!WriteFile(path, text, error)) return false;
  }
  return WriteFile(dir / "ZENTORIX.CFG", ConfigText(settings), error);
}

}  // namespace demo
