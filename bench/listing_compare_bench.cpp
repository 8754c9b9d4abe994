// The list builder against two yardsticks, at several database sizes, in one run.
//
// For each size a demo BBS is built (zentorix-demo: records of 256 bytes in
// 200 areas, their slots in an order unrelated to key order, as on a BBS that
// grew over years; keys built by the loader; the double-line style; area 7
// excluded; the compression program /bin/true), and three programs are timed
// as whole processes, in turn, round after round:
//
//   zentorix   build/bin/zentorix in the BBS directory, output not a terminal
//   sqlite3    the sqlite3 shell writing the same double-line entries, in key 1
//              order, from an equivalent table: one row per record (rowid =
//              RefNr, the record's fields as columns) with an index on (area,
//              name), the order of key 1. The query forms every field as the
//              listing does (sizes, dates from the day number, marks, the split
//              of the description). Without the shell on PATH the same query
//              runs through the SQLite library in a process of this program.
//   raw I/O    a process of this program that reads the data file and the index
//              file once (1 MiB reads) and writes as many bytes as the listing
//              holds (1 MiB writes): the floor that any listing program meets
//
// With a network in the setup record the list builder opens the fileblock
// shared; those runs are timed against private ones where the engine can.
//
// Ratios are taken round by round (zentorix against the other two of the
// same round) and their median is printed, so that they hold while the
// machine's speed drifts. The peak anonymous memory of each program (heap,
// stacks, private data; a mapping of a file is page cache and counted apart)
// comes from one further run under ptrace: the largest RssAnon seen while it
// runs, read every half millisecond and once more when the process exits.
//
//   listing_compare_bench [--sizes 10000,100000,1000000] [--rounds N] [--keep DIR]
//   listing_compare_bench raw DAT IX OUT BYTES   (internal) the raw I/O
//   listing_compare_bench sqlite DB             (internal) the query by the library
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "isam/isam.h"
#include "listbuilder/bbs_files.h"
#include "platform/host/host_platform.h"
#include "platform/host/host_program.h"
#include "platform/platform.h"
#include "platform/runtime.h"
#include "tests/platform/program_paths.h"

namespace {

using platform_test::BinaryDir;
using platform_test::FindInPath;

namespace fs = std::filesystem;

constexpr int RecordLength = 256;
constexpr int Areas = 200;
constexpr int DefaultRounds = 5;
constexpr const char* ExcludedArea = "7";
constexpr const char* ArchiveName = "ZENLIST.ZIP";
constexpr std::size_t RawBlock = 1 << 20;
constexpr int SamplePauseUs = 500;
// The network types of the setup record (NetworkType of MAKEVANT.DAT).
constexpr char NetWareLocks = 1;
constexpr char NetDosLocks = 2;
constexpr char NoNetwork = 0;
// The writer station: a write-locked section this often, each taking out
// one of the first WriterEntries entries of key 1 and putting it back.
constexpr int WriterIntervalMs = 100;
constexpr int WriterEntries = 16;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "listing_compare_bench: %s\n", what.c_str());
  std::exit(1);
}

struct Program {
  std::vector<std::string> Argv;
  fs::path Dir;                          // empty: this directory
  std::vector<std::string> Environment;  // NAME=VALUE added
  fs::path Output;                       // standard output goes here
};

// The child's side of a run: directory, output, environment, exec.
[[noreturn]] void StartChild(const Program& program) {
  if (!program.Dir.empty() && chdir(program.Dir.c_str()) != 0) _exit(126);
  if (std::freopen(program.Output.c_str(), "w", stdout) == nullptr) _exit(126);
  for (const std::string& e : program.Environment) putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> args;
  for (const std::string& a : program.Argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

struct Timing {
  double Seconds = 0;
  int ExitCode = -1;
};

// Timed runs start on a settled file system: what earlier runs wrote is on
// disk (syncfs, outside the timing), so that no run pays for the write-back
// of the one before it (the raw I/O's 130 MB, say, going out while the list
// builder empties and rewrites its listing on the same disk).
fs::path settleDirectory = ".";  // the directory of the benchmark's files

Timing TimeRun(const Program& program) {
  if (const int fd = open(settleDirectory.c_str(), O_RDONLY | O_DIRECTORY); fd >= 0) {
    (void)syncfs(fd);
    close(fd);
  }
  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) Die("fork");
  if (child == 0) StartChild(program);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  Timing t;
  t.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return t;
}

// A field of /proc/PID/status in kB; -1 when it cannot be read.
long StatusField(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length);
  }
  return -1;
}

struct Memory {
  long PeakAnonKb = -1;
  long PeakRssKb = -1;  // VmHWM: anonymous memory and mapped file pages
};

// One run under ptrace, stopped once at its exit so that its memory can be
// read before it is given back.
Memory TraceRun(const Program& program) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) Die("fork");
  if (child == 0) {
    (void)ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    StartChild(program);  // stops with SIGTRAP at the exec
  }
  Memory memory;
  auto sample = [&] {
    memory.PeakAnonKb = std::max(memory.PeakAnonKb, StatusField(child, "RssAnon:"));
    memory.PeakRssKb = std::max(memory.PeakRssKb, StatusField(child, "VmHWM:"));
  };
  bool optionsSet = false;
  for (;;) {
    int status = 0;
    const pid_t got = waitpid(child, &status, WNOHANG);
    if (got == 0) {
      if (optionsSet) sample();  // before its exec the child is a copy of this program
      usleep(SamplePauseUs);
      continue;
    }
    if (got < 0) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    int deliver = 0;
    if (!optionsSet) {
      optionsSet = true;
      (void)ptrace(PTRACE_SETOPTIONS, child, nullptr,
                   reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
    } else if ((status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      sample();  // at its exit, with all its memory still there
    } else {
      deliver = WSTOPSIG(status);  // a signal for the program: passed on
    }
    (void)ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
  }
  return memory;
}

// ---- The SQLite yardstick --------------------------------------------------------

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string text = error != nullptr ? error : "?";
    sqlite3_free(error);
    Die("sqlite: " + text + " in " + sql.substr(0, 60));
  }
}

// The date text of the listing (two-digit month, day and year) of the day
// number in column `column` (0 = 1 January 1900, Julian day 2415020.5).
std::string DateExpression(const std::string& column) {
  const std::string full = "strftime('%m/%d/%Y', 2415020.5 + " + column + ")";
  return "substr(" + full + ", 1, 6) || substr(" + full + ", 9, 2)";
}

// The split point of the description: 39 below 40 characters, else the last
// blank among positions 22 to 39, else 21.
std::string SplitExpression() {
  std::string s = "CASE WHEN length(descr) < 40 THEN 39";
  for (int position = 39; position >= 22; --position) {
    s += " WHEN substr(descr, " + std::to_string(position) + ", 1) = ' ' THEN " +
         std::to_string(position);
  }
  return s + " ELSE 21 END";
}

// One row per listed record: its three lines, the last line end left to the
// shell's row separator.
std::string ListingQuery() {
  return "SELECT printf('%-12.12s', name) || '     ' || substr(printf('%7d', size), 1, 7) || "
         "'   ' || " +
         DateExpression("fdate") +
         " || CASE WHEN pmark > ' ' THEN ' P | ' ELSE '   | ' END || substr(descr, 1, s)"
         " || char(13, 10) || 'DLs: ' || printf('%-3.3s', dls) || '      Last Access: ' || " +
         DateExpression("adate") +
         " || CASE WHEN flags & 4 THEN ' F | ' ELSE '   | ' END || substr(descr, s + 1, 60 - s)"
         " || char(13, 10) || ' ' || char(13)"
         " FROM (SELECT *, " +
         SplitExpression() + " AS s FROM files WHERE area <> " + ExcludedArea + " AND name <> '" +
         ArchiveName + "' ORDER BY area, name)";
}

// The table of the fileblock's records, in slot order, and the index of key 1.
void BuildDatabase(const fs::path& dataFile, const fs::path& dbFile) {
  fs::remove(dbFile);
  sqlite3* db = nullptr;
  if (sqlite3_open(dbFile.c_str(), &db) != SQLITE_OK) Die("sqlite3_open");
  Exec(db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF");
  Exec(db,
       "CREATE TABLE files (refnr INTEGER PRIMARY KEY, area INTEGER, name TEXT, size INTEGER, "
       "fdate INTEGER, adate INTEGER, dls INTEGER, pmark TEXT, flags INTEGER, descr TEXT)");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO files VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)", -1,
                     &insert, nullptr);
  Exec(db, "BEGIN");
  std::ifstream in(dataFile, std::ios::binary);
  std::vector<uint8_t> slot(RecordLength);
  in.read(reinterpret_cast<char*>(slot.data()), RecordLength);  // slot 0, the header
  for (int64_t refNr = 1;
       in.read(reinterpret_cast<char*>(slot.data()), RecordLength) && in.gcount() == RecordLength;
       ++refNr) {
    const listbuilder::FileRecord r = listbuilder::DecodeFileRecord(slot, RecordLength);
    const std::string name(r.FileName.View());
    const std::string pmark(r.PMarkerText.View());
    const std::string descr(r.Description.View());
    sqlite3_reset(insert);
    sqlite3_bind_int64(insert, 1, refNr);
    sqlite3_bind_int(insert, 2, r.AreaNumber);
    sqlite3_bind_text(insert, 3, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_int(insert, 4, r.FileSize);
    sqlite3_bind_int(insert, 5, r.FileDate);
    sqlite3_bind_int(insert, 6, r.LastAccessDate);
    sqlite3_bind_int(insert, 7, r.DownloadCount);
    sqlite3_bind_text(insert, 8, pmark.data(), static_cast<int>(pmark.size()), SQLITE_STATIC);
    sqlite3_bind_int(insert, 9, r.FileFlags);
    sqlite3_bind_text(insert, 10, descr.data(), static_cast<int>(descr.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) Die("sqlite3_step");
  }
  Exec(db, "COMMIT");
  sqlite3_finalize(insert);
  Exec(db, "CREATE INDEX key1 ON files (area, name)");
  sqlite3_close(db);
}

std::string QueryPlan(const fs::path& dbFile) {
  sqlite3* db = nullptr;
  if (sqlite3_open(dbFile.c_str(), &db) != SQLITE_OK) Die("sqlite3_open");
  sqlite3_stmt* plan = nullptr;
  const std::string sql = "EXPLAIN QUERY PLAN " + ListingQuery();
  sqlite3_prepare_v2(db, sql.c_str(), -1, &plan, nullptr);
  std::string text;
  while (sqlite3_step(plan) == SQLITE_ROW) {
    if (!text.empty()) text += "; ";
    text += reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
  }
  sqlite3_finalize(plan);
  sqlite3_close(db);
  return text;
}

// (internal) The query through the library, rows written as the shell writes them.
int LibraryQuery(const fs::path& dbFile) {
  static char buffer[RawBlock];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(dbFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 1;
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(db, ListingQuery().c_str(), -1, &query, nullptr) != SQLITE_OK) return 1;
  while (sqlite3_step(query) == SQLITE_ROW) {
    std::fwrite(sqlite3_column_text(query, 0), 1, sqlite3_column_bytes(query, 0), stdout);
    std::fputc('\n', stdout);
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// (internal) Both files read once, `bytes` written.
int RawIo(const char* dataFile, const char* indexFile, const char* outFile, long long bytes) {
  static char block[RawBlock];
  for (const char* name : {dataFile, indexFile}) {
    FILE* in = std::fopen(name, "rb");
    if (in == nullptr) return 1;
    std::setvbuf(in, nullptr, _IONBF, 0);
    while (std::fread(block, 1, sizeof block, in) == sizeof block) {
    }
    std::fclose(in);
  }
  FILE* out = std::fopen(outFile, "wb");
  if (out == nullptr) return 1;
  std::setvbuf(out, nullptr, _IONBF, 0);
  for (long long left = bytes; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<long long>(left, sizeof block));
    if (std::fwrite(block, 1, n, out) != n) return 1;
    left -= static_cast<long long>(n);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}

// ---- The writer station ------------------------------------------------------------

volatile sig_atomic_t writerStop = 0;

// (internal) Another station of the BBS: every WriterIntervalMs it takes the
// write lock (BTLockAllOpenFileBlocks), deletes one key 1 entry and adds it
// again, and gives the lock up, so that every reader's pages of key 1 go
// stale while the listing's bytes stay the same. Until SIGUSR1; then each
// wait for the lock in microseconds, a line each ("-" before a refusal), to
// `out`. `out`.ready appears once the first section can begin.
int WriterStation(const std::string& database, int network, const std::string& out) {
  signal(SIGUSR1, [](int) { writerStop = 1; });
  platform::HostPlatform host;
  platform::SetServices(&host);
  std::vector<std::string> waits;
  const int code = platform::RunProgram([&] {
    platform::StartRunTimeSupport();
    StartIsamModule();
    (void)BTInitIsam(static_cast<uint8_t>(network), MinimalPool, 0);
    if (!IsamOK) return 1;
    IsamFileBlock* fb = nullptr;
    BTOpenFileBlock(fb, database, false, false, false, true);
    if (!IsamOK) return 2;
    std::vector<std::pair<int32_t, std::string>> entries;
    int32_t refNr = 0;
    IsamKeyStr text;
    BTClearKey(fb, 1);
    while (entries.size() < WriterEntries) {
      BTNextKey(fb, 1, refNr, text);
      if (!IsamOK) break;
      entries.emplace_back(refNr, std::string(text.View()));
    }
    if (entries.empty()) return 3;
    std::ofstream(out + ".ready") << "ready\n";
    auto next = std::chrono::steady_clock::now();
    for (std::size_t i = 0; writerStop == 0; ++i) {
      next += std::chrono::milliseconds(WriterIntervalMs);
      std::this_thread::sleep_until(next);
      if (writerStop != 0) break;
      const auto start = std::chrono::steady_clock::now();
      BTLockAllOpenFileBlocks();
      const bool locked = IsamOK;
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
      waits.push_back((locked ? "" : "-") + std::to_string(us));
      if (!locked) continue;
      const auto& [ref, key] = entries[i % entries.size()];
      BTDeleteKey(fb, 1, ref, key);
      BTAddKey(fb, 1, ref, key);
      BTUnlockAllOpenFileBlocks();
    }
    BTCloseFileBlock(fb);
    BTExitIsam();
    return 0;
  });
  platform::SetServices(nullptr);
  std::ofstream result(out);
  for (const std::string& w : waits) result << w << "\n";
  return code;
}

// ---- Measuring ---------------------------------------------------------------------

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Contender {
  std::string Name;
  Program Run;
  std::vector<double> Seconds = {};
  Memory Peak = {};
  bool Lister = false;  // a run of zentorix: the setup record's network type is set first
  char Network = NoNetwork;
  bool Writer = false;           // a writer station works during the run
  std::vector<long> Waits = {};  // the writer's waits for the lock, microseconds
  int Refusals = 0;              // writer's lock requests that failed
};

// The setup record's network type: 0 opens the fileblock privately, 1 and 2
// shared (NetWare, DOS record locks).
void SetNetwork(const fs::path& dir, char type) {
  std::fstream file(dir / "BBS" / "MAKEVANT.DAT", std::ios::in | std::ios::out | std::ios::binary);
  std::vector<uint8_t> image(listbuilder::SetupRecordSize);
  file.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
  if (!file) Die("cannot read the setup record");
  listbuilder::BbsSetupRecord setup = listbuilder::DecodeSetupRecord(image);
  setup.NetworkType = static_cast<uint8_t>(type);
  listbuilder::EncodeSetupRecord(setup, image);
  file.seekp(0);
  file.write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
  if (!file) Die("cannot write the setup record");
}

// One timed run of a contender; a writer station, when it has one, works
// from before the run's start to its end.
Timing RunContender(Contender& c, const fs::path& dir) {
  if (c.Lister) SetNetwork(dir, c.Network);
  if (c.Lister && c.Network == NoNetwork) {
    // The private run follows shared ones on the same files, whose station
    // table the private open cuts back, committing every file: an untimed
    // run first gives the fileblock the form it keeps on a BBS without a
    // network, so that the timed one is the listing alone.
    (void)TimeRun(c.Run);
  }
  if (!c.Writer) return TimeRun(c.Run);
  const fs::path waits = dir / "writer-waits.txt";
  fs::remove(waits);
  fs::remove(waits.string() + ".ready");
  std::fflush(nullptr);
  const pid_t writer = fork();
  if (writer < 0) Die("fork");
  if (writer == 0) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    execl(self.c_str(), self.c_str(), "writer", (dir / "BBS" / "DATA" / "zentorix").c_str(),
          std::string(1, static_cast<char>('0' + c.Network)).c_str(), waits.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 10000 && !fs::exists(waits.string() + ".ready"); ++i) usleep(1000);
  const Timing t = TimeRun(c.Run);
  kill(writer, SIGUSR1);
  int status = 0;
  while (waitpid(writer, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("the writer station failed");
  std::ifstream in(waits);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] == '-') {
      ++c.Refusals;
      c.Waits.push_back(std::atol(line.c_str() + 1));
    } else {
      c.Waits.push_back(std::atol(line.c_str()));
    }
  }
  return t;
}

std::string ReadWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The p-th percentile (nearest rank) of the values.
long Percentile(std::vector<long> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * values.size()));
  return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

struct SizeResult {
  int Records = 0;
  double ListerSeconds = 0;  // median
  double PerRecordUs = 0;
};

SizeResult MeasureSize(const fs::path& root, int records, int rounds, const std::string& shell) {
  const fs::path dir = root / ("bbs-" + std::to_string(records));
  fs::remove_all(dir);
  const auto buildStart = std::chrono::steady_clock::now();
  const Timing built =
      TimeRun({{(BinaryDir() / "zentorix-demo").string(), dir.string(), "--records",
                std::to_string(records), "--areas", std::to_string(Areas), "--record-length",
                std::to_string(RecordLength), "--loader-keys", "--style", "D", "--exclude",
                ExcludedArea, "--compressor", "/bin/true", "--freshen", "N"},
               {},
               {},
               "/dev/null"});
  if (built.ExitCode != 0) Die("zentorix-demo failed");
  const fs::path data = dir / "BBS" / "DATA";
  const fs::path dbFile = dir / "files.db";
  BuildDatabase(data / "zentorix.DAT", dbFile);
  const double buildSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - buildStart).count();

  const fs::path listing = dir / "LISTS" / "ZENLIST.TXT";
  Contender lister{"zentorix",
                   {{(BinaryDir() / "zentorix").string()},
                    dir,
                    {"ZENTORIX_DRIVE_C=" + dir.string()},
                    dir / "console.txt"}};
  // The listing's size is what the raw I/O writes.
  if (TimeRun(lister.Run).ExitCode != 0) Die("zentorix failed");
  const auto listingBytes = static_cast<long long>(fs::file_size(listing));

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  Contender sqlite{
      shell.empty() ? "SQLite library" : "sqlite3 shell",
      shell.empty()
          ? Program{{self, "sqlite", dbFile.string()}, {}, {}, dir / "sqlite-listing.txt"}
          : Program{{shell, "-batch", "-noheader", "-list", dbFile.string(), ListingQuery()},
                    {},
                    {},
                    dir / "sqlite-listing.txt"}};
  Contender raw{"raw I/O",
                {{self, "raw", (data / "zentorix.DAT").string(), (data / "zentorix.IX").string(),
                  (dir / "raw-output.bin").string(), std::to_string(listingBytes)},
                 {},
                 {},
                 "/dev/null"}};
  lister.Lister = true;
  std::vector<Contender> variants;
  for (const char network : {NetWareLocks, NetDosLocks}) {
    for (const bool writer : {false, true}) {
      Contender v = lister;
      v.Network = network;
      v.Writer = writer;
      v.Name = std::string("shared, net ") + static_cast<char>('0' + network) +
               (writer ? " + writer" : "");
      variants.push_back(v);
    }
  }
  std::vector<Contender*> all = {&lister, &sqlite, &raw};
  for (Contender& v : variants) all.push_back(&v);
  // Warm-up; every listing byte for byte the private one's.
  const std::string privateListing = ReadWhole(listing);
  for (Contender* c : all) {
    const Timing t = RunContender(*c, dir);
    if (t.ExitCode != 0) Die(c->Name + " failed");
    if (c->Lister && ReadWhole(listing) != privateListing) Die(c->Name + ": another listing");
    const std::string console = ReadWhole(c->Run.Output);
    if (c->Lister && console.find("IsamError") != std::string::npos) {
      Die(c->Name + ": " + console.substr(console.find("IsamError"), 20));
    }
    c->Waits.clear();
    c->Refusals = 0;
  }
  std::vector<double> versusSqlite, versusRaw;
  std::vector<std::vector<double>> variantVsPrivate(variants.size()),
      variantVsSqlite(variants.size());
  for (int round = 0; round < rounds; ++round) {
    for (Contender* c : all) c->Seconds.push_back(RunContender(*c, dir).Seconds);
    versusSqlite.push_back(lister.Seconds.back() / sqlite.Seconds.back());
    versusRaw.push_back(lister.Seconds.back() / raw.Seconds.back());
    for (std::size_t v = 0; v < variants.size(); ++v) {
      variantVsPrivate[v].push_back(variants[v].Seconds.back() / lister.Seconds.back());
      variantVsSqlite[v].push_back(variants[v].Seconds.back() / sqlite.Seconds.back());
    }
  }
  SetNetwork(dir, NoNetwork);
  for (Contender* c : {&lister, &sqlite, &raw, &variants[2]}) {
    if (c->Lister) SetNetwork(dir, c->Network);
    c->Peak = TraceRun(c->Run);
  }
  SetNetwork(dir, NoNetwork);
  const auto sqliteBytes = static_cast<long long>(fs::file_size(dir / "sqlite-listing.txt"));

  std::printf(
      "\n%d records in %d areas, %d-byte records in random slot order "
      "(built in %.1f s)\n",
      records, Areas, RecordLength, buildSeconds);
  std::printf(
      "  listing %lld bytes, the same bytes from every zentorix variant; the SQLite entries "
      "%lld bytes (no page or area lines)\n",
      listingBytes, sqliteBytes);
  std::printf("  %-22s %9s %9s %9s %12s %9s %9s %11s\n", "", "median s", "min s", "max s",
              "us / record", "/ private", "/ sqlite", "anon MiB");
  for (const Contender* c : all) {
    const double median = Median(c->Seconds);
    std::string vsPrivate = "", vsSqlite = "";
    for (std::size_t v = 0; v < variants.size(); ++v) {
      if (c == &variants[v]) {
        vsPrivate = std::to_string(Median(variantVsPrivate[v])).substr(0, 5) + "x";
        vsSqlite = std::to_string(Median(variantVsSqlite[v])).substr(0, 5) + "x";
      }
    }
    if (c == &lister) vsSqlite = std::to_string(Median(versusSqlite)).substr(0, 5) + "x";
    char memory[32] = "";
    if (c->Peak.PeakAnonKb >= 0)
      std::snprintf(memory, sizeof memory, "%.2f", c->Peak.PeakAnonKb / 1024.0);
    std::printf("  %-22s %9.4f %9.4f %9.4f %12.3f %9s %9s %11s\n", c->Name.c_str(), median,
                *std::min_element(c->Seconds.begin(), c->Seconds.end()),
                *std::max_element(c->Seconds.begin(), c->Seconds.end()), median * 1e6 / records,
                vsPrivate.c_str(), vsSqlite.c_str(), memory);
  }
  std::printf("  zentorix / %s %.3fx, zentorix / raw I/O %.2fx (medians of %d rounds)\n",
              sqlite.Name.c_str(), Median(versusSqlite), Median(versusRaw), rounds);
  for (const Contender& v : variants) {
    if (!v.Writer) continue;
    std::printf(
        "  %s: the writer's waits for the write lock, every %d ms: %zu waits, p50 %.1f ms, "
        "p90 %.1f ms, p99 %.1f ms, max %.1f ms, %d refused\n",
        v.Name.c_str(), WriterIntervalMs, v.Waits.size(), Percentile(v.Waits, 50) / 1e3,
        Percentile(v.Waits, 90) / 1e3, Percentile(v.Waits, 99) / 1e3,
        Percentile(v.Waits, 100) / 1e3, v.Refusals);
  }
  return {records, Median(lister.Seconds), Median(lister.Seconds) * 1e6 / records};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "raw") {
    return RawIo(args[1].c_str(), args[2].c_str(), args[3].c_str(), std::atoll(args[4].c_str()));
  }
  if (args.size() == 2 && args[0] == "sqlite") return LibraryQuery(args[1]);
  if (args.size() == 4 && args[0] == "writer") {
    return WriterStation(args[1], std::atoi(args[2].c_str()), args[3]);
  }
  std::vector<int> sizes = {10000, 100000, 1000000};
  int rounds = DefaultRounds;
  fs::path keep;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--sizes") {
      sizes.clear();
      std::stringstream list(args[i + 1]);
      std::string size;
      while (std::getline(list, size, ',')) sizes.push_back(std::atoi(size.c_str()));
    } else if (args[i] == "--rounds") {
      rounds = std::max(1, std::atoi(args[i + 1].c_str()));
    } else if (args[i] == "--keep") {
      keep = args[i + 1];
    }
  }
  const char* tmp = std::getenv("TMPDIR");
  const fs::path root = !keep.empty() ? keep
                                      : fs::path(tmp && *tmp ? tmp : "/tmp") /
                                            ("listing-compare-" + std::to_string(getpid()));
  fs::create_directories(root);
  settleDirectory = root;
  const std::string shell = FindInPath("sqlite3");
  std::printf("SQLite yardstick: %s (library %s)\n",
              shell.empty() ? "no sqlite3 shell on PATH, the query runs through the library"
                            : ("the shell " + shell).c_str(),
              sqlite3_libversion());
  std::vector<SizeResult> results;
  for (int records : sizes) {
    results.push_back(MeasureSize(root, records, rounds, shell));
    if (results.size() == 1) {
      std::printf("  SQLite's plan: %s\n",
                  QueryPlan(root / ("bbs-" + std::to_string(records)) / "files.db").c_str());
    }
  }
  std::printf("\ncost per record of zentorix (whole run / records; the step between sizes)\n");
  for (std::size_t i = 0; i < results.size(); ++i) {
    std::printf("  %9d records %8.3f us", results[i].Records, results[i].PerRecordUs);
    if (i > 0) {
      const double step = (results[i].ListerSeconds - results[i - 1].ListerSeconds) * 1e6 /
                          (results[i].Records - results[i - 1].Records);
      std::printf("   step from %d: %.3f us", results[i - 1].Records, step);
    }
    std::printf("   (%.2fx the first size)\n", results[i].PerRecordUs / results[0].PerRecordUs);
  }
  // The part of a run that does not grow with the records: the first size's
  // run less its records at the rate of the first step.
  if (results.size() >= 2) {
    const double step = (results[1].ListerSeconds - results[0].ListerSeconds) /
                        (results[1].Records - results[0].Records);
    std::printf(
        "  fixed part of a run: about %.1f ms (%d records at the first step's rate "
        "take %.1f ms)\n",
        (results[0].ListerSeconds - step * results[0].Records) * 1e3, results[0].Records,
        step * results[0].Records * 1e3);
  }
  if (keep.empty()) fs::remove_all(root);
  return 0;
}
