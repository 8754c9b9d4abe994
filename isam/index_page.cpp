/*
 * Converts a page in place between the pool's 39-byte entry stride and the shorter stride on disk.
 */
#include "isam/index_page.h"

#include <algorithm>
#include <cstring>

void PackPage(uint8_t* page, uint8_t keyLength) {
  if (keyLength >= EntryTextRoom) return;
  const size_t width = keyLength + EntryOverhead;
  const int count = std::min<int>(PageEntryCount(page), PageCapacity);
  for (int i = 2; i <= count; ++i) {
    std::memmove(page + DiskEntryOffset(i, keyLength), EntryAt(page, i), width);
  }
}

void UnpackPage(uint8_t* page, uint8_t keyLength) {
  if (keyLength >= EntryTextRoom) return;
  const size_t width = keyLength + EntryOverhead;
  const int count = std::min<int>(PageEntryCount(page), PageCapacity);
  // With key length 12, entry 2 goes from offset 27 to 45 and would cover entry 3's source at 48,
  // so the last entry moves first.
  for (int i = count; i >= 2; --i) {
    std::memmove(EntryAt(page, i), page + DiskEntryOffset(i, keyLength), width);
  }
}
