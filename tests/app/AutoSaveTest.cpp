/*
 * Drives the automatic save through a hand-moved clock and a counting saver, so that the timing
 * can be checked without waiting or writing a file. Each tick gets the document, the on/off switch
 * and the interval, and the tests move the clock between ticks. The last test leaves the timer out
 * and calls the real quiet save on files in a temporary folder.
 */
#include "app/AutoSave.h"

#include <gtest/gtest.h>

#include "framework/model/ProjektDokument.h"
#include "support/TempDir.h"

namespace {

struct AutoSaveFixture : ::testing::Test {
  void SetUp() override {
    autosave.SetClock([this] { return now; });
    autosave.SetSaver([this](CTreeDocument* p) {
      ++saves;
      // A successful save has to clear the flag, or the document would still count as modified at
      // the next ticks.
      p->SetModifiedFlag(FALSE);
      return TRUE;
    });
    doc.SetPathName(CString(tmp.wsub(L"p.kvlprj").c_str()), FALSE);
  }
  kvtest::TempDir tmp;
  CProjektDokument doc;
  CAutoSave autosave;
  ULONGLONG now = 1000;
  int saves = 0;
};

}  // namespace

TEST_F(AutoSaveFixture, ModifiedProjectWithFileIsSavedAfterTheInterval) {
  doc.SetModifiedFlag(TRUE);
  // An interval of 10 means 10000 clock units. Seen modified at 1000, the document is not yet due
  // at 10999 and is saved at 11000.
  EXPECT_FALSE(autosave.Tick(&doc, TRUE, 10));  // first seen modified
  now += 9999;
  EXPECT_FALSE(autosave.Tick(&doc, TRUE, 10));
  now += 1;
  EXPECT_TRUE(autosave.Tick(&doc, TRUE, 10));
  EXPECT_EQ(saves, 1);
  now += 60000;
  EXPECT_FALSE(autosave.Tick(&doc, TRUE, 10)) << "saved: nothing to do until the next change";
  EXPECT_EQ(saves, 1);
}

TEST_F(AutoSaveFixture, NothingIsSavedWhenOffUnmodifiedOrWithoutFile) {
  struct Case {
    BOOL enabled;
    BOOL modified;
    bool path;
  } cases[] = {{FALSE, TRUE, true}, {TRUE, FALSE, true}, {TRUE, TRUE, false}};
  for (const auto& c : cases) {
    CProjektDokument d;
    if (c.path) d.SetPathName(CString(tmp.wsub(L"q.kvlprj").c_str()), FALSE);
    d.SetModifiedFlag(c.modified);
    // The clock moves two intervals per round, so a save would be due by the second tick if the
    // case allowed one.
    for (int i = 0; i < 5; ++i, now += 20000) autosave.Tick(&d, c.enabled, 10);
    EXPECT_EQ(saves, 0) << c.enabled << c.modified << c.path;
  }
}

TEST_F(AutoSaveFixture, FailedSaveIsRetriedAfterAnotherIntervalOnly) {
  int tries = 0;
  autosave.SetSaver([&](CTreeDocument*) {
    ++tries;
    return FALSE;
  });
  doc.SetModifiedFlag(TRUE);
  autosave.Tick(&doc, TRUE, 10);
  // The ticks run from 2000 to 101000. With the change first seen at 1000, tries fall at 11000,
  // 21000 and so on to 101000, which makes 10 and not one per tick.
  for (int i = 0; i < 100; ++i) {
    now += 1000;
    autosave.Tick(&doc, TRUE, 10);
  }
  EXPECT_EQ(tries, 10);
}

TEST(AutoSaveReal, SaveWritesTheFileAndClearsTheModifiedFlag) {
  kvtest::TempDir tmp;
  CProjektDokument doc;
  const CString path(tmp.wsub(L"auto.kvlprj").c_str());
  doc.SetPathName(path, FALSE);
  doc.SetModifiedFlag(TRUE);
  ASSERT_TRUE(SaveDocumentQuietly(&doc));
  EXPECT_TRUE(kvtest::Exists(tmp.sub("auto.kvlprj")));
  EXPECT_FALSE(doc.IsModified());
  CProjektDokument unnamed;
  unnamed.SetModifiedFlag(TRUE);
  EXPECT_FALSE(SaveDocumentQuietly(&unnamed));

  // Another program writes the file: the automatic save leaves it alone.
  const std::string other = "<?xml version=\"1.0\"?><changed-by-someone-else/>";
  kvtest::WriteBytes(tmp.sub("auto.kvlprj"), other);
  // The document needs a fresh change here, since the first save cleared its flag. After the
  // refusal the flag stays set, so the change still counts as unsaved.
  doc.SetModifiedFlag(TRUE);
  EXPECT_FALSE(SaveDocumentQuietly(&doc));
  EXPECT_EQ(kvtest::ReadBytes(tmp.sub("auto.kvlprj")), other);
  EXPECT_TRUE(doc.IsModified());
}
