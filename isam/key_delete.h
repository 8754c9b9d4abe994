// Key deletion: BTDeleteKey (declared in isam/isam.h).
//
// The deletion descends to the matching entry. In a leaf the entry is
// removed; in an inner page it is replaced by its predecessor, the greatest
// entry of the subtree to its left, whose leaf loses one entry. A page that
// falls to 30 entries (c, child s of page a) is rebalanced with ONE
// neighbour b: the right one whenever it exists, the left one for the last
// child. With k = (b's EntryCount - 30) div 2:
//
//   k > 0  borrow: the separator and k - 1 entries of b go to c, b's k-th
//          entry (from the near end) becomes the separator; c ends with 30 + k
//          (40 in b gives 35 + 35)
//   k = 0  merge: c, the separator and b's 31 entries make one page of 62,
//          a loses the separator, the emptied page goes to the free chain
//
// A root that runs empty is removed and its only child becomes the root (or
// the key is empty). These rules are shared with the other programs that use
// the same files; they are not to be tuned.
#pragma once

#include "isam/isam.h"
