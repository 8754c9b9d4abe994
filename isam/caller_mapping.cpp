#include "isam/caller_mapping.h"

#include "emsheap/ems_mapping.h"
#include "isam/engine_state.h"
#include "isam/status.h"

bool HoldCallerMapping() {
  if (Engine.SavedEmsMap != NoEmsMap) return true;
  const uint8_t context = SaveEmsContext();
  if (context == NoEmsContext) {
    Fail(IsamEmsFailed);
    return false;
  }
  Engine.SavedEmsMap = context;
  return true;
}

bool CallerMappingHeld() {
  return Engine.SavedEmsMap != NoEmsMap;
}

void RestoreCallerMapping() {
  if (Engine.SavedEmsMap == NoEmsMap) return;
  // Forgotten only once it is back: after a refusal the frame still shows
  // the engine's pages, and the next call, finding it held, saves nothing
  // over it and tries again at its end.
  if (RestoreEmsContext(Engine.SavedEmsMap)) Engine.SavedEmsMap = NoEmsMap;
}
