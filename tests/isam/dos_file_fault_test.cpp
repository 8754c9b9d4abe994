// The DOS file layer under injected faults: the error table row by row, the
// critical-error conditions, the pieces of long transfers and of the zero
// fill as the fault wrapper's log shows them, and the three commit paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "isam/dos_file.h"
#include "isam/engine_state.h"
#include "isam/network.h"
#include "isam/status.h"
#include "platform/doubles/fault_platform.h"
#include "tests/isam/engine_test_support.h"

namespace isam_test {
namespace {

using platform::RequestKind;
using platform_test::ReadHostFile;
using platform_test::WriteHostFile;

// Puts a fault wrapper between the engine and the fixture's own platform, so a test can make a
// chosen request fail and then read from the log which requests went out. The member is
// constructed before the constructor body runs, so UseServices receives a finished object.
class FaultTest : public EngineTest {
 protected:
  FaultTest() { UseServices(fault); }

  // C:\T.DAT with 4000 bytes, opened read-write; the log starts after it.
  IsamFile OpenTestFile() {
    // The content is written afresh for each call, so a loop can call this once per case without
    // seeing what the previous case left behind.
    WriteHostFile(HostName("T.DAT"), std::string(4000, 't'));
    ResetIsamStatus();
    IsamFile f;
    AssignName(f, DosName("T.DAT"));
    OpenFile(f, false, false);
    EXPECT_TRUE(IsamOK);
    // Clearing here drops the open itself, so Log()[0] is the first request of the operation under
    // test.
    fault.ClearLog();
    return f;
  }

  // The byte counts of the logged requests of a kind, in order.
  std::vector<uint32_t> Counts(RequestKind kind) const {
    // A request for zero bytes still adds an entry. The result {0} therefore means one empty
    // request, while an empty vector means that none was made.
    std::vector<uint32_t> counts;
    for (const platform::LoggedRequest& r : fault.Log()) {
      if (r.Kind == kind) counts.push_back(r.Count);
    }
    return counts;
  }

  // Wraps the probe of the base class, which is constructed before this member, so the reference
  // is already valid here.
  platform::FaultPlatform fault{probe};
};

// ---- The error table -------------------------------------------------------------

// DOS errors of the table's columns; 5 and 33 both fall under "other".
constexpr uint16_t Columns[] = {2, 3, 4, 6, 12, 5, 33};

// One file operation with the status it must give for each injected DOS error. Run is a plain
// function pointer, so the operations are wrapped in the small functions below, which fix their
// other arguments.
struct Row {
  const char* Name;
  RequestKind Kind;
  // True for operations that work on a handle. The others work by name and start with NoHandle.
  bool NeedsOpenFile;
  uint16_t Func;
  void (*Run)(IsamFile&);
  // Parallel to Columns, so the order of both must change together. For example, DOS 12 is at
  // index 4, and index 4 of the open row gives 9908.
  int16_t Expected[std::size(Columns)];
};

void RunCreate(IsamFile& f) {
  CreateFile(f);
}
void RunOpen(IsamFile& f) {
  // Deny-none with read-write access is what gives the function word 3DC2h in the open row.
  OpenFile(f, true, false);
}
void RunClose(IsamFile& f) {
  CloseFile(f);
}
void RunDelete(IsamFile& f) {
  DeleteFile(f);
}
void RunSeek(IsamFile& f) {
  SeekFile(f, 10);
}
void RunSize(IsamFile& f) {
  int32_t size = 0;
  FileSizeOf(f, size);
}
void RunRead(IsamFile& f) {
  uint8_t b[16];
  ReadExact(f, b);
}
void RunWrite(IsamFile& f) {
  WriteBlock(f, std::vector<uint8_t>(16, 'w'));
}

// clang-format off
const Row Rows[] = {
    // name    kind                 open?  func    run        2      3     4     6      12    5      33
    {"create", RequestKind::Create, false, 0x3C00, RunCreate, {10140, 9900, 9901, 10140, 10140, 10140, 10140}},
    {"open", RequestKind::Open, false, 0x3DC2, RunOpen, {9903, 9900, 9901, 10140, 9908, 10140, 10140}},
    {"close", RequestKind::Close, true, 0x3E00, RunClose, {10140, 10140, 10140, 9904, 10140, 10140, 10140}},
    {"delete", RequestKind::Delete, false, 0x4100, RunDelete, {9903, 9900, 10140, 10140, 10140, 10140, 10140}},
    {"seek", RequestKind::Seek, true, 0x4200, RunSeek, {10140, 10140, 10140, 9904, 10140, 10140, 10140}},
    {"size", RequestKind::Seek, true, 0x4202, RunSize, {10140, 10140, 10140, 9904, 10140, 10140, 10140}},
    {"read", RequestKind::Read, true, 0x3F00, RunRead, {10140, 10140, 10140, 9904, 10140, 10140, 10140}},
    {"write", RequestKind::Write, true, 0x4000, RunWrite, {10140, 10140, 10140, 9904, 10140, 10140, 10140}},
};
// clang-format on

TEST_F(FaultTest, ErrorTable) {
  // Runs every operation against every DOS error, 8 rows by 7 columns, each time with a fresh
  // IsamFile and file content.
  for (const Row& row : Rows) {
    for (size_t column = 0; column < std::size(Columns); ++column) {
      const uint16_t dosError = Columns[column];
      SCOPED_TRACE(testing::Message() << row.Name << ", DOS " << dosError);
      IsamFile f;
      if (row.NeedsOpenFile) {
        f = OpenTestFile();
      } else {
        AssignName(f, DosName("T.DAT"));
        WriteHostFile(HostName("T.DAT"), "keep");
      }
      // For create, open and delete this is NoHandle, so a failed open must not leave a handle
      // behind. For close it is the open handle, which must survive the failure.
      const uint16_t handleBefore = f.Handle;
      ResetIsamStatus();
      // Set only after the file is open, so that the injected error hits the operation in the row
      // and not its preparation.
      fault.FailRequest(row.Kind, 1, dosError);
      row.Run(f);
      EXPECT_FALSE(IsamOK);
      EXPECT_EQ(IsamError, row.Expected[column]);
      EXPECT_EQ(IsamDosError, dosError);
      EXPECT_EQ(IsamDosFunc, row.Func);
      EXPECT_EQ(f.Handle, handleBefore) << "nothing stored on failure";
      fault.ClearFaults();
      // The faults must be cleared first, or this close could fail too. It is also needed after
      // the close row, because the failed close kept its handle.
      if (f.Handle != NoHandle) CloseFile(f);
      // The file must be as it was: a failed create has not emptied it, a failed delete has not
      // removed it and a failed write has not put 'w' over the first bytes.
      EXPECT_EQ(ReadHostFile(HostName("T.DAT")).substr(0, 4), row.NeedsOpenFile ? "tttt" : "keep");
    }
  }
}

// ---- Critical errors -----------------------------------------------------------------

TEST_F(FaultTest, CriticalConditionsWinOverTheDosResult) {
  // Stays installed for all cases and is removed after the loop. The network cases add and remove
  // their own handler around it.
  InstallDriveNotReadyHandler();
  struct Case {
    const char* Name;
    bool Network;  // NetCritHandler in front
    uint8_t Critical;
    RequestKind Kind;
    int16_t Expected;
    uint16_t DosError;  // what IsamDosError holds afterwards
  };
  const Case cases[] = {
      {"drive not ready on a read", false, platform::CritDriveNotReady, RequestKind::Read, 10110,
       0},
      {"drive not ready on a write", false, platform::CritDriveNotReady, RequestKind::Write, 10110,
       0},
      {"drive not ready through NetCritHandler", true, platform::CritDriveNotReady,
       RequestKind::Read, 10110, 0},
      {"drive not ready on a close", true, platform::CritDriveNotReady, RequestKind::Close, 10110,
       0},
      {"lock violation", true, platform::CritLockViolation, RequestKind::Read, 10140, 0},
      {"sharing violation on a seek", true, platform::CritSharingViolation, RequestKind::Seek,
       10140, 0},
      {"lock violation without the network: DOS 83", false, platform::CritLockViolation,
       RequestKind::Read, 10140, 83},
      {"a write fault is passed on: DOS 83", true, platform::CritWriteFault, RequestKind::Write,
       10140, 83},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Network) {
      // The network is set up before the file is opened and ended after it is closed, so each case
      // leaves the engine without a network for the next one.
      ASSERT_TRUE(SetupNetwork(NetDos));
    }
    IsamFile f = OpenTestFile();
    ResetIsamStatus();
    // Preset to true only for drive not ready, so the check below proves that the flag is actively
    // cleared. In the other cases it starts false and must be false again at the end.
    LockViolationFlag = c.Critical == platform::CritDriveNotReady;  // drive not ready clears it too
    fault.CriticalRequest(c.Kind, 1, c.Critical);
    switch (c.Kind) {
      case RequestKind::Read:
        RunRead(f);
        break;
      case RequestKind::Write:
        RunWrite(f);
        break;
      case RequestKind::Close:
        RunClose(f);
        break;
      default:
        RunSeek(f);
        break;
    }
    EXPECT_EQ(IsamError, c.Expected);
    // Zero means that the condition was handled without recording a DOS error. Where no handler
    // claims it, the request fails with DOS 83, which falls under the general status 10140.
    EXPECT_EQ(IsamDosError, c.DosError);
    EXPECT_FALSE(DriveNotReadyFlag);
    EXPECT_FALSE(LockViolationFlag);
    fault.ClearFaults();
    // The close case may have ended with or without a handle, so the handle decides whether there
    // is still something to close.
    if (f.Handle != NoHandle) CloseFile(f);
    if (c.Network) {
      ASSERT_TRUE(Engine.EndNetwork());
    }
  }
  RemoveDriveNotReadyHandler();
}

// ---- Pieces -------------------------------------------------------------------------

TEST_F(FaultTest, PiecesOfLongTransfers) {
  // A transfer length and the request sizes it must be split into. A piece holds at most 65520
  // bytes, so 2 * 65520 + 5 gives two full pieces and one of 5. Length 0 still makes one request,
  // and an exact multiple adds no empty piece at the end.
  struct Case {
    uint32_t Length;
    std::vector<uint32_t> Pieces;
  };
  const Case cases[] = {
      {0, {0}},
      {1, {1}},
      {65520, {65520}},
      {65521, {65520, 1}},
      {2 * 65520, {65520, 65520}},
      {2 * 65520 + 5, {65520, 65520, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Length);
    IsamFile f = OpenTestFile();
    std::vector<uint8_t> data(c.Length, 'p');
    WriteAt(f, 3, data);
    EXPECT_TRUE(IsamOK);
    ReadAt(f, 3, data);
    EXPECT_TRUE(IsamOK);
    EXPECT_EQ(Counts(RequestKind::Write), c.Pieces);
    EXPECT_EQ(Counts(RequestKind::Read), c.Pieces);
    // One seek belongs to WriteAt and one to ReadAt, however many pieces follow, since each piece
    // continues where the file pointer was left. The assertion also guards the access to Log()[0].
    ASSERT_EQ(fault.Count(RequestKind::Seek), 2u);
    EXPECT_EQ(fault.Log()[0].Kind, RequestKind::Seek) << "every transfer seeks first";
    EXPECT_EQ(fault.Log()[0].Offset, 3);
    CloseFile(f);
  }
}

// Covers both ways a piece can fail: with a DOS error, and with a short count that DOS reports as
// success.
TEST_F(FaultTest, ATransferStopsAtTheFirstFailingPiece) {
  IsamFile f = OpenTestFile();
  fault.FailRequest(RequestKind::Write, 2, platform::DosGeneralFailure);
  WriteAt(f, 0, std::vector<uint8_t>(3 * 65520, 'q'));
  EXPECT_EQ(IsamError, 10140);
  // Three pieces were due. The second is logged although it failed, and the third is never
  // requested.
  EXPECT_EQ(Counts(RequestKind::Write), (std::vector<uint32_t>{65520, 65520}));
  CloseFile(f);
  const std::string after = ReadHostFile(HostName("T.DAT"));
  EXPECT_EQ(after.size(), 65520u) << "the first piece stays written";

  f = OpenTestFile();
  // The first write comes back short without an error code, so the layer itself must notice the
  // count. It reports 10075, leaves IsamDosError at 0 and does not send the remaining 4480 of the
  // 70000 bytes.
  fault.ShortWrite(1, 100);
  WriteAt(f, 0, std::vector<uint8_t>(70000, 'r'));
  EXPECT_EQ(IsamError, 10075) << "disk full";
  EXPECT_EQ(IsamDosError, 0);
  EXPECT_EQ(Counts(RequestKind::Write), (std::vector<uint32_t>{65520}));
  CloseFile(f);
}

// The zero fill works in pieces of 1536 bytes, not 65520: 4000 is 1536 + 1536 + 928. A count of 0
// still issues one empty write.
TEST_F(FaultTest, PiecesOfTheZeroFill) {
  struct Case {
    int32_t Count;
    std::vector<uint32_t> Pieces;
  };
  const Case cases[] = {
      {0, {0}}, {1536, {1536}}, {1537, {1536, 1}}, {3072, {1536, 1536}}, {4000, {1536, 1536, 928}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Count);
    IsamFile f = OpenTestFile();
    ZeroFill(f, 7, c.Count);
    EXPECT_TRUE(IsamOK);
    EXPECT_EQ(Counts(RequestKind::Write), c.Pieces);
    ASSERT_FALSE(fault.Log().empty());
    EXPECT_EQ(fault.Log()[0].Kind, RequestKind::Seek);
    EXPECT_EQ(fault.Log()[0].Offset, 7);
    CloseFile(f);
  }
}

// ---- Commit ------------------------------------------------------------------------------

TEST_F(FaultTest, CommitPaths) {
  using K = RequestKind;
  // One route through CommitFile. From DOS 3.30 on the commit request is tried first. Without it,
  // or when it fails, the handle is duplicated and the duplicate closed. If no duplicate can be
  // had, the file is closed and reopened, except on a network, where 10150 is reported instead.
  struct Case {
    const char* Name;
    platform::DosVersion Version;
    // Exec can stand for "none" because no commit path issues it.
    K FailKind;  // a request made to fail with FailCode (Exec: none)
    uint16_t FailCode;
    bool InNet;
    std::vector<K> Requests;
    // Expected value of the done result, which is separate from the status: it is true even when
    // closing the duplicate fails with 9904, and false after a close and reopen that reports no
    // error.
    bool Done;
    int16_t Error;
    uint16_t DosError;
  };
  const Case cases[] = {
      {"commit request", {6, 22}, K::Exec, 0, false, {K::Commit}, true, 0, 0},
      {"DOS 3.20: duplicate and close",
       {3, 20},
       K::Exec,
       0,
       false,
       {K::Duplicate, K::Close},
       true,
       0,
       0},
      {"DOS 3.30 has the request", {3, 30}, K::Exec, 0, true, {K::Commit}, true, 0, 0},
      {"a failed commit request is not recorded",
       {6, 22},
       K::Commit,
       1,
       false,
       {K::Commit, K::Duplicate, K::Close},
       true,
       0,
       0},
      {"no duplicate: close and reopen",
       {3, 20},
       K::Duplicate,
       4,
       false,
       {K::Duplicate, K::Close, K::Open},
       false,
       0,
       0},
      {"no duplicate on a network",
       {3, 20},
       K::Duplicate,
       4,
       true,
       {K::Duplicate},
       false,
       10150,
       4},
      {"the duplicate does not close",
       {3, 20},
       K::Close,
       6,
       false,
       {K::Duplicate, K::Close},
       true,
       9904,
       6},
      {"the duplicate does not close (other)",
       {3, 20},
       K::Close,
       5,
       true,
       {K::Duplicate, K::Close},
       true,
       10140,
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The DOS version is fixed when the platform is built, so each case needs its own station and
    // wrapper, put in place before BTInitIsam runs.
    platform::HostOptions options = platform_test::StationOptions(dir);
    options.Version = c.Version;
    platform::HostPlatform station(options);
    platform::FaultPlatform faults(station);
    platform::SetServices(&faults);
    ASSERT_EQ(BTInitIsam(NetNone, MinimalPool, 0), 8);
    WriteHostFile(HostName("C.DAT"), "commit");
    IsamFile f;
    AssignName(f, DosName("C.DAT"));
    OpenFile(f, false, false);
    SeekFile(f, 4);
    ASSERT_TRUE(IsamOK);
    faults.ClearLog();
    if (c.FailKind != K::Exec) faults.FailRequest(c.FailKind, 1, c.FailCode);

    // Starts as the opposite of the expected value, so the check fails if CommitFile does not set
    // it.
    bool done = !c.Done;
    CommitFile(f, done, c.InNet);
    EXPECT_EQ(done, c.Done);
    EXPECT_EQ(IsamError, c.Error);
    EXPECT_EQ(IsamDosError, c.DosError);
    std::vector<K> kinds;
    for (const platform::LoggedRequest& r : faults.Log()) kinds.push_back(r.Kind);
    EXPECT_EQ(kinds, c.Requests);
    // The file stays usable through F in every path.
    faults.ClearFaults();
    // Cases that end in an error leave IsamOK false, which would spoil the check after the next
    // write.
    ResetIsamStatus();
    // Turning "commit" into "Commit" shows that F still refers to the same file, also after the
    // path that closed and reopened it.
    WriteAt(f, 0, std::vector<uint8_t>{'C'});
    EXPECT_TRUE(IsamOK) << IsamError;
    CloseFile(f);
    EXPECT_EQ(ReadHostFile(HostName("C.DAT")), "Commit");
    BTExitIsam();
  }
  // The platforms of the loop are gone by now, so the services must point to the fixture's wrapper
  // again before teardown.
  UseServices(fault);
}

}  // namespace
}  // namespace isam_test
