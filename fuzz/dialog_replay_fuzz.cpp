// Fuzz target: a mutated dialog file is replayed into a small, sound
// fileblock by the open, the keys are walked and changed once, the
// fileblock is closed and the checker reads the files. Whatever the journal
// holds, the engine must neither crash nor touch memory outside its buffers
// (the target runs under the sanitizers), every walk must end; a journal
// left unchanged must replay and leave a fileblock in which every invariant
// holds. The fileblock, its journals and the input's form: replay_fixture.h.
#include <cstdint>
#include <span>

#include "replay_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  replay_fuzz::TargetName = "dialog_replay_fuzz";
  replay_fuzz::Fixture& f = replay_fuzz::TheFixture(NetNone);
  const std::span<const uint8_t> input(bytes, size);
  if (input.size() < 2) return 0;
  bool unchanged = false;
  const replay_fuzz::Bytes journal = replay_fuzz::MutatedJournal(f, input, unchanged);
  replay_fuzz::OpenAndUse(f, journal, (bytes[1] & 2) != 0, false, unchanged);
  return 0;
}
