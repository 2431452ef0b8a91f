// Saved ZIP passwords of a project: in the desktop's secret store (GNOME
// Keyring on a session bus of the test's own), the project file saying only
// that one is kept there; the old reversible form only where the user agreed
// and no store answers; a password that is wanted is never dropped silently.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FakeUi.h"
#include "ProjektTestSupport.h"
#include "engine/MirrorConfig.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/ProjektRoot.h"
#include "framework/model/ZipPasswordVault.h"
#include "platform/os/Encoding.h"
#include "platform/os/SecretStore.h"
#include "support/SecretServiceBus.h"
#include "support/TempDir.h"

namespace kvtest {
namespace {

constexpr wchar_t kSecret[] = L"Geheim-\u00DF\u20AC-42";
constexpr const char* kForms[] = {"p.kvlprj", "p.xkvlprj"};

// The scrambled form in either file form (UTF-8 in XML, UTF-16 in binary).
bool HoldsScrambledForm(const std::string& bytes) {
  return bytes.find("v1:") != std::string::npos || bytes.find(std::string("v\0"
                                                                          "1\0:\0",
                                                                          6)) != std::string::npos;
}

bool HoldsSecret(const std::string& bytes) {
  return bytes.find("Geheim") != std::string::npos ||
         bytes.find(std::string("G\0e\0h\0e\0i\0m\0", 12)) != std::string::npos;
}

class ZipPasswordVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PrivateSessionBusAddress();
    SetActiveResourceModule(nullptr);
  }

  // A project with one ZIP backup whose password is to be saved.
  std::unique_ptr<CProjektDokument> Project() {
    auto doc = std::make_unique<CProjektDokument>();
    velm::BackupJob job;
    job.name = L"Vertr\u00E4ge";
    job.pair.src = L"/home/anna/Vertraege";
    job.pair.dst = L"/media/usb";
    job.pair.archiveToZip = true;
    job.pair.zipPassword = kSecret;
    job.pair.zipEncrypt = true;
    job.pair.saveZipPassword = true;
    doc->GetProjektRoot()->m_Backups = {job};
    return doc;
  }

  std::unique_ptr<CProjektDokument> Open(const CString& path) {
    auto doc = std::make_unique<CProjektDokument>();
    EXPECT_TRUE(doc->OnOpenDocument(path));
    return doc;
  }

  static velm::MirrorPair& PairOf(CProjektDokument& doc) { return doc.GetProjektRoot()->m_Backups.at(0).pair; }

  StateHomeScope m_stateHome;
  TempDir m_dir;
  FakeMessageBox m_box{IDOK};
};

TEST_F(ZipPasswordVaultTest, ASavedPasswordLivesInTheKeyringAndTheFileOnlySaysSo) {
  TestKeyring keyring;
  ASSERT_TRUE(keyring.Started());
  for (const char* name : kForms) {
    SCOPED_TRACE(name);
    const CString path(m_dir.wsub(kv::os::FromUtf8(name)));
    auto doc = Project();
    ASSERT_TRUE(doc->OnSaveDocument(path));
    EXPECT_TRUE(m_box.m_shown.empty());
    const std::string bytes = ReadBytes(m_dir.sub(name));
    EXPECT_FALSE(HoldsSecret(bytes));
    EXPECT_FALSE(HoldsScrambledForm(bytes)) << "a keyring answered: the file must not hold the password at all";
    const std::wstring key = PairOf(*doc).zipPasswordKey;
    ASSERT_FALSE(key.empty());
    std::wstring stored;
    ASSERT_EQ(kv::os::LookupZipPassword(ZipPasswordProjectKey(path), key, stored), kv::os::SecretLookup::Found);
    EXPECT_EQ(stored, kSecret);

    // Opened again, the password comes back from the keyring.
    auto loaded = Open(path);
    EXPECT_EQ(PairOf(*loaded).zipPassword, kSecret);
    EXPECT_EQ(PairOf(*loaded).zipPasswordKey, key);
    EXPECT_FALSE(velm::ZipPasswordMissing(PairOf(*loaded)));

    // No longer to be saved: it leaves the keyring at the next save, and the
    // backup still asks for encryption after a restart.
    PairOf(*loaded).saveZipPassword = false;
    ASSERT_TRUE(loaded->OnSaveDocument(path));
    EXPECT_EQ(kv::os::LookupZipPassword(ZipPasswordProjectKey(path), key, stored), kv::os::SecretLookup::NotFound);
    auto restarted = Open(path);
    EXPECT_TRUE(PairOf(*restarted).zipPassword.empty());
    EXPECT_TRUE(velm::ZipPasswordMissing(PairOf(*restarted)));
  }
  EXPECT_TRUE(m_box.m_shown.empty());
}

// A project of an older version keeps its password in the reversible form;
// it loads as it always did and moves to the keyring at the next save.
TEST_F(ZipPasswordVaultTest, TheOldFormLoadsAndMovesToTheKeyringAtTheNextSave) {
  TestKeyring keyring;
  ASSERT_TRUE(keyring.Started());
  const std::string file = m_dir.sub("alt.xkvlprj");
  WriteBytes(file,
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><KelvaroProject><ProjektRoot><KelvaroMirror><Pairs>"
             "<Pair name=\"Alt\" src=\"/s\" dst=\"/d\" archiveToZip=\"1\" saveZipPassword=\"1\" zipPassword=\"" +
                 kv::os::ToUtf8(velm::ScramblePassword(kSecret)) +
                 "\"/></Pairs></KelvaroMirror></ProjektRoot></KelvaroProject>");
  const CString path(kv::os::FromUtf8(file));
  auto doc = Open(path);
  EXPECT_EQ(PairOf(*doc).zipPassword, kSecret);
  EXPECT_TRUE(HoldsScrambledForm(ReadBytes(file))) << "loading alone does not rewrite the file";

  ASSERT_TRUE(doc->OnSaveDocument(path));
  const std::string bytes = ReadBytes(file);
  EXPECT_FALSE(HoldsScrambledForm(bytes));
  EXPECT_NE(bytes.find("zipPasswordKeyring=\""), std::string::npos);
  EXPECT_NE(bytes.find("zipEncrypt=\"1\""), std::string::npos);
  EXPECT_FALSE(PairOf(*doc).zipPasswordInFile) << "once in the keyring it never goes back to the file";
  EXPECT_EQ(PairOf(*Open(path)).zipPassword, kSecret);
  EXPECT_TRUE(m_box.m_shown.empty());
}

// No keyring on the desktop: the old form only where the user agreed to it;
// otherwise the user is told, and the backup asks for its password after a
// restart instead of writing a readable archive.
TEST_F(ZipPasswordVaultTest, WithoutAKeyringThePasswordIsInTheFileOnlyByConsentAndNeverDroppedSilently) {
  ASSERT_FALSE(SecretServiceNameOwned());
  for (const char* name : kForms) {
    for (const bool agreed : {false, true}) {
      SCOPED_TRACE(std::string(name) + (agreed ? " agreed" : " not agreed"));
      m_box.m_shown.clear();
      const CString path(m_dir.wsub(kv::os::FromUtf8(name)));
      auto doc = Project();
      PairOf(*doc).zipPasswordInFile = agreed;
      ASSERT_TRUE(doc->OnSaveDocument(path));
      const std::string bytes = ReadBytes(m_dir.sub(name));
      EXPECT_FALSE(HoldsSecret(bytes));
      EXPECT_EQ(HoldsScrambledForm(bytes), agreed);
      auto loaded = Open(path);
      EXPECT_EQ(PairOf(*loaded).zipPassword, agreed ? std::wstring(kSecret) : std::wstring());
      EXPECT_TRUE(PairOf(*loaded).zipEncrypt);
      EXPECT_EQ(velm::ZipPasswordMissing(PairOf(*loaded)), !agreed);
      if (agreed) {
        EXPECT_TRUE(m_box.m_shown.empty());
      } else {
        ASSERT_EQ(m_box.m_shown.size(), 1u);
        const std::wstring text = m_box.m_shown[0].text.GetStdString();
        EXPECT_NE(text.find(L"Vertr\u00E4ge"), std::wstring::npos) << kv::os::ToUtf8(text);
        EXPECT_NE(text.find(L"Schl\u00FCsselbund"), std::wstring::npos) << kv::os::ToUtf8(text);
      }
    }
  }
}

// A keyring that does not give the password back (locked, or the file
// opened on another machine): the backup asks for it, and saving keeps the
// file pointing at the keyring rather than forgetting it was saved there.
TEST_F(ZipPasswordVaultTest, APasswordTheKeyringDoesNotGiveBackIsAskedForAndNotForgotten) {
  const CString path(m_dir.wsub(L"p.xkvlprj"));
  std::wstring key;
  {
    TestKeyring keyring;
    ASSERT_TRUE(keyring.Started());
    auto doc = Project();
    ASSERT_TRUE(doc->OnSaveDocument(path));
    key = PairOf(*doc).zipPasswordKey;
  }
  ASSERT_FALSE(key.empty());
  auto loaded = Open(path);
  EXPECT_TRUE(velm::ZipPasswordMissing(PairOf(*loaded)));
  EXPECT_EQ(PairOf(*loaded).zipPasswordKey, key);
  loaded->SetModifiedFlag(TRUE);
  ASSERT_TRUE(loaded->OnSaveDocument(path));
  const std::string bytes = ReadBytes(m_dir.sub("p.xkvlprj"));
  EXPECT_NE(bytes.find("zipPasswordKeyring=\"" + kv::os::ToUtf8(key) + "\""), std::string::npos);
  EXPECT_TRUE(m_box.m_shown.empty());
}

}  // namespace
}  // namespace kvtest
