#include "isam/lock_regions.h"

#include "isam/dialog_file.h"
#include "isam/engine_state.h"
#include "isam/network.h"
#include "isam/status.h"

namespace {

int32_t OwnSlotOffset(const IsamLockState& state) {
  return StationTableOffset + static_cast<int32_t>(state.UserNr) * state.SlotLen;
}

}  // namespace

void TakeTempReadLock(IsamFileBlock* fb) {
  const IsamLockState& state = *fb->LockState;
  if (!Engine.LockRegion(OwnSlotOffset(state), state.SlotLen, fb->DialogFile.Handle,
                         LockTimeoutBase, LockRetryDelay)) {
    Fail(IsamDosFailure);
  }
}

bool ReleaseTempReadLock(IsamFileBlock* fb) {
  const IsamLockState& state = *fb->LockState;
  return Engine.UnlockRegion(OwnSlotOffset(state), state.SlotLen, fb->DialogFile.Handle);
}
