#include "isam/headers.h"

#include <algorithm>
#include <array>
#include <new>

#include "isam/disk_bytes.h"
#include "isam/dos_file.h"
#include "isam/engine_state.h"
#include "isam/status.h"
#include "platform/heap.h"

namespace {

// Field offsets shared by both headers, and those of a key header.
constexpr int FreeHeadAt = 0;
constexpr int FreeCountAt = 4;
constexpr int SlotCountAt = 8;
constexpr int SlotSizeAt = 12;
constexpr int KeyCountAt = 16;  // data header
constexpr int RootPageAt = 16;  // key header
constexpr int DuplicatesAt = 20;
constexpr int ReservedAt = 21;
constexpr int EntryTotalAt = 22;

IsamKeyDesc& Desc(const IsamFileBlock* fb, int key) {
  return *fb->KeyDescs[key];
}

// A commit of one of the fileblock's files; a reopen is no failure here.
void Commit(IsamFileBlock* fb, IsamFile& file) {
  bool done = false;
  CommitFile(file, done, SharedOnNetwork(fb));
}

}  // namespace

void ReadHeader(IsamFileBlock* fb, int key, uint8_t& Mark) {
  ResetIsamStatus();
  std::array<uint8_t, KeyHeaderSize> image{};
  if (key == 0) {
    ReadAt(fb->DataFile, 0, std::span(image).first(DataHeaderSize));
  } else {
    ReadAt(fb->IndexFile, Desc(fb, key).KeyOffset, image);
  }
  // A failed read leaves the descriptor and Mark as they were. Mark is set for key 0 only.
  if (!IsamOK) return;
  const HeaderFields h = DecodeHeaderImage(key, image);
  IsamKeyDesc& d = Desc(fb, key);
  d.FreeHead = h.FreeHead;
  d.FreeCount = h.FreeCount;
  d.SlotCount = h.SlotCount;
  d.SlotSize = h.SlotSize;
  // FreeHead and FreeCount now come from the disk, so an earlier walk of the chain proves nothing
  // about them.
  d.ChainChecked = false;
  if (key == 0) {
    fb->KeyCount = h.KeyCount;
    Mark = h.UpdateMark;
  } else {
    d.RootPage = h.RootPage;
    d.AllowDuplicates = h.AllowDuplicates;
    d.EntryTotal = h.EntryTotal;
  }
}

HeaderFields DecodeHeaderImage(int key, std::span<const uint8_t, KeyHeaderSize> Image) {
  HeaderFields h;
  h.FreeHead = GetI32(&Image[FreeHeadAt]);
  h.FreeCount = GetI32(&Image[FreeCountAt]);
  h.SlotCount = GetI32(&Image[SlotCountAt]);
  h.SlotSize = GetI32(&Image[SlotSizeAt]);
  if (key == 0) {
    h.KeyCount = static_cast<int8_t>(Image[KeyCountAt]);
    h.UpdateMark = Image[UpdateMarkOffset];
  } else {
    h.RootPage = GetI32(&Image[RootPageAt]);
    h.AllowDuplicates = Image[DuplicatesAt] != 0;
    h.EntryTotal = GetI32(&Image[EntryTotalAt]);
  }
  return h;
}

void BuildHeaderImage(const IsamFileBlock* fb, int key, std::span<uint8_t, KeyHeaderSize> Image) {
  const IsamKeyDesc& d = Desc(fb, key);
  PutI32(&Image[FreeHeadAt], d.FreeHead);
  PutI32(&Image[FreeCountAt], d.FreeCount);
  PutI32(&Image[SlotCountAt], d.SlotCount);
  PutI32(&Image[SlotSizeAt], d.SlotSize);
  if (key == 0) {
    PutI32(&Image[KeyCountAt], fb->KeyCount);
    // Only a default: WriteHeader puts its own Mark over this byte before writing.
    Image[UpdateMarkOffset] = UpdateMarkSaved;
  } else {
    PutI32(&Image[RootPageAt], d.RootPage);
    Image[DuplicatesAt] = d.AllowDuplicates ? 1 : 0;
    Image[ReservedAt] = 0;
    PutI32(&Image[EntryTotalAt], d.EntryTotal);
  }
}

void WriteHeader(IsamFileBlock* fb, int key, uint8_t Mark) {
  ResetIsamStatus();
  std::array<uint8_t, KeyHeaderSize> image{};
  BuildHeaderImage(fb, key, image);
  if (key == 0) {
    image[UpdateMarkOffset] = Mark;
    WriteAt(fb->DataFile, 0, std::span<const uint8_t>(image).first(DataHeaderSize));
  } else {
    WriteAt(fb->IndexFile, Desc(fb, key).KeyOffset, image);
  }
}

void SaveDataHeader(IsamFileBlock* fb) {
  IsamKeyDesc& d = Desc(fb, 0);
  // Without the dialog file the header is written even when clean, because this write also puts
  // the UpdateMark back. With it, a clean header needs only the commit below.
  if (d.HeaderDirty || !fb->DialogActive) {
    d.HeaderDirty = false;
    d.HeaderChanged = true;
    WriteHeader(fb, 0, UpdateMarkSaved);
    if (!IsamOK) return;
  }
  CommitDataFile(fb);
}

void CommitDataFile(IsamFileBlock* fb) {
  Commit(fb, fb->DataFile);
}

void CommitIndexFile(IsamFileBlock* fb) {
  Commit(fb, fb->IndexFile);
}

bool UpdateMarkSet(IsamFileBlock* fb) {
  std::array<uint8_t, 1> mark{};
  ReadAt(fb->DataFile, UpdateMarkOffset, mark);
  return IsamOK && mark[0] != UpdateMarkSaved;
}

void MarkModified(IsamFileBlock* fb) {
  if (fb->Modified) return;
  if (!fb->DialogActive) {  // else the dialog file protects the change
    // Writing this single byte leaves the rest of the header on disk unchanged. Once Modified is
    // set, later changes skip the write.
    const uint8_t mark[1] = {UpdateMarkChanged};
    WriteAt(fb->DataFile, UpdateMarkOffset, mark);
    // A mark that did not reach the disk is written by the next change.
    if (!IsamOK) return;
  }
  fb->Modified = true;
}

void AllocKeyDescs(IsamFileBlock* fb, int count) {
  // The error is set in advance so that both early returns report it; the status is cleared only
  // when every block has been obtained.
  Fail(IsamNoMemKeyDescs);
  const auto arrayBytes = static_cast<uint16_t>((count + 1) * sizeof(IsamKeyDesc*));
  void* array = nullptr;
  if (!platform::TryGetMem(arrayBytes, array)) return;
  fb->KeyDescs = static_cast<IsamKeyDesc**>(array);
  for (int i = 0; i <= count; ++i) {
    void* block = nullptr;
    if (!platform::TryGetMem(sizeof(IsamKeyDesc), block)) {
      // If the request for entry 3 fails, entries 2, 1 and 0 are given back, then the array.
      // Entries from 3 up hold no block yet.
      FreeKeyDescs(fb, i - 1);
      return;
    }
    // The heap block is raw memory; constructing in place gives the defaults, such as FreeHead -1
    // for an empty chain.
    fb->KeyDescs[i] = new (block) IsamKeyDesc{};
  }
  ResetIsamStatus();
}

void FreeKeyDescs(IsamFileBlock* fb, int last) {
  if (fb->KeyDescs == nullptr) return;
  for (int i = last; i >= 0; --i) platform::ReleaseMem(sizeof(IsamKeyDesc), fb->KeyDescs[i]);
  // The size is worked out from KeyCount, which must therefore still match the array. With last =
  // -1 only the array is released.
  platform::ReleaseMem(static_cast<uint16_t>((fb->KeyCount + 1) * sizeof(IsamKeyDesc*)),
                       fb->KeyDescs);
  fb->KeyDescs = nullptr;
}

void DeriveKeyLayout(IsamFileBlock* fb, int key) {
  IsamKeyDesc& d = Desc(fb, key);
  // The areas of the keys lie one after another in a page record: with page sizes 500 and 700 for
  // keys 1 and 2, key 3 starts at 1200. ReadHeader uses this offset, so it is set first.
  d.KeyOffset = fb->IndexRecordSize;
  uint8_t unused = 0;
  ReadHeader(fb, key, unused);
  if (!IsamOK) return;
  // Solves SlotSize = PageHeaderSize + PageCapacity * (length + EntryOverhead) for the length. The
  // 64-bit arithmetic keeps an extreme SlotSize from overflowing; a negative multiple passes the
  // remainder test but fails the length test.
  const int64_t entryBytes = int64_t{d.SlotSize} - int64_t{PageHeaderSize};
  if (entryBytes % PageCapacity != 0) return Fail(IsamBadPageSize);
  const int64_t length = entryBytes / PageCapacity - EntryOverhead;
  if (length < MinKeyLength || length > MaxKeyLength) return Fail(IsamBadKeyLength);
  if (d.SlotCount < 0) return Fail(IsamHeaderDamaged);
  d.KeyLength = static_cast<uint8_t>(length);
  fb->IndexRecordSize += d.SlotSize;
  // The keys share the page records, so the highest SlotCount decides: 40, 55 and 12 give 55.
  fb->IndexRecordCount = std::max(fb->IndexRecordCount, d.SlotCount);
  d.PathDepth = 0;
  d.PathValid = false;
  d.AllowReSearch = DefaultAllowReSearch;
  d.HeaderDirty = false;
  d.HeaderChanged = false;
  d.TookFromFreeChain = false;
}
