#include "platform/host/expanded_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {

namespace {

constexpr uint32_t HeaderSize = 18;
constexpr uint16_t HeaderAttributes = 0xC000;  // character device, IOCTL supported
constexpr uint16_t StrategyOffset = 0x0012;
constexpr uint16_t InterruptOffset = 0x001D;
constexpr uint8_t UnmapFromVersion = 0x40;  // 44h with BX FFFFh unmaps from LIM 4.0 on

uint32_t Linear(FarPtr address) {
  return (address >> 16) * 16 + (address & 0xFFFF);
}

void Put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>(value >> 8);
}

bool ParseNumber(std::string_view text, unsigned& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool ParseVersion(std::string_view text, uint8_t& bcd) {
  if (text.size() != 3 || text[1] != '.') return false;
  const char major = text[0];
  const char minor = text[2];
  if (major < '3' || major > '9' || minor < '0' || minor > '9') return false;
  bcd = static_cast<uint8_t>(((major - '0') << 4) | (minor - '0'));
  return true;
}

}  // namespace

bool ParseExpandedMemorySetting(std::string_view text, ExpandedMemoryOptions& options,
                                std::string& why) {
  ExpandedMemoryOptions result = options;
  if (text == "none" || text == "off") {
    result.Present = false;
    options = result;
    return true;
  }
  result.Present = true;
  if (text == "on") {
    options = result;
    return true;
  }
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const std::size_t equals = item.find('=');
    const std::string_view name = item.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
    if (name == "pages" && equals != std::string_view::npos) {
      unsigned pages = 0;
      if (!ParseNumber(value, pages) || pages > MaxEmsPages) {
        why = "pages must be a number from 0 to " + std::to_string(MaxEmsPages) + ", not \"" +
              std::string(value) + "\"";
        return false;
      }
      result.Pages = static_cast<uint16_t>(pages);
    } else if (name == "version" && equals != std::string_view::npos) {
      if (!ParseVersion(value, result.Version)) {
        why = "version must look like 3.2 or 4.0, not \"" + std::string(value) + "\"";
        return false;
      }
    } else {
      why = "\"" + std::string(item) + "\" is none of none, off, on, pages=N and version=X.Y";
      return false;
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  options = result;
  return true;
}

// What one physical page shows.
struct Shown {
  bool Mapped = false;
  uint16_t Handle = 0;
  uint16_t Logical = 0;
  bool operator==(const Shown&) const = default;
};
using FrameMap = std::array<Shown, EmsFramePages>;

struct HandleRecord {
  bool Open = false;
  std::vector<uint16_t> Pages;  // pages of the memory object, by logical page
  bool MapSaved = false;
  FrameMap Saved{};
};

struct ExpandedMemoryManager::Impl {
  ExpandedMemoryOptions options;
  int memory = -1;           // the memory object
  uint8_t* frame = nullptr;  // the 64 KB page frame
  std::array<uint8_t, HeaderSize> header{};
  std::vector<bool> pageUsed;  // by page of the memory object
  uint16_t freePages = 0;
  std::array<HandleRecord, EmsHandleCount> handles{};
  FrameMap shown{};

  ~Impl() {
    if (frame != nullptr) ::munmap(frame, EmsFrameSize);
    if (memory >= 0) ::close(memory);
  }

  uint8_t* PhysicalPage(int p) const { return frame + static_cast<std::size_t>(p) * EmsPageSize; }

  // Puts what `what` names into physical page p. Answers false when the host
  // refused; the page then shows nothing.
  bool Show(int p, const Shown& what) {
    void* want = PhysicalPage(p);
    void* got = MAP_FAILED;
    if (what.Mapped) {
      const off_t offset =
          static_cast<off_t>(handles[what.Handle].Pages[what.Logical]) * EmsPageSize;
      got =
          ::mmap(want, EmsPageSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, memory, offset);
      if (got == want) {
        shown[p] = what;
        return true;
      }
    }
    got = ::mmap(want, EmsPageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                 -1, 0);
    shown[p] = Shown{};
    // Without even this the frame is gone: nothing sensible can follow.
    if (got != want) std::abort();
    return !what.Mapped;
  }

  bool ValidHandle(uint16_t handle) const {
    return handle > 0 && handle < EmsHandleCount && handles[handle].Open;
  }

  uint8_t Allocate(uint16_t count, uint16_t& handle) {
    if (count == 0) return EmsZeroPages;
    if (count > pageUsed.size()) return EmsMoreThanTotal;
    if (count > freePages) return EmsMoreThanFree;
    uint16_t h = 1;
    while (h < EmsHandleCount && handles[h].Open) ++h;
    if (h == EmsHandleCount) return EmsNoFreeHandle;
    HandleRecord& record = handles[h];
    record = HandleRecord{};
    record.Open = true;
    for (std::size_t page = 0; page < pageUsed.size() && record.Pages.size() < count; ++page) {
      if (pageUsed[page]) continue;
      pageUsed[page] = true;
      record.Pages.push_back(static_cast<uint16_t>(page));
    }
    freePages = static_cast<uint16_t>(freePages - count);
    handle = h;
    return EmsOk;
  }

  uint8_t Deallocate(uint16_t handle) {
    if (!ValidHandle(handle)) return EmsInvalidHandle;
    HandleRecord& record = handles[handle];
    if (record.MapSaved) return EmsMapSavedForHandle;
    for (int p = 0; p < EmsFramePages; ++p) {
      if (shown[p].Mapped && shown[p].Handle == handle) Show(p, Shown{});
    }
    for (HandleRecord& other : handles) {
      for (Shown& saved : other.Saved) {
        if (saved.Mapped && saved.Handle == handle) saved = Shown{};
      }
    }
    // The host takes the memory back, one request for each run of adjacent
    // pages of the memory object; the next owner of a page finds zeros.
    const std::vector<uint16_t>& pages = record.Pages;
    for (std::size_t first = 0; first < pages.size();) {
      std::size_t end = first + 1;
      while (end < pages.size() && pages[end] == pages[end - 1] + 1) ++end;
      (void)::fallocate(memory, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                        static_cast<off_t>(pages[first]) * EmsPageSize,
                        static_cast<off_t>(end - first) * EmsPageSize);
      first = end;
    }
    for (const uint16_t page : pages) pageUsed[page] = false;
    freePages = static_cast<uint16_t>(freePages + record.Pages.size());
    record = HandleRecord{};
    return EmsOk;
  }

  uint8_t Map(uint8_t physical, uint16_t logical, uint16_t handle) {
    if (!ValidHandle(handle)) return EmsInvalidHandle;
    if (physical >= EmsFramePages) return EmsPhysicalPageRange;
    if (logical == EmsUnmapPage && options.Version >= UnmapFromVersion) {
      Show(physical, Shown{});
      return EmsOk;
    }
    if (logical >= handles[handle].Pages.size()) return EmsLogicalPageRange;
    return Show(physical, Shown{true, handle, logical}) ? EmsOk : EmsInternalError;
  }

  uint8_t Save(uint16_t handle) {
    if (!ValidHandle(handle)) return EmsInvalidHandle;
    HandleRecord& record = handles[handle];
    if (record.MapSaved) return EmsMapAlreadySaved;
    record.MapSaved = true;
    record.Saved = shown;
    return EmsOk;
  }

  uint8_t Restore(uint16_t handle) {
    if (!ValidHandle(handle)) return EmsInvalidHandle;
    HandleRecord& record = handles[handle];
    if (!record.MapSaved) return EmsNoSavedMap;
    bool refused = false;
    for (int p = 0; p < EmsFramePages; ++p) {
      if (shown[p] != record.Saved[p] && !Show(p, record.Saved[p])) refused = true;
    }
    if (refused) return EmsInternalError;
    record.MapSaved = false;
    return EmsOk;
  }

  uint16_t OpenHandles() const {
    uint16_t count = 1;  // the system's handle 0
    for (uint16_t h = 1; h < EmsHandleCount; ++h)
      count = static_cast<uint16_t>(count + handles[h].Open);
    return count;
  }
};

std::unique_ptr<ExpandedMemoryManager> ExpandedMemoryManager::Create(
    const ExpandedMemoryOptions& options, std::string& why) {
  const long hostPage = ::sysconf(_SC_PAGESIZE);
  if (hostPage <= 0 || EmsPageSize % static_cast<uint32_t>(hostPage) != 0) {
    why = "the host's memory pages (" + std::to_string(hostPage) +
          " bytes) do not divide the 16 KB pages of expanded memory";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->options.Pages = options.Pages > MaxEmsPages ? MaxEmsPages : options.Pages;
  impl->memory = ::memfd_create("zentorix-ems", MFD_CLOEXEC);
  if (impl->memory < 0) {
    why = std::string("no memory object for expanded memory: ") + std::strerror(errno);
    return nullptr;
  }
  // The object is sparse: a page costs host memory only once it is written.
  if (::ftruncate(impl->memory, static_cast<off_t>(impl->options.Pages) * EmsPageSize) != 0) {
    why = std::string("expanded memory could not be sized: ") + std::strerror(errno);
    return nullptr;
  }
  void* frame =
      ::mmap(nullptr, EmsFrameSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (frame == MAP_FAILED) {
    why = std::string("no address space for the page frame: ") + std::strerror(errno);
    return nullptr;
  }
  impl->frame = static_cast<uint8_t*>(frame);
  impl->pageUsed.assign(impl->options.Pages, false);
  impl->freePages = impl->options.Pages;
  impl->handles[0].Open = true;  // the system's; never handed out

  uint8_t* const h = impl->header.data();
  Put16(h + 0, 0xFFFF);
  Put16(h + 2, 0xFFFF);
  Put16(h + 4, HeaderAttributes);
  Put16(h + 6, StrategyOffset);
  Put16(h + 8, InterruptOffset);
  std::string name = options.DeviceName.substr(0, 8);
  name.resize(8, ' ');
  std::memcpy(h + EmmNameOffset, name.data(), 8);

  auto manager = std::unique_ptr<ExpandedMemoryManager>(new ExpandedMemoryManager(std::move(impl)));
  manager->total_ = manager->impl_->options.Pages;
  return manager;
}

ExpandedMemoryManager::ExpandedMemoryManager(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ExpandedMemoryManager::~ExpandedMemoryManager() = default;

uint16_t ExpandedMemoryManager::FreePages() const {
  return impl_->freePages;
}

void ExpandedMemoryManager::Request(DosRegisters& r) {
  Impl& m = *impl_;
  uint8_t status = EmsOk;
  switch (r.AH()) {
    case EmsGetStatus:
      break;
    case EmsGetPageFrame:
      r.BX = PageFrameSegment;
      break;
    case EmsGetUnallocatedPages:
      r.BX = m.freePages;
      r.DX = total_;
      break;
    case EmsAllocatePages: {
      uint16_t handle = 0;
      status = m.Allocate(r.BX, handle);
      if (status == EmsOk) r.DX = handle;
      break;
    }
    case EmsMapHandlePage:
      status = m.Map(r.AL(), r.BX, r.DX);
      break;
    case EmsDeallocatePages:
      status = m.Deallocate(r.DX);
      break;
    case EmsGetVersion:
      r.SetAL(m.options.Version);
      break;
    case EmsSavePageMap:
      status = m.Save(r.DX);
      break;
    case EmsRestorePageMap:
      status = m.Restore(r.DX);
      break;
    case EmsGetHandleCount:
      r.BX = m.OpenHandles();
      break;
    case EmsGetHandlePages:
      if (m.ValidHandle(r.DX)) {
        r.BX = static_cast<uint16_t>(m.handles[r.DX].Pages.size());
      } else {
        status = EmsInvalidHandle;
      }
      break;
    default:
      status = EmsUnknownFunction;
      break;
  }
  r.SetAH(status);
}

uint8_t* ExpandedMemoryManager::RealMemory(FarPtr address, uint32_t length) {
  const uint32_t start = Linear(address);
  const uint64_t end = uint64_t{start} + length;
  const uint32_t headerStart = uint32_t{EmmDriverSegment} * 16;
  if (start >= headerStart && end <= headerStart + HeaderSize) {
    return impl_->header.data() + (start - headerStart);
  }
  const uint32_t frameStart = uint32_t{PageFrameSegment} * 16;
  if (start >= frameStart && end <= uint64_t{frameStart} + EmsFrameSize) {
    return impl_->frame + (start - frameStart);
  }
  return nullptr;
}

}  // namespace platform
