// Fuzz target: the dialog file a shared open meets, on an engine with DOS
// record locks. It may hold the station table (its marker, then a slot of
// change sets per user), a journal an interrupted change left where a table
// was lost, or both; the open sets the table up, replays the journal and
// rebuilds the table, and the keys are then walked and changed once under
// the write lock. Whatever the file holds, the engine must neither crash nor
// touch memory outside its buffers, every walk must end; a dialog file left
// unchanged must open, and leave a fileblock in which every invariant
// holds. The fileblock, the journals and the input's form: replay_fixture.h.
#include <cstdint>
#include <span>

#include "replay_fixture.h"
#include "tools/isamcheck/journal_writer.h"

namespace {

using replay_fuzz::Bytes;

constexpr int KeyCount = 2;  // the fixture's keys

// The marker and a network's table whose every slot holds `slot`.
Bytes StationTable(uint8_t slot) {
  return isamcheck::StationTableBytes(KeyCount, isamcheck::NetUserSlots, slot);
}

void SharedJournals(replay_fuzz::Fixture& f) {
  const Bytes journal = f.Journals[1];
  f.Journals.clear();
  const auto dialog = [](const Bytes& records, const Bytes& table) {
    Bytes d = records;
    d.insert(d.end(), table.begin(), table.end());
    return d;
  };
  f.Journals = {
      dialog({0}, StationTable(0)),      // the table of stations that changed nothing
      dialog({0}, StationTable(0xFF)),   // every station told that everything changed
      dialog(journal, StationTable(0)),  // a journal where a table was lost, one behind it
      journal,                           // a journal alone
      replay_fuzz::Journal({}),          // a dialog file never set up
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  replay_fuzz::TargetName = "shared_replay_fuzz";
  replay_fuzz::Fixture& f = replay_fuzz::TheFixture(NetDos, SharedJournals);
  const std::span<const uint8_t> input(bytes, size);
  if (input.size() < 2) return 0;
  bool unchanged = false;
  const Bytes journal = replay_fuzz::MutatedJournal(f, input, unchanged);
  replay_fuzz::OpenAndUse(f, journal, (bytes[1] & 2) != 0, true, unchanged);
  return 0;
}
