// The caller's expanded-memory mapping during an engine call.
//
// While page buffers live in expanded memory, an engine call changes what
// the page frame shows. The mapping its caller had is saved, as a mapping
// context of the EMSHeap, before the call first changes it, and put back
// when the call ends, so that a caller finds its frame as it left it:
//
//   none held --HoldCallerMapping--> held in Engine.SavedEmsMap
//   held --RestoreCallerMapping--> none held (the frame as the caller had it)
//   held --RestoreCallerMapping refused--> still held
//
// HoldCallerMapping runs at the first page access of a call in expanded
// memory (PageAddress), at the start of BTInitIsam and BTExitIsam when they
// place or release such buffers, and at the start of a replay; the restore
// runs in LeaveOperation, at the end of BTInitIsam and BTExitIsam, and at
// the end of a replay that held it. One context is held at most, for one
// call, unless the EMSHeap refused to put it back (an error its hook let
// pass): then it stays held for the calls that follow, none of which saves
// the frame over it, until one's end puts it back.
#pragma once

// Saves the frame's mapping in Engine.SavedEmsMap unless one is held there
// already. Answers true when a mapping is held afterwards; false, with
// IsamError IsamEmsFailed, when the EMSHeap could not save it (an
// expanded-memory error that its error hook let pass): the caller must not
// change the frame then.
bool HoldCallerMapping();

// Whether this call holds the caller's mapping.
bool CallerMappingHeld();

// Puts the held mapping back and forgets it; nothing when none is held. A
// refused restore keeps it held.
void RestoreCallerMapping();
