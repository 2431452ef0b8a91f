/*
 * Keeps the pointer to the one application object and stores the program's settings in the
 * registry. The profile methods share one pattern: build the application key path, open the
 * section below it, then read, write or delete there. An empty path stops them before the registry
 * is touched, so SetRegistryKey has to come first. A failed read gives the caller's default or
 * FALSE.
 */
#include "framework/ui/WinApp.h"

#include <atomic>
#include <cstring>

#include "framework/util/Registry.h"

namespace {

constexpr LONG kErrFileNotFound = 2;

std::atomic<CWinApp*> g_pApp{nullptr};

// Turns a null pointer into an empty text, so the profile methods can pass their arguments on
// without testing each one.
CString TextOf(LPCTSTR psz) { return psz ? CString(psz) : CString(); }

}  // namespace

CWinApp* AfxGetApp() { return g_pApp.load(); }

CWinApp::CWinApp(LPCTSTR lpszAppName)
    : m_strAppName(lpszAppName && *lpszAppName ? CString(lpszAppName) : CString(L"Kelvaro")) {
  CWinApp* pNone = nullptr;
  // The exchange succeeds only while no application is registered, so a second object leaves the
  // first in place.
  g_pApp.compare_exchange_strong(pNone, this);
}

CWinApp::~CWinApp() {
  // The exchange overwrites its expected value when it fails, hence the local copy. The pointer is
  // cleared only if it names this object, so destroying a second application does not unregister
  // the first.
  CWinApp* pSelf = this;
  g_pApp.compare_exchange_strong(pSelf, nullptr);
}

void CWinApp::SetRegistryKey(LPCTSTR lpszRegistryKey) {
  m_strRegistryKey = TextOf(lpszRegistryKey);
  // Until this line runs the profile name is empty, which keeps the key path empty as well.
  m_strProfileName = m_strAppName;
}

// With the company key "Firma" and the default name the result is "Software\Firma\Kelvaro".
CString CWinApp::GetAppRegistryKeyPath() const {
  if (m_strRegistryKey.IsEmpty() || m_strProfileName.IsEmpty()) return CString();
  return CString(L"Software\\") + m_strRegistryKey + L"\\" + m_strProfileName;
}

UINT CWinApp::GetProfileInt(LPCTSTR lpszSection, LPCTSTR lpszEntry, int nDefault) {
  const CString strApp = GetAppRegistryKeyPath();
  DWORD dwValue = 0;
  CRegistryKey key;
  // The tests run from left to right: nothing is opened without a path, and nothing is queried
  // from a key that did not open.
  if (strApp.IsEmpty() || key.Open(strApp, TextOf(lpszSection), FALSE, KEY_QUERY_VALUE) != 0 ||
      key.QueryDWORDValue(TextOf(lpszEntry), dwValue) != 0) {
    return static_cast<UINT>(nDefault);
  }
  // Negative numbers survive the round trip as bits: -1 is stored as 0xFFFFFFFF, returned as
  // 4294967295, and is -1 again once the caller converts it to int.
  return static_cast<UINT>(dwValue);
}

BOOL CWinApp::WriteProfileInt(LPCTSTR lpszSection, LPCTSTR lpszEntry, int nValue) {
  const CString strApp = GetAppRegistryKeyPath();
  CRegistryKey key;
  if (strApp.IsEmpty() || key.Open(strApp, TextOf(lpszSection), TRUE) != 0) return FALSE;
  return key.SetDWORDValue(TextOf(lpszEntry), static_cast<DWORD>(nValue)) == 0 ? TRUE : FALSE;
}

CString CWinApp::GetProfileString(LPCTSTR lpszSection, LPCTSTR lpszEntry, LPCTSTR lpszDefault) {
  const CString strApp = GetAppRegistryKeyPath();
  CString strValue;
  CRegistryKey key;
  if (strApp.IsEmpty() || key.Open(strApp, TextOf(lpszSection), FALSE, KEY_QUERY_VALUE) != 0 ||
      key.QueryStringValue(TextOf(lpszEntry), strValue) != 0) {
    return TextOf(lpszDefault);
  }
  return strValue;
}

BOOL CWinApp::WriteProfileString(LPCTSTR lpszSection, LPCTSTR lpszEntry, LPCTSTR lpszValue) {
  const CString strApp = GetAppRegistryKeyPath();
  if (strApp.IsEmpty()) return FALSE;
  CRegistryKey key;
  if (lpszEntry == nullptr) {
    // The whole section goes; one that is not there is gone already.
    if (key.Open(strApp, CString(), FALSE) != 0) return TRUE;
    // The key opened here is the application key itself, because the section has to be deleted
    // from its parent.
    const LONG rc = key.DeleteSubKey(TextOf(lpszSection));
    return rc == 0 || rc == kErrFileNotFound ? TRUE : FALSE;
  }
  if (lpszValue == nullptr) {
    if (key.Open(strApp, TextOf(lpszSection), FALSE) != 0) return TRUE;
    const LONG rc = key.DeleteValue(lpszEntry);
    return rc == 0 || rc == kErrFileNotFound ? TRUE : FALSE;
  }
  if (key.Open(strApp, TextOf(lpszSection), TRUE) != 0) return FALSE;
  return key.SetStringValue(lpszEntry, lpszValue) == 0 ? TRUE : FALSE;
}

BOOL CWinApp::GetProfileBinary(LPCTSTR lpszSection, LPCTSTR lpszEntry, std::vector<BYTE>& data) {
  const CString strApp = GetAppRegistryKeyPath();
  CRegistryKey key;
  // The bytes go into a local vector first, so the caller's data keeps its old content when the
  // read fails.
  std::vector<BYTE> bytes;
  if (strApp.IsEmpty() || key.Open(strApp, TextOf(lpszSection), FALSE, KEY_QUERY_VALUE) != 0 ||
      key.QueryBinaryValue(TextOf(lpszEntry), bytes) != 0) {
    return FALSE;
  }
  data = std::move(bytes);
  return TRUE;
}

BOOL CWinApp::GetProfileBinary(LPCTSTR lpszSection, LPCTSTR lpszEntry, BYTE** ppData, UINT* pBytes) {
  // Each output is cleared before the arguments are checked, so a call with one null pointer still
  // resets the other.
  if (ppData) *ppData = nullptr;
  if (pBytes) *pBytes = 0;
  if (!ppData || !pBytes) return FALSE;
  std::vector<BYTE> bytes;
  if (!GetProfileBinary(lpszSection, lpszEntry, bytes)) return FALSE;
  if (!bytes.empty()) {
    *ppData = new BYTE[bytes.size()];
    std::memcpy(*ppData, bytes.data(), bytes.size());
  }
  *pBytes = static_cast<UINT>(bytes.size());
  return TRUE;
}

BOOL CWinApp::WriteProfileBinary(LPCTSTR lpszSection, LPCTSTR lpszEntry, const BYTE* pData, UINT nBytes) {
  const CString strApp = GetAppRegistryKeyPath();
  CRegistryKey key;
  if (strApp.IsEmpty() || key.Open(strApp, TextOf(lpszSection), TRUE) != 0) return FALSE;
  return key.SetBinaryValue(TextOf(lpszEntry), pData, nBytes) == 0 ? TRUE : FALSE;
}
