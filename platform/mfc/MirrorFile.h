#pragma once
// A file that replaces its target only when it is closed successfully: opened
// with modeCreate for writing, it writes a temporary file beside the target;
// Close forces that to the device, gives it the old file's permission bits
// and renames it over the target, then flushes the folder. Abort, a failed
// Close and the destructor of an unclosed file remove the temporary file and
// leave the old target as it was. A target reached through a symbolic link is
// replaced where the link points, and the link stays. Opening also removes
// the temporary files of this target that a killed process left behind.
//
// Without modeCreate, or for reading, it is an ordinary CFile.
#include <cstdint>

#include "platform/mfc/File.h"

// One version of a file on disk. Another writer changes at least one of
// these: writing in place the time (and mostly the size), replacing the file
// the inode.
struct CFileIdentity {
  BOOL bKnown = FALSE;  // FALSE: the file could not be examined
  std::uint64_t nDevice = 0;
  std::uint64_t nInode = 0;
  std::uint64_t nSize = 0;
  std::int64_t nTimeSec = 0;
  std::int64_t nTimeNsec = 0;

  bool operator==(const CFileIdentity&) const = default;

  // The file at the path, a symbolic link followed; bKnown FALSE when there
  // is none or it cannot be examined (bMissing tells which).
  static CFileIdentity OfPath(LPCTSTR lpszPath, BOOL* pbMissing = nullptr);
  static CFileIdentity OfDescriptor(int fd);
};

class CMirrorFile : public CFile {
  DECLARE_DYNAMIC(CMirrorFile)

 public:
  CMirrorFile() = default;
  ~CMirrorFile() override;

  BOOL Open(LPCTSTR lpszFileName, UINT nOpenFlags, CFileException* pError = nullptr) override;
  void Close() override;
  void Abort() override;

  // The temporary file being written; empty when none.
  const CString& GetMirrorPath() const { return m_strMirrorName; }
  // After a successful Close: the file now in the target's place.
  const CFileIdentity& GetCommittedIdentity() const { return m_committed; }

 private:
  void Discard();

  CString m_strMirrorName;  // temporary file beside the target
  CString m_strTargetName;  // the file it replaces (links resolved)
  CFileIdentity m_committed;
};
