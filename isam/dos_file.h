// The engine's own file layer: DOS file requests on IsamFile records.
//
// Each operation issues one DOS request (or a short, fixed series) through the
// platform service table and reports through IsamOK / IsamError; on success
// the status is left untouched, so a series of calls reports its first
// failure. Every request follows the same order:
//
//   1. IsamDosFunc := the request's function word (AX), unless a DOS error
//      was already captured in IsamDosError (NoteDosRequest, status.h);
//   2. the request;
//   3. CheckCritical: a drive-not-ready (10110) or lock violation (10140)
//      marked by the critical-error handlers wins, and the request's own
//      result is not examined;
//   4. on a DOS error: IsamDosError := the code (first one only,
//      NoteDosError), IsamOK := false, IsamError := the number of the table
//      below.
//
// DOS error -> IsamError, per request kind ("other" covers every code not named):
//
//   request       | 2    | 3    | 4    | 6    | 12   | other
//   --------------+------+------+------+------+------+------
//   create        | 10140| 9900 | 9901 | 10140| 10140| 10140
//   open          | 9903 | 9900 | 9901 | 10140| 9908 | 10140
//   close         | 10140| 10140| 10140| 9904 | 10140| 10140
//   delete        | 9903 | 9900 | 10140| 10140| 10140| 10140
//   seek, size    | 10140| 10140| 10140| 9904 | 10140| 10140
//   read, write   | 10140| 10140| 10140| 9904 | 10140| 10140
//
// Lengths of one request are 16-bit; positioned transfers of any 32-bit
// length go in pieces of TransferPiece bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "isam/fileblock.h"

// Largest piece of a positioned transfer: the largest multiple of 16 below 65536.
constexpr uint32_t TransferPiece = 0xFFF0;
// The zero block of ZeroFill.
constexpr uint32_t ZeroFillBlock = 1536;

// DOS error kinds of the table above.
enum class IsamRequest : uint8_t { Create, Open, Close, Delete, Seek, ReadWrite };

// The IsamError a DOS error code of the request kind turns into.
int16_t IsamErrorOfDos(IsamRequest request, uint16_t dosError);

// Copies name, cut to its first 64 characters, into F.Name and sets F.Handle
// to NoHandle. No request; the status is not touched.
void AssignName(IsamFile& F, std::string_view name);

// 3Ch: creates (or empties) F.Name, open for reading and writing.
void CreateFile(IsamFile& F);
// 3Dh: opens F.Name, read-only or read-write, not inherited by child programs,
// in deny-none sharing when DenyNone, else in compatibility mode.
void OpenFile(IsamFile& F, bool DenyNone, bool ReadOnly);
// 3Eh: closes F; F.Handle := NoHandle on success.
void CloseFile(IsamFile& F);
// 41h: deletes F.Name.
void DeleteFile(IsamFile& F);
// 4200h: moves the file pointer to Pos.
void SeekFile(IsamFile& F, int32_t Pos);
// 4202h: Size := the file's length; the file pointer is left at the end.
// After a failure Size has no meaning.
void FileSizeOf(IsamFile& F, int32_t& Size);

// 3Fh: one read of Buffer.size() bytes (at most 65535 are asked for in one
// request); Got receives the number delivered.
void ReadBlock(IsamFile& F, std::span<uint8_t> Buffer, uint16_t& Got);
// ReadBlock, and 10070 when fewer bytes came than asked for.
void ReadExact(IsamFile& F, std::span<uint8_t> Buffer);
// 40h: one write of Buffer.size() bytes (at most 65535 in one request); 10075
// when fewer were taken. A write of 0 bytes sets the file's length to the
// current position.
void WriteBlock(IsamFile& F, std::span<const uint8_t> Buffer);

// Seek to Pos, then read (write) the whole buffer in pieces of TransferPiece
// bytes and one last piece (one request even when it is 0 bytes or exactly
// TransferPiece). Stops at the first failing piece; earlier pieces stay
// transferred. WriteAt of 0 bytes sets the file's length to Pos.
void ReadAt(IsamFile& F, int32_t Pos, std::span<uint8_t> Buffer);
void WriteAt(IsamFile& F, int32_t Pos, std::span<const uint8_t> Buffer);

// A hint that Count bytes at Pos of F will be read soon, so that the host
// can bring them closer first (it does for a file it reads through a
// mapping). No request; the status and IsamDosError/IsamDosFunc stay as
// they are.
void PrefetchAt(const IsamFile& F, int32_t Pos, int32_t Count);

// Writes Count zero bytes from Pos on, in blocks of ZeroFillBlock bytes; a
// Count of 0 is one write of 0 bytes (which sets the length to Pos). A
// negative Count is refused with 10140 without a request.
void ZeroFill(IsamFile& F, int32_t Pos, int32_t Count);

// Makes DOS write F's buffers to disk and update its directory entry:
//   - the commit request (68h) while CommitAvailable (DOS 3.30 or later);
//   - else (or when it fails) a duplicate handle closed again at once;
//   - when no duplicate can be made: 10150 if InNet, else close and reopen
//     (read-write, compatibility mode, file pointer at the start).
// Done receives true when F stayed open, false when it was closed and
// reopened (or could not be committed).
void CommitFile(IsamFile& F,
                bool& Done,   // receives: F stayed open without reopening
                bool InNet);  // the fileblock is shared on a network

// 440Bh: DOS sharing retry count and pause. Answers whether DOS accepted it.
// Touches only IsamDosError / IsamDosFunc.
bool SetSharingRetry(uint16_t Retries, uint16_t Pause);

// Turns a condition marked by the critical-error handlers into the status
// (DriveNotReadyFlag: 10110, else LockViolationFlag: 10140) and clears the
// flags. Answers whether it reported a failure.
bool CheckCritical();
