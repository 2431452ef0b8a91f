#pragma once
// The program's registry: the current user's keys, kept by the settings store
// (platform/os/SettingsStore.h) in $XDG_CONFIG_HOME/Kelvaro/registry.txt.
// CRegistryKey holds one open key and reads and writes its values with the
// registry's types and result codes.
#include <memory>
#include <vector>

#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"
#include "platform/mfc/CStringArray.h"
#include "platform/os/SettingsStore.h"

// Value types, with the registry's numbers.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;

// Access rights of an open key: reading values, subkeys and enumerations
// needs KEY_QUERY_VALUE; every change needs KEY_SET_VALUE.
inline constexpr DWORD KEY_QUERY_VALUE = 0x0001;
inline constexpr DWORD KEY_SET_VALUE = 0x0002;

// The process-wide store (the user's file unless redirected).
std::shared_ptr<kv::os::SettingsStore> GetRegistryStore();
// Points the registry at another file (tests, a portable setup); an empty
// path returns to the user's file. Keys opened before keep their store.
void SetRegistryFile(const CString& strPath);

// Results are the registry's codes: 0 (ERROR_SUCCESS), 2 for a missing key or
// value, 5 for a right the key was not opened with, 6 for a key that is not
// open, 13 (invalid data) for a value of another type, 87 for an invalid name
// or size, 1009 for an unreadable store (the store's Problem() says why).
class CRegistryKey {
 public:
  CRegistryKey() = default;
  virtual ~CRegistryKey() { Close(); }
  CRegistryKey(const CRegistryKey&) = delete;
  CRegistryKey& operator=(const CRegistryKey&) = delete;

  // Opens strKeyPath, followed by strSubKeyPath when that is not empty (a
  // leading backslash of either is dropped). Without bCreate the key must
  // exist; with it, the key and every key above it are created.
  LONG Open(const CString& strKeyPath, const CString& strSubKeyPath = CString(), BOOL bCreate = FALSE,
            DWORD dwAccess = KEY_QUERY_VALUE | KEY_SET_VALUE);
  void Close();
  BOOL IsOpen() const { return m_pStore != nullptr; }

  const CString& GetKeyPath() const { return m_strKeyPath; }
  const CString& GetSubKeyPath() const { return m_strSubKeyPath; }
  // The path of the open key from the root.
  CString GetFullPath() const;
  DWORD GetAccess() const { return m_dwAccess; }

  // A value of any type.
  LONG QueryValue(const CString& strName, kv::os::SettingValue& value) const;
  // REG_SZ or REG_EXPAND_SZ (unexpanded); *pType tells which.
  LONG QueryStringValue(const CString& strName, CString& strValue, DWORD* pType = nullptr) const;
  LONG QueryDWORDValue(const CString& strName, DWORD& dwValue) const;
  LONG QueryBinaryValue(const CString& strName, std::vector<BYTE>& data) const;

  // dwType is REG_SZ or REG_EXPAND_SZ.
  LONG SetStringValue(const CString& strName, const CString& strValue, DWORD dwType = REG_SZ);
  LONG SetDWORDValue(const CString& strName, DWORD dwValue);
  LONG SetBinaryValue(const CString& strName, const void* pData, DWORD nBytes);
  LONG DeleteValue(const CString& strName);
  // Deletes the subkey with everything below it.
  LONG DeleteSubKey(const CString& strSubKey);
  LONG CreateSubKey(const CString& strSubKey);

  LONG EnumSubKeys(CStringArray& names) const;
  LONG EnumValueNames(CStringArray& names) const;

 private:
  LONG CheckOpen(DWORD dwNeeded) const;
  CString Sub(const CString& strSubKey) const;
  LONG Set(const CString& strName, const kv::os::SettingValue& value);

  std::shared_ptr<kv::os::SettingsStore> m_pStore;  // set while the key is open
  CString m_strKeyPath;
  CString m_strSubKeyPath;
  DWORD m_dwAccess = KEY_QUERY_VALUE | KEY_SET_VALUE;
};
