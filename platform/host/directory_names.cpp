#include "platform/host/directory_names.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <ctime>
#include <list>
#include <mutex>
#include <unordered_map>

namespace platform {

namespace {

// Entries kept over all directories (a few hundred kB), and directories.
constexpr std::size_t MaxKeptEntries = 16384;
constexpr std::size_t MaxKeptDirectories = 16;
constexpr int64_t NanosPerSecond = 1'000'000'000;
// How much older than the moment before a scan the directory's modification
// time must be for the scan to be kept (see directory_names.h).
constexpr int64_t FineMarginNs = 100'000'000;
constexpr int64_t CoarseMarginNs = 3 * NanosPerSecond;

// File systems that move a directory's modification time with every change
// of its entries, on this machine's clock (statfs f_type).
bool KeepsDirectoryTimes(int64_t type) {
  switch (static_cast<uint32_t>(type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0xF2F52010:  // F2FS
    case 0x4D44:      // FAT (msdos, vfat)
    case 0x2011BAB0:  // exFAT
    case 0x5346544E:  // NTFS (ntfs3)
    case 0x2FC12FC1:  // ZFS
    case 0x3153464A:  // JFS
    case 0x52654973:  // ReiserFS
    case 0xCA451A4E:  // bcachefs
    case 0x3434:      // NILFS
    case 0x794C7630:  // overlay
      return true;
    default:
      return false;
  }
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Lowered(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

int64_t Nanos(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * NanosPerSecond + t.tv_nsec;
}

// What identifies one state of a directory.
struct Stamp {
  dev_t Device = 0;
  ino_t Inode = 0;
  int64_t Modified = 0;
  int64_t Changed = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp StampOf(const struct stat& st) {
  return Stamp{st.st_dev, st.st_ino, Nanos(st.st_mtim), Nanos(st.st_ctim)};
}

struct Listing {
  Stamp Seen;
  // Each entry's name in lower case -> the smallest entry of that name.
  std::unordered_map<std::string, std::string> Smallest;
};

// The kept scans, the most recently used first.
struct Kept {
  std::mutex Lock;
  std::list<std::pair<std::string, Listing>> Listings;
  std::size_t Entries = 0;  // over all Listings
  uint64_t Scans = 0;
};

Kept& KeptScans() {
  static Kept kept;
  return kept;
}

}  // namespace

std::string FindIgnoringCase(const std::string& directory, std::string_view component) {
  const std::string path = directory.empty() ? std::string(".") : directory;
  Kept& kept = KeptScans();
  struct timespec before {};
  ::clock_gettime(CLOCK_REALTIME, &before);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  const Stamp seen = StampOf(st);
  const std::string key = Lowered(component);

  std::lock_guard<std::mutex> guard(kept.Lock);
  for (auto it = kept.Listings.begin(); it != kept.Listings.end(); ++it) {
    if (it->first != path) continue;
    if (!(it->second.Seen == seen)) {
      kept.Entries -= it->second.Smallest.size();
      kept.Listings.erase(it);
      break;
    }
    kept.Listings.splice(kept.Listings.begin(), kept.Listings, it);
    const auto found = it->second.Smallest.find(key);
    return found == it->second.Smallest.end() ? std::string() : found->second;
  }

  ++kept.Scans;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return {};
  Listing listing;
  listing.Seen = seen;
  bool keep = true;
  std::string best;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view candidate(entry->d_name);
    std::string lower = Lowered(candidate);
    if (lower == key && (best.empty() || candidate < best)) best = std::string(candidate);
    if (!keep) continue;
    if (listing.Smallest.size() == MaxKeptEntries) {
      keep = false;
      listing.Smallest.clear();
      continue;
    }
    auto [place, added] = listing.Smallest.try_emplace(std::move(lower), candidate);
    if (!added && candidate < place->second) place->second = std::string(candidate);
  }
  ::closedir(dir);

  struct statfs fileSystem {};
  const int64_t margin = st.st_mtim.tv_nsec != 0 ? FineMarginNs : CoarseMarginNs;
  keep = keep && ::statfs(path.c_str(), &fileSystem) == 0 &&
         KeepsDirectoryTimes(static_cast<int64_t>(fileSystem.f_type)) &&
         seen.Modified + margin < Nanos(before) && seen.Changed + margin < Nanos(before);
  if (keep) {
    while (!kept.Listings.empty() && (kept.Listings.size() == MaxKeptDirectories ||
                                      kept.Entries + listing.Smallest.size() > MaxKeptEntries)) {
      kept.Entries -= kept.Listings.back().second.Smallest.size();
      kept.Listings.pop_back();
    }
    kept.Entries += listing.Smallest.size();
    kept.Listings.emplace_front(path, std::move(listing));
  }
  return best;
}

uint64_t CaseBlindScans() {
  Kept& kept = KeptScans();
  std::lock_guard<std::mutex> guard(kept.Lock);
  return kept.Scans;
}

}  // namespace platform
