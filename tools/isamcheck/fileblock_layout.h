// Reading a fileblock's headers and the layout they give, whatever state the
// files are in: what cannot be read is simply absent from the answer.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/isamcheck/disk_format.h"
#include "tools/isamcheck/fileblock_source.h"

namespace isamcheck {

inline constexpr int64_t NoFile = -1;

struct KeyInfo {
  KeyHeader Header;
  int32_t KeyOffset = 0;
  int KeyLength = 0;  // 0 when the page size stands for no key length
};

struct FileBlockInfo {
  int64_t DataSize = NoFile;  // file sizes, NoFile when the file is missing
  int64_t IndexSize = NoFile;
  int64_t DialogSize = NoFile;
  std::optional<DataHeader> Data;  // none when the data file is missing or too short
  // The key headers read, key 1 first. Reading stops at a header the index
  // file does not hold and after a header whose page size is invalid (the
  // offsets of the keys behind it are then unknown).
  std::vector<KeyInfo> Keys;
  bool KeysComplete = false;     // every key's header read, every page size valid
  IndexLayout Layout;            // the key lengths; complete when KeysComplete
  int32_t IndexRecordCount = 0;  // the largest SlotCount of the keys read (0 at least)

  // KeyCount of the data header when it lies in 0..10, else none.
  std::optional<int> KeyCount() const;
};

FileBlockInfo ReadFileBlockInfo(const FileBlockSource& source);

// Everything needed to read the pages of one key.
struct KeyView {
  const ByteSource* Index = nullptr;
  IndexLayout Layout;
  int Key = 0;
  KeyHeader Header;
  int KeyLength = 0;
  int32_t PagesInFile = 0;  // pages 1..PagesInFile lie wholly inside the index file

  bool AllowDuplicates() const { return Header.AllowDuplicates != 0; }
  int32_t PageSize() const { return isamcheck::PageSize(KeyLength); }
  // Reads page `page` (1..PagesInFile) into `slot`, resized to the page size.
  [[nodiscard]] bool ReadPage(int32_t page, std::vector<uint8_t>& slot) const;
};

// A view of key `key`, or none when the layout is incomplete or the key
// number lies outside 1..KeyCount.
std::optional<KeyView> ViewKey(const FileBlockSource& source, const FileBlockInfo& info, int key);

}  // namespace isamcheck
