#include "isam/fileblock_locking.h"

#include "isam/engine_state.h"
#include "isam/network.h"

namespace {

int32_t OwnSlotOffset(const IsamLockState& state) {
  return StationTableOffset + static_cast<int32_t>(state.UserNr) * state.SlotLen;
}

}  // namespace

void TakeTempReadLock(IsamFileBlock* fb) {
  const IsamLockState& state = *fb->LockState;
  if (!LockRegion(OwnSlotOffset(state), state.SlotLen, fb->DialogFile.Handle, LockTimeoutBase,
                  LockRetryDelay)) {
    IsamOK = false;
    IsamError = IsamDosFailure;
  }
}

bool ReleaseTempReadLock(IsamFileBlock* fb) {
  const IsamLockState& state = *fb->LockState;
  return UnlockRegion(OwnSlotOffset(state), state.SlotLen, fb->DialogFile.Handle);
}
