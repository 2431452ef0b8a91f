#pragma once
// The framework's binary file on a POSIX file descriptor. Paths are wide
// text and reach Linux through kv::os::WideToBytes, so every name round-trips.
// Failures throw CFileException carrying the error code of the program's
// vocabulary (Open with a CFileException argument reports instead).
//
// Linux differences, by design:
// - the share flags are accepted and have no effect (Linux has no mandatory
//   locks); descriptors are never inherited by child processes;
// - only regular files are opened: a folder, FIFO, socket or device fails
//   with access denied (5) without blocking, as the OS layer treats them;
// - Flush forces the data to the device (fsync), as the design's flush does.
// File operations consult the OS layer's fault-injection seam.
#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"
#include "platform/mfc/Exceptions.h"
#include "platform/mfc/Object.h"

class CFile : public CObject {
  DECLARE_DYNAMIC(CFile)

 public:
  enum OpenFlags : UINT {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareCompat = 0x0000,
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeNoInherit = 0x0080,
    modeCreate = 0x1000,      // create, or truncate an existing file...
    modeNoTruncate = 0x2000,  // ...unless this is given too
    typeText = 0x4000,
    typeBinary = 0x8000,
    osNoBuffer = 0x10000,
    osWriteThrough = 0x20000,
    osRandomAccess = 0x40000,
    osSequentialScan = 0x80000,
  };
  enum SeekPosition : UINT { begin = 0x0, current = 0x1, end = 0x2 };
  static constexpr int hFileNull = -1;

  CFile();
  // Takes an open descriptor; it is not closed by the destructor.
  explicit CFile(int hFile);
  // Opens or throws CFileException.
  CFile(LPCTSTR lpszFileName, UINT nOpenFlags);
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;
  // Closes a file this object opened; errors are ignored (call Close to see them).
  ~CFile() override;

  // FALSE on failure; pError (when given) then describes it.
  virtual BOOL Open(LPCTSTR lpszFileName, UINT nOpenFlags, CFileException* pError = nullptr);

  // Reads up to nCount bytes; fewer only at the end of the file.
  virtual UINT Read(void* lpBuf, UINT nCount);
  virtual void Write(const void* lpBuf, UINT nCount);
  // The new position. A position before the start fails with badSeek.
  virtual ULONGLONG Seek(LONGLONG lOff, UINT nFrom);
  void SeekToBegin() { Seek(0, begin); }
  ULONGLONG SeekToEnd() { return Seek(0, end); }
  virtual ULONGLONG GetPosition() const;
  virtual ULONGLONG GetLength() const;
  virtual void SetLength(ULONGLONG dwNewLen);
  virtual void Flush();
  // Closes; a failure (a delayed write error) throws, the file is closed anyway.
  virtual void Close();
  // Closes without reporting errors; nothing when the file is not open.
  virtual void Abort();

  // The path as given to Open; the last component of it; that without its extension.
  virtual CString GetFilePath() const { return m_strFileName; }
  virtual CString GetFileName() const;
  virtual CString GetFileTitle() const;
  virtual void SetFilePath(LPCTSTR lpszNewName) { m_strFileName = lpszNewName; }
  BOOL IsOpen() const { return m_hFile != hFileNull; }

  int m_hFile = hFileNull;

 protected:
  [[noreturn]] void ThrowLastError() const;
  void CheckOpen() const;

  BOOL m_bCloseOnDelete = FALSE;
  BOOL m_bWritten = FALSE;  // written to since opening (a close error then matters)
  CString m_strFileName;
};
