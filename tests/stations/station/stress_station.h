// The stress run of one station: random operations on the fileblock STRESS
// (tests/stations/stress_layout.h), each logged for the driver.
//
// Arguments, KEY=VALUE:
//   id      the station's number (1..99), part of the names it writes
//   seed    of its random choices
//   ops     operations to make
//   net     network type, 1 (NetWare) or 2 (DOS record locks)
//   dialog  1: open with the dialog file (every change journaled)
//   ro      1: open read-only (walks and reads only)
//   kill    0 or 1: end itself with SIGKILL inside one journaled change
//   records the records of the fileblock
//   name    the fileblock's DOS name
//   log     the host path of the log
//
// Operations, by weight (writable / read-only station):
//   section: rewrite a record with its keys 1 and 2 replaced   30 / 0
//   section: add or delete an entry of key 3                    20 / 0
//   walk of a key under read locks                              25 / 55
//   walk of a key inside a section                               8 / 0
//   record read under a read lock                               12 / 40
//   close and open again                                         5 / 5
// Answers 0 when every operation was made, 1 when the station found
// something wrong (logged as F).
#pragma once

#include <string>
#include <vector>

#include "tests/stations/station/station_platform.h"

namespace stations {

int RunStressStation(StationPlatform& services, const std::vector<std::string>& arguments);

}  // namespace stations
