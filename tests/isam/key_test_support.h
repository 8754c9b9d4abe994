// Shared helpers of the key-change tests: an in-memory model of a key, a
// snapshot of what a fileblock's index means (headers, the tree's pages and
// the free chains, read straight from the files by the isamcheck library),
// and a "crashed session": a station of its own that runs engine calls and
// is then abandoned without closing anything, as a stopped program is.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "isam/engine_state.h"
#include "isam/isam.h"
#include "isam/key_search.h"
#include "platform/doubles/fault_platform.h"
#include "platform/host/host_platform.h"
#include "tests/isam/ems_buffers_support.h"
#include "tests/isam/engine_test_support.h"
#include "tests/isam/fileblock_test_support.h"
#include "tools/isamcheck/disk_format.h"
#include "tools/isamcheck/fileblock_layout.h"
#include "tools/isamcheck/fileblock_source.h"

namespace isam_test {

// A key as an ordered set of (text, RefNr), with the engine's rules of
// "already present" and "matching".
class KeyModel {
 public:
  explicit KeyModel(bool duplicates) : duplicates_(duplicates) {}

  // False when the entry is already present.
  bool Add(const std::string& text, int32_t refNr) {
    auto at = Find(text, refNr);
    if (at != items_.end() && Same(*at, text, refNr)) return false;
    items_.insert(at, KeyItem{text, refNr});
    return true;
  }
  // False when no entry matches.
  bool Delete(const std::string& text, int32_t refNr) {
    auto at = Find(text, refNr);
    if (at == items_.end() || !Same(*at, text, refNr)) return false;
    items_.erase(at);
    return true;
  }
  const std::vector<KeyItem>& Items() const { return items_; }
  bool Duplicates() const { return duplicates_; }

 private:
  bool Same(const KeyItem& item, const std::string& text, int32_t refNr) const {
    return CompareKeys(text, item.KeyText, refNr, item.RefNr, duplicates_) == 0;
  }
  std::vector<KeyItem>::iterator Find(const std::string& text, int32_t refNr) {
    return std::lower_bound(items_.begin(), items_.end(), 0, [&](const KeyItem& item, int) {
      return CompareKeys(item.KeyText, text, item.RefNr, refNr, duplicates_) < 0;
    });
  }

  bool duplicates_;
  std::vector<KeyItem> items_;
};

// The meaning of one key in the files: its header, every page of the tree
// (in walk order) and its free chain.
struct KeySnapshot {
  isamcheck::KeyHeader Header;
  struct Page {
    int32_t Number = 0;
    int32_t LeftChild = 0;
    std::vector<isamcheck::PageEntry> Entries;
    bool operator==(const Page& o) const {
      if (Number != o.Number || LeftChild != o.LeftChild || Entries.size() != o.Entries.size()) {
        return false;
      }
      for (size_t i = 0; i < Entries.size(); ++i) {
        const auto& a = Entries[i];
        const auto& b = o.Entries[i];
        if (a.KeyText != b.KeyText || a.RefNr != b.RefNr || a.ChildPage != b.ChildPage) {
          return false;
        }
      }
      return true;
    }
  };
  std::vector<Page> Pages;
  std::vector<int32_t> FreeChain;
  bool operator==(const KeySnapshot& o) const {
    const auto h = [](const isamcheck::KeyHeader& k) {
      return std::vector<int32_t>{k.FreeHead, k.FreeCount,       k.SlotCount, k.SlotSize,
                                  k.RootPage, k.AllowDuplicates, k.EntryTotal};
    };
    return h(Header) == h(o.Header) && Pages == o.Pages && FreeChain == o.FreeChain;
  }
};

struct IndexSnapshot {
  bool Ok = false;
  std::string Error;
  std::vector<KeySnapshot> Keys;
  bool operator==(const IndexSnapshot& o) const { return Ok == o.Ok && Keys == o.Keys; }
};

inline void SnapshotPage(const isamcheck::KeyView& view, int32_t page, int depth,
                         std::set<int32_t>& seen, KeySnapshot& key, IndexSnapshot& out) {
  if (!out.Ok) return;
  std::vector<uint8_t> slot;
  if (depth > isamcheck::MaxTreeDepth + 1 || !seen.insert(page).second || page < 1 ||
      page > view.PagesInFile || !view.ReadPage(page, slot)) {
    out.Ok = false;
    out.Error = "page " + std::to_string(page) + " cannot be walked";
    return;
  }
  const isamcheck::DecodedPage decoded = isamcheck::DecodePage(slot, view.KeyLength);
  key.Pages.push_back({page, decoded.LeftChild, decoded.Entries});
  if (decoded.LeftChild != 0) SnapshotPage(view, decoded.LeftChild, depth + 1, seen, key, out);
  for (const auto& entry : decoded.Entries) {
    if (entry.ChildPage != 0) SnapshotPage(view, entry.ChildPage, depth + 1, seen, key, out);
  }
}

// Reads the fileblock at the host path `name` (without extension).
inline IndexSnapshot TakeSnapshot(const std::string& name) {
  IndexSnapshot out;
  out.Ok = true;
  const isamcheck::FileBlockSource source = isamcheck::OpenFileBlockSource(name);
  const isamcheck::FileBlockInfo info = isamcheck::ReadFileBlockInfo(source);
  if (!info.KeysComplete) return {false, "key headers incomplete", {}};
  for (int k = 1; k <= info.Layout.KeyCount(); ++k) {
    const auto view = isamcheck::ViewKey(source, info, k);
    if (!view) return {false, "no view of key " + std::to_string(k), {}};
    KeySnapshot key;
    key.Header = view->Header;
    std::set<int32_t> seen;
    if (view->Header.RootPage != 0) SnapshotPage(*view, view->Header.RootPage, 1, seen, key, out);
    int32_t free = view->Header.FreeHead;
    std::vector<uint8_t> slot;
    while (free != -1 && out.Ok) {
      if (key.FreeChain.size() > static_cast<size_t>(view->PagesInFile) || free < 1 ||
          free > view->PagesInFile || !view->ReadPage(free, slot)) {
        out.Ok = false;
        out.Error = "free chain of key " + std::to_string(k) + " broken at " + std::to_string(free);
        break;
      }
      key.FreeChain.push_back(free);
      free = isamcheck::GetI32(slot, 0);
    }
    out.Keys.push_back(std::move(key));
  }
  return out;
}

// The findings of the checker, one line each, for failure messages.
inline std::string Findings(const isamcheck::CheckReport& report) {
  std::string text;
  for (const auto& f : report.Findings) text += isamcheck::FormatFinding(f) + "\n";
  return text;
}

// A station of its own (host platform on the same directory, a fault
// platform on top), made the service table with a freshly started engine.
// Destroying it abandons the engine as a stopped program would: nothing is
// closed or written, and the open files go with the station.
class CrashedSession {
 public:
  // REQUIRES: no EMSHeap is active (it would belong to another station).
  explicit CrashedSession(const std::string& directory, Placement placement = Placement::Heap)
      : host_(platform_test::StationOptions(directory)), faults_(host_) {
    ForgetEngineState();
    platform::SetServices(&faults_);
    StartEngineWith(placement);
  }
  ~CrashedSession() {
    ForgetEngineState();
    EmsHeapExit();  // the station's manager goes with it
    platform::SetServices(nullptr);
  }
  CrashedSession(const CrashedSession&) = delete;
  CrashedSession& operator=(const CrashedSession&) = delete;

  platform::FaultPlatform& Faults() { return faults_; }

 private:
  platform::HostPlatform host_;
  platform::FaultPlatform faults_;
};

// Write requests (their byte counts) in a slice of the request log.
inline std::vector<uint32_t> WritesIn(const std::vector<platform::LoggedRequest>& log,
                                      size_t from) {
  std::vector<uint32_t> sizes;
  for (size_t i = from; i < log.size(); ++i) {
    if (log[i].Kind == platform::RequestKind::Write) sizes.push_back(log[i].Count);
  }
  return sizes;
}

inline size_t ReadsIn(const std::vector<platform::LoggedRequest>& log, size_t from) {
  size_t reads = 0;
  for (size_t i = from; i < log.size(); ++i) {
    if (log[i].Kind == platform::RequestKind::Read) ++reads;
  }
  return reads;
}

// ---- Changes that split and merge pages on every level ---------------------------------

using isamcheck::TreeShape;

struct JournaledChange {
  const char* Name;
  TreeShape Shape;  // LeafCounts empty: an empty key
  int Entries;      // K00001 .. (RefNr = number)
  std::vector<int32_t> FreePages;
  int32_t SlotCount;  // 0: the pages of the tree and the free chain
  bool Add;
  std::string Text;  // the entry added or deleted, RefNr 9000
};

inline TreeShape Tree(std::vector<int> leaves, std::vector<std::vector<int>> inner) {
  TreeShape shape;
  shape.LeafCounts = std::move(leaves);
  shape.InnerChildren = std::move(inner);
  return shape;
}

// Three levels; inner page 1's first two leaves are full and both inner pages
// full, so that one insertion splits a leaf, then an inner page.
inline TreeShape CascadingSplit() {
  std::vector<int> leaves = {62, 62};
  leaves.resize(126, 31);
  return Tree(leaves, {{63, 63}, {2}});
}

// Three levels of pages at their fewest entries: one deletion merges two
// leaves, then the two inner pages, and the root runs empty.
inline TreeShape CascadingMerge() {
  return Tree(std::vector<int>(64, 31), {{32, 32}, {2}});
}

inline int EntriesOf(const TreeShape& shape) {
  int n = 0;
  for (int leaf : shape.LeafCounts) n += leaf;
  return shape.LeafCounts.empty() ? 0 : n + static_cast<int>(shape.LeafCounts.size()) - 1;
}

inline const std::vector<JournaledChange>& JournaledChanges() {
  static const std::vector<JournaledChange> cases = {
      {"root leaf split, both new pages wanted from the free chain",
       Tree({62}, {}),
       62,
       {2, 3},
       3,
       true,
       "K00010a"},
      {"leaf and inner page split, free chain",
       CascadingSplit(),
       EntriesOf(CascadingSplit()),
       {130, 131, 132},
       132,
       true,
       "K00001a"},
      {"redistribution with the right neighbour",
       Tree({62, 31}, {{2}}),
       94,
       {},
       0,
       true,
       "K00010a"},
      {"first entry of an empty key, from the free chain",
       TreeShape{},
       0,
       {3, 1, 2},
       3,
       true,
       "K00001"},
      {"merge and the root runs empty", Tree({31, 31}, {{2}}), 63, {}, 0, false, "K00005"},
      {"merges on every level",
       CascadingMerge(),
       EntriesOf(CascadingMerge()),
       {68},
       68,
       false,
       "K00001"},
      {"inner entry replaced by its predecessor, then a borrow",
       Tree({31, 40}, {{2}}),
       72,
       {},
       0,
       false,
       "K00032"},
  };
  return cases;
}

inline isamcheck::FileBlockContents ContentsOf(const JournaledChange& c) {
  isamcheck::FileBlockContents contents;
  contents.Layout = {24, {{12, false}}};
  contents.Data.SlotCount = 9000;
  contents.Dialog = isamcheck::DialogContent::Idle;
  contents.Keys.resize(1);
  contents.Keys[0].Items = NumberedItems(c.Entries);
  if (!c.Shape.LeafCounts.empty()) contents.Keys[0].Shape = c.Shape;
  contents.Keys[0].FreePages = c.FreePages;
  contents.Keys[0].SlotCount = c.SlotCount;
  return contents;
}

inline void RunChange(IsamFileBlock* fb, const JournaledChange& c) {
  if (c.Add) {
    BTAddKey(fb, 1, 9000, c.Text);
  } else {
    BTDeleteKey(fb, 1, 9000, c.Text);
  }
}

}  // namespace isam_test
