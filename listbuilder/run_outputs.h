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
// Every output closes its file at the end of the walk.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "listbuilder/catalogue_text.h"
#include "listbuilder/command_line.h"
#include "listbuilder/listing_output.h"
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

 private:
  struct Output {
    std::string Option;  // the option that named it; empty for the configured listing
    platform::TextFile File;
    std::unique_ptr<ListingOutput> Writer;
    enum class Kind { Text, Json, JsonLines, Html } Form = Kind::Text;
    TextForm Text;
  };
  // The file of an output, "-" standard output; stops the run when it
  // cannot be created.
  void Open(Output& output, std::string_view name);
  void MakeWriter(Output& output);

  std::vector<std::unique_ptr<Output>> outputs_;
  bool singleLines_ = false;
};

}  // namespace listbuilder
