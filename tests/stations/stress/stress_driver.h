// The multi-station stress run: a fileblock STRESS (stress_layout.h) in a
// directory, stations as processes of their own (zentorix-station --stress)
// of both network types working on it at once, and afterwards a model
// rebuilt from their logs, against which every logged outcome, every walk,
// every record read and the fileblock itself are checked.
//
// Write-locked sections are numbered by the generation record, so the logs
// give one order of all changes. A station asked to kill itself does so
// with SIGKILL inside one journaled key change while it holds the write
// lock; that change must come out undone (the next station to lock or to
// read rebuilds the table and replays the journal), and a replacement
// station carries on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace stations {

struct StressOptions {
  std::filesystem::path Dir;  // an empty directory, drive C: of every station
  int Stations = 8;           // stations at the start; odd ones NetWare, even ones DOS locks
  int Ops = 200;              // operations of each station
  int32_t Records = 100;      // records of the fileblock
  int Kills = 2;              // stations that kill themselves inside a change
  int ReadOnly = 1;           // read-only stations among them (the last ones)
  int WithoutDialog = 1;      // writable stations without the dialog file (never killed)
  uint32_t Seed = 1;
};

struct StressFigures {
  bool Ok = false;
  std::string Failure;  // the first check that failed
  int StationsRun = 0;  // processes, replacements included
  int Kills = 0;        // stations ended by SIGKILL inside a change
  int64_t Sections = 0;
  int64_t KeyChanges = 0;
  int64_t RecordWrites = 0;
  int64_t Walks = 0;        // under read locks
  int64_t LockedWalks = 0;  // inside a section
  int64_t EntriesChecked = 0;
  int64_t RecordReads = 0;
  int64_t Reopens = 0;
  int64_t Operations = 0;
  std::map<std::string, int64_t> Retries;  // by kind, summed over the stations
  double Seconds = 0;
};

StressFigures RunStress(const StressOptions& options);

// The figures as lines of text.
std::string DescribeFigures(const StressFigures& figures);

}  // namespace stations
