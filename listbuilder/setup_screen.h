// The setup screen: asks the operator for the nine settings when the
// configuration file does not open, checks each answer, and asks for a "C"
// to confirm them; any other key starts the whole screen again. The settings
// it fills are then saved (LoadListConfig).
//
// Layout (columns and rows from 1; prompts at column 5, colour 14):
//   rows 1-2   the title banner, colour 9
//   row 4      column 20: "Configuration File Name: " and the shown name
//   rows 6-23  the nine prompts; each answer is read with echo at its input
//              position. "Placed once" answers (settings 1 and 2) set the
//              cursor before the first attempt only, so a refused answer is
//              asked again where the line end left the cursor; the others
//              set it before every attempt.
//   then       a line end and, in colour 12, the "Press C" line; the key is
//              read without echo in colour 14.
// Completions after an accepted answer: settings 1 and 6 get a trailing
// backslash (the result cut to 67 characters), setting 5 is upper-cased.
#pragma once

#include <string_view>

#include "listbuilder/list_config.h"
#include "platform/console.h"

namespace listbuilder {

// The exit status of a run whose standard input ended at the setup screen.
constexpr int SetupInputEndedExitCode = 1;

constexpr uint8_t BannerColour = 9;
constexpr uint8_t PromptColour = 14;
constexpr uint8_t ConfirmColour = 12;

// Clears the screen, writes the title banner on rows 1 and 2 in colour 9 and,
// in colour 14 at column 20, row 4, "Configuration File Name: " with the shown
// name, then a line end. Shared by the setup and the progress screens.
void DrawScreenTitle(platform::Console& console, std::string_view configDisplayName);

// Runs the screen until the answers are confirmed and fills `config`.
// Answers false, after writing SetupInputEnded on the console, when the input
// ended before that; `config` then holds no confirmed answers and nothing may
// be saved.
[[nodiscard]] bool RunSetupScreen(platform::Console& console,          // the screen
                                  std::string_view configDisplayName,  // shown on row 4
                                  ListConfig& config);                 // receives the answers

// How obtaining the settings ended.
struct ConfigLoad {
  uint16_t IoError = 0;     // an I/O error number: the program stops with it
  bool InputEnded = false;  // the input ended at the setup screen: nothing was saved
  bool NoTerminal = false;  // the screen had no terminal to ask on: nothing was saved
  bool FromSetupScreen = false;
};

// Fills `config` from the file or, when it does not open, from the setup
// screen, and then saves it. When `questions` says that the console cannot
// show the questions its input answers (its output goes into a file while
// the answers come from a terminal), the screen is shown on that terminal
// and the run goes on on its console; when the terminal does not open, a
// line on standard error says why and nothing is asked (NoTerminal).
[[nodiscard]] ConfigLoad LoadListConfig(std::string_view configFileName, platform::Console& console,
                                        ListConfig& config,
                                        platform::QuestionTerminal* questions = nullptr);

}  // namespace listbuilder
