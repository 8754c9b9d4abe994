// Fuzz target: the setup record, MAKEVANT.DAT, as the BBS software (or a
// damaged disk) left it. The whole run of the list builder reads it and
// uses its data directory and network type to start the engine and open
// the file database, and its texts in the listing's header, over sound
// other files (list_run.h).
//
// Besides the run: decoding never yields a text longer than its field, the
// data directory the run uses is at most 67 characters, and decoding what
// was encoded from a decoded record gives that record again.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "listbuilder/bbs_files.h"
#include "tests/listbuilder/list_run.h"

namespace {

using fuzz_list_run::Fail;

bool Same(const listbuilder::BbsSetupRecord& a, const listbuilder::BbsSetupRecord& b) {
  return a.InOperationSince.View() == b.InOperationSince.View() &&
         a.BbsName.View() == b.BbsName.View() && a.DataDirectory.View() == b.DataDirectory.View() &&
         a.NetworkType == b.NetworkType;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::span<const uint8_t> image(bytes, size);
  const listbuilder::BbsSetupRecord setup = listbuilder::DecodeSetupRecord(image);
  if (listbuilder::DataDirectoryPath(setup).size() > listbuilder::UsedPathLength) {
    Fail("the data directory is longer than the run uses");
  }
  std::vector<uint8_t> copy(image.begin(), image.end());
  listbuilder::EncodeSetupRecord(setup, copy);
  if (!Same(listbuilder::DecodeSetupRecord(copy), setup)) Fail("a setup record does not read back");

  fuzz_list_run::BbsFiles files;
  files.Setup = std::string(reinterpret_cast<const char*>(bytes), size);
  (void)fuzz_list_run::TheRunner().Run(files);
  return 0;
}
