#include "tools/isamcheck/fileblock_source.h"

#include <algorithm>
#include <iterator>
#include <system_error>

#include "tools/isamcheck/disk_format.h"

namespace isamcheck {

namespace {

// True when the name's last dot belongs to its last component.
bool HasExtension(std::string_view name, std::size_t& dot) {
  dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  // In "dir.x/FB" a separator follows the last dot, so the dot belongs to the directory and FB has
  // no extension.
  return name.find_first_of("/\\", dot) == std::string_view::npos;
}

std::filesystem::path WithExtension(std::string_view name, std::string_view extension) {
  std::size_t dot = 0;
  std::string result(name);
  if (HasExtension(name, dot)) {
    // Keeps the dot itself: "FB.OLD" becomes "FB." before the new extension is added.
    result.resize(dot + 1);
  } else {
    result += '.';
  }
  result += extension;
  return std::filesystem::path(result);
}

bool InRange(int64_t size, int64_t offset, std::size_t length) {
  // Subtracting, rather than adding offset and length, cannot overflow. The first two tests keep
  // the difference from being negative before the cast. An empty range right at the end passes.
  return offset >= 0 && offset <= size && static_cast<uint64_t>(size - offset) >= length;
}

}  // namespace

FileBlockPaths PathsOf(std::string_view name) {
  return {WithExtension(name, DataExtension), WithExtension(name, IndexExtension),
          WithExtension(name, DialogExtension)};
}

std::unique_ptr<HostFileSource> HostFileSource::Open(const std::filesystem::path& path) {
  std::error_code error;
  // With an error code a missing path or a directory gives a null source instead of an exception.
  if (!std::filesystem::is_regular_file(path, error)) return nullptr;
  auto size = std::filesystem::file_size(path, error);
  if (error) return nullptr;
  std::unique_ptr<HostFileSource> source(new HostFileSource());
  source->stream_.open(path, std::ios::binary);
  if (!source->stream_) return nullptr;
  source->size_ = static_cast<int64_t>(size);
  return source;
}

bool HostFileSource::ReadAt(int64_t offset, std::span<uint8_t> into) const {
  if (!InRange(size_, offset, into.size())) return false;
  if (into.empty()) return true;
  // A failed earlier read leaves the fail bit set, and seekg and read would then do nothing.
  stream_.clear();
  stream_.seekg(offset);
  stream_.read(reinterpret_cast<char*>(into.data()), static_cast<std::streamsize>(into.size()));
  return stream_.gcount() == static_cast<std::streamsize>(into.size());
}

bool MemorySource::ReadAt(int64_t offset, std::span<uint8_t> into) const {
  if (!InRange(Size(), offset, into.size())) return false;
  std::copy_n(bytes_.begin() + offset, into.size(), into.begin());
  return true;
}

FileBlockSource OpenFileBlockSource(std::string_view name, const NameLookUp& lookUp) {
  const FileBlockPaths paths = PathsOf(name);
  const auto find = [&](const std::filesystem::path& path) { return lookUp ? lookUp(path) : path; };
  FileBlockSource source;
  source.Name = std::string(name);
  source.Data = HostFileSource::Open(find(paths.Data));
  source.Index = HostFileSource::Open(find(paths.Index));
  source.Dialog = HostFileSource::Open(find(paths.Dialog));
  return source;
}

FileBlockSource MemoryFileBlockSource(std::optional<std::vector<uint8_t>> data,
                                      std::optional<std::vector<uint8_t>> index,
                                      std::optional<std::vector<uint8_t>> dialog) {
  FileBlockSource source;
  source.Name = "(memory)";
  // An image that is present but empty still makes a source, of size 0, which differs from a
  // missing file.
  if (data) source.Data = std::make_unique<MemorySource>(std::move(*data));
  if (index) source.Index = std::make_unique<MemorySource>(std::move(*index));
  if (dialog) source.Dialog = std::make_unique<MemorySource>(std::move(*dialog));
  return source;
}

bool PatchFile(const std::filesystem::path& path, int64_t offset, std::span<const uint8_t> bytes) {
  // Opening for both reading and writing keeps the existing contents and fails if the file does
  // not exist; out alone would truncate it.
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  if (!file) return false;
  file.seekp(offset);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // Pushes buffered bytes out now, so that a failed write shows in the stream state tested below.
  file.flush();
  return static_cast<bool>(file);
}

bool ReadFileBytes(const std::filesystem::path& path, std::vector<uint8_t>& bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

}  // namespace isamcheck
