// Read-only mappings of files, for reads that need no system call each.
//
// A station that holds a file exclusively (a compatibility-mode open, so no
// other station can have it open) on a local drive may serve the reads of
// that file from a read-only shared mapping of it instead of one positioned
// read per request (file_table.cpp decides when). The mapping shows what the
// host's page cache holds, so the station's own writes through any of its
// handles are seen at once; the station keeps the file's length in step
// (NoteWrite, NoteLength), and the mapping grows with the file.
//
// Another program that ignores the station's sharing lock may still shorten,
// lengthen or replace the file underneath; each read then still reports what
// a positioned read would:
// - a read that reaches into the file's last page (as the station knows the
//   file) or beyond asks the host for the file's length first, so the end of
//   the file is met where it now lies (one system call, for the last few
//   records of a file only);
// - every other read first touches the last page: when the file has been
//   shortened below it, the host raises SIGBUS there. A handler (installed
//   with the first mapping, in front of whatever handled SIGBUS before) puts
//   a page of zeros in the place of a page the file no longer backs, so the
//   read goes on, and Read answers false: the caller drops the mapping and
//   reads with a system call, which tells what the file now holds (a short
//   read, or the host's error). SIGBUS anywhere else goes on to the handler
//   that was there before.
// Only a shortening that happens while a read copies can leave zeros in the
// part of the copy beyond the new end. A file replaced by renaming another
// over its name is not affected: the mapping, like the open handle, keeps
// the file it was made of.
//
// One thread: a mapping is used by the thread of its station only.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

class FileMapping {
 public:
  // Maps the regular file open on fd (readable) with the length it has now;
  // the descriptor may be closed afterwards. Answers nullptr when the host
  // will not map it, and for a file on a network drive, whose other clients'
  // changes and locks each read must meet.
  static std::unique_ptr<FileMapping> Create(int fd);
  ~FileMapping();
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  // The station wrote up to `end` (exclusive): the file is at least that long.
  void NoteWrite(uint64_t end) {
    if (end > length_) length_ = end;
  }
  // The station set the file's length (a write of 0 bytes, a create).
  void NoteLength(uint64_t length) { length_ = length; }
  uint64_t Length() const { return length_; }

  // Copies the bytes from `position` on, at most count, into buffer; got
  // receives how many there were (fewer at the end of the file). fd is a
  // descriptor of the file, for its length. Answers false when the file's
  // length could not be had, the copy met a page the file no longer backs,
  // or the mapping could not grow to the file's length: the buffer's bytes
  // then mean nothing and the mapping must not be used again.
  [[nodiscard]] bool Read(int fd, uint64_t position, void* buffer, uint32_t count, uint32_t& got);
  // Asks the processor to fetch the bytes (those within the known length)
  // into its caches, so that a Read soon after does not wait for memory. A
  // prefetch never faults.
  void Prefetch(uint64_t position, uint32_t count) const;

 private:
  FileMapping(uint8_t* base, uint64_t reserved, uint64_t length, int slot)
      : base_(base), reserved_(reserved), length_(length), slot_(slot) {}
  // Grows the mapping to cover the file up to `end`.
  bool Reserve(uint64_t end);

  uint8_t* base_;      // start of the mapping
  uint64_t reserved_;  // bytes of address space mapped (beyond the file's end as well)
  uint64_t length_;    // the file's length as the station knows it
  int slot_;           // the mapping's entry in the table the SIGBUS handler reads
};

}  // namespace platform
