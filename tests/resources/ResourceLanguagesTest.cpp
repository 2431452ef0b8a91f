// The German and the English resources carry the same resources with the
// same numbers, and the English ones read as English.
#include <gtest/gtest.h>

#include <cwctype>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ResourceTestSupport.h"
#include "resources/ActiveResourceModule.h"
#include "resources/ResourceModule.h"
#include "support/TempDir.h"

namespace {

using Texts = std::vector<std::pair<std::string, CString>>;

// Walks the tree depth first and builds the label from the positions, so the third item of the
// first popup ends in "/0/2". A separator adds no text but still uses up its position.
void CollectMenuTexts(const std::vector<MenuTemplateItem>& items, const std::string& where, Texts& out) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string label = where + "/" + std::to_string(i);
    if (items[i].kind != MenuItemKind::Separator) out.emplace_back(label, items[i].strText);
    CollectMenuTexts(items[i].items, label, out);
  }
}

// Every text a user can read, labelled by where it stands; both languages
// give the same labels in the same order when their structure agrees.
Texts CollectTexts(const CResourceModule& m) {
  Texts out;
  for (UINT id : m.GetStringIds()) out.emplace_back("string " + std::to_string(id), *m.FindString(id));
  for (UINT id : m.GetDialogIds()) {
    const DialogTemplate& d = *m.FindDialog(id);
    const std::string where = "dialog " + std::to_string(id);
    out.emplace_back(where + " caption", d.strCaption);
    for (std::size_t i = 0; i < d.controls.size(); ++i) {
      // The position keeps labels apart when several controls share one nID; the nID helps to find
      // the control in the source.
      out.emplace_back(where + " control #" + std::to_string(i) + " (" + std::to_string(d.controls[i].nID) + ")",
                       d.controls[i].strText);
    }
  }
  for (UINT id : m.GetMenuIds()) CollectMenuTexts(m.FindMenu(id)->items, "menu " + std::to_string(id), out);
  return out;
}

// Compares everything but the texts, level by level; empty item lists end the recursion. The
// ASSERT leaves only the current call, so a popup of another length does not stop its neighbours
// from being compared, and it keeps en[i] within range.
void ExpectSameMenuShape(const std::vector<MenuTemplateItem>& de, const std::vector<MenuTemplateItem>& en,
                         const std::string& where) {
  ASSERT_EQ(de.size(), en.size()) << where;
  for (std::size_t i = 0; i < de.size(); ++i) {
    const std::string label = where + "/" + std::to_string(i);
    EXPECT_EQ(de[i].kind, en[i].kind) << label;
    EXPECT_EQ(de[i].nCommandId, en[i].nCommandId) << label;
    EXPECT_EQ(de[i].nFlags, en[i].nFlags) << label;
    ExpectSameMenuShape(de[i].items, en[i].items, label);
  }
}

// Words that only a German text would hold.
const wchar_t* const kGermanWords[] = {
    L"und",         L"oder",          L"der",       L"die",          L"das",         L"den",           L"dem",
    L"des",         L"ein",           L"eine",      L"einen",        L"nicht",       L"mit",           L"ist",
    L"im",          L"beim",          L"zu",        L"von",          L"auf",         L"aus",           L"nach",
    L"wird",        L"werden",        L"kann",      L"Sie",          L"wirklich",    L"neuer",         L"neue",
    L"Eintrag",     L"Ordner",        L"Datei",     L"Dateien",      L"Projekt",     L"Speichern",     L"Abbrechen",
    L"Kopieren",    L"Einstellungen", L"Sprache",   L"Beschreibung", L"Zeit",        L"Bereit",        L"Eingabe",
    L"Wert",        L"Datum",         L"Notizen",   L"Kategorie",    L"Bezeichnung", L"Autor",         L"Umfang",
    L"Hinweis",     L"Intervall",     L"unbenannt", L"Datumsformat", L"Zeichen",     L"Fehlermeldung", L"Duplizieren",
    L"Unterordner", L"Sicherungen",   L"Versionen", L"automatisch",  L"Fenster",     L"sortieren",
};

std::vector<std::wstring> Words(const std::wstring& text) {
  std::vector<std::wstring> words;
  std::wstring word;
  // The added space ends the last word, which would otherwise be lost.
  for (wchar_t c : text + L" ") {
    if (std::iswalpha(c) || c > 0x7F) {
      word += static_cast<wchar_t>(std::towlower(c));
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

// Uses the same towlower as Words, so that table and text meet in the same form.
std::wstring Lower(const wchar_t* s) {
  std::wstring out;
  for (; *s; ++s) out += static_cast<wchar_t>(std::towlower(*s));
  return out;
}

// The German words of a text, or the umlauts and sharp s it holds; empty
// when it has none.
std::wstring GermanIn(const CString& text) {
  std::wstring found;
  for (wchar_t c : text.GetStdString()) {
    // These letters give German away by themselves, even in words the table lacks.
    if (std::wstring_view(L"\u00e4\u00f6\u00fc\u00c4\u00d6\u00dc\u00df").find(c) != std::wstring_view::npos) {
      found += c;
    }
  }
  std::set<std::wstring> german;
  for (const wchar_t* w : kGermanWords) german.insert(Lower(w));
  // Whole words are looked up, so "understand" is not taken for "und". "Neuer &Ordner" returns "
  // neuer ordner", which the failure message then shows.
  for (const std::wstring& w : Words(text.GetStdString())) {
    if (german.count(w)) found += L" " + w;
  }
  return found;
}

}  // namespace

TEST(ResourceLanguagesTest, BothLanguagesHoldTheSameResources) {
  auto german = GetGermanResourceModule();
  auto english = kvrestest::LoadEnglish();
  // EXPECT lets all four lists be compared in one run; the loops below then walk the German
  // numbers.
  EXPECT_EQ(english->GetStringIds(), german->GetStringIds());
  EXPECT_EQ(english->GetMenuIds(), german->GetMenuIds());
  EXPECT_EQ(english->GetAcceleratorIds(), german->GetAcceleratorIds());
  EXPECT_EQ(english->GetDialogIds(), german->GetDialogIds());

  for (UINT id : german->GetMenuIds()) {
    // Has to stop the test here, as the next line dereferences the result.
    ASSERT_NE(english->FindMenu(id), nullptr) << id;
    ExpectSameMenuShape(german->FindMenu(id)->items, english->FindMenu(id)->items, "menu " + std::to_string(id));
  }
  for (UINT id : german->GetAcceleratorIds()) {
    const AcceleratorTable* de = german->FindAccelerators(id);
    const AcceleratorTable* en = english->FindAccelerators(id);
    ASSERT_TRUE(de && en) << id;
    ASSERT_EQ(de->entries.size(), en->entries.size()) << id;
    for (std::size_t i = 0; i < de->entries.size(); ++i) {
      // Entries are compared by position, so the same keys in another order fail as well.
      EXPECT_EQ(de->entries[i].nKey, en->entries[i].nKey) << id << "/" << i;
      EXPECT_EQ(de->entries[i].nModifiers, en->entries[i].nModifiers) << id << "/" << i;
      EXPECT_EQ(de->entries[i].nCommandId, en->entries[i].nCommandId) << id << "/" << i;
    }
  }
  for (UINT id : german->GetDialogIds()) {
    const DialogTemplate* de = german->FindDialog(id);
    const DialogTemplate* en = english->FindDialog(id);
    ASSERT_TRUE(de && en) << id;
    EXPECT_EQ(de->nStyle, en->nStyle) << id;
    EXPECT_EQ(de->strFontName, en->strFontName) << id;
    EXPECT_EQ(de->nFontPointSize, en->nFontPointSize) << id;
    // The captions differ by language, so only their being empty is compared: a text on one side
    // alone is a gap.
    EXPECT_EQ(de->strCaption.IsEmpty(), en->strCaption.IsEmpty()) << id;
    ASSERT_EQ(de->controls.size(), en->controls.size()) << id;
    for (std::size_t i = 0; i < de->controls.size(); ++i) {
      const DialogControl& a = de->controls[i];
      const DialogControl& b = en->controls[i];
      EXPECT_EQ(a.nID, b.nID) << id << " #" << i;
      EXPECT_EQ(a.kind, b.kind) << id << " #" << i;
      EXPECT_EQ(a.nStyle, b.nStyle) << id << " #" << i;
      EXPECT_EQ(a.nImageId, b.nImageId) << id << " #" << i;
      // As with the captions, a control has a text in both languages or in neither.
      EXPECT_EQ(a.strText.IsEmpty(), b.strText.IsEmpty()) << id << " #" << i;
    }
  }
}

TEST(ResourceLanguagesTest, EnglishTextsAreEnglishAndGermanOnesTranslated) {
  // The texts are copied into the list, so it does not depend on the module after this line.
  const Texts de = CollectTexts(*GetGermanResourceModule());
  const Texts en = CollectTexts(*kvrestest::LoadEnglish());
  ASSERT_EQ(de.size(), en.size());
  // Texts that read the same in both languages.
  const std::set<std::wstring> same = {L"", L"Status:", L"OK", L"...", L"Kelvaro 1.1.0"};
  int translated = 0;
  for (std::size_t i = 0; i < de.size(); ++i) {
    // The texts are paired by position. After one shifted label every later pair would compare
    // unrelated texts, so the test stops.
    ASSERT_EQ(de[i].first, en[i].first);
    const std::wstring found = GermanIn(en[i].second);
    EXPECT_TRUE(found.empty()) << en[i].first << ": \"" << en[i].second << "\" holds German: " << CString(found);
    if (same.count(de[i].second.GetStdString())) {
      EXPECT_EQ(de[i].second, en[i].second) << de[i].first;
    } else {
      EXPECT_NE(de[i].second, en[i].second) << de[i].first << " is not translated: " << de[i].second;
      ++translated;
    }
  }
  // Keeps the test from passing when no texts were collected and the loop checked nothing.
  EXPECT_GT(translated, 0);
}

TEST(ResourceLanguagesTest, GermanWordCheckFindsGerman) {
  // The check itself: it must see what a forgotten translation looks like.
  EXPECT_FALSE(GermanIn(L"Neuer &Ordner").empty());
  // The table doesn't hold this word; the umlaut alone finds it.
  EXPECT_FALSE(GermanIn(L"&Einf\u00fcgen").empty());
  EXPECT_FALSE(GermanIn(L"Eintrag wirklich l\u00f6schen?").empty());
  // One German word among others is enough.
  EXPECT_FALSE(GermanIn(L"Kelvaro Projekt").empty());
  EXPECT_FALSE(GermanIn(L"Abbrechen").empty());
  EXPECT_TRUE(GermanIn(L"New &folder").empty());
  // "project" differs from the table's "Projekt" by one letter and must not match.
  EXPECT_TRUE(GermanIn(L"Entries in project: %d").empty());
}

TEST(ResourceLanguagesTest, EverySourceFileLoadsOnItsOwn) {
  // Each part of each language parses by itself, so a fault is reported with
  // the line of the file that holds it.
  for (const char* lang : {"de", "en"}) {
    for (const std::string& part : kvrestest::SourceParts(lang)) {
      // A fresh module for each part, so that nothing loaded from another part can help it.
      CResourceModule m;
      CString error;
      // EXPECT goes on to the remaining parts, so one run reports the faults of all of them.
      EXPECT_TRUE(m.LoadFromText(kvtest::ReadBytes(part), kvrestest::Wide(part), &error)) << error;
    }
  }
}
