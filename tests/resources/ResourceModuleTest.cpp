#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ResourceTestSupport.h"
#include "platform/os/Encoding.h"
#include "resources/ActiveResourceModule.h"
#include "resources/ResourceModule.h"
#include "support/TempDir.h"

namespace {

using kvrestest::kEnglishBuilt;
using kvrestest::LoadEnglish;
using kvrestest::Wide;

const std::string kGermanSource = std::string(KV_SOURCE_DIR) + "/resources/strings.de.txt";

// Every test leaves the German module active, as the program starts.
class ResourceTest : public ::testing::Test {
 protected:
  void SetUp() override { SetActiveResourceModule(nullptr); }
  void TearDown() override { SetActiveResourceModule(nullptr); }
};

// The conversions ("%d", "%s") in order, and the numbered placeholders ("%1")
// sorted: a translation may reorder the latter but must keep both.
std::pair<std::vector<std::wstring>, std::vector<std::wstring>> Placeholders(const CString& text) {
  std::vector<std::wstring> conversions, numbered;
  const std::wstring& s = text.GetStdString();
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != L'%') continue;
    if (s[i + 1] == L'%') {
      ++i;
    } else if (s[i + 1] >= L'1' && s[i + 1] <= L'9') {
      numbered.push_back(s.substr(i, 2));
    } else {
      std::size_t j = i + 1;
      while (j < s.size() && std::wstring_view(L"-+ #0123456789.*hlLzjtIw").find(s[j]) != std::wstring_view::npos) ++j;
      conversions.push_back(s.substr(i, j + 1 - i));
      i = j;
    }
  }
  std::sort(numbered.begin(), numbered.end());
  return {conversions, numbered};
}

}  // namespace

TEST_F(ResourceTest, BuiltInGermanTableHoldsTheProgramTexts) {
  auto german = GetGermanResourceModule();
  ASSERT_TRUE(german);
  struct Case {
    UINT id;
    const wchar_t* text;
  } cases[] = {
      {100, L"OLE-Initialisierung fehlgeschlagen."},
      {129, L"Kelvaro\nProjekt\nKelvaro\nProjektdateien (*.kvlprj)\n.kvlprj\nKelvaro.Project\nKelvaro Projekt"},
      {5008, L"Neuer Ordner"},
      {5009, L"Neuer Eintrag"},
      {19017, L"Eingabe mit maximal %d Zeichen"},
      {19018, L"Ung\u00fcltiges Datum"},
      {19019, L"Eingabe erforderlich"},
      {19020, L"Der Wert muss zwischen %1 und %2 liegen."},
      {19021, L"Mindestens einen Wert von %1 eingeben."},
      {19023, L"Wert au\u00dferhalb von Bereich %1-%2"},
      {19049, L"Eintrag kann nicht gel\u00f6scht werden"},
      {19050, L"Eintrag wirklich l\u00f6schen?"},
      {19058, L"unbenannt"},
      {19059, L"\u00c4nderungen in %s speichern?"},
      {19077, L"Datumsformat"},
      {19090, L"Sa"},
      {19091, L"So"},
      {19092, L"Mo"},
      {19093, L"Di"},
      {19094, L"Mi"},
      {19095, L"Do"},
      {19096, L"Fr"},
  };
  for (const auto& c : cases) {
    const CString* text = german->FindString(c.id);
    ASSERT_NE(text, nullptr) << "missing " << c.id;
    EXPECT_EQ(text->GetStdString(), c.text) << "string " << c.id;
    EXPECT_EQ(LoadResString(c.id).GetStdString(), c.text) << "string " << c.id;
  }
  // The built-in table is exactly the source file, parsed.
  CResourceModule fromSource;
  CString error;
  ASSERT_TRUE(fromSource.LoadFromFile(Wide(kGermanSource), &error)) << error;
  EXPECT_EQ(fromSource.GetStringIds(), german->GetStringIds());
  for (UINT id : german->GetStringIds()) EXPECT_EQ(*fromSource.FindString(id), *german->FindString(id)) << id;
  EXPECT_TRUE(IsGermanUI());
}

TEST_F(ResourceTest, EnglishModuleMatchesTheGermanIdsAndPlaceholders) {
  auto english = LoadEnglish();
  auto german = GetGermanResourceModule();
  EXPECT_EQ(english->GetStringIds(), german->GetStringIds());
  EXPECT_GT(english->GetStringCount(), 0);
  for (UINT id : german->GetStringIds()) {
    const CString* de = german->FindString(id);
    const CString* en = english->FindString(id);
    ASSERT_TRUE(de && en) << id;
    EXPECT_FALSE(en->IsEmpty()) << id;
    EXPECT_EQ(Placeholders(*de), Placeholders(*en)) << "string " << id << ": " << *de << " / " << *en;
  }
  ASSERT_NE(english->FindString(19077), nullptr);
  EXPECT_NE(english->FindString(19077)->GetStdString(), L"Datumsformat");
  // The module beside the program is the English sources, joined at build time.
  std::string joined;
  for (const std::string& part : kvrestest::SourceParts("en")) joined += kvtest::ReadBytes(part);
  EXPECT_EQ(kvtest::ReadBytes(kEnglishBuilt), joined);
}

TEST_F(ResourceTest, ParsesEscapesCommentsAndLineEnds) {
  CResourceModule m;
  CString error;
  const std::string text =
      "\xEF\xBB\xBF# comment\r\n"
      "   # indented comment\n"
      "\n"
      "  \t \n"
      "1\tTab\\there\\nnext \\\\ end \n"
      "2\t\r\n"
      "3\traw\ttab\n"
      "00004\tleading zeros\n"
      "65535\tgr\xC3\xBCn";
  ASSERT_TRUE(m.LoadFromText(text, L"t", &error)) << error;
  EXPECT_EQ(m.GetStringIds(), (std::vector<UINT>{1, 2, 3, 4, 65535}));
  EXPECT_EQ(m.FindString(1)->GetStdString(), L"Tab\there\nnext \\ end ");
  EXPECT_EQ(m.FindString(2)->GetStdString(), L"");
  EXPECT_EQ(m.FindString(3)->GetStdString(), L"raw\ttab");
  EXPECT_EQ(m.FindString(65535)->GetStdString(), L"gr\u00fcn");
  CString out;
  EXPECT_FALSE(m.LookupString(5, out));
  EXPECT_TRUE(m.LookupString(4, out));
  EXPECT_EQ(out.GetStdString(), L"leading zeros");
}

TEST_F(ResourceTest, MalformedTextFailsWholeAndNamesTheLine) {
  struct Case {
    std::string text;
    const wchar_t* expect;  // part of the message
  } cases[] = {
      {"1\tok\n100 no tab\n", L"Zeile 2:"},
      {"1\tok\n\n100\n", L"Zeile 3:"},
      {"0\tzero\n", L"Zeile 1:"},
      {"65536\ttoo big\n", L"Zeile 1:"},
      {"123456\tsix digits\n", L"Zeile 1:"},
      {"abc\tnot a number\n", L"Zeile 1:"},
      {" 1\tindented\n", L"Zeile 1:"},
      {"1\ta\n# c\n1\tb\n", L"Zeile 1"},  // the duplicate names the first line too
      {"1\tbad \\x escape\n", L"Zeile 1:"},
      {"1\tends in \\\n", L"Zeile 1:"},
      {"1\tnot utf-8 \xFF\n", L"UTF-8"},
      {"1\tcontrol \x01 char\n", L"Zeile 1:"},
      {"1\tnul " + std::string(1, '\0') + "\n", L"Zeile 1:"},
      {"1\t" + std::string(CResourceModule::kMaxLineBytes, 'x') + "\n", L"Zeile 1:"},
      {std::string(CResourceModule::kMaxLines + 1, '\n'), L"Zeilen"},
      {std::string(CResourceModule::kMaxFileBytes + 1, '#'), L"Bytes"},
  };
  for (const auto& c : cases) {
    CResourceModule m;
    CString error;
    ASSERT_TRUE(m.LoadFromText("7\tbefore\n", L"src.txt", &error));
    EXPECT_FALSE(m.LoadFromText(c.text, L"src.txt", &error)) << c.text.substr(0, 40);
    EXPECT_NE(error.Find(c.expect), -1) << error;
    EXPECT_EQ(error.Find(L"src.txt"), 0) << error;
    // Nothing half-loaded: the previous table is untouched.
    EXPECT_EQ(m.GetStringIds(), (std::vector<UINT>{7}));
  }
  // The message follows the active language, and a missing message is fine.
  SetActiveResourceModule(LoadEnglish());
  CResourceModule m;
  CString error;
  EXPECT_FALSE(m.LoadFromText("1\tok\n2 x\n", L"src.txt", &error));
  EXPECT_NE(error.Find(L"line 2:"), -1) << error;
  EXPECT_FALSE(m.LoadFromText("x", L"src.txt", nullptr));
}

TEST_F(ResourceTest, LoadsFilesAndRefusesWhatIsNoTable) {
  kvtest::TempDir dir;
  kvtest::WriteBytes(dir.sub("ok.res"), "5\tf\xC3\xBCnf\n");
  CResourceModule m;
  CString error;
  ASSERT_TRUE(m.LoadFromFile(dir.wsub(L"ok.res"), &error)) << error;
  EXPECT_EQ(m.FindString(5)->GetStdString(), L"f\u00fcnf");

  EXPECT_FALSE(m.LoadFromFile(dir.wsub(L"missing.res"), &error));
  EXPECT_NE(error.Find(L"missing.res"), -1) << error;

  EXPECT_FALSE(m.LoadFromFile(dir.wpath(), &error));  // a folder

  // A FIFO is refused at once instead of blocking the start.
  ASSERT_EQ(::mkfifo(dir.sub("fifo.res").c_str(), 0600), 0);
  EXPECT_FALSE(m.LoadFromFile(dir.wsub(L"fifo.res"), &error));

  kvtest::WriteBytes(dir.sub("big.res"), std::string(CResourceModule::kMaxFileBytes + 1, '#'));
  EXPECT_FALSE(m.LoadFromFile(dir.wsub(L"big.res"), &error));
  EXPECT_NE(error.Find(L"Bytes"), -1) << error;

  EXPECT_EQ(m.GetStringIds(), (std::vector<UINT>{5}));
}

TEST_F(ResourceTest, SwitchingModulesChangesLookupsAndLanguage) {
  EXPECT_TRUE(IsGermanUI());
  EXPECT_EQ(LoadResString(19058).GetStdString(), L"unbenannt");

  CString error;
  ASSERT_TRUE(ActivateResourceModuleFile(Wide(kEnglishBuilt), &error)) << error;
  EXPECT_FALSE(IsGermanUI());
  EXPECT_EQ(LoadResString(19077).GetStdString(), L"Date format");
  EXPECT_NE(LoadResString(19058).GetStdString(), L"unbenannt");
  EXPECT_TRUE(LoadResString(65000).IsEmpty());

  // A module that cannot be loaded leaves the German one active.
  EXPECT_FALSE(ActivateResourceModuleFile(L"/nonexistent/english.res", &error));
  EXPECT_TRUE(IsGermanUI());
  EXPECT_EQ(GetActiveResourceModule(), GetGermanResourceModule());

  // Only the exact marker text counts as German; a module without it is not.
  auto module = std::make_shared<CResourceModule>();
  ASSERT_TRUE(module->LoadFromText("19077\tdatumsformat\n", L"t", nullptr));
  SetActiveResourceModule(module);
  EXPECT_FALSE(IsGermanUI());
  auto empty = std::make_shared<CResourceModule>();
  ASSERT_TRUE(empty->LoadFromText("1\tx\n", L"t", nullptr));
  SetActiveResourceModule(empty);
  EXPECT_FALSE(IsGermanUI());
  EXPECT_TRUE(LoadResString(19058).IsEmpty());

  SetActiveResourceModule(nullptr);
  EXPECT_TRUE(IsGermanUI());
}

TEST_F(ResourceTest, LookupsStaySoundWhileAnotherThreadSwitches) {
  auto english = LoadEnglish();
  const std::wstring de = L"unbenannt";
  const std::wstring en = english->FindString(19058)->GetStdString();
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const std::wstring got = LoadResString(19058).GetStdString();
        if (got != de && got != en) ++bad;
        (void)IsGermanUI();
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    // A fresh module each time, so that a released one would be noticed.
    auto m = std::make_shared<CResourceModule>(*english);
    SetActiveResourceModule(i % 2 ? nullptr : std::shared_ptr<const CResourceModule>(std::move(m)));
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
}
