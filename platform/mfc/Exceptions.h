#pragma once
// The framework's exceptions. They are thrown as pointers to objects made
// with new (the AfxThrow... helpers do that) and caught as pointers:
//
//   try { ... } catch (CException* e) { ...; e->Delete(); }
//
// Delete frees an exception made with new; one constructed with
// bAutoDelete = FALSE (on the stack, as a member) is left alone.
//
// Messages are German/English pairs. platform/mfc lies below the resource
// module that knows the active language, so the program installs a probe
// (AfxSetLanguageProbe, IsGermanUI); without one the built-in language,
// German, is used.
#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"
#include "platform/mfc/Object.h"

// The probe says whether texts are to be German; null restores the default.
void AfxSetLanguageProbe(BOOL (*pfnIsGerman)());
// The text of the active language (see above).
CString AfxLangText(const wchar_t* pszGerman, const wchar_t* pszEnglish);

class CException : public CObject {
  DECLARE_DYNAMIC(CException)

 public:
  explicit CException(BOOL bAutoDelete = TRUE) : m_bAutoDelete(bAutoDelete) {}
  ~CException() override = default;

  // Frees the exception when it was made with new; the catcher calls it once.
  void Delete();

  // Copies the message, cut to nMaxError - 1 characters and terminated, into
  // lpszError. FALSE (and an empty buffer) when the exception has no message.
  virtual BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext = nullptr) const;
  // The whole message; empty when there is none.
  virtual CString GetErrorMessage() const;

 protected:
  BOOL m_bAutoDelete;
};

// Out of memory.
class CMemoryException : public CException {
  DECLARE_DYNAMIC(CMemoryException)

 public:
  using CException::CException;
  using CException::GetErrorMessage;
  CString GetErrorMessage() const override;
};

// An operation the object does not support (storing a class that is not serialisable).
class CNotSupportedException : public CException {
  DECLARE_DYNAMIC(CNotSupportedException)

 public:
  using CException::CException;
  using CException::GetErrorMessage;
  CString GetErrorMessage() const override;
};

// Stops an operation after the user has been told why (a form that may not
// be left); it carries no message of its own.
class CUserException : public CException {
  DECLARE_DYNAMIC(CUserException)

 public:
  using CException::CException;
};

// A failure while storing or loading an archive.
class CArchiveException : public CException {
  DECLARE_DYNAMIC(CArchiveException)

 public:
  enum {
    none,
    genericException,  // a structure the reader cannot take (nesting too deep, too many objects, ...)
    readOnly,          // writing into an archive that is loading
    endOfFile,         // the data ends before what it announces
    writeOnly,         // reading from an archive that is storing
    badIndex,          // an object or class tag that refers to nothing read before
    badClass,          // an unknown class, or an object of a class other than the one expected
    badSchema,         // a stored schema the class does not read
  };

  explicit CArchiveException(int cause = none, LPCTSTR lpszArchiveName = nullptr);

  using CException::GetErrorMessage;
  CString GetErrorMessage() const override;

  int m_cause;
  CString m_strFileName;
};

// A failure of a file operation. m_lOsError is the error code of the
// program's error vocabulary (platform/os/Error.h), -1 when there is none.
class CFileException : public CException {
  DECLARE_DYNAMIC(CFileException)

 public:
  enum {
    none,
    genericException,
    fileNotFound,
    badPath,
    tooManyOpenFiles,
    accessDenied,
    invalidFile,
    removeCurrentDir,
    directoryFull,
    badSeek,
    hardIO,
    sharingViolation,
    lockViolation,
    diskFull,
    endOfFile,
  };

  explicit CFileException(int cause = none, LONG lOsError = -1, LPCTSTR lpszArchiveName = nullptr);

  // The cause that an error code of the vocabulary stands for.
  static int OsErrorToException(LONG lOsError);
  [[noreturn]] static void ThrowOsError(LONG lOsError, LPCTSTR lpszFileName = nullptr);

  using CException::GetErrorMessage;
  // The vocabulary's text for the error code (or a text for the cause when
  // there is no code), with the file named when there is one.
  CString GetErrorMessage() const override;

  int m_cause;
  LONG m_lOsError;
  CString m_strFileName;
};

[[noreturn]] void AfxThrowMemoryException();
[[noreturn]] void AfxThrowNotSupportedException();
[[noreturn]] void AfxThrowUserException();
[[noreturn]] void AfxThrowArchiveException(int cause, LPCTSTR lpszArchiveName = nullptr);
[[noreturn]] void AfxThrowFileException(int cause, LONG lOsError = -1, LPCTSTR lpszFileName = nullptr);
