#pragma once
// The application object as the program's classes see it: the program's
// name, its registry key and the profile functions that read and write the
// application's settings in it. It needs no window and no toolkit, so the
// options and everything else that keeps settings work without a display.
//
// The settings live in the registry (framework/util/Registry.h) under
// "Software\<company>\<application name>"; each section is a key below it.
// The program's name is always "Kelvaro", whatever the executable is called,
// so that a renamed or copied program keeps its settings.
#include <vector>

#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"

class CWinApp {
 public:
  // The name the program is known by; null or empty gives "Kelvaro". The
  // first application object constructed becomes the one AfxGetApp returns.
  explicit CWinApp(LPCTSTR lpszAppName = nullptr);
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  const CString& GetAppName() const { return m_strAppName; }

  // The company key: the application key becomes
  // "Software\<company>\<application name>". Until it is set there is no
  // application key: reads give their defaults and writes fail.
  void SetRegistryKey(LPCTSTR lpszRegistryKey);
  const CString& GetRegistryKey() const { return m_strRegistryKey; }
  // The name of the application's key below the company key (the
  // application name).
  const CString& GetProfileName() const { return m_strProfileName; }
  // "Software\<company>\<profile name>"; empty without a company key.
  CString GetAppRegistryKeyPath() const;

  // A 32-bit number (REG_DWORD); nDefault when the section, the value or the
  // application key is missing or the value is of another type.
  virtual UINT GetProfileInt(LPCTSTR lpszSection, LPCTSTR lpszEntry, int nDefault);
  virtual BOOL WriteProfileInt(LPCTSTR lpszSection, LPCTSTR lpszEntry, int nValue);
  // A text (REG_SZ or REG_EXPAND_SZ, not expanded); the default as above.
  virtual CString GetProfileString(LPCTSTR lpszSection, LPCTSTR lpszEntry, LPCTSTR lpszDefault = nullptr);
  // A null entry deletes the whole section; a null value deletes the entry.
  // TRUE when the change is stored (deleting what does not exist counts).
  virtual BOOL WriteProfileString(LPCTSTR lpszSection, LPCTSTR lpszEntry, LPCTSTR lpszValue);
  // Bytes (REG_BINARY). *ppData receives a new[] array that the caller
  // deletes with delete[] (null for an empty value) and *pBytes its size.
  // FALSE, with null and 0, when the value is missing or of another type.
  virtual BOOL GetProfileBinary(LPCTSTR lpszSection, LPCTSTR lpszEntry, BYTE** ppData, UINT* pBytes);
  BOOL GetProfileBinary(LPCTSTR lpszSection, LPCTSTR lpszEntry, std::vector<BYTE>& data);
  virtual BOOL WriteProfileBinary(LPCTSTR lpszSection, LPCTSTR lpszEntry, const BYTE* pData, UINT nBytes);

 private:
  CString m_strAppName;
  CString m_strRegistryKey;
  CString m_strProfileName;
};

// The one application object; null while there is none.
CWinApp* AfxGetApp();
