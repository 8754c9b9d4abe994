// The fileblock of the multi-station stress run and the log its stations
// write, shared by the station program (which writes the log) and the
// driver (which rebuilds a model from the logs of every station).
//
// Fileblock STRESS: records of 64 bytes, three keys.
//
//   record 1          the generation record: bytes 8..11 hold the number of
//                     the last write-locked section (each section begins by
//                     raising it, so sections are numbered in lock order)
//   records 2 .. R    data records (layout below)
//   key 1, length 12  the record's name, no duplicates
//   key 2, length 8   the record's group, duplicates
//   key 3, length 10  free entries (StressPairText(j), StressPairRef(j)),
//                     duplicates
//
// Data record:
//
//   OFFSET SIZE FIELD
//        0    4 the engine's (a free slot's chain link); written as 0
//        4    4 magic "STRS"
//        8    4 version: the section that wrote it (0 = loaded)
//       12    4 writer: the station that wrote it
//       16   12 name, NUL padded
//       28    8 group, NUL padded
//       36    4 checksum of bytes 4 .. 35
//
// Log, one line per event, written with one write each (a station killed
// with SIGKILL loses no complete line):
//
//   S <G>                          a section begins: generation G written
//   P <r> <name> <group>           record r rewritten (BTPutRec succeeded)
//   A <k> <text> <ref> <rc>        BTAddKey outcome: 0, 10230 or another number
//   D <k> <text> <ref> <rc>        BTDeleteKey outcome: 0, 10220 or another number
//   X <A|D> <k> <text> <ref>       the station kills itself inside this change
//   E <G>                          the section ended (unlocked)
//   W <k> <G0> <G1> <n> <entries>  a walk under read locks between the
//                                  generations G0 and G1; entries text/ref,
//                                  comma separated ("-" when none)
//   L <G> <k> <n> <entries>        a walk inside section G (write lock held)
//   R <r> <G0> <G1> <name> <group> record r read under a read lock
//   O                              the fileblock was closed and opened again
//   T <kind> <count>               retries of the station: lock (10330),
//                                  read (10399), open (10355), table (10430)
//   Q <ops>                        the station finished its operations
//   F <text>                       the station found something wrong and stops
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace stations {

inline constexpr int32_t StressRecordLength = 64;
inline constexpr int StressNameLength = 12;
inline constexpr int StressGroupLength = 8;
inline constexpr int StressPairLength = 10;
inline constexpr int32_t GenerationRecord = 1;
inline constexpr int StressGroups = 7;
inline constexpr int StressPairs = 150;  // the universe of key 3 entries

inline constexpr std::size_t MagicAt = 4;
inline constexpr std::size_t VersionAt = 8;
inline constexpr std::size_t WriterAt = 12;
inline constexpr std::size_t NameAt = 16;
inline constexpr std::size_t GroupAt = 28;
inline constexpr std::size_t ChecksumAt = 36;
inline constexpr std::size_t GenerationAt = 8;
inline constexpr char Magic[4] = {'S', 'T', 'R', 'S'};

inline uint32_t GetLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t StressChecksum(const uint8_t* record) {
  uint32_t sum = 2166136261u;
  for (std::size_t i = MagicAt; i < ChecksumAt; ++i) sum = (sum ^ record[i]) * 16777619u;
  return sum;
}

struct StressRecord {
  uint32_t Version = 0;
  uint32_t Writer = 0;
  std::string Name;
  std::string Group;
};

inline void EncodeStressRecord(const StressRecord& r, uint8_t* record) {
  std::memset(record, 0, StressRecordLength);
  std::memcpy(record + MagicAt, Magic, sizeof Magic);
  PutLe32(record + VersionAt, r.Version);
  PutLe32(record + WriterAt, r.Writer);
  std::memcpy(record + NameAt, r.Name.data(),
              std::min<std::size_t>(r.Name.size(), StressNameLength));
  std::memcpy(record + GroupAt, r.Group.data(),
              std::min<std::size_t>(r.Group.size(), StressGroupLength));
  PutLe32(record + ChecksumAt, StressChecksum(record));
}

// False when the bytes are no whole data record (a torn or foreign write).
inline bool DecodeStressRecord(const uint8_t* record, StressRecord& r) {
  if (std::memcmp(record + MagicAt, Magic, sizeof Magic) != 0) return false;
  if (GetLe32(record + ChecksumAt) != StressChecksum(record)) return false;
  r.Version = GetLe32(record + VersionAt);
  r.Writer = GetLe32(record + WriterAt);
  const auto text = [&](std::size_t at, int length) {
    std::string s(reinterpret_cast<const char*>(record + at), static_cast<std::size_t>(length));
    s.resize(std::strlen(s.c_str()));
    return s;
  };
  r.Name = text(NameAt, StressNameLength);
  r.Group = text(GroupAt, StressGroupLength);
  return true;
}

inline std::string InitialName(int32_t refNr) {
  char text[16];
  std::snprintf(text, sizeof text, "init%05d", static_cast<int>(refNr));
  return text;
}
inline std::string GroupName(int g) {
  return "grp" + std::to_string(g);
}
inline std::string InitialGroup(int32_t refNr) {
  return GroupName(refNr % StressGroups);
}
inline std::string StressPairText(int j) {
  char text[16];
  std::snprintf(text, sizeof text, "pair%03d", j);
  return text;
}
inline int32_t StressPairRef(int j, int32_t records) {
  return 2 + j % (records - 1);
}

}  // namespace stations
