#include "listbuilder/program_driver.h"

#include "emsheap/ems_heap.h"
#include "isam/isam.h"
#include "listbuilder/bbs_files.h"
#include "listbuilder/catalogue_selection.h"
#include "listbuilder/command_line.h"
#include "listbuilder/compression_step.h"
#include "listbuilder/exclusion_list.h"
#include "listbuilder/freshen_step.h"
#include "listbuilder/list_config.h"
#include "listbuilder/listing_walk.h"
#include "listbuilder/listing_writer.h"
#include "listbuilder/messages.h"
#include "listbuilder/new_files.h"
#include "listbuilder/program_stops.h"
#include "listbuilder/progress_display.h"
#include "listbuilder/run_outputs.h"
#include "listbuilder/setup_screen.h"
#include "platform/platform.h"
#include "platform/rt_files.h"
#include "platform/runtime.h"

namespace listbuilder {

namespace {

// Run-time support, then the expanded-memory heap (it takes its pages when a
// manager of 3.2 or later is present), then the engine. Their exit
// procedures run the other way round: the engine's first, then the heap's,
// which gives the pages back.
void StartModules() {
  platform::StartRunTimeSupport();
  StartEmsHeapModule();
  StartIsamModule();
}

void DrawInitialisingScreen(platform::Console& console) {
  console.ClrScr();
  console.GotoXY(CreditColumn, CreditRow);
  console.Write(CreditLine);
  console.GotoXY(InitialisingColumn, InitialisingRow);
  console.Write(InitialisingText);
}

void SwitchBreakCheckingOff(platform::Console& console) {
  console.CheckBreak = false;
  platform::Services().SetBreakFlag(false);
}

// Opens the file database and makes sure its records fit the buffer.
IsamFileBlock* OpenFileDatabase(platform::Console& console, const BbsSetupRecord& setup,
                                int32_t& recordLength) {
  IsamFileBlock* fb = nullptr;
  // The engine answers through IsamOK and IsamError, so they are tested after each of the two
  // calls, before the next call can set them anew.
  BTOpenFileBlock(fb, FileBlockPath(setup), false, false, false, setup.NetworkType != NetNone);
  if (!IsamOK) ReportIsamError(console, IsamError);
  recordLength = BTRecordLength(fb);
  if (!IsamOK) ReportIsamError(console, IsamError);
  // A length equal to the limit still fits: 316 passes, 317 ends the run before any record is
  // read.
  if (recordLength > static_cast<int32_t>(MaxFileRecordLength)) {
    StopOnInvalidData(console, std::string(RecordTooLongLabel) + std::to_string(recordLength) +
                                   std::string(RecordTooLongText));
  }
  return fb;
}

// A line end, the finishing line and two more line ends, still in the
// progress colour; the messages after it are in colour 7.
// Today as a DayNumber; a clock outside the DayNumber range gives its nearest day.
DayNumber Today(const platform::DosDate& date) {
  DayNumber day = 0;
  if (DateToDayNumber({date.Year, date.Month, date.Day}, day)) return day;
  return date.Year < 1900 ? 0 : 0xFFFF;
}

// A line end, the finishing line and two more line ends, still in the
// progress colour; the messages after it are in colour 7.
void WriteFinishingLines(platform::Console& console) {
  console.WriteLn();
  console.WriteLn(FinishingUp);
  console.WriteLn();
  console.WriteLn();
  console.TextColor(MessageColour);
}

// Deletes the listing; a name that leads to anything but a file (a device,
// a directory) is left alone, and a line says so.
void EraseListing(const std::string& path, platform::Console& console) {
  uint16_t attributes = 0;
  if (platform::GetFileAttributes(path, attributes) == platform::IoOk &&
      (attributes & (platform::AttributeDevice | platform::AttributeDirectory)) != 0) {
    console.WriteLn(std::string(NotErasedLabel) + path + std::string(NotErasedText));
    return;
  }
  StopOnIoError(platform::EraseFile(path), path);
}

}  // namespace

void HideCursor(platform::Console& console) {
  console.SetCursorShape(platform::HiddenCursorStart, platform::HiddenCursorEnd);
}

// Sets the fixed normal shape; the shape in force before HideCursor is not saved.
void RestoreCursor(platform::Console& console) {
  console.SetCursorShape(platform::NormalCursorStart, platform::NormalCursorEnd);
}

int RunListBuilder(platform::Console& console, const RunOptions& options,
                   platform::QuestionTerminal* questions) {
  StartModules();
  // The outputs the command line names first: one that cannot be created
  // ends the run before anything is read or written.
  RunOutputs outputs;
  outputs.CreateNamed(options);

  const std::string& configFileName = options.ConfigFileName;
  ListConfig config;
  const ConfigLoad load = LoadListConfig(configFileName, console, config, questions);
  if (load.InputEnded || load.NoTerminal) return SetupInputEndedExitCode;
  StopOnIoError(load.IoError, configFileName);

  DrawInitialisingScreen(console);
  ExclusionTable exclusions;
  exclusions.ParseExclusions(config.ExcludeAreas.View());

  BbsSetupRecord setup;
  StopOnIoError(LoadSetupRecord(config.SetupDataPath.View(), setup),
                SetupFilePath(config.SetupDataPath.View()));
  SwitchBreakCheckingOff(console);

  (void)BTInitIsam(setup.NetworkType, MinimalPool, 0);
  if (!IsamOK) ReportIsamError(console, IsamError);
  int32_t recordLength = 0;
  IsamFileBlock* fb = OpenFileDatabase(console, setup, recordLength);
  const int32_t totalKeys = CountListingEntries(fb, WalkRetry{});

  ProgressDisplay progress(console, totalKeys);
  progress.DrawProgressScreen(ConfigDisplayName(configFileName));
  HideCursor(console);

  platform::RecordFile areas;
  StopOnIoError(OpenAreaFile(config.SetupDataPath.View(), areas),
                AreaFilePath(config.SetupDataPath.View()));
  const std::string listingPath = config.ListingDir.Str() + config.ListingName.Str();
  const bool configured = options.WritesConfiguredListing();
  outputs.SetSingleLines(config.SingleLines());
  if (configured) outputs.CreateConfiguredListing(listingPath, options.Form);

  const platform::DosDate today = platform::Services().GetDate();
  const SelectionChoice choice = options.Choice(Today(today));
  const CatalogueSelection selection(exclusions, choice);
  // New files by key 3, unless the archive's own record is wanted: the
  // compression and freshen steps need it, and only a walk that reads
  // every record meets it.
  RefNrSet candidates(CandidateLimit(totalKeys));
  const bool byDateKey =
      choice.FirstDay && !configured &&
      FindNewFiles(fb, *choice.FirstDay, candidates) == NewFilesSearch::ByDateKey;

  ListingWalkJob walk;
  walk.FileBlock = fb;
  walk.Shared = setup.NetworkType != NetNone;
  walk.RecordLength = recordLength;
  walk.Areas = &areas;
  walk.ArchiveName = config.ArchiveName.View();
  walk.Selection = &selection;
  walk.Candidates = byDateKey ? &candidates : nullptr;
  walk.Progress = &progress;
  walk.Console = &console;
  walk.Start.Setup = &setup;
  walk.Start.Date = today;
  const std::vector<ListingOutput*> writers = outputs.Outputs();
  const ArchivePlace archive = WalkListing(walk, writers);
  outputs.Commit();

  WriteFinishingLines(console);
  BTCloseFileBlock(fb);

  if (configured) {
    const CompressionOutcome compression = RunCompression(config, archive, areas, console);
    if (config.FreshenSet() && archive.Found() && compression.ProgramRan) {
      FreshenArchiveRecord(config, compression.AreaDir, setup, archive.RefNr, console);
    }
  } else {
    StopOnIoError(areas.Close(), areas.Name());
  }
  BTExitIsam();
  if (configured && config.EraseSet()) EraseListing(listingPath, console);
  RestoreCursor(console);
  return NormalExitCode;
}

int RunListBuilder(platform::Console& console, std::span<const std::string> arguments) {
  const CommandLine line = ParseCommandLine(arguments);
  if (line.Request != ProgramRequest::Run) {
    WriteStandardError(RefusalText(line.Refusal));
    return UsageExitCode;
  }
  return RunListBuilder(console, line.Options);
}

}  // namespace listbuilder
