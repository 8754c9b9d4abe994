// The demo of the README: zentorix-demo writes a BBS, zentorix runs on it
// with the real zip, both as real processes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listbuilder/bbs_files.h"
#include "tests/listbuilder/run_support.h"
#include "tools/isamcheck/fileblock_checker.h"
#include "tools/isamcheck/tree_walk.h"

namespace listbuilder_test {
namespace {

// Drives the demo generator and then the list builder from outside, and judges them by exit codes,
// console text, the files they leave and a consistency check over the database file. MakeDemo puts
// the directory ahead of the options, so a case can leave its last option without a value or add a
// second directory. No two tests share a scratch directory; within one, the order of runs matters,
// because a later run meets what an earlier one left.
RunResult MakeDemo(const fs::path& dir, std::vector<std::string> options) {
  RunRequest request;
  request.Argv = {(BinaryDir() / "zentorix-demo").string(), dir.string()};
  request.Argv.insert(request.Argv.end(), options.begin(), options.end());
  return RunProgram(request);
}

// The name has no extension: the checks take the base name of the fileblock, while the raw reads
// below add .DAT themselves.
std::string DemoDatabase(const fs::path& dir) {
  return (dir / "BBS" / "DATA" / "zentorix").string();
}

// The archive made in area 1's directory and the listing's own record
// (record refNr, the last) freshened to its size.
void ExpectFreshenedArchive(const fs::path& dir, int32_t refNr, const std::string& name) {
  const fs::path archive = dir / "FILES" / "INFO" / name;
  ASSERT_TRUE(fs::exists(archive)) << archive;
  std::vector<uint8_t> record;
  std::string error;
  ASSERT_TRUE(isamcheck::ReadRecord(DemoDatabase(dir), refNr, record, error)) << error;
  const listbuilder::FileRecord fields = listbuilder::DecodeFileRecord(record, record.size());
  EXPECT_EQ(fields.FileName.View(), name);
  EXPECT_EQ(fields.FileSize, static_cast<int32_t>(fs::file_size(archive)));
}

TEST(DemoRun, TheDemoBbsListsCompressesAndFreshens) {
  const std::string zip = FindInPath("zip");
  ASSERT_FALSE(zip.empty()) << "the demo needs zip";
  ScratchDir dir;
  const RunResult made = MakeDemo(dir.Path(), {"--compressor", zip + " -j -q"});
  ASSERT_EQ(made.ExitCode, 0) << made.Err;
  // The keys the engine inserted hold every record and every invariant.
  const isamcheck::CheckReport built = isamcheck::CheckFileBlock(DemoDatabase(dir.Path()));
  ASSERT_TRUE(built.AllHold()) << isamcheck::FormatFinding(built.Findings.front());
  ASSERT_EQ(built.EntriesCounted, (std::vector<int64_t>{301, 301, 301}));

  const RunResult run = RunZentorix(dir.Path());
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  EXPECT_EQ(run.Out.find("Cannot"), std::string::npos) << run.Out;
  EXPECT_EQ(run.Out.find("NOT"), std::string::npos) << run.Out;

  const std::string listing = ReadWhole(dir / "LISTS" / "ZENLIST.TXT");
  EXPECT_NE(listing.find("ZENTORIX Listing for Harbour Lights BBS, in operation since June 1991"),
            std::string::npos);
  // Area 1 and 3 come with their header texts, the others with banners;
  // area 7 is excluded; the archive's own record is not listed.
  EXPECT_NE(listing.find("*  BBS INFORMATION"), std::string::npos);
  EXPECT_NE(listing.find("\r\n\xBA Communications: terminals, protocols, offline mail readers "
                         "\xBA\r\n"),
            std::string::npos);
  for (const char* banner :
       {"File Area:    2--> General Utilities", "File Area:    8--> New Uploads"}) {
    EXPECT_NE(listing.find(banner), std::string::npos) << banner;
  }
  EXPECT_EQ(listing.find("File Area:    7"), std::string::npos);
  EXPECT_EQ(listing.find("ZENLIST.ZIP"), std::string::npos);
  EXPECT_EQ(listing.back(), '\f');

  // zip made the archive in area 1's directory, and the record follows it.
  ExpectFreshenedArchive(dir.Path(), 301, "ZENLIST.ZIP");
  const isamcheck::CheckReport after = isamcheck::CheckFileBlock(DemoDatabase(dir.Path()));
  EXPECT_TRUE(after.AllHold()) << isamcheck::FormatFinding(after.Findings.front());
}

// --archive names setting 5 and the listing's own record alike, so the run
// compresses into that name and freshens that record.
TEST(DemoRun, TheArchiveOptionNamesTheArchiveAndItsRecord) {
  const std::string zip = FindInPath("zip");
  ASSERT_FALSE(zip.empty()) << "the demo needs zip";
  ScratchDir dir;
  const RunResult made =
      MakeDemo(dir.Path(), {"--records", "20", "--archive", "harbour.zip", "--compressor", zip});
  ASSERT_EQ(made.ExitCode, 0) << made.Err;
  const std::string config = ReadWhole(dir / "ZENTORIX.CFG");
  EXPECT_NE(config.find("\r\nHARBOUR.ZIP\r\n"), std::string::npos) << config;

  const RunResult run = RunZentorix(dir.Path());
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  ExpectFreshenedArchive(dir.Path(), 21, "HARBOUR.ZIP");
  EXPECT_FALSE(fs::exists(dir / "FILES" / "INFO" / "ZENLIST.ZIP"));
}

TEST(DemoRun, TheSameSeedMakesTheSameBbs) {
  ScratchDir one;
  ScratchDir two;
  ScratchDir other;
  // The first pair spells out its type; the other two braces take it over and would not compile
  // without it.
  for (const auto& [dir, seed] : {std::pair{&one, "7"}, {&two, "7"}, {&other, "8"}}) {
    ASSERT_EQ(MakeDemo(dir->Path(), {"--records", "50", "--seed", seed, "--loader-keys"}).ExitCode,
              0);
  }
  const auto data = [](const ScratchDir& d) {
    return ReadWhole(d / "BBS" / "DATA" / "zentorix.DAT");
  };
  EXPECT_EQ(data(one), data(two));
  // Without the third directory, a generator that ignored the seed would pass as well.
  EXPECT_NE(data(one), data(other));
  // The two directories have different paths, so equal files also show that the configuration does
  // not contain the host path.
  EXPECT_EQ(ReadWhole(one / "ZENTORIX.CFG"), ReadWhole(two / "ZENTORIX.CFG"));
}

// The configuration's line 4, the CompressorCommand.
std::string CompressorSetting(const fs::path& dir) {
  const std::string config = ReadWhole(dir / "ZENTORIX.CFG");
  std::size_t start = 0;
  for (int line = 1; line < 4; ++line) start = config.find("\r\n", start) + 2;
  return config.substr(start, config.find("\r\n", start) - start);
}

// zentorix runs a bare program name from the directory it runs in before
// PATH: the demo's configuration names the compressor by its full path, so
// that a file called zip (in any case) in the demo's directory is not run.
TEST(DemoRun, TheConfigurationNamesTheCompressorByItsFullPath) {
  const std::string zip = FindInPath("zip");
  ASSERT_FALSE(zip.empty()) << "the demo needs zip";
  struct Case {
    std::vector<std::string> Options;
    std::string Setting;
  };
  const Case cases[] = {
      {{}, zip + " -j"},
      {{"--compressor", "zip -j -q"}, zip + " -j -q"},
      {{"--compressor", "zip"}, zip},
      {{"--compressor", "./PACK.SH -a"}, "./PACK.SH -a"},  // not bare: as given
      {{"--compressor", "zentorix-no-such-program -a"}, "zentorix-no-such-program -a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Setting);
    ScratchDir dir;
    std::vector<std::string> options = {"--records", "5"};
    options.insert(options.end(), c.Options.begin(), c.Options.end());
    const RunResult made = MakeDemo(dir.Path(), options);
    ASSERT_EQ(made.ExitCode, 0) << made.Err;
    EXPECT_EQ(CompressorSetting(dir.Path()), c.Setting);
  }

  ScratchDir dir;
  ASSERT_EQ(MakeDemo(dir.Path(), {"--records", "5"}).ExitCode, 0);
  WriteWhole(dir / "Zip", "#!/bin/sh\ntouch \"$(dirname \"$0\")/HIJACKED\"\n");
  fs::permissions(dir / "Zip", fs::perms::owner_all);
  const RunResult run = RunZentorix(dir.Path());
  EXPECT_EQ(run.ExitCode, 0) << run.Out;
  EXPECT_FALSE(fs::exists(dir / "HIJACKED")) << "the Zip of the current directory ran";
  EXPECT_TRUE(fs::exists(dir / "FILES" / "INFO" / "ZENLIST.ZIP")) << run.Out;
}

TEST(DemoRun, RefusesBadOptions) {
  ScratchDir dir;
  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{{"--records", "x"},
                                             {"--areas", "0"},
                                             {"--style", "Q"},
                                             {"--archive", ""},
                                             {"--archive", "THIRTEEN.ZIPS"},
                                             {"--archive", "C:LIST.ZIP"},
                                             {"--archive", "LISTS\\LIST.ZIP"},
                                             {"--archive", "LIST ZIP"},
                                             {"--bogus"},
                                             {"-h"},
                                             {"--records"},
                                             {"another-dir"}}) {
    const RunResult made = MakeDemo(dir.Path(), options);
    EXPECT_EQ(made.ExitCode, 2) << options[0];
    EXPECT_NE(made.Err.find("usage: zentorix-demo"), std::string::npos);
  }
  EXPECT_NE(MakeDemo(dir.Path(), {"-h"}).Err.find("unknown option -h"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "ZENTORIX.CFG"));
  EXPECT_FALSE(fs::exists(dir / "another-dir"));
  EXPECT_FALSE(fs::exists(dir / "-h"));
}

TEST(DemoRun, HelpAndVersion) {
  RunRequest request;
  request.Argv = {(BinaryDir() / "zentorix-demo").string(), "--help"};
  const RunResult help = RunProgram(request);
  EXPECT_EQ(help.ExitCode, 0);
  // Help that was asked for goes to standard output with exit code 0; after a bad option the usage
  // text comes on the error stream.
  EXPECT_TRUE(help.Out.starts_with("usage: zentorix-demo [options] DIR")) << help.Out;
  EXPECT_NE(help.Out.find("--force"), std::string::npos);
  request.Argv.back() = "--version";
  const RunResult version = RunProgram(request);
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_TRUE(version.Out.starts_with("zentorix-demo ")) << version.Out;
}

TEST(DemoRun, ADirectoryThatHoldsABbsIsKeptUnlessForced) {
  ScratchDir dir;
  ASSERT_EQ(MakeDemo(dir.Path(), {"--records", "5", "--seed", "1"}).ExitCode, 0);
  const std::string data = ReadWhole(dir / "BBS" / "DATA" / "zentorix.DAT");
  // Both the count and the seed differ from the first run, so an overwrite would show in the bytes
  // compared below.
  const RunResult again = MakeDemo(dir.Path(), {"--records", "9", "--seed", "2"});
  EXPECT_EQ(again.ExitCode, 1);
  EXPECT_NE(again.Err.find("already holds a BBS"), std::string::npos) << again.Err;
  EXPECT_NE(again.Err.find("--force"), std::string::npos) << again.Err;
  EXPECT_EQ(ReadWhole(dir / "BBS" / "DATA" / "zentorix.DAT"), data);

  // A real BBS's own files, named in lower case, count as well.
  ScratchDir real;
  // One byte is no valid setup record: the name alone must be enough for the refusal.
  WriteWhole(real / "makevant.dat", "x");
  EXPECT_EQ(MakeDemo(real.Path(), {}).ExitCode, 1);
  EXPECT_FALSE(fs::exists(real / "ZENTORIX.CFG"));

  const RunResult forced = MakeDemo(dir.Path(), {"--records", "9", "--seed", "2", "--force"});
  ASSERT_EQ(forced.ExitCode, 0) << forced.Err;
  const isamcheck::CheckReport report = isamcheck::CheckFileBlock(DemoDatabase(dir.Path()));
  EXPECT_TRUE(report.AllHold());
  // Exactly 9 + 1 entries: nothing of the first BBS, which had 5 + 1, may remain in the keys.
  EXPECT_EQ(report.EntriesCounted, (std::vector<int64_t>{10, 10, 10}));
}

TEST(DemoRun, ADirectoryNamedLikeAnOptionFollowsTwoDashes) {
  ScratchDir dir;
  RunRequest request;
  // MakeDemo does not fit here, as it passes an absolute path first. The relative name is resolved
  // against request.Directory.
  request.Argv = {(BinaryDir() / "zentorix-demo").string(), "--records", "3", "--", "-demo"};
  request.Directory = dir.Path();
  const RunResult made = RunProgram(request);
  ASSERT_EQ(made.ExitCode, 0) << made.Err;
  EXPECT_TRUE(fs::exists(dir / "-demo" / "ZENTORIX.CFG"));
}

}  // namespace
}  // namespace listbuilder_test
