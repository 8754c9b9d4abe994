// zentorix: builds the file listing of a Vantrel BBS, compresses it and
// freshens the archive's own record in the file database, or writes the
// catalogues its options name (command_line.h).
//
// Usage: zentorix [OPTION]... [CONFIG-FILE] | --help | --version
// (command_line.h); CONFIG-FILE is ZENTORIX.CFG when none is named.
#include <iostream>
#include <string>
#include <vector>

#include "listbuilder/command_line.h"
#include "listbuilder/program_driver.h"
#include "platform/console.h"
#include "platform/host/host_console.h"
#include "platform/host/host_platform.h"
#include "platform/host/host_program.h"
#include "platform/platform.h"
#include "platform/rt_files.h"
#include "platform/runtime.h"
#include "zentorix_version.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const listbuilder::CommandLine line = listbuilder::ParseCommandLine(arguments);
  switch (line.Request) {
    case listbuilder::ProgramRequest::Help:
      return WriteStandardOutput("zentorix", listbuilder::UsageText()) ? 0 : platform::IoDiskFull;
    case listbuilder::ProgramRequest::Version:
      return WriteStandardOutput("zentorix", listbuilder::VersionText()) ? 0 : platform::IoDiskFull;
    case listbuilder::ProgramRequest::Refused:
      std::cerr << listbuilder::RefusalText(line.Refusal) << std::flush;
      return listbuilder::UsageExitCode;
    case listbuilder::ProgramRequest::Run:
      break;
  }

  // An output on standard output moves the screens to standard error.
  const platform::ConsoleStream stream = line.Options.UsesStandardOutput()
                                             ? platform::ConsoleStream::StandardError
                                             : platform::ConsoleStream::StandardOutput;
  platform::HostOptions options;
  options.HeapSize = listbuilder::ProgramHeapSize;
  platform::HostPlatform host(options);
  platform::Console console(platform::MakeHostConsoleDevice(stream));
  const std::unique_ptr<platform::QuestionTerminal> questions =
      platform::MakeHostQuestionTerminal(stream);
  host.SetConsole(&console);
  platform::SetServices(&host);
  platform::SetProgramConsole(&console);

  const int exitCode = platform::RunProgram(
      [&] { return listbuilder::RunListBuilder(console, line.Options, questions.get()); });

  platform::SetProgramConsole(nullptr);
  platform::SetServices(nullptr);
  host.SetConsole(nullptr);
  return exitCode;
}
