// The in-memory records of an open fileblock: IsamFileBlock with its three
// files (IsamFile), its key descriptors (IsamKeyDesc, entry 0 describing the
// data file) and, for a fileblock opened for shared use, its lock state
// (IsamLockState).
//
// These records live in the platform heap (TryGetMem / ReleaseMem), never on
// the C++ free store: the engine's "not enough memory" errors depend on it.
// They are plain structs with fixed layouts; nothing here is ever written to
// disk as it stands (the headers of the data and index files are encoded
// field by field by the header I/O).
//
// Ownership:
//   - The caller of BTOpenFileBlock holds the fileblock reference; the close
//     sets it to none.
//   - The fileblock owns its KeyDescs array, every IsamKeyDesc and its
//     IsamLockState. The list of open fileblocks holds references only.
//
// Invariants while a fileblock is open:
//   1. Signature == FileBlockSignature (written as the open's last step and
//      set to 0 by the close before the record is released).
//   2. KeyDescs holds KeyCount + 1 references, 0 <= KeyCount <= MaxKeys.
//   3. LockState is null exactly when the fileblock was not opened shared.
#pragma once

#include <cstdint>
#include <type_traits>

// Longest path an IsamFile keeps.
constexpr int IsamNameLength = 64;
// Handle of an IsamFile that is not open.
constexpr uint16_t NoHandle = 0xFFFF;

// One physical file of a fileblock; the DOS file layer (isam/dos_file.h)
// works on it.
struct IsamFile {
  uint16_t Handle = NoHandle;          // DOS handle, NoHandle while not open
  char Name[IsamNameLength + 1] = {};  // NUL-terminated path
};
static_assert(sizeof(IsamFile::Name) == 65);

// The value of Signature while a fileblock is open (low word 22609, high word 4377).
constexpr uint32_t FileBlockSignature = 0x11195851;

// The most keys one index file holds.
constexpr int8_t MaxKeys = 10;

// Levels of a key's sequential position (the deepest tree the walk follows).
constexpr int PathLevels = 8;

// One level of a key's sequential position: the page and the entry within it.
struct IsamPathLevel {
  int32_t PageNr = 0;
  uint8_t Index = 0;
};

// One key of the index file, or (entry 0) the data file. Header offsets name
// the bytes of the data header or of the key's 26-byte header.
struct IsamKeyDesc {
  int32_t EntryTotal = 0;          // entries in the key (key header 22..25); unused in entry 0
  int32_t FreeHead = -1;           // first slot of the free chain, -1 = empty (header 0..3)
  int32_t FreeCount = 0;           // slots on the free chain (header 4..7)
  int32_t SlotCount = 0;           // highest slot ever handed out (header 8..11)
  int32_t SlotSize = 0;            // record length (entry 0) or page size on disk (header 12..15)
  int32_t RootPage = 0;            // root page, 0 = empty key (key header 16..19)
  bool AllowDuplicates = false;    // equal texts allowed, told apart by RefNr (key header 20)
  bool HeaderDirty = false;        // the header in memory differs from the one on disk
  bool HeaderChanged = false;      // the header was written since the last lock
  bool TookFromFreeChain = false;  // the last slot allocation came from the free chain
  bool AllowReSearch = false;      // BTNextKey may find a lost position again by searching
  bool PathValid = false;          // Path describes the current sequential position
  uint8_t KeyLength = 0;           // longest key text, 1..30, derived from SlotSize
  int32_t KeyOffset = 0;           // offset of the key's area in every page record
  IsamPathLevel Path[PathLevels];  // the sequential position of BTNextKey
  uint8_t PathDepth = 0;           // levels of Path in use
  // The entry the walk stands behind: the one BTNextKey returned last, or the
  // caller's when a lost position was found again. The next entry returned
  // must follow it in key order. HasLast false: the walk starts afresh.
  bool HasLast = false;
  uint8_t LastLength = 0;
  char LastText[30] = {};
  int32_t LastRefNr = 0;
  // The free chain as it stood when it was last walked whole and found
  // sound: while FreeHead and FreeCount still equal these and the chain
  // changed only by taking its head, no slot on it can be handed out twice.
  // Every other change of the chain (a header read, a replay, a freed slot)
  // clears ChainChecked.
  bool ChainChecked = false;
  int32_t CheckedHead = 0;
  int32_t CheckedCount = 0;
};

// A block of the chain of record locks of a shared fileblock. No operation of
// this system adds record locks, so the chain stays empty.
struct IsamRecordLockBlock {
  int32_t RefNrs[4] = {};
  uint8_t Count = 0;
  IsamRecordLockBlock* Next = nullptr;
};

// The lock state of a fileblock opened for shared use.
struct IsamLockState {
  bool Locked = false;              // the write lock on the whole station table is held
  bool ReadLocked = false;          // the own slot's read lock held between calls
  bool TempReadLockHeld = false;    // the current call's guard holds the own slot's read lock
  bool NoLocking = false;           // no user number, and every lock and unlock is skipped
  bool RefreshAllPending = false;   // the whole fileblock must be re-read at the next lock
  bool PostAllPending = false;      // all files must be posted as changed at the next unlock
  uint16_t AnnouncedKeys = 0;       // bit k: key k's change posted before it (this write lock)
  int32_t TableLen = 0;             // station table length: SlotLen * (MaxUsers + 1)
  uint16_t SlotLen = 0;             // bytes per station slot: (KeyCount + 1) div 8 + 1
  uint16_t UserNr = 0;              // this station's number 1..MaxUsers, 0 = none
  uint32_t ChangesSeen = 0;         // synchronisations that met other stations' changes
  IsamRecordLockBlock RecordLocks;  // first block of the record-lock chain
};

// The record of one open fileblock.
struct IsamFileBlock {
  uint32_t Signature = 0;              // FileBlockSignature while open
  IsamFile DataFile;                   // the data file (DAT)
  IsamFile IndexFile;                  // the index file (IX); not opened when KeyCount is 0
  IsamFile DialogFile;                 // the dialog file (DIA), open only while it is in use
  int8_t KeyCount = 0;                 // index keys, 0..MaxKeys
  int32_t IndexRecordSize = 0;         // sum of the SlotSize of keys 1..KeyCount
  int32_t IndexRecordCount = 0;        // page records of the index file after record 0
  IsamKeyDesc** KeyDescs = nullptr;    // KeyCount + 1 descriptors; entry 0 is the data file
  bool Modified = false;               // changed since opened or last unlocked
  bool ReadOnly = false;               // opened read-only: changes are refused (10065)
  bool DialogActive = false;           // every change is journaled in the dialog file
  IsamLockState* LockState = nullptr;  // null when not opened shared
  bool ReplayPending = false;          // a failed replay left its records in the dialog file
  bool PrefetchRecords = true;         // BTNextKey asks for a leaf's records (BTPrefetchRecords)
};

// An entry of the list of open fileblocks, in the order of opening.
struct OpenFileBlockEntry {
  IsamFileBlock* FileBlock = nullptr;
  OpenFileBlockEntry* Next = nullptr;
};

static_assert(std::is_standard_layout_v<IsamKeyDesc> && std::is_trivially_copyable_v<IsamKeyDesc>);
static_assert(std::is_standard_layout_v<IsamLockState> &&
              std::is_trivially_copyable_v<IsamLockState>);
static_assert(std::is_standard_layout_v<IsamFileBlock> &&
              std::is_trivially_copyable_v<IsamFileBlock>);
// Heap requests are 16-bit sizes.
static_assert(sizeof(IsamFileBlock) <= 0xFFFF && sizeof(IsamKeyDesc) <= 0xFFFF &&
              sizeof(IsamLockState) <= 0xFFFF);
