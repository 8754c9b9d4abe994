// A small BBS for one end-to-end test, written into a directory that the
// program reaches as drive C: and runs in:
//
//   ZENTORIX.CFG, AREAn.BBS     the settings and the header texts
//   BBS/MAKEVANT.DAT            setup record: DataDirectory C:\BBS\DATA\ (the
//                               directory BBS/DATA)
//   BBS/FILEAREA.DAT            areas; area n's AreaPath is C:\FILES\An\ (the
//                               directory FILES/An)
//   BBS/DATA/zentorix.*         the file database, built with the isamcheck
//                               loader: keys 1 (walk order: the records in
//                               the order given), 2 (file name) and 3
//                               (FileDateKey)
//   FILES/An/, LISTS/           the area directories and the listing's
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "listbuilder/bbs_files.h"
#include "listbuilder/list_config.h"
#include "tests/listbuilder/run_support.h"
#include "tools/isamcheck/fileblock_builder.h"

namespace listbuilder_test {

inline constexpr std::size_t FixtureKeyLength = 8;  // key 1: the walk position as 8 digits
inline constexpr const char* FixtureListing = "LISTS/LIST.TXT";

struct FixtureArea {
  std::string Name;
  bool Exists = true;  // false: a gap, the area has no directory
  std::string Path{};  // the AreaPath when not empty (no directory is made for it)
};

struct BbsFixture {
  std::string BbsName = "Test Harbour BBS";
  std::string InOperationSince = "May 1992";
  uint8_t NetworkType = 0;
  std::vector<FixtureArea> Areas = {{"Utilities"}, {"Games"}, {"Comms"}, {"Graphics"}, {"Misc"}};
  std::vector<std::pair<int, std::string>> HeaderFiles;  // area -> the file's bytes
  std::vector<listbuilder::FileRecord> Records;          // in the order of key 1
  int32_t RecordLength = 316;
  bool WriteDatabase = true;
  bool WithKeys = true;                 // false: a data file without any key
  std::vector<int32_t> WithoutDateKey;  // records left out of key 3
  listbuilder::ListConfig Config = DefaultConfig();

  static listbuilder::ListConfig DefaultConfig() {
    listbuilder::ListConfig config;
    config.SetupDataPath.Assign("C:\\BBS\\");
    config.FreshenArchive = 'N';
    config.CompressorCommand.Assign("/bin/true");
    config.ArchiveName.Assign("LIST.ZIP");
    config.ListingDir.Assign("C:\\LISTS\\");
    config.ListingName.Assign("LIST.TXT");
    config.EraseListing = 'N';
    config.ListingStyle = 'D';
    return config;
  }
};

// A record with the fields the listing shows.
inline listbuilder::FileRecord FixtureRecord(uint16_t area, std::string name, int32_t size,
                                             std::string description) {
  listbuilder::FileRecord record;
  record.AreaNumber = area;
  record.FileName.Assign(name);
  record.FileSize = size;
  record.Description.Assign(description);
  record.FileDate = 34398;        // 03/07/94
  record.LastAccessDate = 34500;  // 06/17/94
  record.FileTime = 48605;
  record.DownloadCount = 5;
  return record;
}

inline std::string Key1Text(std::size_t position) {
  std::string text = std::to_string(position);
  return std::string(text.size() < FixtureKeyLength ? FixtureKeyLength - text.size() : 0, '0') +
         text;
}

inline std::string UpperName(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return upper;
}

inline fs::path FileBlockHostName(const fs::path& dir) {
  return dir / "BBS" / "DATA" / "zentorix";
}

// Writes the fixture; fails the test on a write that goes wrong.
inline void WriteFixture(const fs::path& dir, const BbsFixture& fixture) {
  for (const char* sub : {"BBS/DATA", "LISTS"}) fs::create_directories(dir / sub);
  std::string areas;
  for (std::size_t i = 0; i < fixture.Areas.size(); ++i) {
    listbuilder::FileAreaRecord area;
    area.AreaName.Assign(fixture.Areas[i].Name);
    area.AreaPath.Assign("C:\\FILES\\A" + std::to_string(i + 1) + "\\");
    if (!fixture.Areas[i].Path.empty()) area.AreaPath.Assign(fixture.Areas[i].Path);
    if (fixture.Areas[i].Exists && fixture.Areas[i].Path.empty())
      fs::create_directories(dir / "FILES" / ("A" + std::to_string(i + 1)));
    std::vector<uint8_t> image(listbuilder::AreaRecordSize, 0);
    listbuilder::EncodeAreaRecord(area, image);
    areas.append(image.begin(), image.end());
  }
  WriteWhole(dir / "BBS" / "FILEAREA.DAT", areas);

  listbuilder::BbsSetupRecord setup;
  setup.BbsName.Assign(fixture.BbsName);
  setup.InOperationSince.Assign(fixture.InOperationSince);
  setup.DataDirectory.Assign("C:\\BBS\\DATA\\");
  setup.NetworkType = fixture.NetworkType;
  std::vector<uint8_t> image(listbuilder::SetupRecordSize, 0);
  listbuilder::EncodeSetupRecord(setup, image);
  WriteWhole(dir / "BBS" / "MAKEVANT.DAT", std::string(image.begin(), image.end()));

  for (const auto& [area, text] : fixture.HeaderFiles) {
    WriteWhole(dir / ("AREA" + std::to_string(area) + ".BBS"), text);
  }
  WriteWhole(dir / "ZENTORIX.CFG", listbuilder::ConfigFileText(fixture.Config));

  if (!fixture.WriteDatabase) return;
  isamcheck::FileBlockContents contents;
  contents.Layout.RecordLength = fixture.RecordLength;
  contents.Layout.Keys = {{static_cast<int>(FixtureKeyLength), false}, {12, true}, {11, true}};
  if (!fixture.WithKeys) contents.Layout.Keys.clear();
  contents.Keys.resize(contents.Layout.Keys.size());
  for (std::size_t i = 0; i < fixture.Records.size(); ++i) {
    const listbuilder::FileRecord& record = fixture.Records[i];
    const int32_t refNr = static_cast<int32_t>(i + 1);
    isamcheck::DataRecord data;
    data.RefNr = refNr;
    data.Bytes.assign(static_cast<std::size_t>(fixture.RecordLength), 0);
    listbuilder::EncodeFileRecord(record, data.Bytes);
    contents.Data.Records.push_back(std::move(data));
    if (!fixture.WithKeys) continue;
    contents.Keys[0].Items.push_back({Key1Text(i + 1), refNr});
    contents.Keys[1].Items.push_back({UpperName(record.FileName.View()), refNr});
    if (std::find(fixture.WithoutDateKey.begin(), fixture.WithoutDateKey.end(), refNr) !=
        fixture.WithoutDateKey.end()) {
      continue;
    }
    contents.Keys[2].Items.push_back(
        {listbuilder::BuildFileDateKey(record.AreaNumber, record.FileDate, record.FileTime).Str(),
         refNr});
  }
  const isamcheck::BuildResult built =
      isamcheck::LoadFileBlock(FileBlockHostName(dir).string(), contents);
  ASSERT_TRUE(built.Ok) << built.Error;
}

}  // namespace listbuilder_test
