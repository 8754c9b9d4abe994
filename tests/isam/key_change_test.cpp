// What BTAddKey and BTDeleteKey accept and refuse: text lengths, key
// numbers, read-only fileblocks, duplicates, and what a refused call leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "isam/isam.h"
#include "tests/isam/fileblock_test_support.h"
#include "tests/isam/key_test_support.h"

namespace isam_test {
namespace {

// Runs single key changes against the engine and compares the outcome with a KeyModel or with
// fixed texts. One test goes through a table of accepted and refused calls, each on a freshly
// built fileblock. The other changes a key in the middle of a walk. Results are read back through
// the public calls, and the table test also has the checker inspect the closed files.
class KeyChangeTest : public FileBlockEngineTest {};

TEST_F(KeyChangeTest, AcceptsAndRefusesByTheRules) {
  struct Case {
    const char* Name;
    int KeyLength;
    bool Duplicates;
    bool ReadOnly;
    bool Add;
    int16_t KeyNr;
    std::string Text;
    int32_t RefNr;
    int16_t Error;
    // Differs from Text only where the engine cuts it; the model is given this text, so the walk
    // must return the cut form.
    std::string Stored;  // the text the key holds afterwards (added cases)
  };
  const std::string thirty(30, 'T');
  // Two texts are too long, with different outcomes: 13 characters for a key of 12 are refused,
  // while 35 for a key of 30 are stored as their first 30. The read-only case also passes key
  // number 0, so its error shows which check comes first.
  const std::vector<Case> cases = {
      {"text of the key length", 12, false, false, true, 1, "ABCDEFGHIJKL", 7, 0, "ABCDEFGHIJKL"},
      {"one character more", 12, false, false, true, 1, "ABCDEFGHIJKLM", 7, IsamKeyTooLong, ""},
      {"35 characters for a key of 30 are cut", 30, false, false, true, 1, thirty + "UVWXY", 7, 0,
       thirty},
      {"the empty text", 12, false, false, true, 1, "", 7, 0, ""},
      {"key number 0", 12, false, false, true, 0, "X", 7, IsamBadKeyNr, ""},
      {"key number 2 of one key", 12, false, false, false, 2, "X", 7, IsamBadKeyNr, ""},
      {"read-only comes first", 12, false, true, true, 0, "X", 7, IsamReadOnlyChange, ""},
      {"present text, another RefNr", 12, false, false, true, 1, "K00003", 99, IsamEntryPresent,
       ""},
      {"with duplicates another RefNr is new", 12, true, false, true, 1, "K00003", 99, 0, "K00003"},
      {"with duplicates the same pair is present", 12, true, false, true, 1, "K00003", 3,
       IsamEntryPresent, ""},
      {"delete: without duplicates any RefNr matches", 12, false, false, false, 1, "K00003", 99, 0,
       ""},
      {"delete: with duplicates only the pair", 12, true, false, false, 1, "K00003", 99,
       IsamEntryNotFound, ""},
      {"delete: a text not there", 12, false, false, false, 1, "K00003a", 3, IsamEntryNotFound, ""},
  };
  for (bool useDialog : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (useDialog ? ", dialog file" : ""));
      isamcheck::FileBlockContents contents = OneKeyContents(5, c.KeyLength);
      contents.Layout.Keys[0].AllowDuplicates = c.Duplicates;
      // Only 5 records exist, but the cases use RefNr 7 and 99; 100 slots keep both within the
      // data file.
      contents.Data.SlotCount = 100;
      if (useDialog) contents.Dialog = isamcheck::DialogContent::Idle;
      Build("FB", contents);
      IsamFileBlock* fb = Open("FB", c.ReadOnly, useDialog);
      ASSERT_NE(fb, nullptr) << IsamError;
      KeyModel model(c.Duplicates);
      for (const KeyItem& item : NumberedItems(5)) model.Add(item.KeyText, item.RefNr);
      if (c.Add) {
        BTAddKey(fb, c.KeyNr, c.RefNr, c.Text);
      } else {
        BTDeleteKey(fb, c.KeyNr, c.RefNr, c.Text);
      }
      // Compared before any other engine call, since those set IsamError anew.
      EXPECT_EQ(IsamError, c.Error);
      EXPECT_EQ(IsamOK, c.Error == 0);
      // A refused call leaves the model alone, so the checks below then demand the original 5
      // entries; an accepted add makes 6 and an accepted delete 4.
      if (c.Error == 0) {
        if (c.Add) {
          model.Add(c.Stored, c.RefNr);
        } else {
          model.Delete(c.Text, c.RefNr);
        }
      }
      EXPECT_EQ(BTUsedKeys(fb, 1), static_cast<int32_t>(model.Items().size()));
      // Puts the position ahead of the first entry, so that the walk returns the whole key.
      BTClearKey(fb, 1);
      EXPECT_EQ(WalkKey(fb, 1).Entries, model.Items());
      BTCloseFileBlock(fb);
      ASSERT_TRUE(IsamOK) << IsamError;
      const isamcheck::CheckReport report = Check("FB");
      EXPECT_TRUE(report.AllHold()) << Findings(report);
    }
  }
}

// The walk after a change goes on behind the entry it returned last.
TEST_F(KeyChangeTest, WalkGoesOnAfterAChange) {
  Build("FB", OneKeyContents(100));
  IsamFileBlock* fb = Open("FB", false, true);
  ASSERT_NE(fb, nullptr) << IsamError;
  int32_t refNr = 0;
  IsamKeyStr text;
  // No BTClearKey is needed after the open: ten calls from there end on K00010.
  for (int i = 0; i < 10; ++i) BTNextKey(fb, 1, refNr, text);
  ASSERT_EQ(text.Str(), "K00010");
  // Removes the very entry the walk would return next, so a successor chosen before the change
  // would be wrong.
  BTDeleteKey(fb, 1, 11, "K00011");
  ASSERT_TRUE(IsamOK) << IsamError;
  // K00010a sorts between K00010 and K00012. If the add moved the walk's position to the new
  // entry, the next call would skip it and return K00012.
  BTAddKey(fb, 1, 500, "K00010a");
  ASSERT_TRUE(IsamOK) << IsamError;
  BTNextKey(fb, 1, refNr, text);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(text.Str(), "K00010a");
  BTNextKey(fb, 1, refNr, text);
  EXPECT_EQ(text.Str(), "K00012");
  BTCloseFileBlock(fb);
  ASSERT_TRUE(IsamOK) << IsamError;
}

}  // namespace
}  // namespace isam_test
