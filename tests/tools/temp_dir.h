// A fresh directory under $TMPDIR (or /tmp) for one test, removed with
// everything in it when the test ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace isamcheck_test {

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::filesystem::path root = base != nullptr && *base != '\0' ? base : "/tmp";
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = root / ("isamtool-test-" + std::to_string(seed()));
      if (std::filesystem::create_directory(path_)) return;
    }
    path_.clear();
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // The fileblock name `base` inside the directory.
  std::string Name(const std::string& base = "FB") const { return (path_ / base).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace isamcheck_test
