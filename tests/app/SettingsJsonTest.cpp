/*
 * Tests the export and import of the program's settings as JSON, then the checks on paths that
 * come with them. The first fixture puts the registry into a temporary file and keeps a second
 * view of it in `store`; tests fill it, run an export or import through appKey, and compare values
 * or a dump of the whole store. One golden file serves both ways, as the expected export and as
 * the input of the import. The second fixture builds a small program folder to judge which help
 * pages and project folders are accepted.
 */
#include "app/SettingsJson.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/ui/WinApp.h"
#include "framework/util/ProgramFolders.h"
#include "framework/util/Registry.h"
#include "platform/os/Encoding.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/SettingsStore.h"
#include "app/KelvaroApp.h"
#include "support/EnvGuard.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

namespace {

using kv::os::NamedSetting;
using kv::os::SettingsStore;
using kv::os::SettingValue;

constexpr const wchar_t* kApp = L"Software\\Kelvaro\\Kelvaro";

// K(L"COptions") gives Software\Kelvaro\Kelvaro\COptions.
std::wstring K(const wchar_t* sub) { return std::wstring(kApp) + L"\\" + sub; }

// Every key of the store with its values, for comparing a whole store.
struct StoreDump {
  // The two vectors run in parallel: values[i] belongs to keys[i]. A key without values has an
  // empty entry, so its coming or going shows as well.
  std::vector<std::wstring> keys;
  std::vector<std::vector<NamedSetting>> values;
  // Compares in order, which works because both sides are filled by Walk in the same way.
  bool operator==(const StoreDump&) const = default;
};

// Depth first, a key before its subkeys. The dump is passed in rather than returned because ASSERT
// needs a void function; a failed one leaves this level of the recursion only.
void Walk(const SettingsStore& store, const std::wstring& path, StoreDump& dump) {
  std::vector<NamedSetting> values;
  std::vector<std::wstring> subkeys;
  ASSERT_TRUE(store.ListValues(path, values));
  ASSERT_TRUE(store.ListSubkeys(path, subkeys));
  dump.keys.push_back(path);
  dump.values.push_back(values);
  // At the root the path is empty and the name stands alone, giving "Software" and not
  // "\Software".
  for (const std::wstring& name : subkeys) Walk(store, path.empty() ? name : path + L"\\" + name, dump);
}

std::string ReadGolden() { return kvtest::ReadBytes(std::string(KV_SOURCE_DIR) + "/tests/app/data/StdConfig.json"); }

struct SettingsJsonTest : testing::Test {
  kvtest::TempDir dir;
  std::string file = dir.sub("registry.txt");
  // Places the user's documents folder inside dir, so that the project folder made by a reset ends
  // up there.
  kvtest::EnvGuard documents{"XDG_DOCUMENTS_DIR", dir.sub("Dokumente")};
  std::unique_ptr<CWinApp> app = std::make_unique<CWinApp>();
  // A pointer, so that a test can exchange it for a store on another file.
  std::unique_ptr<SettingsStore> store;
  CRegistryKey appKey;

  SettingsJsonTest() {
    SetRegistryFile(CString(file));
    app->SetRegistryKey(L"Kelvaro");
    store = std::make_unique<SettingsStore>(kv::os::BytesToWide(file));
    // Language 0 selects the German texts, which the expected messages are written in.
    ActivateLanguageResources(0);
  }
  ~SettingsJsonTest() override {
    // The key was opened in the temporary registry file, so it is closed before the registry is
    // pointed elsewhere.
    appKey.Close();
    // Reset here and not in the test that sets it, so that it happens even when an ASSERT ends
    // that test early.
    SetProgramDirectory(CString());
    SetRegistryFile(CString());
  }

  // Separate from the constructor, where ASSERT cannot be used, and so that a test can fill the
  // store first.
  void OpenAppKey() { ASSERT_EQ(appKey.Open(kApp, CString(), TRUE), 0); }

  void Set(const wchar_t* key, const wchar_t* name, const SettingValue& value) {
    ASSERT_TRUE(store->SetValue(K(key), name, value));
  }

  // The store whose export is the golden file: every value type, texts that
  // need escapes, subkeys in mixed case, and keys the export leaves out.
  void FillKnownStore() {
    Set(L"Settings", L"Rundgang", SettingValue::Dword(1));
    Set(L"Settings", L"ApplicationLook", SettingValue::Dword(32903));
    // One text for the different kinds of escape: quote, backslash, tab, a control character
    // without a short form, and letters beyond ASCII.
    Set(L"Settings", L"Zitat", SettingValue::String(L"Grüße \"x\"\\ \t\x01"));
    Set(L"Settings\\Zeta", L"Zahl", SettingValue::Dword(0));
    Set(L"Settings\\Zeta", L"Bin", SettingValue::Binary({0x01, 0xAB}));
    Set(L"Settings\\alpha", L"Pfad", SettingValue::ExpandString(L"$HOME/x"));
    // A key without values, which an export does not carry over.
    ASSERT_TRUE(store->CreateKey(K(L"Settings\\Leer")));
    Set(L"Settings\\MFCToolBar-59392", L"Buttons", SettingValue::Dword(3));
    Set(L"Settings\\WindowPlacement", L"MainWindowRect", SettingValue::Binary({0x0A, 0x0B, 0x0C, 0x0D}));
    Set(L"MainFrame", L"ProjektTreeSizeX", SettingValue::Dword(280));
    Set(L"COptions", L"Sprache", SettingValue::Dword(1));
    Set(L"COptions", L"AutomatischSpeichernNachSekunden", SettingValue::Dword(600));
    Set(L"COptions", L"Hilfedatei", SettingValue::String(L"Hilfe.chm"));
    Set(L"COptions", L"Verzeichnis_Projekte", SettingValue::String(L"/home/u/Projekte"));
    // The largest 32-bit value, 2^32 - 1; read as a signed number it would come out as -1.
    Set(L"COptions", L"Big", SettingValue::Dword(4294967295u));
  }

  // Starts at the root and not at the program's key, so a stray write elsewhere in the store is
  // noticed too.
  StoreDump Dump() const {
    StoreDump dump;
    Walk(*store, L"", dump);
    return dump;
  }

  // EXPECT, because the function returns a value. If the value is not found the test goes on with
  // a default one, and the name in the message tells which it was.
  SettingValue Get(const wchar_t* key, const wchar_t* name) const {
    SettingValue value;
    EXPECT_TRUE(store->GetValue(K(key), name, value)) << kv::os::WideToBytes(name);
    return value;
  }

  CString WriteFile(const std::string& name, const std::string& content) const {
    kvtest::WriteBytes(dir.sub(name), content);
    return CString(kv::os::BytesToWide(dir.sub(name)));
  }
};

TEST_F(SettingsJsonTest, ExportOfAKnownStoreEqualsTheGoldenFileByteForByte) {
  FillKnownStore();
  OpenAppKey();
  const CString path(kv::os::BytesToWide(dir.sub("StdConfig.json")));
  CString error;
  ASSERT_TRUE(ExportSettingsJson(path, &appKey, &error)) << kv::os::WideToBytes(error.GetStdString());
  // Raw bytes on both sides, so line ends, order and escapes all count.
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("StdConfig.json")), ReadGolden());
}

TEST_F(SettingsJsonTest, ImportOfTheGoldenFileIntoAnEmptyStoreGivesTheKnownStore) {
  OpenAppKey();
  CString error;
  std::vector<CString> ignored;
  // TRUE lets the "parameter" group in, that is the options under COptions. Entries left out are
  // listed in `ignored` and do not make the import fail.
  ASSERT_TRUE(ImportSettingsJson(WriteFile("in.json", ReadGolden()), &appKey, TRUE, &error, &ignored))
      << kv::os::WideToBytes(error.GetStdString());
  // Taken now, because `store` is about to move to another file.
  const StoreDump imported = Dump();
  // The file's project folder is no folder of this user's: left out, and said.
  ASSERT_EQ(ignored.size(), 1u);
  // Find returning 0 means the message begins with this name and value; the wording after it is
  // left open.
  EXPECT_EQ(ignored[0].Find(L"\"Verzeichnis_Projekte\" (/home/u/Projekte)"), 0) << ignored[0];

  // The known store as an import can give it back: the expandable text comes
  // back as a plain one, and the key without values, the toolbar key are not
  // part of the file.
  kvtest::TempDir other;
  SetRegistryFile(CString(other.sub("registry.txt")));
  // Set and Dump work through `store`, so it has to move as well; otherwise the known store would
  // be written over the imported one.
  store = std::make_unique<SettingsStore>(kv::os::BytesToWide(other.sub("registry.txt")));
  FillKnownStore();
  ASSERT_TRUE(store->DeleteKey(K(L"Settings\\Leer")));
  ASSERT_TRUE(store->DeleteKey(K(L"Settings\\MFCToolBar-59392")));
  // Writes the same text over the expandable one, which changes the type of the value to a plain
  // string.
  Set(L"Settings\\alpha", L"Pfad", SettingValue::String(L"$HOME/x"));
  // The import reported this folder as ignored, so the comparison must do without it.
  ASSERT_TRUE(store->DeleteValue(K(L"COptions"), L"Verzeichnis_Projekte"));
  EXPECT_EQ(imported, Dump());
}

TEST_F(SettingsJsonTest, EmptySettingsKeyExportsAnEmptyPanelsGroup) {
  Set(L"MainFrame", L"ProjektTreeSizeX", SettingValue::Dword(300));
  OpenAppKey();
  const std::string text = BuildSettingsJson(appKey);
  // 21 characters: 3 for the brace and line end, 13 for the indented group name with its brace, 2
  // for the next line end and 3 for the indented closing brace.
  EXPECT_EQ(text.substr(0, 21), "{\r\n  \"panels\": {\r\n  }");
  // COptions does not exist here either, so "parameter" is empty too; being the last group, it has
  // no comma after it.
  EXPECT_NE(text.find("\"parameter\": {\r\n  }\r\n}\r\n"), std::string::npos);
}

// Each file is refused with its message, and the store stays exactly as it was.
TEST_F(SettingsJsonTest, RefusedFilesLeaveEveryStoredSettingAsItWas) {
  // A hundred arrays inside three objects, correctly closed, so that the depth is the one thing
  // wrong with the file.
  std::string deep = "{\"panels\":{\"Settings\":{\"x\":";
  for (int i = 0; i < 100; ++i) deep += "[";
  for (int i = 0; i < 100; ++i) deep += "]";
  deep += "}}}";
  const std::string golden = ReadGolden();
  struct Case {
    const char* what;
    std::string content;
    const wchar_t* message;  // part of the error text
  };
  const Case cases[] = {
      {"empty object", "{}", L"keine der Gruppen"},
      {"only an unknown group", R"({"panel": {"Settings": {"a": 1}}})", L"unbekannte Gruppe \"panel\""},
      {"truncated", golden.substr(0, golden.size() / 2), L"Ungültiges JSON-Format"},
      {"100 deep", deep, L"zu tief verschachtelt"},
      {"key of another group",
       R"({"panels": {"Settings": {"a": 1}}, "parameter": {"MainFrame": {"ProjektTreeSizeX": 1}}})",
       L"\"MainFrame\" gehört nicht in die Gruppe \"parameter\""},
      {"placement in panels", R"({"panels": {"Settings\\WindowPlacement": {"a": 1}}})", L"gehört nicht"},
      {"nested subkey", R"({"panels": {"Settings\\a\\b": {"a": 1}}})", L"gehört nicht"},
      {"-inf", R"({"panels": {"Settings": {"a": -inf}}})", L"Ungültiges JSON-Format"},
      {"nan", R"({"panels": {"Settings": {"a": nan}}})", L"Ungültiges JSON-Format"},
      {"1e999", R"({"panels": {"Settings": {"a": 1e999}}})", L"außerhalb des gültigen Bereichs"},
      {"beyond 32 bits", R"({"panels": {"Settings": {"a": 4294967296}}})", L"außerhalb des gültigen Bereichs"},
      {"below 32 bits", R"({"panels": {"Settings": {"a": -2147483649}}})", L"außerhalb des gültigen Bereichs"},
      {"zero character in a text", R"({"panels": {"Settings": {"a": "x\u0000y"}}})", L"Nullzeichen"},
      {"zero character in a name", R"({"panels": {"Settings": {"a\u0000": 1}}})", L"Nullzeichen"},
      {"lone high surrogate", R"({"panels": {"Settings": {"a": "\ud800"}}})", L"Ungültiges JSON-Format"},
      {"lone low surrogate", R"({"panels": {"Settings": {"a": "\udc00x"}}})", L"Ungültiges JSON-Format"},
      {"null value", R"({"panels": {"Settings": {"a": null}}})", L"keine gültige Form"},
      {"array value", R"({"panels": {"Settings": {"a": [1]}}})", L"keine gültige Form"},
      {"key not an object", R"({"panels": {"Settings": 5}})", L"ist kein Objekt"},
      {"three hex digits", R"({"panels": {"Settings": {"b": {"type": "binary", "value": "01A"}}}})",
       L"Ungültiger Hex-Wert für 'Settings\\b'"},
      {"language out of range", R"({"parameter": {"COptions": {"Sprache": 7}}})", L"passt nicht"},
      {"flag as text", R"({"parameter": {"COptions": {"UseVss": "1"}}})", L"passt nicht"},
      {"folder as number", R"({"parameter": {"COptions": {"Verzeichnis_Projekte": 1}}})", L"passt nicht"},
      // A sound first group is not applied when a later one fails.
      {"bad last group", R"({"panels": {"Settings": {"a": 1}}, "main_window": {"MainFrame": {"b": null}}})",
       L"keine gültige Form"},
      {"duplicate value", R"({"panels": {"Settings": {"a": 1, "A": 2}}})", L"mehrfach"},
      {"empty array", "[]", L"kein JSON-Wurzelobjekt"},
      {"letter after the end", "{} x", L"Unerwartete Zeichen nach JSON-Ende"},
      {"trailing comma", R"({"panels": {},)", L"Ungültiges JSON-Format"},
      {"empty file", "", L"ist leer oder zu groß"},
  };
  FillKnownStore();
  // A subkey the files do not mention. An import that began its work before the checks were done
  // would delete it, and the dump would show that.
  Set(L"Settings\\Extra", L"v", SettingValue::Dword(9));
  OpenAppKey();
  const StoreDump before = Dump();
  // The cases share one store and one `before`, so a case that changed something would make those
  // after it fail as well.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CString error;
    EXPECT_FALSE(ImportSettingsJson(WriteFile("bad.json", c.content), &appKey, TRUE, &error));
    EXPECT_NE(error.GetStdString().find(c.message), std::wstring::npos) << kv::os::WideToBytes(error.GetStdString());
    EXPECT_EQ(Dump(), before);
  }
}

// A file that passes every check but cannot be written whole (here the
// store's file cannot be replaced after a few of the changes) is taken back.
TEST_F(SettingsJsonTest, ImportThatFailsWhileWritingPutsTheOldSettingsBack) {
  FillKnownStore();
  // Not in the golden file, so it has to be back, or still there, through the store's own old
  // state.
  Set(L"COptions", L"UseVss", SettingValue::Dword(0));
  OpenAppKey();
  const StoreDump before = Dump();
  std::string other = ReadGolden();
  // Makes the file differ from the store. With equal values, a write that was not taken back would
  // go unseen in the dump.
  other.replace(other.find("32903"), 5, "32904");
  const CString path = WriteFile("in.json", other);
  kv::os::FaultScope faults;
  // The import deletes four subkeys of "Settings" first, then writes key by key.
  const int rule = kv::os::ArmFault({kv::os::FaultOp::Rename, 112, 7, 1, L"registry.txt", L""});
  CString error;
  EXPECT_FALSE(ImportSettingsJson(path, &appKey, TRUE, &error));
  // Shows that the armed fault caused the failure. It struck once, so the writes that restore the
  // old settings can succeed.
  EXPECT_EQ(kv::os::FaultsFired(rule), 1u);
  EXPECT_NE(error.GetStdString().find(L"konnte nicht erstellt werden (Fehler 112)"), std::wstring::npos)
      << kv::os::WideToBytes(error.GetStdString());
  EXPECT_EQ(Dump(), before);
}

TEST_F(SettingsJsonTest, ErrorTextsFollowTheLanguage) {
  OpenAppKey();
  // Language 1 is English. The same "{}" gives "keine der Gruppen" under language 0.
  ActivateLanguageResources(1);
  CString error;
  EXPECT_FALSE(ImportSettingsJson(WriteFile("a.json", "{}"), &appKey, TRUE, &error));
  EXPECT_NE(error.GetStdString().find(L"none of the groups"), std::wstring::npos);
  ActivateLanguageResources(0);
}

TEST_F(SettingsJsonTest, ImportConvertsValuesAndReplacesOnlyTheSettingsSubkeys) {
  // The starting state has one subkey that must go, one that must stay, an option, and a value
  // directly in "Settings" that the file does not name.
  Set(L"Settings\\Old", L"v", SettingValue::Dword(1));
  Set(L"Settings\\WindowPlacement", L"kept", SettingValue::Dword(2));
  Set(L"COptions", L"Sprache", SettingValue::Dword(1));
  Set(L"Settings", L"stays", SettingValue::Dword(5));
  OpenAppKey();
  // Starts with the UTF-8 byte order mark, which the import has to pass over. The type name is
  // spelled "Binary" once and "binary" once, and the hex digits are small letters here.
  const std::string json =
      "\xEF\xBB\xBF{\"panels\": {\"Settings\": {\"f\": 3.9, \"t\": true, \"m\": -1, \"e\": \"caf\\u00e9\","
      " \"h\": {\"type\": \"Binary\", \"value\": \"01ab\"}, \"z\": {\"type\": \"binary\", \"value\": \"\"}},"
      " \"Settings\\\\MFCToolBar-1\": {\"x\": 1}, \"Settings\\\\New\": {}},"
      " \"parameter\": {\"COptions\": {\"Sprache\": 0}}}";
  CString error;
  ASSERT_TRUE(ImportSettingsJson(WriteFile("a.json", json), &appKey, FALSE, &error))
      << kv::os::WideToBytes(error.GetStdString());
  // The fraction is cut off, not rounded: 3.9 becomes 3.
  EXPECT_EQ(Get(L"Settings", L"f"), SettingValue::Dword(3));
  EXPECT_EQ(Get(L"Settings", L"t"), SettingValue::Dword(1));
  // A negative number is stored as its 32-bit two's complement, so -1 becomes 4294967295.
  EXPECT_EQ(Get(L"Settings", L"m"), SettingValue::Dword(0xFFFFFFFFu));
  EXPECT_EQ(Get(L"Settings", L"e"), SettingValue::String(L"café"));
  EXPECT_EQ(Get(L"Settings", L"h"), SettingValue::Binary({0x01, 0xAB}));
  // An empty hex text is a valid binary value of no bytes, not an error.
  EXPECT_EQ(Get(L"Settings", L"z"), SettingValue::Binary({}));
  // Values directly in "Settings" are merged: what the file does not name stays.
  EXPECT_EQ(Get(L"Settings", L"stays"), SettingValue::Dword(5));
  // Subkeys are replaced as a whole, so one that the file lacks is deleted.
  EXPECT_FALSE(store->KeyExists(K(L"Settings\\Old")));
  // A toolbar key in the file is passed over without making the import fail.
  EXPECT_FALSE(store->KeyExists(K(L"Settings\\MFCToolBar-1")));
  // A subkey without values is still created.
  EXPECT_TRUE(store->KeyExists(K(L"Settings\\New")));
  // The window placement does not belong to the "panels" group, so replacing that group's subkeys
  // must spare it.
  EXPECT_EQ(Get(L"Settings\\WindowPlacement", L"kept"), SettingValue::Dword(2));
  // Without the parameter flag the options stay.
  EXPECT_EQ(Get(L"COptions", L"Sprache"), SettingValue::Dword(1));
}

TEST_F(SettingsJsonTest, FileSizeLimitIsSixteenMebibytes) {
  OpenAppKey();
  const std::string head = R"({"panels": {"Settings": {"a": 1}}})";
  // 16 << 20 is 16777216 bytes. The files are filled up with blanks after the closing brace, which
  // JSON allows, so that size is all that separates them.
  const size_t limit = size_t{16} << 20;
  CString error;
  EXPECT_TRUE(
      ImportSettingsJson(WriteFile("a.json", head + std::string(limit - head.size(), ' ')), &appKey, TRUE, &error))
      << kv::os::WideToBytes(error.GetStdString());
  EXPECT_EQ(Get(L"Settings", L"a"), SettingValue::Dword(1));
  // One byte more than the limit, with the same JSON at the front, is refused.
  EXPECT_FALSE(
      ImportSettingsJson(WriteFile("b.json", head + std::string(limit + 1 - head.size(), ' ')), &appKey, TRUE, &error));
  EXPECT_NE(error.GetStdString().find(L"ist leer oder zu groß"), std::wstring::npos);
}

TEST_F(SettingsJsonTest, MissingKeyOrUnwritableFileIsReported) {
  CString error;
  // The file is in order, so the null key is what gets reported.
  EXPECT_FALSE(ExportSettingsJson(WriteFile("x.json", "{}"), nullptr, &error));
  EXPECT_EQ(error, CString(L"Ungültiger Registry-Stammschlüssel."));
  EXPECT_FALSE(ImportSettingsJson(WriteFile("x.json", "{}"), nullptr, TRUE, &error));
  EXPECT_EQ(error, CString(L"Ungültiger Registry-Stammschlüssel."));

  OpenAppKey();
  // The folder does not exist, so one path serves for both failures: nothing can be created there
  // and nothing opened.
  const CString missing(kv::os::BytesToWide(dir.sub("no/such/folder/out.json")));
  EXPECT_FALSE(ExportSettingsJson(missing, &appKey, &error));
  EXPECT_NE(error.GetStdString().find(L"konnte nicht geschrieben werden"), std::wstring::npos);
  EXPECT_FALSE(ImportSettingsJson(missing, &appKey, TRUE, &error));
  EXPECT_NE(error.GetStdString().find(L"konnte nicht geöffnet werden"), std::wstring::npos);
}

TEST_F(SettingsJsonTest, ResetImportsTheShippedDefaultsAndSetsTheProjectFolder) {
  // Values that differ from the shipped defaults, so that the reset can be seen; 9000 has to
  // become 300.
  Set(L"COptions", L"UseVss", SettingValue::Dword(0));
  Set(L"COptions", L"AutomatischSpeichernNachSekunden", SettingValue::Dword(9000));
  Set(L"Settings\\Old", L"v", SettingValue::Dword(1));
  // The shipped defaults are looked for from the program directory, so it is set to the build's
  // folder, not that of the test program.
  SetProgramDirectory(CString(kv::os::BytesToWide(KV_BINARY_DIR)));
  ASSERT_TRUE(FileExists(FindDefaultSettingsFile())) << kv::os::WideToBytes(FindDefaultSettingsFile().GetStdString());
  CString error;
  ASSERT_TRUE(ResetSettingsToDefaults(&error)) << kv::os::WideToBytes(error.GetStdString());
  EXPECT_EQ(Get(L"COptions", L"UseVss"), SettingValue::Dword(1));
  EXPECT_EQ(Get(L"COptions", L"AutomatischSpeichernNachSekunden"), SettingValue::Dword(300));
  EXPECT_EQ(Get(L"MainFrame", L"ProjektTreeSizeX"), SettingValue::Dword(300));
  EXPECT_FALSE(store->KeyExists(K(L"Settings\\Old")));
  // This path depends on the temporary folder behind XDG_DOCUMENTS_DIR, so it cannot come from the
  // defaults file; the reset works it out and creates the folder.
  const std::string projects = dir.sub("Dokumente") + "/Kelvaro/Projekt";
  EXPECT_EQ(Get(L"COptions", L"Verzeichnis_Projekte"), SettingValue::String(kv::os::BytesToWide(projects)));
  EXPECT_TRUE(kvtest::Exists(projects));
}

TEST(SettingsJsonText, QuoteHexAndParse) {
  EXPECT_EQ(JsonQuote("a\"b\\c\b\t\n\f\r\x01\x1f é/"), "\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\\u001f é/\"");
  EXPECT_EQ(HexEncode({0x00, 0x01, 0xAB, 0xFF}), "0001ABFF");
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(HexDecode("0001abFF", bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x00, 0x01, 0xAB, 0xFF}));
  // Refused for a character that is no hex digit; the next one for an odd number of digits.
  EXPECT_FALSE(HexDecode("0G", bytes));
  EXPECT_FALSE(HexDecode("012", bytes));

  JsonValue root;
  ASSERT_TRUE(ParseJsonText(" {\"b\": [1, true, null], \"a\": 2, \"b\": 3} ", root));
  ASSERT_EQ(root.kind, JsonValue::kObject);
  // Members stay in the order of the text, repeats included: b, a, b. That leaves a repeated name
  // visible to the caller, although Find gives the first.
  ASSERT_EQ(root.members.size(), 3u);
  EXPECT_EQ(root.members[1].first, "a");
  // Duplicate names are kept; a lookup takes the first.
  ASSERT_NE(root.Find("b"), nullptr);
  EXPECT_EQ(root.Find("b")->kind, JsonValue::kArray);
  EXPECT_EQ(root.Find("b")->elements.size(), 3u);
  EXPECT_EQ(root.Find("a")->number, 2.0);
}

}  // namespace

namespace {

// The program in <tmp>/bin with its help pages; another user's page beside it.
class ImportedPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    kvtest::MakeDirs(tmp.sub("bin/help/de"));
    kvtest::WriteBytes(tmp.sub("bin/help/de/index.html"), "<html></html>");
    kvtest::MakeDirs(tmp.sub("evil"));
    kvtest::WriteBytes(tmp.sub("evil/help.html"), "<html></html>");
    // Lies inside the help folder by name but leads out of it, so comparing path texts alone would
    // accept it.
    ASSERT_EQ(::symlink(tmp.sub("evil/help.html").c_str(), tmp.sub("bin/help/de/out.html").c_str()), 0);
    SetProgramDirectory(CString(tmp.wsub(L"bin").c_str()));
  }
  // Runs even when an ASSERT in SetUp or in the test has failed, so the program directory never
  // stays set to this folder.
  void TearDown() override { SetProgramDirectory(CString()); }
  CString W(const std::string& path) const { return CString(kv::os::BytesToWide(path)); }
  kvtest::TempDir tmp;
};

}  // namespace

TEST_F(ImportedPaths, TheHelpStaysWithinTheProgramsOwnHelpPages) {
  // Relative values count from the program directory, here <tmp>/bin. So ../evil/help.html names a
  // page that exists and is refused for where it lies, not for being absent.
  struct Case {
    CString value;
    bool own;
  } cases[] = {
      {L"", true},
      {L"Hilfe.chm", true},  // names nothing: the program's help is shown
      {L"help", true},
      {L"help/de/index.html", true},
      {W(tmp.sub("bin/help/de/index.html")), true},
      {W(tmp.sub("evil/help.html")), false},
      {L"../evil/help.html", false},
      {L"help/de/out.html", false},  // a link out of the help
      {L"handbuch/start.html", false},
      {L"/etc/passwd", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsOwnHelpOption(c.value), c.own) << c.value;
}

// Judged as an ordinary user whose home is h/, and as root for a folder in
// the home that belongs to another user.
TEST_F(ImportedPaths, AFolderMustBeTheUsersOwnAndWritable) {
  kvtest::MakeDirs(tmp.sub("h/mine/Projekte"));
  kvtest::MakeDirs(tmp.sub("h/mine/readonly"));
  kvtest::WriteBytes(tmp.sub("h/mine/file.txt"), "x");
  // A link in the user's own folder; the answer has to depend on where it leads.
  ASSERT_EQ(::symlink("/etc", tmp.sub("h/mine/etc-link").c_str()), 0);
  kvtest::MakeDirs(tmp.sub("h/foreign"));
  // Stays set to the end of the test, so both the checks as root and those as an ordinary user
  // take h as the home.
  kvtest::EnvGuard home("HOME", tmp.sub("h"));
  // Someone else's folder inside the home: as root there is someone else.
  if (::geteuid() == 0) {
    // Only root may give a folder away, which is why this part is left out for an ordinary user.
    ASSERT_EQ(::chown(tmp.sub("h/foreign").c_str(), kvtest::kOtherUserId, kvtest::kOtherUserId), 0);
    EXPECT_FALSE(IsUsersOwnFolder(CString(kv::os::BytesToWide(tmp.sub("h/foreign")))));
    EXPECT_TRUE(IsUsersOwnFolder(CString(kv::os::BytesToWide(tmp.sub("h/mine")))));
  }
  // Permission bits do not hold root back, so a read-only folder can be judged only as an ordinary
  // user. The lambda returns the paths judged wrongly as text, and the expectation is made on that
  // text afterwards.
  const std::string failures = kvtest::RunUnprivileged(tmp.path(), [&] {
    ::chmod(tmp.sub("h/mine/readonly").c_str(), 0555);
    // A folder that does not exist yet is judged by the nearest one that does: h/mine/neu/tiefer
    // by h/mine, which is accepted, and readonly/neu by readonly, which is not. The chain of ".."
    // climbs out of the home, and at the root a further ".." stays there. The empty text is
    // accepted, while a relative path is not.
    struct Case {
      std::string value;
      bool own;
    } cases[] = {
        {"", true},
        {tmp.sub("h/mine"), true},
        {tmp.sub("h/mine/Projekte/"), true},
        {tmp.sub("h/mine/neu/tiefer"), true},  // made later, below the user's own folder
        {tmp.sub("h/mine/readonly"), false},
        {tmp.sub("h/mine/readonly/neu"), false},
        {tmp.sub("h/mine/file.txt"), false},
        {tmp.sub("h/mine/etc-link"), false},
        {tmp.sub("h/mine/../../../../../../etc"), false},
        {"/etc", false},
        {"/", false},
        {"Projekte", false},
    };
    std::string out;
    for (const Case& c : cases)
      if (IsUsersOwnFolder(CString(kv::os::BytesToWide(c.value))) != c.own) out += c.value + "; ";
    return out;
  });
  // An empty text means that each case was judged as expected; otherwise it names the paths that
  // were not.
  EXPECT_EQ(failures, "");
}
