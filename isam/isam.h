// The ISAM engine's public interface: fileblocks of one data file of
// fixed-length records, one index file of up to 10 B-tree keys over them and
// one dialog file (undo journal and, on a network, the station table).
//
// Every operation reports only through IsamOK and IsamError: it starts from a
// clean status and leaves the number of its first failure. The caller tests
// IsamOK after each call. No exception ever leaves an engine operation.
//
// The engine makes its operating-system requests through the platform service
// table (platform::Services()) and allocates only from its heap.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/len_string.h"

struct IsamFileBlock;  // the record of one open fileblock (isam/fileblock.h)

using IsamKeyStr = LenString<30>;  // a key text: at most 30 characters

// ---- Status -----------------------------------------------------------------

extern bool IsamOK;            // true after a successful operation
extern int16_t IsamError;      // 0 after success, else one of the numbers below
extern uint16_t IsamDosError;  // first DOS (or NetWare) result code since the last reset, 0 = none
extern uint16_t IsamDosFunc;   // function word (AX) of that request, or of the latest one

// Network types given to BTInitIsam.
enum : uint8_t {
  NetNone = 0,     // no network
  NetNetWare = 1,  // NetWare physical-record locks
  NetDos = 2,      // DOS record locks
};

// The KeepFree flag of BTInitIsam: the pool takes no more than 8 heap buffers.
constexpr int32_t MinimalPool = 0x40000000;

// ---- Error numbers (IsamError) ------------------------------------------------
// 10122, 10131, 10132, 10190..10193 and 10447 are this engine's own: damage
// met in a fileblock's files, record numbers and buffers that cannot be
// served, and a page buffer in expanded memory that could not be reached.
// clang-format off
enum IsamErrorCode : int16_t {
  IsamPathNotFound = 9900,          // path not found (DOS 3): create, delete, open
  IsamTooManyFiles = 9901,          // too many open files (DOS 4): create, open
  IsamFileNotFound = 9903,          // file not found (DOS 2): delete, open
  IsamInvalidHandle = 9904,         // invalid handle (DOS 6): close, seek, size, read, write, commit
  IsamInvalidAccess = 9908,         // invalid access code (DOS 12): open
  IsamPoolTooSmall = 10000,         // fewer than 8 page buffers could be set up
  IsamAddReplayed = 10003,          // BTAddKey failed; the dialog file was replayed, index as before
  IsamDeleteReplayed = 10004,       // BTDeleteKey failed; the dialog file was replayed, index as before
  IsamIndexNotOpen = 10010,         // index file does not open, or the data header's update mark is set
  IsamNoMemKeyDescs = 10030,        // not enough memory for the key descriptors
  IsamTooManyKeys = 10060,          // the data header names more than 10 keys
  IsamReadOnlyChange = 10065,       // modifying operation on a fileblock opened read-only
  IsamShortRead = 10070,            // a read delivered fewer bytes than asked for
  IsamShortWrite = 10075,           // a write took fewer bytes than given (disk full)
  IsamNotOpen = 10080,              // the fileblock is not in the list of open fileblocks
  IsamNoMemFileBlock = 10100,       // not enough memory for the fileblock record or its list entry
  IsamDriveNotReady = 10110,        // drive not ready
  IsamBadPageSize = 10120,          // a key's page size is not 62 * (L + 9) + 6
  IsamBadKeyLength = 10121,         // the key length given by a page size lies outside 1 .. 30
  IsamHeaderDamaged = 10122,        // damaged header: record length below 21, SlotCount below 0, layout changed while open
  IsamKeyTooLong = 10125,           // key text longer than the key's length
  IsamRecordZero = 10130,           // record number 0 given to BTPutRec
  IsamRecordNrRange = 10131,        // record number whose slot no file can hold (negative, or past 2 GB)
  IsamRecordBufferSmall = 10132,    // the caller's buffer is shorter than the record length
  IsamDosFailure = 10140,           // any other DOS error, or refused because of another station's lock
  IsamCommitFailed = 10150,         // a file of a network-shared fileblock could not be committed
  IsamCloseFailed = 10160,          // a step of closing failed after the locks were released
  IsamBadKeyNr = 10164,             // key number outside 1 .. KeyCount
  IsamFreeChainDamaged = 10170,     // damaged free chain: head or link out of range, a loop, or a
                                    // FreeCount other than the number of slots on the chain
  IsamReplayFailed = 10180,         // the dialog file could not be replayed
  IsamPageDamaged = 10190,          // damaged index page: entry count above 62, or a key text longer than the key
  IsamPageNrDamaged = 10191,        // a page number outside 1 .. the key's SlotCount, or past 2 GB
  IsamTreeTooDeep = 10192,          // a key's tree is deeper than 8 levels
  IsamTreeLinksDamaged = 10193,     // damaged tree links: a page leads back to a page on its own
                                    // path (a cycle), or the walk met an entry that does not follow
                                    // the one it returned last (pages shared by several parents)
  IsamReadAroundLock = 10205,       // record read in spite of another station's lock; first 4 bytes not read
  IsamEntryNotFound = 10220,        // entry not found (BTDeleteKey)
  IsamEntryPresent = 10230,         // entry already present (BTAddKey)
  IsamNoMoreKeys = 10250,           // no further entry in the key (BTNextKey)
  IsamPositionLost = 10255,         // sequential position lost and re-searching not allowed
  IsamNoUserNr = 10306,             // no free user number in the station table
  IsamNetSetupFailed = 10310,       // the network set-up failed
  IsamNetEndFailed = 10315,         // the network shut-down failed
  IsamUnlockOnClose = 10322,        // the fileblock's locks could not be released (close)
  IsamRecUnlockOnClose = 10323,     // record locks could not be released (close)
  IsamTableLockFailed = 10330,      // the lock on the station table could not be obtained
  IsamUnlockFailed = 10340,         // a fileblock lock could not be released
  IsamReadUnlockFailed = 10341,     // the temporary read lock or the user number could not be released
  IsamGateUnlockFailed = 10342,     // the open gate could not be released
  IsamRecUnlockFailed = 10345,      // a record lock could not be released
  IsamOpenLockFailed = 10355,       // a lock on the dialog file needed for opening could not be obtained
  IsamNoMemLockState = 10356,       // not enough memory for the lock state
  IsamLockConflict = 10397,         // lock conflict (10140) on a read-only or shared fileblock
  IsamNotLocked = 10398,            // the operation needs the fileblock locked by BTLockAllOpenFileBlocks
  IsamReadLockFailed = 10399,       // the temporary read lock could not be obtained (another station's lock)
  IsamReplayReadOnly = 10430,       // replay asked for on a fileblock opened read-only
  IsamDialogReadOnly = 10440,       // the dialog file would have to be created, set up or replayed, read-only open
  IsamNoFileBlock = 10445,          // null reference or wrong signature: not an open fileblock
  IsamBusy = 10446,                 // the engine is busy with another operation
  IsamEmsFailed = 10447,            // a page buffer in expanded memory could not be mapped (an EMSHeap error let pass)
  IsamAlreadyInit = 10450,          // BTInitIsam while the engine is ready
  IsamNotInit = 10455,              // the engine is not initialised
};
// clang-format on

// ---- Engine -------------------------------------------------------------------

// Runs the engine module's start-up: calibrates the millisecond wait, installs
// the drive-not-ready critical-error handler and puts the engine's exit hook in
// front of the program's exit procedures. Called once, after the platform
// service table is filled and before any other engine operation.
void StartIsamModule();

// Brings the engine up. Answers, in its high 16 bits, the number of page
// buffers placed in expanded memory and in its low 16 bits the number placed
// in the heap; 0 when refused. Buffers go into expanded memory only while
// the EMSHeap is active (it takes its memory at program start when a manager
// is present); every call then gives its caller the page frame back as it
// found it. When the manager refuses to put it back (an EMSHeap error whose
// hook lets the program go on), the frame shows the engine's pages until
// the end of the next call, which puts the caller's mapping back.
int32_t BTInitIsam(uint8_t NetType,       // NetNone, NetNetWare or NetDos
                   int32_t KeepFree,      // heap bytes to leave free, plus MinimalPool
                   uint16_t EmsBuffers);  // most page buffers to place in expanded memory
// Closes every open fileblock and shuts the engine down. Refused with
// 10446 while another call is in progress (from an EMSHeap error hook).
void BTExitIsam();

// ---- Fileblocks -------------------------------------------------------------

// Opens the fileblock `name` (data file name.DAT, index file name.IX, dialog
// file name.DIA; "A;B" puts the index under base B). On success fb designates
// the open fileblock; on failure fb is unchanged and nothing stays open.
void BTOpenFileBlock(IsamFileBlock*& fb,
                     std::string_view name,  // at most 192 characters are used
                     bool ReadOnly,          // refuse changes; open files read-only
                     bool NoLocking,         // read-only use without locks (implies ReadOnly)
                     bool UseDialog,         // journal changes in the dialog file
                     bool Shared);           // open for use by several stations
// Writes back what is in memory and closes the fileblock; on success fb is null.
void BTCloseFileBlock(IsamFileBlock*& fb);

// Takes (releases) the write lock of every open shared fileblock. A lasting
// read lock (BTReadLockFileBlock) is given up first.
void BTLockAllOpenFileBlocks();
void BTUnlockAllOpenFileBlocks();

// Takes the read lock on this station's own slot of a shared fileblock and
// keeps it across engine calls, so that a run of reading calls needs no
// lock of its own each: what other stations changed is learnt here, once,
// and none of them can change the fileblock until BTReadUnlockFileBlock.
// While it is held, every writer of every other station waits (up to its
// 3072 ms), so a caller holds it only for a short run of calls, never
// while it writes its own output or waits, and gives it up between runs.
// 10399 when another station's lock keeps it away for the read lock's
// 768 ms. Nothing on a fileblock not opened shared, opened with NoLocking,
// locked by BTLockAllOpenFileBlocks or read-locked already. The close and
// BTLockAllOpenFileBlocks give it up.
void BTReadLockFileBlock(IsamFileBlock* fb);
// Gives the lasting read lock back (10341 when that fails: it stays held).
// Nothing when none is held.
void BTReadUnlockFileBlock(IsamFileBlock* fb);
// How many of this station's locks on a shared fileblock (its read locks,
// lasting or for one call, and its write locks) have met changes that other
// stations made since the lock before (the station table's notification),
// counted from the open; 0 on a fileblock not opened shared. A caller that
// reads in runs under BTReadLockFileBlock compares it from run to run and so
// learns that writers are at work.
uint32_t BTChangesSeen(IsamFileBlock* fb);

// ---- Records ------------------------------------------------------------------

// The record length the data file declares (SlotSize of the data header); 0
// when the call fails.
int32_t BTRecordLength(IsamFileBlock* fb);

// Reads record RefNr into dest, which must hold the record length.
void BTGetRec(IsamFileBlock* fb, int32_t RefNr, std::span<uint8_t> dest, bool SkipLock);
// Reads record RefNr without any lock; reads around another station's lock
// (10205: the first 4 bytes of dest were not read).
void BTGetRecNoLock(IsamFileBlock* fb, int32_t RefNr, std::span<uint8_t> dest);
// Writes the record length's bytes of source over record RefNr.
void BTPutRec(IsamFileBlock* fb, int32_t RefNr, std::span<const uint8_t> source, bool SkipLock);

// ---- Keys ---------------------------------------------------------------------

// The number of entries in key KeyNr; 0 when the call fails.
int32_t BTUsedKeys(IsamFileBlock* fb, int16_t KeyNr);
// Sets the key's sequential position before its first entry.
void BTClearKey(IsamFileBlock* fb, int16_t KeyNr);
// Steps to the next entry: RefNr and KeyText receive it. 10250 past the last
// entry; the call after that returns the first entry again. The caller passes
// the values of the last call back unchanged (a lost position is found again
// from them).
void BTNextKey(IsamFileBlock* fb, int16_t KeyNr, int32_t& RefNr, IsamKeyStr& KeyText);
// Finds the first entry at or after KeyText (in a key with duplicates, among
// entries of that very text, the first whose RefNr is at or above RefNr):
// RefNr and KeyText receive it, and BTNextKey goes on behind it. 10250 when
// every entry lies before it; the position is then past the last entry.
void BTSearchKey(IsamFileBlock* fb, int16_t KeyNr, int32_t& RefNr, IsamKeyStr& KeyText);
// Whether BTNextKey, at the first entry of a leaf page, tells the host that
// the records of the leaf's entries will be read soon (PrefetchRead), so that
// a walk reading every entry's record fetches them together: on after the
// open. A walk that reads only some of the records switches it off. Any key
// of the fileblock; only the host's caches are touched.
void BTPrefetchRecords(IsamFileBlock* fb, bool On);
// Inserts (KeyText, RefNr) into key KeyNr; the text is cut to 30 characters.
void BTAddKey(IsamFileBlock* fb, int16_t KeyNr, int32_t RefNr, std::string_view KeyText);
// Removes the entry (KeyText, RefNr) from key KeyNr (without duplicates, the
// entry with that text, whatever its RefNr).
void BTDeleteKey(IsamFileBlock* fb, int16_t KeyNr, int32_t RefNr, std::string_view KeyText);
