/*
 * Builds a small fileblock together with an in-memory model of it, lets station processes work on
 * it at once, then uses their logs to prove that what they saw was possible. The shared clock is
 * the section number: state 0 is the loaded fileblock, and state g is what section g leaves
 * behind. The order is fixed: all stations must have ended before their logs are read, and Replay
 * must finish the model's history before walks, reads and the final fileblock are held against it.
 * The first failure is kept and the later checks are skipped.
 */
#include "tests/stations/stress/stress_driver.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "tests/stations/station_process.h"
#include "tests/stations/stress_layout.h"
#include "tools/isamcheck/fileblock_builder.h"
#include "tools/isamcheck/fileblock_checker.h"
#include "tools/isamcheck/tree_walk.h"

namespace stations {
namespace {

namespace fs = std::filesystem;

// Keys are numbered 1 to 3 in the logs, the model and ReadKeyEntries, but from 0 in the contents
// handed to the builder.
constexpr int KeyCount = 3;
constexpr const char* FileBlockName = "STRESS";
// The only refusals the model predicts; any other nonzero outcome in a log makes Replay report a
// mismatch.
constexpr int EntryPresent = 10230;
constexpr int EntryMissing = 10220;
// Section numbers must stay below this value, as lifetimes are compared with it like with any
// other end.
constexpr int32_t NoEnd = INT32_MAX;  // an entry not removed (yet)

// ---- The stations ------------------------------------------------------------------

struct StationPlan {
  int Id = 0;
  uint8_t Net = 2;
  bool Dialog = true;
  bool ReadOnly = false;
  bool Kill = false;
  int Ops = 0;
  pid_t Pid = -1;
  fs::path Log;
};

// Each station gets its own random seed: with seed 1, station 3 runs with 1003, so the same
// options hand out the same seeds again.
pid_t Start(const StressOptions& o, const StationPlan& p) {
  const std::string program = (ProgramDir() / "zentorix-station").string();
  std::vector<std::string> args = {
      program,
      "--stress",
      "id=" + std::to_string(p.Id),
      "seed=" + std::to_string(o.Seed * 1000 + static_cast<uint32_t>(p.Id)),
      "ops=" + std::to_string(p.Ops),
      "net=" + std::to_string(p.Net),
      "dialog=" + std::string(p.Dialog ? "1" : "0"),
      "ro=" + std::string(p.ReadOnly ? "1" : "0"),
      "kill=" + std::string(p.Kill ? "1" : "0"),
      "records=" + std::to_string(o.Records),
      std::string("name=C:\\") + FileBlockName,
      "log=" + p.Log.string(),
  };
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("ZENTORIX_DRIVE_C", o.Dir.c_str(), 1);
    // _exit ends the child without flushing stdio buffers copied from the parent. The wait loop
    // sees 126 or 127 as a station that failed.
    if (::chdir(o.Dir.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must stay unchanged until execv, which
    // also needs the closing null.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// ---- The logs ----------------------------------------------------------------------

struct Op {
  char Kind = 0;  // A, D, P, X
  int Key = 0;
  std::string Text;  // key text, or the record's name
  std::string Group;
  // For P this is the record number, while Key and Rc stay 0; for X no outcome is known, so Rc
  // stays 0 as well.
  int32_t Ref = 0;
  int Rc = 0;
  int Station = 0;
};

struct Section {
  uint32_t G = 0;
  int Station = 0;
  // Stays false when the log has no E line for the section, which Replay accepts only after an X.
  bool Ended = false;
  std::vector<Op> Ops;
};

struct Walk {
  int Station = 0;
  bool Locked = false;
  int Key = 0;
  // The generations before and after the walk; changes made between them may or may not show in
  // the entries.
  uint32_t G0 = 0, G1 = 0;
  std::vector<std::pair<std::string, int32_t>> Entries;
};

struct Read {
  int Station = 0;
  int32_t Ref = 0;
  uint32_t G0 = 0, G1 = 0;
  std::string Name, Group;
};

struct Logs {
  // Sorted by section number, so Replay meets the sections in lock order whichever station's log
  // was read first.
  std::map<uint32_t, Section> Sections;
  std::vector<Walk> Walks;
  std::vector<Read> Reads;
  std::string Failure;
};

std::vector<std::pair<std::string, int32_t>> ParseEntries(const std::string& text) {
  std::vector<std::pair<std::string, int32_t>> entries;
  if (text == "-") return entries;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    // The last slash divides text from reference: "grp3/17" gives "grp3" and 17.
    const std::size_t slash = item.rfind('/');
    entries.emplace_back(item.substr(0, slash), std::stoi(item.substr(slash + 1)));
  }
  return entries;
}

// Adds one station's log to the common logs and figures. A log that can't be opened adds nothing,
// and lines of other kinds, such as Q, are passed over.
void ReadLog(const StationPlan& p, Logs& logs, StressFigures& f) {
  std::ifstream in(p.Log);
  std::string line;
  // Points into the map, whose elements stay in place while other sections are inserted.
  Section* open = nullptr;
  const auto fail = [&](const std::string& why) {
    if (logs.Failure.empty()) logs.Failure = "station " + std::to_string(p.Id) + ": " + why;
  };
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "S") {
      uint32_t g = 0;
      words >> g;
      // Two sections with one number would mean that the write lock did not keep stations apart.
      // Reading goes on so that the figures are complete, but the failure keeps Replay from
      // running.
      if (logs.Sections.count(g) != 0) fail("section " + std::to_string(g) + " twice");
      open = &logs.Sections[g];
      open->G = g;
      open->Station = p.Id;
      ++f.Sections;
    } else if (kind == "E") {
      if (open != nullptr) open->Ended = true;
      open = nullptr;
    } else if (kind == "A" || kind == "D" || kind == "P" || kind == "X") {
      if (open == nullptr) {
        fail("a change outside a section: " + line);
        continue;
      }
      Op op;
      op.Station = p.Id;
      if (kind == "P") {
        op.Kind = 'P';
        words >> op.Ref >> op.Text >> op.Group;
        ++f.RecordWrites;
      } else if (kind == "X") {
        std::string what;
        // Whether the change was an add or a delete is read only to reach the next fields: as it
        // must come out undone, the model treats both alike.
        words >> what >> op.Key >> op.Text >> op.Ref;
        op.Kind = 'X';
      } else {
        op.Kind = kind[0];
        words >> op.Key >> op.Text >> op.Ref >> op.Rc;
        ++f.KeyChanges;
      }
      open->Ops.push_back(op);
    } else if (kind == "W" || kind == "L") {
      Walk w;
      w.Station = p.Id;
      w.Locked = kind == "L";
      std::size_t n = 0;
      std::string entries;
      if (w.Locked) {
        // The generation comes before the key here, the other way round than in a W line.
        words >> w.G0 >> w.Key >> n >> entries;
        // The walk ran inside its own section, so a single state has to explain it.
        w.G1 = w.G0;
        ++f.LockedWalks;
      } else {
        words >> w.Key >> w.G0 >> w.G1 >> n >> entries;
        ++f.Walks;
      }
      w.Entries = ParseEntries(entries);
      // The count written ahead of the entries exposes a shortened list, such as 3 announced and 2
      // found.
      if (w.Entries.size() != n) fail("walk line cut short");
      f.EntriesChecked += static_cast<int64_t>(n);
      logs.Walks.push_back(std::move(w));
    } else if (kind == "R") {
      Read r;
      r.Station = p.Id;
      words >> r.Ref >> r.G0 >> r.G1 >> r.Name >> r.Group;
      logs.Reads.push_back(r);
      ++f.RecordReads;
    } else if (kind == "O") {
      ++f.Reopens;
    } else if (kind == "T") {
      std::string what;
      int64_t count = 0;
      words >> what >> count;
      f.Retries[what] += count;
    } else if (kind == "F") {
      fail(line.substr(2));
    }
  }
}

// ---- The model ---------------------------------------------------------------------

// One key entry's lifetime: it is there in the states from .. to - 1 (the
// state g being the one after section g).
struct Life {
  uint32_t From = 0;
  // An entry added in section 5 and removed in section 9 is there in states 5 to 8. One added and
  // removed in the same section has From equal to To and is in no state.
  uint32_t To = NoEnd;
};

// Removed entries keep their lifetimes, because walks are checked later against states long past.
struct KeyModel {
  bool Duplicates = false;
  // (text, ref) -> lifetimes, in order; the last one open while present.
  std::map<std::pair<std::string, int32_t>, std::vector<Life>> Entries;

  bool Present(const std::string& text, int32_t ref) const {
    const auto it = Entries.find({text, ref});
    return it != Entries.end() && !it->second.empty() && it->second.back().To == NoEnd;
  }
  // A key without duplicates: the entry present with this text, if any.
  const std::pair<std::string, int32_t>* WithText(const std::string& text) const {
    // Pairs sort by text and then reference, so the smallest reference finds the first entry with
    // this text. The loop passes over removed ones; the pointer returned stays valid because
    // nothing is erased from the map.
    for (auto it = Entries.lower_bound({text, INT32_MIN});
         it != Entries.end() && it->first.first == text; ++it) {
      if (!it->second.empty() && it->second.back().To == NoEnd) return &it->first;
    }
    return nullptr;
  }
  // The caller must know that the entry is not present, or two lifetimes would be open at once.
  void Add(const std::string& text, int32_t ref, uint32_t g) {
    Entries[{text, ref}].push_back({g, NoEnd});
  }
  // The entry must be present: its last lifetime is the one closed.
  void Remove(const std::pair<std::string, int32_t>& e, uint32_t g) { Entries[e].back().To = g; }

  // Entries present in state g, in key order.
  std::vector<std::pair<std::string, int32_t>> At(uint32_t g) const {
    std::vector<std::pair<std::string, int32_t>> out;
    for (const auto& [entry, lives] : Entries) {
      for (const Life& l : lives) {
        if (l.From <= g && g < l.To) {
          out.push_back(entry);
          // Lifetimes of one entry don't overlap, so one match is enough and the entry is listed
          // once.
          break;
        }
      }
    }
    std::sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return Less(a, b); });
    return out;
  }
  // Bytes compare as unsigned values and a prefix comes first, so "pair1" is before "pair10".
  // References decide only in keys with duplicates.
  bool Less(const std::pair<std::string, int32_t>& a,
            const std::pair<std::string, int32_t>& b) const {
    const int c =
        std::memcmp(a.first.data(), b.first.data(), std::min(a.first.size(), b.first.size()));
    if (c != 0) return c < 0;
    if (a.first.size() != b.first.size()) return a.first.size() < b.first.size();
    return Duplicates && a.second < b.second;
  }
};

struct RecordVersion {
  // The version holds until the next one's From, the last one without end.
  uint32_t From = 0;
  std::string Name, Group;
};

struct Model {
  // Slot 0 stays empty so that key numbers index directly.
  KeyModel Keys[KeyCount + 1];
  std::map<int32_t, std::vector<RecordVersion>> Records;
};

std::string Where(const Section& s, const Op& op) {
  return "section " + std::to_string(s.G) + " (station " + std::to_string(s.Station) + "), " +
         std::string(1, op.Kind) + " key " + std::to_string(op.Key) + " " + op.Text + "/" +
         std::to_string(op.Ref);
}

// Applies the sections in order, checking every logged outcome.
std::string Replay(const Logs& logs, Model& m) {
  // State 0 comes from the build, so the first section must be 1; a gap means that a section was
  // numbered but never logged.
  uint32_t expected = 1;
  for (const auto& [g, s] : logs.Sections) {
    if (g != expected)
      return "sections jump from " + std::to_string(expected - 1) + " to " + std::to_string(g);
    ++expected;
    bool killed = false;
    for (const Op& op : s.Ops) {
      if (killed) return "changes logged after a kill in section " + std::to_string(g);
      if (op.Kind == 'X') {
        killed = true;  // the change in flight must have been undone
        continue;
      }
      if (op.Kind == 'P') {
        m.Records[op.Ref].push_back({g, op.Text, op.Group});
        continue;
      }
      KeyModel& k = m.Keys[op.Key];
      // The entry this change would collide with or remove. With duplicates, text and reference
      // must both match; without them the text alone decides, whatever its reference.
      const std::pair<std::string, int32_t>* same =
          k.Duplicates
              ? (k.Present(op.Text, op.Ref) ? &k.Entries.find({op.Text, op.Ref})->first : nullptr)
              : k.WithText(op.Text);
      int rc = 0;
      if (op.Kind == 'A') {
        rc = same != nullptr ? EntryPresent : 0;
        // The model changes only when both sides agree on success. If two stations add the same
        // pair, the first must log 0 and the second 10230.
        if (rc == 0 && op.Rc == 0) k.Add(op.Text, op.Ref, g);
      } else {
        rc = same != nullptr ? 0 : EntryMissing;
        // Removes the entry found, whose reference may differ from the logged one in a key without
        // duplicates.
        if (rc == 0 && op.Rc == 0) k.Remove(*same, g);
      }
      if (rc != op.Rc) {
        return Where(s, op) + ": the station got " + std::to_string(op.Rc) + ", the model says " +
               std::to_string(rc);
      }
    }
    if (!killed && !s.Ended) return "section " + std::to_string(g) + " neither ended nor killed";
  }
  return {};
}

std::string Show(const std::pair<std::string, int32_t>& e) {
  return e.first + "/" + std::to_string(e.second);
}

std::string CheckWalk(const Walk& w, const Model& m) {
  const KeyModel& k = m.Keys[w.Key];
  const std::string what = std::string(w.Locked ? "locked walk" : "walk") + " of key " +
                           std::to_string(w.Key) + " by station " + std::to_string(w.Station) +
                           " in " + std::to_string(w.G0) + ".." + std::to_string(w.G1);
  if (w.G0 > w.G1) return what + ": generations went back";
  if (w.Locked) {
    // Nobody else could write during the section, so entries and their order must match exactly.
    if (w.Entries != k.At(w.G0)) return what + ": not the state of its section";
    return {};
  }
  std::set<std::pair<std::string, int32_t>> seen(w.Entries.begin(), w.Entries.end());
  for (const auto& e : w.Entries) {
    const auto it = k.Entries.find(e);
    bool existed = false;
    if (it != k.Entries.end()) {
      // An entry is allowed if a lifetime touches any state from G0 to G1. For a walk in 4..6, a
      // lifetime 6 to 9 counts, but 2 to 4 ended too early.
      for (const Life& l : it->second) existed = existed || (l.From <= w.G1 && l.To > w.G0);
    }
    if (!existed) return what + ": " + Show(e) + " was never there";
  }
  for (const auto& [e, lives] : k.Entries) {
    for (const Life& l : lives) {
      // An entry is required only if one lifetime covers the whole span: in 4..6, 2 to 7 must be
      // met, 2 to 6 need not. An entry removed and added again in between has two lifetimes and is
      // not required either.
      if (l.From <= w.G0 && l.To > w.G1 && seen.count(e) == 0) {
        return what + ": " + Show(e) + " was there all the time but not met";
      }
    }
  }
  return {};
}

std::string CheckRead(const Read& r, const Model& m) {
  const auto it = m.Records.find(r.Ref);
  if (it == m.Records.end()) return "read of an unknown record " + std::to_string(r.Ref);
  const std::vector<RecordVersion>& v = it->second;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const uint32_t until = i + 1 < v.size() ? v[i + 1].From : NoEnd;
    // Any version valid somewhere in G0..G1 will do. With versions from 3 and 6, a read in 4..5
    // must give the first, a read in 5..6 may give either.
    if (v[i].From <= r.G1 && until > r.G0 && v[i].Name == r.Name && v[i].Group == r.Group)
      return {};
  }
  return "station " + std::to_string(r.Station) + " read record " + std::to_string(r.Ref) + " as " +
         r.Name + " " + r.Group + ", never its contents in " + std::to_string(r.G0) + ".." +
         std::to_string(r.G1);
}

std::string CheckFileBlock(const StressOptions& o, const Model& m) {
  const std::string name = (o.Dir / FileBlockName).string();
  const isamcheck::CheckReport report = isamcheck::CheckFileBlock(name);
  if (!report.AllHold()) return "checker: " + isamcheck::FormatFinding(report.Findings[0]);
  for (int k = 1; k <= KeyCount; ++k) {
    std::vector<isamcheck::KeyItem> items;
    std::string error;
    if (!isamcheck::ReadKeyEntries(name, k, items, error)) return error;
    // The final state: open entries end at NoEnd and so are still there one before it, while
    // removed ones ended earlier.
    const auto want = m.Keys[k].At(NoEnd - 1);
    // Equal sizes are settled first, as the loop below indexes both lists together.
    if (items.size() != want.size()) {
      return "key " + std::to_string(k) + " holds " + std::to_string(items.size()) +
             " entries, the model " + std::to_string(want.size());
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].KeyText != want[i].first || items[i].RefNr != want[i].second) {
        return "key " + std::to_string(k) + " differs from the model at " + Show(want[i]);
      }
    }
  }
  // The generation record is not in the model, so only data records are decoded and compared with
  // their last version.
  for (const auto& [ref, versions] : m.Records) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!isamcheck::ReadRecord(name, ref, bytes, error)) return error;
    StressRecord r;
    if (!DecodeStressRecord(bytes.data(), r)) return "record " + std::to_string(ref) + " torn";
    if (r.Name != versions.back().Name || r.Group != versions.back().Group) {
      return "record " + std::to_string(ref) + " differs from the model";
    }
  }
  return {};
}

// Fills the fileblock and the model from the same values, so that they agree in state 0. Key 3
// starts empty in both.
bool Build(const StressOptions& o, Model& m, std::string& error) {
  isamcheck::FileBlockContents c;
  // The second value of each pair must agree with Duplicates below, or Replay would expect other
  // outcomes than the stations get.
  c.Layout = {StressRecordLength,
              {{StressNameLength, false}, {StressGroupLength, true}, {StressPairLength, true}}};
  c.Keys.resize(KeyCount);
  m.Keys[1].Duplicates = false;
  m.Keys[2].Duplicates = true;
  m.Keys[3].Duplicates = true;
  // Zero bytes make the stored generation 0, so the first section becomes 1, as Replay expects.
  std::vector<uint8_t> generation(StressRecordLength, 0);
  c.Data.Records.push_back({GenerationRecord, generation});
  for (int32_t ref = 2; ref <= o.Records; ++ref) {
    StressRecord r;
    r.Name = InitialName(ref);
    r.Group = InitialGroup(ref);
    std::vector<uint8_t> bytes(StressRecordLength);
    EncodeStressRecord(r, bytes.data());
    c.Data.Records.push_back({ref, bytes});
    c.Keys[0].Items.push_back({r.Name, ref});
    c.Keys[1].Items.push_back({r.Group, ref});
    m.Keys[1].Add(r.Name, ref, 0);
    m.Keys[2].Add(r.Group, ref, 0);
    m.Records[ref].push_back({0, r.Name, r.Group});
  }
  const isamcheck::BuildResult built =
      isamcheck::LoadFileBlock((o.Dir / FileBlockName).string(), c);
  error = built.Error;
  return built.Ok;
}

}  // namespace

StressFigures RunStress(const StressOptions& o) {
  const auto started = std::chrono::steady_clock::now();
  StressFigures f;
  Model model;
  std::string error;
  if (!Build(o, model, error)) {
    f.Failure = "build: " + error;
    return f;
  }

  std::vector<StationPlan> plans;
  for (int i = 1; i <= o.Stations; ++i) {
    StationPlan p;
    p.Id = i;
    p.Net = i % 2 == 1 ? 1 : 2;
    // Roles are dealt from the end. With 8 stations and the default options, 8 is read-only, 7 and
    // 8 run without the dialog, and 1 and 2 kill themselves.
    p.ReadOnly = i > o.Stations - o.ReadOnly;
    p.Dialog = !(i > o.Stations - o.ReadOnly - o.WithoutDialog);
    p.Kill = !p.ReadOnly && p.Dialog && i <= o.Kills;
    p.Ops = o.Ops;
    p.Log = o.Dir / ("station" + std::to_string(i) + ".log");
    plans.push_back(p);
  }
  for (StationPlan& p : plans) p.Pid = Start(o, p);
  f.StationsRun = o.Stations;

  // Wait for every station; a killed one is replaced by a station that
  // makes the rest of its operations.
  int running = o.Stations;
  // Numbers above the first stations' give replacements a log and a seed of their own.
  int nextId = o.Stations + 1;
  while (running > 0) {
    int status = 0;
    const pid_t pid = ::wait(&status);
    if (pid < 0) break;
    auto it = std::find_if(plans.begin(), plans.end(),
                           [&](const StationPlan& p) { return p.Pid == pid; });
    if (it == plans.end()) continue;
    // The system may give this number to a later process, which must not be taken for the ended
    // station.
    it->Pid = -1;
    --running;
    // A SIGKILL that the station was not asked for counts as a failure in the other branch.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && it->Kill) {
      ++f.Kills;
      // Copied before push_back, which may move the plans and leave the iterator invalid.
      StationPlan next = *it;
      next.Id = nextId++;
      next.Kill = false;
      next.Ops = o.Ops / 2;
      next.Log = o.Dir / ("station" + std::to_string(next.Id) + ".log");
      next.Pid = Start(o, next);
      plans.push_back(next);
      ++running;
      ++f.StationsRun;
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      // Only the first bad ending is kept, but the loop goes on until the other stations have
      // ended too.
      if (f.Failure.empty()) {
        f.Failure =
            "station " + std::to_string(it->Id) + " ended with status " + std::to_string(status);
      }
    }
  }

  Logs logs;
  for (const StationPlan& p : plans) ReadLog(p, logs, f);
  // Locked walks are left out, as they happen inside sections already counted.
  f.Operations = f.Sections + f.Walks + f.RecordReads + f.Reopens;
  if (f.Failure.empty()) f.Failure = logs.Failure;
  // Completes the lifetimes and record versions that the checks below look up.
  if (f.Failure.empty()) f.Failure = Replay(logs, model);
  if (f.Failure.empty()) {
    for (const Walk& w : logs.Walks) {
      f.Failure = CheckWalk(w, model);
      if (!f.Failure.empty()) break;
    }
  }
  if (f.Failure.empty()) {
    for (const Read& r : logs.Reads) {
      f.Failure = CheckRead(r, model);
      if (!f.Failure.empty()) break;
    }
  }
  if (f.Failure.empty()) f.Failure = CheckFileBlock(o, model);
  // A station that was to kill itself but finished normally would leave the undoing of a change
  // untested, so the count must match.
  if (f.Failure.empty() && f.Kills != o.Kills) {
    f.Failure = std::to_string(f.Kills) + " kills instead of " + std::to_string(o.Kills);
  }
  f.Ok = f.Failure.empty();
  f.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return f;
}

std::string DescribeFigures(const StressFigures& f) {
  std::ostringstream out;
  out << "stations run      " << f.StationsRun << " (" << f.Kills << " killed inside a change)\n"
      << "operations        " << f.Operations << "\n"
      << "  sections        " << f.Sections << " (" << f.KeyChanges << " key changes, "
      << f.RecordWrites << " record writes)\n"
      << "  walks           " << f.Walks << " under read locks, " << f.LockedWalks << " locked\n"
      << "  entries checked " << f.EntriesChecked << "\n"
      << "  record reads    " << f.RecordReads << "\n"
      << "  reopens         " << f.Reopens << "\n"
      << "retries          ";
  for (const auto& [kind, count] : f.Retries) out << " " << kind << " " << count;
  out << "\nseconds           " << f.Seconds << "\n"
      << (f.Ok ? "all checks hold" : "FAILED: " + f.Failure) << "\n";
  return out.str();
}

}  // namespace stations
