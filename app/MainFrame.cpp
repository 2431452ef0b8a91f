#include "app/MainFrame.h"

#include <sys/stat.h>
#include <wx/display.h>
#include <wx/gdicmn.h>
#include <wx/statusbr.h>

#include <algorithm>
#include <atomic>

#include "app/AboutDlg.h"
#include "app/DesktopNotes.h"
#include "app/GuidedTour.h"
#include "app/KelvaroApp.h"
#include "app/Options.h"
#include "app/SettingsCommands.h"
#include "app/ShellGlobals.h"
#include "app/ShellHelpers.h"
#include "app/Themes.h"
#include <type_traits>

#include "app/TrayIcon.h"
#include "engine/BackupService.h"
#include "framework/model/Ordner.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/ProjektRoot.h"
#include "framework/model/TreeHints.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/NavigationLayout.h"
#include "framework/ui/HeaderLayout.h"
#include "framework/ui/ProjectTree.h"
#include "framework/ui/ProjektRootDialog.h"
#include "framework/ui/TDialogEx.h"
#include "framework/ui/TannfeldEvent.h"
#include "framework/ui/TreeFormView.h"
#include "framework/ui/TreeItems.h"
#include "framework/ui/WxServices.h"
#include "framework/ui/WxText.h"
#include "framework/util/JobList.h"
#include "framework/util/LangText.h"
#include "framework/util/Registry.h"
#include "framework/util/ProgramFolders.h"
#include "framework/util/UiThread.h"
#include "platform/mfc/Exceptions.h"
#include "platform/os/Encoding.h"

namespace {

constexpr int kStatusIndicatorWidth = 260;
constexpr int kMinTreeWidth = 120;
constexpr int kMinTreeWindowWidth = 80;
constexpr const wchar_t* kMainFrameSection = L"MainFrame";
constexpr const wchar_t* kTreeWidthEntry = L"ProjektTreeSizeX";
constexpr const wchar_t* kSettingsSection = L"Settings";
constexpr const wchar_t* kTourEntry = L"Rundgang";
constexpr const wchar_t* kEngineStateEntry = L"EngineState";
// One value per project file (named by its path): the engine's state when
// that project was last open. Not part of a settings export, which is of
// the window and the options, and so never replaced by an import.
constexpr const wchar_t* kProjectEngineStateSection = L"ProjectEngineStates";

// Where nothing shown named a help page, the help starts at its welcome.
CString HelpTopicOrWelcome(const CString& strTopic) {
  return strTopic.IsEmpty() ? CString(L"willkommen.htm") : strTopic;
}

int KnownEngineState(int nState) {
  return nState == static_cast<int>(velm::EngineState::Running) || nState == static_cast<int>(velm::EngineState::Paused)
             ? nState
             : static_cast<int>(velm::EngineState::Stopped);
}

bool PathExists(const CString& strPath) {
  struct stat st {};
  return ::stat(kv::os::WideToBytes(strPath.GetString()).c_str(), &st) == 0;
}

wxColour ToColour(COLORREF c) { return wxColour(GetRValue(c), GetGValue(c), GetBValue(c)); }

// The longest single wait of the sleeping job timer; it looks again then.
constexpr ULONGLONG kLongestJobWaitMs = 3600000;

// Whether the frame's timers sleep; read by the job queue's hook on any thread.
std::atomic<bool> g_bFrameAsleep{false};

// A job handed over while the timers sleep: the frame's loop is woken to
// fix the job timer's next tick (a queued call is safe from any thread).
void OnJobQueued() {
  if (!g_bFrameAsleep.load() || !wxTheApp) return;
  wxTheApp->CallAfter([] {
    if (g_pMainFrame) g_pMainFrame->ScheduleJobTick();
  });
}

}  // namespace

bool CMainFrame::s_bGuidedTourAvailable = false;

CString MakeHeaderTitle(const CString& strProjectName, const CString& strPageLabel, BOOL bPageSelected) {
  if (strProjectName.IsEmpty() || !bPageSelected) return strProjectName;
  return strProjectName + L"  \u203A  " + strPageLabel;
}

CString MakeWindowTitle(CDocument* pDocument) {
  if (!pDocument || (pDocument->GetTitle().IsEmpty() && pDocument->GetPathName().IsEmpty())) return L"Kelvaro";
  return GetDocumentTitle(*pDocument) + L" - Kelvaro";
}

namespace {

// A page's own label in the language shown; null for a folder of the user's.
const wchar_t* PageLabelText(int nPageKind) {
  const bool bGerman = IsGermanUI() != FALSE;
  switch (nPageKind) {
    case 1:
      return bGerman ? L"\u00DCbersicht & Start" : L"Overview & Start";
    case 2:
      return bGerman ? L"Sicherungen einrichten" : L"Configure Backups";
    case 3:
      return bGerman ? L"Sicherungsverlauf" : L"Backup History";
    case 4:
      return bGerman ? L"Daten wiederherstellen" : L"Restore Data";
    case 5:
      return bGerman ? L"Hilfe & Info" : L"Help & Info";
    default:
      return nullptr;
  }
}

// GetNavigationLabel(pEntry) == strLabel, without copying the texts.
bool HasNavigationLabel(CTreeEntry* pEntry, const CString& strLabel) {
  if (!pEntry) return strLabel.IsEmpty();
  if (auto* pFolder = dynamic_cast<COrdner*>(pEntry)) {
    const wchar_t* pszPage = PageLabelText(pFolder->GetPageKind());
    return pszPage ? strLabel == pszPage : strLabel == pFolder->m_strBezeichnung;
  }
  return strLabel == pEntry->GetDisplayText();
}

}  // namespace

CString GetNavigationLabel(CTreeEntry* pEntry) {
  if (!pEntry) return CString();
  if (auto* pFolder = dynamic_cast<COrdner*>(pEntry)) {
    const wchar_t* pszPage = PageLabelText(pFolder->GetPageKind());
    return pszPage ? CString(pszPage) : pFolder->m_strBezeichnung;
  }
  return pEntry->GetDisplayText();
}

FrameSizes GetFrameSizes(UINT nDpi, const wxSize& workArea) {
  const UINT dpi = nDpi < 1 ? 96 : nDpi;
  const auto fit = [&](int width, int height) {
    wxSize size(ScaleForDpi(width, dpi), ScaleForDpi(height, dpi));
    if (workArea.x > 0) size.x = std::min(size.x, workArea.x);
    if (workArea.y > 0) size.y = std::min(size.y, workArea.y);
    return size;
  };
  // The default width holds the history's eleven columns with the
  // program's longest texts whole; narrower than the minimum, a job card's
  // buttons would cover its name.
  return {fit(kFrameDefaultWidth, kFrameDefaultHeight), fit(kFrameMinWidth, kFrameMinHeight)};
}

CMainFrame::CMainFrame(CProjektDokument* pDocument)
    : wxFrame(nullptr, wxID_ANY, "Kelvaro", wxDefaultPosition, wxSize(kFrameDefaultWidth, kFrameDefaultHeight)),
      m_pDocument(pDocument),
      m_nLook(GetStoredApplicationLook()) {
  g_pMainFrame = this;
  Attach(this);
  // F1 in the dialogs, which the frame's accelerators do not reach.
  SetDialogHelpHook([](const CString& strTopic) { ShowHelpTopic(HelpTopicOrWelcome(strTopic)); });
  m_jobTimer.SetOwner(this, kJobTimerId);
  m_navTimer.SetOwner(this, kNavigationTimerId);
  m_alertTimer.SetOwner(this, kAlertTimerId);
  Bind(wxEVT_TIMER, &CMainFrame::OnTimer, this);
  Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
  Bind(wxEVT_MENU, &CMainFrame::OnMenu, this);
  Bind(KV_EVT_TANNFELD, &CMainFrame::OnTannfeld, this);
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    RecalcLayout();
  });
  Bind(wxEVT_END_SESSION, [this](wxCloseEvent&) { EndSession(); });
  // The program offers idle time to this window only.
  SetExtraStyle(GetExtraStyle() | wxWS_EX_PROCESS_IDLE);
  Bind(wxEVT_IDLE, [this](wxIdleEvent& e) {
    e.Skip();
    KeepKeyboardFocus();
  });
  // Hidden in the tray or minimised, nobody sees what the window's timers
  // keep up to date; they sleep until it is shown again.
  Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
    e.Skip();
    if (e.IsShown() && !IsIconized())
      SetAsleep(FALSE);
    else if (!e.IsShown())
      SetAsleep(TRUE);
  });
  Bind(wxEVT_ICONIZE, [this](wxIconizeEvent& e) {
    e.Skip();
    if (e.IsIconized())
      SetAsleep(TRUE);
    else if (IsShown())
      SetAsleep(FALSE);
  });
}

CMainFrame::~CMainFrame() {
  if (g_pMainFrame == this) {
    g_pMainFrame = nullptr;
    SetDialogHelpHook({});
  }
  if (AfxGetMainWnd() == this) AfxSetMainWnd(nullptr);
}

BOOL CMainFrame::CreateClient() {
  if (!m_wndSplitter.Create(this)) return FALSE;
  m_wndSplitter.SetColumnWidth(g_nTreePaneWidth);
  auto tree = std::make_unique<CProjectTree>();
  CProjectTree* pTree = tree.get();
  if (m_pDocument) m_pDocument->AddView(pTree);
  if (!pTree->Create(m_wndSplitter.GetSafeHwnd())) return FALSE;
  m_wndSplitter.SetPane(0, std::move(tree));
  auto form = std::make_unique<CProjektRoot_Dialog>();
  CProjektRoot_Dialog* pForm = form.get();
  if (!pForm->Create(m_wndSplitter.GetSafeHwnd())) return FALSE;
  if (m_pDocument) m_pDocument->AddView(pForm);
  m_wndSplitter.SetPane(1, std::move(form));
  // Both columns are there: the bar between them is a fixed strip from now on.
  m_wndSplitter.SetFlat(true);
  m_pTreeView = pTree;
  pTree->SetSplitter(&m_wndSplitter);
  pForm->SetTree(pTree);
  if (m_pDocument && m_pDocument->GetRootEntry()) pForm->SetEntry(m_pDocument->GetRootEntry());
  // Every view starts from its entry; a form left empty would write its
  // empty fields into the entry at the first change of selection.
  pForm->OnInitialUpdate();
  return TRUE;
}

BOOL CMainFrame::CreateFrame() {
  SetUiThreadId(std::this_thread::get_id());
  ApplyWin11FrameAttributes(this);
  const UINT dpi = GetWindowDpi(this);
  // The work area of the display the frame opens on (the first one when it
  // is on none yet).
  const int display = wxDisplay::GetFromWindow(this);
  const wxRect work = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
  const FrameSizes sizes = GetFrameSizes(dpi, work.GetSize());
  SetSize(sizes.initial);
  SetMinSize(sizes.minimum);
  if (!CreateClient()) return FALSE;

  wxStatusBar* pStatus = CreateStatusBar(2);
  if (!pStatus) return FALSE;
  const int widths[2] = {-1, ScaleForDpi(kStatusIndicatorWidth, dpi)};
  pStatus->SetStatusWidths(2, widths);
  ApplyApplicationLook(m_nLook);

  LoadTreeWidth();
  ApplyTreeWidth();
  g_bNavigationLayout = TRUE;

  if (m_wndHeader.Create(this, kHeaderBarId)) {
    m_wndHeader.SetLookGetter([this] { return m_nLook; });
    m_wndHeader.RebuildItems();
    if (m_wndNav.Create(this, kNavigationColumnId)) {
      m_wndNav.SetProductName(g_strAppName);
      m_wndHeader.RebuildItems();
    }
  }
  if (!m_bTreeColumnHidden && m_wndSplitter.GetColumnCount() >= 2) {
    m_wndSplitter.SetColumnWidth(0);
    m_wndSplitter.RecalcLayout();
    m_bTreeColumnHidden = TRUE;
  }
  const wxAcceleratorTable& accel = GetKelvaroApp() ? GetKelvaroApp()->GetAccelerators() : wxNullAcceleratorTable;
  if (accel.IsOk()) SetAcceleratorTable(accel);
  RecalcLayout();
  RebuildNavigation();
  m_jobTimer.Start(kJobTimerMs);
  m_navTimer.Start(kNavigationTimerMs);
  m_alertTimer.Start(kAlertTimerMs);
  m_autoSave.Start();
  GetJobList().SetQueuedHook(&OnJobQueued);
  RefreshUiTexts();
  return TRUE;
}

void CMainFrame::RecalcLayout() {
  const wxSize client = GetClientSize();
  CRect rest(0, 0, client.x, client.y);
  if (m_wndHeader.IsWindow() && m_wndNav.IsWindow()) {
    const int headerHeight = ScaleForDpi(kHeaderHeight, GetWindowDpi(&m_wndHeader));
    const int navWidth = ScaleForDpi(kNavColumnWidth, GetWindowDpi(&m_wndNav));
    m_wndHeader.MoveWindow(CRect(0, 0, client.x, headerHeight));
    m_wndNav.MoveWindow(CRect(0, headerHeight, navWidth, std::max(headerHeight, client.y)));
    m_wndHeader.GetSafeHwnd()->Raise();
    m_wndNav.GetSafeHwnd()->Raise();
    m_wndHeader.ShowWindow(TRUE);
    m_wndNav.ShowWindow(TRUE);
    rest = CRect(navWidth, headerHeight, std::max(navWidth, client.x), std::max(headerHeight, client.y));
  }
  if (m_wndSplitter.IsWindow()) {
    m_wndSplitter.MoveWindow(rest);
    m_wndSplitter.RecalcLayout();
  }
}

void CMainFrame::GetNavigationEntries(CProjektDokument*& rpDocument, std::vector<CTreeEntry*>& entries) const {
  entries.clear();
  rpDocument = nullptr;
  CProjektRoot* pRoot = m_pDocument ? m_pDocument->GetProjektRoot() : nullptr;
  if (!pRoot) return;
  rpDocument = m_pDocument;
  for (CObArray* pArray : {pRoot->GetFolderArray(), pRoot->GetEntryArray()}) {
    if (!pArray) continue;
    for (INT_PTR i = 0; i < pArray->GetSize(); ++i)
      if (auto* p = dynamic_cast<CTreeEntry*>(pArray->GetAt(i))) entries.push_back(p);
  }
}

void CMainFrame::RebuildNavigation() {
  if (!m_wndNav.IsWindow()) return;
  CProjektDokument* pDoc = nullptr;
  // The kept list lends its capacity; a nested rebuild (a page made below
  // selects itself) finds it empty and uses its own.
  std::vector<CTreeEntry*> entries;
  entries.swap(m_navEntries);
  struct GiveBack {
    std::vector<CTreeEntry*>& kept;
    std::vector<CTreeEntry*>& lent;
    ~GiveBack() {
      if (kept.capacity() < lent.capacity()) kept.swap(lent);
    }
  } giveBack{m_navEntries, entries};
  GetNavigationEntries(pDoc, entries);

  CProjektRoot* pRoot = pDoc ? pDoc->GetProjektRoot() : nullptr;
  const CString strName = pRoot ? pRoot->m_strBezeichnung : CString();
  static const CString s_strNoPath;
  const CString& strPath = pDoc ? pDoc->GetPathName() : s_strNoPath;

  // What the column was built from (document, its file, the labels),
  // compared piece by piece: this runs 40 times a second.
  const auto labelsMatch = [&] {
    if (entries.size() != m_wndNav.m_labels.size()) return false;
    for (size_t i = 0; i < entries.size(); ++i)
      if (!HasNavigationLabel(entries[i], m_wndNav.m_labels[i])) return false;
    return true;
  };
  BOOL bChanged = FALSE;
  if (!m_bNavBuilt || pDoc != m_pNavSignatureDocument || strPath != m_strNavSignature || !labelsMatch()) {
    std::vector<CString> labels;
    labels.reserve(entries.size());
    for (CTreeEntry* p : entries) labels.push_back(GetNavigationLabel(p));
    m_bNavBuilt = TRUE;
    bChanged = TRUE;
    m_pNavSignatureDocument = pDoc;
    m_strNavSignature = strPath;
    m_wndNav.m_labels = std::move(labels);
    if (m_wndNav.m_nSelected >= static_cast<int>(m_wndNav.m_labels.size())) m_wndNav.m_nSelected = -1;
    m_wndNav.RecalcItemRects();
    m_wndNav.Invalidate(FALSE);
    m_wndHeader.SetTitle(strName);
  }
  // The window's title names the project's file, as the task bar shows it,
  // with the marker of unsaved changes; made again only when what it is
  // made from changed (this window alone sets it).
  const BOOL bModified = pDoc && pDoc->IsModified();
  std::shared_ptr<const CResourceModule> pTexts = GetActiveResourceModule();
  WindowTitleSource& made = m_windowTitleSource;
  if (!m_bWindowTitleSet || pDoc != made.pDocument || bModified != made.bModified || pTexts != made.pTexts ||
      (pDoc && (strPath != made.strPath || pDoc->GetTitle() != made.strTitle))) {
    const wxString windowTitle = ToWx(MakeWindowTitle(pDoc));
    if (windowTitle != GetTitle()) SetTitle(windowTitle);
    made.pDocument = pDoc;
    made.strPath = pDoc ? strPath : CString();
    made.strTitle = pDoc ? pDoc->GetTitle() : CString();
    made.bModified = bModified;
    made.pTexts = std::move(pTexts);
    m_bWindowTitleSet = true;
  }
  ShowProjectIndicator(pRoot);
  if (pDoc != m_pNavDocument || bChanged) {
    m_pNavDocument = pDoc;
    m_nPageCountdown = pDoc ? kPageCountdownTicks : 0;
    if (pRoot) {
      const BOOL bHadPages = pRoot->GetFolderArray() && !pRoot->GetFolderArray()->IsEmpty();
      pRoot->EnsureDefaultPages();
      // Page folders made here are not in the tree yet, and a page is chosen
      // through the tree: it is filled anew.
      if (!bHadPages && m_pTreeView && pRoot->GetFolderArray() && !pRoot->GetFolderArray()->IsEmpty())
        m_pTreeView->OnInitialUpdate();
      velm::BackupService& service = velm::GetBackupService();
      if (service.GetState() == velm::EngineState::Stopped) service.SetJobs(pRoot->m_Backups, pRoot->m_DefaultOptions);
    } else {
      velm::GetBackupService().Stop();
    }
  }

  int nSelected = -1;
  if (m_pTreeView) {
    for (CTreeEntry* p = m_pTreeView->GetSelectedEntry(); p && nSelected < 0; p = p->GetParentEntry()) {
      for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i] == p) {
          nSelected = static_cast<int>(i);
          break;
        }
    }
  }
  if (nSelected != m_wndNav.m_nSelected) {
    m_wndNav.m_nSelected = nSelected;
    m_wndNav.Invalidate(FALSE);
  }
  // The column's labels are the entries' own (set above).
  const std::vector<CString>& labels = m_wndNav.m_labels;
  const CString title = MakeHeaderTitle(strName,
                                        nSelected >= 0 && static_cast<size_t>(nSelected) < labels.size()
                                            ? labels[static_cast<size_t>(nSelected)]
                                            : CString(),
                                        nSelected >= 0);
  if (title != m_wndHeader.GetTitle()) m_wndHeader.SetTitle(title);

  if (nSelected < 0 && m_nPageCountdown > 0 && !entries.empty()) {
    --m_nPageCountdown;
    if (m_nPageCountdown % 4 == 0) SelectNavigationPage(0);
  }
  if (!m_bTreeColumnHidden && m_wndSplitter.GetColumnCount() >= 2) {
    m_wndSplitter.SetColumnWidth(0);
    m_wndSplitter.RecalcLayout();
    m_bTreeColumnHidden = TRUE;
  }
}

void CMainFrame::ShowProjectIndicator(CProjektRoot* pRoot) {
  wxStatusBar* pStatus = GetStatusBar();
  if (!pStatus || pStatus->GetFieldsCount() < 2) return;
  const CString caption = pRoot ? pRoot->GetStatusCaption() : CString();
  if (caption == m_strIndicator) return;
  m_strIndicator = caption;
  if (caption.IsEmpty()) return;
  const wxString text = ToWx(caption);
  const int minimum = ScaleForDpi(kStatusIndicatorWidth, GetWindowDpi(this));
  // Room for the pane's border and the size grip beside the text.
  const int needed = pStatus->GetTextExtent(text).GetWidth() + ScaleForDpi(32, GetWindowDpi(this));
  const int widths[2] = {-1, std::max(minimum, std::min(needed, GetClientSize().GetWidth() / 2))};
  pStatus->SetStatusWidths(2, widths);
  SetStatusText(text, 1);
}

void CMainFrame::SelectNavigationPage(int nIndex) {
  CProjektDokument* pDoc = nullptr;
  std::vector<CTreeEntry*> entries;
  GetNavigationEntries(pDoc, entries);
  if (nIndex < 0 || nIndex >= static_cast<int>(entries.size())) return;
  CTreeEntry* pEntry = entries[static_cast<size_t>(nIndex)];
  CTreeDocument* pTop = pEntry->GetTopDocument();
  if (!pTop) return;
  CTreeMark mark(0, pEntry);
  pTop->UpdateAllViews(nullptr, kHintMark, &mark);
}

void CMainFrame::LoadTreeWidth() {
  CWinApp* pApp = AfxGetApp();
  int n = pApp ? static_cast<int>(pApp->GetProfileInt(kMainFrameSection, kTreeWidthEntry, kDefaultTreeWidth))
               : kDefaultTreeWidth;
  if (n < kMinTreeWidth) n = kDefaultTreeWidth;
  m_nTreeWidth = n;
  g_nTreePaneWidth = n;
}

void CMainFrame::ApplyTreeWidth() {
  if (m_wndSplitter.GetColumnCount() < 2) return;
  m_wndSplitter.SetColumnWidth(std::max(kMinTreeWidth, g_nTreePaneWidth));
  m_wndSplitter.RecalcLayout();
}

void CMainFrame::SaveWindowLayout() {
  if (m_bLayoutSaved) return;
  m_bLayoutSaved = TRUE;
  int n = m_nTreeWidth;
  // A hidden tree column keeps its window's last size; only a shown one counts.
  if (m_pTreeView && m_pTreeView->IsWindow() && m_pTreeView->IsWindowVisible() && m_wndSplitter.GetColumnWidth() > 0) {
    const int w = m_pTreeView->GetClientRect().Width();
    if (w >= kMinTreeWindowWidth) n = w;
  }
  if (CWinApp* pApp = AfxGetApp()) pApp->WriteProfileInt(kMainFrameSection, kTreeWidthEntry, n);
  g_Options.SaveOptions();
}

void CMainFrame::RefreshUiTexts() {
  if (m_wndHeader.IsWindow()) m_wndHeader.RebuildItems();
  // The message pane shows the idle text too, as long as nothing else is said.
  if (GetStatusBar()) {
    SetStatusText(ToWx(GetLangText(L"Bereit", L"Ready")), 0);
    SetStatusText(ToWx(GetLangText(L"Bereit", L"Ready")), 1);
  }
  m_strNavSignature.Empty();
  m_bNavBuilt = FALSE;
  m_bWindowTitleSet = false;
  m_strIndicator.Empty();
  RebuildNavigation();
  if (m_pDocument) m_pDocument->UpdateAllViews(nullptr, kHintCommitForm, nullptr);
  Refresh();
  Update();
}

void CMainFrame::ApplyApplicationLook(UINT nId) {
  m_nLook = ChooseApplicationLook(nId);
  const ThemePalette& palette = GetPaletteForLook(m_nLook);
  if (wxStatusBar* pStatus = GetStatusBar()) {
    pStatus->SetBackgroundColour(ToColour(palette.clrBackground));
    pStatus->SetForegroundColour(ToColour(palette.clrText));
    pStatus->Refresh();
  }
  SetBackgroundColour(ToColour(palette.clrBackground));
  ApplyToolkitLook(m_nLook);
  NotifyLookChanged();
  ApplyWin11FrameAttributes(this);
  RecalcLayout();
  Refresh();
  Update();
}

void CMainFrame::KeepKeyboardFocus() {
  if (m_bDestroying || !IsShown() || IsIconized() || !IsActive()) return;
  if (wxWindow* pFocus = wxWindow::FindFocus(); pFocus && wxGetTopLevelParent(pFocus) == this) return;
  // The navigation column: it takes the focus itself (a page would hand it
  // to its first button, which Enter would then press) and acts on no key.
  wxWindow* pNav = m_wndNav.IsWindow() ? m_wndNav.GetSafeHwnd() : nullptr;
  if (pNav && pNav->IsShownOnScreen()) pNav->SetFocus();
}

BOOL CMainFrame::IsTrayIconShown() const { return m_pTray && m_pTray->IsShown(); }

void CMainFrame::ShowTrayIcon(BOOL bBalloon) {
  // Without a tray host a hidden window could never be reached again: it is
  // minimised instead.
  if (CTrayIcon::IsAvailable()) {
    Hide();
    if (!m_pTray) m_pTray = std::make_unique<CTrayIcon>(this);
    m_pTray->SetLook(m_strTrayTooltip, m_bTrayWarning);
    m_pTray->Show();
    // Also for a window that was never shown (a start into the tray).
    SetAsleep(TRUE);
  } else {
    // Asleep once the window manager reports the window minimised; without
    // one the window stays on the screen, awake.
    if (!IsShown()) Show(true);
    Iconize(true);
  }
  m_bHiddenToTray = TRUE;
  if (bBalloon) CTrayIcon::ShowBalloon();
}

void CMainFrame::RemoveTrayIcon() {
  if (m_pTray && m_pTray->IsShown()) m_pTray->Remove();
}

void CMainFrame::RestoreFromTray() {
  RemoveTrayIcon();
  m_bHiddenToTray = FALSE;
  // Awake before the first paint, so that it shows the present state.
  SetAsleep(FALSE);
  if (IsIconized()) Iconize(false);
  Show(true);
  Raise();
}

void CMainFrame::ShowBackupCard(int nJob) {
  if (m_bDestroying) return;
  RestoreFromTray();
  g_nPendingCardJob = nJob;
  // The overview is the page of kind 0; a shown overview takes the card at
  // its next status update.
  CProjektRoot* pRoot = m_pDocument ? m_pDocument->GetProjektRoot() : nullptr;
  CObArray* pFolders = pRoot ? pRoot->GetFolderArray() : nullptr;
  if (!pFolders) return;
  for (INT_PTR i = 0; i < pFolders->GetSize(); ++i) {
    auto* pFolder = dynamic_cast<COrdner*>(pFolders->GetAt(i));
    if (!pFolder || pFolder->GetPageKind() != 0) continue;
    CTreeMark mark(0, pFolder);
    if (CTreeDocument* pDoc = pFolder->GetTopDocument()) pDoc->UpdateAllViews(nullptr, kHintMark, &mark);
    return;
  }
}

void CMainFrame::UpdateBackupAlerts() {
  if (m_bDestroying) return;
  velm::BackupService& service = velm::GetBackupService();
  const std::vector<velm::PairStatus> status = service.GetStatus();
  // Told also while the window is open: it may lie below others, and the
  // program may go to the tray before anyone looked.
  const std::vector<std::size_t> begun = m_troubles.Update(status);
  const BackupsSummary summary = SummarizeBackups(status, service.GetState(), m_troubles.Troubles());
  m_strTrayTooltip = FormatTrayTooltip(summary);
  m_bTrayWarning = TrayShowsWarning(summary);
  if (m_pTray) m_pTray->SetLook(m_strTrayTooltip, m_bTrayWarning);
  if (begun.empty()) return;
  CProjektRoot* pRoot = m_pDocument ? m_pDocument->GetProjektRoot() : nullptr;
  if (!pRoot) return;
  if (!m_pNotes)
    m_pNotes = std::make_unique<CDesktopNotes>([this](int nJob) { CallAfter([this, nJob] { ShowBackupCard(nJob); }); });
  for (const std::size_t i : begun) {
    if (i >= pRoot->m_Backups.size()) continue;
    const velm::BackupJob& job = pRoot->m_Backups[i];
    const TroubleNote note = FormatTroubleNote(GetBackupTrouble(status[i]), job.name, status[i],
                                               velm::EffectiveOptions(pRoot->m_DefaultOptions, job.pair));
    m_pNotes->Show(note.summary, note.body, static_cast<int>(i));
  }
}

void CMainFrame::SetAsleep(BOOL bAsleep) {
  if (m_bDestroying || bAsleep == m_bAsleep) return;
  if (bAsleep) {
    // What the last tick would have handed over is handed over now.
    OnNavigationTick();
    m_bAsleep = TRUE;
    g_bFrameAsleep.store(true);
    SetWindowTimersAsleep(true);
    m_autoSave.SetStopWhenIdle(TRUE);
    ScheduleJobTick();
    return;
  }
  m_bAsleep = FALSE;
  g_bFrameAsleep.store(false);
  m_jobTimer.Start(kJobTimerMs);
  m_autoSave.SetStopWhenIdle(FALSE);
  if (!m_autoSave.IsRunning()) m_autoSave.Start();
  // Each sleeping timer ticks at once: navigation, page, tree.
  SetWindowTimersAsleep(false);
}

void CMainFrame::ScheduleJobTick() {
  if (!m_bAsleep || m_bDestroying) return;
  ULONGLONG due = 0;
  const bool bTerminate = CKelvaroApp::s_bTerminateRequested;
  if (!bTerminate && !GetJobList().GetNextDueTime(due)) {
    m_jobTimer.Stop();
    return;
  }
  const ULONGLONG now = GetJobTickCount();
  const ULONGLONG earliest = m_nLastJobTick + kJobTimerMs;
  const ULONGLONG at = bTerminate ? earliest : std::max(due, earliest);
  const ULONGLONG wait = std::clamp<ULONGLONG>(at > now ? at - now : 0, 1, kLongestJobWaitMs);
  m_jobTimer.StartOnce(static_cast<int>(wait));
}

BOOL CMainFrame::IsCommandEnabled(UINT nID) {
  if (nID == ID_KV_SAVE_PROJECT || nID == ID_KV_FILE_SAVE)
    return m_pDocument && (m_pDocument->IsModified() || m_pDocument->GetPathName().IsEmpty());
  return TRUE;
}

BOOL CMainFrame::OnDesignCommand(UINT nID, LPARAM lParam) {
  CKelvaroApp* pApp = GetKelvaroApp();
  switch (nID) {
    case ID_KV_NEW_PROJECT:
      if (m_pDocument) ReplaceProject(*m_pDocument, this, CString(), pApp ? &pApp->GetRecentFiles() : nullptr);
      return TRUE;
    case ID_KV_OPEN_PROJECT:
      if (pApp) pApp->OnFileOpen();
      return TRUE;
    case ID_KV_SAVE_PROJECT:
    case ID_KV_FILE_SAVE:
      OnSaveProject();
      return TRUE;
    case ID_KV_SAVE_PROJECT_AS:
      if (pApp && m_pDocument && m_pDocument->CommitEdits()) pApp->OnFileSaveAs();
      return TRUE;
    case ID_KV_REFRESH:
      OnRefresh();
      return TRUE;
    case ID_KV_OPEN_SAMPLE:
      OnSampleProject();
      return TRUE;
    case ID_APPLOOK_HELL:
    case ID_APPLOOK_BLAU:
    case ID_APPLOOK_MINT:
    case ID_APPLOOK_SAND:
    case ID_APPLOOK_LAVENDEL:
    case ID_APPLOOK_CARBON:
      ApplyApplicationLook(nID);
      return TRUE;
    case ID_KV_LANGUAGE_GERMAN:
      OnLanguage(0);
      return TRUE;
    case ID_KV_LANGUAGE_ENGLISH:
      OnLanguage(1);
      return TRUE;
    case ID_KV_GENERAL_SETTINGS:
      // A changed shadow-copy choice reaches the engine with the backups,
      // also while it runs.
      if (OnGeneralSettings(*this) && m_pDocument)
        if (CProjektRoot* pRoot = m_pDocument->GetProjektRoot())
          velm::GetBackupService().SetJobs(pRoot->m_Backups, pRoot->m_DefaultOptions);
      return TRUE;
    case ID_KV_EXPORT_SETTINGS:
      OnExportSettings(*this);
      return TRUE;
    case ID_KV_IMPORT_SETTINGS:
      OnImportSettings(*this);
      return TRUE;
    case ID_KV_RESET_SETTINGS:
      OnResetSettings(*this);
      return TRUE;
    case ID_KV_HELP:
      ShowHelpTopic(HelpTopicOrWelcome(g_strHelpTopic));
      return TRUE;
    case ID_KV_WEBSITE:
      OnHomepage();
      return TRUE;
    case ID_KV_GUIDED_TOUR:
      CRundgang::Open(this);
      return TRUE;
    case ID_KV_ABOUT: {
      CAboutbox about(this);
      about.DoModal();
      return TRUE;
    }
    case ID_TRAY_RESTORE:
      RestoreFromTray();
      return TRUE;
    case ID_TRAY_EXIT:
    case ID_KV_EXIT:
      m_bExiting = TRUE;
      CallAfter([this] { Close(false); });
      return TRUE;
    default:
      break;
  }
  // The tree and the shown form get the command even when the other one
  // has the focus.
  if (m_pTreeView && m_pTreeView->IsWindow() && m_pTreeView->OnCommand(nID, lParam)) return TRUE;
  if (m_wndSplitter.GetColumnCount() >= 2)
    if (CTreeFormView* pForm = GetSplitterFormView(&m_wndSplitter); pForm && pForm->OnCommand(nID, lParam)) return TRUE;
  return FALSE;
}

void CMainFrame::OnMenu(wxCommandEvent& event) {
  const UINT nID = DesignIdFromWx(event.GetId());
  if (!IsCommandEnabled(nID)) return;
  if (!OnDesignCommand(nID, static_cast<LPARAM>(event.GetExtraLong()))) event.Skip();
}

void CMainFrame::OnTannfeld(wxCommandEvent& event) {
  const UINT nID = GetDesignCommand(event);
  if (nID == WM_SELECT_NAV_PAGE) {
    SelectNavigationPage(static_cast<int>(GetDesignParam(event)));
    return;
  }
  if (!OnDesignCommand(nID, GetDesignParam(event))) event.Skip();
}

void CMainFrame::OnNavigationTick() {
  RebuildNavigation();
  if (m_bTrackEngineState && !m_bExiting && !m_bDestroying) {
    const int nState = static_cast<int>(velm::GetBackupService().GetState());
    const CString path = m_pDocument ? m_pDocument->GetPathName() : CString();
    if (nState != m_nTrackedEngineState) {
      m_nTrackedEngineState = nState;
      if (CWinApp* pApp = AfxGetApp()) pApp->WriteProfileInt(kSettingsSection, kEngineStateEntry, nState);
      StoreProjectEngineState(path, nState);
    } else if (path != m_strTrackedPath) {
      // Saved under a name for the first time or another one: the project's
      // file now keeps the state it runs with.
      StoreProjectEngineState(path, nState);
    }
    m_strTrackedPath = path;
  }
}

void CMainFrame::OnTimer(wxTimerEvent& event) {
  if (event.GetId() == kNavigationTimerId) {
    OnNavigationTick();
    return;
  }
  if (event.GetId() == kAlertTimerId) {
    UpdateBackupAlerts();
    return;
  }
  if (event.GetId() != kJobTimerId) {
    event.Skip();
    return;
  }
  m_nLastJobTick = GetJobTickCount();
  // Asleep, the timer ticks once and is set again for the next due job.
  struct Reschedule {
    CMainFrame* pFrame;
    ~Reschedule() { pFrame->ScheduleJobTick(); }
  } reschedule{this};
  if (CKelvaroApp::s_bTerminateRequested) {
    // A dialog still open is answered with Cancel first: the window must not
    // go while a loop inside one of its handlers still runs. The program ends
    // at a later tick, once that loop has returned.
    if (CKelvaroApp* pApp = GetKelvaroApp(); pApp && pApp->EndModalDialogs()) return;
    CKelvaroApp::s_bTerminateRequested = false;
    EndSession();
    return;
  }
  GetJobList().RunDueJob();
  // The tour marks itself as seen only in a program that has one to show.
  if (!m_bTourChecked && IsShown() && s_bGuidedTourAvailable) {
    m_bTourChecked = TRUE;
    CWinApp* pApp = AfxGetApp();
    if (pApp && pApp->GetProfileInt(kSettingsSection, kTourEntry, 0) == 0) {
      pApp->WriteProfileInt(kSettingsSection, kTourEntry, 1);
      wxCommandEvent tour(wxEVT_MENU, WxIdFromDesign(ID_KV_GUIDED_TOUR));
      wxPostEvent(this, tour);
    }
  }
}

int CMainFrame::GetStoredEngineState() {
  CWinApp* pApp = AfxGetApp();
  return KnownEngineState(pApp ? static_cast<int>(pApp->GetProfileInt(kSettingsSection, kEngineStateEntry, 0)) : 0);
}

int CMainFrame::GetProjectEngineState(const CString& strPath, BOOL bAtStart) {
  const int nStopped = static_cast<int>(velm::EngineState::Stopped);
  CWinApp* pApp = AfxGetApp();
  if (!pApp) return nStopped;
  constexpr int kNone = -1;
  const int nState =
      strPath.IsEmpty() ? kNone : static_cast<int>(pApp->GetProfileInt(kProjectEngineStateSection, strPath, kNone));
  if (nState != kNone) return KnownEngineState(nState);
  if (!bAtStart) return nStopped;
  // At the start, settings of a version that kept one state for the program
  // (no project has one of its own yet) give it to the project that opens,
  // which was the one open last; so does a project without a file, which at
  // the start has no backups and stays stopped anyway. A project file never
  // open since states were kept per file starts stopped.
  CRegistryKey key;
  if (strPath.IsEmpty() ||
      key.Open(pApp->GetAppRegistryKeyPath(), kProjectEngineStateSection, FALSE, KEY_QUERY_VALUE) != 0)
    return GetStoredEngineState();
  return nStopped;
}

void CMainFrame::StoreProjectEngineState(const CString& strPath, int nState) {
  CWinApp* pApp = AfxGetApp();
  if (!pApp || strPath.IsEmpty()) return;
  pApp->WriteProfileInt(kProjectEngineStateSection, strPath, KnownEngineState(nState));
}

void CMainFrame::StoreEngineStateNow() {
  if (!m_bTrackEngineState || !m_pDocument) return;
  StoreProjectEngineState(m_pDocument->GetPathName(), static_cast<int>(velm::GetBackupService().GetState()));
}

void CMainFrame::TrackEngineState() {
  ResyncTrackedEngineState();
  m_bTrackEngineState = TRUE;
}

void CMainFrame::ResyncTrackedEngineState() {
  m_nTrackedEngineState = static_cast<int>(velm::GetBackupService().GetState());
  m_strTrackedPath = m_pDocument ? m_pDocument->GetPathName() : CString();
}

void CMainFrame::OnSaveProject() {
  if (!m_pDocument || !m_pDocument->CommitEdits()) return;
  // A save makes the project the most recent one (the document's path hook).
  m_pDocument->DoFileSave();
}

void CMainFrame::OnRefresh() {
  if (CTreeDocument* pDoc = GetActiveTreeDocument()) pDoc->UpdateAllViews(nullptr, kHintFrameCommand, nullptr);
}

void CMainFrame::OnSampleProject() {
  const CString path = FindProgramFile(L"Projekt/Backupprogramm.xkvlprj");
  if (PathExists(path)) {
    CKelvaroApp* pApp = GetKelvaroApp();
    if (m_pDocument) ReplaceProject(*m_pDocument, this, path, pApp ? &pApp->GetRecentFiles() : nullptr);
    return;
  }
  AfxMessageBox(GetLangText(L"Die Datei Projekt/Backupprogramm.xkvlprj wurde nicht gefunden.",
                            L"The file Projekt/Backupprogramm.xkvlprj was not found."),
                MB_OK);
}

void CMainFrame::OnLanguage(int nLanguage) {
  if (g_Options.m_nSprache == nLanguage) return;
  const int nOld = g_Options.m_nSprache;
  g_Options.m_nSprache = nLanguage;
  g_Options.FollowLanguage(nOld);
  g_Options.SaveOptions();
  if (CKelvaroApp* pApp = GetKelvaroApp())
    pApp->LoadLanguageResources(nLanguage);
  else
    ActivateLanguageResources(nLanguage);
  RefreshUiTexts();
}

void CMainFrame::OnHomepage() {
  const CString path = FindLocalHomepage();
  if (!path.IsEmpty()) {
    OpenWithDesktop(path);
    return;
  }
  AfxMessageBox(
      GetLangText(L"Die lokale Homepage-Datei wurde nicht gefunden.", L"The local homepage file was not found."),
      MB_OK | MB_ICONINFORMATION);
}

void CMainFrame::PrepareDocumentReload() {
  if (!m_pTreeView) return;
  m_pTreeView->CommitFormView(TRUE);
  if (m_pDocument && m_pDocument->GetRootEntry()) m_pTreeView->ShowEntryForm(m_pDocument->GetRootEntry());
}

void CMainFrame::OnDocumentReloaded() {
  // The shown form reads the entry's new contents before the tree's first
  // selection could write the form's old fields back into it.
  if (m_wndSplitter.GetColumnCount() >= 2)
    if (CTreeFormView* pForm = GetSplitterFormView(&m_wndSplitter); pForm && pForm->GetEntry())
      pForm->OnInitialUpdate();
  if (m_pTreeView) m_pTreeView->OnInitialUpdate();
  m_pNavDocument = nullptr;
  RebuildNavigation();
}

BOOL CMainFrame::TryClose() {
  if (!g_Options.m_bCloseToTray || m_bExiting) {
    RemoveTrayIcon();
    if (m_pDocument && !m_pDocument->CanCloseFrame(nullptr) && !m_pDocument->SaveModified()) {
      // The user kept the program: it must stay reachable, not run on unseen.
      if (m_bExiting || m_bHiddenToTray || !IsShown()) {
        m_bExiting = FALSE;
        RestoreFromTray();
      }
      return FALSE;
    }
    return TRUE;
  }
  ShowTrayIcon(!m_bBalloonShown);
  m_bBalloonShown = TRUE;
  return FALSE;
}

void CMainFrame::OnClose(wxCloseEvent& event) {
  if (m_bDestroying) return;
  if (event.CanVeto() && !TryClose()) {
    event.Veto();
    return;
  }
  BeforeDestroy();
  Destroy();
}

void CMainFrame::EndSession() {
  if (m_bDestroying) return;
  m_bExiting = TRUE;
  RemoveTrayIcon();
  SaveWindowLayout();
  // Nobody is there to answer a question: changes of a project that has a
  // file are kept the way automatic saving keeps them.
  if (m_pDocument && m_pDocument->IsModified() && !m_pDocument->GetPathName().IsEmpty())
    SaveDocumentQuietly(m_pDocument);
  BeforeDestroy();
  Destroy();
}

void CMainFrame::BeforeDestroy() {
  if (m_bDestroying) return;
  m_bDestroying = TRUE;
  RemoveTrayIcon();
  // The project keeps the state it ran with (also one saved just now under
  // its first name); the stop that follows is the program's end, not the
  // user's choice.
  StoreEngineStateNow();
  // No copy may run on once the window is gone: Stop cancels the running
  // backup (its target keeps the old file) and joins the engine's threads.
  velm::GetBackupService().Stop();
  SaveWindowLayout();
  GetJobList().SetQueuedHook(nullptr);
  m_jobTimer.Stop();
  m_navTimer.Stop();
  m_alertTimer.Stop();
  m_pNotes.reset();
  m_autoSave.Stop();
  // The next window (a test's) starts awake; nothing ticks for this one.
  if (m_bAsleep) {
    m_bAsleep = FALSE;
    g_bFrameAsleep.store(false);
    SetWindowTimersAsleep(false, false);
  }
  GetJobList().RunAllJobs();
  if (m_pTreeView && m_pTreeView->IsWindow()) {
    try {
      m_pTreeView->CommitFormView(TRUE);
    } catch (CException* e) {
      e->Delete();
    }
  }
  if (GetMainWindowService() && AfxGetMainWnd() == this) {
    if (auto* pService = dynamic_cast<CWxMainWindowService*>(GetMainWindowService())) pService->SetFrame(nullptr);
  }
  AfxSetMainWnd(nullptr);
  // The panes' views go before their windows' parent.
  m_pTreeView = nullptr;
  m_wndSplitter.SetPane(1, nullptr);
  m_wndSplitter.SetPane(0, nullptr);
  m_pTray.reset();
}
