#include "isam/station_table.h"

#include <algorithm>
#include <array>

#include "isam/dialog_file.h"
#include "isam/dialog_replay.h"
#include "isam/disk_bytes.h"
#include "isam/dos_file.h"
#include "isam/engine_state.h"
#include "isam/headers.h"
#include "isam/network.h"
#include "isam/page_pool.h"
#include "isam/status.h"

namespace {

// A posting handles the slots in chunks of at most ChunkBytes bytes, behind
// the 2-byte marker.
constexpr int32_t ChunkBytes = 513;
// The most the own slot's one read may take (marker and slots 0 .. n).
constexpr int32_t OneReadLimit = 512;

int32_t StationSlotAt(const IsamLockState& s, uint16_t n) {
  return StationTableOffset + static_cast<int32_t>(n) * s.SlotLen;
}

// Whether the set names every file, 0 .. KeyCount.
bool NamesEveryFile(const IsamFileBlock* fb, const ChangeSet& set) {
  for (int i = 0; i <= fb->KeyCount; ++i) {
    if (!set.Has(i)) return false;
  }
  return true;
}

// Re-reads header `key` into its descriptor. A header whose layout differs
// from the one the fileblock was opened with (another record length or
// page size, another key count, a negative SlotCount) is damage: the
// descriptor stays as it was and the status is 10122.
void RefreshHeader(IsamFileBlock* fb, int key) {
  IsamKeyDesc& d = *fb->KeyDescs[key];
  const IsamKeyDesc before = d;
  const int8_t keyCount = fb->KeyCount;
  uint8_t mark = 0;
  ReadHeader(fb, key, mark);
  if (!IsamOK) return;
  if (d.SlotSize != before.SlotSize || fb->KeyCount != keyCount || d.SlotCount < 0) {
    d = before;
    fb->KeyCount = keyCount;
    Fail(IsamHeaderDamaged);
  }
}

// Re-reads every header the set names and drops what the station holds of
// the named keys. Answers IsamOK.
bool RefreshNamed(IsamFileBlock* fb, const ChangeSet& set) {
  for (int i = 0; i <= fb->KeyCount; ++i) {
    if (!set.Has(i)) continue;
    if (i >= 1) {
      // Dropped before the header is read: whatever comes of the read, no
      // stale page of the key stays.
      fb->KeyDescs[i]->PathValid = false;
      DiscardKeyPages(fb, static_cast<int16_t>(i));
    }
    RefreshHeader(fb, i);
    if (!IsamOK) return false;
    if (i >= 1) fb->IndexRecordCount = std::max(fb->IndexRecordCount, fb->KeyDescs[i]->SlotCount);
  }
  return true;
}

// Whether what other stations changed may be read now. A change without the
// dialog file keeps the data header's UpdateMark set from before its first
// write until after its posting, all under its write lock; a reader or a
// writer that meets the mark under its own lock therefore meets a writer
// that stopped in the middle, and the files may hold part of its change:
// 10010, and nothing is re-read or cleared. (Without a network the
// station's own change keeps the mark until the close.)
bool ChangesReadable(IsamFileBlock* fb) {
  if (Engine.SingleUser) return true;
  const bool marked = UpdateMarkSet(fb);
  if (!IsamOK) return false;
  if (marked) Fail(IsamIndexNotOpen);
  return !marked;
}

}  // namespace

ChangeSet ComputeChangeSet(IsamFileBlock* fb) {
  IsamLockState& s = *fb->LockState;
  if (s.PostAllPending) {
    s.PostAllPending = false;
    return ChangeSet::AllOnes();
  }
  ChangeSet set;
  if (!fb->Modified) return set;
  set.Add(fb->KeyCount + 1);
  for (int i = 0; i <= fb->KeyCount; ++i) {
    const IsamKeyDesc& d = *fb->KeyDescs[i];
    if (d.HeaderDirty || d.HeaderChanged) set.Add(i);
  }
  return set;
}

void PostChangeSet(IsamFileBlock* fb, const ChangeSet& set) {
  const IsamLockState& s = *fb->LockState;
  const int32_t L = s.SlotLen;
  const int32_t slotsPerChunk = ChunkBytes / L;
  const bool readFirst = !NamesEveryFile(fb, set);
  std::array<uint8_t, 2 + ChunkBytes> area{};
  PutU16(area.data(), TableMarker);
  uint8_t* const chunk = area.data() + 2;
  int32_t remaining = Engine.MaxUsers + 1;
  int32_t position = StationTableOffset;
  int32_t slotNr = 1;
  int32_t place = L;  // slot 0 opens the first chunk and is passed over
  bool first = true;
  for (;;) {
    const bool last = remaining <= slotsPerChunk;
    const int32_t bytes = std::min(remaining, slotsPerChunk) * L;
    if (readFirst) {
      ReadAt(fb->DialogFile, position, std::span(chunk, static_cast<size_t>(bytes)));
      if (!IsamOK) return;
    }
    for (; place < bytes; place += L, ++slotNr) {
      uint8_t* const slot = chunk + place;
      if (slotNr == s.UserNr) {
        std::fill(slot, slot + L, uint8_t{0});
      } else {
        for (int32_t b = 0; b < L; ++b) slot[b] |= set.Bytes[static_cast<size_t>(b)];
      }
    }
    if (first) {
      WriteAt(fb->DialogFile, TableMarkerOffset,
              std::span<const uint8_t>(area.data(), static_cast<size_t>(2 + bytes)));
    } else {
      WriteAt(fb->DialogFile, position,
              std::span<const uint8_t>(chunk, static_cast<size_t>(bytes)));
    }
    if (!IsamOK || last) return;
    position += bytes;
    remaining -= slotsPerChunk;
    place = 0;
    first = false;
  }
}

void AnnounceKeyChange(IsamFileBlock* fb, int key) {
  IsamLockState* const s = fb->LockState;
  if (s == nullptr || s->NoLocking || fb->DialogActive || Engine.SingleUser) return;
  const auto bit = static_cast<uint16_t>(1u << key);
  if ((s->AnnouncedKeys & bit) != 0) return;
  ChangeSet set;
  if (s->PostAllPending) {
    set = ChangeSet::AllOnes();  // the table was cut: it is written whole
  } else {
    set.Add(key);
    set.Add(fb->KeyCount + 1);
  }
  PostChangeSet(fb, set);
  if (IsamOK) s->AnnouncedKeys |= bit;
}

void ReadOwnSlot(IsamFileBlock* fb, ChangeSet& set, bool& valid, bool oneRead) {
  const IsamLockState& s = *fb->LockState;
  const int32_t L = s.SlotLen;
  const int32_t own = StationSlotAt(s, s.UserNr);
  set = ChangeSet{};
  valid = false;
  std::array<uint8_t, OneReadLimit> buffer{};
  if (oneRead && own + L <= OneReadLimit) {
    ReadAt(fb->DialogFile, 0, std::span(buffer.data(), static_cast<size_t>(own + L)));
    if (!IsamOK) return;
    valid = GetU16(&buffer[TableMarkerOffset]) == TableMarker;
    if (valid) std::copy_n(&buffer[static_cast<size_t>(own)], L, set.Bytes.begin());
    return;
  }
  ReadAt(fb->DialogFile, 0, std::span(buffer.data(), StationTableOffset));
  if (!IsamOK) return;
  valid = GetU16(&buffer[TableMarkerOffset]) == TableMarker;
  if (valid) ReadAt(fb->DialogFile, own, std::span(set.Bytes.data(), static_cast<size_t>(L)));
}

void ClearOwnSlot(IsamFileBlock* fb) {
  const IsamLockState& s = *fb->LockState;
  const std::array<uint8_t, 32> zeros{};
  WriteAt(fb->DialogFile, StationSlotAt(s, s.UserNr),
          std::span<const uint8_t>(zeros.data(), s.SlotLen));
}

void ApplyChangeSet(IsamFileBlock* fb, const ChangeSet& set) {
  IsamLockState& s = *fb->LockState;
  if (!set.Has(fb->KeyCount + 1)) return;
  if (!fb->ReadOnly) {
    ClearOwnSlot(fb);
    if (!IsamOK) {
      s.RefreshAllPending = true;
      return;
    }
  }
  if (!RefreshNamed(fb, set)) s.RefreshAllPending = true;
}

bool LockOtherSlots(IsamFileBlock* fb) {
  const IsamLockState& s = *fb->LockState;
  const uint16_t n = s.UserNr;
  const uint16_t handle = fb->DialogFile.Handle;
  const uint32_t below = uint32_t{n} * s.SlotLen;
  const uint32_t above = uint32_t(Engine.MaxUsers - n) * s.SlotLen;
  if (n > 0 && !Engine.LockRegion(StationTableOffset, below, handle, 0, 0)) return false;
  if (n < Engine.MaxUsers && !Engine.LockRegion(StationSlotAt(s, n + 1), above, handle, 0, 0)) {
    if (n > 0) (void)Engine.UnlockRegion(StationTableOffset, below, handle);
    return false;
  }
  return true;
}

void ReleaseOtherSlots(IsamFileBlock* fb) {
  const IsamLockState& s = *fb->LockState;
  const uint16_t n = s.UserNr;
  const uint16_t handle = fb->DialogFile.Handle;
  if (n < Engine.MaxUsers) {
    (void)Engine.UnlockRegion(StationSlotAt(s, n + 1), uint32_t(Engine.MaxUsers - n) * s.SlotLen,
                              handle);
  }
  if (n > 0) (void)Engine.UnlockRegion(StationTableOffset, uint32_t{n} * s.SlotLen, handle);
}

void SynchroniseFileBlock(IsamFileBlock* fb, bool holdsWriteLock) {
  IsamLockState& s = *fb->LockState;
  const uint16_t handle = fb->DialogFile.Handle;
  const int32_t own = StationSlotAt(s, s.UserNr);
  bool ownLocked = false;
  bool othersLocked = false;
  const auto fail = [&](int16_t error) {
    if (othersLocked) ReleaseOtherSlots(fb);
    if (ownLocked) (void)Engine.UnlockRegion(own, s.SlotLen, handle);
    Fail(error);
  };

  ChangeSet set;
  bool valid = false;
  if (holdsWriteLock) {
    ReadOwnSlot(fb, set, valid, true);
  } else if (Engine.LockRegion(own, s.SlotLen, handle, LockTimeoutBase, LockRetryDelay)) {
    ownLocked = true;
    ReadOwnSlot(fb, set, valid, false);
  } else {
    Fail(IsamDosFailure);
  }
  if (IsamError == IsamDosFailure) return fail(IsamDosFailure);
  if (valid && IsamOK) {
    const bool othersChanged = set.Has(fb->KeyCount + 1);
    if (s.RefreshAllPending) set = ChangeSet::AllOnes();
    // A slot that names a change is acted on only when the change is
    // whole: see ChangesReadable. The slot stays as it is until then.
    if (set.Has(fb->KeyCount + 1) && !ChangesReadable(fb)) return fail(IsamError);
    s.RefreshAllPending = false;
    if (othersChanged) ++s.ChangesSeen;
    ApplyChangeSet(fb, set);
    if (!IsamOK) fail(IsamError);
    return;
  }

  // The table is lost: a new or cut-back dialog file, or the journal of a
  // station that stopped in the middle of a change.
  ResetIsamStatus();
  ++s.ChangesSeen;
  if (!holdsWriteLock) {
    if (!LockOtherSlots(fb)) return fail(IsamTableLockFailed);
    othersLocked = true;
  }
  if (!ChangesReadable(fb)) return fail(IsamError);
  // The replay checks its records against the headers and cuts the index
  // file behind the highest page they name: they are read as they stand
  // now, not as this station last saw them.
  if (!RefreshNamed(fb, ChangeSet::AllOnes())) return fail(IsamError);
  ReplayDialog(fb);
  if (!IsamOK) return fail(IsamError);
  ApplyChangeSet(fb, ChangeSet::AllOnes());
  if (!IsamOK) return fail(IsamError);
  s.RefreshAllPending = false;
  if (holdsWriteLock && fb->DialogActive) {
    s.PostAllPending = true;  // the unlock posts all ones after the lock's cut
  } else {
    PostChangeSet(fb, ChangeSet::AllOnes());
    if (!IsamOK) return fail(IsamError);
  }
  if (othersLocked) ReleaseOtherSlots(fb);
}
