#include "isam/open_close.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <new>
#include <string>

#include "isam/dialog_file.h"
#include "isam/dialog_replay.h"
#include "isam/disk_bytes.h"
#include "isam/dos_file.h"
#include "isam/engine_state.h"
#include "isam/entry_guard.h"
#include "isam/file_names.h"
#include "isam/fileblock_locking.h"
#include "isam/headers.h"
#include "isam/lock_regions.h"
#include "isam/network.h"
#include "isam/page_pool.h"
#include "isam/station_table.h"
#include "isam/status.h"
#include "platform/heap.h"

namespace {

// How far a failed open came, and so what its clean-up (OpenCleanup)
// undoes: each stage holds what the one before it holds, and one thing more.
//
//   Begun --the dialog file open (3)--> DialogOpened --the open gate (4)-->
//   GateTaken --the data and index files (5)--> FileBlockLoaded
//   --the lock state (9)--> LockStateCreated
enum class OpenStage : uint8_t {
  Begun,             // no file open; at most a dialog file this open created
  DialogOpened,      // the working dialog file is open (when there is one)
  GateTaken,         // the open gate is held (when GateLock)
  FileBlockLoaded,   // the fileblock's record exists, its files open, registered
  LockStateCreated,  // its lock state exists (when Shared), with its user number
};

// The open in progress: its arguments, what it derived and what it holds.
struct OpenState {
  bool ReadOnly = false;
  bool NoLocking = false;
  bool UseDialog = false;
  bool Shared = false;
  bool ShareOpen = false;        // the files are opened with deny-none sharing
  bool GateLock = false;         // the open holds the open gate and the set-up locks
  bool MayCreateDialog = false;  // the dialog file is needed for the fileblock's lifetime
  bool DialogExisted = true;     // the dialog file was there when the open began
  bool DialogOpen = false;       // the working dialog file is open
  uint8_t DialogState = DialogClean;
  uint16_t SlotLen = 0;
  int32_t TableLen = 0;
  IsamFile Dialog;  // the working dialog file
  IsamFileBlock* FileBlock = nullptr;
};

// Ends a failed open that came as far as `stage` with the failure e,
// undoing what the open did so far; the failures of the clean-up itself are
// not reported.
void OpenCleanup(OpenState& open, OpenStage stage, int16_t e) {
  if (stage >= OpenStage::LockStateCreated && open.Shared && open.FileBlock->LockState != nullptr) {
    // The user number goes with the lock state (its lock would otherwise
    // last until the dialog file's handle is closed, a moment later).
    IsamLockState* const state = open.FileBlock->LockState;
    if (state->UserNr != 0) {
      (void)Engine.UnlockRegion(UserNrLockBase - state->UserNr, 1, open.Dialog.Handle);
    }
    platform::ReleaseMem(sizeof(IsamLockState), state);
    open.FileBlock->LockState = nullptr;
  }
  if (stage >= OpenStage::FileBlockLoaded) (void)ReleaseFileBlock(open.FileBlock);
  if (stage >= OpenStage::GateTaken && open.GateLock) {
    (void)Engine.UnlockRegion(OpenGateOffset, OpenGateLength, open.Dialog.Handle);
  }
  if (stage >= OpenStage::DialogOpened && open.DialogOpen) CloseFile(open.Dialog);
  // A dialog file this open created goes again, unless the fileblock is
  // shared on a network: another station may have opened it since, and a
  // station left on a file that is gone would share no lock and no table
  // with the stations that create the next one. A dialog file left behind
  // holds no records, and the next open sets it up.
  if (!open.DialogExisted && !open.ShareOpen) DeleteFile(open.Dialog);
  if (open.ShareOpen && e == IsamDosFailure) e = IsamOpenLockFailed;
  Fail(e);
}

// Whether no two of the fileblock's file names name one file. Only a name
// cut at 64 characters loses its extension (wholly, or all but its first
// letter), and a data file opened as the dialog file would be replayed as a
// journal, or cut to its first byte.
bool DistinctFileNames(std::string_view data, std::string_view index, std::string_view dialog) {
  const auto same = [](std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::toupper(static_cast<unsigned char>(x)) ==
             std::toupper(static_cast<unsigned char>(y));
    });
  };
  return !same(data, dialog) && !same(data, index) && !same(index, dialog);
}

// Step 3: opens the dialog file; a missing one is created when it is needed.
// Answers false with the status set when the open must end with nothing
// open (OpenStage::Begun).
bool OpenDialog(OpenState& open) {
  open.DialogExisted = true;
  bool created = false;
  for (;;) {
    OpenFile(open.Dialog, open.ShareOpen, open.ReadOnly);
    open.DialogOpen = IsamOK;
    if (IsamOK) return true;
    if (IsamError != IsamFileNotFound || created) return false;
    open.DialogExisted = false;
    ResetIsamStatus();
    if (!open.MayCreateDialog) return true;  // on without a dialog file
    if (open.ReadOnly) {
      Fail(IsamDialogReadOnly);
      return false;
    }
    CreateDialog(open.Dialog);
    if (open.Dialog.Handle != NoHandle) {
      const bool written = IsamOK;
      const int16_t error = IsamError;
      CloseFile(open.Dialog);
      if (!written) Fail(error);  // the create's failure, not the close's
    }
    if (!IsamOK) return false;
    created = true;
  }
}

// Step 7 for a dialog file that was there: what it holds.
uint8_t DialogCheck(OpenState& open) {
  int32_t size = 0;
  FileSizeOf(open.Dialog, size);
  if (!IsamOK) return DialogPending;
  uint8_t state = DialogPending;
  if (size == 1) {
    state = DialogEmpty;
  } else if (size == open.TableLen + StationTableOffset) {
    std::array<uint8_t, 2> marker{};
    ReadAt(open.Dialog, TableMarkerOffset, marker);
    if (IsamOK && GetU16(marker.data()) == TableMarker) return DialogClean;
  }
  // A read-only open can neither replay a journal nor write a station table.
  if (open.ReadOnly && (open.MayCreateDialog || size != 1)) Fail(IsamDialogReadOnly);
  return state;
}

void OpenSequence(IsamFileBlock*& fb, std::string_view name, OpenState& open) {
  // 1. The arguments normalised, and what the open derives from them.
  if (open.NoLocking) open.ReadOnly = true;
  if (open.ReadOnly) open.UseDialog = false;
  open.ShareOpen = open.Shared && Engine.CurNetType != NetNone;
  open.GateLock = open.ShareOpen && !open.NoLocking;
  open.MayCreateDialog = open.Shared ? !open.NoLocking : open.UseDialog;
  // 2. The names of the three files, which must name three files.
  std::string dataBase;
  std::string indexBase;
  DeriveBaseNames(name, dataBase, indexBase);
  const FileBlockNames names = DeriveFileNames(name);
  if (!DistinctFileNames(names.Data, names.Index, names.Dialog)) {
    return OpenCleanup(open, OpenStage::Begun, IsamPathNotFound);
  }
  AssignName(open.Dialog, names.Dialog);
  // 3. The dialog file, created when it is needed and missing.
  if (!OpenDialog(open)) return OpenCleanup(open, OpenStage::Begun, IsamError);
  // 4. The open gate, which keeps other stations' opens out of this one.
  if (open.GateLock && !Engine.LockRegion(OpenGateOffset, OpenGateLength, open.Dialog.Handle,
                                          LockTimeoutBase * LockTimeoutFactor, LockRetryDelay)) {
    return OpenCleanup(open, OpenStage::DialogOpened, IsamOpenLockFailed);
  }
  // 5. The data and index files, their headers loaded and checked.
  OpenDataAndIndex(open.FileBlock, dataBase, indexBase, open.ShareOpen, open.ReadOnly);
  if (!IsamOK) return OpenCleanup(open, OpenStage::GateTaken, IsamError);
  IsamFileBlock* const block = open.FileBlock;
  // 6. The station table's slot and table lengths, from the key count.
  open.SlotLen = static_cast<uint16_t>((block->KeyCount + 1) / 8 + 1);
  open.TableLen = int32_t{open.SlotLen} * (Engine.MaxUsers + 1);
  // 7. What the dialog file holds: nothing to do, nothing yet, or a journal.
  // A dialog file this open created is looked at too when it is shared:
  // until the gate was taken, other stations could open it, post their
  // table and begin changes, and one that stopped inside a change left its
  // journal there.
  if (open.DialogExisted || (open.ShareOpen && open.DialogOpen)) {
    open.DialogState = DialogCheck(open);
    if (!IsamOK) return OpenCleanup(open, OpenStage::FileBlockLoaded, IsamError);
  } else {
    open.DialogState = open.MayCreateDialog ? DialogEmpty : DialogClean;
  }
  // 8. The fileblock record completed with the dialog file and the arguments.
  block->DialogFile = open.Dialog;
  block->ReadOnly = open.ReadOnly;
  block->DialogActive = open.UseDialog;
  block->LockState = nullptr;
  // 9. A shared open's lock state, and its user number on a network.
  if (open.Shared) {
    void* memory = nullptr;
    if (!platform::TryGetMem(sizeof(IsamLockState), memory)) {
      return OpenCleanup(open, OpenStage::FileBlockLoaded, IsamNoMemLockState);
    }
    IsamLockState* const state = new (memory) IsamLockState{};
    state->NoLocking = open.NoLocking;
    state->TableLen = open.TableLen;
    state->SlotLen = open.SlotLen;
    block->LockState = state;
    if (open.ShareOpen && !open.NoLocking) {
      state->UserNr = ClaimUserNr(open.Dialog.Handle);
      if (!IsamOK) return OpenCleanup(open, OpenStage::LockStateCreated, IsamError);
    }
  }
  // 10. A dialog file that is new, empty or holds a journal is set up while
  // no other station is inside a call: the journal replayed, a fresh
  // station table written.
  if (open.DialogState != DialogClean) {
    const int32_t othersAt = open.SlotLen + StationTableOffset;
    const uint32_t othersLength = uint32_t{open.SlotLen} * Engine.MaxUsers;
    if (open.GateLock && !Engine.LockRegion(othersAt, othersLength, open.Dialog.Handle, 0, 0)) {
      return OpenCleanup(open, OpenStage::LockStateCreated, IsamOpenLockFailed);
    }
    const auto fail = [&](int16_t error) {
      if (open.GateLock) (void)Engine.UnlockRegion(othersAt, othersLength, open.Dialog.Handle);
      OpenCleanup(open, OpenStage::LockStateCreated, error);
    };
    if (open.DialogState == DialogPending) {
      // The journal of an interrupted change: the index goes back to its
      // state before that change. A failed replay leaves the records for
      // the next open.
      ReplayDialog(block);
      if (!IsamOK) return fail(IsamError);
      open.DialogState = DialogEmpty;
    }
    // A fresh station table: every other station re-reads everything at
    // its next lock. A read-only open without locks cannot write one and
    // takes no part in the table.
    if (open.Shared && !open.NoLocking) {
      PostChangeSet(block, ChangeSet::AllOnes());
      if (IsamOK && block->DialogActive && Engine.SingleUser) FlushDialog(block, false);
      if (!IsamOK) return fail(IsamError);
    }
    // The other stations' slots must not stay locked for the fileblock's
    // lifetime: an open that cannot give them back fails, and its clean-up
    // closes the dialog file, with which they go.
    if (open.GateLock && !Engine.UnlockRegion(othersAt, othersLength, open.Dialog.Handle)) {
      return OpenCleanup(open, OpenStage::LockStateCreated, IsamGateUnlockFailed);
    }
  }
  // A private fileblock with the dialog file journals from offset 1 on: a
  // dialog file just created is open at offset 0, and a station table left
  // behind by a shared use would take the records behind its marker, where
  // no replay looks.
  if (block->DialogActive && !open.Shared) {
    ResetDialog(block);
    if (!IsamOK) return OpenCleanup(open, OpenStage::LockStateCreated, IsamError);
  }
  // 11. The open gate given back: other stations may open again.
  if (open.GateLock && !Engine.UnlockRegion(OpenGateOffset, OpenGateLength, open.Dialog.Handle)) {
    return OpenCleanup(open, OpenStage::LockStateCreated, IsamGateUnlockFailed);
  }
  // 12. A dialog file left behind by an earlier use with the dialog file or a
  // shared use is not needed: a writable open removes it. Neither step can
  // leave the fileblock unfit for use, so a failure of either is ignored
  // (an idle dialog file left behind is examined again by the next open).
  if (!open.MayCreateDialog) {
    if (open.DialogOpen) CloseFile(open.Dialog);
    if (!open.ReadOnly && open.DialogExisted) DeleteFile(open.Dialog);
    ResetIsamStatus();
    block->DialogFile = open.Dialog;
  }
  // 13. The fileblock handed to the caller, valid from now on.
  fb = block;
  fb->Signature = FileBlockSignature;
}

// The close sequence (without guard and completion). fb becomes null when
// the fileblock is released.
void CloseSequence(IsamFileBlock*& fb) {
  // 1. Only an open fileblock closes.
  if (!IsOpenFileBlock(fb)) return Fail(IsamNotOpen);
  // 2. A shared fileblock's locks given up: its lasting read lock, and its
  // write lock with the posting of its changes. No operation of this system
  // takes record locks, so RecordLocks holds none to give back.
  IsamLockState* const state = fb->LockState;
  if (state != nullptr && (state->Locked || state->ReadLocked)) {
    if (!GiveUpLastingReadLock(fb)) return Fail(IsamUnlockOnClose);
    UnlockFileBlock(fb);
    if (!IsamOK) return Fail(IsamUnlockOnClose);
  }
  // 3. Without the dialog file and the network, what is in memory written
  // back, and the data header saved with its UpdateMark cleared.
  if (!SharedOnNetwork(fb) && !fb->DialogActive && !fb->ReadOnly) {
    if (fb->KeyCount > 0) {
      FlushFileBlock(fb, true);
      if (!IsamOK) return;
    }
    WriteHeader(fb, 0, UpdateMarkSaved);
    if (!IsamOK) return;
  }
  // 4. From here on the close goes to the end and only collects failures.
  bool ok = true;
  // 5. The user number given back and the lock state released.
  bool closeDialog = fb->DialogActive;
  if (state != nullptr) {
    if (state->UserNr != 0) {
      ResetIsamStatus();
      ReleaseUserNr(fb->DialogFile.Handle, state->UserNr);
      ok = IsamOK;
    }
    closeDialog = !state->NoLocking;
    platform::ReleaseMem(sizeof(IsamLockState), state);
    fb->LockState = nullptr;
  }
  // 6. The dialog file closed, when it stayed open for the fileblock.
  if (closeDialog) {
    ResetIsamStatus();
    CloseFile(fb->DialogFile);
    ok = ok && IsamOK;
  }
  // 7. The data and index files closed and the record released.
  ok = ReleaseFileBlock(fb) && ok;
  // 8. Any failure since step 4 is the close's failure.
  if (ok) {
    ResetIsamStatus();
  } else {
    Fail(IsamCloseFailed);
  }
}

}  // namespace

void RegisterFileBlock(IsamFileBlock* fb) {
  ResetIsamStatus();
  void* block = nullptr;
  if (!platform::TryGetMem(sizeof(OpenFileBlockEntry), block)) return Fail(IsamNoMemFileBlock);
  auto* entry = new (block) OpenFileBlockEntry{fb, nullptr};
  OpenFileBlockEntry** link = &Engine.OpenFileBlocks;
  while (*link != nullptr) link = &(*link)->Next;
  *link = entry;
}

void UnregisterFileBlock(IsamFileBlock* fb) {
  ResetIsamStatus();
  for (OpenFileBlockEntry** link = &Engine.OpenFileBlocks; *link != nullptr;
       link = &(*link)->Next) {
    OpenFileBlockEntry* const entry = *link;
    if (entry->FileBlock == fb) {
      *link = entry->Next;
      platform::ReleaseMem(sizeof(OpenFileBlockEntry), entry);
      return;
    }
  }
}

bool IsOpenFileBlock(const IsamFileBlock* fb) {
  for (const OpenFileBlockEntry* entry = Engine.OpenFileBlocks; entry != nullptr;
       entry = entry->Next) {
    if (entry->FileBlock == fb) return true;
  }
  return false;
}

void OpenDataAndIndex(IsamFileBlock*& fb, std::string_view DataBaseName,
                      std::string_view IndexBaseName, bool DenyNone, bool ReadOnly) {
  // 1. The fileblock record, from the heap.
  void* block = nullptr;
  if (!platform::TryGetMem(sizeof(IsamFileBlock), block)) return Fail(IsamNoMemFileBlock);
  IsamFileBlock* const record = new (block) IsamFileBlock{};
  // What is undone on a failure, in the order of these stages.
  bool dataOpen = false;
  bool descsAllocated = false;
  bool indexOpen = false;
  const auto undo = [&](int16_t e) {
    if (indexOpen) CloseFile(record->IndexFile);
    if (descsAllocated) FreeKeyDescs(record, record->KeyCount);
    if (dataOpen) CloseFile(record->DataFile);
    platform::ReleaseMem(sizeof(IsamFileBlock), record);
    Fail(e);
  };
  // 2. The data file.
  AssignName(record->DataFile, MakeFileName(DataBaseName, DataExtension));
  OpenFile(record->DataFile, DenyNone, ReadOnly);
  if (!IsamOK) return undo(IsamError);
  dataOpen = true;
  // 3. The data header is read into a temporary descriptor: how many
  // descriptors to allocate is in it.
  IsamKeyDesc dataDesc{};
  IsamKeyDesc* temporary[1] = {&dataDesc};
  record->KeyDescs = temporary;
  uint8_t mark = UpdateMarkSaved;
  ReadHeader(record, 0, mark);
  record->KeyDescs = nullptr;
  if (!IsamOK) return undo(IsamError);
  // 4. A key count and a data header the record can hold.
  if (static_cast<uint8_t>(record->KeyCount) > MaxKeys) return undo(IsamTooManyKeys);
  if (dataDesc.SlotSize < DataHeaderSize || dataDesc.SlotCount < 0) {
    // A record shorter than the data header would be overwritten by it.
    return undo(IsamHeaderDamaged);
  }
  // 5. The key descriptors, from the heap.
  AllocKeyDescs(record, record->KeyCount);
  if (!IsamOK) return undo(IsamError);
  descsAllocated = true;
  // 6. The index file, when there are keys.
  if (record->KeyCount > 0) {
    AssignName(record->IndexFile, MakeFileName(IndexBaseName, IndexExtension));
    OpenFile(record->IndexFile, DenyNone, ReadOnly);
    if (!IsamOK) {
      const bool kept = IsamError == IsamTooManyFiles || IsamError == IsamDriveNotReady;
      return undo(kept ? IsamError : static_cast<int16_t>(IsamIndexNotOpen));
    }
    indexOpen = true;
  }
  // 7. The data file's descriptor from the temporary one, nothing pending.
  record->IndexRecordCount = 0;
  record->IndexRecordSize = 0;
  *record->KeyDescs[0] = dataDesc;
  record->KeyDescs[0]->HeaderDirty = false;
  record->KeyDescs[0]->HeaderChanged = false;
  record->KeyDescs[0]->TookFromFreeChain = false;
  // 8. Each key's header read and its layout derived.
  for (int k = 1; k <= record->KeyCount; ++k) {
    DeriveKeyLayout(record, k);
    if (!IsamOK) return undo(IsamError);
  }
  // 9. A fileblock changed without the dialog file and not saved since.
  if (mark != UpdateMarkSaved) return undo(IsamIndexNotOpen);
  // 10. Nothing changed yet.
  record->Modified = false;
  // 11. The fileblock in the list of open fileblocks.
  RegisterFileBlock(record);
  if (!IsamOK) return undo(IsamError);
  fb = record;
}

bool ReleaseFileBlock(IsamFileBlock*& fb) {
  bool ok = true;
  DiscardFileBlockPages(fb);
  if (fb->KeyCount > 0) {
    ResetIsamStatus();
    CloseFile(fb->IndexFile);
    ok = IsamOK;
  }
  ResetIsamStatus();
  CloseFile(fb->DataFile);
  ok = ok && IsamOK;
  FreeKeyDescs(fb, fb->KeyCount);
  UnregisterFileBlock(fb);
  fb->Signature = 0;
  platform::ReleaseMem(sizeof(IsamFileBlock), fb);
  fb = nullptr;
  return ok;
}

void CloseAllFileBlocks() {
  int16_t remember = 0;
  OpenFileBlockEntry* entry = Engine.OpenFileBlocks;
  while (entry != nullptr) {
    OpenFileBlockEntry* const next = entry->Next;
    IsamFileBlock* fb = entry->FileBlock;
    CloseSequence(fb);
    if (remember == 0) remember = IsamError;
    ResetIsamStatus();
    entry = next;
  }
  // The first failure is the status (each close's own was reset after it).
  if (remember != 0) Fail(remember);
}

void BTOpenFileBlock(IsamFileBlock*& fb, std::string_view name, bool ReadOnly, bool NoLocking,
                     bool UseDialog, bool Shared) {
  name = name.substr(0, std::min(name.size(), FileBlockNameLength));
  EnterOperation(NoFileBlock, 0);
  if (IsamOK) {
    OpenState open;
    open.ReadOnly = ReadOnly;
    open.NoLocking = NoLocking;
    open.UseDialog = UseDialog;
    open.Shared = Shared;
    OpenSequence(fb, name, open);
  }
  LeaveOperation(NoFileBlock);
}

void BTCloseFileBlock(IsamFileBlock*& fb) {
  EnterOperation(fb, 0);
  if (IsamOK) CloseSequence(fb);
  LeaveOperation(NoFileBlock);
}
