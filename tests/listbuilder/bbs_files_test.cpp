/*
 * Checks the BBS's fixed-layout records, the file names and sort keys built from them, and loading
 * them from disk. The tests at the top work on byte images in memory: PutText and PutLE place
 * values at literal offsets, so the expected layout is stated apart from the encoders, and a
 * decode is then checked by itself or through a round trip. Filler bytes that differ from the data
 * reveal a write outside a field. The BbsFileTest cases further down write such images as host
 * files, then read them back through DOS paths on drive C:, checking result codes and what a
 * failure leaves in the caller's record.
 */
#include "listbuilder/bbs_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/listbuilder/station_test_support.h"

namespace listbuilder {
namespace {

// Gives a binary key as readable text, such as "80 A0", so that a failed comparison prints
// something useful.
std::string Hex(std::string_view text) {
  std::string out;
  char buf[4];
  for (char c : text) {
    // The buffer holds exactly a space, two digits and the terminator. Without the cast, a
    // negative char would widen to eight hex digits and be cut short.
    std::snprintf(buf, sizeof buf, "%s%02X", out.empty() ? "" : " ", static_cast<uint8_t>(c));
    out += buf;
  }
  return out;
}

// Writes a length byte and the characters at `offset`, as the BBS does (as
// far as the image reaches).
void PutText(std::vector<uint8_t>& image, std::size_t offset, std::string_view text,
             int lengthByte = -1) {
  // A negative lengthByte means the text's own size; another value lets a test claim more
  // characters than are present. This write has no bounds check, so offset itself must lie inside
  // the image even though the loop below stops at its end.
  image[offset] = static_cast<uint8_t>(lengthByte < 0 ? text.size() : lengthByte);
  for (std::size_t i = 0; i < text.size() && offset + 1 + i < image.size(); ++i) {
    image[offset + 1 + i] = static_cast<uint8_t>(text[i]);
  }
}

// Stores the low byte first: 34398 is 0x865E, so two bytes become 5E 86. The caller must leave
// room for all the bytes and ask for at most 4, the width of value.
void PutLE(std::vector<uint8_t>& image, std::size_t offset, uint32_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i)
    image[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST(BbsSetupRecord, DecodesItsFields) {
  std::vector<uint8_t> image(SetupRecordSize, 0xEE);
  PutText(image, 38, "June 1991");
  PutText(image, 99, "The Night Owl");
  PutText(image, 130, "C:\\BBS\\DATA\\");
  image[687] = 2;
  BbsSetupRecord setup = DecodeSetupRecord(image);
  EXPECT_EQ(setup.InOperationSince.View(), "June 1991");
  EXPECT_EQ(setup.BbsName.View(), "The Night Owl");
  EXPECT_EQ(setup.DataDirectory.View(), "C:\\BBS\\DATA\\");
  EXPECT_EQ(setup.NetworkType, 2);
  // The name is appended with no separator, so the directory has to bring its own trailing
  // backslash.
  EXPECT_EQ(FileBlockPath(setup), "C:\\BBS\\DATA\\zentorix");

  // Encoding writes the same bytes and leaves the others.
  std::vector<uint8_t> copy(SetupRecordSize, 0xEE);
  EncodeSetupRecord(setup, copy);
  BbsSetupRecord again = DecodeSetupRecord(copy);
  EXPECT_EQ(again.BbsName, setup.BbsName);
  EXPECT_EQ(again.NetworkType, 2);
  EXPECT_EQ(copy[0], 0xEE);
  // Byte 686 directly precedes NetworkType at 687, so this catches an encoder that writes one byte
  // early.
  EXPECT_EQ(copy[686], 0xEE);
  EXPECT_EQ(copy[SetupRecordSize - 1], 0xEE);
}

TEST(BbsSetupRecord, DamagedLengthsAndLongDirectories) {
  std::vector<uint8_t> image(SetupRecordSize, 'x');
  image[38] = 255;   // room is 60
  image[99] = 200;   // room is 30
  image[130] = 255;  // room is 255
  BbsSetupRecord setup = DecodeSetupRecord(image);
  EXPECT_EQ(setup.InOperationSince.Size(), 60u);
  EXPECT_EQ(setup.BbsName.Size(), 30u);
  EXPECT_EQ(setup.DataDirectory.Size(), 255u);
  // The decoded field keeps all 255 characters, but the path taken from it stops at 67.
  // FileBlockPath starts from that shortened path, which makes 67 + 8 = 75 characters.
  EXPECT_EQ(DataDirectoryPath(setup), std::string(67, 'x'));
  EXPECT_EQ(FileBlockPath(setup), std::string(67, 'x') + "zentorix");

  // A short image: what lies beyond it reads as empty or 0.
  std::vector<uint8_t> shortImage(120, 0);
  PutText(shortImage, 99, "Cut Off Name Of Thirty Letters", 30);
  setup = DecodeSetupRecord(shortImage);
  EXPECT_EQ(setup.BbsName.View(), "Cut Off Name Of Thir");  // 20 bytes left after the length
  EXPECT_TRUE(setup.DataDirectory.Empty());
  EXPECT_EQ(setup.NetworkType, 0);
}

TEST(FileAreaRecord, DecodesAndEncodes) {
  std::vector<uint8_t> image(AreaRecordSize, 0);
  PutText(image, 0, "Utilities");
  PutText(image, 31, "C:\\FILES\\UTIL\\");
  FileAreaRecord area = DecodeAreaRecord(image);
  EXPECT_EQ(area.AreaName.View(), "Utilities");
  EXPECT_EQ(area.AreaPath.View(), "C:\\FILES\\UTIL\\");
  std::vector<uint8_t> copy(AreaRecordSize, 0);
  EncodeAreaRecord(area, copy);
  // The whole record can be compared because both images start as zeros and PutText writes nothing
  // after the characters.
  EXPECT_EQ(copy, image);

  image[31] = 255;  // room is 87
  EXPECT_EQ(DecodeAreaRecord(image).AreaPath.Size(), 87u);
}

// Builds a record with known values over 0xAB filler. The length must be at least 164, because the
// area number is written to bytes 162 and 163 without a bounds check.
std::vector<uint8_t> SampleRecord(std::size_t length) {
  std::vector<uint8_t> image(length, 0xAB);
  PutLE(image, 0, 0, 4);
  PutLE(image, 4, static_cast<uint32_t>(-2), 4);
  PutText(image, 8, "LIST.ZIP");
  PutText(image, 21, " P");
  // Both dates in this record lie above 32767, so reading them as signed 16-bit numbers would turn
  // them negative and fail the test.
  PutLE(image, 36, 34398, 2);
  PutLE(image, 38, 48605, 4);
  PutLE(image, 42, 36585, 2);
  PutText(image, 78, "The whole catalogue");
  image[156] = 0x04;
  PutLE(image, 158, 1234, 2);
  PutLE(image, 162, 12, 2);
  return image;
}

TEST(FileRecord, DecodesItsFields) {
  std::vector<uint8_t> image = SampleRecord(MaxFileRecordLength);
  FileRecord record = DecodeFileRecord(image, 200);
  EXPECT_EQ(record.FileSize, -2);
  EXPECT_EQ(record.FileName.View(), "LIST.ZIP");
  EXPECT_EQ(record.PMarkerText.View(), " P");
  EXPECT_EQ(record.FileDate, 34398);
  EXPECT_EQ(record.FileTime, 48605);
  EXPECT_EQ(record.LastAccessDate, 36585);
  EXPECT_EQ(record.Description.View(), "The whole catalogue");
  EXPECT_EQ(record.FileFlags, 0x04);
  EXPECT_EQ(record.DownloadCount, 1234);
  EXPECT_EQ(record.AreaNumber, 12);

  // Encoding the decoded fields into a fresh record gives the same fields,
  // and the engine's bytes 0-3 and unnamed bytes are left alone.
  std::vector<uint8_t> copy(200, 0x5A);
  EncodeFileRecord(record, copy);
  FileRecord again = DecodeFileRecord(copy, copy.size());
  EXPECT_EQ(again.FileName, record.FileName);
  EXPECT_EQ(again.Description, record.Description);
  EXPECT_EQ(again.AreaNumber, 12);
  EXPECT_EQ(again.FileTime, 48605);
  EXPECT_EQ(copy[0], 0x5A);
  EXPECT_EQ(copy[44], 0x5A);   // between LastAccessDate and Description
  EXPECT_EQ(copy[157], 0x5A);  // between FileFlags and DownloadCount
  EXPECT_EQ(copy[170], 0x5A);
}

// Records shorter than their fields, and length bytes above the room left.
TEST(FileRecord, NeverReadsPastTheRecord) {
  // The expected description size is the smallest of the length byte, the room of 77 and the
  // record length less 79, the offset of the first character. For length 100 and length byte 77
  // that is 100 - 79 = 21. Flags need 157 bytes and the area number 164.
  struct Case {
    std::size_t Length;
    uint8_t DescriptionLength;
    std::size_t Description;
    uint16_t Area;
    uint8_t Flags;
  } cases[] = {
      {316, 255, 77, 12, 0x04},                          // length byte above the room of 77
      {164, 19, 19, 12, 0x04},  {163, 19, 19, 0, 0x04},  // AreaNumber cut off
      {100, 19, 19, 0, 0},                          // 21 bytes of the description's room remain
      {100, 77, 21, 0, 0},      {79, 19, 0, 0, 0},  // only the length byte
      {78, 19, 0, 0, 0},        {8, 0, 0, 0, 0},
      {0, 0, 0, 0, 0},          {400, 77, 77, 12, 0x04},  // the buffer holds only 316
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> buffer = SampleRecord(MaxFileRecordLength);
    // Only the length byte changes; the characters and filler behind it stay, so a length of 77
    // takes in filler too.
    buffer[78] = c.DescriptionLength;
    FileRecord record = DecodeFileRecord(buffer, c.Length);
    EXPECT_EQ(record.Description.Size(), c.Description) << "length " << c.Length;
    EXPECT_EQ(record.AreaNumber, c.Area) << "length " << c.Length;
    EXPECT_EQ(record.FileFlags, c.Flags) << "length " << c.Length;
    if (c.Length <= 8) {
      // Eight bytes just hold the size in bytes 4 to 7, while the name's length byte at offset 8
      // is already outside.
      EXPECT_EQ(record.FileSize, c.Length == 8 ? -2 : 0) << "length " << c.Length;
      EXPECT_TRUE(record.FileName.Empty());
    }
  }
  // A record that ends inside a number gives 0 for it.
  std::vector<uint8_t> buffer = SampleRecord(MaxFileRecordLength);
  // FileTime fills bytes 38 to 41. A length of 41 leaves three of its four bytes, which must not
  // yield a partial number; 42 is the shortest length that holds it.
  EXPECT_EQ(DecodeFileRecord(buffer, 41).FileTime, 0);
  EXPECT_EQ(DecodeFileRecord(buffer, 42).FileTime, 48605);
  // The span itself bounds the read as well.
  EXPECT_EQ(DecodeFileRecord(std::span<const uint8_t>(buffer).first(100), 316).AreaNumber, 0);
}

TEST(FileRecord, FreshenTouchesOnlySizeDateAndTime) {
  std::vector<uint8_t> before = SampleRecord(180);
  std::vector<uint8_t> after = before;
  StoreFreshenedValues(after, 987654, 35129, 72000);
  FileRecord record = DecodeFileRecord(after, after.size());
  EXPECT_EQ(record.FileSize, 987654);
  EXPECT_EQ(record.FileDate, 35129);
  EXPECT_EQ(record.FileTime, 72000);
  for (std::size_t i = 0; i < before.size(); ++i) {
    // Bytes 4-7 are the size, 36-37 the date and 38-41 the time. LastAccessDate starts right
    // behind them at 42 and must survive.
    bool changed = (i >= 4 && i < 8) || (i >= 36 && i < 42);
    if (!changed) {
      EXPECT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
}

TEST(BbsNames, AreaHeaderFiles) {
  struct Case {
    uint16_t Area;
    const char* Name;
  } cases[] = {{7, "AREA7.BBS"}, {12, "AREA12.BBS"}, {0, "AREA0.BBS"}, {65535, "AREA65535.BBS"}};
  for (const Case& c : cases) EXPECT_EQ(AreaHeaderFileName(c.Area), c.Name);
}

TEST(FileDateKey, PacksAreaDateAndTime) {
  // Pins the exact bytes, since a key already stored in an index matches only if it is built the
  // same way again.
  EXPECT_EQ(Hex(BuildFileDateKey(1, 34000, 3600).View()), "80 80 A0 C2 B4 80 81 80 80 9C 90");
  // Extreme values and a negative time must not alter the length: the key has a fixed size of 11.
  EXPECT_EQ(BuildFileDateKey(65535, 65535, -1).Size(), 11u);
  // Ordered by area, then date, then time.
  EXPECT_LT(BuildFileDateKey(1, 65535, 86399).View(), BuildFileDateKey(2, 0, 0).View());
  // The smaller key has the later time, so this fails if time outweighs date. The views compare as
  // unsigned bytes, which matters for key bytes of 80 and above.
  EXPECT_LT(BuildFileDateKey(2, 100, 86399).View(), BuildFileDateKey(2, 101, 0).View());
  EXPECT_LT(BuildFileDateKey(2, 100, 71999).View(), BuildFileDateKey(2, 100, 72000).View());
}

}  // namespace
}  // namespace listbuilder

namespace listbuilder {
namespace {

// Puts record images on the host side of the station's drive C:, so the loaders are exercised
// through real files and DOS path handling.
class BbsFileTest : public listbuilder_test::StationTest {
 protected:
  // Building from iterators keeps zero bytes, which a conversion from a C string would stop at.
  static std::string Image(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
  }
  // Relies on EncodeAreaRecord, whose layout the FileAreaRecord test checks against literal
  // offsets.
  static std::vector<uint8_t> AreaImage(std::string_view name, std::string_view path) {
    std::vector<uint8_t> image(AreaRecordSize, 0);
    FileAreaRecord area;
    area.AreaName.Assign(name);
    area.AreaPath.Assign(path);
    EncodeAreaRecord(area, image);
    return image;
  }
};

TEST_F(BbsFileTest, LoadsTheFirstSetupRecord) {
  std::vector<uint8_t> first(SetupRecordSize, 0);
  PutText(first, 99, "The Night Owl");
  PutText(first, 130, "C:\\BBS\\DATA\\");
  first[687] = 0;
  std::vector<uint8_t> second(SetupRecordSize, 0);
  PutText(second, 99, "Second Record");
  WriteHostFile("MAKEVANT.DAT", Image(first) + Image(second));
  BbsSetupRecord setup;
  ASSERT_EQ(LoadSetupRecord("C:\\", setup), platform::IoOk);
  EXPECT_EQ(setup.BbsName.View(), "The Night Owl");
  EXPECT_EQ(FileBlockPath(setup), "C:\\BBS\\DATA\\zentorix");

  // The path is used as written: C:\BBS names C:\BBSMAKEVANT.DAT.
  WriteHostFile("BBSMAKEVANT.DAT", Image(second));
  // The same setup object is reused, so this load must replace the name left by the first one.
  ASSERT_EQ(LoadSetupRecord("C:\\BBS", setup), platform::IoOk);
  EXPECT_EQ(setup.BbsName.View(), "Second Record");
}

TEST_F(BbsFileTest, SetupRecordFailures) {
  struct Case {
    const char* Name;
    bool Exists;
    std::string Content;
    const char* Path;
    uint16_t Result;
  } cases[] = {
      {"missing", false, "", "C:\\", platform::DosFileNotFound},
      {"missing directory", false, "", "C:\\NODIR\\", platform::DosPathNotFound},
      {"short", true, std::string(SetupRecordSize - 1, 'x'), "C:\\", platform::IoReadPastEnd},
      {"empty", true, "", "C:\\", platform::IoReadPastEnd},
      // C:\BBS followed by MAKEVANT.DAT names C:\BBSMAKEVANT.DAT.
      {"path without backslash", true, std::string(SetupRecordSize, 'x'), "C:\\BBS",
       platform::DosFileNotFound},
  };
  for (const Case& c : cases) {
    // Clears the previous case's file so that a "missing" case really finds none; remove accepts a
    // file that is not there.
    std::filesystem::remove(HostPath("MAKEVANT.DAT"));
    if (c.Exists) WriteHostFile("MAKEVANT.DAT", c.Content);
    BbsSetupRecord setup;
    // A marker that must survive: a failed load leaves the caller's record alone, even when the
    // file is just one byte short. DecodeSetupRecord, by contrast, accepts a short image and fills
    // in empty values.
    setup.BbsName.Assign("unchanged");
    EXPECT_EQ(LoadSetupRecord(c.Path, setup), c.Result) << c.Name;
    EXPECT_EQ(setup.BbsName.View(), "unchanged") << c.Name;
  }
}

TEST_F(BbsFileTest, ReadsAreaRecordsByNumber) {
  // Stored upper-case; opened as "filearea.dat".
  WriteHostFile("FILEAREA.DAT", Image(AreaImage("Utilities", "C:\\FILES\\UTIL\\")) +
                                    Image(AreaImage("Games", "C:\\FILES\\GAMES\\")) +
                                    std::string(50, 'z'));  // a cut-off third record
  platform::RecordFile areas;
  ASSERT_EQ(OpenAreaFile("C:\\", areas), platform::IoOk);
  // Areas count from 1, so area 2 is the second record and 0 has none. Reading 2 before 1 shows
  // that order is free, and the final 2 shows that the file stays usable after failed reads.
  struct Case {
    uint16_t Area;
    uint16_t Result;
    const char* Name;
  } cases[] = {
      {2, platform::IoOk, "Games"},      {1, platform::IoOk, "Utilities"},
      {0, platform::IoReadPastEnd, "-"}, {3, platform::IoReadPastEnd, "-"},
      {4, platform::IoReadPastEnd, "-"}, {65535, platform::IoReadPastEnd, "-"},
      {2, platform::IoOk, "Games"},
  };
  for (const Case& c : cases) {
    FileAreaRecord area;
    // Stays in place when the read fails, which is why the failing cases expect "-".
    area.AreaName.Assign("-");
    EXPECT_EQ(ReadAreaRecord(areas, c.Area, area), c.Result) << "area " << c.Area;
    EXPECT_EQ(area.AreaName.View(), c.Name) << "area " << c.Area;
  }
  EXPECT_EQ(areas.Close(), platform::IoOk);

  platform::RecordFile missing;
  EXPECT_EQ(OpenAreaFile("C:\\NODIR\\", missing), platform::DosPathNotFound);
}

}  // namespace
}  // namespace listbuilder
