// The outputs of one run: the files they go to and the ListingOutput each
// is, fed by the one walk (listing_walk.h).
//
//   named        the outputs the command line names (--output, --json,
//                --json-lines, --html), created first thing in the run, so
//                that one that cannot be created ends the run (exit code 2,
//                a line naming it on standard error) before anything is
//                read or written; "-" is standard output
//   configured   the configured listing file (ListingDir + ListingName),
//                created where the run always created it; a failure stops
//                the run with the I/O error number, as it always did
//
// Every file is written under a temporary name and put in place by Commit
// once the walk is complete (output_file.h): a run that stops leaves every
// file of those names as it was. Standard output is written as it comes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "listbuilder/catalogue_text.h"
#include "listbuilder/command_line.h"
#include "listbuilder/listing_output.h"
#include "listbuilder/output_file.h"
#include "platform/rt_files.h"

namespace listbuilder {

class RunOutputs {
 public:
  RunOutputs() = default;
  RunOutputs(const RunOutputs&) = delete;
  RunOutputs& operator=(const RunOutputs&) = delete;

  // Creates the named outputs. REQUIRES: inside platform::RunProgram.
  void CreateNamed(const RunOptions& options);
  // The text listings' style, known once the settings are read.
  void SetSingleLines(bool singleLines) { singleLines_ = singleLines; }
  // Creates the configured listing file. REQUIRES: inside platform::RunProgram.
  void CreateConfiguredListing(const std::string& path, TextForm form);

  // The outputs for the walk, the configured listing first.
  std::vector<ListingOutput*> Outputs();
  // Puts every file in place, once the walk has ended; a failure stops the
  // run with its I/O error number. REQUIRES: inside platform::RunProgram.
  void Commit();

 private:
  struct Output {
    std::string Option;  // the option that named it; empty for the configured listing
    std::unique_ptr<OutputFile> Named;  // a file; none for standard output
    platform::TextFile Standard;        // standard output
    platform::TextFile& Text() { return Named ? Named->Text() : Standard; }
    std::unique_ptr<ListingOutput> Writer;
    enum class Kind { Text, Json, JsonLines, Html } Form = Kind::Text;
    TextForm Lines;  // the form of a text listing
  };
  // The file of an output, "-" standard output; stops the run when it
  // cannot be created.
  void Open(Output& output, std::string_view name);
  void MakeWriter(Output& output);

  std::vector<std::unique_ptr<Output>> outputs_;
  bool singleLines_ = false;
};

}  // namespace listbuilder
