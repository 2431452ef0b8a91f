// The history, restore and help-and-info pages as the program shows them:
// inside the main frame with a real project and the real engine on
// temporary folders. A backup that keeps versions runs twice around a change
// of one file; the history lists both runs and exports them, the restore page
// brings the earlier content back into a chosen folder and into the source,
// a huge looping target is listed off the window's thread within its bound,
// and the info page sums up the project. Screenshots in both languages.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GuiTestSupport.h"
#include "ListFitCheck.h"
#include "ScreenProbe.h"
#include "ProjectWindowFixture.h"
#include "app/KelvaroApp.h"
#include "app/MainFrame.h"
#include "app/Options.h"
#include "app/ShellGlobals.h"
#include "app/ShellHelpers.h"
#include "app/Themes.h"
#include "engine/BackupService.h"
#include "engine/EngineTexts.h"
#include "engine/RunHistory.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/ProjektRoot.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/HeaderLayout.h"
#include "framework/ui/ProjectTree.h"
#include "framework/ui/TreeFormView.h"
#include "framework/ui/WinApp.h"
#include "framework/ui/WxServices.h"
#include "framework/ui/WxText.h"
#include "framework/util/JobList.h"
#include "framework/util/LangText.h"
#include "framework/util/UiThread.h"
#include "pages/HistoryView.h"
#include "pages/InfoView.h"
#include "pages/RestoreProgressDlg.h"
#include "pages/RestoreView.h"
#include "platform/os/ScratchNames.h"
#include "platform/os/Encoding.h"
#include "platform/os/FaultInjection.h"
#include "resources/ActiveResourceModule.h"
#include "support/EnvGuard.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

using kvwindow::WriteFile;
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
std::wstring W(const fs::path& p) { return kv::os::BytesToWide(p.string()); }

// Answers a yes/no box and keeps its text.
class AnswerBox : public wxExpectModalBase<wxMessageDialog> {
 public:
  AnswerBox(int answer, wxString* text) : m_answer(answer), m_text(text) {}
  int OnInvoked(wxMessageDialog* dlg) const override {
    *m_text = dlg->GetMessage();
    return m_answer;
  }

 private:
  int m_answer;
  wxString* m_text;
};

// Notes the folder and name a file chooser opens with and cancels it.
class ChooserSpy : public wxModalDialogHook {
 public:
  ChooserSpy() { Register(); }
  ~ChooserSpy() override { Unregister(); }
  int shown = 0;
  wxString folder, name;

 protected:
  int Enter(wxDialog* dlg) override {
    auto* chooser = wxDynamicCast(dlg, wxFileDialog);
    if (!chooser) return wxID_NONE;
    // What the chooser was given: the toolkit's own chooser is not asked
    // before it has shown.
    ++shown;
    folder = chooser->wxFileDialogBase::GetDirectory();
    name = chooser->wxFileDialogBase::GetFilename();
    return wxID_CANCEL;
  }
  void Exit(wxDialog*) override {}
};

class HistoryRestoreInfoPages : public kvwindow::ProjectWindow {
 protected:
  HistoryRestoreInfoPages() : ProjectWindow("kv-histpages-") {}
  void TearDown() override {
    SetHistoryExportPicker(nullptr);
    SetRestoreFolderPicker(nullptr);
    SetDesktopOpener(nullptr);
    ProjectWindow::TearDown();
  }

  CProjektRoot* Root() { return doc->GetProjektRoot(); }

  // A backup of src-<name> into dst-<name> that keeps replaced files as
  // versions and runs only when asked.
  velm::BackupJob& AddBackup(const std::string& name) {
    velm::BackupJob job;
    job.name = kv::os::BytesToWide(name);
    fs::create_directories(dir / ("src-" + name));
    job.pair.src = W(dir / ("src-" + name));
    job.pair.dst = W(dir / ("dst-" + name));
    job.pair.deleteMode = velm::DeleteMode::Versions;
    job.pair.run = velm::Schedule::Manual;
    Root()->m_Backups.push_back(job);
    return Root()->m_Backups.back();
  }

  std::vector<velm::RunRecord> History(int i) {
    std::vector<velm::RunRecord> runs;
    velm::LoadRunHistory(Root()->m_DefaultOptions.stateFolder, Root()->m_Backups[static_cast<std::size_t>(i)].pair,
                         runs);
    return runs;
  }

  // One run of backup i by the real engine, until its history holds one more run.
  void RunBackup(int i) {
    const std::size_t before = History(i).size();
    velm::BackupService& s = velm::GetBackupService();
    if (s.GetState() == velm::EngineState::Stopped) {
      s.SetJobs(Root()->m_Backups, Root()->m_DefaultOptions);
      s.Start();
    }
    s.Engine().RunNow(i);
    ASSERT_TRUE(kvgui::PumpUntil([&] { return History(i).size() == before + 1; }));
  }

  // f.txt "first version", run, "second version" a minute later, run.
  void TwoRunsAroundAChange() {
    AddBackup("fotos");
    WriteFile(dir / "src-fotos" / "f.txt", "first version");
    WriteFile(dir / "src-fotos" / "sub" / "g.txt", "unchanged");
    RunBackup(0);
    WriteFile(dir / "src-fotos" / "f.txt", "second version, longer");
    const auto later = fs::last_write_time(dir / "src-fotos" / "f.txt") + std::chrono::minutes(1);
    fs::last_write_time(dir / "src-fotos" / "f.txt", later);
    RunBackup(0);
  }

  void Open() {
    ASSERT_NO_FATAL_FAILURE(CreateMainFrame());
    ShowMainFrame();
    ASSERT_TRUE(kvgui::PumpUntil([&] { return dynamic_cast<CKvBaseView*>(Form()) != nullptr; }));
    kvgui::Pump(milliseconds(200));
  }
  template <class Page>
  Page* Show(int kind) {
    auto* current = dynamic_cast<CKvBaseView*>(Form());
    EXPECT_NE(current, nullptr);
    if (!current) return nullptr;
    if (auto* page = dynamic_cast<Page*>(current)) return page;
    EXPECT_TRUE(current->ShowPageOfKind(kind));
    EXPECT_TRUE(kvgui::PumpUntil([&] { return dynamic_cast<Page*>(Form()) != nullptr; }));
    kvgui::Pump(milliseconds(100));
    return dynamic_cast<Page*>(Form());
  }
  CKvHistorieView* History() { return Show<CKvHistorieView>(3); }
  CKvWiederherstellenView* Restore() { return Show<CKvWiederherstellenView>(4); }
  CKvInfoView* Info() { return Show<CKvInfoView>(5); }

  void Press(wxButton* b) {
    ASSERT_NE(b, nullptr);
    wxCommandEvent e(wxEVT_BUTTON, b->GetId());
    e.SetEventObject(b);
    b->GetEventHandler()->ProcessEvent(e);
  }
  static CString Cell(wxListCtrl* list, int row, int col) { return FromWx(list->GetItemText(row, col)); }
  CString StatusText() { return FromWx(frame->GetStatusBar()->GetStatusText(0)); }

  void SwitchLanguage(bool english) {
    ASSERT_TRUE(frame->OnDesignCommand(english ? ID_KV_LANGUAGE_ENGLISH : ID_KV_LANGUAGE_GERMAN));
    ASSERT_EQ(IsGermanUI() == FALSE, english);
    kvgui::Pump(milliseconds(300));
  }
  // A restore button, and the restore it starts run to its end (its report
  // shown), as the user waits for it.
  void PressRestore(CKvWiederherstellenView* page, UINT id) {
    Press(page->GetButton(id));
    ASSERT_TRUE(kvgui::PumpUntil([&] { return !page->IsRestoring(); }, seconds(120)));
  }
  bool WaitListed(CKvWiederherstellenView* page, seconds timeout = seconds(60)) {
    return kvgui::PumpUntil([&] { return !page->IsListing(); }, timeout);
  }

  std::string Shot(const std::string& name) {
    kvgui::Pump(milliseconds(600));
    const std::string path = kvgui::TakeScreenshot(name);
    EXPECT_FALSE(path.empty()) << name;
    return path;
  }
};

TEST_F(HistoryRestoreInfoPages, HistoryListsBothRunsNewestFirstExportsAndFilters) {
  TwoRunsAroundAChange();
  Open();
  SwitchLanguage(true);
  CKvHistorieView* page = History();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(FromWx(page->GetTitleControl()->GetLabelText()), CString(L"Backup History"));
  ASSERT_EQ(page->GetRows().size(), 2u);
  wxListCtrl* list = page->GetRunList();
  ASSERT_EQ(list->GetItemCount(), 2);
  EXPECT_GT(page->GetRows()[0].run.startMs, page->GetRows()[1].run.startMs);
  EXPECT_EQ(Cell(list, 0, 1), CString(L"fotos"));
  EXPECT_EQ(Cell(list, 0, 4), CString(L"Successful"));
  EXPECT_EQ(Cell(list, 0, 5), CString(L"1")) << "the changed file";
  EXPECT_EQ(Cell(list, 0, 7), CString(L"1")) << "its old content went to the versions";
  EXPECT_EQ(Cell(list, 1, 5), CString(L"2"));
  EXPECT_EQ(Cell(list, 1, 7), CString(L"0"));
  // The first row is selected and its details shown.
  EXPECT_EQ(list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 0);
  EXPECT_EQ(FromWx(page->GetDetailsEdit()->GetValue()), CString(L"All good: no errors occurred during this backup."));

  // The export is the engine's report of all backups, and the status bar says so.
  const fs::path out = dir / "export" / "Kelvaro_Historie.txt";
  int asked = 0;
  SetHistoryExportPicker([&](wxWindow*, CString& path) {
    ++asked;
    path = W(out);
    return TRUE;
  });
  Press(page->GetButton(IDC_KV_HISTORY_EXPORT));
  EXPECT_EQ(asked, 1);
  std::vector<velm::MirrorPair> pairs{Root()->m_Backups[0].pair};
  const std::wstring want = velm::FormatRunHistory(pairs, {History(0)}, false);
  EXPECT_EQ(ReadFile(out), kv::os::WideToBytes(want));
  EXPECT_NE(want.find(L"fotos"), std::wstring::npos);
  EXPECT_EQ(StatusText(), CString(L"Log exported."));

  // Cancelling the picker writes nothing.
  fs::remove(out);
  SetHistoryExportPicker([](wxWindow*, CString&) { return FALSE; });
  Press(page->GetButton(IDC_KV_HISTORY_EXPORT));
  EXPECT_FALSE(fs::exists(out));

  // The real chooser opens in the documents folder, not in the folder the
  // program was started from; the spy cancels it before it shows.
  {
    SetHistoryExportPicker(nullptr);
    const fs::path documents = dir / "Dokumente";
    fs::create_directories(documents);
    kvtest::EnvGuard docs{"XDG_DOCUMENTS_DIR", documents.string()};
    const fs::path started = fs::current_path();
    fs::current_path(dir);
    ChooserSpy spy;
    Press(page->GetButton(IDC_KV_HISTORY_EXPORT));
    fs::current_path(started);
    EXPECT_EQ(spy.shown, 1);
    EXPECT_EQ(spy.folder, wxString(documents.string()));
    // The proposed name is in the interface's language, in both languages.
    const bool german = IsGermanUI() != FALSE;
    EXPECT_EQ(spy.name, wxString(german ? "Kelvaro_Historie.txt" : "Kelvaro_History.txt"));
    EXPECT_FALSE(fs::exists(out));
    ActivateLanguageResources(german ? 1 : 0);
    fs::current_path(dir);
    Press(page->GetButton(IDC_KV_HISTORY_EXPORT));
    fs::current_path(started);
    ActivateLanguageResources(german ? 0 : 1);
    EXPECT_EQ(spy.shown, 2);
    EXPECT_EQ(spy.name, wxString(german ? "Kelvaro_History.txt" : "Kelvaro_Historie.txt"));
  }

  // Errors only: both runs were good.
  page->SetErrorsOnly(true);
  EXPECT_TRUE(page->GetRows().empty());
  EXPECT_EQ(list->GetItemCount(), 0);
  EXPECT_EQ(
      FromWx(page->GetDetailsEdit()->GetValue()),
      CString(L"Every backup run appears here. Nothing has been backed up yet, or the filter hides all entries."));
  page->SetErrorsOnly(false);
  EXPECT_EQ(page->GetRows().size(), 2u);
}

TEST_F(HistoryRestoreInfoPages, HistoryShowsFailuresWithTheirFilesAndFollowsTheBackupChoice) {
  TwoRunsAroundAChange();
  AddBackup("briefe");
  WriteFile(dir / "src-briefe" / "ok.txt", "ok");
  WriteFile(dir / "src-briefe" / "geheim.txt", "cannot be read");
  velm::GetBackupService().Engine().Stop();
  {
    // The file cannot be read during the run, as on a failing disk.
    kv::os::FaultScope faults;
    kv::os::FaultRule rule;
    rule.op = kv::os::FaultOp::Open;
    rule.code = 23;
    rule.times = kv::os::kFaultAlways;
    rule.pathContains = L"geheim.txt";
    kv::os::ArmFault(rule);
    RunBackup(1);
  }
  Open();
  SwitchLanguage(true);
  CKvHistorieView* page = History();
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->GetRows().size(), 3u);
  EXPECT_EQ(page->GetRows()[0].backup, 1) << "the newest run first";
  ASSERT_EQ(page->GetRows()[0].run.failed, 1);
  EXPECT_EQ(Cell(page->GetRunList(), 0, 1), CString(L"briefe"));
  EXPECT_EQ(Cell(page->GetRunList(), 0, 4), CString(L"Finished with 1 error"));
  const CString details = FromWx(page->GetDetailsEdit()->GetValue());
  EXPECT_EQ(details.Find(L"These files could not be backed up:\r\n\r\ngeheim.txt\r\n    "), 0) << details;
  EXPECT_NE(details.Find(CString(velm::ErrorText(23))), -1) << details;
  // Another row shows its own details.
  page->SelectRow(1);
  EXPECT_EQ(FromWx(page->GetDetailsEdit()->GetValue()), CString(L"All good: no errors occurred during this backup."));

  struct Case {
    int choice;
    bool errorsOnly;
    std::size_t rows;
  } cases[] = {{1, false, 2}, {2, false, 1}, {2, true, 1}, {1, true, 0}, {0, true, 1}, {0, false, 3}};
  for (const Case& c : cases) {
    page->ChooseBackup(c.choice);
    page->SetErrorsOnly(c.errorsOnly);
    EXPECT_EQ(page->GetRows().size(), c.rows) << c.choice << " " << c.errorsOnly;
    EXPECT_EQ(page->GetRunList()->GetItemCount(), static_cast<int>(c.rows)) << c.choice << " " << c.errorsOnly;
  }
  // A change of the document rebuilds the list and keeps the choice; a renamed backup shows its new name.
  page->ChooseBackup(2);
  Root()->m_Backups[1].name = L"Briefe 2026";
  doc->UpdateAllViews(nullptr, 0, nullptr);
  kvgui::Pump();
  EXPECT_EQ(page->GetBackupCombo()->GetSelection(), 2);
  EXPECT_EQ(FromWx(page->GetBackupCombo()->GetString(2)), CString(L"Briefe 2026"));
  EXPECT_EQ(Cell(page->GetRunList(), 0, 1), CString(L"Briefe 2026"));
}

TEST_F(HistoryRestoreInfoPages, RestoreEarlierVersionToAChosenFolderAndToTheSource) {
  TwoRunsAroundAChange();
  Open();
  SwitchLanguage(true);
  CKvWiederherstellenView* page = Restore();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(WaitListed(page));
  ASSERT_EQ(page->GetVersions().size(), 1u);
  EXPECT_EQ(page->GetVersions()[0].files, 1);
  // Its time as the pages show times, and the backup whose run made it.
  EXPECT_EQ(Cell(page->GetVersionList(), 0, 0), FormatVersionTime(page->GetVersions()[0].name) + L" \u00B7 fotos");
  EXPECT_EQ(FromWx(page->GetVersionsLabel()->GetLabelText()), CString(L"Available versions:"));
  ASSERT_EQ(page->GetFiles().size(), 1u);
  EXPECT_EQ(page->GetFiles()[0].relPath, L"f.txt");
  EXPECT_EQ(page->GetFileList()->GetItemCount(), 1);

  const fs::path chosen = dir / "chosen";
  fs::create_directories(chosen);
  SetRestoreFolderPicker([&](wxWindow*, CString& folder) {
    folder = W(chosen);
    return TRUE;
  });
  wxString question;
  wxTEST_DIALOG(PressRestore(page, IDC_KV_RESTORE_TO_FOLDER), AnswerBox(wxID_YES, &question));
  EXPECT_NE(FromWx(question).Find(L"Restore 1 file to"), -1) << question;
  EXPECT_NE(FromWx(question).Find(L"No existing file will be overwritten."), -1) << question;
  EXPECT_EQ(ReadFile(chosen / "f.txt"), "first version");
  EXPECT_EQ(StatusText(), CString(L"Restore complete: 1 file restored, 0 could not be copied."));
  kvgui::Pump();
  kvgui::TakeScreenshot("restore-result-en");

  // Into the source: the question counts the file it replaces, and No changes nothing.
  wxTEST_DIALOG(PressRestore(page, IDC_KV_RESTORE_TO_SOURCE), AnswerBox(wxID_NO, &question));
  EXPECT_NE(FromWx(question).Find(L"1 existing file will be overwritten."), -1) << question;
  EXPECT_EQ(ReadFile(dir / "src-fotos" / "f.txt"), "second version, longer");
  wxTEST_DIALOG(PressRestore(page, IDC_KV_RESTORE_TO_SOURCE), AnswerBox(wxID_YES, &question));
  EXPECT_EQ(ReadFile(dir / "src-fotos" / "f.txt"), "first version");
  EXPECT_EQ(ReadFile(dir / "src-fotos" / "sub" / "g.txt"), "unchanged");

  // The current state of the target lists its files without the versions.
  page->ChooseSource(1);
  ASSERT_TRUE(WaitListed(page));
  ASSERT_EQ(page->GetVersions().size(), 1u);
  EXPECT_EQ(page->GetVersions()[0].files, 2);
  // Its two files and the folder of one of them.
  EXPECT_EQ(page->GetFiles().size(), 3u);
  EXPECT_EQ(Cell(page->GetVersionList(), 0, 0), CString(L"Current state in target folder"));

  // Another language changes the texts without reading the folders again.
  const int listings = page->GetListingCount();
  SwitchLanguage(false);
  ASSERT_EQ(Restore(), page);
  EXPECT_EQ(Cell(page->GetVersionList(), 0, 0), CString(L"Aktueller Stand im Zielordner"));
  EXPECT_EQ(FromWx(page->GetVersionsLabel()->GetLabelText()), CString(L"Verf\u00FCgbare Versionen:"));
  EXPECT_EQ(page->GetListingCount(), listings);
  EXPECT_EQ(page->GetFiles().size(), 3u);

  // The earlier version's one file once more, to a new folder: the result in German.
  page->ChooseSource(0);
  ASSERT_TRUE(WaitListed(page));
  ASSERT_EQ(page->GetFiles().size(), 1u);
  const fs::path chosenDe = dir / "gewaehlt";
  fs::create_directories(chosenDe);
  SetRestoreFolderPicker([&](wxWindow*, CString& folder) {
    folder = W(chosenDe);
    return TRUE;
  });
  wxTEST_DIALOG(PressRestore(page, IDC_KV_RESTORE_TO_FOLDER), AnswerBox(wxID_YES, &question));
  EXPECT_NE(FromWx(question).Find(L"1 Datei"), -1) << question;
  EXPECT_EQ(ReadFile(chosenDe / "f.txt"), "first version");
  EXPECT_EQ(StatusText(), CString(L"Wiederherstellung abgeschlossen: 1 Datei wiederhergestellt, 0 konnten nicht "
                                  L"kopiert werden."));
  kvgui::Pump();
  kvgui::TakeScreenshot("restore-result-de");
}

TEST_F(HistoryRestoreInfoPages, RestoreSaysWhyThereAreNoVersions) {
  velm::BackupJob& keeps = AddBackup("keeps");
  (void)keeps;
  velm::BackupJob& permanent = AddBackup("permanent");
  permanent.pair.deleteMode = velm::DeleteMode::Permanent;
  velm::BackupJob& zip = AddBackup("zip");
  zip.pair.archiveToZip = true;
  velm::BackupJob& twoWay = AddBackup("twoway");
  twoWay.pair.mode = velm::SyncMode::TwoWay;
  WriteFile(dir / "dst-twoway" / "_Versionen" / "2026-12-01_100000" / "t.txt", "target side");
  WriteFile(dir / "src-twoway" / "_Versionen" / "2026-12-02_100000" / "s.txt", "source side");
  Open();
  SwitchLanguage(true);
  CKvWiederherstellenView* page = Restore();
  ASSERT_NE(page, nullptr);
  struct Case {
    int backup;
    int show;  // 0 earlier versions, 1 current state of the target
    const wchar_t* caption;
    std::size_t versions;
    bool restorable;
  } cases[] = {
      {0, 0, L"No versions yet: they are created", 0, true},
      {1, 0, L"No versions: this backup's delete mode is not 'Version folder'.", 0, true},
      // An archive has nothing for the page's buttons to copy, in either view.
      {2, 0, L"This backup writes ZIP archives: restore files from them with an archive tool", 0, false},
      {2, 1, L"This backup writes ZIP archives: restore files from them with an archive tool", 0, false},
      {3, 1, L"Available versions:", 1, true},
      {3, 0, L"Available versions:", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "backup " << c.backup << " show " << c.show);
    page->ChooseBackup(c.backup);
    page->ChooseSource(c.show);
    ASSERT_TRUE(WaitListed(page));
    EXPECT_EQ(FromWx(page->GetVersionsLabel()->GetLabelText()).Find(c.caption), 0)
        << page->GetVersionsLabel()->GetLabelText();
    EXPECT_EQ(page->GetVersions().size(), c.versions);
    EXPECT_EQ(page->GetButton(IDC_KV_RESTORE_TO_SOURCE)->IsEnabled(), c.restorable);
    EXPECT_EQ(page->GetButton(IDC_KV_RESTORE_TO_FOLDER)->IsEnabled(), c.restorable);
  }
  // Both sides of the two-way backup, newest first, the source's marked.
  // No run of the history made them: the time alone.
  EXPECT_EQ(Cell(page->GetVersionList(), 0, 0), CString(L"02.12.2026 10:00 (source)"));
  EXPECT_EQ(Cell(page->GetVersionList(), 1, 0), CString(L"01.12.2026 10:00"));
  EXPECT_EQ(page->GetFiles().size(), 1u);
  page->SelectVersion(1);
  ASSERT_TRUE(WaitListed(page));
  ASSERT_EQ(page->GetFiles().size(), 1u);
  EXPECT_EQ(page->GetFiles()[0].relPath, L"t.txt");

  // A change of the document that does not touch the chosen backup reads nothing again.
  const int listings = page->GetListingCount();
  Root()->m_strBezeichnung = L"Umbenannt";
  doc->UpdateAllViews(nullptr, 0, nullptr);
  kvgui::Pump();
  EXPECT_EQ(page->GetListingCount(), listings);
  // A change of its target does.
  Root()->m_Backups[3].pair.dst = W(dir / "elsewhere");
  doc->UpdateAllViews(nullptr, 0, nullptr);
  ASSERT_TRUE(WaitListed(page));
  EXPECT_GT(page->GetListingCount(), listings);
}

// An archive backup's restore page: the note in the caption, both restore
// buttons off, in both languages.
TEST_F(HistoryRestoreInfoPages, RestoreOfAnArchiveBackupLook) {
  velm::BackupJob& zip = AddBackup("archiv");
  zip.pair.archiveToZip = true;
  zip.pair.dst = W(dir / "archiv.zip");
  Open();
  for (const bool english : {false, true}) {
    SwitchLanguage(english);
    CKvWiederherstellenView* page = Restore();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(WaitListed(page));
    EXPECT_FALSE(page->GetButton(IDC_KV_RESTORE_TO_SOURCE)->IsEnabled());
    EXPECT_FALSE(page->GetButton(IDC_KV_RESTORE_TO_FOLDER)->IsEnabled());
    EXPECT_TRUE(page->GetButton(IDC_KV_RESTORE_REFRESH)->IsEnabled());
    Shot(std::string("restorepage-zip-") + (english ? "en" : "de"));
  }
}

// Regular files below the folder.
std::size_t CountFiles(const fs::path& root) {
  std::size_t n = 0;
  if (!fs::exists(root)) return 0;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) ++n;
  return n;
}

TEST_F(HistoryRestoreInfoPages, RestoreTakesTheSelectedRowsOrAFolderOrEveryRowAndReportsFailures) {
  AddBackup("viele");
  const fs::path version = dir / "dst-viele" / "_Versionen" / "2026-12-01_120000";
  // More rows than the list control of the original platform could hold.
  constexpr int kFiles = 5003;
  for (int i = 0; i < kFiles; ++i) WriteFile(version / ("n" + std::to_string(i % 7)) / ("f" + std::to_string(i)), "v");
  fs::create_directories(version / "n0" / "leer");
  Open();
  SwitchLanguage(true);
  CKvWiederherstellenView* page = Restore();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(WaitListed(page));
  // Every file and the eight folders, a folder's row before its content.
  ASSERT_EQ(page->GetFiles().size(), static_cast<std::size_t>(kFiles + 8));
  wxListCtrl* list = page->GetFileList();
  ASSERT_EQ(list->GetItemCount(), kFiles + 8);
  EXPECT_EQ(Cell(list, 0, 0), CString(L"n0/"));
  EXPECT_EQ(Cell(list, list->GetItemCount() - 1, 0), CString(L"n6/f993"));
  EXPECT_EQ(FromWx(page->GetFilesLabel()->GetLabelText()).Find(L"5,003 files and 8 folders, "), 0)
      << page->GetFilesLabel()->GetLabelText();

  fs::path into;
  SetRestoreFolderPicker([&](wxWindow*, CString& folder) {
    fs::create_directories(into);
    folder = W(into);
    return TRUE;
  });
  wxString question;
  // Two selected file rows: those two files.
  ASSERT_FALSE(page->GetFiles()[2].isDir);
  ASSERT_FALSE(page->GetFiles()[4].isDir);
  list->SetItemState(2, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  list->SetItemState(4, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  into = dir / "two";
  wxTEST_DIALOG(PressRestore(page, IDC_KV_RESTORE_TO_FOLDER), AnswerBox(wxID_YES, &question));
  EXPECT_EQ(FromWx(question).Find(L"Restore 2 files to"), 0) << question;
  EXPECT_EQ(FromWx(question).Find(L"folder"), -1) << question;
  EXPECT_EQ(CountFiles(into), 2u);
  EXPECT_TRUE(fs::exists(into / kv::os::WideToBytes(page->GetFiles()[2].relPath)));
  EXPECT_TRUE(fs::exists(into / kv::os::WideToBytes(page->GetFiles()[4].relPath)));
  list->SetItemState(-1, 0, wxLIST_STATE_SELECTED);

  // A folder's row: the folder with all of its content, the empty folder too.
  list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  into = dir / "folder";
  wxTEST_DIALOG(PressRestore(page, IDC_KV_RESTORE_TO_FOLDER), AnswerBox(wxID_YES, &question));
  const int inN0 = (kFiles + 6) / 7;
  EXPECT_EQ(FromWx(question).Find(CString(L"Restore ") + std::to_wstring(inN0).c_str() + L" files to"), 0) << question;
  EXPECT_NE(FromWx(question).Find(L"2 folders are created with the backup's times and permissions"), -1) << question;
  EXPECT_EQ(CountFiles(into), static_cast<std::size_t>(inN0));
  EXPECT_EQ(CountFiles(into / "n0"), static_cast<std::size_t>(inN0));
  EXPECT_TRUE(fs::is_directory(into / "n0" / "leer"));
  list->SetItemState(-1, 0, wxLIST_STATE_SELECTED);

  // No row selected: every file, also those far down the list.
  into = dir / "all";
  wxTEST_DIALOG(PressRestore(page, IDC_KV_RESTORE_TO_FOLDER), AnswerBox(wxID_YES, &question));
  EXPECT_EQ(FromWx(question).Find(CString(L"Restore ") + std::to_wstring(kFiles).c_str() + L" files to"), 0)
      << question;
  EXPECT_EQ(CountFiles(into), static_cast<std::size_t>(kFiles));
  EXPECT_TRUE(fs::is_directory(into / "n0" / "leer"));
  EXPECT_EQ(StatusText(), CString(L"Restore complete: ") + std::to_wstring(kFiles).c_str() +
                              L" files restored, 0 could not be copied.");

  // No copies nothing.
  into = dir / "none";
  wxTEST_DIALOG(PressRestore(page, IDC_KV_RESTORE_TO_FOLDER), AnswerBox(wxID_NO, &question));
  EXPECT_EQ(CountFiles(into), 0u);

  // A folder in the way of one of two chosen files: that one is reported, the other restored.
  into = dir / "blocked";
  const fs::path blocker = into / kv::os::WideToBytes(page->GetFiles()[2].relPath);
  fs::create_directories(blocker / "inside");
  list->SetItemState(2, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  list->SetItemState(3, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  wxString report;
  wxTEST_DIALOG(PressRestore(page, IDC_KV_RESTORE_TO_FOLDER), AnswerBox(wxID_YES, &question),
                AnswerBox(wxID_OK, &report));
  EXPECT_NE(FromWx(question).Find(L"No existing file will be overwritten."), -1) << question;
  EXPECT_EQ(FromWx(report).Find(L"Restore complete: 1 file restored, 1 could not be copied.\n\nPossible cause:"), 0)
      << report;
  EXPECT_TRUE(fs::is_directory(blocker));
  EXPECT_TRUE(fs::exists(into / kv::os::WideToBytes(page->GetFiles()[3].relPath)));
  EXPECT_EQ(CountFiles(into), 1u);
}

// A restore on its worker: the progress window shows the counts, the
// current file and the time left in both languages and both looks, the
// page's restore buttons wait while the rest of the page answers, and
// Cancel stops it with every restored file whole, no scratch file, and the
// rest counted as skipped.
TEST_F(HistoryRestoreInfoPages, ARestoreShowsItsProgressAndCancelLeavesWholeFilesLook) {
  AddBackup("gross");
  const fs::path version = dir / "dst-gross" / "_Versionen" / "2026-12-01_120000";
  constexpr int kFiles = 600;
  auto content = [](int i) { return "file " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 50), 'x'); };
  for (int i = 0; i < kFiles; ++i)
    WriteFile(version / ("Ordner " + std::to_string(i % 4)) / ("Datei " + std::to_string(i) + ".txt"), content(i));
  Open();
  CKvWiederherstellenView* page = Restore();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(WaitListed(page));
  ASSERT_EQ(page->GetFiles().size(), static_cast<std::size_t>(kFiles + 4));
  int round = 0;
  for (const UINT look : {static_cast<UINT>(ID_KV_LOOK_LIGHT), static_cast<UINT>(ID_KV_LOOK_CARBON)}) {
    ASSERT_TRUE(frame->OnDesignCommand(look));
    for (const bool english : {false, true}) {
      const std::string name = std::string(english ? "en" : "de") + (look == ID_KV_LOOK_CARBON ? "-dark" : "-light");
      SCOPED_TRACE(name);
      SwitchLanguage(english);
      const fs::path into = dir / ("into-" + std::to_string(++round));
      fs::create_directories(into);
      SetRestoreFolderPicker([&](wxWindow*, CString& folder) {
        folder = W(into);
        return TRUE;
      });
      // Held by the engine's pause once the middle file is opened to be
      // copied, so that it still runs, half done, when looked at.
      std::size_t m = kFiles / 2;
      while (page->GetFiles()[m].isDir) ++m;
      const std::wstring middle = page->GetFiles()[m].fullPath;
      // The restore's window exists before its worker starts.
      std::atomic<velm::RunControl*> control{nullptr};
      kv::os::FaultScope faults;
      kv::os::SetFaultObserver([&](kv::os::FaultOp op, std::wstring_view path, std::wstring_view, bool) {
        if (op != kv::os::FaultOp::Open || path != middle || control.load()) return;
        velm::RunControl* c = &CRestoreProgressDlg::Running()->Task().Control();
        c->pause = true;
        control = c;
      });
      wxString question;
      wxTEST_DIALOG(Press(page->GetButton(IDC_KV_RESTORE_TO_FOLDER)), AnswerBox(wxID_YES, &question));
      ASSERT_TRUE(page->IsRestoring());
      CRestoreProgressDlg* progress = page->GetProgressDialog();
      ASSERT_NE(progress, nullptr);
      ASSERT_TRUE(kvgui::PumpUntil([&] {
        return progress->IsShown() && control.load() && progress->GetCountsLabel()->GetLabelText().Find("0 ") != 0;
      }));
      EXPECT_FALSE(page->GetButton(IDC_KV_RESTORE_TO_FOLDER)->IsEnabled());
      EXPECT_FALSE(page->GetButton(IDC_KV_RESTORE_TO_SOURCE)->IsEnabled());
      // The rest of the page answers: another choice is listed meanwhile.
      page->ChooseSource(1);
      ASSERT_TRUE(WaitListed(page));
      page->ChooseSource(0);
      ASSERT_TRUE(WaitListed(page));
      EXPECT_EQ(page->GetFiles().size(), static_cast<std::size_t>(kFiles + 4));
      const wxString counts = progress->GetCountsLabel()->GetLabelText();
      EXPECT_NE(counts.Find(english ? wxString(" of 600 files") : wxString(" von 600 Dateien")), wxNOT_FOUND) << counts;
      const wxString left = progress->GetTimeLeftLabel()->GetLabelText();
      EXPECT_EQ(left.Find(english ? "Time left: " : "Verbleibende Zeit: "), 0) << left;
      EXPECT_EQ(progress->GetCancelButton()->GetLabel(), english ? "Cancel" : "Abbrechen");
      Shot("restore-progress-" + name);
      if (round == 1) {
        // F1 in the progress window, which the main window's keys do not
        // reach, explains the restore.
        std::vector<CString> opened;
        SetDesktopOpener([&](const CString& path) {
          opened.push_back(path);
          return TRUE;
        });
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = WXK_F1;
        key.SetEventObject(progress);
        progress->GetEventHandler()->ProcessEvent(key);
        SetDesktopOpener(nullptr);
        const CString want = L"help/de/wiederherstellung.htm";
        EXPECT_TRUE(opened.size() == 1 && opened[0].Right(want.GetLength()) == want)
            << (opened.empty() ? std::string("nothing opened") : kv::os::WideToBytes(opened[0].GetString()));
      }

      progress->PressCancel();
      EXPECT_FALSE(progress->GetCancelButton()->IsEnabled());
      control.load()->pause = false;
      ASSERT_TRUE(kvgui::PumpUntil([&] { return !page->IsRestoring(); }, seconds(120)));
      EXPECT_EQ(page->GetProgressDialog(), nullptr);
      EXPECT_TRUE(page->GetButton(IDC_KV_RESTORE_TO_FOLDER)->IsEnabled());
      const RestoreOutcome& end = page->GetLastRestore();
      EXPECT_TRUE(end.cancelled);
      EXPECT_EQ(end.failed, 0);
      EXPECT_GT(end.skipped, 0);
      EXPECT_EQ(end.restored + end.skipped, kFiles);
      EXPECT_EQ(StatusText().Find(english ? L"Restore cancelled: " : L"Wiederherstellung abgebrochen: "), 0)
          << StatusText();
      std::size_t whole = 0;
      for (const auto& e : fs::recursive_directory_iterator(into)) {
        if (!e.is_regular_file()) continue;
        const std::string file = e.path().filename().string();
        ASSERT_FALSE(kv::os::IsScratchName(W(file))) << file;
        const int i = std::stoi(file.substr(6));
        EXPECT_EQ(ReadFile(e.path()), content(i)) << file;
        ++whole;
      }
      EXPECT_EQ(whole, static_cast<std::size_t>(end.restored));
      EXPECT_GT(end.restored, 0);
    }
  }
  ASSERT_TRUE(frame->OnDesignCommand(ID_KV_LOOK_LIGHT));
}

// Folders deleted from the source, one of them empty, restored from the
// target's current state: they come back with their times and modes, and the
// next run of the backup has nothing to delete.
TEST_F(HistoryRestoreInfoPages, RestoredFoldersComeBackAndTheNextRunDeletesNothing) {
  AddBackup("git");
  const fs::path src = dir / "src-git";
  WriteFile(src / "README", "readme");
  WriteFile(src / ".git" / "HEAD", "ref: refs/heads/main");
  fs::create_directories(src / ".git" / "branches");
  fs::create_directories(src / ".git" / "refs" / "tags");
  fs::permissions(src / ".git" / "refs" / "tags", fs::perms(0700));
  RunBackup(0);
  ASSERT_TRUE(fs::is_directory(dir / "dst-git" / ".git" / "refs" / "tags"));
  fs::remove_all(src / ".git");

  Open();
  SwitchLanguage(true);
  CKvWiederherstellenView* page = Restore();
  ASSERT_NE(page, nullptr);
  page->ChooseSource(1);
  ASSERT_TRUE(WaitListed(page));
  wxListCtrl* list = page->GetFileList();
  long gitRow = -1;
  for (long i = 0; i < list->GetItemCount(); ++i)
    if (Cell(list, i, 0) == CString(L".git/")) gitRow = i;
  ASSERT_GE(gitRow, 0);
  // Selecting the folder's row selects its rows with it.
  wxListEvent selected(wxEVT_LIST_ITEM_SELECTED, list->GetId());
  selected.m_itemIndex = gitRow;
  list->SetItemState(gitRow, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  list->GetEventHandler()->ProcessEvent(selected);
  EXPECT_EQ(list->GetSelectedItemCount(), 5) << "the folder, its file and its three folders";
  wxString question;
  wxTEST_DIALOG(PressRestore(page, IDC_KV_RESTORE_TO_SOURCE), AnswerBox(wxID_YES, &question));
  EXPECT_EQ(FromWx(question).Find(L"Restore 1 file to"), 0) << question;
  for (const char* folder : {".git", ".git/branches", ".git/refs", ".git/refs/tags"}) {
    SCOPED_TRACE(folder);
    ASSERT_TRUE(fs::is_directory(src / folder));
    EXPECT_EQ(fs::status(src / folder).permissions(), fs::status(dir / "dst-git" / folder).permissions());
    EXPECT_EQ(fs::last_write_time(src / folder), fs::last_write_time(dir / "dst-git" / folder));
  }
  EXPECT_EQ(ReadFile(src / ".git" / "HEAD"), "ref: refs/heads/main");

  RunBackup(0);
  const std::vector<velm::RunRecord> runs = History(0);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs.back().deleted, 0);
  EXPECT_TRUE(fs::is_directory(dir / "dst-git" / ".git" / "branches"));
  EXPECT_TRUE(fs::is_directory(dir / "dst-git" / ".git" / "refs" / "tags"));
}

TEST_F(HistoryRestoreInfoPages, AHugeLoopingTargetIsListedOffTheWindowEveryFileARow) {
  AddBackup("gross");
  const fs::path dst = dir / "dst-gross";
  // 100 000 files in 100 folders, a link back to the target and one to the root.
  for (int d = 0; d < 100; ++d) {
    const fs::path folder = dst / ("d" + std::to_string(d));
    fs::create_directories(folder);
    for (int i = 0; i < 1000; ++i) {
      const int fd = ::open((folder / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY, 0644);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
  }
  fs::create_directory_symlink(".", dst / "d0" / "loop");
  fs::create_directory_symlink("/", dst / "root");
  Open();
  SwitchLanguage(true);
  CKvWiederherstellenView* page = Restore();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(WaitListed(page));

  // The window's timers keep their pace while the worker reads: between two
  // ticks the window's thread itself works only briefly. Its own CPU time is
  // measured, not the wall clock, which a loaded machine stretches at will.
  const auto threadCpu = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  };
  wxTimer ticker;
  auto last = threadCpu();
  std::chrono::nanoseconds worst{};
  int ticks = 0;
  ticker.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    const auto now = threadCpu();
    if (page->IsListing()) {
      worst = std::max(worst, now - last);
      ++ticks;
    }
    last = now;
  });
  ticker.Start(20);
  page->ChooseSource(1);
  EXPECT_TRUE(page->IsListing()) << "the listing runs on";
  ASSERT_TRUE(WaitListed(page, seconds(90)));
  ticker.Stop();
  EXPECT_GT(ticks, 3);
  EXPECT_LT(std::chrono::duration_cast<milliseconds>(worst).count(), 400) << "ticks: " << ticks;

  EXPECT_EQ(page->GetFiles().size(), 100100u);
  EXPECT_FALSE(page->GetFilesOutcome().countLimited);
  ASSERT_EQ(page->GetVersions().size(), 1u);
  EXPECT_EQ(Cell(page->GetVersionList(), 0, 1), CString(L"100000"));
  // Every file is a row of the list control, the last one too.
  wxListCtrl* list = page->GetFileList();
  ASSERT_EQ(list->GetItemCount(), 100100);
  list->EnsureVisible(list->GetItemCount() - 1);
  kvgui::Pump(milliseconds(200));
  EXPECT_EQ(Cell(list, list->GetItemCount() - 1, 0), CString(L"d99/f999"));
  EXPECT_EQ(Cell(list, 0, 0), CString(L"d0/"));
  EXPECT_EQ(FromWx(page->GetFilesLabel()->GetLabelText()).Find(L"100,000 files and 100 folders, 0 B"), 0)
      << page->GetFilesLabel()->GetLabelText();
  for (const RestoreFile& f : page->GetFiles()) ASSERT_EQ(f.relPath.find(L"loop"), std::wstring::npos) << f.relPath;
  Shot("restorepage-100000-en");
}

TEST_F(HistoryRestoreInfoPages, InfoSumsUpTheProjectAndItsButtonsReachTheDesktopAndTheFrame) {
  AddBackup("fotos");
  const fs::path help = dir / "help";
  WriteFile(help / "de" / "index.html", "<html></html>");
  WriteFile(help / "de" / "info.htm", "<html></html>");
  g_Options.m_strHilfedatei = W(help);
  Open();
  CKvInfoView* page = Info();
  ASSERT_NE(page, nullptr);
  const CString text = FromWx(page->GetInfoEdit()->GetValue());
  EXPECT_NE(text.Find(L"Projekt: Familienfotos\r\n"), -1) << text;
  EXPECT_NE(text.Find(L"Datei: (noch nicht gespeichert)\r\n"), -1) << text;
  EXPECT_NE(text.Find(L"Sicherungen: 1 (1 aktiv)\r\n"), -1) << text;
  EXPECT_NE(text.Find(CString(L"Status- & Protokollordner: ") + CString(W(dir / "state")) + L"\r\n"), -1) << text;

  std::vector<CString> opened;
  SetDesktopOpener([&](const CString& path) {
    opened.push_back(path);
    return TRUE;
  });
  Press(page->GetButton(IDC_KV_INFO_LOG_FOLDER));
  Press(page->GetButton(IDC_KV_INFO_HELP));
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], CString(W(dir / "state")));
  EXPECT_EQ(opened[1], CString(W(help / "de" / "info.htm")));

  // The about box is the main window's: the page posts its command.
  int about = 0;
  frame->Bind(
      wxEVT_MENU, [&](wxCommandEvent&) { ++about; }, WxIdFromDesign(kInfoAboutCommand));
  Press(page->GetButton(IDC_KV_INFO_ABOUT));
  EXPECT_EQ(about, 0) << "posted, not sent";
  EXPECT_TRUE(kvgui::PumpUntil([&] { return about == 1; }));

  // English, a second backup switched off, and a file name after saving.
  Root()->m_Backups.push_back(Root()->m_Backups[0]);
  Root()->m_Backups[1].pair.enabled = false;
  doc->SetPathName(W(dir / "p.xkvlprj").c_str(), FALSE);
  SwitchLanguage(true);
  doc->UpdateAllViews(nullptr, 0, nullptr);
  kvgui::Pump();
  page = Info();
  ASSERT_NE(page, nullptr);
  const CString english = FromWx(page->GetInfoEdit()->GetValue());
  EXPECT_NE(english.Find(L"Backups: 2 (1 active)\r\n"), -1) << english;
  EXPECT_NE(english.Find(CString(L"File: ") + CString(W(dir / "p.xkvlprj")) + L"\r\n"), -1) << english;
}

TEST_F(HistoryRestoreInfoPages, PagesLook) {
  TwoRunsAroundAChange();
  AddBackup("briefe");
  Open();
  for (const bool english : {false, true}) {
    SwitchLanguage(english);
    const std::string lang = english ? "en" : "de";
    CKvHistorieView* history = History();
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->GetRows().size(), 2u);
    // At the window's own size no heading is cut short (a long one may take
    // two lines), nor the time stamps, results and counts, and the list does
    // not scroll sideways; as wide as the screen no cell is cut either.
    wxListCtrl* runs = history->GetRunList();
    ASSERT_EQ(runs->GetColumnCount(), kHistoryColumnCount);
    const auto columnsTotal = [&](bool everyCell) {
      int total = 0;
      for (int c = 0; c < kHistoryColumnCount; ++c) {
        wxListItem col;
        col.SetMask(wxLIST_MASK_TEXT);
        EXPECT_TRUE(runs->GetColumn(c, col));
        const int width = runs->GetColumnWidth(c);
        total += width;
        const wxString heading = col.GetText();
        const auto fits = [&](const wxString& text) { return width > runs->GetTextExtent(text).x + runs->FromDIP(8); };
        const int blank = heading.Find(' ');
        EXPECT_TRUE(fits(heading) ||
                    (!everyCell && blank != wxNOT_FOUND && fits(heading.Left(static_cast<std::size_t>(blank))) &&
                     fits(heading.Mid(static_cast<std::size_t>(blank) + 1))))
            << lang << " heading " << c;
        const bool mustBeWhole = everyCell || c == 0 || c == kHistoryResultColumn || (c >= 5 && c <= 8);
        for (int row = 0; mustBeWhole && row < runs->GetItemCount(); ++row)
          EXPECT_GT(width, runs->GetTextExtent(runs->GetItemText(row, c)).x + runs->FromDIP(8))
              << lang << " row " << row << " column " << c;
      }
      return total;
    };
    EXPECT_LE(columnsTotal(false), runs->GetClientSize().x) << lang;
    if (kvgui::TestDpi() == 96) {
      // As wide as the screen the texts fit: the columns end at the list's
      // right edge (the result column takes the rest), with room for the
      // vertical scroll bar and no sideways scrolling.
      const wxSize own = frame->GetSize();
      frame->SetSize(wxSize(1600, own.y));
      kvgui::Pump(milliseconds(300));
      const int total = columnsTotal(true);
      EXPECT_LE(total, runs->GetClientSize().x) << lang;
      EXPECT_GE(total, runs->GetClientSize().x - runs->FromDIP(24)) << lang;
      frame->SetSize(own);
      kvgui::Pump(milliseconds(300));
    }
    Shot("historypage-" + lang + "-light");
    ASSERT_TRUE(frame->OnDesignCommand(ID_KV_LOOK_CARBON));
    Shot("historypage-" + lang + "-dark");
    ASSERT_TRUE(frame->OnDesignCommand(ID_KV_LOOK_LIGHT));

    CKvWiederherstellenView* restore = Restore();
    ASSERT_NE(restore, nullptr);
    ASSERT_TRUE(WaitListed(restore));
    EXPECT_EQ(restore->GetFiles().size(), 1u);
    Shot("restorepage-" + lang + "-light");
    ASSERT_TRUE(frame->OnDesignCommand(ID_KV_LOOK_CARBON));
    Shot("restorepage-" + lang + "-dark");
    ASSERT_TRUE(frame->OnDesignCommand(ID_KV_LOOK_LIGHT));
    // The target's current state: a folder's row before its file, the count line above.
    restore->ChooseSource(1);
    ASSERT_TRUE(WaitListed(restore));
    ASSERT_EQ(restore->GetFileList()->GetItemCount(), 3);
    EXPECT_EQ(Cell(restore->GetFileList(), 1, 0), CString(L"sub/"));
    restore->GetFileList()->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    Shot("restorepage-current-" + lang + "-light");
    ASSERT_TRUE(frame->OnDesignCommand(ID_KV_LOOK_CARBON));
    Shot("restorepage-current-" + lang + "-dark");
    ASSERT_TRUE(frame->OnDesignCommand(ID_KV_LOOK_LIGHT));
    restore->ChooseSource(0);
    ASSERT_TRUE(WaitListed(restore));

    CKvInfoView* info = Info();
    ASSERT_NE(info, nullptr);
    Shot("infopage-" + lang + "-light");
    ASSERT_TRUE(frame->OnDesignCommand(ID_KV_LOOK_CARBON));
    Shot("infopage-" + lang + "-dark");
    ASSERT_TRUE(frame->OnDesignCommand(ID_KV_LOOK_LIGHT));
  }
}

// A change of language while a page is shown, at the frame's least size
// where the longer German texts wrap a row: the page is laid out again for
// the new texts, so that each button and label holds its text whole and
// none covers another.
TEST_F(HistoryRestoreInfoPages, ALanguageSwitchLaysTheShownPageOutForItsNewTextsLook) {
  TwoRunsAroundAChange();
  Open();
  frame->SetSize(frame->GetMinSize());
  kvgui::Pump(milliseconds(300));
  const struct {
    const char* page;
    std::function<CKvBaseView*()> show;
    std::function<wxButton*(UINT)> button;
    std::vector<UINT> ids;
    std::vector<std::pair<UINT, UINT>> labels;  // and the field each stands before
  } pages[] = {
      {"history",
       [&] { return History(); },
       [&](UINT id) { return History()->GetButton(id); },
       {IDC_KV_HISTORY_REFRESH, IDC_KV_HISTORY_EXPORT},
       {{IDC_KV_HISTORY_BACKUP_LABEL, IDC_KV_HISTORY_BACKUP}}},
      {"restore",
       [&] { return Restore(); },
       [&](UINT id) { return Restore()->GetButton(id); },
       {IDC_KV_RESTORE_REFRESH, IDC_KV_RESTORE_TO_SOURCE, IDC_KV_RESTORE_TO_FOLDER},
       {{IDC_KV_RESTORE_BACKUP_LABEL, IDC_KV_RESTORE_BACKUP}, {IDC_KV_RESTORE_SHOW_LABEL, IDC_KV_RESTORE_SOURCE}}},
      {"info",
       [&] { return Info(); },
       [&](UINT id) { return Info()->GetButton(id); },
       {IDC_KV_INFO_LOG_FOLDER, IDC_KV_INFO_HELP, IDC_KV_INFO_ABOUT},
       {}},
  };
  for (const auto& p : pages) {
    // First laid out in English, so that the German texts come as a change.
    SwitchLanguage(true);
    for (const bool english : {true, false}) {
      const std::string what = std::string(p.page) + (english ? ", en" : ", de");
      ASSERT_NE(p.show(), nullptr) << what;
      SwitchLanguage(english);
      std::vector<wxRect> rects;
      for (UINT id : p.ids) {
        wxButton* b = p.button(id);
        ASSERT_NE(b, nullptr) << what << " " << id;
        EXPECT_GE(b->GetSize().x, b->GetBestSize().x) << what << ": " << b->GetLabel();
        EXPECT_GE(b->GetSize().y, b->GetBestSize().y) << what << ": " << b->GetLabel();
        rects.push_back(b->GetRect());
      }
      for (std::size_t i = 0; i < rects.size(); ++i)
        for (std::size_t j = i + 1; j < rects.size(); ++j)
          EXPECT_FALSE(rects[i].Intersects(rects[j])) << what << ": " << p.ids[i] << " and " << p.ids[j];
      // "Show:" became "Anzeigen:": the label's new text ends before its field.
      for (const auto& [labelId, fieldId] : p.labels) {
        wxWindow* label = p.show()->GetSafeHwnd()->FindWindow(WxIdFromDesign(labelId));
        wxWindow* field = p.show()->GetSafeHwnd()->FindWindow(WxIdFromDesign(fieldId));
        ASSERT_NE(label, nullptr) << what << " " << labelId;
        ASSERT_NE(field, nullptr) << what << " " << fieldId;
        EXPECT_LE(label->GetPosition().x + label->GetTextExtent(label->GetLabel()).x, field->GetPosition().x)
            << what << ": \"" << label->GetLabel() << "\" runs under its field";
      }
    }
  }
}

// Both lists of the restore page in both languages, light and dark: no
// heading and no cell but a path is cut, the path columns take the rest so
// that the columns end at the lists' right edges, also when the window is
// narrower and with the other kind of rows; and on the screen a size and
// the text after it stand apart.
TEST_F(HistoryRestoreInfoPages, RestoreListsUseTheirWidthLook) {
  TwoRunsAroundAChange();
  Open();
  const int dpi = static_cast<int>(kvgui::TestDpi());
  for (const bool english : {false, true}) {
    SwitchLanguage(english);
    CKvWiederherstellenView* restore = Restore();
    ASSERT_NE(restore, nullptr);
    restore->ChooseSource(0);
    ASSERT_TRUE(WaitListed(restore));
    wxListCtrl* versions = restore->GetVersionList();
    wxListCtrl* files = restore->GetFileList();
    ASSERT_EQ(versions->GetItemCount(), 1);
    ASSERT_EQ(files->GetItemCount(), 1);
    const std::string lang = english ? "en" : "de";
    kvgui::ExpectListFillsItsWidth(versions, 3, lang + " versions");
    kvgui::ExpectListFillsItsWidth(files, 0, lang + " files");
    for (const bool dark : {false, true}) {
      if (dark) {
        ASSERT_TRUE(frame->OnDesignCommand(ID_KV_LOOK_CARBON));
      }
      kvgui::Pump(milliseconds(400));
      const wxImage shot = kvgui::ShotImage("restorelists-" + lang + (dark ? "-dark" : "-light"));
      struct Gap {
        wxListCtrl* list;
        int after;  // the right-aligned size column
        const char* what;
      };
      for (const Gap& g : {Gap{versions, 2, "size and path"}, Gap{files, 1, "size and time"}}) {
        wxRect row;
        ASSERT_TRUE(g.list->GetItemRect(0, row));
        wxWindow* heading = kvgui::ListHeadingRow(g.list);
        ASSERT_NE(heading, nullptr);
        const int cells = kvgui::InkGapAfterColumn(shot, g.list, kvgui::ListRowsWindow(g.list), 0, row.height, g.after);
        const int headings = kvgui::InkGapAfterColumn(shot, g.list, heading, 0, heading->GetSize().y, g.after);
        EXPECT_GE(cells, MulDiv(14, dpi, 96)) << lang << " " << g.what << (dark ? " dark" : " light");
        EXPECT_GE(headings, MulDiv(14, dpi, 96)) << lang << " headings of " << g.what << (dark ? " dark" : "");
      }
      if (dark) {
        ASSERT_TRUE(frame->OnDesignCommand(ID_KV_LOOK_LIGHT));
      }
    }
    // Narrower, the path columns give way and the rest stays whole.
    const wxSize own = frame->GetSize();
    const int before = versions->GetColumnWidth(3);
    frame->SetSize(wxSize(own.x - MulDiv(200, dpi, 96), own.y));
    kvgui::Pump(milliseconds(300));
    EXPECT_LT(versions->GetColumnWidth(3), before) << lang;
    kvgui::ExpectListFillsItsWidth(versions, 3, lang + " versions, narrower");
    kvgui::ExpectListFillsItsWidth(files, 0, lang + " files, narrower");
    frame->SetSize(own);
    kvgui::Pump(milliseconds(300));
    // The current state's one row has a long name.
    restore->ChooseSource(1);
    ASSERT_TRUE(WaitListed(restore));
    ASSERT_EQ(versions->GetItemCount(), 1);
    kvgui::ExpectListFillsItsWidth(versions, 3, lang + " current state");
    kvgui::ExpectListFillsItsWidth(files, 0, lang + " current state's files");
  }
}

}  // namespace
