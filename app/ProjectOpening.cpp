/*
 * Stores the path of a project in the profile while its open runs, and swaps the SIGTERM action to
 * suit. Object lifetime drives one shared counter and the dialog calls drive another; after each
 * change UpdateTermHandling compares the wanted state with the installed one.
 */
#include "app/ProjectOpening.h"

#include <signal.h>
#include <unistd.h>

#include "framework/ui/WinApp.h"

namespace {

struct sigaction g_previousTerm {};
int g_nOpenings = 0;
int g_nDialogs = 0;
bool g_bEndsAtOnce = false;

// _exit runs no destructors, so ~CProjectOpening does not clear the mark on this way out.
void EndAtOnce(int) { ::_exit(0); }

// SIGTERM ends the program at once only while a file is read and no dialog
// runs the main loop.
void UpdateTermHandling() {
  const bool bWanted = g_nOpenings > 0 && g_nDialogs == 0;
  // Acting only on a change protects g_previousTerm: a second install would save EndAtOnce as the
  // action to restore.
  if (bWanted == g_bEndsAtOnce) return;
  if (bWanted) {
    struct sigaction now {};
    now.sa_handler = &EndAtOnce;
    sigemptyset(&now.sa_mask);
    ::sigaction(SIGTERM, &now, &g_previousTerm);
  } else {
    ::sigaction(SIGTERM, &g_previousTerm, nullptr);
  }
  g_bEndsAtOnce = bWanted;
}

}  // namespace

CProjectOpening::CProjectOpening(const CString& strPath) {
  if (CWinApp* pApp = AfxGetApp()) pApp->WriteProfileString(kOpeningSection, kOpeningEntry, strPath);
  ++g_nOpenings;
  UpdateTermHandling();
}

CProjectOpening::~CProjectOpening() {
  --g_nOpenings;
  UpdateTermHandling();
  Forget();
}

void CProjectOpening::DialogOpened() {
  ++g_nDialogs;
  UpdateTermHandling();
}

void CProjectOpening::DialogClosed() {
  if (g_nDialogs > 0) --g_nDialogs;
  UpdateTermHandling();
}

CString CProjectOpening::Unfinished() {
  CWinApp* pApp = AfxGetApp();
  return pApp ? pApp->GetProfileString(kOpeningSection, kOpeningEntry, L"") : CString();
}

void CProjectOpening::Forget() {
  if (CWinApp* pApp = AfxGetApp()) pApp->WriteProfileString(kOpeningSection, kOpeningEntry, nullptr);
}
