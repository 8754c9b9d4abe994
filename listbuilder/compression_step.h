// The compression step: runs the operator's compression program on the
// finished listing, so that the listing can be offered as one archive in the
// file area that holds the archive's own record.
//
//   1. AreaDir := the AreaPath (cut to 67) of the archive's area, read from
//      FILEAREA.DAT, which is then closed; a failed read stops the program.
//   2. a line end on the console.
//   3. the program path and command tail from CompressorCommand
//      (command_tail.h): "[switches] AreaDir+ArchiveName ListingDir+ListingName".
//   4. the saved interrupt vectors are exchanged, so that the child runs
//      without the program's own handlers; the child runs and is waited for
//      (the platform's ExecArguments: no shell, the switches split at
//      blanks, the archive's and the listing's path one argument each,
//      names in DOS form mapped to host paths); the vectors are exchanged
//      back.
//   5. a program that could not be started (not found, not executable, a
//      directory of its path missing) gives the line "The compression
//      program could not be started: ", its path and the DOS error, and
//      the freshen step does not run: an archive left by an earlier run
//      must not be taken for a new one. A program that ends with an exit
//      status other than 0 gives the line "The compression program ended
//      with exit status " and the status (128 + N for a signal N); what it
//      left is its business, and the freshen step runs as configured. The
//      run's exit code is not changed by either.
//
// A name of the command line that has no host path at all (a drive without
// a mapping, ".." above a drive's root) would reach the child as written,
// and the child would make a file of that literal name. The child is then
// not run: a console line names the argument and the DOS error, and the
// freshen step does not run either (there is no new archive). A name whose
// directories do not exist does have a host path, and is handed over: the
// program may make them, or report its own error.
//
// When the walk met no record named ArchiveName there is no area to take
// the directory from: the archive is then made in the listing's own
// directory (AreaDir := ListingDir), and a console line says so, so that a
// first run still gives the operator an archive to place in a file area.
// The freshen step does not run then.
#pragma once

#include <string>

#include "listbuilder/list_config.h"
#include "listbuilder/listing_writer.h"
#include "platform/console.h"
#include "platform/rt_files.h"

namespace listbuilder {

struct CompressionOutcome {
  std::string AreaDir;     // for the freshen step
  bool ProgramRan = true;  // false: the child was not run, and nothing is to be freshened
};

// Runs the step. REQUIRES: areas is open; inside platform::RunProgram.
CompressionOutcome RunCompression(const ListConfig& config,     // settings 4 to 7
                                  const ArchivePlace& archive,  // noted by the walk
                                  platform::RecordFile& areas,  // FILEAREA.DAT, closed here
                                  platform::Console& console);

}  // namespace listbuilder
