// Case-blind look-ups of a name in a host directory, for the name mapping.
//
// A DOS name is looked up without regard to ASCII case when the exact name
// does not exist, which takes a scan of the whole directory. A run asks for
// many names that are not there (an area header file for each area, most
// areas having none), each time in the same directory, so the names a scan
// found are kept and reused while the directory shows it has not changed
// since.
//
// That can be shown only where the directory's modification time moves with
// every entry added, removed or renamed in it, and where a change cannot get
// the time the kept scan saw: so the names are kept
// - only for a directory on a local file system of a type known to keep
//   that time (ext2/3/4, XFS, Btrfs, tmpfs, F2FS, FAT, exFAT, NTFS, ZFS,
//   overlays of them and the like; never a network or FUSE file system,
//   whose times may come late or from another clock, nor a pseudo file
//   system such as /proc);
// - only when the directory's modification time was at least a margin older
//   than the moment before the scan began (100 ms for a file system that
//   keeps fractions of a second, 3 s for one that keeps whole or even
//   seconds): a change made after that moment gets a later time, however
//   coarse the file system's clock;
// and each use first compares the directory's device, inode, modification
// and change times with those of the scan (one stat), scanning again on any
// difference. What is kept is bounded: 16384 entries over all directories
// (a larger directory is scanned at every look-up), 16 directories, the
// least recently used dropped first.
//
// Left open: a host clock set back by more than the margin between a scan and
// a later change could give that change the time the scan saw.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The entry of `directory` (a host path; empty for the current directory)
// that equals `component` without regard to ASCII case, the smallest in byte
// order when several do; empty when none does or the directory cannot be
// read.
std::string FindIgnoringCase(const std::string& directory, std::string_view component);

// The directory scans FindIgnoringCase has made in this process, for tests.
uint64_t CaseBlindScans();

}  // namespace platform
