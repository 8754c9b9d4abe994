#include "listbuilder/setup_screen.h"

#include <algorithm>
#include <memory>
#include <string>

#include "listbuilder/messages.h"
#include "listbuilder/program_stops.h"
#include "platform/runtime.h"

namespace listbuilder {

namespace {

constexpr int PromptColumn = 5;
constexpr int TitleNameColumn = 20;
constexpr int TitleNameRow = 4;
constexpr std::size_t SwitchLineLength = 255;  // a switch answer is a whole line

enum class Accept {
  NotEmpty,      // any text but the empty one
  Always,        // the empty text too
  YesNo,         // 'Y' or 'N' (first character, upper-cased)
  SingleDouble,  // 'S' or 'D'
};

enum class Completion { None, Backslash, UpperCase };

struct Question {
  std::string_view Prompt;
  int PromptRow;
  int InputColumn;
  int InputRow;
  bool PlacedEachTry;
  Accept Rule;
  std::size_t MaxLength;  // of a text answer
  Completion Complete;
};

constexpr Question Questions[ConfigLineCount] = {
    {PromptSetupDataPath, 6, 35, 6, false, Accept::NotEmpty, PathSettingLength,
     Completion::Backslash},
    {PromptExcludeAreas, 8, 8, 9, false, Accept::Always, ExcludeSettingLength, Completion::None},
    {PromptFreshenArchive, 10, 64, 10, true, Accept::YesNo, 1, Completion::None},
    {PromptCompressorCommand, 12, 8, 13, true, Accept::NotEmpty, PathSettingLength,
     Completion::None},
    {PromptArchiveName, 15, 59, 15, true, Accept::NotEmpty, NameSettingLength,
     Completion::UpperCase},
    {PromptListingDir, 17, 45, 17, true, Accept::NotEmpty, PathSettingLength,
     Completion::Backslash},
    {PromptListingName, 19, 28, 19, true, Accept::NotEmpty, NameSettingLength, Completion::None},
    {PromptEraseListing, 21, 48, 21, true, Accept::YesNo, 1, Completion::None},
    {PromptListingStyle, 23, 43, 23, true, Accept::SingleDouble, 1, Completion::None},
};

bool IsSwitch(Accept rule) {
  return rule == Accept::YesNo || rule == Accept::SingleDouble;
}

char UpperCase(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool Accepted(Accept rule, const std::string& answer) {
  switch (rule) {
    case Accept::NotEmpty:
      return !answer.empty();
    case Accept::Always:
      return true;
    case Accept::YesNo:
      return answer == "Y" || answer == "N";
    case Accept::SingleDouble:
      return answer == "S" || answer == "D";
  }
  return false;
}

std::string Completed(Completion completion, std::string answer) {
  switch (completion) {
    case Completion::None:
      break;
    case Completion::Backslash:
      if (!answer.empty() && answer.back() != '\\') answer.push_back('\\');
      answer.resize(std::min(answer.size(), PathSettingLength));
      break;
    case Completion::UpperCase:
      for (char& c : answer) c = UpperCase(c);
      break;
  }
  return answer;
}

// Asks one question until its answer is accepted. A switch answer is the
// first character of the line, upper-cased. Answers false at the end of input.
bool Ask(platform::Console& console, const Question& question, std::string& answer) {
  console.GotoXY(PromptColumn, question.PromptRow);
  console.Write(question.Prompt);
  for (bool first = true;; first = false) {
    if (first || question.PlacedEachTry) console.GotoXY(question.InputColumn, question.InputRow);
    std::string line;
    bool isSwitch = IsSwitch(question.Rule);
    if (!console.ReadLine(line, isSwitch ? SwitchLineLength : question.MaxLength)) return false;
    if (isSwitch) {
      answer = line.empty() ? std::string() : std::string(1, UpperCase(line[0]));
    } else {
      answer = line.substr(0, question.MaxLength);
    }
    if (Accepted(question.Rule, answer)) {
      answer = Completed(question.Complete, answer);
      return true;
    }
  }
}

bool InputEnded(platform::Console& console) {
  console.WriteLn();
  console.WriteLn(SetupInputEnded);
  return false;
}

// One pass of the screen: the nine answers in file order.
bool AskAll(platform::Console& console, std::string_view configDisplayName,
            std::string (&answers)[ConfigLineCount]) {
  DrawScreenTitle(console, configDisplayName);
  for (std::size_t i = 0; i < ConfigLineCount; ++i) {
    if (!Ask(console, Questions[i], answers[i])) return false;
  }
  return true;
}

}  // namespace

void DrawScreenTitle(platform::Console& console, std::string_view configDisplayName) {
  console.ClrScr();
  console.TextColor(BannerColour);
  console.GotoXY(1, 1);
  console.Write(BannerLine1);
  console.GotoXY(1, 2);
  console.Write(BannerLine2);
  console.TextColor(PromptColour);
  console.GotoXY(TitleNameColumn, TitleNameRow);
  console.Write(ConfigNameLabel);
  console.Write(configDisplayName);
  console.WriteLn();
}

bool RunSetupScreen(platform::Console& console, std::string_view configDisplayName,
                    ListConfig& config) {
  for (;;) {
    std::string answers[ConfigLineCount];
    if (!AskAll(console, configDisplayName, answers)) return InputEnded(console);
    console.WriteLn();
    console.TextColor(ConfirmColour);
    console.Write(ConfirmPrompt);
    console.TextColor(PromptColour);
    char key = 0;
    if (!console.ReadKey(key)) return InputEnded(console);
    if (key == 'C' || key == 'c') {
      console.WriteLn();
      console.Write(ConfirmedText);
      console.WriteLn();
      config = ConfigFromLines(answers);
      return true;
    }
  }
}

ConfigLoad LoadListConfig(std::string_view configFileName, platform::Console& console,
                          ListConfig& config, platform::QuestionTerminal* questions) {
  ConfigLoad load;
  bool opened = false;
  load.IoError = ReadConfigFile(configFileName, config, opened);
  if (opened) return load;
  load.FromSetupScreen = true;
  bool confirmed = false;
  if (questions != nullptr && questions->Needed()) {
    std::string why;
    std::unique_ptr<platform::ConsoleDevice> device = questions->Open(why);
    if (device == nullptr) {
      WriteStandardError(why + "\n" + std::string(NoSetupTerminalHint) + "\n");
      load.NoTerminal = true;
      return load;
    }
    // The screen on the terminal; the run goes on on its own console.
    platform::Console screen(std::move(device));
    platform::SetProgramConsole(&screen);
    confirmed = RunSetupScreen(screen, ConfigDisplayName(configFileName), config);
    platform::SetProgramConsole(&console);
  } else {
    confirmed = RunSetupScreen(console, ConfigDisplayName(configFileName), config);
  }
  if (!confirmed) {
    load.InputEnded = true;
    return load;
  }
  load.IoError = SaveConfigFile(configFileName, config);
  return load;
}

}  // namespace listbuilder
