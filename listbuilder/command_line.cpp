#include "listbuilder/command_line.h"

#include <string_view>

#include "listbuilder/messages.h"
#include "zentorix_version.h"

namespace listbuilder {

namespace {

constexpr std::string_view ProgramName = "zentorix";

constexpr std::string_view Usage =
    "Usage: zentorix [CONFIG-FILE]\n"
    "       zentorix -- CONFIG-FILE\n"
    "       zentorix --help | --version\n"
    "\n"
    "Builds the file listing of a Vantrel BBS, runs the configured compression\n"
    "program on it and, when configured, freshens the archive's own record in the\n"
    "file database.\n"
    "\n"
    "CONFIG-FILE  the configuration file of nine lines, ZENTORIX.CFG in the current\n"
    "             directory when none is named. When it does not open, the setup\n"
    "             screen asks the nine settings and writes it. Only the first\n"
    "             argument counts. A name that begins with \"-\" is given after \"--\"\n"
    "             or as ./-NAME.\n"
    "\n"
    "Drives: the DOS names in the configuration and the BBS files are mapped to host\n"
    "paths. Drive X: is the directory in the environment variable ZENTORIX_DRIVE_X\n"
    "(ZENTORIX_DRIVE_A .. ZENTORIX_DRIVE_Z); ZENTORIX_DRIVE_C=/srv/bbs maps\n"
    "C:\\BBS\\MAKEVANT.DAT to /srv/bbs/BBS/MAKEVANT.DAT, each part matched without\n"
    "regard to case. A drive without a mapping gives DOS error 3 (path not found).\n"
    "Names without a drive are relative to the current directory, which also holds\n"
    "the AREAn.BBS header texts.\n"
    "\n"
    "Expanded memory: ZENTORIX_EMS chooses the emulated manager: unset, 4 MB of LIM\n"
    "EMS 4.0; none, no manager; pages=N,version=X.Y, that one.\n"
    "\n"
    "Exit codes:\n"
    "  0        the run ended; also after a line \"IsamError : \" and a number (the\n"
    "           engine could not start, open the file database or begin the walk)\n"
    "  1        the input ended at the setup screen; nothing was written\n"
    "  13       the file database declares records longer than 316 bytes\n"
    "  240      an error of the expanded-memory heap (\"EMSHeap: error \" and its\n"
    "           number)\n"
    "  other    a file error: the I/O error number, after a line \"Runtime error \"\n"
    "           and the number, and lines naming the file and its host path:\n"
    "           2 file not found, 3 path not found, 5 access denied, 100 read\n"
    "           past the end, 101 disk full, 150-164 a critical error (152 drive\n"
    "           not ready)\n"
    "  128+N    ended by signal N (143 SIGTERM, 129 SIGHUP; Ctrl-C only at the\n"
    "           setup screen and the start)\n"
    "  255      an internal fault, reported on standard error\n"
    "\n"
    "The manual page zentorix(1) tells more: the settings, the compression programs,\n"
    "unattended runs.\n";

}  // namespace

ProgramRequest RequestFrom(std::span<const std::string> arguments) {
  if (arguments.empty()) return ProgramRequest::Run;
  if (arguments.front() == HelpOption) return ProgramRequest::Help;
  if (arguments.front() == VersionOption) return ProgramRequest::Version;
  return ProgramRequest::Run;
}

std::string ConfigFileNameFrom(std::span<const std::string> arguments) {
  if (!arguments.empty() && arguments.front() == EndOfOptions) arguments = arguments.subspan(1);
  if (!arguments.empty() && !arguments.front().empty()) return arguments.front();
  return std::string(DefaultConfigFileName);
}

std::string UsageText() {
  return std::string(Usage);
}

std::string VersionText() {
  return ZentorixVersionText(ProgramName);
}

}  // namespace listbuilder
