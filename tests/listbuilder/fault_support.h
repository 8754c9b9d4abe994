// Faults for the list builder's in-process tests, aimed at one file.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace listbuilder_test {

// Fails the reads or writes on the handle of the file whose name ends in
// `name`, when they begin at FromOffset or later: a read answers `code`, a
// write takes nothing (a full disk).
class FileFault : public platform::PlatformWrapper {
 public:
  FileFault(platform::Platform& target, std::string name, bool writes, uint16_t code)
      : PlatformWrapper(target), name_(std::move(name)), writes_(writes), code_(code) {}
  uint16_t Open(std::string_view n, uint8_t a, uint16_t& h) override {
    const uint16_t result = PlatformWrapper::Open(n, a, h);
    return Note(n, result, h);
  }
  uint16_t Create(std::string_view n, uint16_t a, uint16_t& h) override {
    const uint16_t result = PlatformWrapper::Create(n, a, h);
    return Note(n, result, h);
  }
  uint16_t Read(uint16_t h, void* b, uint16_t c, uint16_t& g) override {
    if (!writes_ && Hit(h)) return code_;
    const uint16_t result = PlatformWrapper::Read(h, b, c, g);
    if (h == handle_ && result == platform::DosOk) position_ += g;
    return result;
  }
  uint16_t Write(uint16_t h, const void* b, uint16_t c, uint16_t& t) override {
    if (writes_ && c > 0 && Hit(h)) {
      t = 0;  // a full disk takes nothing, without an error
      return platform::DosOk;
    }
    const uint16_t result = PlatformWrapper::Write(h, b, c, t);
    if (h == handle_ && result == platform::DosOk) position_ += t;
    return result;
  }
  uint16_t Seek(uint16_t h, uint8_t m, int32_t o, uint32_t& p) override {
    const uint16_t result = PlatformWrapper::Seek(h, m, o, p);
    if (h == handle_ && result == platform::DosOk) position_ = p;
    return result;
  }

  int64_t FromOffset = 0;

 private:
  bool Hit(uint16_t h) const { return h == handle_ && position_ >= FromOffset; }
  uint16_t Note(std::string_view name, uint16_t result, uint16_t handle) {
    if (result == platform::DosOk && name.ends_with(name_)) {
      handle_ = handle;
      position_ = 0;
    }
    return result;
  }
  std::string name_;
  bool writes_;
  uint16_t code_;
  int handle_ = -1;
  int64_t position_ = 0;
};

}  // namespace listbuilder_test
