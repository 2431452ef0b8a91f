// The main window with a real project document and the real engine: the
// bars, the navigation and its title, the page countdown, the hand-over of
// the backups, language and look, saving, the tree width and closing.
#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/statusbr.h>
#include <wx/uiaction.h>

#include <type_traits>
#include <wx/weakref.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>

#include "GuiTestSupport.h"
#include "ProjectWindowFixture.h"
#include "ScreenProbe.h"
#include "TrayHost.h"
#include "app/TrayIcon.h"
#include "app/KelvaroApp.h"
#include "app/MainFrame.h"
#include "app/Options.h"
#include "app/ShellGlobals.h"
#include "app/ShellHelpers.h"
#include "app/Themes.h"
#include "app/AboutDlg.h"
#include "app/OptionsDlg.h"
#include "pages/BackupDefaultsDlg.h"
#include "pages/BackupWizardDlg.h"
#include "pages/KvBaseView.h"
#include "engine/BackupService.h"
#include "engine/RunHistory.h"
#include "framework/model/Ordner.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/ProjektRoot.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/HeaderLayout.h"
#include "framework/ui/NavigationLayout.h"
#include "framework/ui/ProjectTree.h"
#include "framework/ui/TreeFormView.h"
#include "framework/ui/WinApp.h"
#include "framework/ui/WxServices.h"
#include "framework/ui/WxText.h"
#include "framework/util/JobList.h"
#include "framework/util/LangText.h"
#include "framework/util/UiThread.h"
#include "platform/os/Clock.h"
#include "platform/os/Encoding.h"
#include "resources/ActiveResourceModule.h"

namespace {

namespace fs = std::filesystem;

// Drives the main window through mouse clicks, commands and its timer tick, and reads the result
// back from titles, bars, screenshots, the stored profile, the backup engine and files on disk.
// The fixture only prepares a project with two switched-off backups; a test calls Open() when the
// project and settings are as the window should find them. A second fixture adds scripted message
// boxes and another project file for replacing the open one. Options, backup service, desktop
// opener and message box service are shared by the whole program. Much of the window follows its
// tick, so checks often wait with PumpUntil.
CPoint Centre(const CRect& r) { return CPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2); }

// The window is not yet open after SetUp, so that a test can first write profile values or reshape
// the project. Members that reach into frame, such as S(), may be used only after Open().
class MainFrameWindow : public kvwindow::ProjectWindow {
 protected:
  MainFrameWindow() : ProjectWindow("kv-mainframe-") {}
  void SetUp() override {
    // A fatal failure in a called function leaves only that function; the wrapper ends this one
    // too, as the lines below need dir and doc.
    ASSERT_NO_FATAL_FAILURE(ProjectWindow::SetUp());
    fs::create_directories(dir / "src1");
    fs::create_directories(dir / "src2");
    CProjektRoot* root = doc->GetProjektRoot();
    // Gives "Sicherung 1" from src1 to dst1 and "Sicherung 2" from src2 to dst2; only the source
    // folders are created here.
    for (int i = 1; i <= 2; ++i) {
      velm::BackupJob job;
      job.name.Format(L"Sicherung %d", i);
      job.pair.src = kv::os::BytesToWide((dir / ("src" + std::to_string(i))).string());
      job.pair.dst = kv::os::BytesToWide((dir / ("dst" + std::to_string(i))).string());
      // Switched off, so a test can start the engine without having files copied; the termination
      // test switches its backup on itself.
      job.pair.enabled = false;
      root->m_Backups.push_back(job);
    }
  }

  void Open() {
    ASSERT_NO_FATAL_FAILURE(OpenAtFirstPage());
    // Gives the window's first paints and ticks time to be handled before a test looks at it.
    kvgui::Pump(std::chrono::milliseconds(200));
  }

  // Scales design pixels by the DPI of the window under test, so expected sizes and sample points
  // hold on any screen.
  int S(int n) const { return ScaleForDpi(n, GetWindowDpi(&frame->GetNavigation())); }

  wxImage Shot(const std::string& name) { return kvgui::ShotImage(name); }
  void ExpectColour(const wxImage& shot, CWnd& wnd, const CPoint& client, COLORREF clr, const char* what) {
    kvgui::ExpectScreenColour(shot, wnd, client, clr, what);
  }
  // The class name of the form now shown, or an empty string while there is none, so a PumpUntil
  // condition can ask for it in the middle of a page change.
  CString FormClass() {
    CTreeFormView* form = Form();
    return form ? CString(form->GetRuntimeClass()->m_lpszClassName) : CString();
  }
};

// Message boxes answered by the test, their texts kept.
class ScriptedBoxes : public IMessageBoxService {
 public:
  // Returns at once instead of waiting for a user. Each box gets the same answer until the test
  // sets another, and the number of texts tells how many boxes came up.
  int MessageBox(const CString& strText, const CString&, UINT, UINT) override {
    texts.push_back(strText);
    return answer;
  }
  std::vector<CString> texts;
  // With IDOK as the default, a test that cares about the answer sets it before the step that
  // asks.
  int answer = IDOK;
};

// The last case has a selected page but no name: the title stays empty rather than starting with
// the separator.
TEST(MainFrameTitle, HeaderTitleJoinsNameAndPageOnlyWithBoth) {
  struct Case {
    const wchar_t* name;
    const wchar_t* page;
    BOOL selected;
    const wchar_t* want;
  } cases[] = {
      {L"Projekt", L"Sicherungsverlauf", TRUE, L"Projekt  \u203A  Sicherungsverlauf"},
      {L"Projekt", L"Sicherungsverlauf", FALSE, L"Projekt"},
      {L"", L"Sicherungsverlauf", TRUE, L""},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeHeaderTitle(c.name, c.page, c.selected), CString(c.want)) << c.name;
}

TEST_F(MainFrameWindow, LookStartShowsBarsFirstPageAndReady) {
  // The expected texts come from the fixture: two backups give "(2 Sicherungen)" in the status
  // bar, and the first page is the one selected.
  Open();
  CTopdownNav& nav = frame->GetNavigation();
  CTopdownHeader& header = frame->GetHeader();
  ASSERT_EQ(nav.m_labels.size(), 5u);
  EXPECT_EQ(nav.m_labels[0], CString(L"\u00DCbersicht & Start"));
  EXPECT_EQ(header.GetItems().size(), 5u);
  EXPECT_EQ(header.GetTitle(), CString(L"Familienfotos  \u203A  \u00DCbersicht & Start"));
  // The message pane is idle; the other pane tells the project.
  EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "Bereit");
  wxStatusBar* status = frame->GetStatusBar();
  EXPECT_EQ(status->GetStatusText(1), wxString::FromUTF8("Familienfotos (2 Sicherungen)"));
  // The pane is wide enough for its text at any DPI: nothing is cut.
  wxRect pane;
  ASSERT_TRUE(status->GetFieldRect(1, pane));
  EXPECT_GE(pane.GetWidth(), status->GetTextExtent(status->GetStatusText(1)).GetWidth()) << pane.GetWidth();
  // A long name widens the pane rather than being cut at its right end.
  doc->GetProjektRoot()->m_strBezeichnung = L"Familienfotos und Urlaubsbilder vom Laptop";
  // The name is assigned straight to the member with no notice to the frame, so the pane changes
  // only when the window next compares; hence the wait.
  ASSERT_TRUE(kvgui::PumpUntil([&] { return status->GetStatusText(1).StartsWith("Familienfotos und"); }));
  ASSERT_TRUE(status->GetFieldRect(1, pane));
  EXPECT_GE(pane.GetWidth(), status->GetTextExtent(status->GetStatusText(1)).GetWidth()) << pane.GetWidth();
  doc->GetProjektRoot()->m_strBezeichnung = L"Familienfotos";
  // Waits for the bracket because the long name also begins with "Familienfotos" and would match
  // at once.
  ASSERT_TRUE(kvgui::PumpUntil([&] { return status->GetStatusText(1).StartsWith("Familienfotos ("); }));
  EXPECT_EQ(FormClass(), CString(L"CKvStartView"));
  // Bars where the layout puts them, at the window's DPI.
  EXPECT_EQ(header.GetClientRect().Height(), S(kHeaderHeight));
  EXPECT_EQ(nav.GetClientRect().Width(), S(kNavColumnWidth));

  const wxImage shot = Shot("mainframe-de-light");
  const CRect sel = nav.GetItemRects()[0];
  // The sample points keep clear of text and icons: an entry that is not selected near its left
  // edge, then the selected one near its right end.
  ExpectColour(shot, nav, CPoint(S(4), nav.GetItemRects()[2].top + S(10)), kNavBackground, "column");
  ExpectColour(shot, nav, CPoint(sel.right - S(10), sel.top + S(3)), kNavSelectedFill, "selected entry");
  // The accent bar is narrow, so its place is taken from the layout's own computation and its
  // middle is sampled.
  ExpectColour(shot, nav, Centre(ComputeNavItemParts(sel, GetWindowDpi(&nav)).accent), kNavAccent, "accent bar");
  const CRect title = header.GetTitleBox();
  // Right of the title box and near the top, where the header shows its plain background.
  ExpectColour(shot, header, CPoint(title.right + S(20), S(4)), kHeaderBackground, "header");
}

TEST_F(MainFrameWindow, ClickOnThirdPageMovesHighlightTitleAndPage) {
  Open();
  CTopdownNav& nav = frame->GetNavigation();
  // Entry rectangles are in the column's client coordinates; the simulator moves the real pointer
  // and needs screen coordinates.
  const CRect item = nav.GetItemRects()[2];
  wxUIActionSimulator sim;
  sim.MouseMove(nav.GetSafeHwnd()->ClientToScreen(wxPoint(item.left + S(60), (item.top + item.bottom) / 2)));
  // Lets the pointer's move be handled before the button goes down, so that the click lands on the
  // entry.
  kvgui::Pump(std::chrono::milliseconds(100));
  sim.MouseClick();
  ASSERT_TRUE(kvgui::PumpUntil([&] { return nav.m_nSelected == 2; }));
  EXPECT_EQ(frame->GetHeader().GetTitle(), CString(L"Familienfotos  \u203A  Sicherungsverlauf"));
  // The highlight and title change first; the form in the page area may follow later and is waited
  // for separately.
  ASSERT_TRUE(kvgui::PumpUntil([&] { return FormClass() == CString(L"CKvHistorieView"); }));
  // The countdown is over: the choice stays.
  kvgui::Pump(std::chrono::milliseconds(300));
  EXPECT_EQ(nav.m_nSelected, 2);
}

// The navigation tick runs 40 times a second and makes the titles again
// only when what they are made from changed: each change shows at the next tick.
TEST_F(MainFrameWindow, NavigationTickShowsEachChangeOfWhatTheTitlesAreMadeFrom) {
  Open();

  CProjektRoot* root = doc->GetProjektRoot();
  // The cases run in this order on one document and build on each other: "saved" removes the star
  // that "unsaved changes" put in the title.
  struct Case {
    const char* what;
    std::function<void()> change;
    std::function<bool()> shown;
  } cases[] = {
      {"unsaved changes", [&] { doc->SetModifiedFlag(TRUE); }, [&] { return frame->GetTitle().Contains("*"); }},
      {"saved", [&] { doc->SetModifiedFlag(FALSE); }, [&] { return !frame->GetTitle().Contains("*"); }},
      {"the project renamed", [&] { root->m_strBezeichnung = L"Urlaub"; },
       [&] { return frame->GetHeader().GetTitle().Find(L"Urlaub") == 0; }},
      {"the document's file named", [&] { doc->SetPathName(L"/tmp/Urlaub.xkvlprj", FALSE); },
       [&] { return frame->GetTitle().StartsWith("Urlaub.xkvlprj"); }},
      {"the language switched", [&] { frame->OnDesignCommand(ID_KV_LANGUAGE_ENGLISH); },
       [&] { return frame->GetNavigation().m_labels[0] == CString(L"Overview & Start"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    // Calls the tick's work directly, so exactly one tick lies between the change and the check; a
    // change that needed two would fail.
    frame->RebuildNavigation();
    EXPECT_TRUE(c.shown()) << frame->GetTitle().utf8_str().data();
  }
}

TEST_F(MainFrameWindow, LookLanguageAndThemeSwitchWithoutRestart) {
  Open();
  // Nothing is pumped between the command and the checks: labels, title, status text and stored
  // option must all have changed when the command returns.
  ASSERT_TRUE(frame->OnDesignCommand(ID_KV_LANGUAGE_ENGLISH));
  EXPECT_EQ(g_Options.m_nSprache, 1);
  EXPECT_FALSE(IsGermanUI());
  EXPECT_EQ(frame->GetHeader().GetItems()[0].text, CString(L"New project"));
  EXPECT_EQ(frame->GetNavigation().m_labels[0], CString(L"Overview & Start"));
  EXPECT_EQ(frame->GetHeader().GetTitle(), CString(L"Familienfotos  \u203A  Overview & Start"));
  EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "Ready");
  Shot("mainframe-en-light");

  ASSERT_TRUE(frame->OnDesignCommand(ID_KV_LOOK_CARBON));
  EXPECT_EQ(frame->GetLook(), ID_KV_LOOK_CARBON);
  // The look must be stored as well as applied, so that a later start can find it.
  EXPECT_EQ(GetStoredApplicationLook(), ID_KV_LOOK_CARBON);
  Shot("mainframe-en-dark");
  // Goes back to German while the dark look is on, so the language is switched under both looks.
  ASSERT_TRUE(frame->OnDesignCommand(ID_KV_LANGUAGE_GERMAN));
  EXPECT_TRUE(IsGermanUI());
  EXPECT_EQ(frame->GetNavigation().m_labels[0], CString(L"\u00DCbersicht & Start"));
  Shot("mainframe-de-dark");
}

TEST_F(MainFrameWindow, BackupsReachTheStoppedEngineAndPageFoldersAppear) {
  // A project read from a file may have no page folders.
  CProjektRoot* root = doc->GetProjektRoot();
  // Takes away the page folders before the window opens, which then has to create them itself.
  root->DeleteChildren();
  // Sets the count again after the children are gone, so the test does not depend on what
  // DeleteChildren leaves in this list.
  root->m_Backups.resize(2);
  root->m_Backups[0].pair.src = kv::os::BytesToWide((dir / "src1").string());
  Open();
  ASSERT_NE(root->GetFolderArray(), nullptr);
  // One folder for each of the five entries in the navigation column.
  EXPECT_EQ(root->GetFolderArray()->GetSize(), 5);
  EXPECT_EQ(velm::GetBackupService().GetState(), velm::EngineState::Stopped);
  // The engine has the jobs although it is stopped: they are handed over without a start.
  EXPECT_EQ(velm::GetBackupService().GetJobs().size(), 2u);

  // A project that replaces the backups reaches the stopped engine again.
  frame->PrepareDocumentReload();
  // The list changes between PrepareDocumentReload and OnDocumentReloaded, as in a real reload;
  // afterwards the engine has to hold one job instead of two.
  root->m_Backups.resize(1);
  frame->OnDocumentReloaded();
  kvgui::Pump(std::chrono::milliseconds(100));
  EXPECT_EQ(velm::GetBackupService().GetJobs().size(), 1u);
}

// A start resumes the engine as it was left. Left paused, a backup due at
// the start waits for the user's resume; it never begins first.
TEST_F(MainFrameWindow, AStoredPauseHoldsTheBackupDueAtTheStart) {
  // The running pass is the counter-check: it shows that this backup really is due at the start,
  // without which the paused pass would prove nothing. Each pass has its own folders, so the
  // second cannot find the first one's copy or run record.
  for (const velm::EngineState stored : {velm::EngineState::Paused, velm::EngineState::Running}) {
    const bool paused = stored == velm::EngineState::Paused;
    SCOPED_TRACE(paused ? "paused" : "running");
    const fs::path src = dir / (paused ? "start-src-p" : "start-src-r");
    const fs::path dst = dir / (paused ? "start-dst-p" : "start-dst-r");
    kvwindow::WriteFile(src / "brief.txt", "brief");
    velm::BackupJob job;
    job.name = L"Beim Start";
    job.pair.src = kv::os::BytesToWide(src.string());
    job.pair.dst = kv::os::BytesToWide(dst.string());
    job.pair.run = velm::Schedule::Start;
    // Replaces the fixture's two backups, so that status[0] below is this one.
    doc->GetProjektRoot()->m_Backups = {job};
    // Puts the state where an earlier session would have left it; RestoreEngineState is then
    // called directly, without opening the window.
    AfxGetApp()->WriteProfileInt(L"Settings", L"EngineState", static_cast<int>(stored));

    RestoreEngineState(*doc);
    velm::BackupService& service = velm::GetBackupService();
    ASSERT_EQ(service.GetState(), stored);
    const auto copied = [&] { return fs::exists(dst / "brief.txt"); };
    // Looks at the activity and at both recorded times, so a run that starts and ends between two
    // looks is noticed as well.
    const auto began = [&] {
      const std::vector<velm::PairStatus> status = service.Engine().GetStatus();
      return !status.empty() &&
             (status[0].activity != velm::PairActivity::Idle || status[0].runStartMs != 0 || status[0].lastEndMs != 0);
    };
    // Stays 0 in the running pass, where any start time is right.
    std::int64_t resumedMs = 0;
    if (paused) {
      // Watched for a while: the run must not even begin. However long a
      // loaded machine takes, the run's recorded start below tells whether
      // it began before the resume.
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
      while (std::chrono::steady_clock::now() < end) {
        ASSERT_FALSE(began()) << "the backup began while the engine was paused";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_FALSE(copied());
      // Wall clock time, because it is compared with the start time in the run's record. It is
      // taken before Resume(), so a run that starts in the same millisecond still passes.
      resumedMs = kv::os::NowUnixMs();
      service.Resume();
    }
    EXPECT_TRUE(kvgui::PumpUntil(copied)) << "the backup due at the start did not run";
    std::vector<velm::RunRecord> runs;
    // The copied file can be there before the run has written its record, so the record gets a
    // wait of its own.
    EXPECT_TRUE(kvgui::PumpUntil([&] {
      return velm::LoadRunHistory(service.GetDefaults().stateFolder, job.pair, runs) && !runs.empty();
    })) << "the run left no record";
    for (const velm::RunRecord& run : runs) EXPECT_GE(run.startMs, resumedMs) << "the backup began before the resume";
    // The next pass has to restore its state into an engine that is not still running from this
    // one.
    service.Engine().Stop();
  }
}

TEST_F(MainFrameWindow, SaveWritesAChangedProjectAndIsOffForAnUnchangedFile) {
  const fs::path file = dir / "projekt.xkvlprj";
  // Saved and given its path before the window opens, so the project starts out unchanged and with
  // a file, the case in which saving is off.
  ASSERT_TRUE(doc->OnSaveDocument(kv::os::BytesToWide(file.string()).c_str()));
  doc->SetPathName(kv::os::BytesToWide(file.string()).c_str());
  Open();
  EXPECT_FALSE(frame->IsCommandEnabled(ID_KV_SAVE_PROJECT));

  doc->GetProjektRoot()->m_strBeschreibung = L"geändert";
  // Writing to the member does not mark the document, so the flag is set by hand.
  doc->SetModifiedFlag(TRUE);
  ASSERT_TRUE(frame->IsCommandEnabled(ID_KV_SAVE_PROJECT));
  // Ctrl+S as the accelerator table sends it.
  wxCommandEvent save(wxEVT_MENU, WxIdFromDesign(ID_KV_SAVE_PROJECT));
  // ProcessEvent runs the handler before it returns, so the checks below need no pumping.
  frame->GetEventHandler()->ProcessEvent(save);
  EXPECT_FALSE(doc->IsModified());
  EXPECT_FALSE(frame->IsCommandEnabled(ID_KV_SAVE_PROJECT));

  // Read back by a second document: equal XML texts show that the whole project survived, and the
  // description shows that the change itself reached the file.
  CProjektDokument back;
  ASSERT_TRUE(back.OnOpenDocument(kv::os::BytesToWide(file.string()).c_str()));
  EXPECT_EQ(back.StoreXmlProjectText(), doc->StoreXmlProjectText());
  EXPECT_EQ(back.GetProjektRoot()->m_strBeschreibung, CString(L"geändert"));
}

TEST_F(MainFrameWindow, TreeWidthBelowTheLeastFallsBackAndIsStoredOnce) {
  // 50 is too narrow and gives the default of 300, while the 180 further down is wide enough and
  // is taken as it stands.
  app->WriteProfileInt(L"MainFrame", L"ProjektTreeSizeX", 50);
  Open();
  EXPECT_EQ(g_nTreePaneWidth, 300);
  app->WriteProfileInt(L"MainFrame", L"ProjektTreeSizeX", 180);
  frame->LoadTreeWidth();
  EXPECT_EQ(g_nTreePaneWidth, 180);
  // The tree column is hidden, so the member's width is what is stored.
  frame->SaveWindowLayout();
  EXPECT_EQ(app->GetProfileInt(L"MainFrame", L"ProjektTreeSizeX", 0), 180u);
  // 222 is written behind the frame's back. It is still there after the second save, so an
  // unchanged width is not written again; otherwise 180 would be back.
  app->WriteProfileInt(L"MainFrame", L"ProjektTreeSizeX", 222);
  frame->SaveWindowLayout();
  EXPECT_EQ(app->GetProfileInt(L"MainFrame", L"ProjektTreeSizeX", 0), 222u);
}

TEST_F(MainFrameWindow, TheBarBesideAShownTreeColumnCannotBeDragged) {
  Open();
  // A settings import or reset shows the tree column again.
  frame->ApplyTreeWidth();
  CMySplitterWnd& splitter = frame->GetSplitter();
  // No width was stored for this window, so the column comes up at the default of 300.
  ASSERT_EQ(splitter.GetColumnWidth(), 300);
  kvgui::Pump(std::chrono::milliseconds(100));
  CWnd* pane = splitter.GetPaneWnd(1);
  ASSERT_TRUE(pane);
  // The pane's real position is checked too, because the splitter could report an unchanged width
  // and still have moved the pane.
  const int paneLeft = pane->GetSafeHwnd()->GetPosition().x;
  wxWindow* bar = splitter.GetSafeHwnd();
  const int y = bar->GetClientSize().y / 2;
  wxUIActionSimulator sim;
  // The bar begins where the 300 pixel column ends, so half a bar width further is its middle.
  sim.MouseMove(bar->ClientToScreen(wxPoint(300 + CMySplitterWnd::kBarWidth / 2, y)));
  kvgui::Pump(std::chrono::milliseconds(50));
  sim.MouseDown();
  kvgui::Pump(std::chrono::milliseconds(50));
  // Moves to 320, 370 and 420 with the button held, handling events after each step as in a real
  // drag, so a bar that could be dragged would follow.
  for (int x = 320; x <= 420; x += 50) {
    sim.MouseMove(bar->ClientToScreen(wxPoint(x, y)));
    kvgui::Pump(std::chrono::milliseconds(50));
  }
  sim.MouseUp();
  kvgui::Pump(std::chrono::milliseconds(100));
  EXPECT_EQ(splitter.GetColumnWidth(), 300);
  EXPECT_EQ(pane->GetSafeHwnd()->GetPosition().x, paneLeft);
}

TEST_F(MainFrameWindow, FirstShownWindowStartsTheTourOnceWhenThereIsOne) {
  // A static member that outlives the window, so it is put back to false at the end for the tests
  // that follow.
  CMainFrame::s_bGuidedTourAvailable = false;
  Open();
  kvgui::Pump(std::chrono::milliseconds(300));
  // Without a tour the mark must stay unset, or the tour would count as seen before it was ever
  // offered.
  EXPECT_EQ(app->GetProfileInt(L"Settings", L"Rundgang", 0), 0u);

  CMainFrame::s_bGuidedTourAvailable = true;
  // Ends the first window, since the tour belongs to a window's first showing and needs a new one
  // to be tried again.
  frame->Close(true);
  kvgui::Pump();
  Open();
  EXPECT_TRUE(kvgui::PumpUntil([&] { return app->GetProfileInt(L"Settings", L"Rundgang", 0) == 1u; }));
  CMainFrame::s_bGuidedTourAvailable = false;
}

TEST_F(MainFrameWindow, HelpAndHomePageOpenTheirPagesInTheBrowser) {
  Open();
  std::vector<CString> opened;
  // Takes the place of the desktop's opener, so no browser starts. TRUE tells the caller that the
  // page was opened.
  SetDesktopOpener([&](const CString& path) {
    opened.push_back(path);
    return TRUE;
  });
  const struct {
    UINT command;
    const wchar_t* topic;
    const wchar_t* wantEnd;
  } cases[] = {
      {ID_KV_HELP, L"", L"help/de/willkommen.htm"},
      {ID_KV_HELP, L"projektbaum.htm", L"help/de/projektbaum.htm"},
      {ID_KV_WEBSITE, L"", L"homepage/index.html"},
  };
  // Only the end of each path is compared, because the folder before it depends on where the
  // program lies. An empty topic leads to the welcome page, and the home page command does not
  // depend on the topic.
  for (const auto& c : cases) {
    opened.clear();
    g_strHelpTopic = c.topic;
    ASSERT_TRUE(frame->OnDesignCommand(c.command));
    ASSERT_EQ(opened.size(), 1u) << c.wantEnd;
    const CString want(c.wantEnd);
    EXPECT_EQ(opened[0].Right(want.GetLength()), want);
  }
  g_strHelpTopic.Empty();
  // The opener refers to the local list, so it has to be removed before the test returns.
  SetDesktopOpener(nullptr);
}

// F1 opens the help page of what is shown: each of the five pages its own,
// and a page that the program's help holds in both languages.
TEST_F(MainFrameWindow, HelpOnEachPageOpensThatPagesOwnHelp) {
  Open();
  std::vector<CString> opened;
  SetDesktopOpener([&](const CString& path) {
    opened.push_back(path);
    return TRUE;
  });
  // In the order of the navigation entries, so the index of a page is also the index of its help
  // file.
  const wchar_t* const pages[] = {L"uebersicht.htm", L"einrichten.htm", L"verlauf.htm", L"wiederherstellen.htm",
                                  L"info.htm"};
  for (const bool english : {false, true}) {
    ASSERT_TRUE(frame->OnDesignCommand(english ? ID_KV_LANGUAGE_ENGLISH : ID_KV_LANGUAGE_GERMAN));
    const CString lang = english ? L"en" : L"de";
    // Forwards and back again: a page shown a second time names its page too.
    for (const int index : {0, 1, 2, 3, 4, 3, 2, 1, 0}) {
      SCOPED_TRACE(::testing::Message() << (english ? "en" : "de") << " page " << index);
      frame->SelectNavigationPage(index);
      // Waits for the form itself, since the topic goes with the page shown. Page kinds count from
      // 1 and entries from 0: entry 2 is ready when the kind is 3. The null checks cover the
      // moments in which no form or folder is there.
      ASSERT_TRUE(kvgui::PumpUntil([&] {
        auto* page = dynamic_cast<CKvBaseView*>(Form());
        return page && page->GetFolder() && page->GetFolder()->GetPageKind() == index + 1;
      }));
      // Emptied after the page change, so the one path expected below can only come from the help
      // command.
      opened.clear();
      ASSERT_TRUE(frame->OnDesignCommand(ID_KV_HELP));
      ASSERT_EQ(opened.size(), 1u);
      const CString want = L"help/" + lang + L"/" + pages[index];
      EXPECT_EQ(opened[0].Right(want.GetLength()), want) << kv::os::WideToBytes(opened[0].GetString());
      // A path with the right ending is not enough: the page has to exist on disk in this
      // language.
      EXPECT_TRUE(fs::is_regular_file(kv::os::WideToBytes(opened[0].GetString())));
    }
  }
  // Leaves the language as the test found it.
  ASSERT_TRUE(frame->OnDesignCommand(ID_KV_LANGUAGE_GERMAN));
  SetDesktopOpener(nullptr);
}

// F1 inside a dialog, which the frame's accelerators do not reach: the
// dialog's own help page where it has one, else the page's behind it.
TEST_F(MainFrameWindow, HelpInADialogOpensItsOwnPageOrThePageBehindIt) {
  Open();
  // The history page lies behind each dialog. Its help is verlauf.htm, which only the about box
  // expects; the other endings cannot come from the page behind and so prove that the dialog has
  // its own.
  frame->SelectNavigationPage(2);
  ASSERT_TRUE(kvgui::PumpUntil([&] { return FormClass() == CString(L"CKvHistorieView"); }));
  std::vector<CString> opened;
  SetDesktopOpener([&](const CString& path) {
    opened.push_back(path);
    return TRUE;
  });
  const velm::MirrorOptions defaults;
  const struct {
    const char* what;
    // A factory rather than a finished dialog, so that each one is created only when its turn
    // comes.
    std::function<std::unique_ptr<CTDialogEx>()> make;
    const wchar_t* wantEnd;
  } cases[] = {
      {"wizard", [&] { return std::make_unique<CBackupWizardDlg>(defaults, 3, frame); }, L"help/de/einrichten.htm"},
      {"default options", [&] { return std::make_unique<CBackupDefaultsDlg>(defaults, frame); },
       L"help/de/einrichten.htm"},
      {"general settings", [&] { return std::make_unique<COptions_Dialog>(frame); }, L"help/de/automatik.htm"},
      {"about box", [&] { return std::make_unique<CAboutbox>(frame); }, L"help/de/verlauf.htm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    opened.clear();
    std::unique_ptr<CTDialogEx> dlg = c.make();
    CTDialogEx* pDlg = dlg.get();
    int keys = 0;
    // DoModal does not return until the dialog ends, so the keys are queued beforehand and sent
    // from inside its event loop. The captured locals are still alive then, because this function
    // is waiting in DoModal.
    frame->CallAfter([&] {
      // F2 is the counter-check: a dialog that opened help on any key would leave two paths in the
      // list.
      for (const int code : {WXK_F1, WXK_F2}) {
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = code;
        key.SetEventObject(pDlg->GetDialog());
        pDlg->GetDialog()->GetEventHandler()->ProcessEvent(key);
        ++keys;
      }
      // Ends the modal loop from within; without it DoModal would wait for a user.
      pDlg->EndDialog(IDCANCEL);
    });
    pDlg->DoModal();
    // Had the queued call not run, nothing would have been tested; this tells that case from a
    // missing help page.
    ASSERT_EQ(keys, 2) << "the dialog did not run";
    ASSERT_EQ(opened.size(), 1u) << "F1 opens the help once; F2 nothing";
    const CString want(c.wantEnd);
    EXPECT_EQ(opened[0].Right(want.GetLength()), want) << kv::os::WideToBytes(opened[0].GetString());
  }
  SetDesktopOpener(nullptr);
}

TEST_F(MainFrameWindow, CloseWithoutTrayHostMinimisesAndKeepsRunning) {
  // Asks for closing to the tray while the test starts no tray host, so there is no icon to hide
  // behind.
  g_Options.m_bCloseToTray = 1;
  Open();
  // Turns null when the window is destroyed, while frame would go on pointing at the dead window.
  wxWeakRef<wxWindow> alive(frame);
  // Closes without force, as the close box does, so the frame may refuse and stay alive.
  frame->Close(false);
  kvgui::Pump(std::chrono::milliseconds(200));
  ASSERT_TRUE(alive);
  EXPECT_TRUE(frame->HasShownBalloon());
  EXPECT_FALSE(frame->IsTrayIconShown());
  // A minimised window still counts as shown in wx; a hidden one would be out of reach here
  // without an icon.
  EXPECT_TRUE(frame->IsShown());

  // With the option off the close box ends the window; the engine is stopped.
  g_Options.m_bCloseToTray = 0;
  frame->Close(false);
  kvgui::Pump(std::chrono::milliseconds(200));
  EXPECT_FALSE(alive);
  // The fixture's pointer is cleared because its window is gone and must not be used in the
  // tear-down.
  frame = nullptr;
  EXPECT_EQ(g_pMainFrame, nullptr);
  EXPECT_EQ(velm::GetBackupService().GetState(), velm::EngineState::Stopped);
}

// Adds a second project with a single backup, so a replaced project is told from the fixture's own
// by its count of one instead of two, and by its name. Message boxes are answered from the start,
// because replacing a project can ask or report something.
class ProjectSwitch : public MainFrameWindow {
 protected:
  void SetUp() override {
    MainFrameWindow::SetUp();
    SetMessageBoxService(&boxes);
    // Another project on disk, with one backup of its own.
    CProjektDokument other;
    ASSERT_TRUE(other.OnNewDocument());
    other.GetProjektRoot()->m_strBezeichnung = L"Andere";
    velm::BackupJob job;
    job.name = L"Nur eine";
    job.pair.src = kv::os::BytesToWide((dir / "src1").string());
    job.pair.dst = kv::os::BytesToWide((dir / "other-dst").string());
    other.GetProjektRoot()->m_Backups.push_back(job);
    otherFile = dir / "andere.xkvlprj";
    ASSERT_TRUE(other.OnSaveDocument(kv::os::BytesToWide(otherFile.string()).c_str()));
  }
  // The order matters: the engine stops before the window and document go, and the scripted boxes
  // stay in place until the base class is done, so a question raised while closing still gets an
  // answer instead of blocking the run.
  void TearDown() override {
    velm::GetBackupService().Engine().Stop();
    MainFrameWindow::TearDown();
    SetMessageBoxService(nullptr);
  }
  CString Wide(const fs::path& p) { return CString(kv::os::BytesToWide(p.string()).c_str()); }

  ScriptedBoxes boxes;
  fs::path otherFile;
};

TEST_F(ProjectSwitch, OpeningAnotherProjectStopsTheEngineAndHandsItTheNewBackups) {
  Open();
  velm::BackupService& service = velm::GetBackupService();
  // The fixture's two backups must be in the engine first, or the change to one below would show
  // nothing.
  ASSERT_EQ(service.GetJobs().size(), 2u);
  ASSERT_TRUE(service.Start());
  ASSERT_EQ(service.GetState(), velm::EngineState::Running);

  ASSERT_TRUE(ReplaceProject(*doc, frame, Wide(otherFile), nullptr));
  // The engine has to be stopped as soon as ReplaceProject returns; the new jobs may arrive with
  // later events and are waited for.
  EXPECT_EQ(service.GetState(), velm::EngineState::Stopped);
  ASSERT_TRUE(kvgui::PumpUntil([&] { return service.GetJobs().size() == 1u; }));
  EXPECT_EQ(service.GetJobs()[0].name, CString(L"Nur eine"));
  EXPECT_EQ(doc->GetPathName(), Wide(otherFile));
  EXPECT_TRUE(kvgui::PumpUntil([&] { return frame->GetTitle() == "andere.xkvlprj - Kelvaro"; }));
  EXPECT_TRUE(kvgui::PumpUntil([&] { return frame->GetHeader().GetTitle().Find(L"Andere") == 0; }));
  EXPECT_TRUE(boxes.texts.empty());
}

// A file that does not load - damaged in either form, a folder, gone -
// is reported and changes nothing: the open project stays open with
// its file, its automatic backup keeps running (and the frame goes on
// storing its state), and the file that failed is never written over.
TEST_F(ProjectSwitch, AFileThatDoesNotLoadLeavesTheOpenProjectAndItsBackupRunning) {
  // The first half of a valid project file: it begins properly and breaks off in the middle.
  std::string half;
  {
    std::ifstream in(otherFile, std::ios::binary);
    half.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Makes sure there was a real file to cut; half of next to nothing would test a different case.
  ASSERT_GT(half.size(), 100u);
  half.resize(half.size() / 2);
  struct Case {
    const char* name;
    std::string bytes;  // empty: no file written
    bool folder;
    const wchar_t* why;  // in the first message
  } cases[] = {{"cut-in-half.xkvlprj", half, false, L"Fehler beim Laden der XML-Datei"},
               {"garbage.kvlprj", std::string(4096, '\x7f'), false, L"ung\u00FCltiges Dateiformat"},
               {"a-folder.xkvlprj", "", true, L"Fehler beim Laden der XML-Datei"},
               {"gone.kvlprj", "", false, L"konnte nicht ge\u00F6ffnet werden"}};
  // Gives the open project a file of its own, so the loop can check that the path survives each
  // failed load.
  const fs::path mine = dir / "meins.xkvlprj";
  ASSERT_TRUE(doc->OnSaveDocument(kv::os::BytesToWide(mine.string()).c_str()));
  doc->SetPathName(kv::os::BytesToWide(mine.string()).c_str(), FALSE);
  Open();
  velm::BackupService& service = velm::GetBackupService();
  ASSERT_TRUE(service.Start());
  // Starts from a stored "running", so the pause stored at the end is a change that only the
  // frame's tracking can have made.
  AfxGetApp()->WriteProfileInt(L"Settings", L"EngineState", static_cast<int>(velm::EngineState::Running));
  frame->TrackEngineState();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / c.name;
    if (c.folder) fs::create_directories(file);
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // the file is opened as a project.
    if (!c.bytes.empty()) std::ofstream(file, std::ios::binary) << c.bytes;
    // Emptied for each file, so the first text below belongs to this load.
    boxes.texts.clear();
    EXPECT_FALSE(ReplaceProject(*doc, frame, Wide(file), nullptr));
    ASSERT_FALSE(boxes.texts.empty());
    // Only the reason is looked for, since the message may hold more text; Find gives -1 when it
    // is missing.
    EXPECT_GE(boxes.texts[0].Find(CString(c.why)), 0) << kv::os::WideToBytes(boxes.texts[0].GetStdString());
    EXPECT_EQ(doc->GetPathName(), Wide(mine));
    EXPECT_EQ(doc->GetProjektRoot()->m_Backups.size(), 2u);
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(service.GetState(), velm::EngineState::Running);
    EXPECT_TRUE(kvgui::PumpUntil([&] { return frame->GetTitle() == "meins.xkvlprj - Kelvaro"; }));
    // Reads the file back byte for byte: the failed load must not have saved anything over it.
    if (!c.bytes.empty()) {
      std::ifstream in(file, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.bytes);
    }
  }
  // The frame still tracks the engine it left running: a pause is stored.
  service.PauseAll();
  // The frame notices the new state by itself and then stores it, so the profile value is waited
  // for.
  EXPECT_TRUE(kvgui::PumpUntil([&] {
    return AfxGetApp()->GetProfileInt(L"Settings", L"EngineState", 0) == static_cast<UINT>(velm::EngineState::Paused);
  }));
  EXPECT_EQ(service.GetJobs().size(), 2u);
  // A file that loads replaces the project only now.
  ASSERT_TRUE(ReplaceProject(*doc, frame, Wide(otherFile), nullptr));
  EXPECT_EQ(doc->GetPathName(), Wide(otherFile));
  // The counterpart to the loop: the same call stops the engine once a file really loads.
  EXPECT_EQ(service.GetState(), velm::EngineState::Stopped);
}

TEST_F(ProjectSwitch, KeepingTheChangedProjectChangesNothing) {
  Open();
  ASSERT_TRUE(velm::GetBackupService().Start());
  doc->SetModifiedFlag(TRUE);
  // Cancels the question about the unsaved changes, which must call off the whole replacement.
  boxes.answer = IDCANCEL;
  EXPECT_FALSE(ReplaceProject(*doc, frame, Wide(otherFile), nullptr));
  EXPECT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(doc->GetProjektRoot()->m_strBezeichnung, CString(L"Familienfotos"));
  EXPECT_EQ(doc->GetProjektRoot()->m_Backups.size(), 2u);
  EXPECT_TRUE(doc->IsModified());
  // Declining must leave the running backup alone as well as the document.
  EXPECT_EQ(velm::GetBackupService().GetState(), velm::EngineState::Running);
}

TEST_F(ProjectSwitch, NewProjectAsksBeforeDroppingChanges) {
  Open();
  doc->SetModifiedFlag(TRUE);
  // The order counts: after the cancelled pass the document is still changed, so the second pass
  // is asked again and can then drop the changes.
  const struct {
    int answer;
    bool replaced;
  } cases[] = {{IDCANCEL, false}, {IDNO, true}};
  for (const auto& c : cases) {
    boxes.texts.clear();
    boxes.answer = c.answer;
    // Ctrl+N as the accelerator table sends it.
    wxCommandEvent ctrlN(wxEVT_MENU, WxIdFromDesign(ID_KV_NEW_PROJECT));
    frame->GetEventHandler()->ProcessEvent(ctrlN);
    EXPECT_EQ(boxes.texts.size(), 1u) << c.answer;
    // A new project has no backups and the fixture's has two, so an empty list means that the
    // project was replaced.
    EXPECT_EQ(doc->GetProjektRoot()->m_Backups.empty(), c.replaced) << c.answer;
    EXPECT_EQ(doc->IsModified() == FALSE, c.replaced) << c.answer;
  }
}

TEST_F(ProjectSwitch, AProjectFileWithoutPageFoldersOpensOnTheStartPage) {
  // A project written by hand or by another tool: the root and its backups,
  // no page folders.
  std::ifstream in(std::string(KV_SOURCE_DIR) + "/Projekt/Backupprogramm.xkvlprj", std::ios::binary);
  // Starts from the sample project in the source tree, so apart from the folders the file is a
  // real one.
  std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Without a folder to begin with, the replacement below would do nothing and the test would pass
  // for the wrong reason.
  ASSERT_NE(xml.find("<Ordner"), std::string::npos);
  // [\s\S] also matches line breaks, which a dot does not. The lazy *? stops at the first closing
  // tag, so two folders in a row are removed one by one and what lies between them is kept.
  xml = std::regex_replace(xml, std::regex("<Ordner [^>]*>[\\s\\S]*?</Ordner>"), "");
  ASSERT_EQ(xml.find("<Ordner"), std::string::npos);
  const fs::path bare = dir / "ohne-seiten.xkvlprj";
  std::ofstream(bare, std::ios::binary) << xml;
  Open();
  ASSERT_TRUE(ReplaceProject(*doc, frame, Wide(bare), nullptr));
  EXPECT_TRUE(boxes.texts.empty());
  // The sample's one backup is still there, so only the folders were cut out.
  ASSERT_EQ(doc->GetProjektRoot()->m_Backups.size(), 1u);
  EXPECT_TRUE(kvgui::PumpUntil([&] { return FormClass() == CString(L"CKvStartView"); }))
      << "the form shown is " << kv::os::WideToBytes(FormClass().GetStdString());
  // The file names no pages, so these five entries come from folders added after loading.
  EXPECT_EQ(frame->GetNavigation().m_labels.size(), 5u);
  // The column marks the page the tree selected at its next tick.
  EXPECT_TRUE(kvgui::PumpUntil([&] { return frame->GetNavigation().m_nSelected == 0; }))
      << "the column marks entry " << frame->GetNavigation().m_nSelected;
}

TEST_F(ProjectSwitch, TheSampleProjectOpensWithItsBackupSwitchedOff) {
  Open();
  ASSERT_TRUE(frame->OnDesignCommand(ID_KV_OPEN_SAMPLE));
  // The open project is unchanged, so opening the sample has nothing to ask, and loading it has
  // nothing to report.
  EXPECT_TRUE(boxes.texts.empty());
  CProjektRoot* root = doc->GetProjektRoot();
  EXPECT_EQ(root->m_strBezeichnung, CString(L"Backupprogramm"));
  ASSERT_EQ(root->m_Backups.size(), 1u);
  // The sample must not copy anything just because somebody opens it to look around.
  EXPECT_FALSE(root->m_Backups[0].pair.enabled);
  ASSERT_TRUE(kvgui::PumpUntil([&] { return velm::GetBackupService().GetJobs().size() == 1u; }));
  EXPECT_EQ(frame->GetNavigation().m_labels.size(), 5u);
}

TEST_F(ProjectSwitch, TrayExitThatTheUserCancelsBringsTheWindowBack) {
  // Stands in for the desktop's tray. It has to run before the window is closed, since its
  // presence decides between hiding and minimising.
  kvgui::TrayHost host;
  ASSERT_TRUE(host.Started());
  // The host becomes known to the program only through events, so the test waits instead of asking
  // once.
  ASSERT_TRUE(kvgui::PumpUntil([] { return CTrayIcon::IsAvailable(); }));
  g_Options.m_bCloseToTray = 1;
  Open();
  wxWeakRef<wxWindow> alive(frame);

  // The close box hides the window behind the icon; the balloon once.
  frame->Close(false);
  kvgui::Pump(std::chrono::milliseconds(200));
  ASSERT_TRUE(alive);
  // With a host the window is really hidden; without one, as tested above, it is only minimised.
  EXPECT_FALSE(frame->IsShown());
  EXPECT_TRUE(frame->IsTrayIconShown());
  EXPECT_TRUE(frame->HasShownBalloon());

  // "Exit" with unsaved changes, and the user cancels the save question.
  doc->SetModifiedFlag(TRUE);
  boxes.answer = IDCANCEL;
  ASSERT_TRUE(frame->OnDesignCommand(ID_TRAY_EXIT));
  kvgui::Pump(std::chrono::milliseconds(300));
  ASSERT_TRUE(alive);
  // Exactly one question: leaving through the tray must not ask a second time on the way out.
  EXPECT_EQ(boxes.texts.size(), 1u);
  EXPECT_TRUE(frame->IsShown());
  EXPECT_FALSE(frame->IsTrayIconShown());
  // A cancelled exit must also forget that it was leaving. Otherwise the next click on the close
  // box would end the program instead of hiding the window, which the steps below try.
  EXPECT_FALSE(frame->IsExiting());

  // Exit again, the changes dropped: the window and the icon go.
  frame->Close(false);
  kvgui::Pump(std::chrono::milliseconds(200));
  ASSERT_TRUE(frame->IsTrayIconShown());
  // Drops the changes, so this time nothing holds the exit back.
  boxes.answer = IDNO;
  ASSERT_TRUE(frame->OnDesignCommand(ID_TRAY_EXIT));
  EXPECT_TRUE(kvgui::PumpUntil([&] { return !alive; }));
  frame = nullptr;
}

TEST_F(MainFrameWindow, TerminationDuringARunningBackupEndsSoonAndLeavesOnlyWholeFiles) {
  // Enough data at the low speed (5 MiB/s) that the run is still copying
  // when the program is told to end.
  const fs::path src = dir / "src1";
  // 160 files of 128 KiB are 20 MiB, about four seconds at that speed.
  std::string block(128 * 1024, '\0');
  for (int i = 0; i < 160; ++i) {
    // The bytes depend on position and file: file 3 begins with 3, 34, 65. With fewer than 256
    // files no two are alike, so a cut or mixed-up copy shows in the comparison.
    for (size_t k = 0; k < block.size(); ++k) block[k] = static_cast<char>((k * 31 + static_cast<size_t>(i)) & 0xFF);
    std::ofstream(src / ("datei" + std::to_string(i) + ".bin"), std::ios::binary) << block;
  }
  CProjektRoot* root = doc->GetProjektRoot();
  root->m_Backups.resize(1);
  root->m_Backups[0].pair.enabled = true;
  root->m_Backups[0].pair.speed = velm::Speed::Low;
  Open();
  velm::BackupService& service = velm::GetBackupService();
  ASSERT_EQ(service.GetJobs().size(), 1u);
  ASSERT_TRUE(service.Start());
  service.Engine().RunAll();
  // Waits for more than two finished files, so there are whole files to examine, with most of the
  // 160 still to come.
  ASSERT_TRUE(kvgui::PumpUntil([&] {
    const auto status = service.Engine().GetStatus();
    return !status.empty() && status[0].activity == velm::PairActivity::Copying && status[0].filesDone > 2;
  }));

  // Held, the run cannot end by itself however slowly the machine goes: the
  // program ends only if it does not wait for the run to end.
  service.Engine().SetPaused(0, true);
  // What SIGTERM's handler does; the window's next tick ends the program.
  wxWeakRef<wxWindow> alive(frame);
  CKelvaroApp::s_bTerminateRequested = true;
  ASSERT_TRUE(kvgui::PumpUntil([&] { return !alive; })) << "the program waited for the run";
  frame = nullptr;
  EXPECT_EQ(service.GetState(), velm::EngineState::Stopped);

  // The run was cut short: some files are there, each one whole, and no
  // scratch file is left.
  size_t copied = 0;
  // Looks at everything in the target folder, so a scratch file fails the test whatever the rest
  // of its name is.
  for (const auto& e : fs::directory_iterator(dir / "dst1")) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(name.find(".kvtmp-"), std::string::npos) << name;
    // Passes over whatever else lies in the folder; rfind with position 0 matches only at the
    // start of the name.
    if (name.rfind("datei", 0) != 0) continue;
    ++copied;
    // Compares the full contents, because a file cut short could still carry its final name.
    std::ifstream a(e.path(), std::ios::binary), b(src / name, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(b), {}))
        << name;
  }
  EXPECT_GT(copied, 0u);
  // All 160 would mean that the program had let the run finish, none that there was nothing to
  // check for wholeness.
  EXPECT_LT(copied, 160u);
}

}  // namespace
