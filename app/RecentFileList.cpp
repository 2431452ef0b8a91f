/*
 * Holds an ordered list of paths in memory and mirrors it to numbered profile values. ReadList
 * fills the list; Add and Remove change it and store it at once through WriteList, while the
 * getters only look at memory. Without an application object nothing is read or stored.
 */
#include "app/RecentFileList.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "framework/ui/WinApp.h"
#include "platform/os/Encoding.h"

CString CRecentFileList::EntryName(int nIndex) {
  CString name;
  name.Format(L"File%d", nIndex + 1);
  return name;
}

void CRecentFileList::ReadList() {
  m_files.clear();
  CWinApp* pApp = AfxGetApp();
  if (!pApp) return;
  for (int i = 0; i < kMaxFiles; ++i) {
    const CString path = pApp->GetProfileString(kSection, EntryName(i), L"");
    if (path.IsEmpty()) continue;
    // Skipped values close up: with File1 "a", File2 empty, File3 "a" and File4 "b", the list
    // becomes a, b.
    if (std::find(m_files.begin(), m_files.end(), path) != m_files.end()) continue;
    m_files.push_back(path);
  }
}

void CRecentFileList::WriteList() const {
  CWinApp* pApp = AfxGetApp();
  if (!pApp) return;
  for (int i = 0; i < kMaxFiles; ++i) {
    if (i < GetSize()) {
      pApp->WriteProfileString(kSection, EntryName(i), m_files[static_cast<size_t>(i)]);
    } else {
      pApp->WriteProfileString(kSection, EntryName(i), nullptr);
    }
  }
}

void CRecentFileList::Add(const CString& strPath) {
  if (strPath.IsEmpty()) return;
  auto it = std::find(m_files.begin(), m_files.end(), strPath);
  // Erasing the old place first keeps a re-added path from pushing another file out of a full
  // list.
  if (it != m_files.end()) m_files.erase(it);
  m_files.insert(m_files.begin(), strPath);
  if (m_files.size() > static_cast<size_t>(kMaxFiles)) m_files.resize(kMaxFiles);
  WriteList();
}

void CRecentFileList::Remove(int nIndex) {
  if (nIndex < 0 || nIndex >= GetSize()) return;
  m_files.erase(m_files.begin() + nIndex);
  WriteList();
}

CString CRecentFileList::GetAt(int nIndex) const {
  if (nIndex < 0 || nIndex >= GetSize()) return CString();
  return m_files[static_cast<size_t>(nIndex)];
}

CString CRecentFileList::GetFirstExisting() const {
  if (m_files.empty() || m_files.front().IsEmpty()) return CString();
  const std::string bytes = kv::os::WideToBytes(m_files.front().GetStdString());
  struct stat st;
  // stat follows links, so a link whose target is gone counts as missing.
  if (::stat(bytes.c_str(), &st) != 0) return CString();
  return m_files.front();
}
