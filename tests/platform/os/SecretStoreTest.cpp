// The secret store against a real Secret Service (GNOME Keyring) on a
// session bus of the test's own, and with none answering.
#include "platform/os/SecretStore.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "platform/os/Encoding.h"
#include "support/SecretServiceBus.h"
#include "support/TempDir.h"

namespace {

using kv::os::LookupZipPassword;
using kv::os::SecretLookup;
using kv::os::StoreZipPassword;

std::string Lookup(const std::wstring& project, const std::wstring& backup) {
  std::wstring password;
  switch (LookupZipPassword(project, backup, password)) {
    case SecretLookup::Found:
      return kv::os::ToUtf8(password);
    case SecretLookup::NotFound:
      return "<not found>";
    case SecretLookup::NoService:
      return "<no service>";
  }
  return "<?>";
}

// Every byte of the files in a folder, to look for a secret in the clear.
std::string FilesOf(const std::string& folder) {
  std::string all;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') all += kvtest::ReadBytes(folder + "/" + e->d_name);
    ::closedir(d);
  }
  return all;
}

class SecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { kvtest::PrivateSessionBusAddress(); }
};

TEST_F(SecretStoreTest, PasswordsAreKeptPerProjectAndBackupReplacedAndForgotten) {
  kvtest::TestKeyring keyring;
  ASSERT_TRUE(keyring.Started()) << "gnome-keyring-daemon did not start on the private bus";
  EXPECT_TRUE(kv::os::SecretServiceAnswers());

  const std::wstring p = L"/home/anna/Projekt.xkvlprj";
  const std::wstring q = L"/home/anna/Kopie.xkvlprj";
  const std::wstring secret = L"Geheim \u00DF\u20AC \U0001F511";
  std::wstring error;
  ASSERT_TRUE(StoreZipPassword(p, L"k1", L"Kelvaro: A", secret, &error)) << kv::os::ToUtf8(error);
  ASSERT_TRUE(StoreZipPassword(p, L"k2", L"Kelvaro: B", L"zwei-geheim", &error)) << kv::os::ToUtf8(error);
  ASSERT_TRUE(StoreZipPassword(q, L"k1", L"Kelvaro: A copy", L"kopie-geheim", &error)) << kv::os::ToUtf8(error);

  EXPECT_EQ(Lookup(p, L"k1"), kv::os::ToUtf8(secret));
  EXPECT_EQ(Lookup(p, L"k2"), "zwei-geheim");
  EXPECT_EQ(Lookup(q, L"k1"), "kopie-geheim");
  EXPECT_EQ(Lookup(p, L"k3"), "<not found>");
  EXPECT_EQ(Lookup(L"/home/anna/Projekt", L"k1"), "<not found>") << "the project's path must match whole";

  // Storing again replaces; it does not add a second item that a lookup
  // could find instead.
  ASSERT_TRUE(StoreZipPassword(p, L"k1", L"Kelvaro: A", L"neu-geheim", &error));
  EXPECT_EQ(Lookup(p, L"k1"), "neu-geheim");

  // The keyring's files hold the secrets encrypted, never in the clear.
  const std::string files = FilesOf(keyring.KeyringFolder());
  EXPECT_FALSE(files.empty());
  for (const char* clear : {"neu-geheim", "zwei-geheim", "kopie-geheim"})
    EXPECT_EQ(files.find(clear), std::string::npos) << clear;

  // Forgetting keeps what is listed, and touches no other project.
  EXPECT_TRUE(kv::os::ForgetZipPasswords(p, {L"k2"}));
  EXPECT_EQ(Lookup(p, L"k1"), "<not found>");
  EXPECT_EQ(Lookup(p, L"k2"), "zwei-geheim");
  EXPECT_EQ(Lookup(q, L"k1"), "kopie-geheim");
  EXPECT_TRUE(kv::os::ForgetZipPasswords(p, {}));
  EXPECT_EQ(Lookup(p, L"k2"), "<not found>");
}

TEST_F(SecretStoreTest, WithoutAServiceNothingIsStoredAndTheCallerIsTold) {
  ASSERT_FALSE(kvtest::SecretServiceNameOwned());
  EXPECT_FALSE(kv::os::SecretServiceAnswers());
  std::wstring error;
  EXPECT_FALSE(StoreZipPassword(L"/p.xkvlprj", L"k", L"label", L"geheim", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error.find(L"geheim"), std::wstring::npos) << "the reason must not carry the password";
  EXPECT_EQ(Lookup(L"/p.xkvlprj", L"k"), "<no service>");
  EXPECT_FALSE(kv::os::ForgetZipPasswords(L"/p.xkvlprj", {}));
}

// A keyring that ends and starts again (a new login, a crash) is used as the
// new one: no request is refused over a session of the old daemon.
TEST_F(SecretStoreTest, AKeyringStartedAgainIsUsedAfresh) {
  {
    kvtest::TestKeyring first;
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(StoreZipPassword(L"/p.xkvlprj", L"k", L"label", L"eins"));
  }
  EXPECT_FALSE(kv::os::SecretServiceAnswers());
  EXPECT_EQ(Lookup(L"/p.xkvlprj", L"k"), "<no service>");
  kvtest::TestKeyring second;
  ASSERT_TRUE(second.Started());
  EXPECT_TRUE(kv::os::SecretServiceAnswers());
  EXPECT_EQ(Lookup(L"/p.xkvlprj", L"k"), "<not found>") << "each test keyring starts empty";
  std::wstring error;
  ASSERT_TRUE(StoreZipPassword(L"/p.xkvlprj", L"k", L"label", L"zwei", &error)) << kv::os::ToUtf8(error);
  EXPECT_EQ(Lookup(L"/p.xkvlprj", L"k"), "zwei");
}

}  // namespace
