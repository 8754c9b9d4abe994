#include "isam/dos_file.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "isam/engine_state.h"
#include "isam/status.h"
#include "platform/platform.h"

using platform::Services;

namespace {

// Function words (AX) of the requests, recorded in IsamDosFunc.
enum : uint16_t {
  FuncCreate = 0x3C00,
  FuncOpen = 0x3D00,  // plus the access byte
  FuncClose = 0x3E00,
  FuncRead = 0x3F00,
  FuncWrite = 0x4000,
  FuncDelete = 0x4100,
  FuncSeekStart = 0x4200,
  FuncSeekEnd = 0x4202,
  FuncDuplicate = 0x4500,
  FuncCommit = 0x6800,
  FuncSharingRetry = 0x440B,
};

// Largest count of one DOS request.
constexpr size_t LargestRequest = 0xFFFF;

// Records a failed request: the first DOS error, and the status.
void FailRequest(IsamRequest kind, uint16_t dosError) {
  NoteDosError(dosError);
  Fail(IsamErrorOfDos(kind, dosError));
}

// What every request does after it is made (it notes its function before,
// NoteDosRequest): a critical error the handlers marked fails it, else its
// DOS error does. Answers whether the request succeeded.
bool Examine(IsamRequest kind, uint16_t result) {
  // The service call is an argument of Examine, so it has already run here and the flags tested
  // are those its handlers may have set.
  if (CheckCritical()) return false;
  if (result != platform::DosOk) {
    FailRequest(kind, result);
    return false;
  }
  return true;
}

bool Seek(IsamFile& F, int32_t Pos) {
  NoteDosRequest(FuncSeekStart);
  uint32_t position = 0;
  return Examine(IsamRequest::Seek,
                 Services().Seek(F.Handle, platform::SeekFromStart, Pos, position));
}

bool Close(IsamFile& F) {
  NoteDosRequest(FuncClose);
  if (!Examine(IsamRequest::Close, Services().Close(F.Handle))) return false;
  F.Handle = NoHandle;
  return true;
}

bool Open(IsamFile& F, bool DenyNone, bool ReadOnly) {
  const uint8_t access = static_cast<uint8_t>(
      (ReadOnly ? platform::AccessReadOnly : platform::AccessReadWrite) | platform::NoInherit |
      (DenyNone ? platform::ShareDenyNone : platform::ShareCompatibility));
  NoteDosRequest(static_cast<uint16_t>(FuncOpen | access));
  uint16_t handle = NoHandle;
  if (!Examine(IsamRequest::Open, Services().Open(F.Name, access, handle))) return false;
  F.Handle = handle;
  return true;
}

// One read; answers whether the request succeeded (a short read succeeds).
bool Read(IsamFile& F, std::span<uint8_t> Buffer, uint16_t& Got) {
  const auto count = static_cast<uint16_t>(std::min(Buffer.size(), LargestRequest));
  NoteDosRequest(FuncRead);
  uint16_t got = 0;
  if (!Examine(IsamRequest::ReadWrite, Services().Read(F.Handle, Buffer.data(), count, got))) {
    return false;
  }
  Got = std::min(got, count);
  return true;
}

bool ReadAll(IsamFile& F, std::span<uint8_t> Buffer) {
  uint16_t got = 0;
  if (!Read(F, Buffer, got)) return false;
  // A buffer above 65535 bytes ends here even after a full read, since one request cannot fill it;
  // longer ones have to go through ReadAt.
  if (got < Buffer.size()) {
    Fail(IsamShortRead);
    return false;
  }
  return true;
}

bool WriteAll(IsamFile& F, std::span<const uint8_t> Buffer) {
  const auto count = static_cast<uint16_t>(std::min(Buffer.size(), LargestRequest));
  NoteDosRequest(FuncWrite);
  uint16_t taken = 0;
  if (!Examine(IsamRequest::ReadWrite, Services().Write(F.Handle, Buffer.data(), count, taken))) {
    return false;
  }
  if (taken < Buffer.size()) {
    Fail(IsamShortWrite);
    return false;
  }
  return true;
}

// Seek, then the buffer in pieces of TransferPiece bytes and one last piece.
template <typename Byte, typename Transfer>
void TransferAt(IsamFile& F, int32_t Pos, std::span<Byte> Buffer, Transfer transfer) {
  if (!Seek(F, Pos)) return;
  // The test is > and not >=, so the last piece is empty only for an empty buffer; an empty final
  // write would cut the file at that point. 140000 bytes go as 65520, 65520 and 8960. The file
  // pointer advances with each piece, so one seek is enough.
  while (Buffer.size() > TransferPiece) {
    if (!transfer(F, Buffer.first(TransferPiece))) return;
    Buffer = Buffer.subspan(TransferPiece);
  }
  transfer(F, Buffer);
}

}  // namespace

int16_t IsamErrorOfDos(IsamRequest request, uint16_t dosError) {
  using namespace platform;
  switch (request) {
    case IsamRequest::Create:
      if (dosError == DosPathNotFound) return IsamPathNotFound;
      if (dosError == DosTooManyOpenFiles) return IsamTooManyFiles;
      break;
    case IsamRequest::Open:
      if (dosError == DosFileNotFound) return IsamFileNotFound;
      if (dosError == DosPathNotFound) return IsamPathNotFound;
      if (dosError == DosTooManyOpenFiles) return IsamTooManyFiles;
      if (dosError == DosInvalidAccessCode) return IsamInvalidAccess;
      break;
    case IsamRequest::Delete:
      if (dosError == DosFileNotFound) return IsamFileNotFound;
      if (dosError == DosPathNotFound) return IsamPathNotFound;
      break;
    case IsamRequest::Close:
    case IsamRequest::Seek:
    case IsamRequest::ReadWrite:
      if (dosError == DosInvalidHandle) return IsamInvalidHandle;
      break;
  }
  return IsamDosFailure;
}

void AssignName(IsamFile& F, std::string_view name) {
  // A name of 70 characters is cut to 64 and its terminator lands at index 64, so F.Name needs
  // room for IsamNameLength + 1 characters.
  const size_t length = std::min<size_t>(name.size(), IsamNameLength);
  std::memcpy(F.Name, name.data(), length);
  F.Name[length] = '\0';
  // The old handle is forgotten, not closed: a file still open in F must be closed first.
  F.Handle = NoHandle;
}

void CreateFile(IsamFile& F) {
  constexpr uint16_t NormalAttributes = 0;
  NoteDosRequest(FuncCreate);
  uint16_t handle = NoHandle;
  if (Examine(IsamRequest::Create, Services().Create(F.Name, NormalAttributes, handle))) {
    F.Handle = handle;
  }
}

void OpenFile(IsamFile& F, bool DenyNone, bool ReadOnly) {
  Open(F, DenyNone, ReadOnly);
}

void CloseFile(IsamFile& F) {
  Close(F);
}

void DeleteFile(IsamFile& F) {
  NoteDosRequest(FuncDelete);
  Examine(IsamRequest::Delete, Services().Delete(F.Name));
}

void SeekFile(IsamFile& F, int32_t Pos) {
  Seek(F, Pos);
}

void FileSizeOf(IsamFile& F, int32_t& Size) {
  NoteDosRequest(FuncSeekEnd);
  uint32_t position = 0;
  if (Examine(IsamRequest::Seek, Services().Seek(F.Handle, platform::SeekFromEnd, 0, position))) {
    Size = static_cast<int32_t>(position);
  }
}

void ReadBlock(IsamFile& F, std::span<uint8_t> Buffer, uint16_t& Got) {
  Read(F, Buffer, Got);
}

void ReadExact(IsamFile& F, std::span<uint8_t> Buffer) {
  ReadAll(F, Buffer);
}

void WriteBlock(IsamFile& F, std::span<const uint8_t> Buffer) {
  WriteAll(F, Buffer);
}

void ReadAt(IsamFile& F, int32_t Pos, std::span<uint8_t> Buffer) {
  TransferAt(F, Pos, Buffer, ReadAll);
}

void WriteAt(IsamFile& F, int32_t Pos, std::span<const uint8_t> Buffer) {
  TransferAt(F, Pos, Buffer, WriteAll);
}

void PrefetchAt(const IsamFile& F, int32_t Pos, int32_t Count) {
  // Being only a hint, a bad range is ignored without a status; cast to unsigned, -1 would become
  // 4294967295.
  if (Pos < 0 || Count <= 0) return;
  Services().PrefetchRead(F.Handle, static_cast<uint32_t>(Pos), static_cast<uint32_t>(Count));
}

void ZeroFill(IsamFile& F, int32_t Pos, int32_t Count) {
  static constexpr std::array<uint8_t, ZeroFillBlock> Zeros{};
  if (Count < 0) {
    // A negative count would be read by DOS as a huge one, or cut the file.
    return Fail(IsamDosFailure);
  }
  if (!Seek(F, Pos)) return;
  auto remaining = static_cast<uint32_t>(Count);
  // A Count of 4000 is written as 1536, 1536 and 928 bytes; exactly 1536 skips the loop and goes
  // out as the last write.
  while (remaining > ZeroFillBlock) {
    if (!WriteAll(F, Zeros)) return;
    remaining -= ZeroFillBlock;
  }
  WriteAll(F, std::span(Zeros).first(remaining));
}

void CommitFile(IsamFile& F, bool& Done, bool InNet) {
  if (Engine.CommitAvailable) {
    NoteDosRequest(FuncCommit);
    if (Services().Commit(F.Handle) == platform::DosOk) {
      Done = true;
      return;
    }
    // A failed commit request is not recorded: the duplicate path follows.
  }
  NoteDosRequest(FuncDuplicate);
  uint16_t duplicate = NoHandle;
  const uint16_t result = Services().Duplicate(F.Handle, duplicate);
  if (result == platform::DosOk) {
    // Closing a duplicate makes DOS flush the file and update its directory
    // entry while the first handle stays open and keeps its position.
    Done = true;
    NoteDosRequest(FuncClose);
    const uint16_t closed = Services().Close(duplicate);
    if (closed != platform::DosOk) FailRequest(IsamRequest::Close, closed);
    return;
  }
  Done = false;
  if (InNet) {
    // Closing would give up the locks other stations rely on.
    NoteDosError(result);
    return Fail(IsamCommitFailed);
  }
  if (Close(F)) Open(F, false, false);
}

bool SetSharingRetry(uint16_t Retries, uint16_t Pause) {
  NoteDosRequest(FuncSharingRetry);
  const uint16_t result = Services().IoctlSetSharingRetry(Retries, Pause);
  NoteDosError(result);
  return result == platform::DosOk;
}

bool CheckCritical() {
  if (DriveNotReadyFlag) {
    DriveNotReadyFlag = false;
    // Both flags are cleared although only one is reported; a lock flag left behind would fail the
    // next request, which had no part in it.
    LockViolationFlag = false;
    Fail(IsamDriveNotReady);
    return true;
  }
  if (LockViolationFlag) {
    LockViolationFlag = false;
    Fail(IsamDosFailure);
    return true;
  }
  return false;
}
