// The service table of a test station: the host platform under a wrapper
// that logs the requests made on the files of the station's fileblock and
// can end the process with SIGKILL in the middle of a change.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace stations {

// Which of the fileblock's files a handle belongs to.
enum class FileRole : char { Data = 'd', Index = 'x', Dialog = 'g', Other = '?' };

struct StationRequest {
  char Kind;  // R read, W write, L lock, U unlock, N NetWare lock, C NetWare clear
  FileRole File;
  int64_t Offset;
  uint32_t Count;
  bool Ok;
};

class StationPlatform : public platform::PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;

  void SetRoles(uint16_t data, uint16_t index, uint16_t dialog) {
    roles_.clear();
    roles_[data] = FileRole::Data;
    roles_[index] = FileRole::Index;
    roles_[dialog] = FileRole::Dialog;
  }

  // From now on the nth write to a file of the fileblock, or the first
  // truncation of the dialog file (a change being committed) if that comes
  // sooner, ends the process with SIGKILL before it reaches the file.
  void ArmKill(uint32_t nthWrite) { killAfter_ = nthWrite; }

  // Called once, when the next file whose name ends in ".DIA" has been
  // created, written and closed: a station can be held there, inside its
  // open, while others go on.
  std::function<void()> AfterDialogCreated;

  bool Logging = false;
  std::vector<StationRequest> Log;
  // Writes of one byte at offset 0 of a file that was not just created: the
  // start of a replay (no other write of the engine is one byte at the
  // start of a file, but the first byte of a new dialog file).
  uint32_t ReplayStarts = 0;

  uint16_t Create(std::string_view n, uint16_t a, uint16_t& h) override {
    const uint16_t result = PlatformWrapper::Create(n, a, h);
    if (result == platform::DosOk) {
      position_[h] = 0;
      created_[h] = true;
      const bool dialog =
          n.size() >= 4 && (n.substr(n.size() - 4) == ".DIA" || n.substr(n.size() - 4) == ".dia");
      if (dialog && AfterDialogCreated) createdDialog_ = h;
    }
    return result;
  }

  uint16_t Seek(uint16_t h, uint8_t m, int32_t o, uint32_t& p) override {
    const uint16_t result = PlatformWrapper::Seek(h, m, o, p);
    if (result == platform::DosOk) position_[h] = p;
    return result;
  }
  uint16_t Read(uint16_t h, void* b, uint16_t c, uint16_t& g) override {
    const int64_t at = position_[h];
    const uint16_t result = PlatformWrapper::Read(h, b, c, g);
    if (result == platform::DosOk) position_[h] += g;
    Note('R', h, at, c, result == platform::DosOk);
    return result;
  }
  uint16_t Write(uint16_t h, const void* b, uint16_t c, uint16_t& t) override {
    const int64_t at = position_[h];
    const FileRole role = RoleOf(h);
    if (killAfter_ > 0 && role != FileRole::Other) {
      if (--killAfter_ == 0 || (role == FileRole::Dialog && c == 0)) ::raise(SIGKILL);
    }
    if (at == 0 && c == 1 && !created_[h]) ++ReplayStarts;
    created_[h] = false;
    const uint16_t result = PlatformWrapper::Write(h, b, c, t);
    if (result == platform::DosOk) position_[h] += t;
    Note('W', h, at, c, result == platform::DosOk);
    return result;
  }
  uint16_t LockRegion(uint16_t h, uint32_t o, uint32_t l) override {
    const uint16_t result = PlatformWrapper::LockRegion(h, o, l);
    Note('L', h, o, l, result == platform::DosOk);
    return result;
  }
  uint16_t UnlockRegion(uint16_t h, uint32_t o, uint32_t l) override {
    const uint16_t result = PlatformWrapper::UnlockRegion(h, o, l);
    Note('U', h, o, l, result == platform::DosOk);
    return result;
  }
  uint8_t NetWareLogPhysicalRecord(uint16_t h, uint32_t o, uint32_t l, uint8_t f,
                                   uint16_t t) override {
    const uint8_t code = PlatformWrapper::NetWareLogPhysicalRecord(h, o, l, f, t);
    Note('N', h, o, l, code == 0);
    return code;
  }
  uint8_t NetWareClearPhysicalRecord(uint16_t h, uint32_t o, uint32_t l) override {
    const uint8_t code = PlatformWrapper::NetWareClearPhysicalRecord(h, o, l);
    Note('C', h, o, l, code == 0);
    return code;
  }
  uint16_t Close(uint16_t h) override {
    position_.erase(h);
    created_.erase(h);
    const uint16_t result = PlatformWrapper::Close(h);
    if (h == createdDialog_) {
      createdDialog_ = 0xFFFF;
      std::exchange(AfterDialogCreated, nullptr)();
    }
    return result;
  }

 private:
  FileRole RoleOf(uint16_t h) const {
    const auto it = roles_.find(h);
    return it == roles_.end() ? FileRole::Other : it->second;
  }
  void Note(char kind, uint16_t h, int64_t offset, uint32_t count, bool ok) {
    if (Logging) Log.push_back({kind, RoleOf(h), offset, count, ok});
  }

  std::map<uint16_t, FileRole> roles_;
  std::map<uint16_t, int64_t> position_;
  std::map<uint16_t, bool> created_;
  uint32_t killAfter_ = 0;
  uint16_t createdDialog_ = 0xFFFF;
};

}  // namespace stations
