/*
 * Runs one station's seeded series of random operations on a shared fileblock and appends what it
 * did to a log. Parse fills the settings, Run opens the log and the fileblock, and One picks each
 * operation. Changes are made between BeginSection and EndSection, which hold the lock on all open
 * fileblocks and raise a generation number kept in a record. Walks and reads without that lock
 * note the generation before and after instead. IsamOK and IsamError hold the result of the last
 * engine call, so they are tested before the next one.
 */
#include "tests/stations/station/stress_station.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "isam/fileblock.h"
#include "isam/isam.h"
#include "tests/stations/stress_layout.h"

namespace stations {
namespace {

constexpr int MaxLockTries = 100;  // 100 x 3072 ms at most for one write lock
constexpr int MaxReadTries = 400;  // 400 x (768 ms + pause) for one reading call
constexpr int MaxOpenTries = 100;
constexpr uint32_t ReadRetryPauseUs = 5000;
constexpr int16_t KeysOfStress = 3;

struct Settings {
  int Id = 1;
  uint32_t Seed = 1;
  int Ops = 100;
  uint8_t Net = NetDos;
  bool Dialog = true;
  bool ReadOnly = false;
  bool Kill = false;
  int32_t Records = 100;
  std::string Name;
  std::string LogPath;
};

// Answers false for an item without '=', an unknown key or a missing name or log; a key given
// twice keeps its last value.
bool Parse(const std::vector<std::string>& arguments, Settings& s) {
  for (const std::string& a : arguments) {
    // The first '=' splits the item, so a value may itself contain '='.
    const std::size_t eq = a.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = a.substr(0, eq);
    const std::string value = a.substr(eq + 1);
    if (key == "id")
      s.Id = std::stoi(value);
    else if (key == "seed")
      s.Seed = static_cast<uint32_t>(std::stoul(value));
    else if (key == "ops")
      s.Ops = std::stoi(value);
    else if (key == "net")
      s.Net = static_cast<uint8_t>(std::stoi(value));
    else if (key == "dialog")
      s.Dialog = value == "1";
    else if (key == "ro")
      s.ReadOnly = value == "1";
    else if (key == "kill")
      s.Kill = value == "1";
    else if (key == "records")
      s.Records = std::stoi(value);
    else if (key == "name")
      s.Name = value;
    else if (key == "log")
      s.LogPath = value;
    else
      return false;
  }
  // With 3 records, 2 + Pick(2) still has a choice between records 2 and 3.
  return !s.Name.empty() && !s.LogPath.empty() && s.Records >= 3;
}

// The order of a key: bytes unsigned, a shorter text first, then RefNr on
// a key with duplicates.
bool Before(const std::string& a, int32_t ra, const std::string& b, int32_t rb, bool dups) {
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c < 0;
  if (a.size() != b.size()) return a.size() < b.size();
  // Equal texts are in order only on a key with duplicates and with a rising RefNr: "AB"/5 comes
  // before "AB"/7 there, while on a key without duplicates the same pair counts as out of order.
  return dups && ra < rb;
}

// The bool methods share one convention: false means that an F line is already logged, and callers
// just pass it up until Run ends with 1.
class StressStation {
 public:
  StressStation(StationPlatform& services, const Settings& s)
      : services_(services), s_(s), random_(s.Seed) {}

  int Run() {
    // Until this succeeds there is nowhere to log, so a failure here shows only in the exit
    // status.
    log_ = ::open(s_.LogPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log_ < 0) return 1;
    (void)BTInitIsam(s_.Net, MinimalPool, 0);
    if (!IsamOK) return Fail("init " + std::to_string(IsamError));
    if (!Open()) return 1;
    // The kill falls in the middle half of the run: 100 operations give 25 + Pick(51), that is 25
    // to 75. Without kill, -1 matches no operation.
    const int killAt = s_.Kill ? s_.Ops / 4 + Pick(s_.Ops / 2 + 1) : -1;
    for (int op = 0; op < s_.Ops; ++op) {
      if (!One(op == killAt)) return 1;
    }
    BTCloseFileBlock(fb_);
    if (!IsamOK) return Fail("close " + std::to_string(IsamError));
    BTExitIsam();
    // The retry counts and the Q line come after a clean close, so a log that ends without Q
    // belongs to a run that was cut short or failed.
    for (const auto& [kind, count] : retries_) Line("T " + kind + " " + std::to_string(count));
    Line("Q " + std::to_string(s_.Ops));
    return 0;
  }

 private:
  // Answers 0 to n - 1; for n of 1 or less it answers 0 and draws nothing. The retry loops do not
  // call it, so the choices follow from the settings and not from the timing of other stations.
  int Pick(int n) { return n <= 1 ? 0 : static_cast<int>(random_() % static_cast<uint32_t>(n)); }

  // The line goes out in one unbuffered write, so what was logged before a SIGKILL is not lost
  // with the process.
  void Line(const std::string& text) {
    const std::string line = text + "\n";
    (void)!::write(log_, line.data(), line.size());
  }
  int Fail(const std::string& why) {
    Line("F " + why);
    return 1;
  }
  bool Failed(const std::string& why) {
    Fail(why);
    return false;
  }

  bool Open() {
    for (int tries = 0; tries < MaxOpenTries; ++tries) {
      // A read-only station does not ask for the dialog file, even when dialog=1.
      BTOpenFileBlock(fb_, s_.Name, s_.ReadOnly, false, s_.Dialog && !s_.ReadOnly, true);
      if (IsamOK) {
        // Reopen comes through here too, so the platform is given the handles anew after every
        // successful open.
        services_.SetRoles(fb_->DataFile.Handle, fb_->IndexFile.Handle, fb_->DialogFile.Handle);
        return true;
      }
      // The gate or the set-up lock held by another station, or a journal
      // that a read-only station cannot replay: another station will.
      if (IsamError != IsamOpenLockFailed && IsamError != IsamDialogReadOnly) {
        return Failed("open " + std::to_string(IsamError));
      }
      ++retries_["open"];
      ::usleep(ReadRetryPauseUs);
    }
    return Failed("open: no end of retries");
  }

  // A reading call made again while another station's lock keeps it out
  // (10399), while a lost table cannot be rebuilt because other stations
  // are inside their calls (10330), or while it waits for a writable
  // station (10430).
  template <typename Call>
  bool Reading(const char* what, Call call) {
    for (int tries = 0; tries < MaxReadTries; ++tries) {
      call();
      // True means only that no retry is needed: any other error also ends the loop here, and the
      // caller must still look at IsamOK. WalkKey relies on this to see IsamNoMoreKeys.
      if (IsamOK || (IsamError != IsamReadLockFailed && IsamError != IsamTableLockFailed &&
                     IsamError != IsamReplayReadOnly)) {
        return true;
      }
      ++retries_[IsamError == IsamReadLockFailed    ? "read"
                 : IsamError == IsamTableLockFailed ? "rebuild"
                                                    : "table"];
      ::usleep(ReadRetryPauseUs);
    }
    return Failed(std::string(what) + ": no end of retries " + std::to_string(IsamError));
  }

  bool ReadRecord(int32_t ref, std::vector<uint8_t>& bytes, bool locked) {
    bytes.assign(StressRecordLength, 0);
    // Inside a section the station holds the lock itself, so one attempt must do and a lock error
    // is a failure, not a reason to wait.
    if (locked) {
      BTGetRec(fb_, ref, bytes, false);
    } else if (!Reading("get", [&] { BTGetRec(fb_, ref, bytes, false); })) {
      return false;
    }
    if (!IsamOK) return Failed("get " + std::to_string(ref) + " " + std::to_string(IsamError));
    return true;
  }

  bool Generation(uint32_t& g, bool locked) {
    std::vector<uint8_t> bytes;
    if (!ReadRecord(GenerationRecord, bytes, locked)) return false;
    g = GetLe32(&bytes[GenerationAt]);
    return true;
  }

  // A write-locked section: the lock, the generation raised and written.
  bool BeginSection(uint32_t& g) {
    // There is no pause between attempts because the lock call does its own waiting. Only
    // IsamTableLockFailed is tried again.
    for (int tries = 0;; ++tries) {
      BTLockAllOpenFileBlocks();
      if (IsamOK) break;
      if (IsamError != IsamTableLockFailed || tries == MaxLockTries) {
        return Failed("lock " + std::to_string(IsamError));
      }
      ++retries_["lock"];
    }
    // Read under the lock, so no other station's section can raise the number between this read
    // and the put below. If the record holds 41, this section becomes 42.
    if (!Generation(g, true)) return false;
    ++g;
    std::vector<uint8_t> bytes(StressRecordLength, 0);
    PutLe32(&bytes[GenerationAt], g);
    BTPutRec(fb_, GenerationRecord, bytes, false);
    if (!IsamOK) return Failed("put generation " + std::to_string(IsamError));
    Line("S " + std::to_string(g));
    return true;
  }

  // E is logged only after the unlock succeeded; an S without its E marks a section whose end is
  // not certain.
  bool EndSection(uint32_t g) {
    BTUnlockAllOpenFileBlocks();
    if (!IsamOK) return Failed("unlock " + std::to_string(IsamError));
    Line("E " + std::to_string(g));
    // A pause, at times, as a BBS station makes between two changes: the
    // stations waiting for the lock get their turn (a writer that locks
    // again at once would keep them out, by the design of the locks).
    if (Pick(4) == 0) ::usleep(static_cast<useconds_t>(Pick(400)));
    return true;
  }

  // A key change; with kill, the station ends inside it.
  bool Change(bool add, int16_t k, const std::string& text, int32_t ref, bool kill) {
    const std::string what =
        std::string(add ? "A " : "D ") + std::to_string(k) + " " + text + " " + std::to_string(ref);
    if (kill) {
      // Logged before the change, since nothing can be logged after the kill. The count armed
      // below is 1 to 6, so the station can die at different points of the change.
      Line("X " + what);
      services_.ArmKill(1 + static_cast<uint32_t>(Pick(6)));
    }
    if (add) {
      BTAddKey(fb_, k, ref, text);
    } else {
      BTDeleteKey(fb_, k, ref, text);
    }
    // Getting here means the armed kill did not strike, which ends the run as a failure.
    if (kill) return Failed("survived a kill inside " + what);
    // An error of the key call is logged as its code but does not stop the run: Pair may well add
    // an entry that is there or delete one that is not.
    Line(what + " " + std::to_string(IsamOK ? 0 : IsamError));
    return true;
  }

  bool Rewrite(bool kill) {
    uint32_t g = 0;
    if (!BeginSection(g)) return false;
    // Gives 2 to Records; record 1 is never rewritten.
    const int32_t ref = 2 + Pick(s_.Records - 1);
    std::vector<uint8_t> bytes;
    if (!ReadRecord(ref, bytes, true)) return false;
    StressRecord old;
    // The old record must be decoded before it is overwritten, because its name and group are the
    // texts to delete from keys 1 and 2.
    if (!DecodeStressRecord(bytes.data(), old)) return Failed("torn record " + std::to_string(ref));
    StressRecord next;
    next.Version = g;
    next.Writer = static_cast<uint32_t>(s_.Id);
    // Station number and counter together keep the texts of key 1 apart, as that key has no
    // duplicates: station 7 writes s7_1, then s7_2.
    next.Name = "s" + std::to_string(s_.Id) + "_" + std::to_string(++names_);
    next.Group = GroupName(Pick(StressGroups));
    // Chooses which of the four key changes dies: 0 and 1 are the deletions before the put, 2 and
    // 3 the additions after it. With -1 none does.
    const int killed = kill ? Pick(4) : -1;
    if (!Change(false, 1, old.Name, ref, killed == 0)) return false;
    if (!Change(false, 2, old.Group, ref, killed == 1)) return false;
    EncodeStressRecord(next, bytes.data());
    BTPutRec(fb_, ref, bytes, false);
    if (!IsamOK) return Failed("put " + std::to_string(IsamError));
    Line("P " + std::to_string(ref) + " " + next.Name + " " + next.Group);
    if (!Change(true, 1, next.Name, ref, killed == 2)) return false;
    if (!Change(true, 2, next.Group, ref, killed == 3)) return false;
    return EndSection(g);
  }

  bool Pair() {
    uint32_t g = 0;
    if (!BeginSection(g)) return false;
    // Adding or deleting is a coin toss made without looking whether the entry exists.
    const int j = Pick(StressPairs);
    if (!Change(Pick(2) == 0, 3, StressPairText(j), StressPairRef(j, s_.Records), false)) {
      return false;
    }
    return EndSection(g);
  }

  // Walks key k; entries receives text/ref pairs. Checks the order.
  bool WalkKey(int16_t k, bool locked, std::string& entries, int& n) {
    const bool dups = k != 1;
    if (locked) {
      BTClearKey(fb_, k);
    } else if (!Reading("clear", [&] { BTClearKey(fb_, k); })) {
      return false;
    }
    if (!IsamOK) return Failed("clear " + std::to_string(IsamError));
    int32_t ref = 0;
    IsamKeyStr text;
    std::string lastText;
    int32_t lastRef = 0;
    n = 0;
    entries.clear();
    for (;;) {
      if (locked) {
        BTNextKey(fb_, k, ref, text);
      } else if (!Reading("next", [&] { BTNextKey(fb_, k, ref, text); })) {
        return false;
      }
      if (!IsamOK) break;
      const std::string t = text.Str();
      // This must hold without the section lock too, even when other stations change the key
      // between two steps.
      if (n > 0 && !Before(lastText, lastRef, t, ref, dups)) {
        return Failed("walk of key " + std::to_string(k) + " out of order at " + t);
      }
      entries += (n == 0 ? "" : ",") + t + "/" + std::to_string(ref);
      lastText = t;
      lastRef = ref;
      ++n;
    }
    // The loop ends on any error, and only the end of the key is a good one.
    if (IsamError != IsamNoMoreKeys) return Failed("next " + std::to_string(IsamError));
    // The dash keeps the last field of the log line filled when the key is empty.
    if (n == 0) entries = "-";
    return true;
  }

  bool Walk() {
    const auto k = static_cast<int16_t>(1 + Pick(KeysOfStress));
    uint32_t g0 = 0;
    uint32_t g1 = 0;
    std::string entries;
    int n = 0;
    // Equal generations mean no section put a new number between the two reads; 41 and 43 mean
    // that sections 42 and 43 came in between, and the entries may mix their states.
    if (!Generation(g0, false) || !WalkKey(k, false, entries, n) || !Generation(g1, false)) {
      return false;
    }
    Line("W " + std::to_string(k) + " " + std::to_string(g0) + " " + std::to_string(g1) + " " +
         std::to_string(n) + " " + entries);
    return true;
  }

  // Takes a generation of its own though it changes no key. One number is enough in its line, as
  // the lock is held for the whole walk.
  bool LockedWalk() {
    uint32_t g = 0;
    if (!BeginSection(g)) return false;
    const auto k = static_cast<int16_t>(1 + Pick(KeysOfStress));
    std::string entries;
    int n = 0;
    if (!WalkKey(k, true, entries, n)) return false;
    Line("L " + std::to_string(g) + " " + std::to_string(k) + " " + std::to_string(n) + " " +
         entries);
    return EndSection(g);
  }

  bool Read() {
    const int32_t ref = 2 + Pick(s_.Records - 1);
    uint32_t g0 = 0;
    uint32_t g1 = 0;
    std::vector<uint8_t> bytes;
    if (!Generation(g0, false) || !ReadRecord(ref, bytes, false) || !Generation(g1, false)) {
      return false;
    }
    StressRecord r;
    // A record has to decode whole whether or not the generation moved meanwhile.
    if (!DecodeStressRecord(bytes.data(), r)) return Failed("torn record " + std::to_string(ref));
    Line("R " + std::to_string(ref) + " " + std::to_string(g0) + " " + std::to_string(g1) + " " +
         r.Name + " " + r.Group);
    return true;
  }

  bool Reopen() {
    BTCloseFileBlock(fb_);
    if (!IsamOK) return Failed("close " + std::to_string(IsamError));
    if (!Open()) return false;
    Line("O");
    return true;
  }

  bool One(bool kill) {
    if (kill) return Rewrite(true);
    static constexpr std::array<int, 6> Writable = {30, 20, 25, 8, 12, 5};
    static constexpr std::array<int, 6> ReadOnly = {0, 0, 55, 0, 40, 5};
    const std::array<int, 6>& weights = s_.ReadOnly ? ReadOnly : Writable;
    // Each row of weights adds up to 100, which stops the loop below inside the array. A pick of
    // 60 on a writable station goes 60 - 30 - 20 = 10, less than 25, so kind 2, a walk; on a
    // read-only one 60 - 55 = 5 passes the zero weight and gives kind 4, a read.
    int pick = Pick(100);
    int kind = 0;
    while (pick >= weights[kind]) pick -= weights[kind++];
    switch (kind) {
      case 0:
        return Rewrite(false);
      case 1:
        return Pair();
      case 2:
        return Walk();
      case 3:
        return LockedWalk();
      case 4:
        return Read();
      default:
        return Reopen();
    }
  }

  // Held by reference, so the platform must outlive the station.
  StationPlatform& services_;
  Settings s_;
  std::mt19937 random_;
  int log_ = -1;
  IsamFileBlock* fb_ = nullptr;
  int names_ = 0;
  // Retries by kind, summed over the whole run and across reopenings.
  std::map<std::string, int> retries_;
};

}  // namespace

// Answers 2 for refused arguments, before any log is opened; otherwise the answer is Run's.
int RunStressStation(StationPlatform& services, const std::vector<std::string>& arguments) {
  Settings s;
  if (!Parse(arguments, s)) return 2;
  StressStation station(services, s);
  return station.Run();
}

}  // namespace stations
