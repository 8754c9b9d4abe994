/*
 * Reads a key's B-tree from the index file depth first, with a stack of its own instead of
 * recursion, and hands pages and entries to a visitor. Enter tests each page reference before the
 * page is read and pushed, and Run resumes the page on top of the stack until none is left. The
 * Read helpers for keys and trees collect a whole walk first and refuse it when it had any
 * structural finding, so their index arithmetic can rely on all leaves lying at one depth.
 * ReadRecord stands apart and reads one slot of the data file.
 */
#include "tools/isamcheck/tree_walk.h"

#include <algorithm>

namespace isamcheck {

namespace {

// A page on the path from the root to the current place, decoded once so that the walk can resume
// it after each subtree. A page with 2 entries takes steps 0 to 4: child 0, entry 0, child 1,
// entry 1, child 2.
struct Frame {
  int32_t Page = 0;
  int Depth = 0;
  DecodedPage Contents;
  int Step = 0;  // even 2i: child i (0 = LeftChild) next; odd 2i + 1: entry i next
};

std::string PageText(int32_t page) {
  return "page " + std::to_string(page);
}

// Good for one Run, which moves the summary out at its end.
class Walk {
 public:
  Walk(const KeyView& key, TreeVisitor& visitor, FindingList& findings)
      : key_(key), visitor_(visitor), findings_(findings) {
    // One element more than there are pages, so that page numbers, which start at 1, serve as
    // indexes.
    summary_.Visited.assign(static_cast<std::size_t>(key.PagesInFile) + 1, false);
  }

  WalkSummary Run() {
    if (key_.Header.RootPage != 0) Enter(key_.Header.RootPage, 1, 0);
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      const int n = static_cast<int>(top.Contents.Entries.size());
      // Step 2n is the child after the last entry, so a larger step means that the page is done.
      if (top.Step > 2 * n) {
        stack_.pop_back();
        continue;
      }
      // The step moves on before Enter is called, because a push can relocate the frames and leave
      // `top` dangling; nothing below touches `top` after that call.
      const int step = top.Step++;
      if (step % 2 == 1) {
        const int index = step / 2;
        ++summary_.Entries;
        visitor_.OnEntry(top.Page, index, top.Contents.Entries[static_cast<std::size_t>(index)]);
        continue;
      }
      // Step 4 gives i = 2, the subtree to the right of entry 1, whose reference is kept in that
      // entry's ChildPage.
      const int i = step / 2;
      int32_t child = i == 0 ? top.Contents.LeftChild
                             : top.Contents.Entries[static_cast<std::size_t>(i - 1)].ChildPage;
      if (child != 0) Enter(child, top.Depth + 1, top.Page);  // may grow the stack
    }
    return std::move(summary_);
  }

 private:
  // Adding a finding and clearing Clean happen together here, so the summary cannot call a walk
  // clean that reported something.
  void Fault(FindingKind kind, int64_t where, const std::string& message) {
    summary_.Clean = false;
    findings_.Add(kind, key_.Key, where, message);
  }

  // Reads page `page`, met at `depth` from `parent` (0 for the root), and
  // pushes it unless it cannot be walked.
  void Enter(int32_t page, int depth, int32_t parent) {
    const std::string from = parent == 0 ? "RootPage" : PageText(parent);
    // The tests run in this order because Visited may be indexed only with a page from 1 to
    // PagesInFile.
    if (page < 1 || page > key_.Header.SlotCount) {
      // A bad root is reported under its own number, a bad child under its parent, the page that
      // holds the reference.
      Fault(parent == 0 ? FindingKind::RootPageOutOfRange : FindingKind::ChildPageOutOfRange,
            parent == 0 ? page : parent,
            from + " refers to page " + std::to_string(page) + ", outside 1.." +
                std::to_string(key_.Header.SlotCount));
      return;
    }
    if (page > key_.PagesInFile) {
      Fault(FindingKind::PageOutsideFile, page,
            PageText(page) + " (from " + from + ") lies beyond the end of the index file");
      return;
    }
    // This stops cycles as well as subtrees shared by two parents.
    if (summary_.Visited[static_cast<std::size_t>(page)]) {
      Fault(FindingKind::PageReachedTwice, page,
            PageText(page) + " is reached a second time (from " + from + ")");
      return;
    }
    if (depth > MaxTreeDepth) {
      Fault(FindingKind::TreeTooDeep, page,
            PageText(page) + " (from " + from + ") would lie on level " + std::to_string(depth) +
                "; a tree has at most " + std::to_string(MaxTreeDepth));
      return;
    }
    // Marked before the read, so a page that cannot be read or decoded is not tried again from
    // another parent.
    summary_.Visited[static_cast<std::size_t>(page)] = true;
    if (!key_.ReadPage(page, slot_)) {
      Fault(FindingKind::PageOutsideFile, page, PageText(page) + " cannot be read");
      return;
    }
    Frame frame{page, depth, DecodePage(slot_, key_.KeyLength), 0};
    const DecodedPage& contents = frame.Contents;
    if (!contents.CountInRange()) {
      Fault(FindingKind::EntryCountInvalid, page,
            PageText(page) + " has EntryCount " + std::to_string(contents.EntryCount) +
                ", outside 1.." + std::to_string(PageCapacity));
      return;
    }
    // A page of n entries has n + 1 child references. With 3 entries, 4 zeros make a leaf, no
    // zeros an inner page, and 2 zeros a mixed page, whose non-zero children are still walked.
    std::size_t zeros = contents.LeftChild == 0 ? 1 : 0;
    for (const PageEntry& e : contents.Entries) zeros += e.ChildPage == 0 ? 1 : 0;
    if (zeros == contents.Entries.size() + 1) {
      // Depths start at 1, so 0 means that no leaf has been met yet.
      if (summary_.LeafDepth == 0) {
        summary_.LeafDepth = depth;
      } else if (summary_.LeafDepth != depth) {
        Fault(FindingKind::LeafDepthMismatch, page,
              "leaf " + PageText(page) + " lies on level " + std::to_string(depth) +
                  ", the first leaf on level " + std::to_string(summary_.LeafDepth));
      }
    } else if (zeros != 0) {
      Fault(FindingKind::ChildLinksMixed, page,
            PageText(page) + " has " + std::to_string(zeros) + " zero and " +
                std::to_string(contents.Entries.size() + 1 - zeros) + " non-zero child references");
    }
    // `contents` refers into `frame`, so the visitor has to be told before the frame is moved onto
    // the stack.
    visitor_.OnPage(page, depth, contents);
    stack_.push_back(std::move(frame));
  }

  const KeyView& key_;
  TreeVisitor& visitor_;
  FindingList& findings_;
  WalkSummary summary_;
  // Holds at most MaxTreeDepth frames, one per level of the current path.
  std::vector<Frame> stack_;
  std::vector<uint8_t> slot_;
};

// Keeps what the helpers below need from a walk. Pages are stored with their depth from the root,
// since their level counted from the leaves is known only once the leaf depth is.
class Collector final : public TreeVisitor {
 public:
  void OnPage(int32_t page, int depth, const DecodedPage& contents) override {
    Pages.push_back({page, depth, static_cast<int>(contents.Entries.size())});
  }
  void OnEntry(int32_t, int, const PageEntry& entry) override {
    Entries.push_back({entry.KeyText, entry.RefNr});
  }
  struct PageSeen {
    int32_t Page;
    int Depth;
    int EntryCount;
  };
  std::vector<PageSeen> Pages;  // in walk order: each level left to right
  std::vector<KeyItem> Entries;
};

bool CollectKey(const FileBlockSource& source, int key, Collector& collector, int& leafDepth,
                std::string& error) {
  FileBlockInfo info = ReadFileBlockInfo(source);
  std::optional<KeyView> view = ViewKey(source, info, key);
  if (!view) {
    error = info.KeysComplete ? "the fileblock has no key " + std::to_string(key)
                              : "the key headers of " + source.Name + " cannot be read";
    return false;
  }
  FindingList findings(1);
  WalkSummary summary = WalkTree(*view, collector, findings);
  // An incomplete walk is refused as a whole; the collector may then be partly filled, and the
  // callers drop it.
  if (!summary.Clean) {
    error = "key " + std::to_string(key) + ": " + findings.Take().front().Message;
    return false;
  }
  leafDepth = summary.LeafDepth;
  return true;
}

}  // namespace

WalkSummary WalkTree(const KeyView& key, TreeVisitor& visitor, FindingList& findings) {
  return Walk(key, visitor, findings).Run();
}

bool ReadKeyEntries(const FileBlockSource& source, int key, std::vector<KeyItem>& entries,
                    std::string& error) {
  Collector collector;
  int depth = 0;
  if (!CollectKey(source, key, collector, depth, error)) return false;
  entries = std::move(collector.Entries);
  return true;
}

bool ReadKeyEntries(std::string_view name, int key, std::vector<KeyItem>& entries,
                    std::string& error) {
  return ReadKeyEntries(OpenFileBlockSource(name), key, entries, error);
}

bool ReadTreeLevels(std::string_view name, int key, std::vector<std::vector<int32_t>>& levels,
                    std::string& error) {
  Collector collector;
  int depth = 0;
  if (!CollectKey(OpenFileBlockSource(name), key, collector, depth, error)) return false;
  // Depth counts from the root and levels from the leaves: in a tree of depth 3 the root goes to
  // levels[2] and the leaves to levels[0]. An empty tree gives no levels.
  levels.assign(static_cast<std::size_t>(depth), {});
  for (const auto& seen : collector.Pages) {
    levels[static_cast<std::size_t>(depth - seen.Depth)].push_back(seen.Page);
  }
  return true;
}

bool ReadTreeShape(std::string_view name, int key, TreeShape& shape, std::string& error) {
  Collector collector;
  int depth = 0;
  if (!CollectKey(OpenFileBlockSource(name), key, collector, depth, error)) return false;
  shape = TreeShape{};
  // The guard keeps depth 0, an empty tree, from turning into a huge size.
  if (depth > 1) shape.InnerChildren.assign(static_cast<std::size_t>(depth - 1), {});
  for (const auto& seen : collector.Pages) {
    if (seen.Depth == depth) {
      shape.LeafCounts.push_back(seen.EntryCount);
    } else {
      // A page of depth 2 in a tree of depth 3 belongs to inner level index 0, the root to index
      // 1; children are one more than entries.
      shape.InnerChildren[static_cast<std::size_t>(depth - seen.Depth - 1)].push_back(
          seen.EntryCount + 1);
    }
  }
  return true;
}

bool ReadRecord(std::string_view name, int32_t refNr, std::vector<uint8_t>& record,
                std::string& error) {
  FileBlockSource source = OpenFileBlockSource(name);
  FileBlockInfo info = ReadFileBlockInfo(source);
  if (!info.Data || info.Data->SlotSize < 1) {
    error = "the data header of " + source.Name + " cannot be read";
    return false;
  }
  // A slot larger than the whole file is refused before the buffer is sized by it.
  if (refNr < 0 || info.Data->SlotSize > info.DataSize) {
    error = "record " + std::to_string(refNr) + " does not lie in the data file";
    return false;
  }
  record.resize(static_cast<std::size_t>(info.Data->SlotSize));
  if (!source.Data->ReadAt(RecordOffset(info.Data->SlotSize, refNr), record)) {
    error = "record " + std::to_string(refNr) + " does not lie in the data file";
    return false;
  }
  return true;
}

}  // namespace isamcheck
