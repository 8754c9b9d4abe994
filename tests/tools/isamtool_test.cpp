// The isamtool command run as a real program: its exit statuses, a load
// whose entries come back out of `dump entries` in key order, and a check
// that tells damage from a sound fileblock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/tools/temp_dir.h"
#include "tools/isamcheck/disk_format.h"
#include "tools/isamcheck/fileblock_source.h"

namespace isamcheck {
namespace {

using isamcheck_test::TempDir;

// The tests write input files into a temporary directory, run isamtool there through the shell and
// compare its exit status and captured output. One table of command lines runs from top to bottom
// on the same fileblock, so a step depends on what the earlier ones created or replaced. The
// entries dumped from the result are then loaded into a second fileblock to prove the round trip,
// and finally the first one is damaged so that the check must fail. The helpers read and write in
// binary mode, because the inputs hold zero bytes and CR LF line ends.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Status stays -1 when the shell itself fails, a value that no step expects.
struct ToolRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Runs isamtool with `args` in `dir` through the shell, which writes the
// exit status to a file.
ToolRun RunTool(const TempDir& dir, const std::string& args) {
  const char* bin = std::getenv("ZENTORIX_BIN");
  const std::string tool = std::string(bin != nullptr ? bin : "build/bin") + "/isamtool";
  // The echo comes last, so system() returns the status of the echo and the tool's own status,
  // such as 2, is found in status.txt. The arguments are not quoted: the shell splits them into
  // words.
  const std::string command = "cd '" + dir.Path().string() + "' && '" + tool + "' " + args +
                              " >out.txt 2>err.txt; echo $? >status.txt";
  ToolRun run;
  if (std::system(command.c_str()) != 0) return run;
  run.Status = std::stoi(ReadText(dir.Path() / "status.txt"));
  run.Out = ReadText(dir.Path() / "out.txt");
  run.Err = ReadText(dir.Path() / "err.txt");
  return run;
}

TEST(Isamtool, AnswersWithTheDocumentedExitStatuses) {
  TempDir dir;
  std::string records;
  for (int n = 1; n <= 150; ++n) {
    std::string record = "record " + std::to_string(n);
    // Pads the text with zero bytes to the record length, so 150 records make a file of 4800
    // bytes.
    record.resize(32, '\0');
    records += record;
  }
  WriteText(dir.Path() / "recs.bin", records);
  // One whole record and one byte more, for the refusal of a partial record.
  WriteText(dir.Path() / "short.bin", records.substr(0, 33));
  // A comment line, CR LF ends and descending order: the load must skip the first, drop the CR and
  // sort the rest.
  std::string key1 = "# names\r\n";
  for (int n = 150; n >= 1; --n)
    key1 += "N" + std::to_string(n) + "\t" + std::to_string(n) + "\r\n";
  WriteText(dir.Path() / "key1.tsv", key1);
  std::string key2;
  // Even numbers get \x80 and odd ones \x81, so 75 entries share each text. That is why key 2 is
  // declared with :dup, and the dump must list equal texts by RefNr: 2, then 4.
  for (int n = 1; n <= 150; ++n)
    key2 += "\\x8" + std::to_string(n % 2) + "\t" + std::to_string(n) + "\n";
  WriteText(dir.Path() / "key2.tsv", key2);
  WriteText(dir.Path() / "bad.tsv", "A\t1\nB\t2\nC 3\n");

  // Carries no --replace, so the same string serves both for the refusal and, with the option
  // appended, for the real load.
  const std::string load =
      "load FB --record-length 32 --key 8 --key 1:dup --records recs.bin "
      "--entries 1 key1.tsv --entries 2 key2.tsv --dialog";
  struct Step {
    std::string args;
    int status;
    std::string output;  // expected in stdout or stderr
  };
  // The order matters. FB is missing until the first create succeeds, after which create and load
  // need --replace. The dumps describe the last successful load: 150 entries do not fit in one
  // page of 62, so each key has three leaves and a root, which is page 4. Status 2 stands for a
  // bad command line, bad input or a fileblock that cannot be opened, and 1 for a key or page that
  // does not exist.
  const Step steps[] = {
      {"", 2, "no command"},
      {"--help", 0, "usage: isamtool COMMAND NAME"},
      {"--version", 0, "isamtool "},
      {"--frob", 2, "unknown command --frob"},
      {"check --help", 0, "usage: isamtool check NAME"},
      {"load FB --help", 0, "--entries K FILE"},
      {"frob FB", 2, "unknown command frob"},
      {"check", 2, "no fileblock NAME"},
      {"check FB", 2, "cannot open FB.DAT"},
      {"create FB --key 12", 2, "--record-length is required"},
      {"create FB --record-length 40 --key 31", 2, "key length of 31"},
      {"create FB --record-length 40 --key 12:unique", 2, "--key needs L or L:dup"},
      {"create FB --record-length 40 --key 12 --key 3:dup", 0, "key 2: 0 entries"},
      {"check FB", 0, "FB: every invariant holds"},
      {"create FB --record-length 40", 2, "give --replace"},
      {load, 2, "give --replace"},
      {load + " --replace --entries 3 key1.tsv", 2, "there is no key 3"},
      {load + " --replace --entries 1 bad.tsv", 2, "bad.tsv: line 3: no TAB"},
      {"load FB --replace --record-length 32 --records short.bin", 2,
       "not a whole number of 32-byte"},
      {load + " --replace --fill 30", 2, "outside 31..62"},
      {load + " --replace", 0, "key 1: 150 entries, 4 pages, 2 levels"},
      {"check FB", 0, "every invariant holds"},
      {"dump FB", 0, "RecordLength 32  KeyCount 2  UpdateMark 0"},
      {"dump FB pages 2 4", 0, "key 2 page 4 (tree level 1 of 2, root): EntryCount 2"},
      {"dump FB pages 1 9", 1, "key 1 has no page 9"},
      {"dump FB records 150", 0, "record 150:\n  0000  72 65 63 6f 72 64 20 31 35 30 00"},
      {"dump FB entries 2", 0, "\\x80\t2\n\\x80\t4\n"},
      {"dump FB entries 3", 1, "no key 3"},
      {"dump FB dialog", 0, "idle (1 byte)"},
      {"dump FB pages x", 2, "not a number: x"},
      {"dump FB leaves", 2, "unknown part leaves"},
      {"dump NOFB", 2, "cannot open NOFB.DAT"},
      {"check FB --frob", 2, "unknown option --frob"},
  };
  for (const Step& step : steps) {
    ToolRun run = RunTool(dir, step.args);
    EXPECT_EQ(run.Status, step.status) << "isamtool " << step.args << "\n" << run.Out << run.Err;
    // Searches both streams together, so a step need not say where its text appears.
    EXPECT_NE((run.Out + run.Err).find(step.output), std::string::npos)
        << "isamtool " << step.args << ":\n"
        << run.Out << run.Err;
  }

  // The entries come back in key order, in the form load reads.
  ToolRun dumped = RunTool(dir, "dump FB entries 1");
  ASSERT_EQ(dumped.Status, 0);
  // Text order, not numeric order: N1, N10 and N100 come first, in lines of 5, 7 and 9 bytes, 21
  // in all.
  EXPECT_EQ(dumped.Out.substr(0, 21), "N1\t1\nN10\t10\nN100\t100\n");
  WriteText(dir.Path() / "again.tsv", dumped.Out);
  // FB2 gets entries but no records file, and its dump must equal the text it was loaded from.
  EXPECT_EQ(RunTool(dir, "load FB2 --record-length 21 --key 8 --entries 1 again.tsv").Status, 0);
  EXPECT_EQ(RunTool(dir, "dump FB2 entries 1").Out, dumped.Out);

  // Damage: the page count of key 1's first leaf.
  IndexLayout layout{{8, 1}};
  // A 16-bit count of 5, low byte first, at the very start of the page. It is below the minimum of
  // 31 for a page other than the root, and the entries it hides leave the total short of 150,
  // which makes the two findings.
  uint8_t count[2] = {5, 0};
  ASSERT_TRUE(PatchFile(dir.Path() / "FB.IX", layout.PageOffset(1, 1), count));
  ToolRun check = RunTool(dir, "check FB");
  EXPECT_EQ(check.Status, 1) << check.Out;
  EXPECT_NE(check.Out.find("key 1: PageUnderfull: page 1 holds 5 entries"), std::string::npos)
      << check.Out;
  EXPECT_NE(check.Out.find("key 1: EntryTotalMismatch"), std::string::npos) << check.Out;
  EXPECT_NE(check.Out.find("FB: 2 findings"), std::string::npos) << check.Out;
  // With a limit of one finding the second must not be printed.
  EXPECT_EQ(RunTool(dir, "check FB --max-findings 1").Out.find("EntryTotalMismatch"),
            std::string::npos);
}

// A fileblock FB of 150 records and one key over them, loaded by the tool.
void LoadSmallFileBlock(const TempDir& dir, const std::string& name = "FB") {
  std::string records;
  std::string entries;
  for (int n = 1; n <= 150; ++n) {
    std::string record = "record " + std::to_string(n);
    record.resize(32, '\0');
    records += record;
    entries += "N" + std::to_string(n) + "\t" + std::to_string(n) + "\n";
  }
  WriteText(dir.Path() / "recs.bin", records);
  WriteText(dir.Path() / "key1.tsv", entries);
  ASSERT_EQ(RunTool(dir, "load " + name +
                             " --record-length 32 --key 8 --records recs.bin --entries 1 key1.tsv")
                .Status,
            0);
}

// A dump shows what it can of damage and then answers 1, as the usage says;
// of a sound fileblock it answers 0.
TEST(Isamtool, ADumpThatMeetsDamageAnswers1) {
  struct Case {
    const char* Name;
    std::function<void(const std::filesystem::path&)> Damage;  // to the directory's FB
    std::vector<std::pair<std::string, int>> Dumps;            // what, exit status
  };
  const IndexLayout layout{{8}};  // one key of length 8
  const Case cases[] = {
      {"sound",
       nullptr,
       {{"headers", 0}, {"pages", 0}, {"pages 1", 0}, {"free", 0}, {"dialog", 0}, {"all", 0}}},
      {"a leaf's entry count beyond a page's",
       [&](const std::filesystem::path& dir) {
         const uint8_t count[2] = {70, 0};
         ASSERT_TRUE(PatchFile(dir / "FB.IX", layout.PageOffset(1, 1), count));
       },
       {{"headers", 0}, {"pages", 1}, {"pages 1", 1}, {"free", 0}, {"all", 1}}},
      {"the key's FreeCount",
       [&](const std::filesystem::path& dir) {
         const uint8_t count[4] = {3, 0, 0, 0};
         ASSERT_TRUE(PatchFile(dir / "FB.IX", 4, count));
       },
       {{"headers", 0}, {"pages", 0}, {"free", 1}, {"all", 1}}},
      {"the data file's free chain",
       [&](const std::filesystem::path& dir) {
         const uint8_t head[4] = {7, 0, 0, 0};  // record 7, whose first bytes are no link
         ASSERT_TRUE(PatchFile(dir / "FB.DAT", 0, head));
       },
       {{"headers", 0}, {"free", 1}, {"all", 1}}},
      {"a journal a replay would fail on",
       [&](const std::filesystem::path& dir) {
         WriteText(dir / "FB.DIA", std::string("\0\x07\x00\x09\x00", 5) + std::string(40, 'x'));
       },
       {{"headers", 0}, {"dialog", 1}, {"all", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    LoadSmallFileBlock(dir);
    if (c.Damage) c.Damage(dir.Path());
    for (const auto& [what, status] : c.Dumps) {
      const ToolRun run = RunTool(dir, "dump FB " + what);
      EXPECT_EQ(run.Status, status) << "dump FB " << what << "\n" << run.Out << run.Err;
      EXPECT_FALSE(run.Out.empty()) << "what it could is shown";
    }
  }
}

TEST(Isamtool, OneFindingIsOneFinding) {
  TempDir dir;
  LoadSmallFileBlock(dir);
  const uint8_t count[4] = {3, 0, 0, 0};  // the key's FreeCount, its chain being empty
  ASSERT_TRUE(PatchFile(dir.Path() / "FB.IX", 4, count));
  const ToolRun check = RunTool(dir, "check FB");
  EXPECT_EQ(check.Status, 1) << check.Out;
  EXPECT_NE(check.Out.find("FB: 1 finding\n"), std::string::npos) << check.Out;
  const uint8_t mark = UpdateMarkChanged;
  ASSERT_TRUE(PatchFile(dir.Path() / "FB.DAT", UpdateMarkAt, std::span<const uint8_t>(&mark, 1)));
  const ToolRun clear = RunTool(dir, "clear-mark FB");
  EXPECT_EQ(clear.Status, 1) << clear.Out;
  EXPECT_NE(clear.Out.find("FB: 1 finding besides the update mark"), std::string::npos)
      << clear.Out;
}

// The files of a fileblock are looked up without regard to case, as the
// engine does: ZENTORIX.DAT and Zentorix.ix are those of zentorix, and a
// dialog file in yet another case is theirs too.
TEST(Isamtool, FindsTheFilesOfAFileblockInAnyCase) {
  TempDir dir;
  LoadSmallFileBlock(dir, "made");
  std::filesystem::rename(dir.Path() / "made.DAT", dir.Path() / "ZENTORIX.DAT");
  std::filesystem::rename(dir.Path() / "made.IX", dir.Path() / "Zentorix.ix");
  const struct {
    const char* Args;
    int Status;
    const char* Output;
  } sound[] = {
      {"check zentorix", 0, "zentorix: every invariant holds"},
      {"dump zentorix", 0, "RecordLength 32  KeyCount 1"},
      {"dump zentorix entries 1", 0, "N1\t1\nN10\t10\n"},
      {"clear-mark zentorix", 0, "the update mark is not set"},
      {"check sub/../zentorix", 2, "cannot open"},  // there is no directory sub
  };
  for (const auto& step : sound) {
    const ToolRun run = RunTool(dir, step.Args);
    EXPECT_EQ(run.Status, step.Status) << step.Args << "\n" << run.Out << run.Err;
    EXPECT_NE((run.Out + run.Err).find(step.Output), std::string::npos) << step.Args << "\n"
                                                                        << run.Out << run.Err;
  }
  // A dialog file beside them, in another case, holding a journal that a
  // replay would fail on: it is seen.
  WriteText(dir.Path() / "zentorix.Dia",
            std::string("\0\x07\x00\x09\x00", 5) + std::string(40, 'x'));
  const ToolRun check = RunTool(dir, "check ZENTORIX");
  EXPECT_EQ(check.Status, 1) << check.Out;
  EXPECT_NE(check.Out.find("JournalDamaged"), std::string::npos) << check.Out;
  EXPECT_EQ(RunTool(dir, "dump zentorix dialog").Status, 1);
}

}  // namespace
}  // namespace isamcheck
