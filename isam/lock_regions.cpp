#include "isam/lock_regions.h"

#include "isam/dialog_file.h"
#include "isam/engine_state.h"
#include "isam/network.h"
#include "isam/station_table.h"
#include "isam/status.h"
#include "platform/runtime.h"

namespace {

// Slot 0 comes first in the table, so user 2 starts two slot lengths in.
int32_t OwnSlotOffset(const IsamLockState& state) {
  return StationTableOffset + static_cast<int32_t>(state.UserNr) * state.SlotLen;
}

}  // namespace

void TakeTempReadLock(IsamFileBlock* fb) {
  SynchroniseFileBlock(fb, false);
}

bool ReleaseTempReadLock(IsamFileBlock* fb) {
  const IsamLockState& state = *fb->LockState;
  return Engine.UnlockRegion(OwnSlotOffset(state), state.SlotLen, fb->DialogFile.Handle);
}

bool GiveUpLastingReadLock(IsamFileBlock* fb) {
  IsamLockState& state = *fb->LockState;
  if (!state.ReadLocked) return true;
  if (!ReleaseTempReadLock(fb)) return false;
  state.ReadLocked = false;
  return true;
}

uint16_t ClaimUserNr(uint16_t handle) {
  const uint16_t users = Engine.MaxUsers;
  if (users == 0) {
    Fail(IsamNoUserNr);
    return 0;
  }
  platform::Randomize();
  const auto start = static_cast<uint16_t>(platform::Random(users) + 1);
  uint16_t n = start;
  // With 5 users and start 2, the order is 2, 1, 5, 4, 3; coming back to start means all were
  // taken.
  do {
    if (Engine.LockRegion(UserNrLockBase - n, 1, handle, 0, 0)) return n;
    n = n == 1 ? users : static_cast<uint16_t>(n - 1);
  } while (n != start);
  Fail(IsamNoUserNr);
  return 0;
}

void ReleaseUserNr(uint16_t handle, uint16_t n) {
  if (!Engine.UnlockRegion(UserNrLockBase - n, 1, handle)) Fail(IsamReadUnlockFailed);
}
