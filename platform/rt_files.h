// The run-time file routines: text files read and written by lines, files
// of fixed-size records, and plain byte files, as the run-time library of
// the time offered them. The list builder's own files (the configuration,
// MAKEVANT.DAT, FILEAREA.DAT, the AREAn.BBS texts, the listing, the archive)
// go through these, never through host calls: they are built on the DOS file
// services of the service table (Services()), so name mapping, sharing modes,
// the critical-error path and fault injection apply to them.
//
// Every operation answers an I/O error number (IoOk = 0 on success); the
// program decides whether a failure stops it (RunError with the number) or
// is tested (a configuration file that does not open starts the setup
// screen).
//
// Life of a file object:
//
//     closed --Reset / Rewrite--> open --Close--> closed
//
// Operations on a closed file answer IoFileNotOpen. Reset and Rewrite on an
// open file close it first. The destructor closes an open file; unlike
// Close it does not write what a text file still holds in its buffer.
// The objects are neither copied nor moved: they own a DOS handle.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_types.h"

namespace platform {

// I/O error numbers, as the program's exit codes use them.
enum IoErrorNumber : uint16_t {
  IoOk = 0,
  // 1 .. 99: the DOS error code of the failed request, for example
  //   2 file not found, 3 path not found, 4 too many open files,
  //   5 access denied, 6 invalid handle, 12 invalid access code.
  IoReadPastEnd = 100,       // read past the end of a file: a record read short, no line left
  IoDiskFull = 101,          // a write that does not fit: the disk took fewer bytes
  IoFileNotAssigned = 102,   // no name was assigned before the file was opened
  IoFileNotOpen = 103,       // the file is not open
  IoNotOpenForInput = 104,   // a read on a text file opened by Rewrite
  IoNotOpenForOutput = 105,  // a write on a text file opened by Reset
  IoCriticalBase = 150,      // 150 + critical-error code: a critical error failed the request
  IoWriteProtected = 150,    //   disk is write-protected (critical code 0)
  IoDriveNotReady = 152,     //   drive not ready (critical code 2)
  IoHardwareFailure = 162,   //   general failure (critical code 12); also when the
                             //   extended error names no critical code
  IoSharingViolation = 163,  //   sharing violation (critical code 13)
  IoLockViolation = 164,     //   lock violation (critical code 14)
};

// The I/O error number of a DOS request's result: DosOk gives IoOk, a
// request that a critical-error handler failed (83) gives 150 + the critical
// code (the extended error code of function 59h minus 19), any other code
// stands as it is.
[[nodiscard]] uint16_t IoErrorOf(uint16_t dosResult);

constexpr uint16_t DefaultTextBuffer = 128;  // the buffer of a text file unless told otherwise
constexpr char CtrlZ = 0x1A;                 // ends a text file, as on DOS

// A text file of lines. Lines end with CR LF when written. When read, a
// line ends at CR LF, at a lone LF or at a lone CR; a Ctrl-Z ends the file,
// and so does the end of the data; the last line needs no line end.
class TextFile {
 public:
  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Names the file (a DOS name; the service table maps it). The empty name
  // is the standard input (Reset) or standard output (Rewrite) of the
  // program: the file then works on a duplicate of standard handle 0 or 1,
  // which Close closes, leaving the standard handle open.
  void Assign(std::string_view name);

  // Opens the file for reading (read-only, compatibility mode), with a
  // buffer of bufferSize bytes (0 counts as 1).
  [[nodiscard]] uint16_t Reset(uint16_t bufferSize = DefaultTextBuffer);
  // Creates the file for writing, an existing file of that name being
  // emptied, with a buffer of bufferSize bytes (0 counts as 1). Text goes to
  // the file in blocks of exactly bufferSize bytes as the buffer fills, and
  // the rest at Flush or Close.
  [[nodiscard]] uint16_t Rewrite(uint16_t bufferSize = DefaultTextBuffer);

  // Reads the next line into line, at most maxLength characters kept and the
  // rest of a longer line dropped. When no line is left (the end of the
  // data or a Ctrl-Z comes first), line is empty and the answer is
  // IoReadPastEnd; a caller that reads a fixed number of lines and accepts a
  // shorter file takes that as an empty line.
  [[nodiscard]] uint16_t ReadLine(std::string& line, std::size_t maxLength = 255);
  // True when no line is left, and when looking ahead failed (the next
  // ReadLine then answers the failure). False on a file not open for reading.
  [[nodiscard]] bool Eof();

  [[nodiscard]] uint16_t Write(std::string_view text);
  [[nodiscard]] uint16_t WriteLine(std::string_view text = {});  // text, then CR LF
  // Writes what the buffer holds.
  [[nodiscard]] uint16_t Flush();
  // Writes what the buffer holds and closes the file. The handle is closed
  // even when the write fails; the answer is the first failure.
  [[nodiscard]] uint16_t Close();

  bool IsOpen() const { return open_; }
  const std::string& Name() const { return name_; }

 private:
  enum class Mode { Input, Output };
  [[nodiscard]] uint16_t OpenWith(Mode mode, uint16_t bufferSize);
  // Makes at least one byte available; answers IoOk with atEnd set at the
  // end of the data or at a Ctrl-Z.
  [[nodiscard]] uint16_t Fill(bool& atEnd);
  void Discard();  // closes the handle, forgets the buffer

  std::string name_;
  bool assigned_ = false;
  bool open_ = false;
  Mode mode_ = Mode::Input;
  uint16_t handle_ = 0;
  std::vector<uint8_t> buffer_;
  std::size_t start_ = 0;  // input: next byte to read
  std::size_t end_ = 0;    // input: bytes in the buffer; output: bytes waiting
  bool ended_ = false;     // input: the end of the data or a Ctrl-Z was met
  bool skipLf_ = false;    // input: the last line ended with CR; an LF right after belongs to it
  uint16_t pendingError_ = IoOk;  // input: a failure met by Eof, answered by the next ReadLine
};

// A file of fixed-size records. Record n lies at n * record size.
class RecordFile {
 public:
  RecordFile() = default;
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  void Assign(std::string_view name);

  // Opens an existing file with the access byte (AccessReadOnly |
  // ShareDenyNone for the BBS's own files, which others write meanwhile) as
  // a file of records of recordSize bytes (0 counts as 1), positioned at
  // record 0.
  [[nodiscard]] uint16_t Reset(uint8_t access, uint16_t recordSize);

  // Positions the file at record n. A record number outside the file's
  // reach (negative, or beyond 2 GiB) is accepted here and makes the next
  // Read answer IoReadPastEnd, as a record beyond the end does.
  [[nodiscard]] uint16_t Seek(int32_t recordNumber);
  // Reads one record into the first recordSize bytes of record (the size
  // given to Reset) and moves on to the next. A short read (the record lies
  // beyond the end of the file, or the file ends inside it) answers
  // IoReadPastEnd.
  // REQUIRES: record.size() >= recordSize; a smaller buffer reads nothing
  // and answers DosInvalidData.
  [[nodiscard]] uint16_t Read(std::span<uint8_t> record);
  // The number of whole records in the file; the position stays.
  [[nodiscard]] uint16_t FileSize(uint32_t& records);
  // The file's time stamp (function 5700h).
  [[nodiscard]] uint16_t GetTime(FileStamp& stamp);
  [[nodiscard]] uint16_t Close();

  bool IsOpen() const { return open_; }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  bool assigned_ = false;
  bool open_ = false;
  uint16_t handle_ = 0;
  uint16_t recordSize_ = 1;
  bool unreachable_ = false;  // the last Seek named a record outside the file's reach
};

// A file of bytes: a record file with records of one byte. FileSize gives
// the size in bytes.
class ByteFile : public RecordFile {
 public:
  [[nodiscard]] uint16_t Reset(uint8_t access) { return RecordFile::Reset(access, 1); }
};

// Deletes the file of that DOS name; a name that leads to anything but a
// file (a directory, a device) is refused with 5.
[[nodiscard]] uint16_t EraseFile(std::string_view name);

// Gives the file oldName the name newName; a file of the new name is
// replaced in one step (Platform::Rename).
[[nodiscard]] uint16_t RenameFile(std::string_view oldName, std::string_view newName);

// The attributes of the file or directory of that DOS name (function 4300h);
// AttributeDevice for a name that leads to neither.
[[nodiscard]] uint16_t GetFileAttributes(std::string_view name, uint16_t& attributes);

}  // namespace platform
