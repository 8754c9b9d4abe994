// Key changes: BTAddKey of N random texts of 12 characters in random order
// into an empty key, then BTDeleteKey of all of them in another random
// order, with the list builder's 8 page buffers (BTInitIsam(0, MinimalPool,
// 0)), once without and once with the dialog file. The same workload runs
// in SQLite in the same run, on the same disk: a table with a unique index
// on a 12-character text (the key holds each text once), first with one
// transaction per operation, then with all insertions in one transaction
// and all deletions in another. Reports operations per second.
//
//   keychange_bench [N [DIR]]   N defaults to 100000; DIR to a fresh
//                               directory in $TMPDIR (or /tmp), removed at
//                               the end
//
// The B-tree rules are the ones other programs share; this measures them,
// it does not tune them.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "platform/host/host_platform.h"
#include "platform/platform.h"
#include "tools/isamcheck/fileblock_builder.h"
#include "tools/isamcheck/fileblock_checker.h"

namespace {

// Generates one workload of distinct texts and two visiting orders, then drives the B-tree engine
// and SQLite through the same operations in the same sequence, so that their rates can be
// compared. The workload is built once and passed by const reference to each of the four runs.
// Each run creates its own file in the work directory, times the insertions and deletions
// separately and prints its figures before the next run begins. The engine runs lie between the
// installation of the platform services and their removal; the SQLite runs use neither.
constexpr int KeyLength = 12;
constexpr int32_t RecordLength = 24;
constexpr uint32_t Seed = 20240612;

// Both orders are permutations of the indexes into Texts. An index also fixes the reference
// number, index + 1, so an entry's text and number agree between adding and deleting.
struct Workload {
  std::vector<std::string> Texts;  // distinct
  std::vector<size_t> AddOrder;
  std::vector<size_t> DeleteOrder;
};

// Returns exactly n distinct texts. Each time the list reaches n it is sorted and stripped of
// duplicates, and the loop draws replacements if it shrank. With n = 3 and draws B, A, A, the list
// becomes A, B and one more text is drawn.
Workload MakeWorkload(size_t n) {
  std::mt19937 random(Seed);
  Workload w;
  std::vector<std::string> all;
  const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  while (w.Texts.size() < n) {
    std::string text(KeyLength, ' ');
    // The size of the array counts its terminating NUL, so 37 - 1 = 36 characters can be drawn.
    for (char& c : text) c = alphabet[random() % (sizeof alphabet - 1)];
    w.Texts.push_back(text);
    if (w.Texts.size() == n) {
      std::sort(w.Texts.begin(), w.Texts.end());
      w.Texts.erase(std::unique(w.Texts.begin(), w.Texts.end()), w.Texts.end());
    }
  }
  for (size_t i = 0; i < n; ++i) w.AddOrder.push_back(i);
  w.DeleteOrder = w.AddOrder;
  // Texts ends up sorted, so without this shuffle the keys would be added in ascending order. The
  // second shuffle continues the same generator and gives a different order.
  std::shuffle(w.AddOrder.begin(), w.AddOrder.end(), random);
  std::shuffle(w.DeleteOrder.begin(), w.DeleteOrder.end(), random);
  return w;
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

void Report(const char* what, size_t ops, double seconds) {
  std::printf("  %-44s %9zu ops %9.2f s %12.0f ops/s\n", what, ops, seconds,
              static_cast<double>(ops) / seconds);
}

// Ends the process at once, so main's cleanup is not reached and the work directory stays on disk.
[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "keychange_bench: %s\n", why.c_str());
  std::exit(1);
}

void EngineRun(const Workload& w, const std::filesystem::path& dir, bool useDialog) {
  const std::string name = useDialog ? "JOURNAL" : "PLAIN";
  isamcheck::FileBlockContents contents;
  contents.Layout = {RecordLength, {{KeyLength, false}}};
  // Reference numbers run from 1 to n, which matches this slot count. The single key is given no
  // items and so starts empty.
  contents.Data.SlotCount = static_cast<int32_t>(w.Texts.size());
  contents.Keys.resize(1);
  contents.Dialog = useDialog ? isamcheck::DialogContent::Idle : isamcheck::DialogContent::None;
  const isamcheck::BuildResult built = isamcheck::LoadFileBlock((dir / name).string(), contents);
  if (!built.Ok) Die(built.Error);

  IsamFileBlock* fb = nullptr;
  // Drive C is mapped to dir in main, so this opens the fileblock just built under dir / name.
  BTOpenFileBlock(fb, "C:\\" + name, false, false, useDialog, false);
  if (!IsamOK) Die("open " + std::to_string(IsamError));
  std::printf("engine, 8 page buffers, %s:\n",
              useDialog ? "with the dialog file (every change journaled and written through)"
                        : "without the dialog file");
  auto started = Clock::now();
  for (size_t i : w.AddOrder) {
    BTAddKey(fb, 1, static_cast<int32_t>(i + 1), w.Texts[i]);
    if (!IsamOK) Die("BTAddKey " + std::to_string(IsamError));
  }
  // The clock is read before the entry count is checked, which keeps the check out of the result.
  const double adds = Seconds(started);
  if (BTUsedKeys(fb, 1) != static_cast<int32_t>(w.Texts.size())) Die("entries lost");
  started = Clock::now();
  for (size_t i : w.DeleteOrder) {
    // Passes the same pair of number and text that was added for this index.
    BTDeleteKey(fb, 1, static_cast<int32_t>(i + 1), w.Texts[i]);
    if (!IsamOK) Die("BTDeleteKey " + std::to_string(IsamError));
  }
  const double deletes = Seconds(started);
  if (BTUsedKeys(fb, 1) != 0) Die("entries left");
  BTCloseFileBlock(fb);
  if (!IsamOK) Die("close " + std::to_string(IsamError));
  // The structure is checked from the files on disk, hence after the close; closing and checking
  // are not timed.
  const isamcheck::CheckReport report = isamcheck::CheckFileBlock((dir / name).string());
  if (!report.AllHold()) Die("the checker finds " + isamcheck::FormatFinding(report.Findings[0]));
  Report("BTAddKey", w.Texts.size(), adds);
  Report("BTDeleteKey", w.Texts.size(), deletes);
  Report("both", 2 * w.Texts.size(), adds + deletes);
}

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string why = error != nullptr ? error : "?";
    // The message belongs to SQLite, so it is copied into a string before being freed.
    sqlite3_free(error);
    Die(std::string(sql) + ": " + why);
  }
}

// Runs one prepared statement to completion. A refNr of 0 means that the statement has no second
// parameter, as with the DELETE; insertions pass index + 1 and so never 0.
void Step(sqlite3_stmt* statement, const std::string& text, int64_t refNr) {
  sqlite3_reset(statement);
  // SQLITE_STATIC makes SQLite keep the pointer without copying, so the text must outlive the
  // step. The strings in the workload do.
  sqlite3_bind_text(statement, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  if (refNr != 0) sqlite3_bind_int64(statement, 2, refNr);
  if (sqlite3_step(statement) != SQLITE_DONE) Die("sqlite3_step");
}

void SqliteRun(const Workload& w, const std::filesystem::path& dir, bool oneTransaction) {
  const std::filesystem::path file = dir / (oneTransaction ? "one.db" : "each.db");
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) Die("sqlite3_open");
  Exec(db, "CREATE TABLE entries (text CHAR(12) NOT NULL, refnr INTEGER NOT NULL)");
  Exec(db, "CREATE UNIQUE INDEX entries_text ON entries (text)");
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* erase = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO entries (text, refnr) VALUES (?1, ?2)", -1, &insert, nullptr);
  sqlite3_prepare_v2(db, "DELETE FROM entries WHERE text = ?1", -1, &erase, nullptr);
  std::printf("SQLite %s, default journal and synchronous settings, %s:\n", sqlite3_libversion(),
              oneTransaction ? "all insertions in one transaction, all deletions in another"
                             : "one transaction per operation");
  auto started = Clock::now();
  if (oneTransaction) Exec(db, "BEGIN");
  for (size_t i : w.AddOrder) Step(insert, w.Texts[i], static_cast<int64_t>(i + 1));
  // The commit lies inside the timed span, so its disk writes count towards the insertions.
  if (oneTransaction) Exec(db, "COMMIT");
  const double adds = Seconds(started);
  started = Clock::now();
  if (oneTransaction) Exec(db, "BEGIN");
  for (size_t i : w.DeleteOrder) Step(erase, w.Texts[i], 0);
  if (oneTransaction) Exec(db, "COMMIT");
  const double deletes = Seconds(started);
  sqlite3_finalize(insert);
  sqlite3_finalize(erase);
  sqlite3_close(db);
  Report("INSERT", w.Texts.size(), adds);
  Report("DELETE", w.Texts.size(), deletes);
  Report("both", 2 * w.Texts.size(), adds + deletes);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? static_cast<size_t>(std::strtoul(argv[1], nullptr, 10)) : 100000;
  std::filesystem::path dir;
  bool removeDir = false;
  if (argc > 2) {
    dir = argv[2];
  } else {
    const char* tmp = std::getenv("TMPDIR");
    dir = std::filesystem::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") /
          ("keychange-bench-" + std::to_string(std::random_device{}()));
    removeDir = true;
  }
  std::filesystem::create_directories(dir);
  std::printf("%zu random texts of %d characters, seed %u, in %s\n", n, KeyLength, Seed,
              dir.c_str());
  const Workload w = MakeWorkload(n);

  platform::HostOptions options;
  options.Drives = {{'C', dir.string()}};
  options.DrivesFromEnvironment = false;
  platform::HostPlatform host(options);
  platform::SetServices(&host);
  // The result must be 8, the number of page buffers that the printed headings state.
  if (BTInitIsam(NetNone, MinimalPool, 0) != 8) Die("BTInitIsam");
  EngineRun(w, dir, false);
  EngineRun(w, dir, true);
  // The engine is shut down while the host is still installed as its services.
  BTExitIsam();
  platform::SetServices(nullptr);
  SqliteRun(w, dir, false);
  SqliteRun(w, dir, true);
  if (removeDir) std::filesystem::remove_all(dir);
  return 0;
}
