// The whole run of the list builder in the fuzzing process, on BBS files
// that the input gives: the configuration file, MAKEVANT.DAT, FILEAREA.DAT
// and AREAn.BBS texts, each either from the input or a sound default, over
// a small file database built once (copied for every input, since the
// freshen step changes it).
//
// Each input runs in a directory of its own (drive C:, also the current
// directory) under /dev/shm, removed afterwards, on a fresh station whose
// files must stay inside that directory (SandboxPlatform). No child program
// is ever started: the compression program's command line is mapped and
// checked (every name exactly one argument, none taken for a switch), and a
// stand-in makes the archive where the command line says.
//
// What must hold whatever the files hold: no crash and no memory fault (the
// runs go under the sanitizers), no hang (libFuzzer's -timeout, ctest's
// timeout), no escaped exception, no listing and no console output longer
// than the records can make. The fuzz targets of the BBS files and the
// list builder's mutation test run it.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "isam/engine_state.h"
#include "isam/isam.h"
#include "isam/status.h"
#include "listbuilder/bbs_files.h"
#include "listbuilder/list_config.h"
#include "listbuilder/program_driver.h"
#include "platform/doubles/memory_console.h"
#include "platform/host/host_platform.h"
#include "platform/host/host_program.h"
#include "platform/runtime.h"
#include "tests/platform/sandbox_platform.h"
#include "tools/isamcheck/fileblock_builder.h"

namespace fuzz_list_run {

namespace fs = std::filesystem;

inline constexpr int AreaCount = 5;
inline constexpr std::size_t KeyLength1 = 8;

// The records of the file database: areas in key 1 order, some of them
// without a FILEAREA.DAT record, and the archive's own record in area 2.
struct DbRecord {
  uint16_t Area;
  const char* Name;
};
inline constexpr DbRecord DbRecords[] = {
    {1, "ONE.ZIP"},  {1, "TWO.ZIP"},     {2, "LIST.ZIP"},  {2, "THREE.ARJ"},
    {3, "FOUR.ZIP"}, {5, "FIVE.LZH"},    {3, "SIX.ZIP"},   {7, "GONE.ZIP"},
    {0, "ZERO.ZIP"}, {65535, "MAX.ZIP"}, {4, "SEVEN.ZIP"}, {4, "EIGHT.ZIP"},
};
inline constexpr std::size_t DbRecordCount = std::size(DbRecords);

// What a broken promise does: abort (a fuzz target), unless a test says
// otherwise.
inline void (*OnFailure)(const char* what) = nullptr;

inline void Fail(const char* what) {
  if (OnFailure != nullptr) return OnFailure(what);
  std::fprintf(stderr, "list run: %s\n", what);
  std::abort();
}

inline void WriteBytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline listbuilder::ListConfig DefaultConfig() {
  listbuilder::ListConfig config;
  config.SetupDataPath.Assign("C:\\BBS\\");
  config.ExcludeAreas.Assign("5");
  config.FreshenArchive = 'Y';
  config.CompressorCommand.Assign("C:\\PACK.EXE -a");
  config.ArchiveName.Assign("LIST.ZIP");
  config.ListingDir.Assign("C:\\LISTS\\");
  config.ListingName.Assign("LIST.TXT");
  config.EraseListing = 'N';
  config.ListingStyle = 'D';
  return config;
}

inline std::string DefaultSetup() {
  listbuilder::BbsSetupRecord setup;
  setup.BbsName.Assign("Fuzz Harbour BBS");
  setup.InOperationSince.Assign("May 1992");
  setup.DataDirectory.Assign("C:\\BBS\\DATA\\");
  std::vector<uint8_t> image(listbuilder::SetupRecordSize, 0);
  listbuilder::EncodeSetupRecord(setup, image);
  return std::string(image.begin(), image.end());
}

inline std::string DefaultAreas() {
  std::string areas;
  for (int i = 1; i <= AreaCount; ++i) {
    listbuilder::FileAreaRecord area;
    area.AreaName.Assign("Area " + std::to_string(i));
    area.AreaPath.Assign("C:\\FILES\\A" + std::to_string(i) + "\\");
    std::vector<uint8_t> image(listbuilder::AreaRecordSize, 0);
    listbuilder::EncodeAreaRecord(area, image);
    areas.append(image.begin(), image.end());
  }
  return areas;
}

// The BBS files of one run; a file left out is not written. The file
// database's files are the ones built (Runner::Data, Index) unless given.
struct BbsFiles {
  std::optional<std::string> Config = listbuilder::ConfigFileText(DefaultConfig());
  std::optional<std::string> Setup = DefaultSetup();
  std::optional<std::string> Areas = DefaultAreas();
  std::vector<std::pair<int, std::string>> Headers = {{1, "Area one\r\nsecond line\r\n"}};
  std::optional<std::string> Data;    // zentorix.DAT
  std::optional<std::string> Index;   // zentorix.IX
  std::optional<std::string> Dialog;  // zentorix.DIA, none by default
};

// The station and engine state of one run, forgotten afterwards: a run that
// stopped early leaves the engine up, and its heap goes with the station.
inline void ForgetEngine() {
  ResetEngineState();
  ResetIsamStatus();
}

class Runner {
 public:
  Runner() {
    const fs::path shm = "/dev/shm";
    base_ = fs::is_directory(shm) ? shm : fs::temp_directory_path();
    process_ = std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}());
    BuildDatabase();
  }

  struct Outcome {
    int ExitCode = 0;
    std::string Written;      // what the console was told
    std::size_t Listing = 0;  // bytes of the listing, 0 when there is none
    int Children = 0;
  };

  // The file database as built.
  const std::string& Data() const { return data_; }
  const std::string& Index() const { return index_; }

  Outcome Run(const BbsFiles& files) {
    const fs::path dir = base_ / ("list-run-fuzz-" + process_ + "-" + std::to_string(++inputs_));
    fs::create_directories(dir / "BBS" / "DATA");
    fs::create_directories(dir / "LISTS");
    for (int i = 1; i <= AreaCount; ++i)
      fs::create_directories(dir / "FILES" / ("A" + std::to_string(i)));
    const fs::path database = dir / "BBS" / "DATA";
    WriteBytes(database / "zentorix.DAT", files.Data ? *files.Data : data_);
    WriteBytes(database / "zentorix.IX", files.Index ? *files.Index : index_);
    if (files.Dialog) WriteBytes(database / "zentorix.DIA", *files.Dialog);
    WriteBytes(dir / "PACK.EXE", "");  // the compression program the default settings name
    if (files.Config) WriteBytes(dir / "ZENTORIX.CFG", *files.Config);
    if (files.Setup) WriteBytes(dir / "BBS" / "MAKEVANT.DAT", *files.Setup);
    if (files.Areas) WriteBytes(dir / "BBS" / "FILEAREA.DAT", *files.Areas);
    std::size_t headerBytes = 0;
    for (const auto& [area, text] : files.Headers) {
      WriteBytes(dir / ("AREA" + std::to_string(area) + ".BBS"), text);
      headerBytes = std::max(headerBytes, text.size());
    }

    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    Outcome outcome = RunIn(dir);
    fs::current_path(cwd);

    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir, ignored)) {
      if (entry.path().filename() == "LIST.TXT" && entry.is_regular_file(ignored)) {
        outcome.Listing = std::max<std::size_t>(outcome.Listing, entry.file_size(ignored));
      }
    }
    fs::remove_all(dir, ignored);

    // Bounds: every record is listed at most once (an entry, a section with
    // its heading and totals, a page break), a header text copied at most
    // once per section; the console gets a few lines per record.
    const std::size_t perRecord = 600 + 2 * headerBytes;
    if (outcome.ExitCode == platform::UncaughtExceptionExitCode)
      Fail("an exception escaped the run");
    if (outcome.Listing > 4096 + DbRecordCount * perRecord)
      Fail("the listing is longer than the records can make");
    if (outcome.Written.size() > 16384 + DbRecordCount * 1024)
      Fail("the console output does not end");
    if (outcome.Children > 1) Fail("the compression program was run more than once");
    return outcome;
  }

 private:
  Outcome RunIn(const fs::path& dir) {
    ForgetEngine();
    platform::HostOptions options;
    options.Drives = {{'C', dir.string()}};
    options.DrivesFromEnvironment = false;
    options.HeapSize = listbuilder::ProgramHeapSize;
    platform::HostPlatform host(options);
    const platform::DriveMap drives(options.Drives, false);
    platform_test::SandboxPlatform sandbox(host, dir, drives);
    sandbox.Check = [&](std::span<const platform::ChildArgument> parts,
                        const std::vector<std::string>& argv,
                        uint16_t code) { return StandIn(sandbox, parts, argv, code); };
    platform::SetServices(&sandbox);
    platform::Console console(std::make_unique<platform::MemoryConsoleDevice>());
    host.SetConsole(&console);
    platform::SetProgramConsole(&console);
    const std::vector<std::string> arguments;
    Outcome outcome;
    outcome.ExitCode =
        platform::RunProgram([&] { return listbuilder::RunListBuilder(console, arguments); });
    platform::SetProgramConsole(nullptr);
    host.SetConsole(nullptr);
    outcome.Written = platform::MemoryConsoleDevice::Of(console).WrittenText();
    outcome.Children = sandbox.Children;
    platform::SetServices(nullptr);
    ForgetEngine();
    return outcome;
  }

  // The compression program's stand-in: checks the command line and makes
  // the archive (a copy of the listing) where its name says.
  static uint16_t StandIn(platform_test::SandboxPlatform& sandbox,
                          std::span<const platform::ChildArgument> parts,
                          const std::vector<std::string>& argv, uint16_t code) {
    if (code != platform::DosOk) return code;
    std::size_t next = 1;
    std::vector<std::string> names;
    for (const platform::ChildArgument& part : parts) {
      if (part.Kind == platform::ChildArgument::Form::Words) {
        next += platform::SplitCommandTail(part.Text).size();
        continue;
      }
      if (next >= argv.size()) Fail("a name of the command line is missing");
      const std::string& name = argv[next++];
      if (!name.empty() && name.front() == '-') Fail("a name reached the program as a switch");
      names.push_back(name);
    }
    if (next != argv.size()) Fail("the command line has arguments nobody gave");
    if (names.size() == 2 && sandbox.HostPathInside(names[0]) && sandbox.HostPathInside(names[1])) {
      std::error_code ignored;
      if (fs::is_directory(fs::path(names[0]).parent_path(), ignored) &&
          !fs::is_directory(names[0], ignored)) {
        WriteBytes(names[0], "PK" + ReadBytes(names[1]).substr(0, 64));
      }
    }
    return platform::DosOk;
  }

  void BuildDatabase() {
    isamcheck::FileBlockContents contents;
    contents.Layout.RecordLength = 316;
    contents.Layout.Keys = {{static_cast<int>(KeyLength1), false}, {12, true}, {11, true}};
    contents.Keys.resize(3);
    for (std::size_t i = 0; i < DbRecordCount; ++i) {
      listbuilder::FileRecord record;
      record.AreaNumber = DbRecords[i].Area;
      record.FileName.Assign(DbRecords[i].Name);
      record.FileSize = static_cast<int32_t>(1000 * (i + 1));
      record.Description.Assign(std::string(10 + 5 * i, 'd') + " a file");
      record.FileDate = static_cast<listbuilder::DayNumber>(34398 + i);
      record.FileTime = static_cast<int32_t>(48605 + i);
      record.DownloadCount = static_cast<uint16_t>(i);
      const int32_t refNr = static_cast<int32_t>(i + 1);
      isamcheck::DataRecord data;
      data.RefNr = refNr;
      data.Bytes.assign(316, 0);
      listbuilder::EncodeFileRecord(record, data.Bytes);
      contents.Data.Records.push_back(std::move(data));
      std::string key1 = std::to_string(i + 1);
      key1.insert(0, KeyLength1 - key1.size(), '0');
      contents.Keys[0].Items.push_back({key1, refNr});
      contents.Keys[1].Items.push_back({record.FileName.Str(), refNr});
      contents.Keys[2].Items.push_back(
          {listbuilder::BuildFileDateKey(record.AreaNumber, record.FileDate, record.FileTime).Str(),
           refNr});
    }
    const fs::path made = base_ / ("list-run-fuzz-db-" + process_);
    const isamcheck::BuildResult built = isamcheck::LoadFileBlock((made).string(), contents);
    if (!built.Ok) Fail("the file database cannot be built");
    data_ = ReadBytes(made.string() + ".DAT");
    index_ = ReadBytes(made.string() + ".IX");
    std::error_code ignored;
    fs::remove(made.string() + ".DAT", ignored);
    fs::remove(made.string() + ".IX", ignored);
  }

  fs::path base_;
  std::string process_;
  unsigned long inputs_ = 0;
  std::string data_;
  std::string index_;
};

inline Runner& TheRunner() {
  static Runner* runner = new Runner();
  return *runner;
}

// The next section of an input: a 16-bit little-endian length and that many
// bytes (cut short where the input ends).
inline std::string NextSection(std::span<const uint8_t>& input) {
  if (input.size() < 2) {
    input = {};
    return {};
  }
  std::size_t length = input[0] | (input[1] << 8);
  input = input.subspan(2);
  length = std::min(length, input.size());
  std::string section(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(length));
  input = input.subspan(length);
  return section;
}

}  // namespace fuzz_list_run
