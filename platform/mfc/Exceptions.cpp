#include "platform/mfc/Exceptions.h"

#include <algorithm>
#include <atomic>
#include <cwchar>

#include "platform/os/Error.h"
#include "platform/os/ErrorText.h"

namespace {

std::atomic<BOOL (*)()> g_pfnIsGerman{nullptr};

bool IsGerman() {
  BOOL (*probe)() = g_pfnIsGerman.load(std::memory_order_acquire);
  return probe ? probe() != FALSE : true;
}

// "text" alone, or with the file named after it.
CString WithFile(const CString& strFile, const wchar_t* pszGerman, const wchar_t* pszEnglish,
                 const wchar_t* pszGermanFile, const wchar_t* pszEnglishFile) {
  if (strFile.IsEmpty()) return AfxLangText(pszGerman, pszEnglish);
  CString text;
  text.Format(IsGerman() ? pszGermanFile : pszEnglishFile, strFile);
  return text;
}

}  // namespace

void AfxSetLanguageProbe(BOOL (*pfnIsGerman)()) { g_pfnIsGerman.store(pfnIsGerman, std::memory_order_release); }

CString AfxLangText(const wchar_t* pszGerman, const wchar_t* pszEnglish) {
  return CString(IsGerman() ? pszGerman : pszEnglish);
}

IMPLEMENT_DYNAMIC(CException, CObject)
IMPLEMENT_DYNAMIC(CMemoryException, CException)
IMPLEMENT_DYNAMIC(CNotSupportedException, CException)
IMPLEMENT_DYNAMIC(CUserException, CException)
IMPLEMENT_DYNAMIC(CArchiveException, CException)
IMPLEMENT_DYNAMIC(CFileException, CException)

void CException::Delete() {
  if (m_bAutoDelete) delete this;
}

BOOL CException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext) const {
  if (pnHelpContext) *pnHelpContext = 0;
  const CString text = GetErrorMessage();
  if (lpszError && nMaxError > 0) {
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(text.GetLength()), nMaxError - 1);
    std::wmemcpy(lpszError, text.GetString(), n);
    lpszError[n] = L'\0';
  }
  return text.IsEmpty() ? FALSE : TRUE;
}

CString CException::GetErrorMessage() const { return CString(); }

CString CMemoryException::GetErrorMessage() const {
  return AfxLangText(L"Nicht genügend Arbeitsspeicher.", L"Out of memory.");
}

CString CNotSupportedException::GetErrorMessage() const {
  return AfxLangText(L"Der Vorgang wird nicht unterstützt.", L"The operation is not supported.");
}

CArchiveException::CArchiveException(int cause, LPCTSTR lpszArchiveName)
    : m_cause(cause), m_strFileName(lpszArchiveName) {}

CString CArchiveException::GetErrorMessage() const {
  const CString& f = m_strFileName;
  switch (m_cause) {
    case none:
      return CString();
    case readOnly:
      return WithFile(f, L"Es wurde versucht, in ein Archiv zu schreiben, das zum Lesen geöffnet ist.",
                      L"An attempt was made to write to an archive that is open for reading.",
                      L"Es wurde versucht, in %s zu schreiben, obwohl die Datei zum Lesen geöffnet ist.",
                      L"An attempt was made to write to %s while it is open for reading.");
    case writeOnly:
      return WithFile(f, L"Es wurde versucht, aus einem Archiv zu lesen, das zum Schreiben geöffnet ist.",
                      L"An attempt was made to read from an archive that is open for writing.",
                      L"Es wurde versucht, aus %s zu lesen, obwohl die Datei zum Schreiben geöffnet ist.",
                      L"An attempt was made to read from %s while it is open for writing.");
    case endOfFile:
      return WithFile(f, L"Die Daten enden unerwartet; die Datei ist unvollständig oder beschädigt.",
                      L"The data ends unexpectedly; the file is incomplete or damaged.",
                      L"%s endet unerwartet; die Datei ist unvollständig oder beschädigt.",
                      L"%s ends unexpectedly; the file is incomplete or damaged.");
    case badIndex:
      return WithFile(f, L"Die Daten haben ein ungültiges Format (ungültiger Verweis).",
                      L"The data has an invalid format (invalid reference).",
                      L"%s hat ein ungültiges Format (ungültiger Verweis).",
                      L"%s has an invalid format (invalid reference).");
    case badClass:
      return WithFile(f, L"Die Daten enthalten ein Objekt eines unbekannten oder unerwarteten Typs.",
                      L"The data contains an object of an unknown or unexpected type.",
                      L"%s enthält ein Objekt eines unbekannten oder unerwarteten Typs.",
                      L"%s contains an object of an unknown or unexpected type.");
    case badSchema:
      return WithFile(f, L"Die Daten enthalten ein Objekt in einer nicht unterstützten Version.",
                      L"The data contains an object in an unsupported version.",
                      L"%s enthält ein Objekt in einer nicht unterstützten Version.",
                      L"%s contains an object in an unsupported version.");
    case genericException:
    default:
      return WithFile(f, L"Die Daten haben ein ungültiges Format.", L"The data has an invalid format.",
                      L"%s hat ein ungültiges Format.", L"%s has an invalid format.");
  }
}

CFileException::CFileException(int cause, LONG lOsError, LPCTSTR lpszArchiveName)
    : m_cause(cause), m_lOsError(lOsError), m_strFileName(lpszArchiveName) {}

int CFileException::OsErrorToException(LONG lOsError) {
  if (lOsError < 0) return genericException;
  switch (static_cast<uint32_t>(lOsError)) {
    case kv::os::kErrSuccess:
      return none;
    case kv::os::kErrFileNotFound:
      return fileNotFound;
    case kv::os::kErrPathNotFound:
    case kv::os::kErrInvalidName:
    case kv::os::kErrBadPathname:
    case kv::os::kErrFilenameExcedRange:
    case kv::os::kErrDirectory:
    case kv::os::kErrBadNetPath:
      return badPath;
    case kv::os::kErrTooManyOpenFiles:
      return tooManyOpenFiles;
    case kv::os::kErrAccessDenied:
    case kv::os::kErrWriteProtect:
      return accessDenied;
    case kv::os::kErrInvalidHandle:
      return invalidFile;
    case kv::os::kErrSharingViolation:
      return sharingViolation;
    case kv::os::kErrLockViolation:
      return lockViolation;
    case kv::os::kErrDiskFull:
    case kv::os::kErrDiskQuotaExceeded:
    case kv::os::kErrFileTooLarge:
      return diskFull;
    case kv::os::kErrHandleEof:
      return endOfFile;
    case kv::os::kErrNotReady:
    case kv::os::kErrCrc:
    case kv::os::kErrIoDevice:
      return hardIO;
    case 131:  // negative seek
      return badSeek;
    default:
      return genericException;
  }
}

void CFileException::ThrowOsError(LONG lOsError, LPCTSTR lpszFileName) {
  AfxThrowFileException(OsErrorToException(lOsError), lOsError, lpszFileName);
}

CString CFileException::GetErrorMessage() const {
  if (m_cause == none) return CString();
  CString reason;
  if (m_lOsError > 0 && kv::os::HasErrorMessage(static_cast<uint32_t>(m_lOsError))) {
    reason = CString(kv::os::ErrorMessage(static_cast<uint32_t>(m_lOsError), IsGerman()));
  } else {
    switch (m_cause) {
      case fileNotFound:
        reason = AfxLangText(L"Die Datei wurde nicht gefunden.", L"The file was not found.");
        break;
      case badPath:
        reason = AfxLangText(L"Der Pfad ist ungültig.", L"The path is invalid.");
        break;
      case tooManyOpenFiles:
        reason = AfxLangText(L"Es sind zu viele Dateien geöffnet.", L"Too many files are open.");
        break;
      case accessDenied:
        reason = AfxLangText(L"Zugriff verweigert.", L"Access denied.");
        break;
      case invalidFile:
        reason = AfxLangText(L"Die Datei ist nicht geöffnet.", L"The file is not open.");
        break;
      case badSeek:
        reason = AfxLangText(L"Die Position in der Datei ist ungültig.", L"The position in the file is invalid.");
        break;
      case hardIO:
        reason = AfxLangText(L"Ein Ein-/Ausgabefehler ist aufgetreten.", L"An I/O error occurred.");
        break;
      case sharingViolation:
      case lockViolation:
        reason = AfxLangText(L"Die Datei wird von einem anderen Vorgang verwendet.",
                             L"The file is in use by another process.");
        break;
      case diskFull:
        reason = AfxLangText(L"Der Datenträger ist voll.", L"The disk is full.");
        break;
      case endOfFile:
        reason = AfxLangText(L"Das Dateiende wurde erreicht.", L"The end of the file was reached.");
        break;
      default:
        reason = AfxLangText(L"Unbekannter Dateifehler.", L"Unknown file error.");
        break;
    }
  }
  if (m_strFileName.IsEmpty()) return reason;
  CString text;
  text.Format(IsGerman() ? L"Fehler bei %s: %s" : L"Error accessing %s: %s", m_strFileName, reason);
  return text;
}

void AfxThrowMemoryException() { throw new CMemoryException; }
void AfxThrowNotSupportedException() { throw new CNotSupportedException; }
void AfxThrowUserException() { throw new CUserException; }

void AfxThrowArchiveException(int cause, LPCTSTR lpszArchiveName) {
  throw new CArchiveException(cause, lpszArchiveName);
}

void AfxThrowFileException(int cause, LONG lOsError, LPCTSTR lpszFileName) {
  throw new CFileException(cause, lOsError, lpszFileName);
}
