/*
 * Turns the three files of a fileblock into a summary of sizes and headers, then into bounded
 * access to the pages of one key. ReadFileBlockInfo comes first. ViewKey works only from a summary
 * whose KeysComplete is set, and ReadPage relies on the page count that ViewKey derived from the
 * index size.
 */
#include "tools/isamcheck/fileblock_layout.h"

#include <algorithm>
#include <array>

namespace isamcheck {

std::optional<int> FileBlockInfo::KeyCount() const {
  if (!Data) return std::nullopt;
  int count = Data->KeyCount();
  if (count < 0 || count > MaxKeys) return std::nullopt;
  return count;
}

FileBlockInfo ReadFileBlockInfo(const FileBlockSource& source) {
  FileBlockInfo info;
  if (source.Data) info.DataSize = source.Data->Size();
  if (source.Index) info.IndexSize = source.Index->Size();
  if (source.Dialog) info.DialogSize = source.Dialog->Size();
  if (source.Data) {
    std::array<uint8_t, DataHeaderSize> image{};
    if (source.Data->ReadAt(0, image)) info.Data = DecodeDataHeader(image);
  }
  std::optional<int> keyCount = info.KeyCount();
  if (!keyCount) return info;
  int64_t offset = 0;
  for (int k = 1; k <= *keyCount; ++k) {
    std::array<uint8_t, KeyHeaderSize> image{};
    if (!source.Index || !source.Index->ReadAt(offset, image)) return info;
    KeyInfo key;
    key.Header = DecodeKeyHeader(image);
    key.KeyOffset = static_cast<int32_t>(offset);
    std::optional<int> length = KeyLengthOfPageSize(key.Header.SlotSize);
    key.KeyLength = length.value_or(0);
    info.Keys.push_back(key);
    info.IndexRecordCount = std::max(info.IndexRecordCount, key.Header.SlotCount);
    if (!length) return info;
    info.Layout.KeyLengths.push_back(*length);
    offset += key.Header.SlotSize;
  }
  // Also reached with a key count of 0, where the loop never looks at the index file.
  info.KeysComplete = true;
  return info;
}

bool KeyView::ReadPage(int32_t page, std::vector<uint8_t>& slot) const {
  slot.resize(static_cast<std::size_t>(PageSize()));
  if (page < 1 || page > PagesInFile || Index == nullptr) return false;
  return Index->ReadAt(Layout.PageOffset(Key, page), slot);
}

std::optional<KeyView> ViewKey(const FileBlockSource& source, const FileBlockInfo& info, int key) {
  if (!info.KeysComplete || key < 1 || key > static_cast<int>(info.Keys.size()) || !source.Index) {
    return std::nullopt;
  }
  const KeyInfo& keyInfo = info.Keys[static_cast<std::size_t>(key - 1)];
  KeyView view;
  // The view only borrows this pointer, so the FileBlockSource must outlive it.
  view.Index = source.Index.get();
  view.Layout = info.Layout;
  view.Key = key;
  view.Header = keyInfo.Header;
  view.KeyLength = keyInfo.KeyLength;
  const int64_t recordSize = info.Layout.IndexRecordSize();
  // What is left after the key's own header page; each further page needs one whole index record.
  // With a page and record size of 626 at offset 0, a 3130-byte file leaves 2504, so 4 pages. A
  // negative room counts as no pages.
  const int64_t room = info.IndexSize - keyInfo.KeyOffset - view.PageSize();
  int64_t pages = room < 0 ? 0 : room / recordSize;
  view.PagesInFile = static_cast<int32_t>(std::min<int64_t>(pages, INT32_MAX));
  return view;
}

}  // namespace isamcheck
