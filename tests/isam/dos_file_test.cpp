// The DOS file layer on real files: names, function words, error numbers,
// positioned transfers and the zero fill.
#include "isam/dos_file.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "isam/engine_state.h"
#include "isam/status.h"
#include "tests/isam/engine_test_support.h"

namespace isam_test {
namespace {

using platform_test::HostFileExists;
using platform_test::ReadHostFile;
using platform_test::WriteHostFile;

// Runs the layer on the fixture's platform without injected faults, so the errors seen here come
// from real conditions such as a missing file or a handle that was never opened.
class DosFileTest : public EngineTest {
 protected:
  // An IsamFile for C:\<name>, opened read-write in compatibility mode.
  IsamFile Opened(const std::string& name, const std::string& content) {
    WriteHostFile(HostName(name), content);
    IsamFile f;
    AssignName(f, DosName(name));
    OpenFile(f, false, false);
    EXPECT_TRUE(IsamOK) << IsamError;
    return f;
  }
};

// The name is cut, not refused: of the 70 characters the first 64 remain and no error is raised.
TEST_F(DosFileTest, AssignNameKeeps64Characters) {
  // A failure is set up beforehand so that a reset of the status by AssignName would show.
  IsamOK = false;
  IsamError = 10070;
  IsamFile f;
  // Any value other than NoHandle serves here. AssignName must overwrite it, so it must not be
  // called on a file that is still open, or its handle is lost.
  f.Handle = 7;
  const std::string longName = "C:\\" + std::string(67, 'N');  // 70 characters
  AssignName(f, longName);
  EXPECT_EQ(std::string(f.Name), longName.substr(0, 64));
  EXPECT_EQ(f.Handle, NoHandle);
  EXPECT_EQ(IsamError, 10070) << "the status is not touched";
  // A short name after a long one shows that nothing of the old name is left behind it.
  AssignName(f, "A.DAT");
  EXPECT_EQ(std::string(f.Name), "A.DAT");
}

TEST_F(DosFileTest, OpenFunctionWords) {
  WriteHostFile(HostName("WORDS.DAT"), "x");
  // The word is 3Dh in the high byte plus a mode in the low byte. Deny-none changes 80h to C0h,
  // and read-write access adds 2, so deny-none with read-write gives C2h.
  struct Case {
    bool DenyNone, ReadOnly;
    uint16_t Func;
  };
  const Case cases[] = {
      {true, false, 0x3DC2},
      {false, false, 0x3D82},
      {true, true, 0x3DC0},
      {false, true, 0x3D80},
  };
  for (const Case& c : cases) {
    IsamFile f;
    AssignName(f, DosName("WORDS.DAT"));
    ResetIsamStatus();
    OpenFile(f, c.DenyNone, c.ReadOnly);
    EXPECT_TRUE(IsamOK);
    EXPECT_EQ(IsamDosFunc, c.Func);
    EXPECT_NE(f.Handle, NoHandle);
    CloseFile(f);
    // A successful request replaces the function word as well, as long as no DOS error has been
    // recorded since the last reset.
    EXPECT_EQ(IsamDosFunc, 0x3E00);
    EXPECT_EQ(f.Handle, NoHandle);
  }
}

TEST_F(DosFileTest, ErrorsOfRealRequests) {
  WriteHostFile(HostName("HERE.DAT"), "0123456789");
  // Each case runs one request on a newly named file that is not open. File names a missing file,
  // a missing directory, or an existing file for the requests that need a handle.
  struct Case {
    const char* Name;
    // A plain function pointer, so the lambdas below can only be used here as long as they capture
    // nothing.
    void (*Request)(IsamFile&);
    const char* File;
    uint16_t DosError;
    int16_t Expected;
    uint16_t Func;
  };
  const auto open = [](IsamFile& f) { OpenFile(f, false, false); };
  const auto create = [](IsamFile& f) { CreateFile(f); };
  const auto erase = [](IsamFile& f) { DeleteFile(f); };
  const auto close = [](IsamFile& f) { CloseFile(f); };
  const auto seek = [](IsamFile& f) { SeekFile(f, 0); };
  const auto size = [](IsamFile& f) {
    int32_t n = 0;
    FileSizeOf(f, n);
  };
  const auto read = [](IsamFile& f) {
    uint8_t b[4];
    ReadExact(f, b);
  };
  const auto write = [](IsamFile& f) { WriteBlock(f, std::vector<uint8_t>(4)); };
  const Case cases[] = {
      {"open, missing file", open, "GONE.DAT", 2, 9903, 0x3D82},
      {"open, missing directory", open, "NODIR\\GONE.DAT", 3, 9900, 0x3D82},
      {"create, missing directory", create, "NODIR\\NEW.DAT", 3, 9900, 0x3C00},
      {"delete, missing file", erase, "GONE.DAT", 2, 9903, 0x4100},
      {"delete, missing directory", erase, "NODIR\\GONE.DAT", 3, 9900, 0x4100},
      {"close, not open", close, "HERE.DAT", 6, 9904, 0x3E00},
      {"seek, not open", seek, "HERE.DAT", 6, 9904, 0x4200},
      {"size, not open", size, "HERE.DAT", 6, 9904, 0x4202},
      {"read, not open", read, "HERE.DAT", 6, 9904, 0x3F00},
      {"write, not open", write, "HERE.DAT", 6, 9904, 0x4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    IsamFile f;
    // Leaves the handle at NoHandle, which is why the requests on HERE.DAT end with DOS 6 although
    // the file exists.
    AssignName(f, DosName(c.File));
    ResetIsamStatus();
    c.Request(f);
    EXPECT_FALSE(IsamOK);
    EXPECT_EQ(IsamError, c.Expected);
    EXPECT_EQ(IsamDosError, c.DosError);
    EXPECT_EQ(IsamDosFunc, c.Func);
    EXPECT_EQ(f.Handle, NoHandle);
  }
}

// The read-only open succeeds and the refusal comes only with the write. Access denied has no
// status of its own and ends as 10140.
TEST_F(DosFileTest, WriteThroughAReadOnlyHandleIsAnyOtherError) {
  WriteHostFile(HostName("RO.DAT"), "abc");
  IsamFile f;
  AssignName(f, DosName("RO.DAT"));
  OpenFile(f, false, true);
  ASSERT_TRUE(IsamOK);
  WriteAt(f, 0, std::vector<uint8_t>{'x'});
  EXPECT_EQ(IsamError, 10140);
  EXPECT_EQ(IsamDosError, platform::DosAccessDenied);
  CloseFile(f);
  EXPECT_EQ(ReadHostFile(HostName("RO.DAT")), "abc");
}

// IsamDosError and IsamDosFunc hold the first DOS failure until the status is reset, while
// IsamError follows the latest one. Here DOS 2 from the open stays recorded although the later
// close fails with DOS 6 and sets 9904.
TEST_F(DosFileTest, TheFirstDosErrorIsKept) {
  IsamFile f = Opened("HERE.DAT", "0123456789");
  IsamFile gone;
  AssignName(gone, DosName("GONE.DAT"));
  OpenFile(gone, true, false);  // DOS 2, 3DC2h
  SeekFile(f, 3);               // succeeds: the function word stays that of the failure
  EXPECT_EQ(IsamDosFunc, 0x3DC2);
  CloseFile(gone);  // DOS 6
  EXPECT_EQ(IsamDosError, platform::DosFileNotFound);
  EXPECT_EQ(IsamDosFunc, 0x3DC2);
  EXPECT_EQ(IsamError, 9904) << "the status is that of the last failure";
  CloseFile(f);
}

TEST_F(DosFileTest, CreateEmptiesAndSizeLeavesThePointerAtTheEnd) {
  IsamFile f = Opened("SIZE.DAT", std::string(300, 's'));
  int32_t size = -1;
  FileSizeOf(f, size);
  EXPECT_EQ(size, 300);
  uint8_t b[8];
  // Preset to a value that cannot be right, so that the 0 must come from ReadBlock.
  uint16_t got = 99;
  // FileSizeOf has moved the pointer to the end, so nothing is left to read. ReadBlock hands back
  // the short count and does not treat it as an error, unlike ReadAt in the next test.
  ReadBlock(f, b, got);
  EXPECT_TRUE(IsamOK);
  EXPECT_EQ(got, 0);
  CloseFile(f);
  // Uses the name kept in F after the close. It cuts the existing 300 bytes to none and leaves the
  // file open, so its size can be asked for at once.
  CreateFile(f);
  EXPECT_TRUE(IsamOK);
  FileSizeOf(f, size);
  EXPECT_EQ(size, 0);
  CloseFile(f);
}

TEST_F(DosFileTest, ReadPastTheEndIsShort) {
  IsamFile f = Opened("SHORT.DAT", "ABCDEFGHIJ");
  // The dots mark bytes that the read did not reach. From position 6 of 10 only four bytes come,
  // so the last four dots must remain.
  std::vector<uint8_t> buffer(8, '.');
  ReadAt(f, 6, buffer);
  EXPECT_EQ(IsamError, 10070);
  EXPECT_EQ(IsamDosError, 0) << "no DOS error";
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "GHIJ....") << "what came is there";
  CloseFile(f);
}

// An empty write at position 1 makes the file exactly one byte long, whether it held 5000 bytes
// before or none. A caller that passes empty data therefore changes the file.
TEST_F(DosFileTest, WriteOfNothingSetsTheLength) {
  for (const std::string& before : {std::string(5000, 'w'), std::string()}) {
    IsamFile f = Opened("CUT.DAT", before);
    WriteAt(f, 1, {});
    EXPECT_TRUE(IsamOK);
    CloseFile(f);
    EXPECT_EQ(ReadHostFile(HostName("CUT.DAT")).size(), 1u) << before.size();
  }
}

TEST_F(DosFileTest, LongTransfersRoundTrip) {
  IsamFile f = Opened("LONG.DAT", "");
  // Three full pieces and a rest of 17 bytes, so the transfer crosses several piece borders in
  // both directions.
  std::vector<uint8_t> data(3 * TransferPiece + 17);
  std::iota(data.begin(), data.end(), uint8_t{0});
  WriteAt(f, 100, data);
  ASSERT_TRUE(IsamOK);
  std::vector<uint8_t> back(data.size());
  ReadAt(f, 100, back);
  ASSERT_TRUE(IsamOK);
  EXPECT_EQ(back, data);
  CloseFile(f);
}

TEST_F(DosFileTest, ZeroFillContents) {
  // Length is the file size afterwards. A fill inside the file keeps its 2000 bytes, one past the
  // end extends it, as 10 + 4000 gives 4010, and a count of 0 cuts or extends the file to Pos.
  struct Case {
    int32_t Pos, Count;
    size_t Length;
  };
  // Over a file of 2000 bytes; a count of 0 writes 0 bytes, setting the length.
  const Case cases[] = {
      {10, 1536, 2000}, {10, 4000, 4010}, {100, 0, 100}, {0, 1537, 2000}, {3000, 0, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Pos << "+" << c.Count);
    IsamFile f = Opened("ZERO.DAT", std::string(2000, 'z'));
    ZeroFill(f, c.Pos, c.Count);
    EXPECT_TRUE(IsamOK);
    CloseFile(f);
    const std::string after = ReadHostFile(HostName("ZERO.DAT"));
    ASSERT_EQ(after.size(), c.Length);
    for (size_t i = 0; i < after.size(); ++i) {
      const bool zeroed = i >= static_cast<size_t>(c.Pos) && i < size_t(c.Pos + c.Count);
      // Bytes from 2000 on are zero even outside the filled range. This matters for {3000, 0},
      // where the file grows over a gap that the fill itself did not write.
      const char expected = zeroed ? '\0' : (i < 2000 ? 'z' : '\0');
      if (after[i] != expected) FAIL() << "byte " << i;
    }
  }
}

// The count is checked before anything is sent to DOS, so the file keeps both its content and its
// length.
TEST_F(DosFileTest, NegativeZeroFillIsRefused) {
  IsamFile f = Opened("NEG.DAT", std::string(100, 'n'));
  // Clears the function word left by the open, so that the 0 below proves that ZeroFill made no
  // request.
  ResetIsamStatus();
  ZeroFill(f, 10, -1);
  EXPECT_EQ(IsamError, 10140);
  EXPECT_EQ(IsamDosFunc, 0) << "no request";
  CloseFile(f);
  EXPECT_EQ(ReadHostFile(HostName("NEG.DAT")), std::string(100, 'n'));
}

TEST_F(DosFileTest, DeleteRemovesTheFile) {
  WriteHostFile(HostName("DEL.DAT"), "d");
  IsamFile f;
  AssignName(f, DosName("DEL.DAT"));
  // Works by name alone, so the file is never opened and there is no handle to close afterwards.
  DeleteFile(f);
  EXPECT_TRUE(IsamOK);
  EXPECT_EQ(IsamDosFunc, 0x4100);
  EXPECT_FALSE(HostFileExists(HostName("DEL.DAT")));
}

}  // namespace
}  // namespace isam_test
