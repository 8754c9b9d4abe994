// The names of a fileblock's files: the table of names and the length and
// blank rules, and an open that finds its files by them.
#include "isam/file_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "isam/isam.h"
#include "tests/isam/fileblock_test_support.h"

namespace isam_test {
namespace {

TEST(FileNames, DerivedFromTheFileBlockName) {
  const std::string base61(61, 'N');
  const std::string base64(64, 'N');
  struct Case {
    std::string Name, Data, Index, Dialog;
  } cases[] = {
      {"C:\\BBS\\zentorix", "C:\\BBS\\zentorix.DAT", "C:\\BBS\\zentorix.IX",
       "C:\\BBS\\zentorix.DIA"},
      {"C:\\BBS\\zentorix.OLD", "C:\\BBS\\zentorix.DAT", "C:\\BBS\\zentorix.IX",
       "C:\\BBS\\zentorix.DIA"},
      {"D:\\DATA\\FILES;E:\\IDX\\FILES", "D:\\DATA\\FILES.DAT", "E:\\IDX\\FILES.IX",
       "D:\\DATA\\FILES.DIA"},
      {"C:\\V.2\\FILES", "C:\\V.2\\FILES.DAT", "C:\\V.2\\FILES.IX", "C:\\V.2\\FILES.DIA"},
      {"/srv/bbs.c/FILES", "/srv/bbs.c/FILES.DAT", "/srv/bbs.c/FILES.IX",
       "/srv/bbs.c/FILES.DIA"},  // the platform's other separator
      {"C:\\BBS\\FILES.", "C:\\BBS\\FILES.DAT", "C:\\BBS\\FILES.IX", "C:\\BBS\\FILES.DIA"},
      {"A;B;C", "A.DAT", "B.IX", "A.DIA"},  // the third part is not used
      {"A;", "A.DAT", ".IX", "A.DIA"},
      {";X", ".DAT", "X.IX", ".DIA"},  // an empty data base name
      {"", ".DAT", ".IX", ".DIA"},
      {" C:\\MY BBS\\zen torix ", "C:\\MYBBS\\zentorix.DAT", "C:\\MYBBS\\zentorix.IX",
       "C:\\MYBBS\\zentorix.DIA"},  // blanks go, also in directories
      {"A ; B", "A.DAT", "B.IX", "A.DIA"},
      {"F.X.Y", "F.X.DAT", "F.X.IX", "F.X.DIA"},                 // only the last extension goes
      {base61, base61 + ".DA", base61 + ".IX", base61 + ".DI"},  // cut at 64
      {base64, base64, base64, base64},                          // no room for the extension
      {base64 + ".TXT", base64, base64, base64},                 // the base is cut first
  };
  for (const Case& c : cases) {
    const FileBlockNames names = DeriveFileNames(c.Name);
    EXPECT_EQ(names.Data, c.Data) << c.Name;
    EXPECT_EQ(names.Index, c.Index) << c.Name;
    EXPECT_EQ(names.Dialog, c.Dialog) << c.Name;
  }
}

TEST(FileNames, FindExtensionOnlyInTheFileNamePart) {
  struct Case {
    std::string Name;
    bool Found;
    size_t DotPos;
  } cases[] = {
      {"A.B", true, 1},         {"A", false, std::string::npos},
      {"C:\\V.2\\F", false, 4}, {"F.", true, 1},
      {".X", true, 0},          {"A.B.C", true, 3},
      {"A.B\\", false, 1},      {"/V.2/F", false, 2},
      {"C:/V.2\\F.X", true, 8},
  };
  for (const Case& c : cases) {
    size_t dot = 99;
    EXPECT_EQ(FindExtension(c.Name, dot), c.Found) << c.Name;
    EXPECT_EQ(dot, c.DotPos) << c.Name;
  }
  EXPECT_EQ(MakeFileName("NAME", std::string(70, 'E')), "NAME." + std::string(59, 'E'));
}

// The fileblock name is cut to 192 characters before it is split, so an
// index base behind that point is lost and the index takes the data base.
TEST(FileNames, LongNameIsCutBeforeSplitting) {
  const std::string name = std::string(192, 'A') + ";B";
  const FileBlockNames names = DeriveFileNames(name);
  EXPECT_EQ(names.Index, std::string(64, 'A'));
  std::string first;
  std::string second;
  SplitAtSemicolon("X Y;Z;W", first, second);
  EXPECT_EQ(first, "XY");
  EXPECT_EQ(second, "Z;W");
  EXPECT_EQ(StripSpaces(" a b  c "), "abc");
}

class FileNameOpenTest : public FileBlockEngineTest {};

TEST_F(FileNameOpenTest, OpensTheFilesTheNameGives) {
  std::filesystem::create_directory(HostName("MYBBS"));
  std::filesystem::create_directory(HostName("IDX"));
  Build("MYBBS/zentorix", OneKeyContents(7));
  std::filesystem::rename(HostName("MYBBS/zentorix.IX"), HostName("IDX/other.IX"));
  IsamFileBlock* fb = nullptr;
  BTOpenFileBlock(fb, "C:\\MY BBS\\zentorix.OLD ; C:\\IDX\\other", true, false, false, false);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_STREQ(fb->DataFile.Name, "C:\\MYBBS\\zentorix.DAT");
  EXPECT_STREQ(fb->IndexFile.Name, "C:\\IDX\\other.IX");
  EXPECT_EQ(BTUsedKeys(fb, 1), 7);
  BTCloseFileBlock(fb);
  // Without the index base the index file is looked for beside the data file.
  BTOpenFileBlock(fb, "C:\\MYBBS\\zentorix", true, false, false, false);
  EXPECT_EQ(IsamError, IsamIndexNotOpen);
  BTOpenFileBlock(fb, "C:\\NOWHERE\\zentorix", true, false, false, false);
  EXPECT_EQ(IsamError, IsamPathNotFound);
  BTOpenFileBlock(fb, "C:\\IDX\\zentorix", true, false, false, false);
  EXPECT_EQ(IsamError, IsamFileNotFound);
}

}  // namespace
}  // namespace isam_test
