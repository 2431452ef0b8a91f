#pragma once
// The application object: it starts the program in a fixed order (options,
// language, services, image list, accelerators, tray start, the project to
// open), owns the one project document, the recent-file list and the
// accelerator table, and is the document manager: one project is open at a
// time, and opening or creating another one replaces it in the same main
// window after the old one was offered for saving.
#include <wx/accel.h>
#include <wx/app.h>

#include <atomic>
#include <memory>

#include "app/DocManager.h"
#include "app/RecentFileList.h"
#include "app/TestProbe.h"
#include "framework/ui/WinApp.h"

class CMainFrame;
class CProjektDokument;
class CKelvaroFilePrompt;
class CModalDialogTracker;
class wxDialog;

class CKelvaroApp : public wxApp, public CWinApp {
 public:
  CKelvaroApp();
  ~CKelvaroApp() override;

  // The start-up; false ends the program at once.
  bool OnInit() override;
  int OnExit() override;

  // ActivateLanguageResources, remembered as the application's language.
  void LoadLanguageResources(int nLanguage);

  // The document manager's commands. Each first offers a modified project
  // for saving (FALSE when the user cancels). A file that does not load
  // leaves an empty new project and is never written over.
  BOOL OnFileNew();
  BOOL OnFileOpen();
  BOOL OpenDocumentFile(const CString& strPath);
  BOOL OnFileSaveAs();

  CProjektDokument* GetDocument() const { return m_pDocument.get(); }
  CMainFrame* GetMainFrame() const { return m_pMainFrame; }
  CRecentFileList& GetRecentFiles() { return m_recentFiles; }
  CKelvaroDocManager& GetDocManager() { return m_docManager; }
  const wxAcceleratorTable& GetAccelerators() const { return m_accelerators; }
  // Whether start-up chose the most recent file because none was named.
  BOOL OpenedMostRecentFile() const { return m_bChoseMostRecent; }

  // Set from a signal handler: the main frame ends the program at its next tick.
  static std::atomic<bool> s_bTerminateRequested;

  // Answers the innermost open dialog (a message box, a file dialog, one of
  // the program's own dialogs) as its Cancel would; TRUE while one is open.
  // Its loop returns only afterwards, and a loop can end only once the loops
  // above it have, so whoever wants the program to end calls again at later
  // ticks until none is left.
  BOOL EndModalDialogs();

 private:
  void InstallSignalHandlers();

  std::unique_ptr<CProjektDokument> m_pDocument;
  CMainFrame* m_pMainFrame = nullptr;
  CRecentFileList m_recentFiles;
  CKelvaroDocManager m_docManager;
  std::unique_ptr<CKelvaroFilePrompt> m_pFilePrompt;
  std::unique_ptr<CModalDialogTracker> m_pModalTracker;
  // The toolkit dialog answered last, whose loop has not returned yet.
  wxDialog* m_pEndedDialog = nullptr;
  std::unique_ptr<CTestProbe> m_pTestProbe;
  wxAcceleratorTable m_accelerators;
  BOOL m_bChoseMostRecent = FALSE;
};

// Replaces the open project, in the same document and main window, by a new
// one (empty path) or by the file's. A modified project is offered for
// saving first (FALSE when the user keeps it). A running or paused engine is
// stopped, so that it never runs the old project's backups while the pages
// show the new ones; the old project's file keeps that state, and the new
// project's own state (RestoreEngineState) is restored with its backups.
// The file is read before anything of the open project changes: one that
// does not load (the document says why) leaves the open project open, its
// engine as it was, and FALSE. A loaded file goes to the front of the recent
// files (when given).
BOOL ReplaceProject(CProjektDokument& doc, CMainFrame* pFrame, const CString& strPath, CRecentFileList* pRecent);

// The engine goes on as the project was left (running or paused,
// CMainFrame::GetProjectEngineState; bAtStart for the program's start) when
// the project holds backups; it stays stopped otherwise.
void RestoreEngineState(CProjektDokument& doc, BOOL bAtStart = TRUE);

// Makes the language's resources active: 1 English (the module under
// language/ beside the program), every other value, or an English module
// that cannot be loaded, German; no message either way.
void ActivateLanguageResources(int nLanguage);

// The application object while it exists, else null.
CKelvaroApp* GetKelvaroApp();
