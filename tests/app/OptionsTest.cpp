/*
 * Checks how COptions gets its defaults, loads and saves them through the registry file, and
 * archives itself. Each fixture test runs against a temporary registry file, documents folder and
 * program folder, so the user's own settings play no part. Stored values are written and read
 * through a separate SettingsStore on the same file, which lets the tests see the file's contents
 * independently of COptions. The archive tests instead build the expected bytes by hand and pass
 * them through a memory file. The application object must exist before options are loaded or
 * saved, because the registry key comes from it.
 */
#include "app/Options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "framework/ui/WinApp.h"
#include "framework/util/ProgramFolders.h"
#include "framework/util/Registry.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/MemFile.h"
#include "platform/os/Encoding.h"
#include "platform/os/SettingsStore.h"
#include "support/EnvGuard.h"
#include "support/TempDir.h"

namespace {

// The path has to match the key the fixture sets with SetRegistryKey plus the section COptions
// uses; otherwise Store and Stored would look at a different place than LoadOptions and
// SaveOptions.
constexpr const wchar_t* kOptionsKey = L"Software\\Kelvaro\\Kelvaro\\COptions";

// A registry file, documents and program folders of the test's own, and an
// application object with the program's registry key.
struct OptionsTest : testing::Test {
  // Members are built in this order: file and documents both take their paths from dir, so dir has
  // to come first. They are destroyed in reverse, so the temporary folder goes last.
  kvtest::TempDir dir;
  std::string file = dir.sub("registry.txt");
  kvtest::EnvGuard documents{"XDG_DOCUMENTS_DIR", dir.sub("Dokumente")};
  // Held by pointer so that a test can destroy the application object midway and see what COptions
  // does without one.
  std::unique_ptr<CWinApp> app = std::make_unique<CWinApp>();

  OptionsTest() {
    SetRegistryFile(CString(file));
    SetProgramDirectory(L"/opt/kelvaro");
    app->SetRegistryKey(L"Kelvaro");
  }
  // The registry file and program folder are process-wide settings, so they are put back for later
  // tests. This body runs before the members are destroyed, while the temporary folder still
  // exists.
  ~OptionsTest() override {
    SetProgramDirectory(CString());
    SetRegistryFile(CString());
  }

  // ASSERT_TRUE needs a function returning void, and a failure leaves only this helper; the
  // calling test goes on.
  void Store(const wchar_t* name, const kv::os::SettingValue& value) const {
    kv::os::SettingsStore store(kv::os::BytesToWide(file));
    ASSERT_TRUE(store.SetValue(kOptionsKey, name, value));
  }
  // A missing entry is reported as a failure and the untouched default value is returned, since a
  // function with a result cannot use ASSERT_TRUE.
  kv::os::SettingValue Stored(const wchar_t* name) const {
    kv::os::SettingsStore store(kv::os::BytesToWide(file));
    kv::os::SettingValue value;
    EXPECT_TRUE(store.GetValue(kOptionsKey, name, value)) << kv::os::WideToBytes(name);
    return value;
  }
  std::wstring DocumentsProjectFolder() const {
    return kv::os::BytesToWide(dir.sub("Dokumente")) + L"/Kelvaro/Projekt";
  }
};

// The project folder is a parameter because it depends on the documents folder, while the library
// folder is the fixture's program folder with a slash added.
void ExpectDefaults(const COptions& o, const std::wstring& projectFolder) {
  EXPECT_EQ(o.m_bLayoutBeimBeendenSpeichern, 1);
  EXPECT_EQ(o.m_nSprache, 0);
  EXPECT_EQ(o.m_bAutomatischesSpeichern, 0);
  EXPECT_EQ(o.m_nAutomatischSpeichernNachSekunden, 300);
  EXPECT_EQ(o.m_bUseVss, 1);
  EXPECT_EQ(o.m_bCloseToTray, 1);
  EXPECT_EQ(o.m_bAutoStart, 0);
  EXPECT_EQ(o.m_strHilfedatei, L"Hilfe.chm");
  EXPECT_EQ(o.m_strVerzeichnisProjekte, projectFolder);
  EXPECT_EQ(o.m_strLibVerzeichnis, L"/opt/kelvaro/");
}

// Options that differ from the defaults in every field.
COptions Changed() {
  COptions o;
  o.m_bLayoutBeimBeendenSpeichern = 0;
  o.m_nSprache = 1;
  o.m_bAutomatischesSpeichern = 1;
  o.m_nAutomatischSpeichernNachSekunden = 45;
  o.m_bUseVss = 0;
  o.m_bCloseToTray = 0;
  o.m_bAutoStart = 1;
  o.m_strHilfedatei = L"Help.html";
  // The umlaut and the quotes make the round trip through the registry file cover characters that
  // need encoding or escaping.
  o.m_strVerzeichnisProjekte = L"/srv/Prüfung \"neu\"";
  o.m_strLibVerzeichnis = L"/usr/lib/kelvaro/";
  return o;
}

std::vector<BYTE> Archived(COptions& o) {
  CMemFile mem;
  {
    // The inner block closes the archive before the bytes are taken, because a storing CArchive
    // can hold data in its buffer until then.
    CArchive ar(&mem, CArchive::store);
    o.Serialize(ar);
  }
  return mem.GetBytes();
}

void LoadArchived(COptions& o, const std::vector<BYTE>& bytes) {
  CMemFile mem(bytes.data(), bytes.size());
  CArchive ar(&mem, CArchive::load);
  o.Serialize(ar);
}

// Writes four bytes, lowest first: 45 becomes 2D 00 00 00. The cast to unsigned keeps the shift
// well defined for negative numbers.
void AppendInt(std::vector<BYTE>& v, int n) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<BYTE>(static_cast<unsigned>(n) >> (8 * i)));
}
// Builds the form CArchive gives a Unicode text: the mark FF FE FF, a length, then UTF-16 units
// with the low byte first. The length is a single byte, so this suits only texts shorter than 255
// units; "Help.html" starts with FF FE FF 09 48 00.
void AppendText(std::vector<BYTE>& v, const std::u16string& s) {
  v.insert(v.end(), {0xFF, 0xFE, 0xFF, static_cast<BYTE>(s.size())});
  for (char16_t c : s) {
    v.push_back(static_cast<BYTE>(c & 0xFF));
    v.push_back(static_cast<BYTE>(c >> 8));
  }
}

}  // namespace

TEST_F(OptionsTest, AFreshProfileGivesExactlyTheDefaults) {
  COptions o;
  ExpectDefaults(o, DocumentsProjectFolder());
  o.LoadOptions();
  ExpectDefaults(o, DocumentsProjectFolder());
  EXPECT_FALSE(kvtest::Exists(file));  // loading writes nothing
}

TEST_F(OptionsTest, WithoutADocumentsFolderTheProjectsLiveInTheProgramFolder) {
  // Only a user without a home folder has no documents folder: the check
  // runs in a child that becomes such a user.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become a user without a home folder";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child changes its environment and user without touching the parent. It leaves through
  // _exit so that neither the fixture's destructor nor the rest of the test run happens twice.
  if (pid == 0) {
    ::unsetenv("HOME");
    ::unsetenv("XDG_DOCUMENTS_DIR");
    // The group is changed first, because after giving up root the process could no longer change
    // it. Exit code 2 means the change failed, 1 a wrong folder and 0 success.
    if (setresgid(54321, 54321, 54321) != 0 || setresuid(54321, 54321, 54321) != 0) _exit(2);
    COptions o;
    _exit(o.m_strVerzeichnisProjekte == L"/opt/kelvaro/Projekt" && o.m_strLibVerzeichnis == L"/opt/kelvaro/" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The proposed project folder is named in the interface's language; only
// the folder the program proposed follows a change of the language, and not
// while projects lie in it.
TEST_F(OptionsTest, TheProposedProjectFolderFollowsTheLanguageUnlessItHoldsProjects) {
  const std::wstring german = DocumentsProjectFolder();
  const std::wstring english = kv::os::BytesToWide(dir.sub("Dokumente")) + L"/Kelvaro/Projects";
  EXPECT_EQ(COptions::DefaultProjectFolder(0), german);
  EXPECT_EQ(COptions::DefaultProjectFolder(1), english);

  struct Case {
    const char* what;
    std::wstring folder;
    bool projectInside;
    std::wstring want;
  } cases[] = {
      {"the proposed folder, empty", german, false, english},
      {"the proposed folder with a project in it", german, true, german},
      {"a folder the user chose", L"/srv/projekte", false, L"/srv/projekte"},
  };
  for (const Case& c : cases) {
    // Starts each case without the project file an earlier case may have left.
    std::filesystem::remove_all(dir.sub("Dokumente"));
    if (c.projectInside) {
      std::filesystem::create_directories(kv::os::WideToBytes(c.folder));
      // The temporary stream closes at the end of the statement, so the file is there before
      // FollowLanguage looks.
      std::ofstream(kv::os::WideToBytes(c.folder) + "/Projekt.kvlprj") << "x";
    }
    COptions o;
    o.m_strVerzeichnisProjekte = c.folder.c_str();
    o.m_nSprache = 1;
    // The argument is the language before the change, and m_nSprache already holds the new one.
    // The result is TRUE exactly when the folder was replaced.
    EXPECT_EQ(o.FollowLanguage(0), c.want != c.folder ? TRUE : FALSE) << c.what;
    EXPECT_EQ(o.m_strVerzeichnisProjekte, c.want) << c.what;
    // No change of the language: nothing follows.
    EXPECT_FALSE(o.FollowLanguage(1)) << c.what;
  }
}

TEST_F(OptionsTest, TheAutoSaveIntervalIsKeptWithinTenSecondsAndADay) {
  // The two ends behave differently: less than ten seconds gives the default of 300, not 10, while
  // more than a day is cut to 86400. The stored DWORD is read as a signed number, so values from
  // 0x80000000 up count as negative and also give 300.
  const struct {
    DWORD stored;
    int loaded;
  } cases[] = {
      {9, 300},
      {0, 300},
      {10, 10},
      {11, 11},
      {300, 300},
      {86400, 86400},
      {86401, 86400},
      {100000, 86400},
      {0xFFFFFFFFu, 300},  // -1
      {0x80000000u, 300},  // the most negative number
      {0x7FFFFFFFu, 86400},
  };
  for (const auto& c : cases) {
    Store(L"AutomatischSpeichernNachSekunden", kv::os::SettingValue::Dword(c.stored));
    COptions o;
    o.LoadOptions();
    EXPECT_EQ(o.m_nAutomatischSpeichernNachSekunden, c.loaded) << c.stored;
  }
}

TEST_F(OptionsTest, SavedOptionsAreStoredByNameAndTypeAndLoadBack) {
  COptions saved = Changed();
  saved.SaveOptions();

  // These names are part of the stored form, with and without underscores; after a rename,
  // settings already saved under the old name would no longer be found.
  const struct {
    const wchar_t* name;
    kv::os::SettingValue value;
  } expected[] = {
      {L"Layout_beim_Beenden_speichern", kv::os::SettingValue::Dword(0)},
      {L"Sprache", kv::os::SettingValue::Dword(1)},
      {L"Automatisches_Speichern", kv::os::SettingValue::Dword(1)},
      {L"AutomatischSpeichernNachSekunden", kv::os::SettingValue::Dword(45)},
      {L"UseVss", kv::os::SettingValue::Dword(0)},
      {L"CloseToTray", kv::os::SettingValue::Dword(0)},
      {L"AutoStart", kv::os::SettingValue::Dword(1)},
      {L"Hilfedatei", kv::os::SettingValue::String(L"Help.html")},
      {L"Verzeichnis_Projekte", kv::os::SettingValue::String(L"/srv/Prüfung \"neu\"")},
      {L"Lib_Verzeichnis", kv::os::SettingValue::String(L"/usr/lib/kelvaro/")},
  };
  for (const auto& e : expected) EXPECT_EQ(Stored(e.name), e.value) << kv::os::WideToBytes(e.name);

  COptions loaded;
  loaded.LoadOptions();
  EXPECT_EQ(loaded.m_bLayoutBeimBeendenSpeichern, 0);
  EXPECT_EQ(loaded.m_nSprache, 1);
  EXPECT_EQ(loaded.m_bAutomatischesSpeichern, 1);
  EXPECT_EQ(loaded.m_nAutomatischSpeichernNachSekunden, 45);
  EXPECT_EQ(loaded.m_bUseVss, 0);
  EXPECT_EQ(loaded.m_bCloseToTray, 0);
  EXPECT_EQ(loaded.m_bAutoStart, 1);
  EXPECT_EQ(loaded.m_strHilfedatei, L"Help.html");
  EXPECT_EQ(loaded.m_strVerzeichnisProjekte, L"/srv/Prüfung \"neu\"");
  EXPECT_EQ(loaded.m_strLibVerzeichnis, L"/usr/lib/kelvaro/");
}

// A load falls back on the field's current value, not on the default, so loading into a used
// object does not reset it.
TEST_F(OptionsTest, AMissingValueKeepsWhatTheFieldHeld) {
  Store(L"Sprache", kv::os::SettingValue::Dword(1));
  COptions o;
  o.m_strHilfedatei = L"Eigene.html";
  o.m_bCloseToTray = 0;
  o.LoadOptions();
  EXPECT_EQ(o.m_nSprache, 1);
  EXPECT_EQ(o.m_strHilfedatei, L"Eigene.html");
  EXPECT_EQ(o.m_bCloseToTray, 0);
}

TEST_F(OptionsTest, WithoutAnApplicationObjectNothingIsLoadedOrSaved) {
  Store(L"Sprache", kv::os::SettingValue::Dword(1));
  app.reset();
  ASSERT_EQ(AfxGetApp(), nullptr);
  COptions o;
  o.LoadOptions();
  EXPECT_EQ(o.m_nSprache, 0);
  COptions changed = Changed();
  changed.SaveOptions();
  kv::os::SettingsStore store(kv::os::BytesToWide(file));
  kv::os::SettingValue value;
  // Hilfedatei was not stored beforehand, so its absence shows that SaveOptions wrote nothing.
  EXPECT_FALSE(store.GetValue(kOptionsKey, L"Hilfedatei", value));
}

TEST_F(OptionsTest, TheArchiveFormHoldsVersionFourNumbersAndThreeTexts) {
  COptions o = Changed();
  o.m_strVerzeichnisProjekte = L"/srv/Prüfung";
  std::vector<BYTE> expected;
  AppendInt(expected, 1);
  AppendInt(expected, 0);
  AppendInt(expected, 1);
  AppendInt(expected, 1);
  AppendInt(expected, 45);
  AppendText(expected, u"Help.html");
  AppendText(expected, u"/srv/Pr\u00FCfung");
  AppendText(expected, u"/usr/lib/kelvaro/");
  const std::vector<BYTE> bytes = Archived(o);
  EXPECT_EQ(bytes, expected);

  // Loading fills the archived fields; the others keep what they held.
  COptions back;
  // Both values differ from the defaults, so a load that reset these fields would be noticed.
  back.m_bUseVss = 0;
  back.m_bAutoStart = 1;
  LoadArchived(back, bytes);
  EXPECT_EQ(back.m_bLayoutBeimBeendenSpeichern, 0);
  EXPECT_EQ(back.m_nSprache, 1);
  EXPECT_EQ(back.m_bAutomatischesSpeichern, 1);
  EXPECT_EQ(back.m_nAutomatischSpeichernNachSekunden, 45);
  EXPECT_EQ(back.m_strHilfedatei, L"Help.html");
  EXPECT_EQ(back.m_strVerzeichnisProjekte, L"/srv/Prüfung");
  EXPECT_EQ(back.m_strLibVerzeichnis, L"/usr/lib/kelvaro/");
  EXPECT_EQ(back.m_bUseVss, 0);
  EXPECT_EQ(back.m_bAutoStart, 1);
  // The archived object had 0 here, so the 1 shows that this field does not travel in the archive.
  EXPECT_EQ(back.m_bCloseToTray, 1);
}

TEST_F(OptionsTest, AnArchiveOfAnotherVersionOrIntervalStillLoads) {
  COptions o = Changed();
  o.m_nAutomatischSpeichernNachSekunden = 5;  // written as it is
  std::vector<BYTE> bytes = Archived(o);
  // The interval follows four numbers of four bytes each, so its lowest byte is at index 16.
  EXPECT_EQ(bytes[16], 5);
  bytes[0] = 7;  // the version is not checked
  COptions back;
  LoadArchived(back, bytes);
  EXPECT_EQ(back.m_nSprache, 1);
  EXPECT_EQ(back.m_strLibVerzeichnis, L"/usr/lib/kelvaro/");
  EXPECT_EQ(back.m_nAutomatischSpeichernNachSekunden, 300);  // bounds as on every load
}

TEST_F(OptionsTest, TheClassIsCreatableByNameWithSchemaOne) {
  const CRuntimeClass* pClass = CRuntimeClass::FromName("COptions");
  ASSERT_EQ(pClass, RUNTIME_CLASS(COptions));
  EXPECT_EQ(pClass->m_wSchema, 1u);
  // The unique_ptr owns the created object; pOptions only points into it.
  std::unique_ptr<CObject> p(pClass->CreateObject());
  auto* pOptions = DYNAMIC_DOWNCAST(COptions, p.get());
  ASSERT_NE(pOptions, nullptr);
  ExpectDefaults(*pOptions, DocumentsProjectFolder());
}
