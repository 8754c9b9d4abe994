#include "tools/isamcheck/fileblock_dump.h"

#include <algorithm>
#include <array>
#include <functional>
#include <iomanip>
#include <map>
#include <string>
#include <vector>

#include "tools/isamcheck/dialog_reader.h"
#include "tools/isamcheck/fileblock_layout.h"
#include "tools/isamcheck/key_text.h"
#include "tools/isamcheck/tree_walk.h"

namespace isamcheck {

namespace {

constexpr int BytesPerLine = 16;
constexpr int SlotsPerLine = 10;
// Limits the findings kept for each tree walk, so that a badly damaged tree does not swamp the
// output.
constexpr std::size_t FindingsShown = 20;

// A free chain followed as far as it goes soundly.
struct Chain {
  std::vector<int32_t> Slots;
  std::string End;     // how it ended
  bool Sound = false;  // it ended at the end-of-chain mark
};

Chain FollowChain(int32_t head, int32_t slotCount, int32_t slotsInFile,
                  const std::function<bool(int32_t, int32_t&)>& readLink) {
  Chain chain;
  std::vector<bool> seen(static_cast<std::size_t>(std::max(0, std::min(slotCount, slotsInFile))) +
                         1);
  for (int32_t slot = head;;) {
    if (slot == NoFreeSlot) {
      chain.End = "end of chain";
      chain.Sound = true;
      break;
    }
    if (slot < 1 || slot > slotCount || slot >= static_cast<int32_t>(seen.size())) {
      chain.End = "slot " + std::to_string(slot) + " lies outside the slots or the file";
      break;
    }
    if (seen[static_cast<std::size_t>(slot)]) {
      chain.End = "slot " + std::to_string(slot) + " again: a cycle";
      break;
    }
    seen[static_cast<std::size_t>(slot)] = true;
    chain.Slots.push_back(slot);
    if (!readLink(slot, slot)) {
      chain.End = "a link that cannot be read";
      break;
    }
  }
  return chain;
}

// Prints the chain; false when it is damaged: it does not end at the
// end-of-chain mark, or it holds another number of slots than FreeCount says.
bool PrintChain(std::ostream& out, const std::string& title, int32_t head, int32_t count,
                const Chain& chain) {
  out << title << ": FreeHead " << head << ", FreeCount " << count << ", " << chain.Slots.size()
      << " slots";
  for (std::size_t i = 0; i < chain.Slots.size(); ++i) {
    out << (i % SlotsPerLine == 0 ? "\n   " : "") << ' ' << chain.Slots[i];
  }
  out << "\n    (" << chain.End << ")\n";
  return chain.Sound && static_cast<int64_t>(chain.Slots.size()) == count;
}

// Requires info.Data. The tests rule out dividing by zero and a negative difference. Length 50 and
// size 204 give (204 - 4) / 50 = 4, as slot 4 starts at 200 and has just its link.
int32_t DataSlotsInFile(const FileBlockInfo& info) {
  const int32_t length = info.Data->SlotSize;
  if (length < FreeLinkSize || info.DataSize < FreeLinkSize) return 0;
  return static_cast<int32_t>(
      std::min<int64_t>((info.DataSize - FreeLinkSize) / length, INT32_MAX));
}

Chain DataChain(const FileBlockSource& source, const FileBlockInfo& info) {
  const DataHeader& header = *info.Data;
  return FollowChain(header.FreeHead, header.SlotCount, DataSlotsInFile(info),
                     [&](int32_t slot, int32_t& link) {
                       std::array<uint8_t, FreeLinkSize> bytes{};
                       if (!source.Data->ReadAt(RecordOffset(header.SlotSize, slot), bytes)) {
                         return false;
                       }
                       link = GetI32(bytes, 0);
                       return true;
                     });
}

Chain KeyChain(const KeyView& key) {
  return FollowChain(key.Header.FreeHead, key.Header.SlotCount, key.PagesInFile,
                     [&](int32_t page, int32_t& link) {
                       std::array<uint8_t, FreeLinkSize> bytes{};
                       if (!key.Index->ReadAt(key.Layout.PageOffset(key.Key, page), bytes)) {
                         return false;
                       }
                       link = GetI32(bytes, 0);
                       return true;
                     });
}

void DumpHeaders(const FileBlockSource& source, const FileBlockInfo& info, std::ostream& out) {
  out << "fileblock " << source.Name << "\n";
  if (info.DataSize == NoFile) {
    out << "data file: missing\n";
  } else {
    out << "data file: " << info.DataSize << " bytes\n";
  }
  if (info.Data) {
    const DataHeader& d = *info.Data;
    out << "  FreeHead " << d.FreeHead << "  FreeCount " << d.FreeCount << "  SlotCount "
        << d.SlotCount << "  RecordLength " << d.SlotSize << "  KeyCount " << d.KeyCount()
        << "  UpdateMark " << int{d.UpdateMark} << "\n";
  } else if (info.DataSize != NoFile) {
    out << "  (shorter than the data header)\n";
  }
  if (info.IndexSize == NoFile) {
    out << "index file: missing\n";
  } else {
    out << "index file: " << info.IndexSize << " bytes";
    if (info.KeysComplete) {
      out << ", IndexRecordSize " << info.Layout.IndexRecordSize() << ", IndexRecordCount "
          << info.IndexRecordCount;
    }
    out << "\n";
  }
  for (std::size_t i = 0; i < info.Keys.size(); ++i) {
    const KeyInfo& key = info.Keys[i];
    const KeyHeader& h = key.Header;
    out << "  key " << i + 1 << ": KeyLength ";
    // 0 means that the page size gives no usable key length. The other fields are printed all the
    // same, and PageSize among them shows the cause.
    if (key.KeyLength == 0) {
      out << "(none)";
    } else {
      out << key.KeyLength;
    }
    out << "  PageSize " << h.SlotSize << "  KeyOffset " << key.KeyOffset << "  RootPage "
        << h.RootPage << "  EntryTotal " << h.EntryTotal << "  AllowDuplicates "
        << int{h.AllowDuplicates} << "  FreeHead " << h.FreeHead << "  FreeCount " << h.FreeCount
        << "  SlotCount " << h.SlotCount << "\n";
  }
  if (std::optional<int> count = info.KeyCount()) {
    // A key can be listed above and still have no usable length, so the range starts after the
    // last known length: 2 known lengths and KeyCount 4 print 3..4.
    if (static_cast<int>(info.Keys.size()) < *count || !info.KeysComplete) {
      out << "  (the headers of keys " << info.Layout.KeyLengths.size() + 1 << ".." << *count
          << " cannot be read)\n";
    }
  }
  out << "dialog file: " << DescribeDialog(ReadDialogInfo(source, info)) << "\n";
}

// Pages met by the tree walk, with their level (1 = root).
class LevelMap final : public TreeVisitor {
 public:
  // Filled during the walk and read after it; a page absent from the map was not reached.
  void OnPage(int32_t page, int depth, const DecodedPage&) override { Levels[page] = depth; }
  std::map<int32_t, int> Levels;
};

void PrintPage(std::ostream& out, const KeyView& key, int32_t page, const std::string& status,
               const std::vector<uint8_t>& slot) {
  // Also used for pages outside the tree, whose bytes may be anything, so an EntryCount out of
  // range is marked and not taken as a reason to stop.
  DecodedPage contents = DecodePage(slot, key.KeyLength);
  out << "key " << key.Key << " page " << page << " (" << status << "): EntryCount "
      << contents.EntryCount << (contents.CountInRange() ? "" : " (invalid)") << "  LeftChild "
      << contents.LeftChild << "\n";
  for (std::size_t i = 0; i < contents.Entries.size(); ++i) {
    const PageEntry& e = contents.Entries[i];
    out << "  " << std::setw(3) << i + 1 << "  RefNr " << std::setw(10) << e.RefNr << "  ChildPage "
        << std::setw(8) << e.ChildPage << "  \"" << EscapeKeyText(e.KeyText) << "\"";
    if (contents.TextLengths[i] > key.KeyLength) {
      out << " (length " << int{contents.TextLengths[i]} << ")";
    }
    out << "\n";
  }
}

bool DumpPages(const FileBlockSource& source, const FileBlockInfo& info, const DumpRequest& request,
               std::ostream& out) {
  const int keys = static_cast<int>(info.Layout.KeyLengths.size());
  if (!info.KeysComplete || request.Key < 0 || request.Key > keys) {
    out << "no key " << request.Key << " can be read\n";
    return false;
  }
  bool ok = true;
  for (int k = request.Key == 0 ? 1 : request.Key; k <= (request.Key == 0 ? keys : request.Key);
       ++k) {
    KeyView key = *ViewKey(source, info, k);
    LevelMap levels;
    FindingList findings(FindingsShown);
    WalkSummary walk = WalkTree(key, levels, findings);
    Chain free = KeyChain(key);
    std::map<int32_t, int32_t> links;  // free page -> its link
    for (std::size_t i = 0; i < free.Slots.size(); ++i) {
      links[free.Slots[i]] = i + 1 < free.Slots.size() ? free.Slots[i + 1] : NoFreeSlot;
    }
    const int32_t last = std::min(key.Header.SlotCount, key.PagesInFile);
    int32_t from = request.Page == 0 ? 1 : request.Page;
    int32_t to = request.Page == 0 ? last : request.Page;
    if (request.Page != 0 && (request.Page < 1 || request.Page > key.PagesInFile)) {
      out << "key " << k << " has no page " << request.Page << " in its file\n";
      ok = false;
      continue;
    }
    std::vector<uint8_t> slot;
    for (int32_t page = from; page <= to; ++page) {
      if (!key.ReadPage(page, slot)) continue;
      if (auto level = levels.Levels.find(page); level != levels.Levels.end()) {
        std::string status =
            "tree level " + std::to_string(level->second) + " of " + std::to_string(walk.LeafDepth);
        if (level->second == 1) status += ", root";
        PrintPage(out, key, page, status, slot);
      } else if (auto link = links.find(page); link != links.end()) {
        out << "key " << k << " page " << page << " (free): link " << link->second << "\n";
      } else {
        PrintPage(out, key, page, "neither in the tree nor free", slot);
      }
    }
    const std::vector<Finding> met = findings.Take();
    for (const Finding& f : met) out << "  walk: " << FormatFinding(f) << "\n";
    if (!met.empty()) ok = false;  // damage met on the walk
  }
  return ok;
}

bool DumpEntries(const FileBlockSource& source, const FileBlockInfo& info, int keyNr,
                 std::ostream& out) {
  std::optional<KeyView> key = ViewKey(source, info, keyNr);
  if (!key) {
    out << "# no key " << keyNr << " can be read\n";
    return false;
  }
  // Writes each entry as the walk delivers it and stores none, so entries met before some damage
  // are already printed when the findings follow.
  class Printer final : public TreeVisitor {
   public:
    explicit Printer(std::ostream& o) : out_(o) {}
    void OnEntry(int32_t, int, const PageEntry& e) override {
      out_ << FormatKeyEntry({e.KeyText, e.RefNr}) << "\n";
    }

   private:
    std::ostream& out_;
  } printer(out);
  FindingList findings(FindingsShown);
  WalkSummary walk = WalkTree(*key, printer, findings);
  for (const Finding& f : findings.Take()) out << "# walk: " << FormatFinding(f) << "\n";
  // False as well when entries were printed but the walk was not clean, so a partial list does not
  // pass for a whole one.
  return walk.Clean;
}

void PrintBytes(std::ostream& out, const std::vector<uint8_t>& bytes) {
  // 20 bytes give two lines, at 0000 and 0010. The second pads its 12 absent bytes with three
  // blanks each, so the text column stays aligned.
  for (std::size_t line = 0; line < bytes.size(); line += BytesPerLine) {
    out << "  " << std::hex << std::setw(4) << std::setfill('0') << line << std::dec
        << std::setfill(' ') << " ";
    std::string text;
    for (std::size_t i = line; i < line + BytesPerLine; ++i) {
      if (i < bytes.size()) {
        // The base and the fill character stay set on a stream, so both are put back for whatever
        // is printed next. int{} is needed because a uint8_t would go out as a character.
        out << ' ' << std::hex << std::setw(2) << std::setfill('0') << int{bytes[i]} << std::dec
            << std::setfill(' ');
        text += bytes[i] >= 0x20 && bytes[i] <= 0x7E ? static_cast<char>(bytes[i]) : '.';
      } else {
        out << "   ";
      }
    }
    out << "  " << text << "\n";
  }
}

bool DumpRecords(const FileBlockSource& source, const FileBlockInfo& info,
                 const DumpRequest& request, std::ostream& out) {
  // The record buffer below is sized by SlotSize, so a value from a damaged header must not exceed
  // the file. The lower limit also rules out zero and negative sizes.
  if (!info.Data || info.Data->SlotSize < FreeLinkSize || info.Data->SlotSize > info.DataSize) {
    out << "the data header cannot be read\n";
    return false;
  }
  const DataHeader& header = *info.Data;
  Chain free = DataChain(source, info);
  std::map<int32_t, int32_t> links;
  for (std::size_t i = 0; i < free.Slots.size(); ++i) {
    links[free.Slots[i]] = i + 1 < free.Slots.size() ? free.Slots[i + 1] : NoFreeSlot;
  }
  // 0 stands for the last slot. A range that ends before it begins prints nothing and still
  // returns true.
  const int32_t to = request.ToRefNr == 0 ? header.SlotCount : request.ToRefNr;
  if (request.FromRefNr < 0) return false;
  std::vector<uint8_t> record(static_cast<std::size_t>(header.SlotSize));
  // The 64-bit counter lets the loop end when `to` is INT32_MAX, where a 32-bit one would
  // overflow.
  for (int64_t n = request.FromRefNr; n <= to; ++n) {
    const auto refNr = static_cast<int32_t>(n);
    // Free slots are sorted out before the read, because the last one may have only its link in
    // the file and a read of the whole record would fail.
    if (auto link = links.find(refNr); link != links.end()) {
      out << "record " << refNr << ": free, link " << link->second << "\n";
      continue;
    }
    if (!source.Data->ReadAt(RecordOffset(header.SlotSize, refNr), record)) {
      out << "record " << refNr << ": beyond the end of the data file\n";
      // Later records lie further on in the file, so going on would only repeat the message.
      return false;
    }
    // A range may start at 0, which shows the data header's bytes in the place of a record.
    out << "record " << refNr << (refNr == 0 ? " (the header slot)" : "") << ":\n";
    PrintBytes(out, record);
  }
  return true;
}

// False when a chain is damaged or a key's header cannot be read.
bool DumpFree(const FileBlockSource& source, const FileBlockInfo& info, std::ostream& out) {
  if (!info.Data) return false;
  bool sound = PrintChain(out, "data file", info.Data->FreeHead, info.Data->FreeCount,
                          DataChain(source, info));
  const int keys = static_cast<int>(info.Layout.KeyLengths.size());
  for (int k = 1; k <= keys; ++k) {
    std::optional<KeyView> key = ViewKey(source, info, k);
    if (!key) {
      out << "key " << k << ": cannot be read\n";
      return false;
    }
    sound = PrintChain(out, "key " + std::to_string(k), key->Header.FreeHead, key->Header.FreeCount,
                       KeyChain(*key)) &&
            sound;
  }
  return sound;
}

// False when a replay of the journal would fail.
bool DumpDialog(const FileBlockSource& source, const FileBlockInfo& info, std::ostream& out) {
  DialogInfo dialog = ReadDialogInfo(source, info);
  out << "dialog file: " << DescribeDialog(dialog) << "\n";
  for (const JournalRecord& r : dialog.Journal.Records) {
    out << "  offset " << r.Offset << ": ";
    if (r.Tag == HeaderRecordTag) {
      out << "header record, key " << r.Key << ", FreeLink " << r.FreeLink << ": FreeHead "
          << r.Header.FreeHead << "  FreeCount " << r.Header.FreeCount << "  SlotCount "
          << r.Header.SlotCount << "  RootPage " << r.Header.RootPage << "  EntryTotal "
          << r.Header.EntryTotal << "\n";
    } else {
      out << "page record, key " << r.Key << ", page " << r.PageNr << ", " << r.Tag
          << " entries, LeftChild " << r.LeftChild << "\n";
    }
  }
  return !dialog.Journal.Damaged;
}

}  // namespace

bool DumpFileBlock(const FileBlockSource& source, const DumpRequest& request, std::ostream& out) {
  const FileBlockInfo info = ReadFileBlockInfo(source);
  switch (request.Part) {
    case DumpPart::Headers:
      DumpHeaders(source, info, out);
      return info.Data.has_value();
    case DumpPart::Pages:
      return DumpPages(source, info, request, out);
    case DumpPart::Entries:
      return DumpEntries(source, info, request.Key, out);
    case DumpPart::Records:
      return DumpRecords(source, info, request, out);
    case DumpPart::Free:
      return DumpFree(source, info, out);
    case DumpPart::Dialog:
      return DumpDialog(source, info, out);
    case DumpPart::All: {
      DumpHeaders(source, info, out);
      bool ok = DumpFree(source, info, out);
      if (!info.Layout.KeyLengths.empty()) {
        DumpRequest pages = request;
        pages.Key = 0;
        pages.Page = 0;
        ok = DumpPages(source, info, pages, out) && ok;
      }
      return DumpDialog(source, info, out) && ok;
    }
  }
  return false;
}

}  // namespace isamcheck
