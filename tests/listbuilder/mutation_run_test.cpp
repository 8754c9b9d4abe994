// The list builder's whole run on BBS files and file databases that a
// seeded mutation damaged: bytes overwritten, files cut short or grown,
// in the configuration, MAKEVANT.DAT, FILEAREA.DAT, the AREAn.BBS texts,
// and the data, index and dialog files of the file database. Each run goes
// on a station that keeps every file inside its directory and starts no
// child program (tests/listbuilder/list_run.h); it must end without a
// crash or a memory fault (the suite runs under the sanitizers too) and
// without a listing or console output longer than the records can make.
//
// The first seed is printed. ZENTORIX_MUTATIONS sets the number of runs
// (default 150; the campaign outside CI runs thousands), ZENTORIX_MUTATION_SEED
// the first seed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "tests/listbuilder/list_run.h"

namespace listbuilder {
namespace {

constexpr uint32_t DefaultRuns = 150;
constexpr uint32_t DefaultSeed = 1;

uint32_t FromEnvironment(const char* name, uint32_t otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0'
             ? static_cast<uint32_t>(std::strtoul(value, nullptr, 10))
             : otherwise;
}

// A few bytes overwritten, and now and then the file cut short or grown.
void Mutate(std::string& bytes, std::mt19937& random) {
  const unsigned changes = 1 + random() % 8;
  for (unsigned i = 0; i < changes && !bytes.empty(); ++i) {
    const size_t at = random() % bytes.size();
    switch (random() % 4) {
      case 0:
        bytes[at] = static_cast<char>(random());
        break;
      case 1:
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
        break;
      case 2:  // a 32-bit value of the formats: 0, -1, a small number, a large one
      {
        const int32_t values[] = {0, -1, 1, 2, 3, 62, 63, 1000, 2000, 0x7FFFFFFF};
        const int32_t v = values[random() % std::size(values)];
        for (int b = 0; b < 4 && at + b < bytes.size(); ++b) {
          bytes[at + b] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * b));
        }
        break;
      }
      default:
        bytes[at] = static_cast<char>(bytes[random() % bytes.size()]);
        break;
    }
  }
  if (random() % 8 == 0) bytes.resize(random() % (bytes.size() + 1));
  if (random() % 16 == 0) bytes.append(random() % 600, static_cast<char>(random() % 2 ? 0 : 0x5A));
}

std::string* FailedWhat = nullptr;
void Record(const char* what) {
  if (FailedWhat->empty()) *FailedWhat = what;
}

TEST(MutationRun, DamagedBbsFilesAndDatabasesNeverBreakTheRun) {
  const uint32_t runs = FromEnvironment("ZENTORIX_MUTATIONS", DefaultRuns);
  const uint32_t first = FromEnvironment("ZENTORIX_MUTATION_SEED", DefaultSeed);
  std::printf("mutation runs: seeds %u .. %u\n", first, first + runs - 1);
  std::string failed;
  FailedWhat = &failed;
  fuzz_list_run::OnFailure = Record;
  fuzz_list_run::Runner& runner = fuzz_list_run::TheRunner();
  int exitCodes[256] = {};
  for (uint32_t seed = first; seed < first + runs; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    fuzz_list_run::BbsFiles files;
    files.Data = runner.Data();
    files.Index = runner.Index();
    files.Headers.push_back({2, "Two\r\n"});
    const unsigned which = 1 + random() % 3;
    for (unsigned i = 0; i < which; ++i) {
      switch (random() % 8) {
        case 0:
          Mutate(*files.Config, random);
          break;
        case 1:
          Mutate(*files.Setup, random);
          break;
        case 2:
          Mutate(*files.Areas, random);
          break;
        case 3:
          Mutate(files.Headers[random() % files.Headers.size()].second, random);
          break;
        case 4:
          Mutate(*files.Data, random);
          break;
        case 5:
        case 6:
          Mutate(*files.Index, random);
          break;
        default: {
          // A journal of the database's own bytes, or its station table.
          std::string dialog(1, '\0');
          dialog += random() % 2 ? files.Index->substr(random() % files.Index->size(), 200)
                                 : std::string("\xD0\x07", 2) + std::string(251, '\0');
          Mutate(dialog, random);
          files.Dialog = dialog;
          break;
        }
      }
    }
    const fuzz_list_run::Runner::Outcome outcome = runner.Run(files);
    ++exitCodes[outcome.ExitCode & 0xFF];
    ASSERT_TRUE(failed.empty()) << failed;
  }
  fuzz_list_run::OnFailure = nullptr;
  std::string codes;
  for (int code = 0; code < 256; ++code) {
    if (exitCodes[code] != 0) {
      codes += " " + std::to_string(code) + " x" + std::to_string(exitCodes[code]);
    }
  }
  std::printf("mutation runs: exit codes%s\n", codes.c_str());
  EXPECT_GT(exitCodes[0], 0);
}

}  // namespace
}  // namespace listbuilder
