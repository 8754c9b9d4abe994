// zentorix-station: one station of a network, a process with an engine of
// its own, for the tests of shared fileblocks. It reaches the BBS's files
// through the host platform (drive letters from ZENTORIX_DRIVE_<X>) and meets
// the other stations only through the files and their byte-range locks.
//
//   zentorix-station              commands from standard input, one per line,
//                                 each answered by one line on standard output
//   zentorix-station --stress KEY=VALUE...
//                                 random operations on the stress fileblock,
//                                 logged for the stress driver (stress.cpp)
//
// Commands (answers "ok ..." or "err <IsamError>"):
//   init <net>                  BTInitIsam(net, MinimalPool, 0)
//   open <name> <flags>         BTOpenFileBlock; flags of r (ReadOnly),
//                               n (NoLocking), d (UseDialog), s (Shared), or -
//   close | lock | unlock | readlock | readunlock | exit
//   changes                     BTChangesSeen
//   add <k> <ref> <text> | del <k> <ref> <text>
//   get <ref> | getskip <ref> | getnolock <ref>     answers the record in hex
//   put <ref> <hex> | putskip <ref> <hex>
//   used <k> | clear <k> | next <k>                 next answers <ref> <text>
//   walk <k>                    BTClearKey, BTNextKey to 10250: <n> text/ref,...
//                               (key texts with %XX for blanks, controls, , / %)
//   usernr | state | pool | path <k>
//   log on | log off | log      the requests on the fileblock's files:
//                               kind file offset count, ';' between them
//   replays                     replay starts seen (writes of byte 0)
//   killat <n>                  SIGKILL at the nth write to the fileblock's files
//                               from now, or at the dialog file's next cut
//   holdcreate                  once the next new dialog file is created and
//                               closed: "held", then a line is awaited
//   sleep <ms>
//   quit                        ends the program (the exit hook closes what is open)
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "isam/engine_state.h"
#include "isam/fileblock.h"
#include "isam/isam.h"
#include "isam/page_pool.h"
#include "platform/host/host_platform.h"
#include "platform/host/host_program.h"
#include "platform/runtime.h"
#include "tests/stations/station/station_platform.h"
#include "tests/stations/station/stress_station.h"
#include "tests/stations/station_protocol.h"

namespace stations {
namespace {

class Station {
 public:
  explicit Station(StationPlatform& services) : services_(services) {}

  // Runs one command; answers its line.
  std::string Run(const std::string& line, bool& quit) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command.empty()) return "ok";
    if (command == "quit") {
      quit = true;
      return "ok";
    }
    if (command == "init") {
      int net = 0;
      in >> net;
      const int32_t buffers = BTInitIsam(static_cast<uint8_t>(net), MinimalPool, 0);
      return Status(std::to_string(buffers));
    }
    if (command == "open") {
      std::string name, flags;
      in >> name >> flags;
      const auto has = [&](char c) { return flags.find(c) != std::string::npos; };
      BTOpenFileBlock(fb_, name, has('r'), has('n'), has('d'), has('s'));
      if (IsamOK)
        services_.SetRoles(fb_->DataFile.Handle, fb_->IndexFile.Handle, fb_->DialogFile.Handle);
      return Status();
    }
    if (command == "close") {
      BTCloseFileBlock(fb_);
      return Status();
    }
    if (command == "lock") {
      BTLockAllOpenFileBlocks();
      return Status();
    }
    if (command == "unlock") {
      BTUnlockAllOpenFileBlocks();
      return Status();
    }
    if (command == "readlock") {
      BTReadLockFileBlock(fb_);
      return Status();
    }
    if (command == "readunlock") {
      BTReadUnlockFileBlock(fb_);
      return Status();
    }
    if (command == "changes") {
      const uint32_t seen = BTChangesSeen(fb_);
      return Status(std::to_string(seen));
    }
    if (command == "exit") {
      BTExitIsam();
      return Status();
    }
    if (command == "add" || command == "del") {
      int k = 0;
      int32_t ref = 0;
      std::string text;
      in >> k >> ref >> text;
      if (command == "add") {
        BTAddKey(fb_, static_cast<int16_t>(k), ref, text);
      } else {
        BTDeleteKey(fb_, static_cast<int16_t>(k), ref, text);
      }
      return Status();
    }
    if (command == "get" || command == "getskip" || command == "getnolock") {
      int32_t ref = 0;
      in >> ref;
      const int32_t length =
          fb_ != nullptr && fb_->KeyDescs != nullptr ? fb_->KeyDescs[0]->SlotSize : 0;
      std::vector<uint8_t> record(static_cast<std::size_t>(length > 0 ? length : 1));
      if (command == "getnolock") {
        BTGetRecNoLock(fb_, ref, record);
      } else {
        BTGetRec(fb_, ref, record, command == "getskip");
      }
      return Status(Hex(record));
    }
    if (command == "put" || command == "putskip") {
      int32_t ref = 0;
      std::string hex;
      in >> ref >> hex;
      BTPutRec(fb_, ref, FromHex(hex), command == "putskip");
      return Status();
    }
    if (command == "used") {
      int k = 0;
      in >> k;
      const int32_t n = BTUsedKeys(fb_, static_cast<int16_t>(k));
      return Status(std::to_string(n));
    }
    if (command == "clear") {
      int k = 0;
      in >> k;
      BTClearKey(fb_, static_cast<int16_t>(k));
      return Status();
    }
    if (command == "next") {
      int k = 0;
      in >> k;
      Position& p = positions_[k & 15];
      BTNextKey(fb_, static_cast<int16_t>(k), p.RefNr, p.Text);
      return Status(std::to_string(p.RefNr) + " " + Escaped(p.Text.View()));
    }
    if (command == "walk") {
      int k = 0;
      in >> k;
      return Walk(static_cast<int16_t>(k));
    }
    if (command == "usernr") {
      if (fb_ == nullptr || fb_->LockState == nullptr) return "err none";
      return "ok " + std::to_string(fb_->LockState->UserNr);
    }
    if (command == "state") {
      if (fb_ == nullptr) return "err none";
      const IsamLockState* s = fb_->LockState;
      std::string text = "ok modified=" + std::to_string(fb_->Modified);
      if (s != nullptr) {
        text += " locked=" + std::to_string(s->Locked) +
                " temp=" + std::to_string(s->TempReadLockHeld) +
                " refreshall=" + std::to_string(s->RefreshAllPending) +
                " postall=" + std::to_string(s->PostAllPending);
      }
      return text;
    }
    if (command == "pool") {
      // The pages this station holds of its fileblock, most recent first.
      std::string text = "ok";
      if (Engine.PoolHead != nullptr && fb_ != nullptr) {
        PageBuffer* b = Engine.PoolHead->Next;
        for (uint16_t i = 0; i < Engine.PoolCount; ++i, b = b->Next) {
          if (b->Owner == fb_) {
            text += " " + std::to_string(b->KeyNr) + ":" + std::to_string(b->PageNr);
          }
        }
      }
      return text;
    }
    if (command == "path") {
      int k = 0;
      in >> k;
      if (fb_ == nullptr || k < 1 || k > fb_->KeyCount) return "err none";
      return "ok " + std::to_string(fb_->KeyDescs[k]->PathValid);
    }
    if (command == "log") {
      std::string what;
      in >> what;
      if (what == "on") {
        services_.Log.clear();
        services_.Logging = true;
        return "ok";
      }
      if (what == "off") {
        services_.Logging = false;
        return "ok";
      }
      std::string text = "ok";
      char separator = ' ';
      for (const StationRequest& r : services_.Log) {
        text += separator;
        separator = ';';
        text += std::string(1, r.Kind) + " " + static_cast<char>(r.File) + " " +
                std::to_string(r.Offset) + " " + std::to_string(r.Count) + (r.Ok ? "" : " !");
      }
      services_.Log.clear();
      return text;
    }
    if (command == "replays") return "ok " + std::to_string(services_.ReplayStarts);
    if (command == "killat") {
      uint32_t n = 0;
      in >> n;
      services_.ArmKill(n);
      return "ok";
    }
    if (command == "holdcreate") {
      // Once the station's next new dialog file is created and closed, it
      // answers "held" and waits for a line ("go") before the call that
      // created it goes on.
      services_.AfterDialogCreated = [] {
        std::cout << "held" << std::endl;
        std::string go;
        std::getline(std::cin, go);
      };
      return "ok";
    }
    if (command == "sleep") {
      uint32_t ms = 0;
      in >> ms;
      ::usleep(ms * 1000);
      return "ok";
    }
    return "err unknown command";
  }

 private:
  struct Position {
    int32_t RefNr = 0;
    IsamKeyStr Text;
  };

  static std::string Status(const std::string& value = {}) {
    if (!IsamOK) return "err " + std::to_string(IsamError);
    return value.empty() ? "ok" : "ok " + value;
  }

  std::string Walk(int16_t k) {
    BTClearKey(fb_, k);
    if (!IsamOK) return Status();
    std::string entries;
    int n = 0;
    int32_t ref = 0;
    IsamKeyStr text;
    for (;;) {
      BTNextKey(fb_, k, ref, text);
      if (!IsamOK) break;
      entries += (n == 0 ? "" : ",") + Escaped(text.View()) + "/" + std::to_string(ref);
      ++n;
    }
    if (IsamError != IsamNoMoreKeys) return Status();
    return "ok " + std::to_string(n) + " " + (n == 0 ? "-" : entries);
  }

  StationPlatform& services_;
  IsamFileBlock* fb_ = nullptr;
  Position positions_[16];
};

int Interactive(StationPlatform& services) {
  Station station(services);
  std::string line;
  bool quit = false;
  while (!quit && std::getline(std::cin, line)) {
    const std::string answer = station.Run(line, quit);
    std::cout << answer << std::endl;
  }
  return 0;
}

}  // namespace
}  // namespace stations

int main(int argc, char** argv) {
  platform::HostPlatform host;
  stations::StationPlatform services(host);
  platform::SetServices(&services);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const int code = platform::RunProgram([&] {
    platform::StartRunTimeSupport();
    StartIsamModule();
    if (!arguments.empty() && arguments[0] == "--stress") {
      return stations::RunStressStation(
          services, std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    }
    return stations::Interactive(services);
  });
  platform::SetServices(nullptr);
  return code;
}
