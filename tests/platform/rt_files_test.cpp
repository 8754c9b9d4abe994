// The run-time file routines on real files of a host station, and their I/O
// error numbers through the fault wrapper.
#include "platform/rt_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "platform/doubles/fault_platform.h"
#include "platform/runtime.h"

namespace platform {
namespace {

using platform_test::ReadHostFile;
using platform_test::WriteHostFile;

// A station on a temporary directory (drive C:), wrapped by the fault
// platform, which is the service table; the general critical-error handler
// is installed as at program start.
class RtFilesTest : public platform_test::StationTest {
 protected:
  // The service table must be set before StartRunTimeSupport, which installs the critical-error
  // handler through it.
  RtFilesTest() : faults(station) {
    SetServices(&faults);
    StartRunTimeSupport();
  }
  ~RtFilesTest() override {
    // Undone in reverse: EndRunTimeSupport puts the vectors back through the service table, so the
    // table is cleared after it. The body runs before the members are destroyed, so the table
    // never points at a dead FaultPlatform.
    EndRunTimeSupport();
    SetServices(nullptr);
  }

  // Static, so that the lambdas without a capture in the error table can call it too.
  static std::string Dos(const std::string& name) { return "C:\\" + name; }

  // The byte counts of the writes the routines made.
  std::vector<uint32_t> WriteSizes() const {
    // Built afresh from the log at each call, in log order, so it covers the writes since the last
    // ClearLog.
    std::vector<uint32_t> sizes;
    for (const LoggedRequest& r : faults.Log()) {
      if (r.Kind == RequestKind::Write) sizes.push_back(r.Count);
    }
    return sizes;
  }

  FaultPlatform faults;
};

// ---- Text files -------------------------------------------------------------------

TEST_F(RtFilesTest, TextFileReadsLinesOfEveryForm) {
  // maxLength is handed to ReadLine; lines holds what must come back, in order, before Eof turns
  // true.
  struct Case {
    const char* name;
    std::string content;
    std::size_t maxLength;
    std::vector<std::string> lines;
  };
  // 45 characters past the limit of 255. The "y" on the line after it shows that the surplus is
  // skipped up to the line end and does not come back as a line of its own.
  const std::string longLine(300, 'x');
  const Case cases[] = {
      {"CR LF", "one\r\ntwo\r\n", 255, {"one", "two"}},
      {"lone LF", "one\ntwo\n", 255, {"one", "two"}},
      {"lone CR", "one\rtwo\r", 255, {"one", "two"}},
      {"LF then CR are two line ends", "a\n\rb", 255, {"a", "", "b"}},
      {"empty lines", "\r\n\r\nthree\r\n", 255, {"", "", "three"}},
      {"no final line end", "one\r\nlast", 255, {"one", "last"}},
      {"Ctrl-Z inside a line", "one\r\ntw\x1Ao\r\nthree\r\n", 255, {"one", "tw"}},
      {"Ctrl-Z after a line end", "one\r\n\x1A\r\nmore\r\n", 255, {"one"}},
      {"Ctrl-Z first",
       "\x1A"
       "one\r\n",
       255,
       {}},
      {"empty file", "", 255, {}},
      {"overlong line cut, the rest dropped", "abcdefghij\r\nk\r\n", 4, {"abcd", "k"}},
      {"line of exactly the limit", "abcd\r\nef", 4, {"abcd", "ef"}},
      {"limit 0", "abc\r\nd", 0, {"", ""}},
      {"255 by default", longLine + "\r\ny", 255, {std::string(255, 'x'), "y"}},
      {"any other byte is text",
       std::string("\xB0\0\xDB\t\f\r\n", 7),
       255,
       {std::string("\xB0\0\xDB\t\f", 5)}},
  };
  for (const Case& c : cases) {
    // The small buffers split the line ends. With 1, CR and LF never share a buffer; with 3,
    // "one\r\ntwo\r\n" falls into "one", "\r\nt", "wo\r" and "\n", so the second pair is split.
    // With 128 the short texts fit whole, and the 303 bytes of the long case take three fills.
    for (uint16_t bufferSize : {1, 3, 128}) {
      SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(bufferSize));
      WriteHostFile(dir / "TEXT.TXT", c.content);
      TextFile file;
      file.Assign(Dos("TEXT.TXT"));
      ASSERT_EQ(file.Reset(bufferSize), IoOk);
      std::string line;
      for (const std::string& expected : c.lines) {
        // Eof is asked before every line, empty ones included: an empty line still counts as
        // something to read.
        EXPECT_FALSE(file.Eof());
        EXPECT_EQ(file.ReadLine(line, c.maxLength), IoOk);
        EXPECT_EQ(line, expected);
      }
      // True after a Ctrl-Z as well, although bytes such as "\r\nmore\r\n" still follow it in the
      // file.
      EXPECT_TRUE(file.Eof());
      // A stale value, to show that a read past the end empties the line instead of leaving the
      // old text. The second read below shows that the end stays the end.
      line = "left over";
      EXPECT_EQ(file.ReadLine(line, c.maxLength), IoReadPastEnd);
      EXPECT_EQ(line, "");
      EXPECT_EQ(file.ReadLine(line, c.maxLength), IoReadPastEnd);
      EXPECT_EQ(file.Close(), IoOk);
    }
  }
}

TEST_F(RtFilesTest, TextFileWritesCrLfLinesAndReplacesAnExistingFile) {
  // Far longer than the 18 bytes written below, so anything left of the old content would show in
  // the final comparison.
  WriteHostFile(dir / "OUT.TXT", std::string(500, 'o'));
  TextFile file;
  file.Assign(Dos("OUT.TXT"));
  // A buffer of 8 is smaller than the 18 bytes of the test, so the text crosses buffer ends in the
  // middle of lines and some of it is still held when Reset comes.
  ASSERT_EQ(file.Rewrite(8), IoOk);
  EXPECT_EQ(file.WriteLine("one"), IoOk);
  EXPECT_EQ(file.Write("tw"), IoOk);
  EXPECT_EQ(file.Write("o"), IoOk);
  EXPECT_EQ(file.WriteLine(), IoOk);
  EXPECT_EQ(file.WriteLine(""), IoOk);
  EXPECT_EQ(file.Write("no end"), IoOk);
  // Reset on the open file closes it first, writing what the buffer holds.
  ASSERT_EQ(file.Reset(), IoOk);
  EXPECT_EQ(ReadHostFile(dir / "OUT.TXT"), "one\r\ntwo\r\n\r\nno end");
  std::string line;
  EXPECT_EQ(file.ReadLine(line), IoOk);
  EXPECT_EQ(line, "one");
  EXPECT_EQ(file.Close(), IoOk);
}

TEST_F(RtFilesTest, TextFileWritesInFullBlocksOfItsBuffer) {
  // Not a multiple of the 100-byte line: 102 lines make 10200 bytes, so the 103rd gives its first
  // 40 bytes to one block and the rest to the next.
  constexpr uint16_t ListingBuffer = 10240;
  TextFile file;
  file.Assign(Dos("LIST.TXT"));
  ASSERT_EQ(file.Rewrite(ListingBuffer), IoOk);
  // From here on the log holds only what the WriteLine calls and Close cause.
  faults.ClearLog();
  const std::string text(98, 'e');  // 100 bytes a line with CR LF
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(file.WriteLine(text), IoOk);
    expected += text + "\r\n";
    if (expected.size() < ListingBuffer) {
      ASSERT_TRUE(WriteSizes().empty()) << "a write before the buffer was full";
    }
  }
  // 300 lines make 30000 bytes: two blocks of 10240 are out, and the remaining 9520 wait in the
  // buffer until Close.
  EXPECT_EQ(WriteSizes(), (std::vector<uint32_t>{ListingBuffer, ListingBuffer}));
  EXPECT_EQ(file.Close(), IoOk);
  EXPECT_EQ(WriteSizes(), (std::vector<uint32_t>{ListingBuffer, ListingBuffer, 9520}));
  EXPECT_EQ(ReadHostFile(dir / "LIST.TXT"), expected);
}

TEST_F(RtFilesTest, EofMeetsAFailureAndTheNextReadLineAnswersIt) {
  WriteHostFile(dir / "TEXT.TXT", "one\r\n");
  TextFile file;
  file.Assign(Dos("TEXT.TXT"));
  ASSERT_EQ(file.Reset(), IoOk);
  // Counts from here, so the next read request fails. Reset has read nothing yet; it is Eof that
  // has to fill the buffer and meets the fault.
  faults.FailRequest(RequestKind::Read, 1, DosAccessDenied);
  // Eof has no way to give an error number, so it answers true and the failure is kept for the
  // next ReadLine. A loop that ends on Eof alone can't tell a failed read from the end of the
  // file.
  EXPECT_TRUE(file.Eof());
  std::string line;
  EXPECT_EQ(file.ReadLine(line), DosAccessDenied);
  EXPECT_EQ(file.ReadLine(line), IoOk);  // the fault was a one-off
  EXPECT_EQ(line, "one");
  EXPECT_EQ(file.Close(), IoOk);
}

// ---- Record and byte files ------------------------------------------------------------

TEST_F(RtFilesTest, RecordFileReadsRecordsByNumber) {
  // Each record text below is 10 characters long, so the file has 34 bytes: three whole records
  // and a tail of 4.
  constexpr uint16_t Size = 10;
  const std::string records =
      "record 0.."
      "record 1.."
      "record 2.."
      "tail";
  WriteHostFile(dir / "AREAS.DAT", records);
  RecordFile file;
  file.Assign(Dos("AREAS.DAT"));
  ASSERT_EQ(file.Reset(AccessReadOnly | ShareDenyNone, Size), IoOk);

  std::array<uint8_t, Size> record{};
  const auto text = [&] { return std::string(record.begin(), record.end()); };
  ASSERT_EQ(file.Read(record), IoOk);  // from record 0 on
  EXPECT_EQ(text(), "record 0..");
  ASSERT_EQ(file.Read(record), IoOk);
  EXPECT_EQ(text(), "record 1..");

  // The cases run on one open file and jump back and forth, so each Seek has to count from the
  // start of the file, and a failed read must not spoil the next one.
  struct Case {
    int32_t number;
    uint16_t result;
    std::string content;
  };
  const Case cases[] = {
      {2, IoOk, "record 2.."},         {0, IoOk, "record 0.."},
      {3, IoReadPastEnd, ""},  // only the 4-byte tail: a short read
      {4, IoReadPastEnd, ""},          {-1, IoReadPastEnd, ""},
      {0x7FFFFFFF, IoReadPastEnd, ""},  // beyond the reach of a DOS seek
      {1, IoOk, "record 1.."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // Cleared so that a record left from the case before can't pass for a fresh one.
    record.fill(0);
    // Seek accepts any number, even -1; the Read that follows reports the bad position. For
    // 0x7FFFFFFF the byte offset would be 21474836470, more than 32 bits hold.
    ASSERT_EQ(file.Seek(c.number), IoOk);
    EXPECT_EQ(file.Read(record), c.result);
    if (c.result == IoOk) {
      EXPECT_EQ(text(), c.content);
    }
  }

  uint32_t count = 0;
  // Record 1 is neither the start nor the end, so a FileSize that moved the position would show in
  // the next Read.
  ASSERT_EQ(file.Seek(1), IoOk);
  EXPECT_EQ(file.FileSize(count), IoOk);
  // Whole records only: 34 / 10 gives 3, and the tail is not counted.
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(file.Read(record), IoOk);  // FileSize kept the position
  EXPECT_EQ(text(), "record 1..");

  // One byte short of the record size: Read refuses such a buffer with an error number.
  std::array<uint8_t, Size - 1> small{};
  EXPECT_EQ(file.Read(small), DosInvalidData);
  EXPECT_EQ(file.Close(), IoOk);
  EXPECT_EQ(file.Close(), IoFileNotOpen);
}

TEST_F(RtFilesTest, ByteFileGivesSizeAndTimeStamp) {
  WriteHostFile(dir / "LIST.ZIP", std::string(12345, 'z'));
  std::tm local = {};
  // tm counts years from 1900 and months from 0, so month 4 is May and comes back as 5 in the
  // stamp.
  local.tm_year = 2023 - 1900;
  local.tm_mon = 4;
  local.tm_mday = 17;
  local.tm_hour = 14;
  local.tm_min = 23;
  local.tm_sec = 37;
  // Lets mktime work out whether daylight time applies; a fixed value could shift the hour by one
  // in some time zones.
  local.tm_isdst = -1;
  const timeval times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
  // Sets the access and the modification time alike.
  ASSERT_EQ(utimes((dir / "LIST.ZIP").c_str(), times), 0);

  ByteFile file;
  file.Assign(Dos("list.zip"));  // the name is matched without regard to case
  ASSERT_EQ(file.Reset(AccessReadOnly | ShareDenyNone), IoOk);
  uint32_t size = 0;
  EXPECT_EQ(file.FileSize(size), IoOk);
  EXPECT_EQ(size, 12345u);
  FileStamp stamp;
  EXPECT_EQ(file.GetTime(stamp), IoOk);
  EXPECT_EQ(stamp.Year, 2023);
  EXPECT_EQ(stamp.Month, 5);
  EXPECT_EQ(stamp.Day, 17);
  EXPECT_EQ(stamp.Hour, 14);
  EXPECT_EQ(stamp.Minute, 23);
  EXPECT_EQ(stamp.Second, 36);  // DOS keeps seconds in steps of two
  EXPECT_EQ(file.Close(), IoOk);
}

// The empty name is the program's standard output (and input): the file
// works on a duplicate of the standard handle, which stays open after Close.
TEST_F(RtFilesTest, TheEmptyNameIsStandardOutput) {
  const std::string path = dir / "STDOUT.TXT";
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(saved, 0);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::dup2(file, STDOUT_FILENO), STDOUT_FILENO);
  ::close(file);
  uint16_t first = IoOk;
  uint16_t second = IoOk;
  uint16_t closed = IoOk;
  uint16_t after = IoOk;
  {
    TextFile out;
    out.Assign("");
    first = out.Rewrite(16);
    second = out.WriteLine("a line through the standard output");
    closed = out.Close();
    uint16_t taken = 0;
    after = Services().Write(1, "still open\n", 11, taken);
  }
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  EXPECT_EQ(first, IoOk);
  EXPECT_EQ(second, IoOk);
  EXPECT_EQ(closed, IoOk);
  EXPECT_EQ(after, DosOk);
  EXPECT_EQ(ReadHostFile(dir / "STDOUT.TXT"), "a line through the standard output\r\nstill open\n");
}

TEST_F(RtFilesTest, EraseFileDeletesByName) {
  WriteHostFile(dir / "LIST.TXT", "x");
  EXPECT_EQ(EraseFile(Dos("LIST.TXT")), IoOk);
  EXPECT_FALSE(platform_test::HostFileExists(dir / "LIST.TXT"));
  // The directory exists, so the missing name gives DosFileNotFound; a missing directory gives
  // DosPathNotFound, as the table of error numbers below shows.
  EXPECT_EQ(EraseFile(Dos("LIST.TXT")), DosFileNotFound);
}

// ---- Error numbers --------------------------------------------------------------------

TEST_F(RtFilesTest, EveryFailureAnswersItsIoErrorNumber) {
  WriteHostFile(dir / "IN.TXT", "line\r\n");
  // Two records of the 10 bytes used below.
  WriteHostFile(dir / "REC.DAT", std::string(20, 'r'));
  TextFile in;
  in.Assign(Dos("IN.TXT"));
  TextFile out;
  out.Assign(Dos("OUT.TXT"));
  RecordFile records;
  records.Assign(Dos("REC.DAT"));
  std::string line;
  std::array<uint8_t, 10> record{};

  struct Case {
    const char* name;
    std::function<uint16_t()> operation;
    uint16_t result;
  };
  // The order matters: in, out and records are shared, and each case finds them as the earlier
  // ones left them. The closed-file cases must come before the first Rewrite or Reset of these
  // objects, and later cases rely on files that are still open. Cases with a local f leave the
  // shared files alone.
  const Case cases[] = {
      // Names that do not open.
      {"text file missing",
       [] {
         TextFile f;
         f.Assign(Dos("NONE.TXT"));
         return f.Reset();
       },
       DosFileNotFound},
      {"text file in a missing directory",
       [] {
         TextFile f;
         f.Assign(Dos("NODIR\\A.TXT"));
         return f.Reset();
       },
       DosPathNotFound},
      {"created in a missing directory",
       [] {
         TextFile f;
         f.Assign(Dos("NODIR\\A.TXT"));
         return f.Rewrite();
       },
       DosPathNotFound},
      {"record file missing",
       [] {
         RecordFile f;
         f.Assign(Dos("NONE.DAT"));
         return f.Reset(AccessReadOnly, 10);
       },
       DosFileNotFound},
      {"erase in a missing directory", [] { return EraseFile(Dos("NODIR\\A.TXT")); },
       DosPathNotFound},
      // The state of the file.
      {"text file never assigned",
       [] {
         TextFile f;
         return f.Reset();
       },
       IoFileNotAssigned},
      {"record file never assigned",
       [] {
         RecordFile f;
         return f.Reset(AccessReadOnly, 1);
       },
       IoFileNotAssigned},
      {"read of a closed file", [&] { return in.ReadLine(line); }, IoFileNotOpen},
      {"write to a closed file", [&] { return out.Write("x"); }, IoFileNotOpen},
      {"record read of a closed file", [&] { return records.Read(record); }, IoFileNotOpen},
      {"read of a file being written",
       [&] {
         (void)out.Rewrite();
         return out.ReadLine(line);
       },
       IoNotOpenForInput},
      {"write to a file being read",
       [&] {
         (void)in.Reset();
         return in.Write("x");
       },
       IoNotOpenForOutput},
      // Requests that fail.
      {"open refused",
       [&] {
         // FailRequest gives a plain DOS error, which comes back unchanged; CriticalRequest in the
         // cases below raises a critical error, which comes back as an I/O number of its own.
         faults.FailRequest(RequestKind::Open, 1, DosAccessDenied);
         return in.Reset();
       },
       DosAccessDenied},
      {"create meets a write-protected disk",
       [&] {
         faults.CriticalRequest(RequestKind::Create, 1, CritWriteProtected);
         return out.Rewrite();
       },
       IoWriteProtected},
      {"line read meets a drive that is not ready",
       [&] {
         (void)in.Reset();
         faults.CriticalRequest(RequestKind::Read, 1, CritDriveNotReady);
         return in.ReadLine(line);
       },
       IoDriveNotReady},
      {"record read meets a drive that is not ready",
       [&] {
         (void)records.Reset(AccessReadOnly | ShareDenyNone, 10);
         faults.CriticalRequest(RequestKind::Read, 1, CritDriveNotReady);
         return records.Read(record);
       },
       IoDriveNotReady},
      {"record read meets a lock",
       [&] {
         (void)records.Seek(0);
         // Relies on the case before, which left records open in spite of its failed read.
         faults.CriticalRequest(RequestKind::Read, 1, CritLockViolation);
         return records.Read(record);
       },
       IoLockViolation},
      {"open meets a general failure",
       [&] {
         faults.CriticalRequest(RequestKind::Open, 1, CritGeneralFailure);
         return records.Reset(AccessReadOnly, 10);
       },
       IoHardwareFailure},
      {"full buffer meets a full disk",
       [&] {
         (void)out.Rewrite(16);
         // The 20 bytes overflow the buffer of 16, so Write itself has to write to disk. DOS
         // reports a full disk by taking fewer bytes than asked, not by an error code, so the
         // routine must compare the counts.
         faults.ShortWrite(1, 3);
         return out.Write(std::string(20, 'w'));
       },
       IoDiskFull},
      {"close meets a full disk",
       [&] {
         (void)out.Rewrite(16);
         (void)out.Write("abc");
         // "abc" fits in the buffer of 16, so nothing has been written so far and the first write
         // is the one Close makes.
         faults.ShortWrite(1, 1);
         // Close reports the lost data but still closes the file; the next case checks this with a
         // second Close.
         return out.Close();
       },
       IoDiskFull},
      {"the file is closed after that", [&] { return out.Close(); }, IoFileNotOpen},
      {"flush meets a drive that is not ready",
       [&] {
         (void)out.Rewrite();
         (void)out.Write("abc");
         faults.CriticalRequest(RequestKind::Write, 1, CritDriveNotReady);
         return out.Flush();
       },
       IoDriveNotReady},
      {"erase refused",
       [&] {
         // IN.TXT does exist, so the refusal can come only from the fault.
         faults.FailRequest(RequestKind::Delete, 1, DosAccessDenied);
         return EraseFile(Dos("IN.TXT"));
       },
       DosAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.operation(), c.result);
    // A fault that a case did not use up must not hit the next one.
    faults.ClearFaults();
  }
  (void)in.Close();
  (void)out.Close();
  (void)records.Close();
}

// DosFailOnInt24 says only that a critical error was failed, so IoErrorOf finds the actual cause
// in the extended error information of the last one. If that holds no critical code, the answer is
// IoHardwareFailure.
TEST(IoErrorOf, MapsCriticalErrorsByTheirExtendedCode) {
  platform_test::TempDir dir;
  HostPlatform host(platform_test::StationOptions(dir));
  SetServices(&host);
  StartRunTimeSupport();
  // The critical and the extended code are set apart, so that the last two cases can pair a
  // general failure with an extended code that names no critical error.
  struct Case {
    uint8_t critical;
    uint16_t extended;
    uint16_t io;
  };
  const Case cases[] = {
      {CritWriteProtected, DosWriteProtected, IoWriteProtected},
      {CritDriveNotReady, DosDriveNotReady, IoDriveNotReady},
      {CritGeneralFailure, DosGeneralFailure, IoHardwareFailure},
      {CritSharingViolation, DosSharingViolation, IoSharingViolation},
      {CritLockViolation, DosLockViolation, IoLockViolation},
      {CritGeneralFailure, DosFileNotFound, IoHardwareFailure},  // no critical code in 59h
      {CritGeneralFailure, DosFailOnInt24, IoHardwareFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extended);
    // Must come first in each round: IoErrorOf gets the same argument every time, so its differing
    // answers rest on the state this call leaves behind.
    EXPECT_EQ(host.RaiseCriticalError({c.critical, 2, false}, {c.extended, 0, 0, 0}),
              CriticalAction::Fail);
    EXPECT_EQ(IoErrorOf(DosFailOnInt24), c.io);
  }
  // Other results stand as they are.
  for (uint16_t code : {0, 2, 3, 5, 6, 12, 32, 33}) EXPECT_EQ(IoErrorOf(code), code);
  // The same order as in the fixture's destructor; host is a local, so the table must let go of it
  // before the test returns.
  EndRunTimeSupport();
  SetServices(nullptr);
}

}  // namespace
}  // namespace platform
