// The engine's start and end: StartIsamModule, BTInitIsam and BTExitIsam
// (declared in isam/isam.h) and the exit hook. The top of the engine: it
// sets up and takes down the network layer and the page buffer pool, and
// closes what is open through the close sequence.
//
//   program start --StartIsamModule--> module started, engine uninitialised
//   uninitialised --BTInitIsam: network set up, pool set up--> ready
//   ready --BTExitIsam: every fileblock closed, pool released, network
//           ended, ResetEngineState--> uninitialised
//   program end --IsamExitHook: what is open closed (when ready), handler
//           removed--> the exit procedure before it
#pragma once

// The engine's exit procedure (in the program's chain of exit procedures
// once StartIsamModule ran): closes what is open when the engine is ready,
// removes the drive-not-ready handler and hands over to the exit procedure
// that was in place before.
void IsamExitHook();
