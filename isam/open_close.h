// Opening and closing fileblocks, and the list of open fileblocks.
//
// The open sequence of BTOpenFileBlock (numbers as in open_close.cpp):
//
//    1. normalise the arguments (NoLocking implies ReadOnly, ReadOnly drops
//       UseDialog) and derive ShareOpen, GateLock and MayCreateDialog;
//    2. derive the file names; names that cutting made one file (a data file
//       that would also be the dialog or the index file) are refused with
//       9900, as a path DOS cannot take;
//    3. open the dialog file, creating it when it is needed and missing;
//    4. take the open gate (GateLock);
//    5. open the data and index files and load the headers (OpenDataAndIndex);
//    6. compute SlotLen and TableLen;
//    7. decide the DialogState (DialogCheck);
//    8. complete the fileblock record;
//    9. the lock state of a shared open;
//   10. replay a journal, write a fresh station table;
//   11. release the open gate;
//   12. without MayCreateDialog: close the dialog file, and delete it when
//       the open is writable and found one;
//   13. hand the fileblock to the caller, with its Signature.
//
// A failing step ends the open through OpenCleanup at its stage (OpenStage
// in open_close.cpp), which undoes what the open did so far:
//
//   stage            | reached after                    | undone by the clean-up
//   -----------------+----------------------------------+------------------------------
//   Begun            | (nothing open)                   | a dialog file this open created
//                    |                                  |   is deleted (not when shared on a
//                    |                                  |   network: other stations may
//                    |                                  |   have opened it since)
//   DialogOpened     | the dialog file is open (step 3) | + the dialog file is closed
//   GateTaken        | the open gate is taken (step 4)  | + the open gate is released
//   FileBlockLoaded  | the fileblock exists (step 5)    | + the fileblock is released
//   LockStateCreated | the lock state exists (step 9)   | + the user number and the lock
//                    |                                  |   state are released
//
// A shared open (Shared) gets its lock state at step 9 and, on a network
// and with locking, a user number (10306 when none is free). A dialog file
// that is new, empty or holds a journal is set up at step 10 under a single
// attempt on the slots of every other station (10355 when one of them is
// inside a call): the journal is replayed (a failed replay, 10180, fails the
// open and leaves the records) and a shared open writes a fresh station
// table with all ones for every other station. A private open with the
// dialog file then cuts it back to its first byte. Any lock conflict (10140)
// of an open shared on a network is reported as 10355.
//
// The close sequence of BTCloseFileBlock gives up a shared fileblock's write
// lock first (posting its changes; 10322 when that fails, the fileblock
// staying open), writes back what is in memory (private or without network,
// without the dialog file: every dirty page and key header, then the data
// header with UpdateMark 0), then gives back the user number, closes the
// files and releases the record; a failure before the files are closed
// leaves the fileblock open, one after it gives 10160 with the fileblock
// released all the same.
#pragma once

#include <cstdint>
#include <string_view>

#include "isam/fileblock.h"

// What the open finds in the dialog file.
enum DialogStateValue : uint8_t {
  DialogClean = 0,    // no dialog file, or one that holds a valid station table
  DialogEmpty = 1,    // the dialog file is empty (1 byte) or has just been created
  DialogPending = 2,  // the dialog file holds journal records to replay
};

// Appends fb to OpenFileBlocks (10100 when the heap has no entry for it).
// Starts from a clean status.
void RegisterFileBlock(IsamFileBlock* fb);
// Removes fb's entry from OpenFileBlocks; nothing when there is none.
// Starts from a clean status.
void UnregisterFileBlock(IsamFileBlock* fb);
// Whether fb is in OpenFileBlocks.
bool IsOpenFileBlock(const IsamFileBlock* fb);

// Opens the data file (and, with keys, the index file) of the base names,
// loads and checks every header and registers the new fileblock; fb
// receives it. On failure nothing of it stays open or allocated, and fb is
// not changed. Errors: 10100 (no heap), 10060 (more than 10 keys), 10122
// (record length below 21 or SlotCount below 0), 10030 (no heap for the
// descriptors), 10010 (the index file does not open, or the UpdateMark is
// set), 10120, 10121 (a page size), and those of the file requests.
void OpenDataAndIndex(IsamFileBlock*& fb, std::string_view DataBaseName,
                      std::string_view IndexBaseName,
                      bool DenyNone,   // open with deny-none sharing
                      bool ReadOnly);  // open for reading only

// Releases the fileblock as the close does in its last step: drops its page
// buffers, closes the index and data files, releases the descriptors, removes
// it from OpenFileBlocks, clears the Signature and releases the record. fb
// becomes null. Answers whether every close succeeded.
bool ReleaseFileBlock(IsamFileBlock*& fb);

// Closes every fileblock of Engine.OpenFileBlocks (BTExitIsam, the exit
// hook), reporting the first failure; a fileblock whose close failed stays
// in the list.
void CloseAllFileBlocks();
