// The backups as text without the dialog's window: the text shown, and the
// list made from the edited text against the old list.
#include <gtest/gtest.h>

#include "PagesTestSupport.h"
#include "pages/BackupTextDlg.h"

namespace {

// Checks the way from a list of backups to text and back. FormatBackupText writes one line per
// backup with its two folders and a leading # for one that is switched off; ApplyBackupText reads
// such lines and finds each one's old backup by its folders, so name, overrides and ZIP settings
// need not be in the text. It returns 0 on success or the number of the line it cannot use, and
// then leaves the result list alone. OldList() supplies the old backups, and ExpectSameJobs
// compares names and whole pairs.
velm::BackupJob Job(const wchar_t* name, const wchar_t* src, const wchar_t* dst) {
  velm::BackupJob j;
  j.name = name;
  j.pair.src = src;
  j.pair.dst = dst;
  return j;
}

// Each backup carries something the text does not show or shows in its own way: overrides, ZIP
// settings with a password, and a backup switched off. The minute 1290 is 21:30. back() names the
// backup just pushed, so the settings have to follow their own push_back.
std::vector<velm::BackupJob> OldList() {
  std::vector<velm::BackupJob> jobs;
  jobs.push_back(Job(L"Fotos", L"/home/anna/Bilder", L"/media/usb/Bilder"));
  jobs.back().pair.mode = velm::SyncMode::TwoWay;
  jobs.back().pair.excludes = L"\"Neuer Ordner\"; *.tmp";
  jobs.back().pair.run = velm::Schedule::Daily;
  jobs.back().pair.dailyMinute = 1290;
  jobs.push_back(Job(L"Steuer", L"/home/anna/Steuer", L"/media/usb/Steuer.zip"));
  jobs.back().pair.archiveToZip = true;
  jobs.back().pair.zipLevel = 9;
  jobs.back().pair.zipPassword = L"geheim 123";
  jobs.back().pair.saveZipPassword = true;
  jobs.back().pair.zipTimestamp = true;
  jobs.push_back(Job(L"Musik", L"/home/anna/Musik", L"/mnt/nas/Musik"));
  jobs.back().pair.enabled = false;
  return jobs;
}

void ExpectSameJobs(const std::vector<velm::BackupJob>& a, const std::vector<velm::BackupJob>& b) {
  // ASSERT_EQ leaves just this helper, not the calling test, but that is enough to keep the loop
  // from reading past the end of a shorter list.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].name, b[i].name) << i;
    EXPECT_TRUE(a[i].pair == b[i].pair) << "backup " << i << " differs";
  }
}

// A line for each backup, in list order, with the third behind a #. Nothing else is in the text,
// so an equal list afterwards shows that the rest was fetched from the old backups.
TEST(BackupText, AnUnchangedApplyKeepsNamesOverridesAndZipSettings) {
  const std::vector<velm::BackupJob> old = OldList();
  const CString text = FormatBackupText(old);
  EXPECT_EQ(text, CString(L"/home/anna/Bilder => /media/usb/Bilder\r\n/home/anna/Steuer => /media/usb/Steuer.zip\r\n"
                          L"# /home/anna/Musik => /mnt/nas/Musik\r\n"));
  std::vector<velm::BackupJob> result;
  ASSERT_EQ(ApplyBackupText(text, old, result), 0u);
  ExpectSameJobs(result, old);
}

// The text mixes what the reader accepts: | as well as =>, blanks around folders, an empty line,
// and a # without a blank after it.
TEST(BackupText, ReorderedLinesKeepTheirBackupsAndNewLinesGetNumberedNames) {
  const std::vector<velm::BackupJob> old = OldList();
  kvtest::LanguageScope lang(false);
  const CString text =
      L"/home/anna/Steuer | /media/usb/Steuer.zip\n"
      L"\n"
      L"  /home/anna/Bilder   =>  /media/usb/Bilder  \n"
      L"/home/anna/Fotos => /media/usb/Fotos\n"
      L"#/home/anna/Steuer => /media/usb/Steuer.zip\n";
  std::vector<velm::BackupJob> result;
  ASSERT_EQ(ApplyBackupText(text, old, result), 0u);
  ASSERT_EQ(result.size(), 4u);
  EXPECT_EQ(result[0].name, CString(L"Steuer"));
  EXPECT_TRUE(result[0].pair == old[1].pair) << "the ZIP settings and the password go along";
  EXPECT_EQ(result[1].name, CString(L"Fotos"));
  EXPECT_TRUE(result[1].pair == old[0].pair);
  // The new line is the fourth of the text but the third backup, as the empty line does not count
  // for the name.
  EXPECT_EQ(result[2].name, CString(L"Backup 3")) << "numbered by its place";
  EXPECT_FALSE(result[2].pair.mode.has_value());
  EXPECT_FALSE(result[2].pair.archiveToZip);
  EXPECT_EQ(result[3].name, CString(L"Steuer")) << "two lines of one backup both take it";
  EXPECT_FALSE(result[3].pair.enabled) << "# switches the backup off";
  // The # changes the enabled state alone; the password still comes from the old backup.
  EXPECT_EQ(result[3].pair.zipPassword, L"geheim 123");
}

// The target matches the first old backup exactly and the source differs in one letter's case.
// Both folders have to match, so this is a new backup with a numbered name and no overrides.
TEST(BackupText, FoldersDifferingInCaseAreOtherFolders) {
  const std::vector<velm::BackupJob> old = OldList();
  kvtest::LanguageScope lang(true);
  std::vector<velm::BackupJob> result;
  ASSERT_EQ(ApplyBackupText(L"/home/anna/bilder => /media/usb/Bilder\n", old, result), 0u);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].name, CString(L"Sicherung 1"));
  EXPECT_FALSE(result[0].pair.mode.has_value());
}

TEST(BackupText, RemovingTheHashEnablesAndAnEmptyTextEmptiesTheList) {
  const std::vector<velm::BackupJob> old = OldList();
  std::vector<velm::BackupJob> result;
  ASSERT_EQ(ApplyBackupText(L"/home/anna/Musik => /mnt/nas/Musik", old, result), 0u);
  ASSERT_EQ(result.size(), 1u);
  // The old backup was switched off; the missing # decides, not the stored state.
  EXPECT_TRUE(result[0].pair.enabled);
  EXPECT_EQ(result[0].name, CString(L"Musik"));
  // The result still holds a backup from the call above. An empty list now shows that apply
  // replaces the contents and does not add to them.
  ASSERT_EQ(ApplyBackupText(L"", old, result), 0u);
  EXPECT_TRUE(result.empty());
  ASSERT_EQ(ApplyBackupText(L"\n  \n", old, result), 0u);
  EXPECT_TRUE(result.empty());
}

TEST(BackupText, UnusableLinesNameTheirNumberAndChangeNothing) {
  const std::vector<velm::BackupJob> old = OldList();
  struct Case {
    const wchar_t* text;
    unsigned line;
  };
  const Case cases[] = {
      {L"/a => /b\n/c", 2}, {L"/a => /b\n\n/a => /a/sub", 3}, {L"/a => \n", 1}, {L"=> /b", 1},
      {L"/a => /a", 1},     {L"# nur ein Kommentar", 1},
  };
  for (const Case& c : cases) {
    // Starts filled, so a list that was cleared or partly written before the bad line was found
    // would be noticed. The first two texts begin with a usable line for that reason.
    std::vector<velm::BackupJob> result = old;
    EXPECT_EQ(ApplyBackupText(c.text, old, result), c.line) << CString(c.text);
    ExpectSameJobs(result, old);
  }
}

TEST(BackupText, MoreThanFiftyLinesAreTaken) {
  CString text;
  for (int i = 1; i <= 120; ++i) {
    CString line;
    line.Format(L"/src/%d => /dst/%d\n", i, i);
    text += line;
  }
  std::vector<velm::BackupJob> result;
  // With no old backups each line is a new one. The last entry is checked as well as the count, so
  // the text was read to its end.
  ASSERT_EQ(ApplyBackupText(text, {}, result), 0u);
  ASSERT_EQ(result.size(), 120u);
  EXPECT_EQ(result[119].pair.src, L"/src/120");
}

TEST(BackupText, TheMessageNamesTheLineInBothLanguages) {
  {
    // The English scope ends with its block, before the German one is set up for the rest of the
    // test.
    kvtest::LanguageScope lang(false);
    EXPECT_EQ(BackupTextLineMessage(4),
              CString(L"Line 4 cannot be used: source and target folder must be specified and must not be nested.\n\n"
                      L"Write one backup per line: source folder => target folder"));
  }
  kvtest::LanguageScope lang(true);
  EXPECT_EQ(BackupTextLineMessage(2),
            CString(L"Zeile 2 kann nicht verwendet werden: Quellordner und Zielordner müssen angegeben sein und "
                    L"dürfen nicht ineinander liegen.\n\nSchreiben Sie pro Zeile: Quellordner => Zielordner"));
}

}  // namespace
