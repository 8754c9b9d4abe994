#include "platform/host/file_mapping.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/host/remote_drive.h"

namespace platform {

namespace {

// Mappings that may exist at once in the process (every station's); a file
// beyond them is read with system calls.
constexpr int MaxMappings = 1024;
// Address space mapped beyond the file's end, so that a growing file seldom
// needs the mapping moved: a quarter of the length and this much more.
constexpr uint64_t SpareReserve = uint64_t{1} << 20;
// Bytes the processor fetches at once.
constexpr uint64_t CacheLine = 64;
// Positions stay below 4 GiB and one read is at most 64 KiB long.
constexpr uint64_t LargestEnd = (uint64_t{1} << 32) + (uint64_t{1} << 16);

// What the SIGBUS handler knows of each mapping. Written by the thread that
// owns the mapping, read by the handler that interrupts that same thread.
struct MappedRange {
  std::atomic<bool> Used{false};
  std::atomic<uintptr_t> Start{0};
  std::atomic<uintptr_t> End{0};
  std::atomic<int> Faulted{0};
};

MappedRange ranges[MaxMappings];
struct sigaction previousBusAction;
bool handlerInstalled = false;
uintptr_t pageSize = 4096;

// A page of a mapping that the file no longer backs becomes a page of zeros,
// noted for Read; any other SIGBUS goes to the disposition found before.
void BusHandler(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  if (info->si_code > 0) {  // raised by a fault, not sent
    for (MappedRange& range : ranges) {
      const uintptr_t start = range.Start.load(std::memory_order_relaxed);
      if (start == 0 || address < start || address >= range.End.load(std::memory_order_relaxed)) {
        continue;
      }
      void* page = reinterpret_cast<void*>(address & ~(pageSize - 1));
      if (mmap(page, pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
          MAP_FAILED) {
        break;
      }
      range.Faulted.store(1, std::memory_order_relaxed);
      return;
    }
  }
  if ((previousBusAction.sa_flags & SA_SIGINFO) != 0 && previousBusAction.sa_sigaction != nullptr) {
    previousBusAction.sa_sigaction(signal, info, context);
    return;
  }
  if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
    previousBusAction.sa_handler(signal);
    return;
  }
  // The default disposition ends the process: the signal is blocked here and
  // arrives as soon as the handler returns.
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

bool InstallBusHandler() {
  if (handlerInstalled) return true;
  pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  struct sigaction action = {};
  action.sa_sigaction = BusHandler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGBUS, &action, &previousBusAction) != 0) return false;
  handlerInstalled = true;
  return true;
}

uint64_t RoundToPages(uint64_t bytes) {
  return (bytes + pageSize - 1) & ~static_cast<uint64_t>(pageSize - 1);
}

uint64_t ReserveFor(uint64_t end) {
  return RoundToPages(std::min(end + end / 4 + SpareReserve, LargestEnd));
}

}  // namespace

std::unique_ptr<FileMapping> FileMapping::Create(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  struct statfs fileSystem;
  if (fstatfs(fd, &fileSystem) != 0 ||
      IsNetworkFileSystem(static_cast<uint64_t>(static_cast<uint32_t>(fileSystem.f_type)))) {
    return nullptr;
  }
  if (!InstallBusHandler()) return nullptr;
  int slot = 0;
  while (slot < MaxMappings && ranges[slot].Used.exchange(true)) ++slot;
  if (slot == MaxMappings) return nullptr;
  const auto length = static_cast<uint64_t>(st.st_size);
  if (length > LargestEnd) return nullptr;  // beyond what DOS positions reach
  const uint64_t reserved = ReserveFor(length);
  void* base = mmap(nullptr, reserved, PROT_READ, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    ranges[slot].Used.store(false);
    return nullptr;
  }
  MappedRange& range = ranges[slot];
  range.Faulted.store(0);
  range.End.store(reinterpret_cast<uintptr_t>(base) + reserved);
  range.Start.store(reinterpret_cast<uintptr_t>(base));
  return std::unique_ptr<FileMapping>(
      new FileMapping(static_cast<uint8_t*>(base), reserved, length, slot));
}

FileMapping::~FileMapping() {
  MappedRange& range = ranges[slot_];
  range.Start.store(0);
  range.End.store(0);
  munmap(base_, reserved_);
  range.Used.store(false);
}

bool FileMapping::Reserve(uint64_t end) {
  const uint64_t reserved = ReserveFor(end);
  if (end > reserved) return false;
  void* base = mremap(base_, reserved_, reserved, MREMAP_MAYMOVE);
  if (base == MAP_FAILED) return false;
  MappedRange& range = ranges[slot_];
  range.Start.store(0);
  base_ = static_cast<uint8_t*>(base);
  reserved_ = reserved;
  range.End.store(reinterpret_cast<uintptr_t>(base_) + reserved_);
  range.Start.store(reinterpret_cast<uintptr_t>(base_));
  return true;
}

void FileMapping::Prefetch(uint64_t position, uint32_t count) const {
  if (position >= length_ || length_ > reserved_) return;
  const uint64_t end = std::min<uint64_t>(position + count, length_);
  for (uint64_t at = position & ~(CacheLine - 1); at < end; at += CacheLine) {
    __builtin_prefetch(base_ + at);
  }
}

bool FileMapping::Read(int fd, uint64_t position, void* buffer, uint32_t count, uint32_t& got) {
  got = 0;
  if (count == 0) return true;
  const uint64_t lastPage = length_ == 0 ? 0 : (length_ - 1) & ~static_cast<uint64_t>(pageSize - 1);
  const bool nearEnd = position + count > lastPage;
  if (nearEnd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    length_ = static_cast<uint64_t>(st.st_size);
  }
  if (position >= length_) return true;
  const uint64_t n = std::min<uint64_t>(count, length_ - position);
  if (length_ > reserved_ && !Reserve(length_)) return false;
  // A file shortened below its last page faults here, before the copy.
  if (!nearEnd) (void)static_cast<volatile const uint8_t*>(base_)[length_ - 1];
  std::memcpy(buffer, base_ + position, n);
  // The handler runs inside the probe or the copy, on this thread: keep the
  // test after them.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (ranges[slot_].Faulted.load(std::memory_order_relaxed) != 0) return false;
  got = static_cast<uint32_t>(n);
  return true;
}

}  // namespace platform
