#include "listbuilder/bbs_files.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "listbuilder/messages.h"

namespace listbuilder {

namespace {

// Offsets of the fields (see the tables in bbs_files.h).
constexpr std::size_t SetupInOperationSince = 38;
constexpr std::size_t SetupBbsName = 99;
constexpr std::size_t SetupDataDirectory = 130;
constexpr std::size_t SetupNetworkType = 687;

constexpr std::size_t AreaName = 0;
constexpr std::size_t AreaPath = 31;

// The fields start at 4 because the first 4 bytes of a record belong to the engine's free chain.
constexpr std::size_t RecFileSize = 4;
constexpr std::size_t RecFileName = 8;
constexpr std::size_t RecPMarkerText = 21;
constexpr std::size_t RecFileDate = 36;
constexpr std::size_t RecFileTime = 38;
constexpr std::size_t RecLastAccessDate = 42;
constexpr std::size_t RecDescription = 78;
constexpr std::size_t RecFileFlags = 156;
constexpr std::size_t RecDownloadCount = 158;
constexpr std::size_t RecAreaNumber = 162;

static_assert(SetupNetworkType < SetupRecordSize);
// A text field takes one length byte plus its capacity: 31 + 1 + 87 = 119 must be the whole area
// record.
static_assert(AreaPath + 1 + 87 == AreaRecordSize);
static_assert(RecAreaNumber + 2 == FileRecordFieldsEnd);
static_assert(FileRecordFieldsEnd <= MaxFileRecordLength);
static_assert(RecDescription + 1 + 77 == RecFileFlags);

uint8_t GetU8(std::span<const uint8_t> image, std::size_t offset) {
  return offset < image.size() ? image[offset] : 0;
}

uint16_t GetU16(std::span<const uint8_t> image, std::size_t offset) {
  // A field the image cuts through reads as 0, never as half a value: in 163 bytes, offset 162
  // gives 164 > 163.
  if (offset + 2 > image.size()) return 0;
  return static_cast<uint16_t>(image[offset] | image[offset + 1] << 8);
}

int32_t GetI32(std::span<const uint8_t> image, std::size_t offset) {
  if (offset + 4 > image.size()) return 0;
  // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 128 or more
  // would be shifted into the sign bit.
  uint32_t v = uint32_t{image[offset]} | uint32_t{image[offset + 1]} << 8 |
               uint32_t{image[offset + 2]} << 16 | uint32_t{image[offset + 3]} << 24;
  return static_cast<int32_t>(v);
}

void PutU8(std::span<uint8_t> image, std::size_t offset, uint8_t value) {
  if (offset < image.size()) image[offset] = value;
}

void PutU16(std::span<uint8_t> image, std::size_t offset, uint16_t value) {
  if (offset + 2 > image.size()) return;
  image[offset] = static_cast<uint8_t>(value & 0xFF);
  image[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void PutI32(std::span<uint8_t> image, std::size_t offset, int32_t value) {
  // A field that doesn't fit whole is skipped, so no partial number is written.
  if (offset + 4 > image.size()) return;
  uint32_t v = static_cast<uint32_t>(value);
  for (std::size_t i = 0; i < 4; ++i) image[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A text field, decoded into `text` (empty on entry): its length byte is
// taken as at most the room the field has within the image.
template <std::size_t N>
void GetTextInto(LenString<N>& text, std::span<const uint8_t> image, std::size_t offset) {
  // The text stays as it came in here, which is why it must be empty on entry. The return also
  // keeps the subtraction below from wrapping.
  if (offset >= image.size()) return;
  // With N = 77 at offset 78 of a 100-byte image, room is min(77, 21) = 21, so a length byte of 60
  // yields 21 characters.
  std::size_t room = std::min(N, image.size() - offset - 1);
  text.Len = static_cast<uint8_t>(std::min<std::size_t>(image[offset], room));
  std::memcpy(text.Text, image.data() + offset + 1, text.Len);
}

template <std::size_t N>
LenString<N> GetText(std::span<const uint8_t> image, std::size_t offset) {
  LenString<N> text;
  GetTextInto(text, image, offset);
  return text;
}

// Writes the length byte and the field's room (the characters, then zeros),
// as far as the image reaches.
template <std::size_t N>
void PutText(std::span<uint8_t> image, std::size_t offset, const LenString<N>& text) {
  if (offset >= image.size()) return;
  std::string_view chars = text.View();
  image[offset] = static_cast<uint8_t>(chars.size());
  std::size_t room = std::min(N, image.size() - offset - 1);
  for (std::size_t i = 0; i < room; ++i) {
    // The zeros wipe what a longer earlier text left behind: "AB" written over "WXYZ" leaves A, B,
    // 0, 0.
    image[offset + 1 + i] = i < chars.size() ? static_cast<uint8_t>(chars[i]) : 0;
  }
}

}  // namespace

BbsSetupRecord DecodeSetupRecord(std::span<const uint8_t> image) {
  // Taking the minimum first matters: first() with a count above the span's size is undefined.
  image = image.first(std::min(image.size(), SetupRecordSize));
  BbsSetupRecord record;
  record.InOperationSince = GetText<60>(image, SetupInOperationSince);
  record.BbsName = GetText<30>(image, SetupBbsName);
  record.DataDirectory = GetText<255>(image, SetupDataDirectory);
  record.NetworkType = GetU8(image, SetupNetworkType);
  return record;
}

// Bytes outside the four fields are not touched, so an image read from disk keeps its other
// contents.
void EncodeSetupRecord(const BbsSetupRecord& record, std::span<uint8_t> image) {
  image = image.first(std::min(image.size(), SetupRecordSize));
  PutText(image, SetupInOperationSince, record.InOperationSince);
  PutText(image, SetupBbsName, record.BbsName);
  PutText(image, SetupDataDirectory, record.DataDirectory);
  PutU8(image, SetupNetworkType, record.NetworkType);
}

FileAreaRecord DecodeAreaRecord(std::span<const uint8_t> image) {
  image = image.first(std::min(image.size(), AreaRecordSize));
  FileAreaRecord record;
  record.AreaName = GetText<30>(image, AreaName);
  record.AreaPath = GetText<87>(image, AreaPath);
  return record;
}

void EncodeAreaRecord(const FileAreaRecord& record, std::span<uint8_t> image) {
  image = image.first(std::min(image.size(), AreaRecordSize));
  PutText(image, AreaName, record.AreaName);
  PutText(image, AreaPath, record.AreaPath);
}

// A text field of an image that holds all the named fields: the field's
// whole room is copied (a move of a constant size), and the length byte,
// taken as at most the room, says how much of it counts.
template <std::size_t N>
void GetWholeTextInto(LenString<N>& text, const uint8_t* field) {
  text.Len = static_cast<uint8_t>(std::min<std::size_t>(field[0], N));
  std::memcpy(text.Text, field + 1, N);
}

FileRecord DecodeFileRecord(std::span<const uint8_t> buffer, std::size_t recordLength) {
  std::span<const uint8_t> image = buffer.first(std::min(buffer.size(), recordLength));
  FileRecord record;
  if (image.size() >= FileRecordFieldsEnd) {
    // The listing's case: every field lies within the image.
    const uint8_t* const bytes = image.data();
    record.FileSize = GetI32(image, RecFileSize);
    GetWholeTextInto(record.FileName, bytes + RecFileName);
    GetWholeTextInto(record.PMarkerText, bytes + RecPMarkerText);
    record.FileDate = GetU16(image, RecFileDate);
    record.FileTime = GetI32(image, RecFileTime);
    record.LastAccessDate = GetU16(image, RecLastAccessDate);
    GetWholeTextInto(record.Description, bytes + RecDescription);
    record.FileFlags = bytes[RecFileFlags];
    record.DownloadCount = GetU16(image, RecDownloadCount);
    record.AreaNumber = GetU16(image, RecAreaNumber);
    return record;
  }
  record.FileSize = GetI32(image, RecFileSize);
  // The texts straight into the record: the listing decodes a million of them.
  GetTextInto(record.FileName, image, RecFileName);
  GetTextInto(record.PMarkerText, image, RecPMarkerText);
  record.FileDate = GetU16(image, RecFileDate);
  record.FileTime = GetI32(image, RecFileTime);
  record.LastAccessDate = GetU16(image, RecLastAccessDate);
  GetTextInto(record.Description, image, RecDescription);
  record.FileFlags = GetU8(image, RecFileFlags);
  record.DownloadCount = GetU16(image, RecDownloadCount);
  record.AreaNumber = GetU16(image, RecAreaNumber);
  return record;
}

// Bytes that no field covers, such as 0 .. 3 and 44 .. 77, keep what the caller's buffer held.
void EncodeFileRecord(const FileRecord& fields, std::span<uint8_t> record) {
  PutI32(record, RecFileSize, fields.FileSize);
  PutText(record, RecFileName, fields.FileName);
  PutText(record, RecPMarkerText, fields.PMarkerText);
  PutU16(record, RecFileDate, fields.FileDate);
  PutI32(record, RecFileTime, fields.FileTime);
  PutU16(record, RecLastAccessDate, fields.LastAccessDate);
  PutText(record, RecDescription, fields.Description);
  PutU8(record, RecFileFlags, fields.FileFlags);
  PutU16(record, RecDownloadCount, fields.DownloadCount);
  PutU16(record, RecAreaNumber, fields.AreaNumber);
}

// Patches three values in place, without a decode and encode round, so the texts, flags and
// download count stay byte for byte.
void StoreFreshenedValues(std::span<uint8_t> record, int32_t fileSize, DayNumber fileDate,
                          int32_t fileTime) {
  PutI32(record, RecFileSize, fileSize);
  PutU16(record, RecFileDate, fileDate);
  PutI32(record, RecFileTime, fileTime);
}

std::string SetupFilePath(std::string_view setupDataPath) {
  return std::string(setupDataPath) + std::string(SetupFileName);
}

std::string AreaFilePath(std::string_view setupDataPath) {
  return std::string(setupDataPath) + std::string(AreaFileName);
}

uint16_t LoadSetupRecord(std::string_view setupDataPath, BbsSetupRecord& setup) {
  platform::RecordFile file;
  file.Assign(SetupFilePath(setupDataPath));
  uint16_t result = file.Reset(platform::AccessReadOnly | platform::ShareDenyNone, SetupRecordSize);
  if (result != platform::IoOk) return result;
  std::vector<uint8_t> image(SetupRecordSize);
  result = file.Read(image);
  // Closed before either result is looked at, so a failed read doesn't leave the file open. The
  // read's error takes precedence over the close's, and setup is assigned only when both succeed.
  uint16_t closed = file.Close();
  if (result != platform::IoOk) return result;
  if (closed != platform::IoOk) return closed;
  setup = DecodeSetupRecord(image);
  return platform::IoOk;
}

// On success the file stays open for the ReadAreaRecord calls that follow.
uint16_t OpenAreaFile(std::string_view setupDataPath, platform::RecordFile& areas) {
  areas.Assign(AreaFilePath(setupDataPath));
  return areas.Reset(platform::AccessReadOnly | platform::ShareDenyNone, AreaRecordSize);
}

uint16_t ReadAreaRecord(platform::RecordFile& areas, uint16_t areaNumber, FileAreaRecord& area) {
  // Area numbers start at 1 and records at 0: area 1 is record 0, and area 0 would seek to -1. It
  // is answered like a read past the end, with area unchanged.
  if (areaNumber == 0) return platform::IoReadPastEnd;
  uint16_t result = areas.Seek(int32_t{areaNumber} - 1);
  if (result != platform::IoOk) return result;
  std::array<uint8_t, AreaRecordSize> image{};
  result = areas.Read(image);
  if (result != platform::IoOk) return result;
  area = DecodeAreaRecord(image);
  return platform::IoOk;
}

std::string AreaHeaderFileName(uint16_t areaNumber) {
  // The number goes in as plain decimal without padding, so area 7 contributes "7", not "007".
  std::string name(AreaHeaderPrefix);
  name += std::to_string(areaNumber);
  name += AreaHeaderSuffix;
  return name;
}

std::string DataDirectoryPath(const BbsSetupRecord& setup) {
  // A directory shorter than UsedPathLength is taken whole; a longer one is cut there.
  return std::string(setup.DataDirectory.View().substr(0, UsedPathLength));
}

std::string FileBlockPath(const BbsSetupRecord& setup) {
  // No separator is inserted between directory and name.
  return DataDirectoryPath(setup) + std::string(FileBlockName);
}

// The parts run area, date, time, so keys of one area share their leading part, and those of one
// day in it a longer one. The order and packing must match the keys stored in the index, or
// searches miss them.
IsamKeyStr BuildFileDateKey(uint16_t areaNumber, DayNumber fileDate, int32_t fileTime) {
  std::string key = PackKeyText(WordKeyText(areaNumber));
  key += PackKeyText(WordKeyText(fileDate));
  key += PackKeyText(LongKeyText(fileTime));
  return IsamKeyStr(key);
}

}  // namespace listbuilder
