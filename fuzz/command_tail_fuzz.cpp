// Fuzz target: the compression program's command line and its mapping to
// host arguments. The input gives the five texts it is made of (the
// CompressorCommand setting, the archive area's AreaPath, ArchiveName,
// ListingDir, ListingName), each as a 16-bit little-endian length and its
// bytes, cut to what the run can hold. BuildCompressionCommand makes the
// program path, the 255-character tail and its parts; the host platform's
// BuildChildArguments maps them on a station whose drive C: is a small tree
// (a directory with a blank in its name, one beginning with '-', ...),
// which is also the current directory.
//
// What must hold:
// - the parts are the pieces of the cut tail at their places, and each is
//   the beginning of what it stands for;
// - mapped, every name is exactly one argument and none begins with '-';
//   the words of the switches are the tail's words;
// - a name on drive C: that maps lies inside C:'s directory, with no ".."
//   left in it (a name in directories that do not exist maps as written:
//   the program is given it); a command line that does not map has a name
//   (or a word in DOS form) that has no host path on its own.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "listbuilder/command_tail.h"
#include "platform/host/child_program.h"
#include "platform/host/name_mapping.h"
#include "tests/listbuilder/list_run.h"

namespace {

namespace fs = std::filesystem;
using fuzz_list_run::Fail;
using fuzz_list_run::NextSection;
using Form = platform::ChildArgument::Form;

struct Tree {
  fs::path Root;
  platform::DriveMap* Drives = nullptr;
};

Tree& TheTree() {
  static Tree tree = [] {
    Tree t;
    const fs::path shm = "/dev/shm";
    const fs::path base = fs::is_directory(shm) ? shm : fs::temp_directory_path();
    t.Root = base / ("command-tail-fuzz-" + std::to_string(::getpid()) + "-" +
                     std::to_string(std::random_device{}()));
    for (const char* dir : {"FILES/NEW", "My Area", "-x", "a b/c", "BBS"}) {
      fs::create_directories(t.Root / dir);
    }
    std::ofstream(t.Root / "PACK.EXE") << "#!/bin/sh\n";
    std::ofstream(t.Root / "BBS" / "LIST.TXT") << "listing";
    t.Root = fs::canonical(t.Root);
    t.Drives = new platform::DriveMap({{'C', t.Root.string()}}, false);
    static const fs::path* made = new fs::path(t.Root);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(*made, ignored);
    });
    return t;
  }();
  return tree;
}

bool HasDotDot(const std::string& path) {
  for (const fs::path& part : fs::path(path)) {
    if (part == "..") return true;
  }
  return false;
}

// A mapped name on drive C: must lie inside its directory.
void CheckInside(const Tree& tree, std::string_view name, const std::string& mapped) {
  if (platform::DriveOfName(name) != 2) return;
  const std::string root = tree.Root.string();
  if (mapped.compare(0, root.size(), root) != 0 || HasDotDot(mapped)) {
    Fail("a name on drive C: left its directory");
  }
}

void CheckCommand(const listbuilder::CompressionCommand& command, const std::string& archive,
                  const std::string& listing) {
  const std::string_view tail = command.CommandTail.View();
  if (command.ProgramPath.View().size() > listbuilder::ProgramPathLength ||
      tail.size() > listbuilder::CommandTailLength) {
    Fail("the command is longer than it can be");
  }
  const std::size_t switches = command.Switches.size();
  if (tail.substr(0, switches) != command.Switches) Fail("the switches are not the tail's start");
  const std::size_t archiveAt = switches + 1;
  if (!command.ArchivePath.empty() &&
      (tail.substr(archiveAt, command.ArchivePath.size()) != command.ArchivePath ||
       archive.compare(0, command.ArchivePath.size(), command.ArchivePath) != 0)) {
    Fail("the archive's part is not its piece of the tail");
  }
  const std::size_t listingAt = archiveAt + archive.size() + 1;
  if (!command.ListingPath.empty() &&
      (tail.substr(listingAt, command.ListingPath.size()) != command.ListingPath ||
       listing.compare(0, command.ListingPath.size(), command.ListingPath) != 0)) {
    Fail("the listing's part is not its piece of the tail");
  }
  if (tail.size() == listbuilder::CommandTailLength) return;  // cut: the rest is gone
  if (command.ArchivePath != archive || command.ListingPath != listing) {
    Fail("an uncut tail lost a part");
  }
}

}  // namespace

// The current directory is the tree while an input runs (relative names
// map there); libFuzzer reads its inputs from where it was started.
struct InTree {
  explicit InTree(const fs::path& root) : Back(fs::current_path()) { fs::current_path(root); }
  ~InTree() { fs::current_path(Back); }
  fs::path Back;
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  Tree& tree = TheTree();
  const InTree inTree(tree.Root);
  std::span<const uint8_t> input(bytes, size);
  const std::string setting = NextSection(input).substr(0, listbuilder::ProgramPathLength);
  const std::string areaDir = NextSection(input).substr(0, listbuilder::UsedPathLength);
  const std::string archiveName = NextSection(input).substr(0, 12);
  const std::string listingDir = NextSection(input).substr(0, listbuilder::ProgramPathLength);
  const std::string listingName = NextSection(input).substr(0, 12);

  const listbuilder::CompressionCommand command =
      listbuilder::BuildCompressionCommand(setting, areaDir, archiveName, listingDir, listingName);
  CheckCommand(command, areaDir + archiveName, listingDir + listingName);

  std::vector<platform::ChildArgument> parts;
  if (!command.Switches.empty()) parts.push_back({Form::Words, command.Switches});
  if (!command.ArchivePath.empty()) parts.push_back({Form::Name, command.ArchivePath});
  if (!command.ListingPath.empty()) parts.push_back({Form::Name, command.ListingPath});
  std::vector<std::string> argv;
  const uint16_t code = platform::BuildChildArguments(*tree.Drives, "C:\\PACK.EXE", parts, argv);

  // Each name and each word in DOS form, mapped on its own.
  std::vector<std::string> words = platform::SplitCommandTail(command.Switches);
  bool someFail = false;
  std::vector<std::string> expected{"program"};
  for (const std::string& word : words) {
    std::string mapped = word;
    if (platform::InDosForm(word)) {
      if (platform::MapChildName(*tree.Drives, word, mapped) != platform::DosOk) {
        someFail = true;
        continue;
      }
      CheckInside(tree, word, mapped);
    }
    expected.push_back(mapped);
  }
  for (const std::string& name : {command.ArchivePath, command.ListingPath}) {
    if (name.empty()) continue;
    std::string mapped;
    if (platform::MapChildName(*tree.Drives, name, mapped) != platform::DosOk) {
      someFail = true;
      continue;
    }
    CheckInside(tree, name, mapped);
    if (!mapped.empty() && mapped.front() == '-') mapped.insert(0, "./");
    expected.push_back(mapped);
  }
  if (code != platform::DosOk) {
    if (!someFail) Fail("a command line was refused whose every name maps");
    return 0;
  }
  if (someFail) Fail("a command line with a name that does not map was accepted");
  if (argv.size() != expected.size()) Fail("the arguments are not the words and the names");
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (argv[i] != expected[i]) Fail("an argument is not what its word or name maps to");
  }
  const std::size_t names = argv.size() - (1 + words.size());
  for (std::size_t i = argv.size() - names; i < argv.size(); ++i) {
    if (!argv[i].empty() && argv[i].front() == '-') Fail("a name reached the program as a switch");
  }
  return 0;
}
