// The expanded-memory heap (EMSHeap): blocks of expanded memory for the
// engine's page buffers, taken from the expanded-memory manager at program
// start when one of version 3.2 or later is present.
//
// While no manager has been taken into use the heap is inactive, and the
// engine places no page buffer in expanded memory.
#pragma once

// True after a successful start of the heap until its exit procedure ran.
extern bool EmsHeapActive;
