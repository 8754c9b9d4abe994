// Key insertion: BTAddKey (declared in isam/isam.h).
//
// A key is a B-tree of order 31 (isam/key_search.h). The insertion descends
// to a leaf and passes one entry up on overflow (the rising item). A full
// page first tries to make room with the ONE neighbour the rules name:
//
//   child i of its parent (0 = LeftChild) | neighbour          | separator
//   --------------------------------------+--------------------+--------------------
//   i < the parent's EntryCount           | ChildPage of i + 1 | parent entry i + 1
//   i = the parent's EntryCount           | child i - 1        | parent entry i
//
// Redistribution with a neighbour of s < 62 entries lays out T = s + 64
// items (the 63 of the full page with the rising item, the separator, the
// neighbour's s) and makes item floor(T / 2) + 1 (right neighbour) or
// floor((T + 1) / 2) (left neighbour) the new separator: 47 + 47 for s = 31,
// 62 + 62 for s = 61. Only when the neighbour is full too, or the page is
// the root, is the page split: items 1..31 stay, item 32 rises, items 33..63
// go to a new page. A split root gets a new root of one entry.
//
// These rules, and with them the shape of every tree, are shared with the
// other programs that use the same files; they are not to be tuned.
//
// Pages of a call on a DialogActive fileblock: only the first new page of
// one call is taken from a non-empty free chain (the header record's
// FreeLink repairs its link on a replay); any further new page of the same
// call is appended at the end of the index file, so that every journal of
// this engine replays to a sound free chain.
#pragma once

#include "isam/isam.h"
