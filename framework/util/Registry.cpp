#include "framework/util/Registry.h"

#include <mutex>

#include "platform/os/Error.h"

namespace {

constexpr LONG kErrInvalidData = 13;

std::mutex& Mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<kv::os::SettingsStore>& Store() {
  static std::shared_ptr<kv::os::SettingsStore> store;
  return store;
}

LONG LastError() { return static_cast<LONG>(kv::os::GetLastError()); }

CString DropLeadingBackslash(const CString& path) { return !path.IsEmpty() && path[0] == L'\\' ? path.Mid(1) : path; }

}  // namespace

std::shared_ptr<kv::os::SettingsStore> GetRegistryStore() {
  std::lock_guard<std::mutex> lock(Mutex());
  if (!Store()) Store() = std::make_shared<kv::os::SettingsStore>(kv::os::SettingsStore::DefaultPath());
  return Store();
}

void SetRegistryFile(const CString& strPath) {
  std::lock_guard<std::mutex> lock(Mutex());
  Store() = strPath.IsEmpty() ? nullptr : std::make_shared<kv::os::SettingsStore>(strPath.GetStdString());
}

LONG CRegistryKey::Open(const CString& strKeyPath, const CString& strSubKeyPath, BOOL bCreate, DWORD dwAccess) {
  Close();
  auto store = GetRegistryStore();
  CString full = DropLeadingBackslash(strKeyPath);
  CString sub = DropLeadingBackslash(strSubKeyPath);
  if (!sub.IsEmpty()) {
    if (!full.IsEmpty() && full[full.GetLength() - 1] != L'\\') full += L'\\';
    full += sub;
  }
  const bool ok = bCreate ? store->CreateKey(full.GetStdString()) : store->KeyExists(full.GetStdString());
  if (!ok) return LastError();
  m_pStore = std::move(store);
  m_strKeyPath = DropLeadingBackslash(strKeyPath);
  m_strSubKeyPath = sub;
  m_dwAccess = dwAccess;
  return 0;
}

void CRegistryKey::Close() {
  m_pStore.reset();
  m_strKeyPath.Empty();
  m_strSubKeyPath.Empty();
}

CString CRegistryKey::GetFullPath() const {
  if (m_strSubKeyPath.IsEmpty()) return m_strKeyPath;
  if (m_strKeyPath.IsEmpty()) return m_strSubKeyPath;
  CString full = m_strKeyPath;
  if (full[full.GetLength() - 1] != L'\\') full += L'\\';
  return full + m_strSubKeyPath;
}

CString CRegistryKey::Sub(const CString& strSubKey) const {
  CString full = GetFullPath();
  CString sub = DropLeadingBackslash(strSubKey);
  if (full.IsEmpty()) return sub;
  if (full[full.GetLength() - 1] != L'\\') full += L'\\';
  return full + sub;
}

LONG CRegistryKey::CheckOpen(DWORD dwNeeded) const {
  if (!m_pStore) return static_cast<LONG>(kv::os::kErrInvalidHandle);
  if ((m_dwAccess & dwNeeded) != dwNeeded) return static_cast<LONG>(kv::os::kErrAccessDenied);
  return 0;
}

LONG CRegistryKey::QueryValue(const CString& strName, kv::os::SettingValue& value) const {
  if (LONG rc = CheckOpen(KEY_QUERY_VALUE)) return rc;
  if (!m_pStore->GetValue(GetFullPath().GetStdString(), strName.GetStdString(), value)) return LastError();
  return 0;
}

LONG CRegistryKey::QueryStringValue(const CString& strName, CString& strValue, DWORD* pType) const {
  kv::os::SettingValue v;
  if (LONG rc = QueryValue(strName, v)) return rc;
  if (v.type != kv::os::SettingType::String && v.type != kv::os::SettingType::ExpandString) return kErrInvalidData;
  strValue = v.text;
  if (pType) *pType = static_cast<DWORD>(v.type);
  return 0;
}

LONG CRegistryKey::QueryDWORDValue(const CString& strName, DWORD& dwValue) const {
  kv::os::SettingValue v;
  if (LONG rc = QueryValue(strName, v)) return rc;
  if (v.type != kv::os::SettingType::Dword) return kErrInvalidData;
  dwValue = v.number;
  return 0;
}

LONG CRegistryKey::QueryBinaryValue(const CString& strName, std::vector<BYTE>& data) const {
  kv::os::SettingValue v;
  if (LONG rc = QueryValue(strName, v)) return rc;
  if (v.type != kv::os::SettingType::Binary) return kErrInvalidData;
  data = v.bytes;
  return 0;
}

LONG CRegistryKey::Set(const CString& strName, const kv::os::SettingValue& value) {
  if (LONG rc = CheckOpen(KEY_SET_VALUE)) return rc;
  if (!m_pStore->SetValue(GetFullPath().GetStdString(), strName.GetStdString(), value)) return LastError();
  return 0;
}

LONG CRegistryKey::SetStringValue(const CString& strName, const CString& strValue, DWORD dwType) {
  if (dwType == REG_SZ) return Set(strName, kv::os::SettingValue::String(strValue.GetStdString()));
  if (dwType == REG_EXPAND_SZ) return Set(strName, kv::os::SettingValue::ExpandString(strValue.GetStdString()));
  return static_cast<LONG>(kv::os::kErrInvalidParameter);
}

LONG CRegistryKey::SetDWORDValue(const CString& strName, DWORD dwValue) {
  return Set(strName, kv::os::SettingValue::Dword(dwValue));
}

LONG CRegistryKey::SetBinaryValue(const CString& strName, const void* pData, DWORD nBytes) {
  if (!pData && nBytes != 0) return static_cast<LONG>(kv::os::kErrInvalidParameter);
  const auto* p = static_cast<const BYTE*>(pData);
  return Set(strName, kv::os::SettingValue::Binary(std::vector<BYTE>(p, p + nBytes)));
}

LONG CRegistryKey::DeleteValue(const CString& strName) {
  if (LONG rc = CheckOpen(KEY_SET_VALUE)) return rc;
  if (!m_pStore->DeleteValue(GetFullPath().GetStdString(), strName.GetStdString())) return LastError();
  return 0;
}

LONG CRegistryKey::DeleteSubKey(const CString& strSubKey) {
  if (LONG rc = CheckOpen(KEY_SET_VALUE)) return rc;
  if (DropLeadingBackslash(strSubKey).IsEmpty()) return static_cast<LONG>(kv::os::kErrInvalidParameter);
  if (!m_pStore->DeleteKey(Sub(strSubKey).GetStdString())) return LastError();
  return 0;
}

LONG CRegistryKey::CreateSubKey(const CString& strSubKey) {
  if (LONG rc = CheckOpen(KEY_SET_VALUE)) return rc;
  if (!m_pStore->CreateKey(Sub(strSubKey).GetStdString())) return LastError();
  return 0;
}

LONG CRegistryKey::EnumSubKeys(CStringArray& names) const {
  if (LONG rc = CheckOpen(KEY_QUERY_VALUE)) return rc;
  std::vector<std::wstring> list;
  if (!m_pStore->ListSubkeys(GetFullPath().GetStdString(), list)) return LastError();
  names.RemoveAll();
  for (auto& n : list) names.Add(CString(std::move(n)));
  return 0;
}

LONG CRegistryKey::EnumValueNames(CStringArray& names) const {
  if (LONG rc = CheckOpen(KEY_QUERY_VALUE)) return rc;
  std::vector<kv::os::NamedSetting> list;
  if (!m_pStore->ListValues(GetFullPath().GetStdString(), list)) return LastError();
  names.RemoveAll();
  for (auto& item : list) names.Add(CString(std::move(item.name)));
  return 0;
}
