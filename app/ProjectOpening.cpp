#include "app/ProjectOpening.h"

#include <signal.h>
#include <unistd.h>

#include "framework/ui/WinApp.h"

namespace {

struct sigaction g_previousTerm {};
int g_nOpenings = 0;

void EndAtOnce(int) { ::_exit(0); }

}  // namespace

CProjectOpening::CProjectOpening(const CString& strPath) {
  if (CWinApp* pApp = AfxGetApp()) pApp->WriteProfileString(kOpeningSection, kOpeningEntry, strPath);
  if (g_nOpenings++ == 0) {
    struct sigaction now {};
    now.sa_handler = &EndAtOnce;
    sigemptyset(&now.sa_mask);
    ::sigaction(SIGTERM, &now, &g_previousTerm);
  }
}

CProjectOpening::~CProjectOpening() {
  if (--g_nOpenings == 0) ::sigaction(SIGTERM, &g_previousTerm, nullptr);
  Forget();
}

CString CProjectOpening::Unfinished() {
  CWinApp* pApp = AfxGetApp();
  return pApp ? pApp->GetProfileString(kOpeningSection, kOpeningEntry, L"") : CString();
}

void CProjectOpening::Forget() {
  if (CWinApp* pApp = AfxGetApp()) pApp->WriteProfileString(kOpeningSection, kOpeningEntry, nullptr);
}
