#include "platform/rt_files.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/platform.h"

namespace platform {

namespace {

constexpr uint16_t HighestCriticalCode = CritLockViolation;
constexpr uint8_t CR = '\r';
constexpr uint8_t LF = '\n';
constexpr char LineEnd[] = "\r\n";
constexpr uint16_t StandardInputHandle = 0;
constexpr uint16_t StandardOutputHandle = 1;

}  // namespace

uint16_t IoErrorOf(uint16_t dosResult) {
  if (dosResult != DosFailOnInt24) return dosResult;
  const uint16_t extended = Services().GetExtendedError().Code;
  // Only a code inside the critical range can be mapped: extended error 32 gives 150 + (32 - 19) =
  // 163, a sharing violation.
  if (extended < CriticalCodeBase || extended > CriticalCodeBase + HighestCriticalCode) {
    return IoHardwareFailure;
  }
  return static_cast<uint16_t>(IoCriticalBase + (extended - CriticalCodeBase));
}

// ---- TextFile -------------------------------------------------------------------

TextFile::~TextFile() {
  Discard();
}

void TextFile::Assign(std::string_view name) {
  name_ = name;
  assigned_ = true;
}

// The name stays assigned, so the object can be opened again. Output still in the buffer is
// dropped, which is why Close flushes before it comes here.
void TextFile::Discard() {
  if (open_) (void)Services().Close(handle_);
  open_ = false;
  buffer_.clear();
  buffer_.shrink_to_fit();
  start_ = end_ = 0;
  ended_ = skipLf_ = false;
  pendingError_ = IoOk;
}

uint16_t TextFile::OpenWith(Mode mode, uint16_t bufferSize) {
  if (open_) {
    if (const uint16_t closed = Close(); closed != IoOk) return closed;
  }
  if (!assigned_) return IoFileNotAssigned;
  uint16_t handle = 0;
  uint16_t result = DosOk;
  if (name_.empty()) {
    // The standard handles, as the run-time library took an empty name; the
    // file's own handle is a duplicate, so that closing it leaves them open.
    result = Services().Duplicate(mode == Mode::Input ? StandardInputHandle : StandardOutputHandle,
                                  handle);
  } else {
    result = mode == Mode::Input ? Services().Open(name_, AccessReadOnly, handle)
                                 : Services().Create(name_, 0, handle);
  }
  if (result != DosOk) return IoErrorOf(result);
  handle_ = handle;
  open_ = true;
  mode_ = mode;
  buffer_.assign(std::max<uint16_t>(bufferSize, 1), 0);
  start_ = end_ = 0;
  ended_ = skipLf_ = false;
  pendingError_ = IoOk;
  return IoOk;
}

uint16_t TextFile::Reset(uint16_t bufferSize) {
  return OpenWith(Mode::Input, bufferSize);
}
uint16_t TextFile::Rewrite(uint16_t bufferSize) {
  return OpenWith(Mode::Output, bufferSize);
}

uint16_t TextFile::Fill(bool& atEnd) {
  atEnd = false;
  // Unread bytes are never overwritten; the file is read again only when the buffer is used up.
  if (start_ < end_) return IoOk;
  if (ended_) {
    atEnd = true;
    return IoOk;
  }
  uint16_t got = 0;
  const uint16_t result =
      Services().Read(handle_, buffer_.data(), static_cast<uint16_t>(buffer_.size()), got);
  if (result != DosOk) return IoErrorOf(result);
  start_ = 0;
  end_ = std::min<std::size_t>(got, buffer_.size());
  // Bytes before the Ctrl-Z still count as text: "ab", Ctrl-Z, "cd" gives end_ = 2, and the call
  // after those two bytes reports the end.
  if (const void* z = std::memchr(buffer_.data(), CtrlZ, end_); z != nullptr) {
    end_ = static_cast<std::size_t>(static_cast<const uint8_t*>(z) - buffer_.data());
    ended_ = true;  // the rest of the file is not text
  }
  if (got == 0) ended_ = true;
  atEnd = start_ == end_;
  return IoOk;
}

uint16_t TextFile::ReadLine(std::string& line, std::size_t maxLength) {
  line.clear();
  if (!open_) return IoFileNotOpen;
  if (mode_ != Mode::Input) return IoNotOpenForInput;
  if (pendingError_ != IoOk) {
    const uint16_t error = pendingError_;
    // The stored failure is answered once; the next call tries the file again.
    pendingError_ = IoOk;
    return error;
  }
  bool atEnd = false;
  // The LF of a CR LF pair may lie in the next buffer load, so it is skipped here and not when the
  // CR was found. The flag is cleared only after Fill succeeds, so a failed read does not lose it.
  if (skipLf_) {
    if (const uint16_t r = Fill(atEnd); r != IoOk) return r;
    if (!atEnd && buffer_[start_] == LF) ++start_;
    skipLf_ = false;
  }
  bool consumed = false;  // a byte of this line (its end included) was taken
  while (true) {
    if (const uint16_t r = Fill(atEnd); r != IoOk) return r;
    // An unfinished last line is still a line, while an end with nothing taken is IoReadPastEnd.
    if (atEnd) return consumed ? IoOk : IoReadPastEnd;
    consumed = true;
    const uint8_t* from = buffer_.data() + start_;
    const uint8_t* to = buffer_.data() + end_;
    const uint8_t* stop = std::find_if(from, to, [](uint8_t b) { return b == CR || b == LF; });
    // The inner min keeps the subtraction from going below zero. With maxLength 5 and 3 characters
    // held, room is 2; further bytes are consumed but not kept.
    const std::size_t room = maxLength - std::min(maxLength, line.size());
    line.append(reinterpret_cast<const char*>(from),
                std::min(room, static_cast<std::size_t>(stop - from)));
    start_ = static_cast<std::size_t>(stop - buffer_.data());
    if (stop != to) {
      skipLf_ = *stop == CR;
      ++start_;
      return IoOk;
    }
  }
}

bool TextFile::Eof() {
  if (!open_ || mode_ != Mode::Input) return false;
  if (pendingError_ != IoOk) return true;
  bool atEnd = false;
  if (const uint16_t r = Fill(atEnd); r != IoOk) {
    pendingError_ = r;
    return true;
  }
  // A pending LF must be taken before answering: after the only line of "a" CR LF is read, the LF
  // remains, yet no line is left. The second Fill then looks beyond it.
  if (skipLf_ && !atEnd) {
    skipLf_ = false;
    if (buffer_[start_] == LF) {
      ++start_;
      if (const uint16_t r = Fill(atEnd); r != IoOk) {
        pendingError_ = r;
        return true;
      }
    }
  }
  return atEnd;
}

uint16_t TextFile::Write(std::string_view text) {
  if (!open_) return IoFileNotOpen;
  if (mode_ != Mode::Output) return IoNotOpenForOutput;
  while (!text.empty()) {
    // A full buffer is flushed at once, so there is room on entry and take is at least 1. With an
    // empty 4-byte buffer, "abcdef" sends "abcd" and leaves "ef" waiting.
    const std::size_t take = std::min(text.size(), buffer_.size() - end_);
    std::memcpy(buffer_.data() + end_, text.data(), take);
    end_ += take;
    text.remove_prefix(take);
    if (end_ == buffer_.size()) {
      if (const uint16_t r = Flush(); r != IoOk) return r;
    }
  }
  return IoOk;
}

uint16_t TextFile::WriteLine(std::string_view text) {
  if (const uint16_t r = Write(text); r != IoOk) return r;
  return Write(LineEnd);
}

uint16_t TextFile::Flush() {
  if (!open_) return IoFileNotOpen;
  if (mode_ != Mode::Output || end_ == 0) return IoOk;
  // The cast loses nothing, because the buffer size came from a 16-bit value.
  const uint16_t count = static_cast<uint16_t>(end_);
  end_ = 0;  // what did not go out is lost either way
  uint16_t taken = 0;
  const uint16_t result = Services().Write(handle_, buffer_.data(), count, taken);
  if (result != DosOk) return IoErrorOf(result);
  return taken < count ? IoDiskFull : IoOk;
}

uint16_t TextFile::Close() {
  if (!open_) return IoFileNotOpen;
  const uint16_t flushed = Flush();
  const uint16_t closed = Services().Close(handle_);
  open_ = false;  // the handle is gone whatever Close answered
  // With open_ already false, Discard resets the buffer without closing the handle a second time.
  Discard();
  if (flushed != IoOk) return flushed;
  return IoErrorOf(closed);
}

// ---- RecordFile -------------------------------------------------------------------

RecordFile::~RecordFile() {
  if (open_) (void)Services().Close(handle_);
}

void RecordFile::Assign(std::string_view name) {
  name_ = name;
  assigned_ = true;
}

uint16_t RecordFile::Reset(uint8_t access, uint16_t recordSize) {
  if (open_) {
    if (const uint16_t closed = Close(); closed != IoOk) return closed;
  }
  if (!assigned_) return IoFileNotAssigned;
  uint16_t handle = 0;
  if (const uint16_t result = Services().Open(name_, access, handle); result != DosOk) {
    return IoErrorOf(result);
  }
  handle_ = handle;
  open_ = true;
  recordSize_ = std::max<uint16_t>(recordSize, 1);
  unreachable_ = false;
  return IoOk;
}

uint16_t RecordFile::Seek(int32_t recordNumber) {
  if (!open_) return IoFileNotOpen;
  // The product is taken in 64 bits so that it cannot wrap: record 40,000,000 of 100 bytes gives
  // 4,000,000,000, above the limit of 2,147,483,647. The DOS position then stays where it was, and
  // reads fail until a later Seek or a new Reset clears the flag.
  const int64_t offset = static_cast<int64_t>(recordNumber) * recordSize_;
  unreachable_ = recordNumber < 0 || offset > std::numeric_limits<int32_t>::max();
  if (unreachable_) return IoOk;
  uint32_t position = 0;
  return IoErrorOf(Services().Seek(handle_, SeekFromStart, static_cast<int32_t>(offset), position));
}

uint16_t RecordFile::Read(std::span<uint8_t> record) {
  if (!open_) return IoFileNotOpen;
  // Read is given recordSize_ as its count, so a shorter span would be written past its end.
  if (record.size() < recordSize_) return DosInvalidData;
  if (unreachable_) return IoReadPastEnd;
  uint16_t got = 0;
  if (const uint16_t result = Services().Read(handle_, record.data(), recordSize_, got);
      result != DosOk) {
    return IoErrorOf(result);
  }
  return got < recordSize_ ? IoReadPastEnd : IoOk;
}

// Finds the size by seeking to the end, then returns to the remembered position. A partial last
// record is not counted: 1050 bytes in records of 100 give 10. On failure records is left unset.
uint16_t RecordFile::FileSize(uint32_t& records) {
  if (!open_) return IoFileNotOpen;
  uint32_t position = 0;
  uint32_t size = 0;
  uint32_t back = 0;
  Platform& services = Services();
  if (const uint16_t r = services.Seek(handle_, SeekFromCurrent, 0, position); r != DosOk) {
    return IoErrorOf(r);
  }
  if (const uint16_t r = services.Seek(handle_, SeekFromEnd, 0, size); r != DosOk) {
    return IoErrorOf(r);
  }
  if (const uint16_t r =
          services.Seek(handle_, SeekFromStart, static_cast<int32_t>(position), back);
      r != DosOk) {
    return IoErrorOf(r);
  }
  records = size / recordSize_;
  return IoOk;
}

uint16_t RecordFile::GetTime(FileStamp& stamp) {
  if (!open_) return IoFileNotOpen;
  return IoErrorOf(Services().GetFileTime(handle_, stamp));
}

uint16_t RecordFile::Close() {
  if (!open_) return IoFileNotOpen;
  // Marked closed before the call, so even a failing Close is not repeated by the destructor.
  open_ = false;
  unreachable_ = false;
  return IoErrorOf(Services().Close(handle_));
}

uint16_t EraseFile(std::string_view name) {
  return IoErrorOf(Services().Delete(name));
}

uint16_t RenameFile(std::string_view oldName, std::string_view newName) {
  return IoErrorOf(Services().Rename(oldName, newName));
}

uint16_t GetFileAttributes(std::string_view name, uint16_t& attributes) {
  return IoErrorOf(Services().GetAttributes(name, attributes));
}

}  // namespace platform
