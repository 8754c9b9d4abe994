#include "tools/isamcheck/fileblock_builder.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "tools/isamcheck/journal_writer.h"

namespace isamcheck {

namespace {

// The longest file the engine's signed 32-bit file positions reach.
constexpr int64_t MaxFileLength = INT32_MAX;

bool FitsFile(int64_t slots, int64_t slotSize) {
  // One is added for slot 0, which holds the header. With 1024-byte slots the highest slot number
  // is 2097150, as 2097151 x 1024 still fits and one slot more does not.
  return (slots + 1) * slotSize <= MaxFileLength;
}

// A slot number a chain or page list may use.
bool ValidSlotNumber(int32_t n) {
  // Slot 0 is the header and -1 ends a free chain, so neither can name a slot in use.
  return n >= 1;
}

// Checks a list of slot numbers: each 1 or more and none twice; `what`
// names the list in the message.
bool CheckNumbers(const std::vector<int32_t>& numbers, const std::string& what,
                  std::set<int32_t>& seen, std::string& error) {
  for (int32_t n : numbers) {
    if (!ValidSlotNumber(n)) {
      error = what + " names slot " + std::to_string(n) + "; slots are numbered from 1";
      return false;
    }
    // The set is shared between calls for the same file or key, so a number that is both free and
    // in use is caught when the second list is checked.
    if (!seen.insert(n).second) {
      error = what + " names slot " + std::to_string(n) + " twice, or a slot already in use";
      return false;
    }
  }
  return true;
}

int32_t Highest(const std::set<int32_t>& numbers) {
  // The set is sorted, so its last element is the greatest. An empty set gives 0, meaning that the
  // header slot is the only one.
  return numbers.empty() ? 0 : *numbers.rbegin();
}

// The plan of one key, checked and complete.
struct KeyPlan {
  KeyLayout Layout;
  // Read by the index writer and moved into the result afterwards.
  BuiltKey Built;
  KeyHeader Header;
  std::vector<int32_t> PageIndex;  // page number -> index in Built.Tree.Pages, -1 = none
  std::vector<int32_t> FreeLink;   // page number -> link of a free page, 0 = not free
};

// Checks one key and fills in its plan. The plan is touched only after the last check, and
// messages from the helpers get the key's number in front.
bool PlanKey(int key, const KeyLayout& layout, const KeyContents& contents, KeyPlan& plan,
             std::string& error) {
  const std::string name = "key " + std::to_string(key);
  auto fail = [&](const std::string& why) {
    error = name + ": " + why;
    return false;
  };
  std::vector<KeyItem> items = contents.Items;
  std::string why;
  if (!SortKeyItems(items, layout.KeyLength, layout.AllowDuplicates, why)) return fail(why);
  // EntryTotal is a signed 32-bit field, and the casts below rely on this limit.
  if (items.size() > static_cast<std::size_t>(INT32_MAX)) return fail("too many entries");
  TreeShape shape;
  // A shape given by the caller wins; the fill values count only when there is none. Both kinds go
  // through ValidateShape.
  if (contents.Shape) {
    shape = *contents.Shape;
  } else if (!DefaultShape(static_cast<int64_t>(items.size()), contents.LeafFill,
                           contents.InnerFill, shape, why)) {
    return fail(why);
  }
  if (!ValidateShape(shape, static_cast<int64_t>(items.size()), why)) return fail(why);

  std::set<int32_t> used;
  // The free pages must enter the set before pages are numbered, because the automatic numbering
  // skips what it finds there.
  if (!CheckNumbers(contents.FreePages, "the free chain", used, why)) return fail(why);
  std::vector<int32_t> numbers = contents.PageNumbers;
  const auto pageCount = static_cast<std::size_t>(shape.PageCount());
  if (numbers.empty()) {
    // Takes the lowest numbers not on the free chain: with pages 2 and 4 free, a tree of three
    // pages gets 1, 3 and 5.
    for (int32_t n = 1; numbers.size() < pageCount; ++n) {
      if (!used.count(n)) numbers.push_back(n);
    }
  } else if (numbers.size() != pageCount) {
    return fail("the shape has " + std::to_string(pageCount) + " pages, " +
                std::to_string(numbers.size()) + " page numbers were given");
  }
  // Adds the tree's pages to the free ones, so the highest number below covers both.
  if (!CheckNumbers(numbers, "the page numbers", used, why)) return fail(why);
  int32_t highest = Highest(used);
  // Zero asks for the highest number in use. A larger count is allowed and leaves pages that are
  // neither in the tree nor free, which are written as zeros. A negative count is refused, since
  // the highest is at least 0.
  if (contents.SlotCount != 0 && contents.SlotCount < highest) {
    return fail("SlotCount " + std::to_string(contents.SlotCount) + " is below page " +
                std::to_string(highest) + " in use");
  }

  // Looks at this key's pages alone; LoadFileBlock repeats the test with the full index record.
  // Doing it here also bounds the arrays below, which get one element per page number.
  if (!FitsFile(std::max(highest, contents.SlotCount), PageSize(layout.KeyLength))) {
    return fail("the index file would pass 2 GiB, beyond 32-bit file positions");
  }
  plan.Layout = layout;
  plan.Built.Shape = shape;
  plan.Built.Tree = PlanTree(items, shape, numbers);
  plan.Built.SlotCount = std::max(highest, contents.SlotCount);
  plan.Built.EntryTotal = static_cast<int32_t>(items.size());
  plan.Header.FreeHead = contents.FreePages.empty() ? NoFreeSlot : contents.FreePages.front();
  plan.Header.FreeCount = static_cast<int32_t>(contents.FreePages.size());
  plan.Header.SlotCount = plan.Built.SlotCount;
  plan.Header.SlotSize = PageSize(layout.KeyLength);
  plan.Header.RootPage = plan.Built.Tree.RootPage;
  plan.Header.AllowDuplicates = layout.AllowDuplicates ? 1 : 0;
  plan.Header.EntryTotal = plan.Built.EntryTotal;
  // One more than the highest number, so that a page number is its own index; element 0 stands for
  // the header and stays unused.
  const auto slots = static_cast<std::size_t>(plan.Built.SlotCount) + 1;
  plan.PageIndex.assign(slots, -1);
  for (std::size_t i = 0; i < plan.Built.Tree.Pages.size(); ++i) {
    plan.PageIndex[static_cast<std::size_t>(plan.Built.Tree.Pages[i].first)] =
        static_cast<int32_t>(i);
  }
  plan.FreeLink.assign(slots, 0);
  for (std::size_t i = 0; i < contents.FreePages.size(); ++i) {
    // Each free page links to the one after it in the list: 5, 2, 7 gives 5 -> 2, 2 -> 7 and 7 ->
    // -1. Links are thus never 0, which leaves 0 to mean "not free".
    int32_t next = i + 1 < contents.FreePages.size() ? contents.FreePages[i + 1] : NoFreeSlot;
    plan.FreeLink[static_cast<std::size_t>(contents.FreePages[i])] = next;
  }
  return true;
}

bool CheckLayout(const FileBlockLayout& layout, std::string& error) {
  // Slot 0 has the size of a record, and WriteDataFile copies the whole header into it. A shorter
  // record would make that copy run past the buffer.
  if (layout.RecordLength < DataHeaderSize) {
    error = "a record length of " + std::to_string(layout.RecordLength) +
            " cannot hold the data header (" + std::to_string(DataHeaderSize) + " bytes)";
    return false;
  }
  if (layout.Keys.size() > static_cast<std::size_t>(MaxKeys)) {
    error = std::to_string(layout.Keys.size()) + " keys; a fileblock has at most " +
            std::to_string(MaxKeys);
    return false;
  }
  // A layout without keys passes; LoadFileBlock then writes no index file.
  for (std::size_t k = 0; k < layout.Keys.size(); ++k) {
    int length = layout.Keys[k].KeyLength;
    if (length < MinKeyLength || length > MaxKeyLength) {
      error = "key " + std::to_string(k + 1) + ": a key length of " + std::to_string(length) +
              " lies outside " + std::to_string(MinKeyLength) + ".." + std::to_string(MaxKeyLength);
      return false;
    }
  }
  return true;
}

struct DataPlan {
  DataHeader Header;
  // These point into the caller's records, so the plan is good only while that list lives and
  // stays unchanged.
  std::vector<const DataRecord*> BySlot;  // slot -> record given, or null
  std::vector<int32_t> FreeLink;          // slot -> link of a free slot, 0 = not free
};

// Follows the same steps as PlanKey for the data file: collect the numbers in use, settle
// SlotCount, then build the header and the arrays per slot.
bool PlanData(const FileBlockLayout& layout, const DataContents& data, DataPlan& plan,
              std::string& error) {
  std::set<int32_t> used;
  for (const DataRecord& record : data.Records) {
    // The range test comes first, so a number that is out of range never enters the set.
    if (!ValidSlotNumber(record.RefNr) || !used.insert(record.RefNr).second) {
      error = "record " + std::to_string(record.RefNr) + " is given twice or has no slot (from 1)";
      return false;
    }
    // Shorter records are accepted; the writer fills them up with zeros.
    if (record.Bytes.size() > static_cast<std::size_t>(layout.RecordLength)) {
      error = "record " + std::to_string(record.RefNr) + " holds " +
              std::to_string(record.Bytes.size()) + " bytes, more than the record length";
      return false;
    }
  }
  // The set already holds the records' numbers, so a slot that has a record cannot also be on the
  // free chain.
  if (!CheckNumbers(data.FreeSlots, "the data file's free chain", used, error)) return false;
  int32_t highest = Highest(used);
  if (data.SlotCount != 0 && data.SlotCount < highest) {
    error = "the data file's SlotCount " + std::to_string(data.SlotCount) + " is below slot " +
            std::to_string(highest) + " in use";
    return false;
  }
  if (!FitsFile(std::max(highest, data.SlotCount), layout.RecordLength)) {
    error = "the data file would pass 2 GiB, beyond 32-bit file positions";
    return false;
  }
  plan.Header.FreeHead = data.FreeSlots.empty() ? NoFreeSlot : data.FreeSlots.front();
  plan.Header.FreeCount = static_cast<int32_t>(data.FreeSlots.size());
  plan.Header.SlotCount = std::max(highest, data.SlotCount);
  plan.Header.SlotSize = layout.RecordLength;
  // CheckLayout allows at most 10 keys, so the count fits in the single byte the engine reads.
  plan.Header.KeyCountWord = static_cast<int32_t>(layout.Keys.size());
  plan.Header.UpdateMark = data.UpdateMark;
  const auto slots = static_cast<std::size_t>(plan.Header.SlotCount) + 1;
  plan.BySlot.assign(slots, nullptr);
  for (const DataRecord& record : data.Records) {
    plan.BySlot[static_cast<std::size_t>(record.RefNr)] = &record;
  }
  plan.FreeLink.assign(slots, 0);
  for (std::size_t i = 0; i < data.FreeSlots.size(); ++i) {
    int32_t next = i + 1 < data.FreeSlots.size() ? data.FreeSlots[i + 1] : NoFreeSlot;
    plan.FreeLink[static_cast<std::size_t>(data.FreeSlots[i])] = next;
  }
  return true;
}

bool WriteBytes(std::ofstream& out, std::span<const uint8_t> bytes) {
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // The stream buffers, so success here does not yet mean the bytes reached the file; the callers
  // test the stream again after closing it.
  return static_cast<bool>(out);
}

bool WriteDataFile(const std::filesystem::path& path, const DataPlan& plan,
                   const DataContents& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  std::vector<uint8_t> slot(static_cast<std::size_t>(plan.Header.SlotSize));
  auto header = EncodeDataHeader(plan.Header);
  // The buffer starts as zeros, so slot 0 is the header followed by zeros up to the record length.
  std::copy(header.begin(), header.end(), slot.begin());
  if (!WriteBytes(out, slot)) return false;
  for (int32_t n = 1; n <= plan.Header.SlotCount; ++n) {
    // One buffer serves all slots; without clearing it, the end of an earlier record would show
    // behind a shorter one.
    std::fill(slot.begin(), slot.end(), uint8_t{0});
    const auto at = static_cast<std::size_t>(n);
    // A free link goes before a given record, and MakeRecord fills what is left. With record 1
    // given, slot 3 free and a SlotCount of 4, it is called for slots 2 and 4. Without MakeRecord
    // such slots stay zero.
    if (plan.FreeLink[at] != 0) {
      PutI32(slot, 0, plan.FreeLink[at]);
    } else if (plan.BySlot[at] != nullptr) {
      std::copy(plan.BySlot[at]->Bytes.begin(), plan.BySlot[at]->Bytes.end(), slot.begin());
    } else if (data.MakeRecord) {
      data.MakeRecord(n, slot);
    }
    if (!WriteBytes(out, slot)) return false;
  }
  // Closing flushes the buffer, so a late write error shows up in the stream state only now.
  out.close();
  return static_cast<bool>(out);
}

// Writes one index record at a time, holding the page of the same number for each key. The record
// count is the largest SlotCount among the keys.
bool WriteIndexFile(const std::filesystem::path& path, const IndexLayout& layout,
                    const std::vector<KeyPlan>& keys, int32_t recordCount) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  std::vector<uint8_t> record(static_cast<std::size_t>(layout.IndexRecordSize()));
  // Record 0 takes each key's header at the start of that key's area, with zeros behind it.
  for (std::size_t k = 0; k < keys.size(); ++k) {
    auto header = EncodeKeyHeader(keys[k].Header);
    std::copy(header.begin(), header.end(),
              record.begin() + layout.KeyOffset(static_cast<int>(k) + 1));
  }
  if (!WriteBytes(out, record)) return false;
  for (int32_t r = 1; r <= recordCount; ++r) {
    std::fill(record.begin(), record.end(), uint8_t{0});
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const KeyPlan& key = keys[k];
      // Keys differ in length, and the arrays of a key end at its own SlotCount. If key 1 has 5
      // pages and key 2 has 2, records 3 to 5 keep zeros in the area of key 2; without this test
      // the lookups would run past the arrays.
      if (r > key.Built.SlotCount) continue;
      const int keyNr = static_cast<int>(k) + 1;
      std::span<uint8_t> slot =
          std::span(record).subspan(static_cast<std::size_t>(layout.KeyOffset(keyNr)),
                                    static_cast<std::size_t>(layout.PageSizeOf(keyNr)));
      const auto at = static_cast<std::size_t>(r);
      if (key.PageIndex[at] >= 0) {
        const IndexPage& page =
            key.Built.Tree.Pages[static_cast<std::size_t>(key.PageIndex[at])].second;
        // EncodePage leaves the space behind the last entry alone, so it keeps the zeros filled in
        // above.
        EncodePage(page, key.Layout.KeyLength, slot);
      } else if (key.FreeLink[at] != 0) {
        PutI32(slot, 0, key.FreeLink[at]);
      }
    }
    if (!WriteBytes(out, record)) return false;
  }
  out.close();
  return static_cast<bool>(out);
}

bool WriteDialogFile(const std::filesystem::path& path, DialogContent content, int keyCount,
                     int stationUsers) {
  std::error_code ignored;
  if (content == DialogContent::None) {
    std::filesystem::remove(path, ignored);
    return !std::filesystem::exists(path, ignored);
  }
  std::vector<std::vector<uint8_t>> pieces;
  if (content == DialogContent::StationTable) {
    pieces.push_back(StationTableBytes(keyCount, stationUsers));
  }
  const std::vector<uint8_t> bytes = DialogFileBytes(pieces);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out || !WriteBytes(out, bytes)) return false;
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

BuildResult LoadFileBlock(std::string_view name, const FileBlockContents& contents) {
  BuildResult result;
  result.Paths = PathsOf(name);
  const FileBlockLayout& layout = contents.Layout;
  if (!CheckLayout(layout, result.Error)) return result;
  // Fewer entries than described keys are allowed; the remaining keys are planned from default
  // contents.
  if (contents.Keys.size() > layout.Keys.size()) {
    result.Error = "entries for " + std::to_string(contents.Keys.size()) +
                   " keys, the fileblock describes " + std::to_string(layout.Keys.size());
    return result;
  }
  if (contents.Dialog == DialogContent::StationTable &&
      (contents.StationUsers < 0 || contents.StationUsers > UINT16_MAX)) {
    result.Error = "a station table for " + std::to_string(contents.StationUsers) + " users";
    return result;
  }
  DataPlan data;
  if (!PlanData(layout, contents.Data, data, result.Error)) return result;
  std::vector<KeyPlan> keys(layout.Keys.size());
  // Declared outside the loop because the reference taken for a key without contents is bound to
  // it.
  const KeyContents noEntries;
  for (std::size_t k = 0; k < layout.Keys.size(); ++k) {
    const KeyContents& given = k < contents.Keys.size() ? contents.Keys[k] : noEntries;
    if (!PlanKey(static_cast<int>(k) + 1, layout.Keys[k], given, keys[k], result.Error)) {
      return result;
    }
    result.Layout.KeyLengths.push_back(layout.Keys[k].KeyLength);
    // The key with the most pages sets the number of records in the index file.
    result.IndexRecordCount = std::max(result.IndexRecordCount, keys[k].Built.SlotCount);
  }
  // Keys that fit alone may not fit together: two keys of length 1 with 2000000 pages each need
  // about 1.25 GB apiece, but 2.5 GB in one file.
  if (!keys.empty() && !FitsFile(result.IndexRecordCount, result.Layout.IndexRecordSize())) {
    result.Error = "the index file would pass 2 GiB, beyond 32-bit file positions";
    return result;
  }
  result.DataSlotCount = data.Header.SlotCount;

  const std::string cannot = "cannot write ";
  // From here on files on disk change; existing ones are replaced, since the writers truncate
  // them.
  if (!WriteDataFile(result.Paths.Data, data, contents.Data)) {
    result.Error = cannot + result.Paths.Data.string();
    return result;
  }
  std::error_code ignored;
  if (!keys.empty()) {
    if (!WriteIndexFile(result.Paths.Index, result.Layout, keys, result.IndexRecordCount)) {
      result.Error = cannot + result.Paths.Index.string();
      return result;
    }
  } else {
    // An index file left from an earlier fileblock of this name would not belong to one without
    // keys. The error-code form does not throw.
    std::filesystem::remove(result.Paths.Index, ignored);
  }
  if (!WriteDialogFile(result.Paths.Dialog, contents.Dialog, static_cast<int>(keys.size()),
                       contents.StationUsers)) {
    result.Error = cannot + result.Paths.Dialog.string();
    return result;
  }
  // The trees are moved out only now, as the index writer needed them. Ok is set last, after all
  // three files are done.
  for (KeyPlan& key : keys) result.Keys.push_back(std::move(key.Built));
  result.Ok = true;
  return result;
}

// Goes through LoadFileBlock with data and key contents left at their defaults, so the same checks
// apply.
BuildResult CreateFileBlock(std::string_view name, const FileBlockLayout& layout,
                            DialogContent dialog) {
  FileBlockContents contents;
  contents.Layout = layout;
  contents.Dialog = dialog;
  return LoadFileBlock(name, contents);
}

}  // namespace isamcheck
