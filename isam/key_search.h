// Key order, search and the sequential walk of a key.
//
// Every key is a B-tree of order 31 in the index file (isam/index_page.h):
// entries within a page ascend; the subtree of LeftChild holds the keys
// below entry 1, the subtree of entry i's ChildPage those between entry i
// and entry i + 1; all leaves lie at one depth. A tree whose entry count
// fits 32 bits has at most 7 levels, so the 8 levels of Path always suffice;
// a deeper tree is damage (10192).
//
// A damaged tree must not make a walk endless: a page whose link leads back
// to a page already on the path (a cycle), or an entry that does not follow
// the one returned last in key order (a page shared by several parents, met
// once more), ends the step with 10193 and leaves the position lost, so the
// next call meets the damage again instead of going round. So every entry a
// walk returns follows the one before it, and a walk returns no more
// entries than the index file can hold.
//
// Sequential position of a key, in its descriptor: Path level 1 is the root;
// at the deepest level Index names the entry last returned, above it the
// entry whose ChildPage leads down (0 = LeftChild). PathDepth 0 means no
// position (before the first entry, or after the end). PathValid false means
// the position is lost (a change in the key): the next BTNextKey finds it
// again from the caller's last key text and RefNr when AllowReSearch is set.
//
//   no position --BTNextKey--> position --BTNextKey past the end--> no position
//   position --insertion, deletion, other station--> lost --BTNextKey--> position
//   any --BTClearKey--> no position
#pragma once

#include <cstdint>
#include <string_view>

#include "isam/fileblock.h"

// The sign of search minus entry: the texts' bytes compared unsigned over
// the shorter length, then the shorter text first; equal texts are ordered
// by RefNr (signed) when useRefNr (a key with AllowDuplicates), else equal.
int CompareKeys(std::string_view searchText, std::string_view entryText, int32_t searchRefNr,
                int32_t entryRefNr, bool useRefNr);

// Finds (keyText, refNr) in key `key` and leaves Path at it, or, when it is
// not there, at the greatest entry below it (PathDepth 0 when there is none).
// IsamOK tells whether it was found, with IsamError 0 either way; when found
// in a key without duplicates refNr receives the entry's RefNr. A page that
// cannot be fetched ends the search with its error and PathValid false.
// REQUIRES: 1 <= key <= fb->KeyCount.
void SearchKey(IsamFileBlock* fb, int16_t key, int32_t& refNr, std::string_view keyText);
