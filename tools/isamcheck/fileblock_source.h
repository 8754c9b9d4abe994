// Where the tools read a fileblock from: its three files on the host, or
// byte images in memory (fuzzing, tests). Every read is positioned and
// bounded; a read that would pass the end of a file fails instead of
// delivering part of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace isamcheck {

// The three host paths of a fileblock. The name is a base name; an extension
// of its last component is replaced, as the engine does (FB.OLD -> FB.DAT).
struct FileBlockPaths {
  std::filesystem::path Data;
  std::filesystem::path Index;
  std::filesystem::path Dialog;
};
FileBlockPaths PathsOf(std::string_view name);

// How the host path of a fileblock's file is found from the path its name
// gives. Empty: the path itself. isamtool gives the look-up the engine
// makes (each component without regard to case where the exact one does
// not exist), which only the host implementation knows.
using NameLookUp = std::function<std::filesystem::path(const std::filesystem::path&)>;

// One file's bytes, read at positions.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual int64_t Size() const = 0;
  // Fills `into` from `offset`; false (and `into` unspecified) when the
  // range does not lie wholly inside the file or the read fails.
  virtual bool ReadAt(int64_t offset, std::span<uint8_t> into) const = 0;
};

// A file on the host, opened for reading at construction.
class HostFileSource final : public ByteSource {
 public:
  // Empty when the file cannot be opened.
  static std::unique_ptr<HostFileSource> Open(const std::filesystem::path& path);
  int64_t Size() const override { return size_; }
  bool ReadAt(int64_t offset, std::span<uint8_t> into) const override;

 private:
  HostFileSource() = default;
  mutable std::ifstream stream_;
  int64_t size_ = 0;
};

// A byte image in memory; the source owns a copy.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
  bool ReadAt(int64_t offset, std::span<uint8_t> into) const override;

 private:
  std::vector<uint8_t> bytes_;
};

// The three files of one fileblock; a missing file has no source.
struct FileBlockSource {
  std::string Name;  // for messages
  std::unique_ptr<ByteSource> Data;
  std::unique_ptr<ByteSource> Index;
  std::unique_ptr<ByteSource> Dialog;
};

// Opens whichever of NAME.DAT, NAME.IX and NAME.DIA exist, each found
// through `lookUp`: with the engine's look-up, ZENTORIX.DAT and Zentorix.ix
// are the files of the fileblock zentorix, as the engine finds them.
FileBlockSource OpenFileBlockSource(std::string_view name, const NameLookUp& lookUp = {});

// A fileblock from byte images; an absent image is a missing file.
FileBlockSource MemoryFileBlockSource(std::optional<std::vector<uint8_t>> data,
                                      std::optional<std::vector<uint8_t>> index,
                                      std::optional<std::vector<uint8_t>> dialog);

// Helpers for tests that damage a fileblock after building it. Both report
// failure through their result.
[[nodiscard]] bool PatchFile(const std::filesystem::path& path, int64_t offset,
                             std::span<const uint8_t> bytes);
[[nodiscard]] bool ReadFileBytes(const std::filesystem::path& path, std::vector<uint8_t>& bytes);

}  // namespace isamcheck
