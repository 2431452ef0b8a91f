/*
 * Finds help and home pages on disk and hands paths to the desktop. ShowHelpTopic supplies the
 * help file from the options, ShowHelpTopicIn resolves the page for the interface language, and
 * OpenWithDesktop opens it with a failure message as callback. The opener in g_opener is used when
 * one is set, otherwise xdg-open is started and a detached thread waits for its exit status.
 */
#include "app/ShellHelpers.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <wx/app.h>

#include <string>
#include <thread>

#include "app/Options.h"
#include "framework/model/UiInterfaces.h"
#include "framework/util/LangText.h"
#include "framework/util/ProgramFolders.h"
#include "platform/os/Encoding.h"

extern char** environ;

namespace {

DesktopOpener g_opener;

bool IsDir(const CString& strPath) {
  struct stat st {};
  // stat follows symbolic links, so a link to a folder counts as a folder; a path that cannot be
  // examined counts as none.
  return ::stat(kv::os::WideToBytes(strPath.GetString()).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const CString& strPath) {
  struct stat st {};
  return ::stat(kv::os::WideToBytes(strPath.GetString()).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

CString FolderOf(const CString& strPath) {
  const int n = strPath.ReverseFind(L'/');
  // The slash stays, so that a page name can be appended directly: "/a/index.html" gives "/a/".
  return n < 0 ? CString() : strPath.Left(n + 1);
}

// A topic is a page name of the program's own, never a path.
bool IsPlainPageName(const CString& strTopic) {
  return !strTopic.IsEmpty() && strTopic.Find(L'/') < 0 && strTopic != L"." && strTopic != L"..";
}

BOOL SpawnXdgOpen(const CString& strPath, DesktopFailure onFailure) {
  const std::string path = kv::os::WideToBytes(strPath.GetString());
  char arg0[] = "xdg-open";
  std::string arg1 = path;
  // posix_spawnp takes pointers to writable characters, hence the local array and the string copy.
  char* argv[] = {arg0, arg1.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
    if (onFailure) onFailure();
    return FALSE;
  }
  // Reaped in the background so that no zombie is left. xdg-open says only
  // by its exit status that it found nothing to open the file with (no
  // browser): that is told on the user-interface thread.
  std::thread([pid, onFailure = std::move(onFailure)] {
    int status = 0;
    pid_t r = 0;
    // A signal can interrupt the wait before the child has ended; only that case is retried.
    while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // The status means something only when waitpid returned this child. An end by signal counts as
    // a failure too.
    const bool failed = r != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    if (failed && onFailure)
      if (wxAppConsole* pApp = wxAppConsole::GetInstance()) pApp->CallAfter(onFailure);
  }).detach();
  return TRUE;
}

// The help page's path, for a user whose desktop could not show it.
void SayHelpNotOpened(const CString& strPage) {
  CString text;
  text.Format(GetLangText(L"Die Hilfe konnte nicht geöffnet werden: Kein Browser konnte sie anzeigen.\n\n"
                          L"Öffnen Sie diese Seite in einem Browser:\n%s",
                          L"The help could not be opened: no browser could show it.\n\n"
                          L"Open this page in a browser:\n%s")
                  .GetString(),
              strPage.GetString());
  AfxMessageBox(text, MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace

CString ResolveHelpPage(const CString& strHelpFile, const CString& strTopic, BOOL bGerman) {
  CString help = strHelpFile.IsEmpty() ? CString() : FindProgramFile(strHelpFile);
  if (help.IsEmpty() || (!IsDir(help) && !IsFile(help))) help = FindProgramFile(L"help");
  CString folder, contents;
  if (IsDir(help)) {
    if (!help.IsEmpty() && help.Right(1) != L"/") help += L"/";
    const CString lang = help + (bGerman ? L"de/" : L"en/");
    // A help folder without a subfolder for the language serves its own pages: German looks in
    // "help/de/" first, then in "help/".
    folder = IsDir(lang) ? lang : help;
    contents = folder + L"index.html";
  } else if (IsFile(help)) {
    folder = FolderOf(help);
    contents = help;
  } else {
    return CString();
  }
  // An unknown topic falls back to the table of contents, so a missing page still opens the help.
  if (IsPlainPageName(strTopic) && IsFile(folder + strTopic)) return folder + strTopic;
  return IsFile(contents) ? contents : CString();
}

void ShowHelpTopicIn(const CString& strHelpFile, const CString& strTopic) {
  const CString page = ResolveHelpPage(strHelpFile, strTopic, IsGermanUI());
  // The callback holds its own copy of the page, because it may run after this function has
  // returned.
  if (!page.IsEmpty()) OpenWithDesktop(page, [page] { SayHelpNotOpened(page); });
}

CString FindLocalHomepage() {
  const CString path = FindProgramFile(L"homepage/index.html");
  return IsFile(path) ? path : CString();
}

BOOL OpenWithDesktop(const CString& strPath, DesktopFailure onFailure) {
  if (strPath.IsEmpty()) return FALSE;
  if (!g_opener) return SpawnXdgOpen(strPath, std::move(onFailure));
  // A replaced opener answers at once, so its failure callback runs before the return. With
  // xdg-open, a failure can still be reported after TRUE was returned.
  const BOOL bOpened = g_opener(strPath);
  if (!bOpened && onFailure) onFailure();
  return bOpened;
}

void SetDesktopOpener(DesktopOpener opener) { g_opener = std::move(opener); }

void ShowHelpTopic(const CString& strTopic) { ShowHelpTopicIn(g_Options.m_strHilfedatei, strTopic); }
