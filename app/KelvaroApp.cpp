#include "app/KelvaroApp.h"

#include <dlfcn.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/modalhook.h>

#include <algorithm>
#include <clocale>
#include <memory>
#include <system_error>
#include <cstdio>
#include <vector>

#include "app/MainFrame.h"
#include "app/Options.h"
#include "app/ProjectOpening.h"
#include "app/ShellGlobals.h"
#include "engine/BackupService.h"
#include "engine/RunHistory.h"
#include "engine/VssSession.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/ProjektRoot.h"
#include "framework/model/UiInterfaces.h"
#include "framework/ui/DialogBuilder.h"
#include "framework/ui/MessageWindow.h"
#include "framework/ui/WxServices.h"
#include "framework/ui/WxText.h"
#include "framework/util/CommandLine.h"
#include "framework/util/LangText.h"
#include "framework/util/ProgramFolders.h"
#include "framework/util/ProgramLog.h"
#include "framework/util/Registry.h"
#include "platform/os/Encoding.h"
#include "resources/ActiveResourceModule.h"

std::atomic<bool> CKelvaroApp::s_bTerminateRequested{false};

// The toolkit's modal dialogs open now, innermost last; a file dialog is
// entered twice (its own ShowModal and the dialog's), so a dialog may repeat.
class CModalDialogTracker : public wxModalDialogHook {
 public:
  std::vector<wxDialog*> m_open;

 protected:
  int Enter(wxDialog* pDialog) override {
    m_open.push_back(pDialog);
    CProjectOpening::DialogOpened();
    return wxID_NONE;
  }
  void Exit(wxDialog* pDialog) override {
    const auto it = std::find(m_open.rbegin(), m_open.rend(), pDialog);
    if (it != m_open.rend()) m_open.erase(std::next(it).base());
    CProjectOpening::DialogClosed();
  }
};

namespace {

constexpr UINT kAcceleratorTableId = 128;
// The program's own switches; every other token of the command line is the
// project to open.
const wchar_t* const kSwitches[] = {L"NOUPDATE", L"LOG", L"TRAY", L"SELFTEST"};

bool IsProgramSwitch(const CString& strToken) {
  if (strToken.GetLength() < 2 || (strToken[0] != L'-' && strToken[0] != L'/')) return false;
  const CString name = strToken.Mid(1);
  for (const wchar_t* p : kSwitches)
    if (name.CompareNoCase(p) == 0) return true;
  return false;
}

CString FileNamedOnCommandLine() {
  for (const CommandLineParam& param : GetCommandLineParams())
    if (!param.text.IsEmpty() && !IsProgramSwitch(param.text)) return param.text;
  return CString();
}

BOOL LoadIntoDocument(CProjektDokument& doc, CMainFrame* pFrame, const CString& strPath, CRecentFileList* pRecent,
                      CProjektDokument* pLoaded = nullptr);

// Dispatched by the main loop, which the signal wakes even while every timer
// of a hidden window sleeps; the job timer's next tick ends the program.
gboolean OnTerminateSignal(gpointer) {
  CKelvaroApp::s_bTerminateRequested = true;
  if (g_pMainFrame) g_pMainFrame->ScheduleJobTick();
  return G_SOURCE_CONTINUE;
}

// A failed toolkit assertion is logged: a modal box would stop a program
// that may be running unseen in the tray.
void LogWxAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  std::fprintf(stderr, "Kelvaro: toolkit assertion %s:%d in %s: %s %s\n", file.utf8_str().data(), line,
               func.utf8_str().data(), cond.utf8_str().data(), msg.utf8_str().data());
}

}  // namespace

CKelvaroApp* GetKelvaroApp() { return dynamic_cast<CKelvaroApp*>(wxTheApp); }

CKelvaroApp::CKelvaroApp() : CWinApp(L"Kelvaro") {}

CKelvaroApp::~CKelvaroApp() = default;

void ActivateLanguageResources(int nLanguage) {
  // A missing or damaged English module leaves the German texts, without a
  // message: the program stays usable.
  if (nLanguage == 1 && ActivateResourceModuleFile(FindProgramFile(kEnglishResourceFile))) return;
  SetActiveResourceModule(nullptr);
}

void CKelvaroApp::LoadLanguageResources(int nLanguage) { ActivateLanguageResources(nLanguage); }

bool CKelvaroApp::OnInit() {
  // The toolkit's own command-line parser is not used: the program's
  // switches and the project file are read by the program.
  wxSetAssertHandler(LogWxAssert);
  // From here on SIGTERM ends the program through its close path, also
  // while start-up waits for the user in a message box.
  InstallSignalHandlers();
  m_pModalTracker = std::make_unique<CModalDialogTracker>();
  m_pModalTracker->Register();
  m_pTestProbe = StartTestProbeFromEnvironment();
  // GTK set the whole locale from the environment when it started.
  std::setlocale(LC_NUMERIC, "C");
  wxInitAllImageHandlers();
  // No window of the program handles idle or update events (a command
  // decides its state when it arrives), so the timers' 50 wake-ups a second
  // need not offer them to every window: measured, a fifth less CPU at rest.
  wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
  wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_SPECIFIED);
  SetAppName("Kelvaro");
  SetRegistryKey(L"Kelvaro");
  // Before anything reads them: settings that cannot be read would be
  // replaced by defaults without a word, and the user's recent list lost.
  const std::shared_ptr<kv::os::SettingsStore> pSettings = GetRegistryStore();
  const bool bSettingsProblem = pSettings->CheckAtStart();
  g_Options.LoadOptions();
  LoadLanguageResources(g_Options.m_nSprache);

  CWxMainWindowService& mainWindow = InstallUiServices();
  if (bSettingsProblem) {
    AfxMessageBox(GetLangText(pSettings->Problem(true).c_str(), pSettings->Problem(false).c_str()),
                  MB_OK | MB_ICONEXCLAMATION);
  }
  m_pFilePrompt = std::make_unique<CKelvaroFilePrompt>();
  SetFileNamePrompt(m_pFilePrompt.get());
  InstallMessageWindowForEdits();
  InitImageListAndMenus();
  m_accelerators = LoadAcceleratorsFromResources(kAcceleratorTableId);
  m_recentFiles.ReadList();
  // Every save under a name makes that project the most recent one, also
  // the save asked for at closing, New or Open.
  SetRecentFileAdder([this](const CString& strPath) { m_recentFiles.Add(strPath); });

  const BOOL bTray = HasCommandLineSwitch(L"TRAY");
  CString strFile = FileNamedOnCommandLine();
  // A project whose open did not end last time (killed, or the machine's
  // memory gone) would end this start the same way: not by itself again.
  CString strNotReopened;
  if (strFile.IsEmpty()) {
    strFile = m_recentFiles.GetFirstExisting();
    m_bChoseMostRecent = !strFile.IsEmpty();
    if (m_bChoseMostRecent && strFile == CProjectOpening::Unfinished()) {
      strNotReopened = strFile;
      strFile.Empty();
      m_bChoseMostRecent = false;
      m_recentFiles.Remove(0);
    }
  }
  CProjectOpening::Forget();

  m_pDocument = std::make_unique<CProjektDokument>();
  CMainFrame::s_bGuidedTourAvailable = true;
  m_pMainFrame = new CMainFrame(m_pDocument.get());
  AfxSetMainWnd(m_pMainFrame);
  mainWindow.SetFrame(m_pMainFrame);
  mainWindow.SetDocumentGetter([this]() -> CTreeDocument* { return m_pDocument.get(); });
  SetTopWindow(m_pMainFrame);
  if (!m_pMainFrame->CreateFrame()) {
    std::fprintf(stderr, "Kelvaro: the main window could not be created.\n");
    m_pMainFrame->Destroy();
    m_pMainFrame = nullptr;
    return false;
  }
  Bind(wxEVT_END_SESSION, [this](wxCloseEvent&) {
    if (m_pMainFrame) m_pMainFrame->EndSession();
  });

  // Nothing is open yet: no question, no engine to stop.
  const BOOL bLoaded = LoadIntoDocument(*m_pDocument, m_pMainFrame, strFile, &m_recentFiles);
  if (!strNotReopened.IsEmpty()) {
    CString strText;
    strText.Format(GetLangText(L"Das Projekt \u201E%s\u201C wurde beim letzten Mal nicht fertig ge\u00F6ffnet und wird "
                               L"deshalb nicht von selbst wieder ge\u00F6ffnet. Ein neues Projekt ist angelegt.",
                               L"The project \u201C%s\u201D did not finish opening last time, so it is not opened "
                               L"again by itself. A new project has been started.")
                       .GetString(),
                   strNotReopened.GetString());
    AfxMessageBox(strText, MB_OK | MB_ICONEXCLAMATION);
  } else if (!bLoaded && m_bChoseMostRecent) {
    // The loader said why; the next start must not try again.
    m_recentFiles.Remove(0);
    CString strText;
    strText.Format(GetLangText(L"Das zuletzt ge\u00F6ffnete Projekt \u201E%s\u201C konnte nicht ge\u00F6ffnet werden "
                               L"und wird nicht von selbst wieder ge\u00F6ffnet. Ein neues Projekt ist angelegt.",
                               L"The last project \u201C%s\u201D could not be opened and is not opened again by "
                               L"itself. A new project has been started.")
                       .GetString(),
                   strFile.GetString());
    AfxMessageBox(strText, MB_OK | MB_ICONEXCLAMATION);
  }
  // Automatic backup goes on as it was when the program last ran, before
  // any page shows the engine's state, also at a start into the tray.
  RestoreEngineState(*m_pDocument, TRUE);
  m_pMainFrame->TrackEngineState();

  if (bTray) {
    m_pMainFrame->ShowTrayIcon(FALSE);
  } else {
    m_pMainFrame->Show(true);
    m_pMainFrame->Raise();
  }
  if (!g_Options.m_strVerzeichnisProjekte.IsEmpty()) {
    if (::chdir(kv::os::WideToBytes(g_Options.m_strVerzeichnisProjekte.GetString()).c_str()) != 0)
      WriteLog(L"Verzeichnis_Projekte not reachable: " + g_Options.m_strVerzeichnisProjekte);
  }
  return true;
}

void RestoreEngineState(CProjektDokument& doc, BOOL bAtStart) {
  const auto stored = static_cast<velm::EngineState>(CMainFrame::GetProjectEngineState(doc.GetPathName(), bAtStart));
  CProjektRoot* pRoot = doc.GetProjektRoot();
  if (stored == velm::EngineState::Stopped || !pRoot || pRoot->m_Backups.empty()) return;
  velm::BackupService& service = velm::GetBackupService();
  if (service.GetState() != velm::EngineState::Stopped) return;
  service.SetJobs(pRoot->m_Backups, pRoot->m_DefaultOptions);
  try {
    service.Start(stored == velm::EngineState::Paused);
  } catch (const std::system_error&) {
    // Without a scheduler thread the engine stays off, which the start page shows.
  }
}

void CKelvaroApp::InstallSignalHandlers() { g_unix_signal_add(SIGTERM, &OnTerminateSignal, nullptr); }

BOOL CKelvaroApp::EndModalDialogs() {
  // A toolkit dialog is opened by one of the program's windows and holds the
  // innermost loop; the newest of them is answered first. Until its loop has
  // returned (the tracker then forgets it) nothing below it is touched.
  if (m_pModalTracker && !m_pModalTracker->m_open.empty()) {
    wxDialog* pDialog = m_pModalTracker->m_open.back();
    if (pDialog == m_pEndedDialog) return TRUE;
    m_pEndedDialog = pDialog;
    // GTK runs the toolkit's message boxes in a loop of its own that only a
    // response of the dialog ends. The program never calls GTK otherwise, so
    // the one function is looked up in the running process.
    using ResponseFn = void (*)(void*, int);
    static const auto respond = reinterpret_cast<ResponseFn>(::dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
    constexpr int kGtkResponseDeleteEvent = -4;
    if (pDialog->IsModal())
      pDialog->EndModal(wxID_CANCEL);
    else if (respond && pDialog->GetHandle())
      respond(pDialog->GetHandle(), kGtkResponseDeleteEvent);
    return TRUE;
  }
  m_pEndedDialog = nullptr;
  // The program's own dialogs run their own loop and cancel on a close; the
  // newest is the innermost.
  for (auto it = wxTopLevelWindows.rbegin(); it != wxTopLevelWindows.rend(); ++it) {
    auto* pDialog = dynamic_cast<wxDialog*>(*it);
    if (!pDialog || !pDialog->IsShown() || pDialog->IsBeingDeleted()) continue;
    pDialog->Close();
    return TRUE;
  }
  return FALSE;
}

int CKelvaroApp::OnExit() {
  // The frame stopped the engine already; this joins whatever is left, so
  // no thread of it outlives the toolkit.
  velm::ShutdownBackupService();
  velm::VssShutdown();
  if (m_pModalTracker) {
    m_pModalTracker->Unregister();
    m_pModalTracker.reset();
  }
  m_pTestProbe.reset();
  SetRecentFileAdder(RecentFileAdder());
  m_accelerators = wxAcceleratorTable();
  SetFileNamePrompt(nullptr);
  UninstallUiServices();
  m_pMainFrame = nullptr;
  m_pDocument.reset();
  SetActiveResourceModule(nullptr);
  return wxApp::OnExit();
}

namespace {

// The project's file is loaded into the document (or the project pLoaded
// read from it is taken over); on failure an empty new project takes its
// place.
BOOL LoadIntoDocument(CProjektDokument& doc, CMainFrame* pFrame, const CString& strPath, CRecentFileList* pRecent,
                      CProjektDokument* pLoaded) {
  if (pFrame) pFrame->PrepareDocumentReload();
  BOOL bLoaded = FALSE;
  if (strPath.IsEmpty()) {
    doc.OnNewDocument();
  } else {
    if (pLoaded) {
      doc.TakeOverProject(*pLoaded);
      bLoaded = TRUE;
    } else {
      CProjectOpening opening(strPath);
      bLoaded = doc.OnOpenDocument(strPath);
    }
    if (bLoaded) {
      // Runs of its backups that a death of the program cut off get their
      // history row before the engine may run them again.
      if (CProjektRoot* pRoot = doc.GetProjektRoot())
        velm::RecordInterruptedRuns(pRoot->m_DefaultOptions, pRoot->m_Backups);
      doc.SetPathName(strPath, FALSE);
      // Values brought into range on reading are a change the file lacks.
      doc.SetModifiedFlag(doc.AdjustedOnLoad());
      if (pRecent) pRecent->Add(doc.GetPathName());
    } else {
      doc.OnNewDocument();
    }
  }
  // A new project has no file yet: the window must not go on naming the
  // one that was open before, or the one that failed to load.
  if (!bLoaded) doc.SetTitle(L"");
  if (pFrame) pFrame->OnDocumentReloaded();
  return strPath.IsEmpty() ? TRUE : bLoaded;
}

}  // namespace

BOOL ReplaceProject(CProjektDokument& doc, CMainFrame* pFrame, const CString& strPath, CRecentFileList* pRecent) {
  if (!doc.CommitEdits() || !doc.SaveModified()) return FALSE;
  // The open project, and its automatic backup, stay until the next one has
  // loaded: a file that is damaged or refused must not cost the user both.
  std::unique_ptr<CProjektDokument> pLoaded;
  if (!strPath.IsEmpty()) {
    pLoaded = std::make_unique<CProjektDokument>();
    CProjectOpening opening(strPath);
    if (!pLoaded->OnOpenDocument(strPath)) return FALSE;
  }
  // The project that goes keeps its state for the next time it is opened.
  if (pFrame) pFrame->StoreEngineStateNow();
  velm::BackupService& service = velm::GetBackupService();
  if (service.GetState() != velm::EngineState::Stopped) service.Stop();
  const BOOL bLoaded = LoadIntoDocument(doc, pFrame, strPath, pRecent, pLoaded.get());
  // The project that comes brings its own, before any page shows the engine.
  if (bLoaded) RestoreEngineState(doc, FALSE);
  if (pFrame) pFrame->ResyncTrackedEngineState();
  return bLoaded;
}

BOOL CKelvaroApp::OnFileNew() { return ReplaceProject(*m_pDocument, m_pMainFrame, CString(), &m_recentFiles); }

BOOL CKelvaroApp::OnFileOpen() {
  CString strName;
  if (!m_docManager.DoPromptFileName(strName, 0, 0, TRUE)) return FALSE;
  return OpenDocumentFile(strName);
}

BOOL CKelvaroApp::OpenDocumentFile(const CString& strPath) {
  if (strPath.IsEmpty()) return FALSE;
  return ReplaceProject(*m_pDocument, m_pMainFrame, strPath, &m_recentFiles);
}

BOOL CKelvaroApp::OnFileSaveAs() {
  CString strName = ProposeProjectSavePath(m_pDocument->GetPathName(), m_pDocument->GetTitle());
  if (!m_docManager.DoPromptFileName(strName, 0, 0, FALSE)) return FALSE;
  // The save makes it the most recent project (the document's path hook).
  return m_pDocument->DoSave(strName, TRUE);
}
