#include "framework/util/Registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/Error.h"
#include "support/TempDir.h"

namespace {

// Every test works on its own registry file.
struct RegistryTest : testing::Test {
  kvtest::TempDir dir;
  std::string file = dir.sub("registry.txt");
  RegistryTest() { SetRegistryFile(CString(file)); }
  ~RegistryTest() override { SetRegistryFile(CString()); }
};

std::vector<std::wstring> Names(const CStringArray& a) {
  std::vector<std::wstring> out;
  for (const auto& s : a) out.push_back(s.GetStdString());
  return out;
}

}  // namespace

TEST_F(RegistryTest, KeysOpenOnlyWhenPresentUnlessCreated) {
  CRegistryKey key;
  EXPECT_EQ(key.Open(L"Software\\Kelvaro\\Kelvaro"), 2);
  EXPECT_FALSE(key.IsOpen());
  EXPECT_EQ(key.Open(L"\\Software\\Kelvaro", L"\\Kelvaro\\Settings", TRUE), 0);  // leading backslashes dropped
  EXPECT_TRUE(key.IsOpen());
  EXPECT_EQ(key.GetFullPath(), L"Software\\Kelvaro\\Kelvaro\\Settings");
  EXPECT_EQ(key.SetDWORDValue(L"Width", 800), 0);

  CRegistryKey other;  // another holder sees the value, under any case
  ASSERT_EQ(other.Open(L"software\\KELVARO\\kelvaro\\settings"), 0);
  DWORD width = 0;
  EXPECT_EQ(other.QueryDWORDValue(L"WIDTH", width), 0);
  EXPECT_EQ(width, 800u);
  other.Close();
  EXPECT_EQ(other.QueryDWORDValue(L"Width", width), 6);  // not open
}

TEST_F(RegistryTest, ValuesKeepTheirTypes) {
  CRegistryKey key;
  ASSERT_EQ(key.Open(L"Software\\Kelvaro\\COptions", CString(), TRUE), 0);
  const BYTE blob[] = {0, 1, 0xFE, 0xFF};
  EXPECT_EQ(key.SetStringValue(L"Hilfedatei", L"Hilfe.chm"), 0);
  EXPECT_EQ(key.SetStringValue(L"Folder", L"%HOME%/Kelvaro", REG_EXPAND_SZ), 0);
  EXPECT_EQ(key.SetDWORDValue(L"UseVss", 1), 0);
  EXPECT_EQ(key.SetBinaryValue(L"Placement", blob, sizeof blob), 0);
  EXPECT_EQ(key.SetBinaryValue(L"Empty", nullptr, 0), 0);
  EXPECT_EQ(key.SetStringValue(L"Bad", L"x", REG_DWORD), 87);
  EXPECT_EQ(key.SetBinaryValue(L"Bad", nullptr, 3), 87);

  CString text;
  DWORD type = 0;
  EXPECT_EQ(key.QueryStringValue(L"Hilfedatei", text, &type), 0);
  EXPECT_EQ(text, L"Hilfe.chm");
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(key.QueryStringValue(L"Folder", text, &type), 0);
  EXPECT_EQ(text, L"%HOME%/Kelvaro");  // kept unexpanded
  EXPECT_EQ(type, REG_EXPAND_SZ);
  DWORD number = 0;
  EXPECT_EQ(key.QueryDWORDValue(L"UseVss", number), 0);
  EXPECT_EQ(number, 1u);
  std::vector<BYTE> data;
  EXPECT_EQ(key.QueryBinaryValue(L"Placement", data), 0);
  EXPECT_EQ(data, std::vector<BYTE>(blob, blob + sizeof blob));
  EXPECT_EQ(key.QueryBinaryValue(L"Empty", data), 0);
  EXPECT_TRUE(data.empty());

  // Another type, or no value at all.
  EXPECT_EQ(key.QueryDWORDValue(L"Hilfedatei", number), 13);
  EXPECT_EQ(key.QueryStringValue(L"UseVss", text), 13);
  EXPECT_EQ(key.QueryBinaryValue(L"UseVss", data), 13);
  EXPECT_EQ(key.QueryStringValue(L"Missing", text), 2);

  CStringArray names;
  EXPECT_EQ(key.EnumValueNames(names), 0);
  EXPECT_EQ(Names(names), (std::vector<std::wstring>{L"Empty", L"Folder", L"Hilfedatei", L"Placement", L"UseVss"}));
  EXPECT_EQ(key.DeleteValue(L"folder"), 0);
  EXPECT_EQ(key.DeleteValue(L"folder"), 2);
  EXPECT_EQ(key.QueryStringValue(L"Folder", text), 2);
}

TEST_F(RegistryTest, SubkeysAndAccessRights) {
  CRegistryKey key;
  ASSERT_EQ(key.Open(L"Software\\Kelvaro", CString(), TRUE), 0);
  EXPECT_EQ(key.CreateSubKey(L"MainFrame\\Bars"), 0);
  EXPECT_EQ(key.CreateSubKey(L"Settings"), 0);
  CStringArray names;
  EXPECT_EQ(key.EnumSubKeys(names), 0);
  EXPECT_EQ(Names(names), (std::vector<std::wstring>{L"MainFrame", L"Settings"}));
  EXPECT_EQ(key.DeleteSubKey(L"mainframe"), 0);  // with everything below
  EXPECT_EQ(key.EnumSubKeys(names), 0);
  EXPECT_EQ(Names(names), (std::vector<std::wstring>{L"Settings"}));
  EXPECT_EQ(key.DeleteSubKey(L"MainFrame"), 2);
  EXPECT_EQ(key.DeleteSubKey(L""), 87);

  CRegistryKey readOnly;
  ASSERT_EQ(readOnly.Open(L"Software\\Kelvaro", CString(), FALSE, KEY_QUERY_VALUE), 0);
  EXPECT_EQ(readOnly.SetDWORDValue(L"x", 1), 5);
  EXPECT_EQ(readOnly.DeleteSubKey(L"Settings"), 5);
  EXPECT_EQ(readOnly.CreateSubKey(L"New"), 5);
  EXPECT_EQ(readOnly.EnumSubKeys(names), 0);
  CRegistryKey writeOnly;
  ASSERT_EQ(writeOnly.Open(L"Software\\Kelvaro", CString(), FALSE, KEY_SET_VALUE), 0);
  DWORD n = 0;
  EXPECT_EQ(writeOnly.SetDWORDValue(L"x", 1), 0);
  EXPECT_EQ(writeOnly.QueryDWORDValue(L"x", n), 5);
}

TEST_F(RegistryTest, ADamagedStoreReportsItsCode) {
  kvtest::WriteBytes(file, "not a settings file\n");
  CRegistryKey key;
  EXPECT_EQ(key.Open(L"Software"), static_cast<LONG>(kv::os::kErrBadDb));
  EXPECT_NE(GetRegistryStore()->Problem(false).find(L"damaged"), std::wstring::npos);
  EXPECT_EQ(key.Open(L"Software", CString(), TRUE), 0);  // a change keeps the damaged file aside
  EXPECT_TRUE(kvtest::Exists(file + ".bad"));
}

TEST_F(RegistryTest, TheDefaultFileLiesInTheConfigurationFolder) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  SetRegistryFile(CString());
  EXPECT_EQ(GetRegistryStore()->FilePath(), dir.wpath() + L"/Kelvaro/registry.txt");
  CRegistryKey key;
  EXPECT_EQ(key.Open(L"Software\\Kelvaro", CString(), TRUE), 0);
  EXPECT_TRUE(kvtest::Exists(dir.sub("Kelvaro/registry.txt")));
  if (old) {
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}
