#pragma once
// The most recently used project files, newest first, kept in the
// application's settings (section "Recent File List", values "File1" to
// "File8", File1 the newest) through the application object's profile
// functions, so that a user's list survives from one run to the next and
// reads the same as the Windows program's did.
#include <vector>

#include "platform/mfc/CString.h"

class CRecentFileList {
 public:
  static constexpr int kMaxFiles = 8;
  static constexpr const wchar_t* kSection = L"Recent File List";

  CRecentFileList() = default;

  // Replaces the list by the stored one: File1 to File8 in order, empty texts
  // and repeats of an earlier path skipped.
  void ReadList();
  // Stores File1..FileN and deletes the values above N, so that a shorter
  // list never leaves an old file behind in the store.
  void WriteList() const;

  // Puts the path first; an equal path (compared exactly, as Linux names
  // are) moves there instead of being repeated, and the oldest file drops
  // off beyond kMaxFiles. An empty path is ignored. The list is stored.
  void Add(const CString& strPath);
  // Takes out the file at nIndex (0 is the newest) and stores the list; an
  // index outside the list changes nothing.
  void Remove(int nIndex);

  int GetSize() const { return static_cast<int>(m_files.size()); }
  // The file at nIndex; empty outside the list.
  CString GetAt(int nIndex) const;

  // The file the start-up opens instead of a new project: the newest one when
  // it is not empty and a file or folder of that name can be looked at; else
  // empty. The list is never changed here.
  CString GetFirstExisting() const;

 private:
  static CString EntryName(int nIndex);  // "File1" for index 0

  std::vector<CString> m_files;
};
