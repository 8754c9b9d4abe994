#include "listbuilder/output_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/host/host_platform.h"
#include "platform/platform.h"
#include "tests/listbuilder/station_test_support.h"

namespace listbuilder {
namespace {

namespace fs = std::filesystem;

class OutputFileTest : public listbuilder_test::StationTest {
 protected:
  // Writes the text through an OutputFile of that name; commits when told.
  uint16_t Write(const std::string& name, const std::string& text, bool commit) {
    OutputFile file(name);
    EXPECT_EQ(file.Rewrite(64), platform::IoOk);
    EXPECT_EQ(file.Text().Write(text), platform::IoOk);
    return commit ? file.Commit() : uint16_t{platform::IoOk};
  }
  bool Exists(const std::string& name) const {
    return fs::exists(fs::symlink_status(HostPath(name)));
  }
};

TEST_F(OutputFileTest, TheFileAppearsUnderItsNameOnlyWhenCommitted) {
  WriteHostFile("LIST.TXT", "earlier");
  {
    OutputFile file("C:\\LIST.TXT");
    ASSERT_EQ(file.Rewrite(16), platform::IoOk);
    EXPECT_EQ(file.WrittenName(), "C:\\LIST.TXT.tmp");
    EXPECT_EQ(file.Text().Write(std::string(100, 'n')), platform::IoOk);  // past the buffer
    EXPECT_TRUE(HostFileExists("LIST.TXT.tmp"));
    EXPECT_EQ(ReadHostFile("LIST.TXT"), "earlier") << "the earlier file stays while writing";
    ASSERT_EQ(file.Commit(), platform::IoOk);
    EXPECT_EQ(ReadHostFile("LIST.TXT"), std::string(100, 'n'));
    EXPECT_FALSE(HostFileExists("LIST.TXT.tmp"));
  }
  EXPECT_EQ(ReadHostFile("LIST.TXT"), std::string(100, 'n')) << "kept once committed";

  // Without an earlier file; a name in another case is the file replaced.
  EXPECT_EQ(Write("C:\\NEW.TXT", "new", true), platform::IoOk);
  EXPECT_EQ(ReadHostFile("NEW.TXT"), "new");
  EXPECT_EQ(Write("C:\\new.txt", "again", true), platform::IoOk);
  EXPECT_EQ(ReadHostFile("NEW.TXT"), "again");
  EXPECT_FALSE(HostFileExists("new.txt"));
}

TEST_F(OutputFileTest, AFileNotCommittedLeavesTheEarlierOneAndNoTemporaryFile) {
  WriteHostFile("LIST.TXT", "earlier");
  EXPECT_EQ(Write("C:\\LIST.TXT", std::string(300, 'x'), false), platform::IoOk);
  EXPECT_EQ(ReadHostFile("LIST.TXT"), "earlier");
  EXPECT_FALSE(HostFileExists("LIST.TXT.tmp"));

  // A commit refused (another station holds the earlier file open) keeps it too.
  platform::HostOptions options;
  options.Drives = {{'C', HostPath("")}};
  options.DrivesFromEnvironment = false;
  platform::HostPlatform other(options);
  uint16_t held = 0;
  ASSERT_EQ(other.Open("C:\\LIST.TXT", platform::AccessReadOnly, held), platform::DosOk);
  EXPECT_EQ(Write("C:\\LIST.TXT", "refused", true), platform::DosAccessDenied);
  EXPECT_EQ(other.Close(held), platform::DosOk);
  EXPECT_EQ(ReadHostFile("LIST.TXT"), "earlier");
  EXPECT_FALSE(HostFileExists("LIST.TXT.tmp"));
}

TEST_F(OutputFileTest, ATemporaryFileLeftByAKilledRunIsWrittenAnew) {
  WriteHostFile("LIST.TXT.tmp", std::string(5000, 'k'));
  EXPECT_EQ(Write("C:\\LIST.TXT", "whole", true), platform::IoOk);
  EXPECT_EQ(ReadHostFile("LIST.TXT"), "whole");
  EXPECT_FALSE(HostFileExists("LIST.TXT.tmp"));
}

TEST_F(OutputFileTest, ADeviceIsWrittenDirectlyAndNeverReplaced) {
  fs::create_symlink("/dev/null", HostPath("NULL"));
  OutputFile file("C:\\NULL");
  ASSERT_EQ(file.Rewrite(16), platform::IoOk);
  EXPECT_EQ(file.WrittenName(), "C:\\NULL");
  EXPECT_EQ(file.Text().Write("into the device"), platform::IoOk);
  EXPECT_EQ(file.Commit(), platform::IoOk);
  EXPECT_TRUE(fs::is_symlink(HostPath("NULL")));
  EXPECT_FALSE(Exists("NULL.tmp"));
}

TEST_F(OutputFileTest, ANameWithoutPlaceFailsAtRewriteAndLeavesNothing) {
  OutputFile file("C:\\NODIR\\LIST.TXT");
  EXPECT_EQ(file.Rewrite(16), platform::DosPathNotFound);
  fs::create_directory(HostPath("DIR"));
  OutputFile directory("C:\\DIR");
  EXPECT_EQ(directory.Rewrite(16), platform::DosAccessDenied);
  EXPECT_FALSE(Exists("DIR.tmp"));
}

}  // namespace
}  // namespace listbuilder
