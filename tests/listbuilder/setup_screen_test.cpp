#include "listbuilder/setup_screen.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "listbuilder/messages.h"
#include "platform/doubles/memory_console.h"
#include "platform/rt_files.h"
#include "tests/listbuilder/screen_test_support.h"
#include "tests/listbuilder/station_test_support.h"

namespace listbuilder {
namespace {

using listbuilder_test::PictureConsole;
using listbuilder_test::ScreenPicture;

struct QuestionPlace {
  const char* Prompt;
  int PromptRow;
  int InputColumn;
  int InputRow;
};

// Written out here, apart from the program's table.
const QuestionPlace Places[9] = {
    {"1. Full Path to MAKEVANT.DAT: ", 6, 35, 6},
    {"2. Up to 999 File Area Numbers to Exclude", 8, 8, 9},
    {"3. Freshen Date, Time, File Size of Compressed File? Y/N: ", 10, 64, 10},
    {"4. Name of file compression utility program with Full Path", 12, 8, 13},
    {"5. Name of Compressed File as listed in ZENTORIX.DAT: ", 15, 59, 15},
    {"6. Full Path for Location of .TXT file: ", 17, 45, 17},
    {"7. Name for Text File: ", 19, 28, 19},
    {"8. Erase Text File after compressing? Y/N: ", 21, 48, 21},
    {"9. Single or Double Line Listing S/D: ", 23, 43, 23},
};

const std::vector<std::string> GoodAnswers = {
    "C:\\BBS\\", "", "N", "C:\\UTIL\\PKZIP.EXE -a", "LIST.ZIP", "C:\\TXT\\", "LIST.TXT", "N", "D"};

// The keys of one pass of the screen: the attempts of each question (each
// ended by Enter) and the key at the end; AttemptStart[q][a] is the index of
// the first key of attempt a of question q.
struct Pass {
  std::vector<std::vector<std::string>> Attempts;
  std::string Key = "C";
};

struct Script {
  std::string Keys;
  std::vector<std::vector<std::size_t>> AttemptStart;
  std::vector<std::size_t> KeyAt;
};

Pass GoodPass() {
  Pass pass;
  for (const std::string& answer : GoodAnswers) pass.Attempts.push_back({answer});
  return pass;
}

Script MakeScript(const std::vector<Pass>& passes) {
  Script script;
  for (const Pass& pass : passes) {
    for (const auto& attempts : pass.Attempts) {
      std::vector<std::size_t> starts;
      for (const std::string& attempt : attempts) {
        starts.push_back(script.Keys.size());
        script.Keys += attempt + "\r";
      }
      script.AttemptStart.push_back(starts);
    }
    script.KeyAt.push_back(script.Keys.size());
    script.Keys += pass.Key;
  }
  return script;
}

std::string ExpectedTitleName(std::string_view name) {
  return std::string("Configuration File Name: ") + std::string(name);
}

TEST(SetupScreen, AsksEveryQuestionInItsPlace) {
  Pass pass;
  pass.Attempts = {{"C:\\BBS"},  {"5 9,12"},           {"yes"},       {"C:\\UTIL\\PKZIP.EXE -a"},
                   {"list.zip"}, {"C:\\BBS\\LISTS\\"}, {"FILES.TXT"}, {"n"},
                   {"d"}};
  Script script = MakeScript({pass});
  PictureConsole screen(script.Keys);
  ListConfig config;
  ASSERT_TRUE(RunSetupScreen(*screen.console, "ZENTORIX.CFG", config));

  EXPECT_EQ(ConfigFileText(config),
            "C:\\BBS\\\r\n5 9,12\r\nY\r\nC:\\UTIL\\PKZIP.EXE -a\r\nLIST.ZIP\r\n"
            "C:\\BBS\\LISTS\\\r\nFILES.TXT\r\nN\r\nD\r\n");

  const auto& pictures = screen.device->Pictures;
  ASSERT_GT(pictures.size(), script.KeyAt[0]);
  const ScreenPicture& first = pictures[0];
  // Title: banner in colour 9 on rows 1 and 2, the file name at column 20, row 4.
  for (int row : {1, 2}) {
    std::string text = first.RowText(row);
    ASSERT_NE(text.find_first_not_of(' '), std::string::npos) << "row " << row;
    int column = static_cast<int>(text.find_first_not_of(' ')) + 1;
    EXPECT_EQ(first.Cell(column, row).Colour, 9) << "row " << row;
  }
  EXPECT_EQ(first.Text(20, 4, 37), ExpectedTitleName("ZENTORIX.CFG"));
  EXPECT_EQ(first.Cell(20, 4).Colour, 14);
  EXPECT_EQ(first.Text(1, 4, 19), std::string(19, ' '));

  for (std::size_t q = 0; q < 9; ++q) {
    const ScreenPicture& asking = pictures[script.AttemptStart[q][0]];
    const QuestionPlace& place = Places[q];
    std::string prompt = place.Prompt;
    EXPECT_EQ(asking.Column, place.InputColumn) << "question " << q + 1;
    EXPECT_EQ(asking.Row, place.InputRow) << "question " << q + 1;
    EXPECT_EQ(asking.Colour, 14) << "question " << q + 1;
    EXPECT_EQ(asking.Text(5, place.PromptRow, prompt.size()), prompt) << "question " << q + 1;
    EXPECT_EQ(asking.Cell(5, place.PromptRow).Colour, 14) << "question " << q + 1;
    EXPECT_EQ(asking.Text(1, place.PromptRow, 4), "    ") << "question " << q + 1;
    // The typed answer stands echoed at its input position once it is taken.
    const ScreenPicture& after =
        q + 1 < 9 ? pictures[script.AttemptStart[q + 1][0]] : pictures[script.KeyAt[0]];
    const std::string& typed = pass.Attempts[q][0];
    EXPECT_EQ(after.Text(place.InputColumn, place.InputRow, typed.size()), typed)
        << "question " << q + 1;
  }

  // The confirmation line on row 25 in colour 12; the key is read in colour 14.
  const ScreenPicture& confirm = pictures[script.KeyAt[0]];
  std::string prompt(ConfirmPrompt);
  EXPECT_EQ(confirm.Text(1, 25, prompt.size()), prompt);
  EXPECT_EQ(confirm.Cell(9, 25).Colour, 12);
  EXPECT_EQ(confirm.Row, 25);
  EXPECT_EQ(confirm.Column, static_cast<int>(prompt.size()) + 1);
  EXPECT_EQ(confirm.Colour, 14);

  // "ok..." stands on the last row but one after the two line ends.
  EXPECT_EQ(screen.console->RowText(24).substr(0, 12), "       ok...");
  EXPECT_EQ(screen.console->WhereY(), 25);
  EXPECT_EQ(screen.console->WhereX(), 1);
}

TEST(SetupScreen, RefusedAnswersAreAskedAgain) {
  struct Case {
    std::size_t Question;  // 0 .. 8
    std::vector<std::string> Attempts;
    std::vector<std::pair<int, int>> Cursor;  // where each attempt starts
    std::string Value;                        // the setting's line in the file
  } cases[] = {
      // Placed once: the next attempt starts where the line end left the cursor.
      {0, {"", "", "C:\\BBS"}, {{35, 6}, {1, 7}, {1, 8}}, "C:\\BBS\\"},
      {1, {""}, {{8, 9}}, ""},
      // Placed each try.
      {2, {"x", " y", "", "yes"}, {{64, 10}, {64, 10}, {64, 10}, {64, 10}}, "Y"},
      {3, {"", "C:\\PK.EXE"}, {{8, 13}, {8, 13}}, "C:\\PK.EXE"},
      {4, {"", "a.zip"}, {{59, 15}, {59, 15}}, "A.ZIP"},
      {5, {"", "C:\\TXT"}, {{45, 17}, {45, 17}}, "C:\\TXT\\"},
      {6, {"", "l.txt"}, {{28, 19}, {28, 19}}, "l.txt"},
      {7, {"q", "Yes", "y"}, {{48, 21}, {48, 21}}, "Y"},
      {8, {"x", "", "double"}, {{43, 23}, {43, 23}, {43, 23}}, "D"},
      {8, {"s"}, {{43, 23}}, "S"},
  };
  for (const Case& c : cases) {
    Pass pass = GoodPass();
    pass.Attempts[c.Question] = c.Attempts;
    Script script = MakeScript({pass});
    PictureConsole screen(script.Keys);
    ListConfig config;
    ASSERT_TRUE(RunSetupScreen(*screen.console, "ZENTORIX.CFG", config))
        << "question " << c.Question;
    for (std::size_t a = 0; a < c.Cursor.size(); ++a) {
      const ScreenPicture& asking = screen.device->Pictures[script.AttemptStart[c.Question][a]];
      EXPECT_EQ(asking.Column, c.Cursor[a].first) << "question " << c.Question + 1 << " try " << a;
      EXPECT_EQ(asking.Row, c.Cursor[a].second) << "question " << c.Question + 1 << " try " << a;
    }
    std::string text = ConfigFileText(config);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find("\r\n", at);
      lines.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[c.Question], c.Value) << "question " << c.Question + 1;
    // The prompt is written once: the screen was not cleared in between.
    EXPECT_EQ(screen.device->ClearCalls(), 1u);
  }
}

TEST(SetupScreen, CompletesPathsAndUpperCasesTheArchiveName) {
  const std::string path66 = "C:\\" + std::string(63, 'P');
  const std::string path67 = "C:\\" + std::string(64, 'P');
  struct Case {
    std::size_t Question;
    std::string Typed;
    std::string Value;
  } cases[] = {
      {0, "C:\\BBS", "C:\\BBS\\"},
      {0, "C:\\BBS\\", "C:\\BBS\\"},
      {0, path66, path66 + "\\"},
      {0, path67, path67},          // the appended backslash is cut off again
      {0, path67 + "XYZ", path67},  // typed text is cut to 67 first
      {5, "D:", "D:\\"},
      {5, path67, path67},
      {4, "list.zip", "LIST.ZIP"},
      {4, "a_b-1.zip", "A_B-1.ZIP"},
      {4, "abcdefgh.zipx", "ABCDEFGH.ZIP"},
      {6, "list.txt", "list.txt"},  // the listing name is kept as typed
      {3, "c:\\pk.exe -a", "c:\\pk.exe -a"},
      {1, "1-4, 20", "1-4, 20"},
  };
  for (const Case& c : cases) {
    Pass pass = GoodPass();
    pass.Attempts[c.Question] = {c.Typed};
    PictureConsole screen(MakeScript({pass}).Keys);
    ListConfig config;
    ASSERT_TRUE(RunSetupScreen(*screen.console, "ZENTORIX.CFG", config)) << c.Typed;
    std::string_view values[] = {
        config.SetupDataPath.View(),     config.ExcludeAreas.View(), "",
        config.CompressorCommand.View(), config.ArchiveName.View(),  config.ListingDir.View(),
        config.ListingName.View()};
    EXPECT_EQ(values[c.Question], c.Value) << "typed \"" << c.Typed << "\"";
  }
}

TEST(SetupScreen, AnyOtherKeyStartsAgain) {
  Pass first = GoodPass();
  first.Attempts[0] = {"C:\\OLD"};
  first.Attempts[4] = {"old.zip"};
  first.Key = "x";
  Pass second = GoodPass();
  second.Attempts[0] = {"C:\\NEW"};
  second.Key = "c";
  Script script = MakeScript({first, second});
  PictureConsole screen(script.Keys);
  ListConfig config;
  ASSERT_TRUE(RunSetupScreen(*screen.console, "LONGNAMEOFCFG", config));
  EXPECT_EQ(config.SetupDataPath.View(), "C:\\NEW\\");
  EXPECT_EQ(config.ArchiveName.View(), "LIST.ZIP");
  EXPECT_EQ(screen.device->ClearCalls(), 2u);

  // The second pass starts on a fresh screen: the earlier answers are gone.
  const ScreenPicture& again = screen.device->Pictures[script.AttemptStart[9][0]];
  EXPECT_EQ(again.Column, 35);
  EXPECT_EQ(again.Row, 6);
  EXPECT_EQ(again.Text(35, 6, 8), std::string(8, ' '));
  EXPECT_EQ(again.Text(59, 15, 7), std::string(7, ' '));
  EXPECT_EQ(again.Text(20, 4, 38), ExpectedTitleName("LONGNAMEOFCFG"));
}

TEST(SetupScreen, EndOfInputStopsWithoutAnswers) {
  const std::string full = MakeScript({GoodPass()}).Keys;
  const std::size_t cuts[] = {0, 3, 8, 20, full.size() - 1};  // before the key at the end
  for (std::size_t cut : cuts) {
    PictureConsole screen(full.substr(0, cut));
    ListConfig config;
    config.SetupDataPath.Assign("untouched");
    EXPECT_FALSE(RunSetupScreen(*screen.console, "ZENTORIX.CFG", config)) << "cut " << cut;
    EXPECT_EQ(config.SetupDataPath.View(), "untouched") << "cut " << cut;
    // The message stands on the row above the cursor.
    int row = screen.console->WhereY() - 1;
    EXPECT_EQ(screen.console->RowText(row).substr(0, SetupInputEnded.size()), SetupInputEnded)
        << "cut " << cut;
  }
  // Redo after a wrong key, then the input ends: no answers either.
  Pass pass = GoodPass();
  pass.Key = "n";
  PictureConsole screen(MakeScript({pass}).Keys);
  ListConfig config;
  EXPECT_FALSE(RunSetupScreen(*screen.console, "ZENTORIX.CFG", config));
  EXPECT_EQ(screen.device->ClearCalls(), 2u);
}

// Answers from a file or pipe: lines ended by LF, and the key on a line of its own.
TEST(SetupScreen, AnswersGivenAsLines) {
  std::string keys;
  for (const std::string& answer : GoodAnswers) keys += answer + "\n";
  keys += "C\n";
  PictureConsole screen(keys, true);
  ListConfig config;
  ASSERT_TRUE(RunSetupScreen(*screen.console, "ZENTORIX.CFG", config));
  EXPECT_EQ(config.ListingName.View(), "LIST.TXT");
  EXPECT_EQ(config.ListingStyle, 'D');
}

// The settings come from the file when it opens, else from the screen, and
// are then saved.
class LoadListConfigTest : public listbuilder_test::StationTest {};

std::unique_ptr<platform::Console> ScriptedConsole(const std::string& keys) {
  return std::make_unique<platform::Console>(std::make_unique<platform::MemoryConsoleDevice>(keys));
}

TEST_F(LoadListConfigTest, RunsTheSetupScreenAndSaves) {
  const std::string answers = "C:\\BBS\r1,2\ry\rzip -j\rlist.zip\rC:\\TXT\rLIST.TXT\rn\rs\rC";
  auto console = ScriptedConsole(answers);
  ListConfig config;
  ConfigLoad load = LoadListConfig("C:\\LISTCONF.CFG", *console, config);
  EXPECT_EQ(load.IoError, platform::IoOk);
  EXPECT_FALSE(load.InputEnded);
  EXPECT_TRUE(load.FromSetupScreen);
  EXPECT_EQ(ReadHostFile("LISTCONF.CFG"),
            "C:\\BBS\\\r\n1,2\r\nY\r\nzip -j\r\nLIST.ZIP\r\nC:\\TXT\\\r\nLIST.TXT\r\nN\r\nS\r\n");
  EXPECT_EQ(config.ArchiveName.View(), "LIST.ZIP");
  // The screen shows the name cut to 12 characters (row 4 has moved up to
  // row 2 with the two line ends after the confirmation).
  EXPECT_EQ(console->RowText(2).substr(19, 38), "Configuration File Name: C:\\LISTCONF. ");

  // With the file in place, the next load reads it and shows no screen.
  auto quiet = ScriptedConsole("");
  ListConfig read;
  load = LoadListConfig("C:\\LISTCONF.CFG", *quiet, read);
  EXPECT_EQ(load.IoError, platform::IoOk);
  EXPECT_FALSE(load.FromSetupScreen);
  EXPECT_EQ(ConfigFileText(read), ConfigFileText(config));
  EXPECT_EQ(platform::MemoryConsoleDevice::Of(*quiet).WrittenBytes(), 0u);
}

TEST_F(LoadListConfigTest, WritesNothingWhenTheInputEnds) {
  auto console = ScriptedConsole("C:\\BBS\r1,2\ry\r");
  ListConfig config;
  ConfigLoad load = LoadListConfig("C:\\NEW.CFG", *console, config);
  EXPECT_TRUE(load.InputEnded);
  EXPECT_EQ(load.IoError, platform::IoOk);
  EXPECT_FALSE(HostFileExists("NEW.CFG"));
}

TEST_F(LoadListConfigTest, ReportsAFileThatCannotBeWritten) {
  auto console = ScriptedConsole("C:\\BBS\r\ry\rzip\ra\rC:\\\rb\rn\rs\rc");
  ListConfig config;
  ConfigLoad load = LoadListConfig("C:\\NODIR\\NEW.CFG", *console, config);
  EXPECT_EQ(load.IoError, platform::DosPathNotFound);
  EXPECT_FALSE(load.InputEnded);
}

}  // namespace
}  // namespace listbuilder
