/*
 * Defines the two engine-wide records; a reset restores Engine and leaves IsamModule alone.
 */
#include "isam/engine_state.h"

#include "isam/status.h"

EngineState Engine;
IsamModuleState IsamModule;

void ResetEngineState() {
  Engine = EngineState{};
  ResetIsamStatus();
}
