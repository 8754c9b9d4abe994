// Fuzz target: the file-area records of FILEAREA.DAT and the AREAn.BBS
// header texts. The whole run of the list builder reads an area's record at
// every area change of the walk (a record that cannot be read gives the
// invalid-area lines), copies the header texts line by line, and takes the
// archive's directory from its area's record for the compression program's
// command line and the freshen step (list_run.h).
//
// Input: one byte whose bits 0..7 say which of AREA0.BBS .. AREA7.BBS
// exist, then FILEAREA.DAT and the texts that exist, in order, each as a
// 16-bit little-endian length and its bytes (cut short where the input ends).
//
// Besides the run: a record decoded, encoded and decoded again is the same.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "listbuilder/bbs_files.h"
#include "tests/listbuilder/list_run.h"

namespace {

using fuzz_list_run::Fail;

constexpr int HeaderFiles = 8;

void CheckRecords(std::string_view areas) {
  for (std::size_t at = 0; at < areas.size(); at += listbuilder::AreaRecordSize) {
    const std::string_view record = areas.substr(at, listbuilder::AreaRecordSize);
    const std::span<const uint8_t> image(reinterpret_cast<const uint8_t*>(record.data()),
                                         record.size());
    const listbuilder::FileAreaRecord area = listbuilder::DecodeAreaRecord(image);
    std::vector<uint8_t> copy(image.begin(), image.end());
    listbuilder::EncodeAreaRecord(area, copy);
    const listbuilder::FileAreaRecord again = listbuilder::DecodeAreaRecord(copy);
    if (again.AreaName.View() != area.AreaName.View() ||
        again.AreaPath.View() != area.AreaPath.View()) {
      Fail("an area record does not read back");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::span<const uint8_t> input(bytes, size);
  if (input.empty()) return 0;
  const uint8_t present = input[0];
  input = input.subspan(1);
  fuzz_list_run::BbsFiles files;
  files.Areas = fuzz_list_run::NextSection(input);
  CheckRecords(*files.Areas);
  files.Headers.clear();
  for (int area = 0; area < HeaderFiles; ++area) {
    if ((present & (1u << area)) == 0) continue;
    files.Headers.emplace_back(area, fuzz_list_run::NextSection(input));
  }
  (void)fuzz_list_run::TheRunner().Run(files);
  return 0;
}
