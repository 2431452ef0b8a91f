/*
 * Checks the application object and its profile functions: which object AfxGetApp returns, how the
 * registry path is put together, and how values are written, read, defaulted and deleted. The
 * fixture points the registry at a file in a temporary directory before a test body runs and
 * resets it afterwards, so tests share no stored values. A test makes a CWinApp, calls
 * SetRegistryKey where storage is wanted, and then uses the profile functions. Results are checked
 * through those same functions and, for stored types, through a SettingsStore opened directly on
 * the file.
 */
#include "framework/ui/WinApp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/util/Registry.h"
#include "platform/os/Encoding.h"
#include "platform/os/SettingsStore.h"
#include "support/TempDir.h"

namespace {

// Each test has its own registry file and no application object of its own
// until it makes one.
struct WinAppTest : testing::Test {
  // Must stay declared before file, whose initialiser calls dir.sub. The destructor body resets
  // the registry file while both members still exist.
  kvtest::TempDir dir;
  std::string file = dir.sub("registry.txt");
  WinAppTest() { SetRegistryFile(CString(file)); }
  ~WinAppTest() override { SetRegistryFile(CString()); }

  // The value as another reader of the file sees it.
  bool Stored(const std::wstring& key, const std::wstring& name, kv::os::SettingValue& value) const {
    // A store opened afresh for each call sees what reached the file, not what the application
    // object may still hold in memory.
    kv::os::SettingsStore store(kv::os::BytesToWide(file));
    return store.GetValue(key, name, value);
  }
};

// Software, then the company given to SetRegistryKey, then the program name. Sections are subkeys
// of this path.
constexpr const wchar_t* kAppKey = L"Software\\Kelvaro\\Kelvaro";

}  // namespace

TEST_F(WinAppTest, TheFirstApplicationObjectIsTheOneUntilItGoes) {
  // An application object left over from elsewhere would keep its place, and app below could not
  // become the current one.
  ASSERT_EQ(AfxGetApp(), nullptr);
  {
    CWinApp app;
    EXPECT_EQ(AfxGetApp(), &app);
    {
      // Its inner block ends while app still lives, so the check after the block shows that
      // destroying a second object does not clear the pointer either.
      CWinApp second(L"Other");  // a second object never takes over
      EXPECT_EQ(AfxGetApp(), &app);
    }
    EXPECT_EQ(AfxGetApp(), &app);
  }
  EXPECT_EQ(AfxGetApp(), nullptr);
}

TEST_F(WinAppTest, TheProgramIsCalledKelvaroAndItsKeyFollowsTheCompany) {
  CWinApp app;
  EXPECT_EQ(app.GetAppName(), L"Kelvaro");
  // An empty name counts as no name and gives the default one.
  EXPECT_EQ(CWinApp(L"").GetAppName(), L"Kelvaro");
  EXPECT_EQ(app.GetAppRegistryKeyPath(), L"");
  app.SetRegistryKey(L"Kelvaro");
  EXPECT_EQ(app.GetRegistryKey(), L"Kelvaro");
  EXPECT_EQ(app.GetProfileName(), L"Kelvaro");
  EXPECT_EQ(app.GetAppRegistryKeyPath(), kAppKey);
}

TEST_F(WinAppTest, WithoutARegistryKeyReadsGiveDefaultsAndWritesFail) {
  CWinApp app;
  EXPECT_FALSE(app.WriteProfileInt(L"Settings", L"ApplicationLook", 32903));
  EXPECT_FALSE(app.WriteProfileString(L"COptions", L"Hilfedatei", L"x"));
  const BYTE b = 1;
  EXPECT_FALSE(app.WriteProfileBinary(L"MainFrame", L"Placement", &b, 1));
  // The default differs from the 32903 offered above, so a write that had gone through in spite of
  // its FALSE result would show here.
  EXPECT_EQ(app.GetProfileInt(L"Settings", L"ApplicationLook", 32901), 32901u);
  EXPECT_EQ(app.GetProfileString(L"COptions", L"Hilfedatei", L"Hilfe.chm"), L"Hilfe.chm");
  EXPECT_FALSE(kvtest::Exists(file));
}

TEST_F(WinAppTest, NumbersTextsAndBytesAreStoredUnderTheSectionWithTheirTypes) {
  CWinApp app;
  app.SetRegistryKey(L"Kelvaro");
  ASSERT_TRUE(app.WriteProfileInt(L"Settings", L"ApplicationLook", 32906));
  // The value comes back as an unsigned number: -5 is read as 4294967291, and the reader below
  // casts it to int to get -5 again.
  ASSERT_TRUE(app.WriteProfileInt(L"MainFrame", L"Offset", -5));
  ASSERT_TRUE(app.WriteProfileString(L"COptions", L"Verzeichnis_Projekte", L"/home/jörg/Projekte € \"x\""));
  // Starts with a zero byte and holds bytes above 0x7F, so treating the block as text would cut it
  // short or change it.
  const std::vector<BYTE> blob = {0, 1, 0x7F, 0xFE, 0xFF};
  ASSERT_TRUE(app.WriteProfileBinary(L"MainFrame", L"Placement", blob.data(), static_cast<UINT>(blob.size())));

  kv::os::SettingValue v;
  ASSERT_TRUE(Stored(std::wstring(kAppKey) + L"\\Settings", L"ApplicationLook", v));
  EXPECT_EQ(v, kv::os::SettingValue::Dword(32906));
  ASSERT_TRUE(Stored(std::wstring(kAppKey) + L"\\COptions", L"Verzeichnis_Projekte", v));
  EXPECT_EQ(v, kv::os::SettingValue::String(L"/home/jörg/Projekte € \"x\""));
  ASSERT_TRUE(Stored(std::wstring(kAppKey) + L"\\MainFrame", L"Placement", v));
  EXPECT_EQ(v, kv::os::SettingValue::Binary(blob));

  // Both objects are alive here and AfxGetApp still means app. The profile functions use the key
  // of the object they are called on, so reader has to set its own.
  CWinApp reader;  // what one object wrote, a later one reads from the file
  reader.SetRegistryKey(L"Kelvaro");
  EXPECT_EQ(reader.GetProfileInt(L"Settings", L"ApplicationLook", 0), 32906u);
  EXPECT_EQ(static_cast<int>(reader.GetProfileInt(L"MainFrame", L"Offset", 0)), -5);
  EXPECT_EQ(reader.GetProfileString(L"COptions", L"Verzeichnis_Projekte"), L"/home/jörg/Projekte € \"x\"");
  std::vector<BYTE> back;
  ASSERT_TRUE(reader.GetProfileBinary(L"MainFrame", L"Placement", back));
  EXPECT_EQ(back, blob);
  BYTE* pData = nullptr;
  UINT nBytes = 0;
  ASSERT_TRUE(reader.GetProfileBinary(L"MainFrame", L"Placement", &pData, &nBytes));
  // The pointer form hands the caller an array to release. Taking ownership before the next ASSERT
  // matters, because a failing ASSERT leaves the function at once.
  std::unique_ptr<BYTE[]> owned(pData);
  ASSERT_EQ(nBytes, blob.size());
  EXPECT_EQ(std::vector<BYTE>(pData, pData + nBytes), blob);
}

TEST_F(WinAppTest, MissingValuesAndValuesOfAnotherTypeGiveTheDefault) {
  CWinApp app;
  app.SetRegistryKey(L"Kelvaro");
  EXPECT_EQ(app.GetProfileInt(L"Settings", L"ApplicationLook", 32901), 32901u);
  EXPECT_EQ(app.GetProfileString(L"COptions", L"Hilfedatei", L"Hilfe.chm"), L"Hilfe.chm");
  EXPECT_EQ(app.GetProfileString(L"COptions", L"Hilfedatei"), L"");
  // Pointer and count start with wrong values, so the checks prove that a failed read resets both
  // and does not merely leave them alone.
  BYTE* pData = reinterpret_cast<BYTE*>(&app);
  UINT nBytes = 7;
  EXPECT_FALSE(app.GetProfileBinary(L"MainFrame", L"Placement", &pData, &nBytes));
  EXPECT_EQ(pData, nullptr);
  EXPECT_EQ(nBytes, 0u);
  // Reading makes no key and writes no file.
  EXPECT_FALSE(kvtest::Exists(file));

  // The two entries are stored with their types swapped. The text 32906 is not converted to a
  // number: GetProfileInt answers with the default 32901, as if the entry were missing.
  ASSERT_TRUE(app.WriteProfileString(L"Settings", L"ApplicationLook", L"32906"));
  ASSERT_TRUE(app.WriteProfileInt(L"COptions", L"Hilfedatei", 3));
  EXPECT_EQ(app.GetProfileInt(L"Settings", L"ApplicationLook", 32901), 32901u);
  EXPECT_EQ(app.GetProfileString(L"COptions", L"Hilfedatei", L"Hilfe.chm"), L"Hilfe.chm");
  std::vector<BYTE> bytes;
  EXPECT_FALSE(app.GetProfileBinary(L"COptions", L"Hilfedatei", bytes));

  // An empty byte value exists and is empty.
  ASSERT_TRUE(app.WriteProfileBinary(L"MainFrame", L"Empty", nullptr, 0));
  nBytes = 9;
  // Pointer and count look the same as after a failed read; only the TRUE result tells an empty
  // value from a missing one.
  EXPECT_TRUE(app.GetProfileBinary(L"MainFrame", L"Empty", &pData, &nBytes));
  EXPECT_EQ(pData, nullptr);
  EXPECT_EQ(nBytes, 0u);
}

TEST_F(WinAppTest, NullTextsDeleteTheEntryOrTheWholeSection) {
  CWinApp app;
  app.SetRegistryKey(L"Kelvaro");
  ASSERT_TRUE(app.WriteProfileString(L"COptions", L"Hilfedatei", L"Hilfe.chm"));
  ASSERT_TRUE(app.WriteProfileInt(L"COptions", L"Sprache", 1));
  ASSERT_TRUE(app.WriteProfileInt(L"Settings", L"ApplicationLook", 32902));

  // A name with a null text removes just that entry; Sprache in the same section must survive.
  EXPECT_TRUE(app.WriteProfileString(L"COptions", L"Hilfedatei", nullptr));
  EXPECT_EQ(app.GetProfileString(L"COptions", L"Hilfedatei", L"gone"), L"gone");
  EXPECT_EQ(app.GetProfileInt(L"COptions", L"Sprache", 0), 1u);
  EXPECT_TRUE(app.WriteProfileString(L"COptions", L"Hilfedatei", nullptr));  // gone already

  // A null name widens the deletion to the section with all its entries.
  EXPECT_TRUE(app.WriteProfileString(L"COptions", nullptr, nullptr));
  EXPECT_EQ(app.GetProfileInt(L"COptions", L"Sprache", 0), 0u);
  EXPECT_EQ(app.GetProfileInt(L"Settings", L"ApplicationLook", 0), 32902u);  // other sections stay
  CRegistryKey key;
  // A default from GetProfileInt cannot tell a missing value from a missing key, so the key itself
  // is opened; the code 2 is what Open gives once the section is gone.
  EXPECT_EQ(key.Open(kAppKey, L"COptions"), 2);
  EXPECT_TRUE(app.WriteProfileString(L"COptions", nullptr, nullptr));
}
