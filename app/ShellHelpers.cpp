#include "app/ShellHelpers.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <thread>

#include "app/Options.h"
#include "framework/util/LangText.h"
#include "framework/util/ProgramFolders.h"
#include "platform/os/Encoding.h"

extern char** environ;

namespace {

DesktopOpener g_opener;

bool IsDir(const CString& strPath) {
  struct stat st {};
  return ::stat(kv::os::WideToBytes(strPath.GetString()).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const CString& strPath) {
  struct stat st {};
  return ::stat(kv::os::WideToBytes(strPath.GetString()).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

CString FolderOf(const CString& strPath) {
  const int n = strPath.ReverseFind(L'/');
  return n < 0 ? CString() : strPath.Left(n + 1);
}

// A topic is a page name of the program's own, never a path.
bool IsPlainPageName(const CString& strTopic) {
  return !strTopic.IsEmpty() && strTopic.Find(L'/') < 0 && strTopic != L"." && strTopic != L"..";
}

BOOL SpawnXdgOpen(const CString& strPath) {
  const std::string path = kv::os::WideToBytes(strPath.GetString());
  char arg0[] = "xdg-open";
  std::string arg1 = path;
  char* argv[] = {arg0, arg1.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return FALSE;
  // Reaped in the background so that no zombie is left.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return TRUE;
}

}  // namespace

CString ResolveHelpPage(const CString& strHelpFile, const CString& strTopic, BOOL bGerman) {
  CString help = strHelpFile.IsEmpty() ? CString() : FindProgramFile(strHelpFile);
  if (help.IsEmpty() || (!IsDir(help) && !IsFile(help))) help = FindProgramFile(L"help");
  CString folder, contents;
  if (IsDir(help)) {
    if (!help.IsEmpty() && help.Right(1) != L"/") help += L"/";
    const CString lang = help + (bGerman ? L"de/" : L"en/");
    folder = IsDir(lang) ? lang : help;
    contents = folder + L"index.html";
  } else if (IsFile(help)) {
    folder = FolderOf(help);
    contents = help;
  } else {
    return CString();
  }
  if (IsPlainPageName(strTopic) && IsFile(folder + strTopic)) return folder + strTopic;
  return IsFile(contents) ? contents : CString();
}

void ShowHelpTopicIn(const CString& strHelpFile, const CString& strTopic) {
  const CString page = ResolveHelpPage(strHelpFile, strTopic, IsGermanUI());
  if (!page.IsEmpty()) OpenWithDesktop(page);
}

CString FindLocalHomepage() {
  const CString path = FindProgramFile(L"homepage/index.html");
  return IsFile(path) ? path : CString();
}

BOOL OpenWithDesktop(const CString& strPath) {
  if (strPath.IsEmpty()) return FALSE;
  return g_opener ? g_opener(strPath) : SpawnXdgOpen(strPath);
}

void SetDesktopOpener(DesktopOpener opener) { g_opener = std::move(opener); }

void ShowHelpTopic(const CString& strTopic) { ShowHelpTopicIn(g_Options.m_strHilfedatei, strTopic); }
