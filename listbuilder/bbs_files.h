// The BBS's own data files as the list builder reads them: the setup record of
// MAKEVANT.DAT, the file-area records of FILEAREA.DAT, the names of the
// per-area header texts, and the record and date key of the file database
// (the fileblock "zentorix"). The BBS software writes all of them; the list
// builder only reads them, except that the freshen step rewrites the size,
// date and time of one file record.
//
// Numbers are little-endian, signed ones two's complement. A text field is a
// LenString: one length byte, then room for its characters. Offsets are bytes
// from the start of the record; every other byte is ignored on reading and
// left as it is on writing.
//
// BbsSetupRecord, MAKEVANT.DAT, records of 4474 bytes (the first one is read):
//   Offset Size Field
//     38    61  InOperationSince  LenString, at most 60 characters
//     99    31  BbsName           LenString(30)
//    130   256  DataDirectory     LenString(255); the run uses its first 67
//    687     1  NetworkType       unsigned byte, 0 = no network
//
// FileAreaRecord, FILEAREA.DAT, records of 119 bytes; index k = area k + 1:
//   Offset Size Field
//      0    31  AreaName          LenString(30)
//     31    88  AreaPath          LenString(87), ends in a backslash; the run uses 67
//
// FileRecord, a data record of the fileblock, at most 316 bytes long:
//   Offset Size Field
//      0     4  (held by the engine's record management)
//      4     4  FileSize          signed 32-bit, bytes
//      8    13  FileName          LenString(12)
//     21    15  PMarkerText       LenString(14)
//     36     2  FileDate          DayNumber
//     38     4  FileTime          signed 32-bit, seconds since midnight
//     42     2  LastAccessDate    DayNumber
//     78    78  Description       LenString(77)
//    156     1  FileFlags         bit 2 (04h): the F marker of the listing
//    158     2  DownloadCount     unsigned 16-bit
//    162     2  AreaNumber        unsigned 16-bit, 1 = the first file area
//
// Key 3, the FileDateKey, is the 11-character text
//   PackKeyText(WordKeyText(AreaNumber)) + PackKeyText(WordKeyText(FileDate))
//   + PackKeyText(LongKeyText(FileTime)),
// which orders the records by area, then date, then time.
//
// Decoding never reads outside the image it is given, nor past a record's
// declared length: a field that lies beyond them reads as 0 or empty, and a
// length byte above the room its field has left reads as that room.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "isam/isam.h"
#include "listbuilder/dates_keys.h"
#include "platform/len_string.h"
#include "platform/rt_files.h"

namespace listbuilder {

constexpr std::size_t SetupRecordSize = 4474;
constexpr std::size_t AreaRecordSize = 119;
constexpr std::size_t MaxFileRecordLength = 316;  // the longest file record supported
constexpr std::size_t FileRecordFieldsEnd = 164;  // the named fields lie in bytes 0 .. 163
constexpr std::size_t UsedPathLength = 67;        // DataDirectory and AreaPath are cut to this
constexpr uint8_t FileFlagFMark = 0x04;           // FileFlags bit 2: the F marker

struct BbsSetupRecord {
  LenString<60> InOperationSince;
  LenString<30> BbsName;
  LenString<255> DataDirectory;
  uint8_t NetworkType = 0;
};

struct FileAreaRecord {
  LenString<30> AreaName;
  LenString<87> AreaPath;
};

struct FileRecord {
  int32_t FileSize = 0;
  LenString<12> FileName;
  LenString<14> PMarkerText;
  DayNumber FileDate = 0;
  int32_t FileTime = 0;
  DayNumber LastAccessDate = 0;
  LenString<77> Description;
  uint8_t FileFlags = 0;
  uint16_t DownloadCount = 0;
  uint16_t AreaNumber = 0;
};

// The buffer that holds one file record as the engine reads it.
using FileRecordBuffer = std::array<uint8_t, MaxFileRecordLength>;

// ---- Byte images ---------------------------------------------------------------

// Decodes the fields from `image` (normally SetupRecordSize bytes; a shorter
// image gives empty or 0 fields for what lies beyond it).
BbsSetupRecord DecodeSetupRecord(std::span<const uint8_t> image);
// Writes the fields into the image; bytes not named stay as they are. Fields
// beyond the end of `image` are not written.
void EncodeSetupRecord(const BbsSetupRecord& record, std::span<uint8_t> image);

FileAreaRecord DecodeAreaRecord(std::span<const uint8_t> image);
void EncodeAreaRecord(const FileAreaRecord& record, std::span<uint8_t> image);

// Decodes the record held in the first `recordLength` bytes of `buffer`
// (fewer when the buffer is shorter).
FileRecord DecodeFileRecord(std::span<const uint8_t> buffer, std::size_t recordLength);
// Writes every named field that lies within `record` (the record's bytes).
void EncodeFileRecord(const FileRecord& fields, std::span<uint8_t> record);
// The freshen step's change: size, date and time; nothing else is touched.
void StoreFreshenedValues(std::span<uint8_t> record, int32_t fileSize, DayNumber fileDate,
                          int32_t fileTime);

// ---- Reading the files --------------------------------------------------------------
// Each answers an I/O error number (platform::IoOk on success).

// The names of the two files in SetupDataPath: setupDataPath + "MAKEVANT.DAT"
// and setupDataPath + "filearea.dat".
std::string SetupFilePath(std::string_view setupDataPath);
std::string AreaFilePath(std::string_view setupDataPath);

// Opens setupDataPath + "MAKEVANT.DAT" read-only, others free to read and
// write, reads its first record and closes it. A file shorter than one
// record answers IoReadPastEnd.
[[nodiscard]] uint16_t LoadSetupRecord(std::string_view setupDataPath, BbsSetupRecord& setup);

// Opens setupDataPath + "filearea.dat" read-only, others free to read and
// write, as a file of 119-byte records. It stays open through the walk and
// the compression step.
[[nodiscard]] uint16_t OpenAreaFile(std::string_view setupDataPath, platform::RecordFile& areas);

// Reads the record of file area n (index n - 1). Area 0 and areas beyond the
// end of the file have no record: IoReadPastEnd, `area` unchanged.
[[nodiscard]] uint16_t ReadAreaRecord(platform::RecordFile& areas, uint16_t areaNumber,
                                      FileAreaRecord& area);

// ---- Names and keys --------------------------------------------------------------

// "AREA" + the area number in decimal + ".BBS": area 7 gives AREA7.BBS.
std::string AreaHeaderFileName(uint16_t areaNumber);

// The directory of the file database: the first 67 characters of DataDirectory.
std::string DataDirectoryPath(const BbsSetupRecord& setup);
// The fileblock name given to the engine: DataDirectoryPath + "zentorix".
std::string FileBlockPath(const BbsSetupRecord& setup);

// The 11-character key 3 text of a record with these values.
IsamKeyStr BuildFileDateKey(uint16_t areaNumber, DayNumber fileDate, int32_t fileTime);

}  // namespace listbuilder
