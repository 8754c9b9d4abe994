// station-stress: the multi-station stress run by hand, with any number of
// stations and operations; prints the figures and answers 0 when every
// check held.
//
//   station-stress [--stations N] [--ops N] [--records N] [--kills N]
//                  [--readonly N] [--nodialog N] [--seed N] [--dir DIR]
//
// Without --dir the run uses a fresh directory under $TMPDIR (or /tmp) and
// removes it afterwards when every check held.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "tests/stations/stress/stress_driver.h"

int main(int argc, char** argv) {
  stations::StressOptions options;
  bool ownDir = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--stations")
      options.Stations = std::stoi(value);
    else if (name == "--ops")
      options.Ops = std::stoi(value);
    else if (name == "--records")
      options.Records = std::stoi(value);
    else if (name == "--kills")
      options.Kills = std::stoi(value);
    else if (name == "--readonly")
      options.ReadOnly = std::stoi(value);
    else if (name == "--nodialog")
      options.WithoutDialog = std::stoi(value);
    else if (name == "--seed")
      options.Seed = static_cast<uint32_t>(std::stoul(value));
    else if (name == "--dir") {
      options.Dir = value;
      ownDir = false;
    } else {
      std::cerr << "unknown option " << name << "\n";
      return 2;
    }
  }
  if (ownDir) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zentorix-stress-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return 2;
    options.Dir = pattern;
  }
  const stations::StressFigures figures = stations::RunStress(options);
  std::cout << stations::DescribeFigures(figures);
  if (ownDir && figures.Ok) {
    std::error_code ignored;
    std::filesystem::remove_all(options.Dir, ignored);
  } else if (!figures.Ok) {
    std::cout << "the files and logs are in " << options.Dir << "\n";
  }
  return figures.Ok ? 0 : 1;
}
