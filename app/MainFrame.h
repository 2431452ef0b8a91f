#pragma once
// The program's one main window: the header bar across the top, the
// navigation column on the left below it and, to their right, the splitter
// whose hidden left column holds the project tree and whose right column
// shows the page of the marked entry; a status bar runs along the bottom.
// Two timers drive it: timer 1 (100 ms) runs deferred jobs and the first-run
// tour, timer 4 (25 ms) keeps the navigation, the header title, the page
// folders and the sync engine in step with the open project.
//
// While the window is hidden in the tray or minimised, timer 4 and the
// pages' timers sleep (framework/ui/WindowTimer.h), and timer 1 ticks only
// when a deferred job is due: a job handed over meanwhile, from any thread,
// wakes it. The engine runs the backups on its own threads all the while.
//
// Closing with "CloseToTray" on only hides the window behind a tray icon (or
// minimises it when the desktop has no tray); the program ends through the
// tray's "Exit", a close with the option off, the end of the session or
// SIGTERM, and the engine is always stopped before the window goes.
#include <wx/frame.h>
#include <wx/timer.h>

#include <memory>
#include <vector>

#include "app/AutoSave.h"
#include "app/BackupAlerts.h"
#include "framework/ui/HeaderBar.h"
#include "framework/ui/HeaderLayout.h"
#include "framework/ui/NavigationColumn.h"
#include "framework/ui/SplitterWnd.h"
#include "framework/ui/WindowTimer.h"
#include "framework/ui/Wnd.h"
#include "platform/mfc/CString.h"
#include "resources/ActiveResourceModule.h"

class CDocument;
class CProjectTree;
class CProjektDokument;
class CProjektRoot;
class CTreeEntry;
class CTrayIcon;
class CDesktopNotes;
class CWxMainWindowService;
class wxCommandEvent;
class wxCloseEvent;

// Design ids of the frame's own windows and timers.
inline constexpr UINT kHeaderBarId = 58112;
inline constexpr UINT kNavigationColumnId = 58113;
inline constexpr int kJobTimerId = 1;
inline constexpr int kNavigationTimerId = 4;
// Timer 5 watches the backups for the tray and the desktop notifications; it
// runs also while the window sleeps, since that is when they are needed.
inline constexpr int kAlertTimerId = 5;
inline constexpr int kAlertTimerMs = 2000;
inline constexpr int kJobTimerMs = 100;
inline constexpr int kNavigationTimerMs = 25;
// Ticks of timer 4 during which the first page is chosen by itself.
inline constexpr int kPageCountdownTicks = 40;
inline constexpr int kDefaultTreeWidth = 300;

// Frame commands beside those of the header bar (framework/ui/HeaderLayout.h)
// and the tray (app/TrayIcon.h).
inline constexpr UINT ID_KV_REFRESH = 32827;
inline constexpr UINT ID_KV_FILE_SAVE = 57603;

// The header title: the project's name, and "  ›  " and the page's label
// when a page is selected and the name is not empty.
CString MakeHeaderTitle(const CString& strProjectName, const CString& strPageLabel, BOOL bPageSelected);
// The window's title: "Kelvaro" while the project has neither a file nor a
// title yet, else the document's title, "*" when it has unsaved changes,
// and " - Kelvaro".
CString MakeWindowTitle(CDocument* pDocument);
// The label the navigation column shows for a top-level entry.
CString GetNavigationLabel(CTreeEntry* pEntry);

// The frame's size when it opens (1440 x 900 at 96 DPI) and the least size
// it can be given (900 x 560), scaled by the DPI and neither larger than the
// desktop's work area; an empty work area (no display known) limits nothing.
inline constexpr int kFrameDefaultWidth = 1440;
inline constexpr int kFrameDefaultHeight = 900;
inline constexpr int kFrameMinWidth = 900;
inline constexpr int kFrameMinHeight = 560;
struct FrameSizes {
  wxSize initial;
  wxSize minimum;
};
FrameSizes GetFrameSizes(UINT nDpi, const wxSize& workArea);

class CMainFrame : public wxFrame, public CWnd {
 public:
  // pDocument is the application's one project document; the frame shows it
  // and never owns it.
  explicit CMainFrame(CProjektDokument* pDocument);
  ~CMainFrame() override;

  // Builds the window: client area, status bar, bars, timers. FALSE when a
  // part could not be created.
  BOOL CreateFrame();

  CProjektDokument* GetActiveDocument() const { return m_pDocument; }
  CProjectTree* GetTreeView() const { return m_pTreeView; }
  CMySplitterWnd& GetSplitter() { return m_wndSplitter; }
  CTopdownHeader& GetHeader() { return m_wndHeader; }
  CTopdownNav& GetNavigation() { return m_wndNav; }
  int GetPageCountdown() const { return m_nPageCountdown; }
  UINT GetLook() const { return m_nLook; }
  BOOL IsTrayIconShown() const;
  BOOL IsExiting() const { return m_bExiting; }
  BOOL HasShownBalloon() const { return m_bBalloonShown; }

  // A design command as the header, the accelerators and the tray send it.
  // TRUE when some handler took it.
  BOOL OnDesignCommand(UINT nID, LPARAM lParam = 0);
  // FALSE when the command's update handler disables it now.
  BOOL IsCommandEnabled(UINT nID);

  void RecalcLayout();
  void RebuildNavigation();
  void GetNavigationEntries(CProjektDokument*& rpDocument, std::vector<CTreeEntry*>& entries) const;
  void SelectNavigationPage(int nIndex);
  void LoadTreeWidth();
  void ApplyTreeWidth();
  void SaveWindowLayout();
  void RefreshUiTexts();
  void ApplyApplicationLook(UINT nId);

  // Whether the first shown window opens the guided tour (when
  // "Settings"/"Rundgang" is 0). The program turns it on; tests of other
  // windows leave it off, so that no tour window covers theirs, and without
  // it the check leaves "Rundgang" alone.
  static bool s_bGuidedTourAvailable;

  void ShowTrayIcon(BOOL bBalloon);
  void RemoveTrayIcon();
  void RestoreFromTray();
  // The window back from the tray or the task bar, on the overview with the
  // backup's card in sight (a click on a backup's notification).
  void ShowBackupCard(int nJob);
  // The tray's look and the notifications from the backups' present state:
  // the tooltip and the warning mark; one notification per trouble begun.
  void UpdateBackupAlerts();
  const CTrayIcon* GetTrayIcon() const { return m_pTray.get(); }

  // The document was replaced by a new or opened project: the tree shows it
  // from the top and the navigation is rebuilt at the next tick.
  void OnDocumentReloaded();
  // Before the document's contents go: the shown form is written back and
  // the form pane shows the project root, so no page keeps an entry that is
  // about to be deleted.
  void PrepareDocumentReload();

  // The end of the desktop session or SIGTERM: the program ends without a
  // question; a project that has a file and changes is saved quietly first.
  void EndSession();

  // The engine's state (stopped, running, paused) as the settings keep it
  // ("Settings"/"EngineState"), so that automatic backup stays as the user
  // left it across a restart. From the call of TrackEngineState on, every
  // change the frame sees while the program runs is stored; the stop of the
  // program's end is not a change the user made and is not stored.
  static int GetStoredEngineState();
  void TrackEngineState();
  // The same for each project file ("ProjectEngineStates", one value per
  // path): the state that project had when it was last open, so that
  // opening it brings its own automatic backup back. A project without a
  // state of its own (no file, or none stored for it yet) is stopped. At the
  // start only, settings that hold no project's state yet (kept by an older
  // version, for whatever project was open) give the program's one stored
  // state, and so does a project without a file (which at the start has no
  // backups and stays stopped anyway).
  static int GetProjectEngineState(const CString& strPath, BOOL bAtStart);
  static void StoreProjectEngineState(const CString& strPath, int nState);
  // Stores the engine's state now for the open project's file (before the
  // project is replaced or the program ends).
  void StoreEngineStateNow();
  // After another project came with its own state: that state and file are
  // what later changes are measured against (nothing is stored).
  void ResyncTrackedEngineState();

  // The frame's keys (Ctrl+Q, Ctrl+S, ...) reach it only through a focused
  // window inside it. When the frame is active and nothing in it has the
  // focus (at the start, after a page change or a closed dialog), the shown
  // page takes it. Runs when the frame is idle.
  void KeepKeyboardFocus();

  // Closing: with "CloseToTray" on (and not exiting) the window goes to the
  // tray; otherwise the document may ask to save (FALSE: the user cancelled).
  BOOL TryClose();

  // Whether the window is hidden or minimised and its timers sleep.
  BOOL IsAsleep() const { return m_bAsleep; }
  // While asleep: timer 1's next tick, when the earliest job is due (not
  // sooner than one period after the last tick, so that due jobs still run
  // one per period), or no tick without a job.
  void ScheduleJobTick();

 private:
  BOOL CreateClient();
  void OnClose(wxCloseEvent& event);
  void OnMenu(wxCommandEvent& event);
  void OnTannfeld(wxCommandEvent& event);
  void OnTimer(wxTimerEvent& event);
  void OnNavigationTick();
  void SetAsleep(BOOL bAsleep);
  void OnSaveProject();
  void OnRefresh();
  void OnSampleProject();
  void OnLanguage(int nLanguage);
  void OnHomepage();
  // What the window does when it really goes (the design's DestroyWindow).
  void BeforeDestroy();

  CProjektDokument* m_pDocument;
  CTopdownHeader m_wndHeader;
  CTopdownNav m_wndNav;
  CString m_strNavSignature;  // the file of the document the navigation was built for
  CDocument* m_pNavSignatureDocument = nullptr;
  CDocument* m_pNavDocument = nullptr;
  BOOL m_bNavBuilt = FALSE;
  // Writes the project's caption into the indicator pane, widening the pane
  // to the caption so that it is never cut.
  void ShowProjectIndicator(CProjektRoot* pRoot);
  // The navigation entries' list, kept for its capacity: the tick runs 40
  // times a second.
  std::vector<CTreeEntry*> m_navEntries;
  // What the window's title was last made from; unchanged, it is not made again.
  struct WindowTitleSource {
    CDocument* pDocument = nullptr;
    CString strPath;
    CString strTitle;
    BOOL bModified = FALSE;
    std::shared_ptr<const CResourceModule> pTexts;
  } m_windowTitleSource;
  bool m_bWindowTitleSet = false;
  // The project's caption last written into the status bar's indicator.
  CString m_strIndicator;
  int m_nPageCountdown = 0;
  CProjectTree* m_pTreeView = nullptr;
  CMySplitterWnd m_wndSplitter;
  BOOL m_bTreeColumnHidden = FALSE;
  BOOL m_bLayoutSaved = FALSE;
  int m_nTreeWidth = kDefaultTreeWidth;
  UINT m_nLook;
  BOOL m_bTourChecked = FALSE;
  BOOL m_bBalloonShown = FALSE;
  BOOL m_bExiting = FALSE;
  BOOL m_bDestroying = FALSE;
  BOOL m_bTrackEngineState = FALSE;
  int m_nTrackedEngineState = 0;
  CString m_strTrackedPath;
  wxTimer m_jobTimer;
  CWindowTimer m_navTimer;
  BOOL m_bAsleep = FALSE;
  ULONGLONG m_nLastJobTick = 0;
  std::unique_ptr<CTrayIcon> m_pTray;
  BOOL m_bHiddenToTray = FALSE;
  wxTimer m_alertTimer;
  CTroubleEpisodes m_troubles;
  std::unique_ptr<CDesktopNotes> m_pNotes;
  CString m_strTrayTooltip = L"Kelvaro";
  bool m_bTrayWarning = false;
  CAutoSaveTimer m_autoSave;
};
