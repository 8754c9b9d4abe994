#include "emsheap/ems_heap.h"

bool EmsHeapActive = false;
