// The definitions page as the program shows it: inside the main frame with a
// real project document and the real engine on temporary folders. The
// editor writes what is typed into the project (a daily time, a ZIP target
// from the save dialog), the file keeps it, the commands act on the right
// backup, a running backup locks its editor and keeps its check box, and the
// page's looks collapsed and expanded in both languages.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/listctrl.h>
#include <wx/statbox.h>
#include <wx/msgdlg.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "GuiTestSupport.h"
#include "ProjectWindowFixture.h"
#include "ScreenProbe.h"
#include "ThreeLooks.h"
#include "app/MainFrame.h"
#include "app/Options.h"
#include "app/Themes.h"
#include "framework/ui/HeaderLayout.h"
#include "app/ShellGlobals.h"
#include "engine/BackupService.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/ProjektRoot.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/ProjectTree.h"
#include "framework/ui/TreeFormView.h"
#include "framework/ui/WinApp.h"
#include "framework/ui/WxServices.h"
#include "framework/ui/WxText.h"
#include "framework/util/JobList.h"
#include "framework/util/LangText.h"
#include "framework/util/UiThread.h"
#include "pages/BackupCompareDlg.h"
#include "pages/BackupDefaultsDlg.h"
#include "pages/BackupExcludesDlg.h"
#include "pages/BackupTextDlg.h"
#include "pages/BackupWizardDlg.h"
#include "pages/DefinitionView.h"
#include "platform/os/Encoding.h"
#include "resources/ActiveResourceModule.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

using kvwindow::WriteFile;

class DefinitionPageWindow : public kvwindow::ProjectWindow {
 protected:
  DefinitionPageWindow() : ProjectWindow("kv-definitions-") {}
  void ResetGlobals() override {
    g_nPendingDefinitionIndex = -1;
    g_bPendingDefinitionCreate = false;
  }

  std::vector<velm::BackupJob>& Jobs() { return doc->GetProjektRoot()->m_Backups; }

  void Open() {
    ASSERT_NO_FATAL_FAILURE(CreateMainFrame());
    frame->SetSize(frame->FromDIP(wxSize(1100, 900)));
    ShowMainFrame();
    ASSERT_TRUE(kvgui::PumpUntil([&] { return Form() != nullptr; }));
    frame->SelectNavigationPage(1);
    ASSERT_TRUE(kvgui::PumpUntil([&] { return Page() != nullptr; }));
    kvgui::Pump(milliseconds(200));
  }

  CKvDefinitionView* Page() const { return dynamic_cast<CKvDefinitionView*>(Form()); }
  template <class T>
  T* Ctl(UINT id) const {
    return dynamic_cast<T*>(Page()->GetControl(id));
  }
  bool Enabled(UINT id) const { return Page()->GetControl(id)->IsEnabled(); }

  void Press(UINT id) {
    wxButton* b = Ctl<wxButton>(id);
    ASSERT_NE(b, nullptr) << id;
    ASSERT_TRUE(b->IsEnabled()) << id;
    wxCommandEvent e(wxEVT_BUTTON, b->GetId());
    e.SetEventObject(b);
    b->GetEventHandler()->ProcessEvent(e);
  }
  // Typing into an edit: the toolkit sends its change event. A folder or
  // pattern field is finished with Enter, as the user does.
  void Type(UINT id, const wxString& text) {
    wxTextCtrl* t = Ctl<wxTextCtrl>(id);
    ASSERT_NE(t, nullptr) << id;
    ASSERT_TRUE(t->IsEnabled()) << id;
    t->SetValue(text);
    if (id == IDC_KV_DEF_SOURCE || id == IDC_KV_DEF_TARGET || id == IDC_KV_DEF_EXCLUDES || id == IDC_KV_DEF_INCLUDES) {
      wxCommandEvent e(wxEVT_TEXT_ENTER, t->GetId());
      e.SetEventObject(t);
      t->GetEventHandler()->ProcessEvent(e);
    }
  }
  void Choose(UINT id, int index) {
    wxChoice* c = Ctl<wxChoice>(id);
    ASSERT_NE(c, nullptr) << id;
    ASSERT_TRUE(c->IsEnabled()) << id;
    c->SetSelection(index);
    wxCommandEvent e(wxEVT_CHOICE, c->GetId());
    e.SetEventObject(c);
    e.SetInt(index);
    c->GetEventHandler()->ProcessEvent(e);
  }
  void Tick(UINT id, bool on) {
    wxCheckBox* c = Ctl<wxCheckBox>(id);
    ASSERT_NE(c, nullptr) << id;
    ASSERT_TRUE(c->IsEnabled()) << id;
    c->SetValue(on);
    wxCommandEvent e(wxEVT_CHECKBOX, c->GetId());
    e.SetEventObject(c);
    e.SetInt(on ? 1 : 0);
    c->GetEventHandler()->ProcessEvent(e);
  }
  // A click on a row's check box as the list reports it: the box changes,
  // then the list tells its owner.
  void ClickRowCheck(int row) {
    wxListCtrl* list = Page()->GetList();
    const bool now = !list->IsItemChecked(row);
    list->CheckItem(row, now);
  }

  void SwitchLanguage(bool english) {
    ASSERT_TRUE(frame->OnDesignCommand(english ? ID_KV_LANGUAGE_ENGLISH : ID_KV_LANGUAGE_GERMAN));
    ASSERT_EQ(IsGermanUI() == FALSE, english);
    kvgui::Pump(milliseconds(300));
    ASSERT_TRUE(kvgui::PumpUntil([&] { return Page() != nullptr; }));
  }

  std::string Shot(const std::string& name) {
    kvgui::Pump(milliseconds(600));
    const std::string path = kvgui::TakeScreenshot(name);
    EXPECT_FALSE(path.empty()) << name;
    return path;
  }
};

// Runs fn while a timer in the dialog's loop waits for a window with this
// title and types the keys into it (xdotool arguments).
bool AnswerWindow(const std::string& title, const std::string& keys, const std::function<void()>& fn) {
  wxTimer timer;
  bool typed = false;
  int ticks = 0;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (typed || ++ticks > 75) return;
    const std::string find = "xdotool search --onlyvisible --name '^" + title + "$' >/dev/null 2>&1";
    if (std::system(find.c_str()) != 0) return;
    typed = true;
    std::system("sleep 0.3");
    const std::string cmd = "xdotool " + keys;
    std::system(cmd.c_str());
  });
  timer.Start(200);
  fn();
  timer.Stop();
  return typed;
}

// The backup dialog of this class that is up, or null.
template <class T>
T* ShownDialog() {
  for (wxWindow* w : wxTopLevelWindows) {
    auto* d = dynamic_cast<wxDialog*>(w);
    if (!d || !d->IsShown()) continue;
    if (auto* dlg = dynamic_cast<T*>(CWnd::FromHandlePermanent(d))) return dlg;
  }
  return nullptr;
}

// Runs open (which shows a modal dialog of class T) and, from the dialog's
// loop once it is up, script; unless the script ended the dialog itself
// (bEnds), it is cancelled. Whether the dialog came up.
template <class T>
bool WithDialog(const std::function<void()>& open, const std::function<void(T&)>& script, bool bEnds = false) {
  bool ran = false;
  wxTimer t;
  t.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (ran) return;
    T* dlg = ShownDialog<T>();
    if (!dlg) return;
    ran = true;
    script(*dlg);
    if (!bEnds && ShownDialog<T>()) dlg->OnCancel();
  });
  t.Start(100);
  open();
  t.Stop();
  return ran;
}

void ClickIn(CBackupDialogBase& dlg, UINT id) {
  wxWindow* b = dlg.FindControl(id);
  ASSERT_NE(b, nullptr) << id;
  ASSERT_TRUE(b->IsEnabled()) << id;
  wxCommandEvent e(wxEVT_BUTTON, b->GetId());
  e.SetEventObject(b);
  b->GetEventHandler()->ProcessEvent(e);
  kvgui::Pump(milliseconds(30));
}

TEST_F(DefinitionPageWindow, NewBackupRunsTheWizardAndAppendsWhatItBuilt) {
  fs::create_directories(dir / "Dokumente");
  fs::create_directories(dir / "Ziel");
  doc->GetProjektRoot()->m_DefaultOptions.deleteExtra = false;
  Open();
  SwitchLanguage(true);
  doc->SetModifiedFlag(FALSE);
  const bool shown = WithDialog<CBackupWizardDlg>(
      [&] { Press(IDC_KV_DEF_NEW); },
      [&](CBackupWizardDlg& dlg) {
        dlg.Ctrl<wxTextCtrl>(IDC_WIZ_SOURCE)->SetValue(wxString((dir / "Dokumente").string()));
        ClickIn(dlg, IDC_WIZ_NEXT);
        dlg.Ctrl<wxTextCtrl>(IDC_WIZ_TARGET)->SetValue(wxString((dir / "Ziel").string()));
        ClickIn(dlg, IDC_WIZ_NEXT);
        ClickIn(dlg, IDC_WIZ_NEXT);
        ASSERT_EQ(dlg.GetStep(), 3);
        ClickIn(dlg, IDC_WIZ_NEXT);
      },
      true);
  ASSERT_TRUE(shown);
  ASSERT_EQ(Jobs().size(), 1u);
  EXPECT_TRUE(doc->IsModified());
  EXPECT_EQ(Page()->GetSelected(), 0);
  const std::vector<CString> want = {L"Backup 1",
                                     CString(kv::os::BytesToWide((dir / "Dokumente").string())),
                                     CString(kv::os::BytesToWide((dir / "Ziel").string())),
                                     L"Mirror",
                                     L"Continuous",
                                     L"No",
                                     L"OK"};
  for (int c = 1; c < 8; ++c) EXPECT_EQ(Page()->GetCellText(0, c), want[static_cast<std::size_t>(c - 1)]) << c;
  EXPECT_TRUE(Page()->IsRowChecked(0));
  EXPECT_EQ(wxWindow::FindFocus(), Page()->GetControl(IDC_KV_DEF_NAME)) << "the name is ready to be typed over";
  EXPECT_EQ(velm::GetBackupService().GetJobs().size(), 1u) << "the engine got the new backup";
  // Cancelled, the wizard adds nothing.
  EXPECT_TRUE(WithDialog<CBackupWizardDlg>([&] { Press(IDC_KV_DEF_NEW); }, [](CBackupWizardDlg&) {}));
  EXPECT_EQ(Jobs().size(), 1u);
}

TEST_F(DefinitionPageWindow, ThePendingCreateOfTheStartPageOpensTheWizard) {
  AddBackup("a", {{"a.txt", "a"}});
  Open();
  frame->SelectNavigationPage(0);
  ASSERT_TRUE(kvgui::PumpUntil([&] { return Page() == nullptr; }));
  g_bPendingDefinitionCreate = true;
  const bool shown = WithDialog<CBackupWizardDlg>(
      [&] {
        frame->SelectNavigationPage(1);
        kvgui::PumpUntil([&] { return Page() != nullptr; });
        // The wizard opens after the page's set-up and is answered meanwhile.
        kvgui::Pump(milliseconds(800));
      },
      [](CBackupWizardDlg&) {});
  EXPECT_TRUE(shown);
  EXPECT_FALSE(g_bPendingDefinitionCreate);
  EXPECT_EQ(Jobs().size(), 1u) << "cancelled: the list is unchanged";
}

TEST_F(DefinitionPageWindow, DefaultOptionsAndTheTextDialogWriteThroughTheList) {
  velm::BackupJob& own = AddBackup("Eigen", {{"a.txt", "a"}});
  own.pair.deleteMode = velm::DeleteMode::Recycle;
  velm::BackupJob& zip = AddBackup("Archiv", {{"b.txt", "b"}});
  zip.pair.archiveToZip = true;
  zip.pair.zipPassword = L"geheim";
  zip.pair.saveZipPassword = true;
  zip.pair.zipLevel = 9;
  zip.pair.excludes = L"\"My Docs\"; *.tmp";
  zip.name = L"Archiv  ";
  AddBackup("Standard", {{"c.txt", "c"}});
  doc->GetProjektRoot()->m_DefaultOptions.deleteExtra = false;
  Open();
  SwitchLanguage(true);
  EXPECT_EQ(Page()->GetCellText(2, 6), CString(L"No"));
  ASSERT_TRUE(WithDialog<CBackupDefaultsDlg>([&] { Press(IDC_KV_DEF_DEFAULTS); },
                                             [](CBackupDefaultsDlg& dlg) {
                                               dlg.Ctrl<wxCheckBox>(IDC_DEF_DELETE_EXTRA)->SetValue(true);
                                               dlg.Ctrl<wxChoice>(IDC_DEF_DELETE_MODE)->SetSelection(2);
                                               ClickIn(dlg, IDOK);
                                             },
                                             true));
  EXPECT_TRUE(doc->GetProjektRoot()->m_DefaultOptions.deleteExtra);
  EXPECT_EQ(Page()->GetCellText(2, 6), CString(L"Versions")) << "no override: the defaults apply";
  EXPECT_EQ(Page()->GetCellText(0, 6), CString(L"Recycle bin")) << "its own delete mode stays";
  EXPECT_EQ(velm::GetBackupService().GetDefaults().deleteMode, velm::DeleteMode::Versions);

  // An unchanged apply of the text keeps every name, override and ZIP setting.
  const std::vector<velm::BackupJob> before = Jobs();
  Page()->Select(2);
  ASSERT_TRUE(WithDialog<CBackupTextDlg>([&] { Press(IDC_KV_DEF_EDIT_TEXT); },
                                         [](CBackupTextDlg& dlg) { ClickIn(dlg, IDOK); }, true));
  ASSERT_EQ(Jobs().size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(Jobs()[i].name, before[i].name) << i;
    EXPECT_TRUE(Jobs()[i].pair == before[i].pair) << i;
  }
  EXPECT_EQ(Page()->GetSelected(), 0);
  EXPECT_EQ(Page()->GetCellText(1, 4), CString(L"ZIP (Pwd)"));
}

TEST_F(DefinitionPageWindow, EmptyProjectShowsAnEmptyDisabledEditor) {
  Open();
  EXPECT_EQ(Page()->GetList()->GetItemCount(), 0);
  EXPECT_EQ(Page()->GetSelected(), -1);
  for (UINT id : {IDC_KV_DEF_NAME, IDC_KV_DEF_SOURCE, IDC_KV_DEF_TARGET, IDC_KV_DEF_SCHEDULE, IDC_KV_DEF_VALUE,
                  IDC_KV_DEF_DUPLICATE, IDC_KV_DEF_DELETE, IDC_KV_DEF_PREVIEW})
    EXPECT_FALSE(Enabled(id)) << id;
  for (UINT id : {IDC_KV_DEF_NEW, IDC_KV_DEF_DEFAULTS, IDC_KV_DEF_EDIT_TEXT}) EXPECT_TRUE(Enabled(id)) << id;
  EXPECT_EQ(Ctl<wxChoice>(IDC_KV_DEF_ZIP_LEVEL)->GetSelection(), 2);
  EXPECT_TRUE(Page()->GetWarningText().IsEmpty());
  EXPECT_TRUE(Page()->IsPollTimerRunning());
}

TEST_F(DefinitionPageWindow, DailyTimeAndZipTargetFromTheSaveDialog) {
  AddBackup("Fotos", {{"a.jpg", "a"}});
  Open();
  SwitchLanguage(true);
  ASSERT_EQ(Page()->GetSelected(), 0);
  EXPECT_EQ(Page()->GetCellText(0, 4), CString(L"Mirror"));
  EXPECT_EQ(Page()->GetCellText(0, 5), CString(L"Continuous"));
  // The kind alone, then the time as typed.
  Choose(IDC_KV_DEF_SCHEDULE, 3);
  EXPECT_EQ(Jobs()[0].pair.run, std::optional<velm::Schedule>(velm::Schedule::Daily));
  EXPECT_FALSE(Jobs()[0].pair.dailyMinute.has_value()) << "the shown default is no override";
  EXPECT_TRUE(Enabled(IDC_KV_DEF_VALUE));
  Type(IDC_KV_DEF_VALUE, L"21:30");
  EXPECT_EQ(Jobs()[0].pair.dailyMinute, std::optional<int>(21 * 60 + 30));
  EXPECT_EQ(Page()->GetCellText(0, 5), CString(L"Daily 21:30"));
  EXPECT_TRUE(doc->IsModified());
  // An unusable time changes nothing and says why.
  Type(IDC_KV_DEF_VALUE, L"25:00");
  EXPECT_EQ(Jobs()[0].pair.dailyMinute, std::optional<int>(21 * 60 + 30));
  EXPECT_NE(Page()->GetWarningText().Find(L"HH:MM"), -1) << Page()->GetWarningText().GetString();
  Type(IDC_KV_DEF_VALUE, L"21:30");

  // ZIP output: the target picker becomes the save dialog for an archive.
  Press(IDC_KV_DEF_TOGGLE_ADVANCED);
  ASSERT_TRUE(Page()->IsAdvancedShown());
  Tick(IDC_KV_DEF_ZIP, true);
  ASSERT_TRUE(Jobs()[0].pair.archiveToZip);
  for (UINT id :
       {IDC_KV_DEF_MODE, IDC_KV_DEF_CONFLICT, IDC_KV_DEF_DELETE_EXTRA, IDC_KV_DEF_DELETE_MODE, IDC_KV_DEF_PREVIEW})
    EXPECT_FALSE(Enabled(id)) << id;
  for (UINT id :
       {IDC_KV_DEF_ZIP_LEVEL, IDC_KV_DEF_ZIP_PASSWORD, IDC_KV_DEF_ZIP_SAVE_PASSWORD, IDC_KV_DEF_ZIP_TIMESTAMP})
    EXPECT_TRUE(Enabled(id)) << id;
  Type(IDC_KV_DEF_TARGET, L"");
  const std::string archive = (dir / "Archiv").string();
  EXPECT_TRUE(AnswerWindow("Save ZIP archive as",
                           "key ctrl+a && xdotool type --delay 30 '" + archive + "' && sleep 0.3 && xdotool key Return",
                           [&] { Press(IDC_KV_DEF_PICK_TARGET); }));
  EXPECT_EQ(kv::os::WideToBytes(Jobs()[0].pair.dst), archive + ".zip") << "the archive's extension is added";
  EXPECT_EQ(Page()->GetCellText(0, 3), CString(kv::os::BytesToWide(archive + ".zip")));
  EXPECT_EQ(Page()->GetCellText(0, 4), CString(L"ZIP"));
  EXPECT_EQ(Page()->GetCellText(0, 5), CString(L"Daily 21:30"));
  Type(IDC_KV_DEF_ZIP_PASSWORD, L"geheim");
  EXPECT_EQ(Page()->GetCellText(0, 4), CString(L"ZIP (Pwd)"));
  // The format's traditional encryption is weak, and the field says so.
  EXPECT_NE(
      Page()->GetControl(IDC_KV_DEF_ZIP_PASSWORD)->GetToolTipText().Find(L"keeps out the curious, not an attacker"),
      wxNOT_FOUND);
  EXPECT_NE(Page()->GetSummaryText().Find(L"ZIP Archive"), -1);
}

TEST_F(DefinitionPageWindow, ANonNumericIntervalIsRefusedWithTheMessage) {
  velm::BackupJob& job = AddBackup("Texte", {{"a.txt", "a"}});
  job.pair.run = velm::Schedule::Interval;
  job.pair.intervalMin = 45;
  Open();
  SwitchLanguage(true);
  EXPECT_EQ(FromWx(Ctl<wxTextCtrl>(IDC_KV_DEF_VALUE)->GetValue()), CString(L"45"));
  Type(IDC_KV_DEF_VALUE, L"zehn");
  EXPECT_EQ(Jobs()[0].pair.intervalMin, std::optional<int>(45));
  EXPECT_NE(Page()->GetWarningText().Find(L"whole number of minutes"), -1);
  Type(IDC_KV_DEF_VALUE, L"10");
  EXPECT_EQ(Jobs()[0].pair.intervalMin, std::optional<int>(10));
  EXPECT_EQ(Page()->GetWarningText().Find(L"whole number of minutes"), -1);
  EXPECT_EQ(Page()->GetCellText(0, 5), CString(L"Every 10 min"));
}

TEST_F(DefinitionPageWindow, SavedAsXmlAndReopenedTheListIsEqualFieldByField) {
  AddBackup("Fotos", {{"a.jpg", "a"}});
  AddBackup("Texte", {{"b.txt", "b"}});
  Open();
  SwitchLanguage(true);
  // Values typed into the editor, each kind of field once.
  Page()->Select(1);
  Type(IDC_KV_DEF_NAME, L"Texte  nach NAS ");
  Press(IDC_KV_DEF_TOGGLE_ADVANCED);
  Choose(IDC_KV_DEF_MODE, 3);
  Choose(IDC_KV_DEF_CONFLICT, 3);
  Choose(IDC_KV_DEF_SPEED, 1);
  Type(IDC_KV_DEF_EXCLUDES, L"\"My Docs\"; *.tmp");
  Type(IDC_KV_DEF_INCLUDES, L"*.docx; *.xlsx");
  Choose(IDC_KV_DEF_SCHEDULE, 2);
  Type(IDC_KV_DEF_VALUE, L"15");
  Page()->Select(0);
  Choose(IDC_KV_DEF_DELETE_EXTRA, 1);
  Choose(IDC_KV_DEF_DELETE_MODE, 3);
  Tick(IDC_KV_DEF_ZIP, true);
  Choose(IDC_KV_DEF_ZIP_LEVEL, 3);
  Type(IDC_KV_DEF_ZIP_PASSWORD, L" pw ");
  // No keyring answers on the test's display: the password goes into the
  // file only once the user agrees to it.
  wxTEST_DIALOG(Tick(IDC_KV_DEF_ZIP_SAVE_PASSWORD, true), wxExpectModal<wxMessageDialog>(wxID_YES));
  Tick(IDC_KV_DEF_ZIP_TIMESTAMP, true);
  ClickRowCheck(1);
  ASSERT_FALSE(Jobs()[1].pair.enabled);
  const std::vector<velm::BackupJob> before = Jobs();
  std::vector<std::vector<CString>> cells(2);
  for (int r = 0; r < 2; ++r)
    for (int c = 1; c < 8; ++c) cells[r].push_back(Page()->GetCellText(r, c));

  const fs::path file = dir / "projekt.xkvlprj";
  ASSERT_TRUE(doc->OnSaveDocument(CString(kv::os::BytesToWide(file.string()))));
  CProjektDokument reopened;
  ASSERT_TRUE(reopened.OnOpenDocument(CString(kv::os::BytesToWide(file.string()))));
  const std::vector<velm::BackupJob>& after = reopened.GetProjektRoot()->m_Backups;
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i].name, before[i].name) << i;
    const velm::MirrorPair &a = after[i].pair, &b = before[i].pair;
    EXPECT_EQ(a.src, b.src) << i;
    EXPECT_EQ(a.dst, b.dst) << i;
    EXPECT_EQ(a.enabled, b.enabled) << i;
    EXPECT_EQ(a.mode, b.mode) << i;
    EXPECT_EQ(a.conflict, b.conflict) << i;
    EXPECT_EQ(a.run, b.run) << i;
    EXPECT_EQ(a.intervalMin, b.intervalMin) << i;
    EXPECT_EQ(a.dailyMinute, b.dailyMinute) << i;
    EXPECT_EQ(a.deleteExtra, b.deleteExtra) << i;
    EXPECT_EQ(a.deleteMode, b.deleteMode) << i;
    EXPECT_EQ(a.speed, b.speed) << i;
    EXPECT_EQ(a.excludes, b.excludes) << i;
    EXPECT_EQ(a.includes, b.includes) << i;
    EXPECT_EQ(a.archiveToZip, b.archiveToZip) << i;
    EXPECT_EQ(a.zipLevel, b.zipLevel) << i;
    EXPECT_EQ(a.zipPassword, b.zipPassword) << i;
    EXPECT_EQ(a.saveZipPassword, b.saveZipPassword) << i;
    EXPECT_EQ(a.zipTimestamp, b.zipTimestamp) << i;
    EXPECT_TRUE(a == b) << i;
  }
  EXPECT_EQ(before[1].name, CString(L"Texte  nach NAS "));
  EXPECT_EQ(before[1].pair.excludes, std::optional<std::wstring>(L"\"My Docs\"; *.tmp"));
  EXPECT_EQ(before[0].pair.zipPassword, L" pw ");
  // The reopened project shows the same rows.
  frame->Close(true);
  kvgui::Pump();
  frame = nullptr;
  doc->GetProjektRoot()->m_Backups = after;
  Open();
  for (int r = 0; r < 2; ++r)
    for (int c = 1; c < 8; ++c) EXPECT_EQ(Page()->GetCellText(r, c), cells[r][c - 1]) << r << "," << c;
  EXPECT_FALSE(Page()->IsRowChecked(1));
}

// Folders typed into one another are not stored, and the line says so; an
// emptied name gives the numbered default, never a nameless backup.
TEST_F(DefinitionPageWindow, TheEditorRefusesNestedFoldersAndNamesAnEmptyName) {
  velm::BackupJob& job = AddBackup("Fotos", {{"a.jpg", "a"}});
  const std::wstring src = job.pair.src, dst = job.pair.dst;
  Open();
  Page()->Select(0);
  for (const std::wstring& nested : {src, src + L"/Sicherung", src.substr(0, src.rfind(L'/'))}) {
    SCOPED_TRACE(kv::os::WideToBytes(nested));
    Type(IDC_KV_DEF_TARGET, ToWx(CString(nested)));
    EXPECT_EQ(Jobs()[0].pair.dst, dst) << "the stored target stays";
    EXPECT_EQ(Page()->GetCellText(0, 3), CString(dst)) << "and so does the list's";
    EXPECT_EQ(Page()->GetWarningText().Find(L"\u26A0 Hinweis: Ordner nicht \u00FCbernommen: Quelle und Ziel"), 0)
        << Page()->GetWarningText().GetString();
  }
  Type(IDC_KV_DEF_TARGET, ToWx(CString(dst + L"-neu")));
  EXPECT_EQ(Jobs()[0].pair.dst, dst + L"-neu");
  EXPECT_EQ(Page()->GetWarningText().Find(L"nicht \u00FCbernommen"), -1);

  Type(IDC_KV_DEF_NAME, wxString());
  EXPECT_EQ(Jobs()[0].name, CString(L"Sicherung 1"));
  EXPECT_EQ(Page()->GetCellText(0, 1), CString(L"Sicherung 1"));
  Type(IDC_KV_DEF_NAME, L"Urlaub");
  EXPECT_EQ(Jobs()[0].name, CString(L"Urlaub"));
}

// A folder typed key by key with the engine on and the backup running
// continuously: every prefix of the path is another folder ("/tmp/z" on the
// way to "/tmp/ziel-neu"), and a mirror into an existing one would remove its
// files. No prefix reaches the project or the engine; the whole path does
// once the field is left, by the focus going elsewhere or by Enter. The
// pattern fields likewise ("*" on the way to "*.jpg" takes every file).
TEST_F(DefinitionPageWindow, AFolderTypedKeyByKeyIsTakenOnlyWhenItsFieldIsLeft) {
  velm::BackupJob& job = AddBackup("Fotos", {{"a.jpg", "a"}});
  job.pair.run = velm::Schedule::Continuous;
  job.pair.deleteExtra = true;
  job.pair.deleteMode = velm::DeleteMode::Permanent;
  // A folder of the user's that a prefix of the typed target names.
  WriteFile(dir / "z" / "behalten.txt", "meins");
  WriteFile(dir / "quelle-neu" / "b.jpg", "b");
  Open();
  Page()->Select(0);
  Press(IDC_KV_DEF_TOGGLE_ADVANCED);
  velm::BackupService& engine = velm::GetBackupService();
  engine.SetJobs(Jobs(), doc->GetProjektRoot()->m_DefaultOptions);
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(kvgui::PumpUntil([&] { return fs::exists(dir / "dst-Fotos" / "a.jpg"); }))
      << "the engine runs the backup";
  doc->SetModifiedFlag(FALSE);

  const auto folder = [](const velm::MirrorPair& p, UINT id) {
    return kv::os::WideToBytes(id == IDC_KV_DEF_TARGET   ? p.dst
                               : id == IDC_KV_DEF_SOURCE ? p.src
                                                         : p.includes.value_or(L""));
  };
  struct Case {
    UINT field;
    std::string text;
    bool byEnter;        // else Tab moves the focus on
    fs::path madeByRun;  // once the whole text is taken; empty: nothing to see
  };
  const Case cases[] = {
      {IDC_KV_DEF_TARGET, (dir / "ziel-neu").string(), false, dir / "ziel-neu" / "a.jpg"},
      {IDC_KV_DEF_SOURCE, (dir / "quelle-neu").string(), true, dir / "ziel-neu" / "b.jpg"},
      {IDC_KV_DEF_INCLUDES, "*.jpg", false, {}},
  };
  wxUIActionSimulator sim;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    wxTextCtrl* field = Ctl<wxTextCtrl>(c.field);
    ASSERT_NE(field, nullptr);
    // A running backup locks its editor: the run of the last case ends first.
    ASSERT_TRUE(kvgui::PumpUntil([&] {
      const auto st = engine.Engine().GetStatus();
      return st.size() == 1 && st[0].activity == velm::PairActivity::Idle && !Page()->IsLocked() && field->IsEnabled();
    }));
    const velm::MirrorPair before = Jobs()[0].pair;
    // The X focus follows the pointer without a window manager: a click on
    // a label gives the window the keys, the field gets the focus.
    frame->Raise();
    const wxRect r = Page()->GetControl(IDC_KV_DEF_LABEL_NAME)->GetScreenRect();
    sim.MouseMove(r.GetLeft() + r.GetWidth() / 2, r.GetTop() + r.GetHeight() / 2);
    kvgui::Pump(milliseconds(50));
    sim.MouseClick();
    kvgui::Pump(milliseconds(150));
    field->SetFocus();
    ASSERT_TRUE(kvgui::PumpUntil([&] { return field->HasFocus(); })) << "the field did not get the focus";
    // The keys type over the last name of a folder, so that every prefix
    // stays inside the test's folder.
    const std::size_t head = c.field == IDC_KV_DEF_INCLUDES ? 0 : dir.string().size() + 1;
    ASSERT_EQ(field->GetValue().utf8_string().substr(0, head), c.text.substr(0, head));
    field->SetSelection(static_cast<long>(head), -1);
    // The prefixes that name no folder yet: none may be made.
    std::vector<fs::path> absent;
    if (c.field != IDC_KV_DEF_INCLUDES)
      for (std::size_t n = head + 1; n < c.text.size(); ++n)
        if (!fs::exists(c.text.substr(0, n))) absent.emplace_back(c.text.substr(0, n));
    for (std::size_t i = head; i < c.text.size(); ++i) {
      sim.Text(c.text.substr(i, 1).c_str());
      const std::string want = c.text.substr(0, i + 1);
      ASSERT_TRUE(kvgui::PumpUntil([&] { return field->GetValue().utf8_string() == want; }))
          << "the key did not reach the field: " << field->GetValue().utf8_string();
      const std::string shown = want;
      const std::vector<velm::BackupJob> handed = engine.GetJobs();
      ASSERT_EQ(handed.size(), 1u);
      EXPECT_TRUE(Jobs()[0].pair == before) << "stored at " << shown << ": " << folder(Jobs()[0].pair, c.field);
      EXPECT_TRUE(handed[0].pair == before) << "handed to the engine at " << shown;
      if (::testing::Test::HasFailure()) break;
    }
    ASSERT_FALSE(::testing::Test::HasFailure());
    EXPECT_FALSE(doc->IsModified());
    // Long enough for the continuous backup to have run on a prefix.
    kvgui::Pump(milliseconds(1500));
    EXPECT_TRUE(fs::exists(dir / "z" / "behalten.txt")) << "a mirror into a prefix removed the user's file";
    for (const fs::path& p : absent) EXPECT_FALSE(fs::exists(p)) << "a folder made for a prefix: " << p;

    sim.Char(c.byEnter ? WXK_RETURN : WXK_TAB);
    ASSERT_TRUE(kvgui::PumpUntil([&] { return folder(Jobs()[0].pair, c.field) == c.text; }))
        << "the whole text is taken when the field is left";
    EXPECT_TRUE(doc->IsModified());
    const std::vector<velm::BackupJob> handed = engine.GetJobs();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_TRUE(handed[0].pair == Jobs()[0].pair) << "and handed to the engine";
    if (!c.madeByRun.empty()) {
      EXPECT_TRUE(kvgui::PumpUntil([&] { return fs::exists(c.madeByRun); }))
          << "the engine runs on the finished folders";
    }
    doc->SetModifiedFlag(FALSE);
  }
  EXPECT_TRUE(fs::exists(dir / "z" / "behalten.txt"));
  engine.Engine().Stop();
}

// A folder still being typed stays in its field when the page is filled
// anew, and a save takes it (Ctrl+S leaves the focus in the field).
TEST_F(DefinitionPageWindow, AFolderBeingTypedSurvivesARefillAndIsTakenByASave) {
  velm::BackupJob& job = AddBackup("Fotos", {{"a.jpg", "a"}});
  const std::wstring dst = job.pair.dst;
  Open();
  Page()->Select(0);
  doc->SetModifiedFlag(FALSE);
  const std::wstring typed = dst + L"-neu";
  Ctl<wxTextCtrl>(IDC_KV_DEF_TARGET)->SetValue(ToWx(CString(typed)));
  Page()->FillJobList();
  EXPECT_EQ(FromWx(Ctl<wxTextCtrl>(IDC_KV_DEF_TARGET)->GetValue()), CString(typed)) << "the typed text stays";
  EXPECT_EQ(Jobs()[0].pair.dst, dst);
  EXPECT_FALSE(doc->IsModified());
  ASSERT_TRUE(doc->CommitEdits());
  EXPECT_EQ(Jobs()[0].pair.dst, typed);
  EXPECT_TRUE(doc->IsModified());
  const std::vector<velm::BackupJob> handed = velm::GetBackupService().GetJobs();
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].pair.dst, typed);
  // Another backup chosen in between: what was typed over the first one
  // is not laid over the second.
  AddBackup("Briefe", {{"b.txt", "b"}});
  Page()->FillJobList();
  Page()->Select(0);
  Ctl<wxTextCtrl>(IDC_KV_DEF_TARGET)->SetValue(ToWx(CString(typed + L"-2")));
  Page()->Select(1);
  EXPECT_EQ(FromWx(Ctl<wxTextCtrl>(IDC_KV_DEF_TARGET)->GetValue()), CString(Jobs()[1].pair.dst));
  ASSERT_TRUE(doc->CommitEdits());
  EXPECT_EQ(Jobs()[0].pair.dst, typed);
  EXPECT_NE(Jobs()[1].pair.dst, typed + L"-2");
}

// A mirror onto a target that holds files the source lacks: the editor's
// line counts them (off the window's thread) and says where they go.
TEST_F(DefinitionPageWindow, TheEditorSaysWhatAMirrorWouldRemoveFromTheTargetLook) {
  velm::BackupJob& job = AddBackup("Fotos", {{"a.jpg", "a"}});
  job.pair.deleteExtra = true;
  for (const char* f : {"a.jpg", "alt1.jpg", "alt2.jpg", "alt/3.jpg"}) WriteFile(dir / "dst-Fotos" / f, "x");
  Open();
  for (const bool english : {false, true}) {
    SwitchLanguage(english);
    Page()->Select(0);
    const wchar_t* want = english ? L"The target folder holds 3 files that are not in the source. Mirroring removes "
                                    L"them (into the _Versionen folder)."
                                  : L"Der Zielordner enth\u00E4lt 3 Dateien, die nicht in der Quelle sind. Beim "
                                    L"Spiegeln werden sie entfernt (in den Ordner _Versionen).";
    ASSERT_TRUE(kvgui::PumpUntil([&] { return Page()->GetWarningText().Find(want) != -1; }))
        << Page()->GetWarningText().GetString();
    // The line takes the lines its text needs, and the page scrolls to it.
    wxScrolledWindow* sw = Page()->GetScrolledWindow();
    ASSERT_NE(sw, nullptr);
    sw->Scroll(0, Page()->GetLastLayout().contentBottom);
    kvgui::Pump(milliseconds(100));
    wxWindow* line = Page()->GetControl(IDC_KV_DEF_WARNING);
    const int lines = static_cast<int>(line->GetLabel().Freq(L'\n')) + 1;
    EXPECT_GE(line->GetSize().y, lines * line->GetCharHeight()) << "the wrapped text is cut: " << line->GetLabel();
    EXPECT_LE(line->GetRect().GetBottom(), sw->GetClientSize().y);
    Shot(std::string("definitions-target-only-") + (english ? "en" : "de"));
    sw->Scroll(0, 0);
  }
  // Keeping the extra files says nothing of them.
  Choose(IDC_KV_DEF_DELETE_EXTRA, 2);
  EXPECT_EQ(Page()->GetWarningText().Find(L"not in the source"), -1) << Page()->GetWarningText().GetString();
}

// The list's note says it too, in short, once the editor has counted:
// the list itself never walks a target. A run of the backup makes the
// count anew.
TEST_F(DefinitionPageWindow, TheListNotesWhatTheEditorCountedAndARunCountsAnew) {
  velm::BackupJob& job = AddBackup("Fotos", {{"a.jpg", "a"}});
  job.pair.deleteExtra = true;
  job.pair.run = velm::Schedule::Manual;
  for (const char* f : {"a.jpg", "alt1.jpg", "alt2.jpg", "alt/3.jpg"}) WriteFile(dir / "dst-Fotos" / f, "x");
  AddBackup("Briefe", {{"b.txt", "b"}}).pair.run = velm::Schedule::Manual;
  // The run below removes them without being held back.
  doc->GetProjektRoot()->m_DefaultOptions.guardPercent = 0;
  Open();
  // The main window's default size.
  frame->SetSize(GetFrameSizes(kvgui::TestDpi(), wxGetClientDisplayRect().GetSize()).initial);
  kvgui::Pump(milliseconds(100));
  Page()->Select(0);
  ASSERT_TRUE(kvgui::PumpUntil([&] { return Page()->GetCellText(0, 7) == CString(L"3 Dateien nur im Ziel"); }))
      << Page()->GetCellText(0, 7).GetString();
  EXPECT_EQ(Page()->GetCellText(1, 7), CString(L"OK"));
  // The note is read whole at that size; the paths beside it give way.
  const auto expectNoteWhole = [&] {
    wxListCtrl* l = Page()->GetList();
    EXPECT_LE(l->GetTextExtent(l->GetItemText(0, kDefinitionNoteColumn)).x,
              l->GetColumnWidth(kDefinitionNoteColumn) - 8)
        << "the note is cut";
  };
  expectNoteWhole();
  // Another selection keeps what was counted.
  Page()->Select(1);
  kvgui::Pump(milliseconds(700));
  EXPECT_EQ(Page()->GetCellText(0, 7), CString(L"3 Dateien nur im Ziel"));
  EXPECT_EQ(Page()->GetCellText(1, 7), CString(L"OK"));
  SwitchLanguage(true);
  Page()->Select(0);
  ASSERT_TRUE(kvgui::PumpUntil([&] { return Page()->GetCellText(0, 7) == CString(L"3 target-only files"); }))
      << Page()->GetCellText(0, 7).GetString();
  expectNoteWhole();
  Shot("definitions-list-target-only-en");
  SwitchLanguage(false);
  Page()->Select(0);
  ASSERT_TRUE(kvgui::PumpUntil([&] { return Page()->GetCellText(0, 7) == CString(L"3 Dateien nur im Ziel"); }));
  Shot("definitions-list-target-only-de");

  // The mirror's run takes them away: the note goes with them.
  velm::BackupService& service = velm::GetBackupService();
  ASSERT_TRUE(service.Start());
  ASSERT_TRUE(service.Engine().RunNow(0));
  EXPECT_TRUE(kvgui::PumpUntil([&] { return !fs::exists(dir / "dst-Fotos" / "alt1.jpg"); }));
  EXPECT_TRUE(kvgui::PumpUntil([&] { return Page()->GetCellText(0, 7) == CString(L"OK"); }))
      << Page()->GetCellText(0, 7).GetString();
  EXPECT_EQ(Page()->GetWarningText().Find(L"nicht in der Quelle"), -1) << Page()->GetWarningText().GetString();
  service.Engine().Stop();
}

TEST_F(DefinitionPageWindow, DuplicateAndDeleteActOnTheSelectedBackup) {
  AddBackup("Daily", {{"a.txt", "a"}});
  AddBackup("Zwei", {{"b.txt", "b"}});
  AddBackup("Drei", {{"c.txt", "c"}});
  Open();
  SwitchLanguage(true);
  Page()->Select(0);
  Press(IDC_KV_DEF_DUPLICATE);
  ASSERT_EQ(Jobs().size(), 4u);
  EXPECT_EQ(Jobs()[1].name, CString(L"Daily (Copy)"));
  EXPECT_TRUE(Jobs()[1].pair == Jobs()[0].pair);
  EXPECT_EQ(Page()->GetSelected(), 1);
  Press(IDC_KV_DEF_DUPLICATE);
  EXPECT_EQ(Jobs()[2].name, CString(L"Daily (Copy) (Copy)"));
  // The same pair twice is warned about, in the list and in the editor.
  EXPECT_EQ(Page()->GetCellText(0, 7), CString(L"Same source and target as backup \"Daily (Copy)\""));
  EXPECT_NE(Page()->GetWarningText().Find(L"Same source and target"), -1);

  struct Case {
    int select;
    int answer;
    std::size_t wantCount;
    int wantSelected;
    const wchar_t* wantSelectedName;
  } cases[] = {
      {3, wxID_NO, 5, 3, L"Zwei"},   // No keeps everything
      {4, wxID_YES, 4, 3, L"Zwei"},  // the last one: the new last is selected
      {0, wxID_YES, 3, 0, L"Daily (Copy)"},
  };
  for (const Case& c : cases) {
    Page()->Select(c.select);
    wxTEST_DIALOG(Press(IDC_KV_DEF_DELETE), wxExpectModal<wxMessageDialog>(c.answer));
    EXPECT_EQ(Jobs().size(), c.wantCount);
    EXPECT_EQ(Page()->GetSelected(), c.wantSelected);
    EXPECT_EQ(Jobs()[static_cast<std::size_t>(Page()->GetSelected())].name, CString(c.wantSelectedName));
    EXPECT_EQ(Page()->GetList()->GetItemCount(), static_cast<int>(c.wantCount));
  }
}

TEST_F(DefinitionPageWindow, SwapAndCheckBoxesWriteThroughToTheProjectAndTheEngine) {
  velm::BackupJob& a = AddBackup("A", {{"a.txt", "a"}});
  const std::wstring src = a.pair.src, dst = a.pair.dst;
  AddBackup("B", {{"b.txt", "b"}});
  Open();
  Page()->Select(0);
  Press(IDC_KV_DEF_SWAP);
  EXPECT_EQ(Jobs()[0].pair.src, dst);
  EXPECT_EQ(Jobs()[0].pair.dst, src);
  // A check box of another row: its backup changes, the selection stays.
  doc->SetModifiedFlag(FALSE);
  ClickRowCheck(1);
  EXPECT_FALSE(Jobs()[1].pair.enabled);
  EXPECT_TRUE(doc->IsModified());
  EXPECT_EQ(Page()->GetSelected(), 0);
  const std::vector<velm::BackupJob> engineJobs = velm::GetBackupService().GetJobs();
  ASSERT_EQ(engineJobs.size(), 2u);
  EXPECT_FALSE(engineJobs[1].pair.enabled) << "the engine got the new list";
  EXPECT_EQ(engineJobs[0].pair.src, dst);
}

TEST_F(DefinitionPageWindow, ARunningBackupLocksItsEditorAndKeepsItsCheckBox) {
  AddBackup("Klein", {{"k.txt", "k"}});
  velm::BackupJob& big = AddBackup("Gross", {{"film.bin", std::string(40u << 20, 'f')}});
  big.pair.speed = velm::Speed::Low;  // 5 MiB/s: some seconds
  big.pair.run = velm::Schedule::Manual;
  Jobs()[0].pair.run = velm::Schedule::Manual;
  Open();
  SwitchLanguage(true);
  Page()->Select(1);
  ASSERT_FALSE(Page()->IsLocked());
  velm::BackupService& engine = velm::GetBackupService();
  engine.SetJobs(Jobs(), doc->GetProjektRoot()->m_DefaultOptions);
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(engine.Engine().RunNow(1));
  ASSERT_TRUE(kvgui::PumpUntil([&] {
    const auto st = engine.Engine().GetStatus();
    return st.size() == 2 && st[1].activity == velm::PairActivity::Copying;
  }));
  // Held, the run lasts until it is cancelled, however slowly the test goes on.
  engine.Engine().SetPaused(1, true);
  // Locked within a poll of the page's timer: one poll step after the run
  // began is enough, however long a loaded machine takes to run the timer.
  ASSERT_TRUE(Page()->IsPollTimerRunning());
  Page()->OnPoll();
  ASSERT_TRUE(Page()->IsLocked()) << "locked within the poll";
  for (UINT id : {IDC_KV_DEF_NAME, IDC_KV_DEF_SOURCE, IDC_KV_DEF_TARGET, IDC_KV_DEF_SCHEDULE, IDC_KV_DEF_DELETE,
                  IDC_KV_DEF_PREVIEW, IDC_KV_DEF_SWAP})
    EXPECT_FALSE(Enabled(id)) << id;
  EXPECT_TRUE(Enabled(IDC_KV_DEF_DUPLICATE));
  EXPECT_NE(Page()->GetWarningText().Find(L"editing is locked"), -1);
  // Its check box is put back and nothing is marked.
  doc->SetModifiedFlag(FALSE);
  ClickRowCheck(1);
  EXPECT_TRUE(Page()->IsRowChecked(1));
  EXPECT_TRUE(Jobs()[1].pair.enabled);
  EXPECT_FALSE(doc->IsModified());

  // The backup in front goes; the engine keeps its old order until the run
  // ends, yet the running backup, now first, stays locked and the other free.
  Page()->Select(0);
  EXPECT_FALSE(Page()->IsLocked());
  wxTEST_DIALOG(Press(IDC_KV_DEF_DELETE), wxExpectModal<wxMessageDialog>(wxID_YES));
  ASSERT_EQ(Jobs().size(), 1u);
  EXPECT_EQ(Jobs()[0].name, CString(L"Gross"));
  EXPECT_TRUE(engine.Engine().HasPendingConfiguration()) << "the engine still holds the old order";
  EXPECT_TRUE(Page()->IsJobRunning(0));
  EXPECT_TRUE(Page()->IsLocked());
  ClickRowCheck(0);
  EXPECT_TRUE(Jobs()[0].pair.enabled) << "the running backup keeps its check";
  // The engine's own place of the run, which is not the page's.
  const std::vector<int> places = MapBackupsToEngine(Jobs(), engine.Engine().GetSnapshot().pairs);
  ASSERT_EQ(places, std::vector<int>{1});
  engine.Engine().Cancel(1);
  ASSERT_TRUE(kvgui::PumpUntil([&] { return !Page()->IsLocked(); })) << "unlocked after the run";
  EXPECT_TRUE(Enabled(IDC_KV_DEF_NAME));
}

// What a text field or a label shows in a shot: the colour most of its
// inner part has (a field's fill, a label's page) and its text.
struct ControlInk {
  COLORREF fill = 0;
  int nearText = 0;  // pixels within a few steps of the text colour asked for
  int strong = 0;    // pixels that stand out from the fill as much as enabled text does
};
ControlInk InkOf(const wxImage& shot, wxWindow* w, const wxRect& inner, COLORREF clrText) {
  ControlInk ink;
  ink.fill = kvgui::DominantColour(shot, w, inner);
  ink.nearText = kvgui::CountNearColourPixels(shot, w, inner, clrText, 10);
  // Enabled text stands out by 12:1 and more in every look, disabled text by about 5:1.
  ink.strong = kvgui::CountContrastingPixels(shot, w, inner, ink.fill, 9.0);
  return ink;
}

std::string HexOf(COLORREF c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
  return buf;
}

// The editor of a running backup is locked, and it looks so in every look:
// its fields and its check box are grey, the fields' fill grey in the light
// looks and sunk to the page in the dark one, while the labels beside them
// keep their colours. The look changes while the editor is locked; the
// editor of a backup that is not running has the look's own colours again,
// and so does a label disabled and enabled again.
TEST_F(DefinitionPageWindow, TheLockedEditorLooksDisabledInEveryLook) {
  AddBackup("Klein", {{"k.txt", "k"}});
  velm::BackupJob& big = AddBackup("Gross", {{"film.bin", std::string(40u << 20, 'f')}});
  big.pair.speed = velm::Speed::Low;
  big.pair.run = velm::Schedule::Manual;
  Jobs()[0].pair.run = velm::Schedule::Manual;
  Open();
  // The size the program opens at.
  frame->SetSize(GetFrameSizes(kvgui::TestDpi(), wxGetClientDisplayRect().GetSize()).initial);
  kvgui::Pump(milliseconds(200));
  Page()->Select(1);
  velm::BackupService& engine = velm::GetBackupService();
  engine.SetJobs(Jobs(), doc->GetProjektRoot()->m_DefaultOptions);
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(engine.Engine().RunNow(1));
  ASSERT_TRUE(kvgui::PumpUntil([&] {
    const auto st = engine.Engine().GetStatus();
    return st.size() == 2 && st[1].activity == velm::PairActivity::Copying;
  }));
  // Held, the run stays until the test ends.
  engine.Engine().SetPaused(1, true);
  ASSERT_TRUE(kvgui::PumpUntil([&] { return Page()->IsLocked(); }));

  // Taken again after each change of language, which may make the page anew.
  wxWindow *name = nullptr, *source = nullptr, *active = nullptr, *label = nullptr;
  const auto take = [&] {
    name = Page()->GetControl(IDC_KV_DEF_NAME);
    source = Page()->GetControl(IDC_KV_DEF_SOURCE);
    active = Page()->GetControl(IDC_KV_DEF_ENABLED);
    label = Page()->GetControl(IDC_KV_DEF_LABEL_NAME);
    return name && source && active && label;
  };
  ASSERT_TRUE(take());
  const int inset = name->FromDIP(4);
  const auto fieldInner = [&](wxWindow* w) {
    return wxRect(inset, inset, w->GetClientSize().x - 2 * inset, w->GetClientSize().y - 2 * inset);
  };
  // The check box's text, right of its mark.
  const auto boxText = [&] {
    return wxRect(active->FromDIP(22), 0, active->GetClientSize().x - active->FromDIP(22), active->GetClientSize().y);
  };
  const auto labelRect = [&] { return wxRect(wxPoint(0, 0), label->GetClientSize()); };

  for (const auto& l : kvgui::kThreeLooks) {
    SCOPED_TRACE(l.name);
    ASSERT_TRUE(Page()->IsLocked());
    // Chosen while the editor is locked.
    ASSERT_TRUE(frame->OnDesignCommand(l.look));
    const PageColours field = GetPageColours(l.look, PageColourRole::Field);
    const PageColours text = GetPageColours(l.look, PageColourRole::Label);
    const PageColours dimField = GetDisabledPageColours(l.look, PageColourRole::Field);
    const PageColours dimText = GetDisabledPageColours(l.look, PageColourRole::Label);
    const COLORREF page = GetPageColours(l.look, PageColourRole::Page).clrBackground;
    ASSERT_TRUE(dimField.bOwnBackground && dimField.bOwnText && dimText.bOwnText);
    for (const bool english : {false, true}) {
      SwitchLanguage(english);
      Page()->Select(1);
      ASSERT_TRUE(take());
      ASSERT_TRUE(Page()->IsLocked());
      ASSERT_FALSE(name->IsEnabled());
      ASSERT_FALSE(active->IsEnabled());
      const std::string lang = english ? "en" : "de";
      kvgui::Pump(milliseconds(300));
      const wxImage locked = kvgui::ShotImage(std::string("definitions-locked-") + l.name + "-" + lang);
      ASSERT_TRUE(locked.IsOk());
      for (wxWindow* w : {name, source}) {
        const ControlInk ink = InkOf(locked, w, fieldInner(w), dimField.clrText);
        EXPECT_EQ(HexOf(ink.fill), HexOf(dimField.clrBackground)) << lang << " disabled field " << w->GetId();
        EXPECT_GT(ink.nearText, 3) << lang << " disabled field text " << w->GetId();
        EXPECT_EQ(ink.strong, 0) << lang << " disabled field text as strong as enabled " << w->GetId();
      }
      const ControlInk box = InkOf(locked, active, boxText(), dimText.clrText);
      EXPECT_EQ(HexOf(box.fill), HexOf(page)) << lang;
      EXPECT_GT(box.nearText, 3) << lang << " disabled check box text";
      EXPECT_EQ(box.strong, 0) << lang << " disabled check box text as strong as enabled";
      const ControlInk beside = InkOf(locked, label, labelRect(), text.clrText);
      EXPECT_GT(beside.nearText, 10) << lang << " the enabled label keeps its colour";
      EXPECT_GT(beside.strong, 10) << lang << " the enabled label keeps its colour";
    }

    // A backup that does not run: the same fields enabled, in the look's own colours.
    Page()->Select(0);
    ASSERT_FALSE(Page()->IsLocked());
    ASSERT_TRUE(name->IsEnabled());
    label->Disable();
    const wxImage open = kvgui::ShotImage(std::string("definitions-unlocked-") + l.name);
    {
      const ControlInk ink = InkOf(open, name, fieldInner(name), field.clrText);
      EXPECT_EQ(HexOf(ink.fill), HexOf(field.clrBackground)) << "enabled field";
      EXPECT_GT(ink.nearText, 3) << "enabled field text";
      EXPECT_GT(ink.strong, 3) << "enabled field text";
      const ControlInk box = InkOf(open, active, boxText(), text.clrText);
      EXPECT_GT(box.nearText, 3) << "enabled check box text";
      EXPECT_GT(box.strong, 3) << "enabled check box text";
      const ControlInk dimmed = InkOf(open, label, labelRect(), dimText.clrText);
      EXPECT_GT(dimmed.nearText, 3) << "disabled label";
      EXPECT_EQ(dimmed.strong, 0) << "disabled label";
    }
    label->Enable();
    const wxImage again = kvgui::ShotImage(std::string("definitions-label-enabled-") + l.name);
    {
      const ControlInk ink = InkOf(again, label, labelRect(), text.clrText);
      EXPECT_GT(ink.nearText, 10) << "label enabled again";
      EXPECT_GT(ink.strong, 10) << "label enabled again";
    }
    Page()->Select(1);
  }
  ASSERT_TRUE(frame->OnDesignCommand(ID_KV_LOOK_LIGHT));
  engine.Engine().Cancel(1);
}

// The columns of a rectangle of the window's client area that hold a
// pixel the predicate accepts, as runs [first, last] from left to right.
template <typename Accept>
std::vector<std::pair<int, int>> InkColumnRuns(const wxImage& shot, wxWindow* w, const wxRect& client, Accept accept) {
  std::vector<std::pair<int, int>> runs;
  for (int x = client.x; x < client.GetRight() + 1; ++x) {
    const bool ink = kvgui::CountPixels(shot, w, wxRect(x, client.y, 1, client.height), accept) > 0;
    if (!ink) continue;
    if (!runs.empty() && runs.back().second == x - 1)
      runs.back().second = x;
    else
      runs.emplace_back(x, x);
  }
  return runs;
}

// GTK's own parts of the editor in every look and at every DPI: a group
// box's frame shows as an outline on the page (the dark theme's frame has
// the page's colour), and a check box's indicator and a choice's arrow grow
// with the text (GTK sizes them in pixels that no font DPI scales).
TEST_F(DefinitionPageWindow, GroupFramesIndicatorsAndArrowsInEveryLook) {
  AddBackup("Klein", {{"k.txt", "k"}});
  Open();
  frame->SetSize(GetFrameSizes(kvgui::TestDpi(), wxGetClientDisplayRect().GetSize()).initial);
  kvgui::Pump(milliseconds(200));
  const double scale = kvgui::TestDpi() / 96.0;
  for (const auto& l : kvgui::kThreeLooks) {
    SCOPED_TRACE(l.name);
    ASSERT_TRUE(frame->OnDesignCommand(l.look));
    const COLORREF page = GetPageColours(l.look, PageColourRole::Page).clrBackground;
    for (const bool english : {false, true}) {
      const std::string lang = english ? "en" : "de";
      SCOPED_TRACE(lang);
      SwitchLanguage(english);
      Page()->Select(0);
      kvgui::Pump(milliseconds(300));
      auto* group = Ctl<wxStaticBox>(IDC_KV_DEF_GROUP_GENERAL);
      auto* box = Ctl<wxCheckBox>(IDC_KV_DEF_ENABLED);
      auto* choice = Ctl<wxChoice>(IDC_KV_DEF_SCHEDULE);
      ASSERT_TRUE(group && box && choice);
      ASSERT_TRUE(group->IsShownOnScreen());
      ASSERT_TRUE(box->IsShownOnScreen());
      ASSERT_TRUE(choice->IsShownOnScreen());
      const wxImage shot = kvgui::ShotImage(std::string("definitions-toolkit-") + l.name + "-" + lang);
      ASSERT_TRUE(shot.IsOk());

      // The frame's left and bottom edges, in the middle of the box, below its caption.
      const wxSize g = group->GetSize();
      const int edge = static_cast<int>(4 * scale);
      const double left = kvgui::MaxContrastWith(shot, group, wxRect(0, g.y / 3, edge, g.y / 3), page);
      const double bottom = kvgui::MaxContrastWith(shot, group, wxRect(g.x / 3, g.y - edge, g.x / 3, edge), page);
      // The light theme's frame stands out from white by 1.7:1.
      EXPECT_GE(left, 1.4) << "the group box's left edge";
      EXPECT_GE(bottom, 1.4) << "the group box's bottom edge";

      // The indicator: the first run of columns that differ from the page, the label's text after a gap.
      const wxRect boxRect(wxPoint(0, 0), box->GetClientSize());
      const auto onPage = [&](int r, int gr, int b) { return kvgui::DiffersFrom(r, gr, b, page, 12); };
      const auto runs = InkColumnRuns(shot, box, boxRect, onPage);
      ASSERT_GE(runs.size(), 2u) << "an indicator and a label";
      const wxRect mark = kvgui::PixelBounds(
          shot, box, wxRect(runs[0].first, 0, runs[0].second - runs[0].first + 1, boxRect.height), onPage);
      // The theme's indicator is 16 px at 96 DPI.
      const double expected = 16 * scale;
      EXPECT_GE(mark.width, expected * 0.93) << "indicator width at " << kvgui::TestDpi() << " DPI";
      EXPECT_GE(mark.height, expected * 0.93) << "indicator height";
      EXPECT_LE(mark.width, expected * 1.1 + 1) << "indicator width";

      // The arrow: the choice's rightmost ink inside its border, its text further left.
      const wxRect inner(3, 3, choice->GetClientSize().x - 6, choice->GetClientSize().y - 6);
      const COLORREF fill = kvgui::DominantColour(shot, choice, inner);
      const double fillLum = kvgui::RelativeLuminance(GetRValue(fill), GetGValue(fill), GetBValue(fill));
      const auto onButton = [&](int r, int gr, int b) {
        return kvgui::ContrastRatio(kvgui::RelativeLuminance(r, gr, b), fillLum) >= 3.0;
      };
      const auto parts = InkColumnRuns(shot, choice, inner, onButton);
      ASSERT_GE(parts.size(), 2u) << "a text and an arrow";
      const wxRect arrow = kvgui::PixelBounds(
          shot, choice, wxRect(parts.back().first, inner.y, parts.back().second - parts.back().first + 1, inner.height),
          onButton);
      const wxRect text = kvgui::PixelBounds(
          shot, choice, wxRect(inner.x, inner.y, parts.front().second - inner.x + 1, inner.height), onButton);
      // About as wide as the text is high (10 px beside 12 at 96 DPI); at its 96-DPI size beside 144-DPI text it
      // would be little more than half as wide.
      EXPECT_GE(arrow.width, 0.7 * text.height)
          << "arrow " << arrow.width << " px beside text " << text.height << " px";
    }
  }
  ASSERT_TRUE(frame->OnDesignCommand(ID_KV_LOOK_LIGHT));
}

TEST_F(DefinitionPageWindow, ThePendingIndexOfTheStartPageSelectsItsBackup) {
  AddBackup("a", {{"a.txt", "a"}});
  AddBackup("b", {{"b.txt", "b"}});
  AddBackup("c", {{"c.txt", "c"}});
  struct Case {
    int pending;
    int want;
  } cases[] = {{1, 1}, {7, 2}};
  Open();
  for (const Case& c : cases) {
    frame->SelectNavigationPage(0);
    ASSERT_TRUE(kvgui::PumpUntil([&] { return Page() == nullptr; }));
    g_nPendingDefinitionIndex = c.pending;
    frame->SelectNavigationPage(1);
    ASSERT_TRUE(kvgui::PumpUntil([&] { return Page() != nullptr; }));
    EXPECT_EQ(Page()->GetSelected(), c.want) << c.pending;
    EXPECT_EQ(g_nPendingDefinitionIndex, -1);
    EXPECT_EQ(FromWx(Ctl<wxTextCtrl>(IDC_KV_DEF_NAME)->GetValue()), Jobs()[static_cast<std::size_t>(c.want)].name);
  }
}

TEST_F(DefinitionPageWindow, PageLook) {
  AddBackup("Familienfotos", {{"a.jpg", "a"}});
  velm::BackupJob& texts = AddBackup("Briefe", {{"b.txt", "b"}});
  texts.pair.run = velm::Schedule::Daily;
  texts.pair.dailyMinute = 21 * 60 + 30;
  texts.pair.mode = velm::SyncMode::Update;
  Open();
  // As large as the screen, so that the expanded page fits at 96 DPI.
  frame->SetSize(wxSize(1600, 1200));
  for (const bool english : {false, true}) {
    SwitchLanguage(english);
    const std::string lang = english ? "en" : "de";
    EXPECT_EQ(FromWx(Ctl<wxButton>(IDC_KV_DEF_NEW)->GetLabel()), GetLangText(L"Neue Sicherung", L"New backup"));
    EXPECT_EQ(Page()->GetCellText(1, 5), GetLangText(L"T\u00E4glich 21:30", L"Daily 21:30"));
    if (Page()->IsAdvancedShown()) Press(IDC_KV_DEF_TOGGLE_ADVANCED);
    // The English page comes after the German one was scrolled down and
    // collapsed: its header is drawn all the same.
    kvgui::Pump(milliseconds(450));
    const wxImage collapsed = kvgui::ShotImage("definitions-collapsed-" + lang);
    EXPECT_GT(kvgui::CountDarkPixels(collapsed, Page()->GetSafeHwnd(), Page()->GetTitleControl()->GetRect()), 100)
        << lang << ": the title is drawn";
    EXPECT_GT(kvgui::CountDarkPixels(collapsed, Page()->GetSafeHwnd(), Page()->GetSubtitleControl()->GetRect()), 100)
        << lang << ": the subtitle is drawn";
    Press(IDC_KV_DEF_TOGGLE_ADVANCED);
    ASSERT_TRUE(Page()->IsAdvancedShown());
    Shot("definitions-expanded-" + lang);
    // Nothing the layout placed is shorter than the toolkit wants it.
    for (const auto& [id, r] : Page()->GetLastLayout().rects) {
      wxWindow* w = Page()->GetControl(id);
      const bool field = dynamic_cast<wxTextCtrl*>(w) || dynamic_cast<wxChoice*>(w) || dynamic_cast<wxCheckBox*>(w) ||
                         dynamic_cast<wxButton*>(w);
      if (!field) continue;
      EXPECT_GE(r.Height(), w->GetBestSize().y) << "control " << id << " " << lang;
    }
    // Each label holds its text measured in its own font and the layout's
    // gap before the field that follows it.
    const int gap = MulDiv(8, static_cast<int>(kvgui::TestDpi()), 96);
    for (UINT id :
         {IDC_KV_DEF_LABEL_NAME, IDC_KV_DEF_LABEL_SOURCE, IDC_KV_DEF_LABEL_TARGET, IDC_KV_DEF_LABEL_SCHEDULE,
          IDC_KV_DEF_LABEL_VALUE, IDC_KV_DEF_LABEL_MODE, IDC_KV_DEF_LABEL_CONFLICT, IDC_KV_DEF_LABEL_DELETE_EXTRA,
          IDC_KV_DEF_LABEL_DELETE_MODE, IDC_KV_DEF_LABEL_SPEED, IDC_KV_DEF_LABEL_ZIP_LEVEL,
          IDC_KV_DEF_LABEL_ZIP_PASSWORD, IDC_KV_DEF_LABEL_EXCLUDES, IDC_KV_DEF_LABEL_INCLUDES}) {
      wxWindow* label = Page()->GetControl(id);
      ASSERT_NE(label, nullptr) << id;
      const int text = label->GetTextExtent(label->GetLabel()).x;
      EXPECT_GE(Page()->GetLastLayout().Get(id).Width(), text + gap)
          << lang << ": \"" << label->GetLabel() << "\" touches its field";
    }
    // Every control can be reached: a page higher than its window scrolls.
    wxScrolledWindow* sw = Page()->GetScrolledWindow();
    ASSERT_NE(sw, nullptr);
    for (const auto& [id, r] : Page()->GetLastLayout().rects)
      EXPECT_LE(r.right, sw->GetClientSize().x) << "control " << id << " " << lang;
    const int pageBottom = Page()->GetLastLayout().contentBottom + Page()->GetScrollY();
    EXPECT_EQ(Page()->IsScrollBarShown(), pageBottom > sw->GetClientSize().y) << lang;
    if (Page()->IsScrollBarShown()) {
      EXPECT_GT(sw->GetVirtualSize().y, pageBottom) << lang;
      sw->Scroll(0, pageBottom);
      kvgui::Pump(milliseconds(100));
      const wxRect filters = Page()->GetControl(IDC_KV_DEF_INCLUDES)->GetRect();
      EXPECT_GE(filters.y, 0) << lang;
      EXPECT_LE(filters.GetBottom(), sw->GetClientSize().y) << lang << ": the last field scrolls into view";
      Shot("definitions-expanded-scrolled-" + lang);
    }
    // Collapsed while scrolled down: the page fits and is back at its top.
    Press(IDC_KV_DEF_TOGGLE_ADVANCED);
    EXPECT_EQ(Page()->GetScrollY(), 0) << lang;
    EXPECT_FALSE(Page()->IsScrollBarShown()) << lang;
    EXPECT_LE(Page()->GetLastLayout().contentBottom, sw->GetClientSize().y) << lang << ": collapsed, the page fits";
  }
}

// The expanded page is higher than the window: dragged to its end or moved
// by the wheel it brings the filter group into view, and every control
// moves by what the page scrolled. Collapsed while scrolled down it fits,
// is back at its top without a bar, and in the other language is drawn
// whole: above its list it looks exactly like the same page made anew that
// never scrolled (the title, the subtitle and the command buttons scrolled
// out of view and back are drawn again).
TEST_F(DefinitionPageWindow, ScrolledPageLook) {
  AddBackup("Familienfotos", {{"a.jpg", "a"}});
  AddBackup("Briefe", {{"b.txt", "b"}});
  Open();
  // Collapsed the page fits, expanded it does not (at 144 DPI as high as the screen).
  const int dpi = static_cast<int>(kvgui::TestDpi());
  frame->SetSize(wxSize(MulDiv(1060, dpi, 96), MulDiv(800, dpi, 96)));
  kvgui::Pump(milliseconds(300));
  wxScrolledWindow* sw = Page()->GetScrolledWindow();
  ASSERT_NE(sw, nullptr);
  ASSERT_FALSE(Page()->IsScrollBarShown()) << "collapsed, the page fits";
  const wxPoint titleAtTop = Page()->GetTitleControl()->GetPosition();
  wxWindow* includes = Page()->GetControl(IDC_KV_DEF_INCLUDES);
  // Where the expanded page's controls are before it scrolls.
  std::map<UINT, wxRect> placed;
  const auto expand = [&] {
    Press(IDC_KV_DEF_TOGGLE_ADVANCED);
    kvgui::Pump(milliseconds(300));
    ASSERT_TRUE(Page()->IsScrollBarShown()) << "the expanded page is higher than the window";
    ASSERT_GT(includes->GetRect().GetBottom(), sw->GetClientSize().y) << "the last field starts out of view";
    placed.clear();
    for (const auto& [id, r] : Page()->GetLastLayout().rects) placed[id] = Page()->GetControl(id)->GetRect();
  };
  // Every control moves by what the page scrolled, the header included.
  const auto expectMovedBy = [&](int scrolled, const char* how) {
    EXPECT_EQ(Page()->GetTitleControl()->GetPosition().y, titleAtTop.y - scrolled) << how;
    for (const auto& [id, r] : placed)
      EXPECT_EQ(Page()->GetControl(id)->GetRect(), wxRect(r.x, r.y - scrolled, r.width, r.height))
          << "control " << id << " " << how;
  };
  // Collapsed while scrolled down, then the other language.
  const auto collapseAndSwitch = [&](bool english, const std::string& name) {
    Press(IDC_KV_DEF_TOGGLE_ADVANCED);
    kvgui::Pump(milliseconds(300));
    EXPECT_EQ(Page()->GetScrollY(), 0) << name;
    EXPECT_FALSE(Page()->IsScrollBarShown()) << name;
    EXPECT_EQ(Page()->GetTitleControl()->GetPosition(), titleAtTop) << name << ": the header is back at its place";
    SwitchLanguage(english);
    const wxImage shot = kvgui::ShotImage(name);
    EXPECT_GT(kvgui::CountDarkPixels(shot, sw, Page()->GetTitleControl()->GetRect()), 100)
        << name << ": the title is drawn";
    EXPECT_GT(kvgui::CountDarkPixels(shot, sw, Page()->GetSubtitleControl()->GetRect()), 100)
        << name << ": the subtitle is drawn";
    return shot;
  };

  ASSERT_NO_FATAL_FAILURE(expand());
  const int client = sw->GetClientSize().y;
  // The scroll bar's thumb dragged past the end at once: the page stops at
  // its end, where the filter group is in view and drawn.
  sw->Scroll(0, sw->GetVirtualSize().y);
  kvgui::Pump(milliseconds(200));
  EXPECT_EQ(sw->GetVirtualSize().y - Page()->GetScrollY(), client) << "at the end, the page's end is the window's";
  EXPECT_GE(includes->GetRect().y, 0);
  EXPECT_LE(includes->GetRect().GetBottom(), client) << "the last field scrolls into view";
  expectMovedBy(Page()->GetScrollY(), "at the end");
  const wxImage down = kvgui::ShotImage("definitions-scrolled-to-filters");
  const wxRect box = Page()->GetControl(IDC_KV_DEF_GROUP_FILTERS)->GetRect();
  EXPECT_GT(kvgui::CountDarkPixels(down, sw, wxRect(box.x, box.y, box.width / 2, includes->GetRect().y - box.y)), 30)
      << "the filter group's caption is drawn where the group now is";
  collapseAndSwitch(true, "definitions-collapsed-after-scrolling-en");

  // The wheel: down until the last field shows, up to the top, down again.
  ASSERT_NO_FATAL_FAILURE(expand());
  for (int turn = 0; turn < 200 && includes->GetRect().GetBottom() > client; ++turn) {
    EXPECT_TRUE(Page()->OnMouseWheel(0, -120, 3));
    kvgui::Pump(milliseconds(10));
  }
  kvgui::Pump(milliseconds(200));
  EXPECT_LE(includes->GetRect().GetBottom(), client) << "the wheel brings the last field into view";
  EXPECT_GT(Page()->GetScrollY(), 0);
  expectMovedBy(Page()->GetScrollY(), "by the wheel");
  for (int turn = 0; turn < 200 && Page()->GetScrollY() > 0; ++turn) {
    EXPECT_TRUE(Page()->OnMouseWheel(0, 120, 3));
    kvgui::Pump(milliseconds(10));
  }
  EXPECT_EQ(Page()->GetScrollY(), 0);
  expectMovedBy(0, "back at the top");
  for (int turn = 0; turn < 3; ++turn) EXPECT_TRUE(Page()->OnMouseWheel(0, -120, 3));
  kvgui::Pump(milliseconds(200));
  EXPECT_GT(Page()->GetScrollY(), 0);
  const wxImage after = collapseAndSwitch(false, "definitions-collapsed-after-scrolling-de");
  const wxRect head(sw->ClientToScreen(wxPoint(0, 0)), wxSize(sw->GetClientSize().x, Page()->GetList()->GetRect().y));

  frame->SelectNavigationPage(0);
  ASSERT_TRUE(kvgui::PumpUntil([&] { return Page() == nullptr; }));
  frame->SelectNavigationPage(1);
  ASSERT_TRUE(kvgui::PumpUntil([&] { return Page() != nullptr; }));
  kvgui::Pump(milliseconds(300));
  ASSERT_EQ(Page()->GetList()->GetRect().y, head.height) << "the new page is placed the same";
  const wxImage fresh = kvgui::ShotImage("definitions-collapsed-fresh-de");
  EXPECT_EQ(kvgui::CountDifferentPixels(after, fresh, head), 0) << "above the list the pages look the same";
}

// At the main window's default size the list's last column ends inside the
// list in both languages, and no heading is cut, nor the mode of a ZIP
// backup with a password (the longest mode text); wider, the columns are as
// designed, the mode column as wide as that text needs.
TEST_F(DefinitionPageWindow, TheColumnsFitTheListAtTheDefaultSizeLook) {
  AddBackup("Familienfotos", {{"a.jpg", "a"}});
  velm::BackupJob& zip = AddBackup("Archiv", {{"b.txt", "b"}});
  zip.pair.archiveToZip = true;
  zip.pair.zipPassword = L"geheim";
  AddBackup("Briefe", {{"c.txt", "c"}}).pair.mode = velm::SyncMode::Update;
  Open();
  // The generic list draws a cell's text in its width less 8 px, and ends
  // a longer one in an ellipsis.
  const auto expectModesWhole = [&](const std::string& where) {
    wxListCtrl* l = Page()->GetList();
    for (int row = 0; row < l->GetItemCount(); ++row) {
      const wxString text = l->GetItemText(row, kDefinitionModeColumn);
      EXPECT_LE(l->GetTextExtent(text).x, l->GetColumnWidth(kDefinitionModeColumn) - 8)
          << where << ": the mode \"" << text << "\" is cut";
    }
  };
  const UINT dpi = kvgui::TestDpi();
  // The main window's default size, kept on the screen as the program keeps it.
  frame->SetSize(GetFrameSizes(dpi, wxGetClientDisplayRect().GetSize()).initial);
  wxListCtrl* list = Page()->GetList();
  for (const bool english : {false, true}) {
    SwitchLanguage(english);
    kvgui::Pump(milliseconds(100));
    int total = 0;
    for (int c = 0; c < list->GetColumnCount(); ++c) {
      wxListItem col;
      col.SetMask(wxLIST_MASK_TEXT);
      list->GetColumn(c, col);
      EXPECT_GE(list->GetColumnWidth(c), list->GetTextExtent(col.GetText()).x) << "heading " << col.GetText() << " cut";
      total += list->GetColumnWidth(c);
    }
    EXPECT_LE(total, list->GetClientSize().x)
        << (english ? "English" : "German") << ": the last column runs past the edge";
    EXPECT_GT(total, list->GetClientSize().x * 9 / 10) << "the columns leave the list's width unused";
    ASSERT_EQ(Page()->GetCellText(1, kDefinitionModeColumn), GetLangText(L"ZIP (Passwort)", L"ZIP (Pwd)"));
    expectModesWhole(english ? "English" : "German");
    Shot(std::string("definitions-columns-") + (english ? "en" : "de"));
  }
  // As large as the screen: at 96 DPI the designed widths fit (the first
  // column is as wide as its check box needs).
  frame->SetSize(wxSize(1600, 1200));
  kvgui::Pump(milliseconds(100));
  expectModesWhole("as large as the screen");
  if (dpi == 96) {
    for (int c = 0; c < list->GetColumnCount(); ++c) {
      EXPECT_GE(list->GetColumnWidth(c), kDefinitionColumnWidths[c]) << c;
      if (c > 0 && c != kDefinitionModeColumn) {
        EXPECT_EQ(list->GetColumnWidth(c), kDefinitionColumnWidths[c]) << c;
      }
    }
  }
}

TEST_F(DefinitionPageWindow, PreviewOpensOnTheSelectedBackupAndNotForAnArchive) {
  AddBackup("Fotos", {{"a.jpg", "a"}});
  AddBackup("Texte", {{"b.txt", "b"}, {"c.txt", "c"}});
  Open();
  Page()->Select(1);
  bool ran = false;
  std::vector<std::int32_t> jobsShown;
  wxTimer t;
  t.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (ran) return;
    ran = true;
    CBackupCompareDlg* dlg = nullptr;
    for (wxWindow* w : wxTopLevelWindows) {
      auto* d = dynamic_cast<wxDialog*>(w);
      if (d && d->IsShown())
        if (auto* c = dynamic_cast<CBackupCompareDlg*>(CWnd::FromHandlePermanent(d))) dlg = c;
    }
    ASSERT_NE(dlg, nullptr);
    kvgui::PumpUntil([&] { return !dlg->IsBusy() && !dlg->GetShownRows().empty(); });
    for (std::int32_t i : dlg->GetShownRows()) jobsShown.push_back(dlg->GetRows()[static_cast<std::size_t>(i)].job);
    dlg->OnCancel();
    kvgui::PumpUntil([&] { return !dlg->IsBusy(); });
  });
  t.StartOnce(200);
  Press(IDC_KV_DEF_PREVIEW);
  EXPECT_TRUE(ran) << "no dialog opened";
  ASSERT_EQ(jobsShown.size(), 2u) << "b.txt and c.txt are to be copied";
  for (std::int32_t j : jobsShown) EXPECT_EQ(j, 1);
  // An archive has no preview.
  Press(IDC_KV_DEF_TOGGLE_ADVANCED);
  Tick(IDC_KV_DEF_ZIP, true);
  EXPECT_FALSE(Enabled(IDC_KV_DEF_PREVIEW));
}

// Where a dialog of that size centred on the owner's rectangle lies, moved
// no further than needed to be wholly inside the work area.
wxRect CentredInside(const wxRect& owner, const wxSize& size, const wxRect& work) {
  int x = owner.x + (owner.width - size.x) / 2, y = owner.y + (owner.height - size.y) / 2;
  x = std::max(work.x, std::min(x, work.GetRight() + 1 - size.x));
  y = std::max(work.y, std::min(y, work.GetBottom() + 1 - size.y));
  return wxRect(wxPoint(x, y), size);
}

TEST_F(DefinitionPageWindow, TheBackupDialogsOpenCentredOnTheMainWindowLook) {
  AddBackup("Fotos", {{"a.jpg", "a"}});
  Open();
  Press(IDC_KV_DEF_TOGGLE_ADVANCED);
  kvgui::Pump(milliseconds(200));
  const int display = wxDisplay::GetFromWindow(frame);
  const wxRect work = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
  const wxSize least = frame->GetMinSize();
  // The frame large at the top-left and in the middle of the screen, and at
  // its least size in a corner, where the larger dialogs centred on it would
  // reach beyond the screen.
  const struct {
    const char* where;
    wxRect frame;
  } placements[] = {
      {"large", frame->GetScreenRect()},
      {"large, mid-screen", wxRect(work.GetTopLeft() + (work.GetSize() - frame->GetSize()) / 2, frame->GetSize())},
      {"small top-left", wxRect(work.GetTopLeft(), least)},
      {"small bottom-right", wxRect(work.GetBottomRight() - wxPoint(least.x, least.y) + wxPoint(1, 1), least)},
  };
  const struct {
    const char* name;
    UINT command;
  } dialogs[] = {
      {"preview", IDC_KV_DEF_PREVIEW}, {"default options", IDC_KV_DEF_DEFAULTS}, {"text", IDC_KV_DEF_EDIT_TEXT},
      {"new backup", IDC_KV_DEF_NEW},  {"excludes", IDC_KV_DEF_PICK_EXCLUDES},
  };
  for (const auto& place : placements) {
    frame->SetSize(place.frame);
    kvgui::Pump(milliseconds(200));
    const wxRect owner = frame->GetScreenRect();
    ASSERT_EQ(owner, place.frame) << place.where;
    for (const auto& d : dialogs) {
      const std::string what = std::string(d.name) + ", " + place.where;
      bool shot = false;
      const bool opened = WithDialog<CBackupDialogBase>(
          [&] { Press(d.command); },
          [&](CBackupDialogBase& dlg) {
            wxDialog* w = dlg.GetDialog();
            kvgui::Pump(milliseconds(200));
            const wxRect rect = w->GetScreenRect();
            // It opened at the size it keeps: no smaller than it allows.
            EXPECT_GE(rect.width, w->GetMinSize().x) << what;
            EXPECT_GE(rect.height, w->GetMinSize().y) << what;
            const wxRect want = CentredInside(owner, rect.GetSize(), work);
            EXPECT_NEAR(rect.x, want.x, 3) << what << ": owner " << owner.x << "," << owner.width;
            EXPECT_NEAR(rect.y, want.y, 3) << what << ": owner " << owner.y << "," << owner.height;
            EXPECT_TRUE(work.Contains(rect)) << what;
            if (d.command == IDC_KV_DEF_PREVIEW && place.frame == placements[0].frame)
              shot = !kvgui::TakeScreenshot("preview-centred").empty();
            if (auto* preview = dynamic_cast<CBackupCompareDlg*>(&dlg)) {
              preview->OnCancel();
              kvgui::PumpUntil([&] { return !preview->IsBusy(); });
            }
          });
      ASSERT_TRUE(opened) << what;
      kvgui::Pump(milliseconds(100));
      if (d.command == IDC_KV_DEF_PREVIEW && place.frame == placements[0].frame) {
        EXPECT_TRUE(shot) << "no screenshot";
      }
    }
  }
}

TEST_F(DefinitionPageWindow, TheExcludesPickerFillsTheExcludesOfTheBackup) {
  velm::BackupJob& job = AddBackup("Code", {{"build/a.o", "o"}, {"src/a.cpp", "c"}});
  job.pair.excludes = L"\"My Docs\"";
  Open();
  Press(IDC_KV_DEF_TOGGLE_ADVANCED);
  ASSERT_TRUE(WithDialog<CBackupExcludesDlg>([&] { Press(IDC_KV_DEF_PICK_EXCLUDES); },
                                             [](CBackupExcludesDlg& dlg) {
                                               // Apply is enabled once the scan is done.
                                               ASSERT_TRUE(kvgui::PumpUntil([&] { return dlg.IsScanDone(); }));
                                               ClickIn(dlg, IDOK);
                                             },
                                             true));
  const CString result = FromWx(Ctl<wxTextCtrl>(IDC_KV_DEF_EXCLUDES)->GetValue());
  ASSERT_FALSE(result.IsEmpty());
  EXPECT_EQ(Jobs()[0].pair.excludes, std::optional<std::wstring>(result.GetStdString()));
  EXPECT_NE(result.Find(L"\"My Docs\""), -1) << "the pattern with a blank keeps its quotes: " << result.GetString();
}

// The list shrinks to its least height when the advanced groups open in
// the main window's default size: the backup being edited stays in view,
// whole, whichever row it is, and so does one chosen while it is short.
TEST_F(DefinitionPageWindow, TheSelectedBackupStaysWholeInViewWhenTheListShrinks) {
  for (const char* name : {"Eins", "Zwei", "Drei", "Vier", "Fuenf", "Sechs"}) AddBackup(name, {{"a.txt", "a"}});
  Open();
  frame->SetSize(GetFrameSizes(kvgui::TestDpi(), wxGetClientDisplayRect().GetSize()).initial);
  kvgui::Pump(milliseconds(200));
  wxListCtrl* list = Page()->GetList();
  // The rows' area: the list's tallest child, below its header.
  const auto rowsArea = [list] {
    wxWindow* rows = nullptr;
    for (wxWindow* w : list->GetChildren())
      if (!rows || w->GetSize().y > rows->GetSize().y) rows = w;
    return rows ? wxRect(rows->GetPosition(), rows->GetClientSize()) : wxRect();
  };
  const auto expectWhole = [&](int row, const std::string& where) {
    kvgui::Pump(milliseconds(200));
    wxRect item;
    ASSERT_TRUE(list->GetItemRect(row, item)) << where;
    const wxRect area = rowsArea();
    EXPECT_GE(item.GetTop(), area.GetTop()) << where << ": row " << row << " cut at the top";
    EXPECT_LE(item.GetBottom(), area.GetBottom()) << where << ": row " << row << " cut at the bottom";
  };
  for (const bool english : {false, true}) {
    SwitchLanguage(english);
    const std::string lang = english ? "en" : "de";
    if (Page()->IsAdvancedShown()) Press(IDC_KV_DEF_TOGGLE_ADVANCED);
    for (const int row : {2, 5}) {
      Page()->Select(row);
      expectWhole(row, lang + " collapsed");
      const int tall = list->GetSize().y;
      Press(IDC_KV_DEF_TOGGLE_ADVANCED);
      ASSERT_TRUE(Page()->IsAdvancedShown());
      ASSERT_LT(list->GetSize().y, tall) << "the advanced groups take the list's room";
      expectWhole(row, lang + " expanded");
      Press(IDC_KV_DEF_TOGGLE_ADVANCED);
    }
    Press(IDC_KV_DEF_TOGGLE_ADVANCED);
    Page()->Select(0);
    expectWhole(0, lang + " first, expanded");
    Page()->Select(4);
    expectWhole(4, lang + " chosen while short");
    Shot("definitions-short-list-" + lang);
    Press(IDC_KV_DEF_TOGGLE_ADVANCED);
  }
}

}  // namespace
