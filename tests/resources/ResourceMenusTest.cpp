// The program's menus and accelerator table as the built-in German resources
// and the English module hold them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ResourceTestSupport.h"
#include "resources/ActiveResourceModule.h"
#include "resources/ResourceIds.h"
#include "resources/ResourceModule.h"

namespace {

// One expected item of a context menu's popup; id 0 is a separator.
struct Item {
  UINT id;
  // Null for a separator; ExpectMenu moves on before it would compare the text.
  const wchar_t* text;
};

struct ExpectedMenu {
  UINT id;
  const wchar_t* popup;
  // In the order of the menu, separators included, since ExpectMenu compares by position.
  std::vector<Item> items;
};

// An ASSERT in here leaves only this function, so the caller's loop still checks the other menus.
// The trace adds the menu's number to each failure.
void ExpectMenu(const CResourceModule& module, const ExpectedMenu& expected) {
  SCOPED_TRACE(testing::Message() << "menu " << expected.id);
  const MenuTemplate* menu = module.FindMenu(expected.id);
  ASSERT_NE(menu, nullptr);
  // A context menu is one popup; the program shows that popup.
  ASSERT_EQ(menu->items.size(), 1u);
  const MenuTemplateItem& popup = menu->items[0];
  EXPECT_EQ(popup.kind, MenuItemKind::Popup);
  EXPECT_EQ(popup.strText.GetStdString(), expected.popup);
  // Equal lengths are needed before the loop, which uses one index for both lists.
  ASSERT_EQ(popup.items.size(), expected.items.size());
  for (std::size_t i = 0; i < expected.items.size(); ++i) {
    const MenuTemplateItem& got = popup.items[i];
    const Item& want = expected.items[i];
    // For a separator only the kind is compared; its command, text and flags don't matter here.
    if (want.id == 0) {
      EXPECT_EQ(got.kind, MenuItemKind::Separator) << i;
      continue;
    }
    EXPECT_EQ(got.kind, MenuItemKind::Command) << i;
    EXPECT_EQ(got.nCommandId, want.id) << i;
    // The ampersand is part of the comparison, so moving a shortcut letter fails even when the
    // words stay the same.
    EXPECT_EQ(got.strText.GetStdString(), want.text) << i;
    EXPECT_EQ(got.nFlags, 0u) << i;  // enabled: the entries' update handlers decide
  }
}

}  // namespace

// Every command number is checked together with its text, so two entries that swapped their
// commands would be noticed although all the texts are still there.
TEST(ResourceMenusTest, GermanContextMenusHoldTheEntriesCommands) {
  auto german = GetGermanResourceModule();
  const ExpectedMenu menus[] = {
      {IDR_MENU_PROJEKTROOT,
       L"ProjektRoot",
       {{ID_PROJEKTROOT_NEUER_ORDNER, L"Neuer &Ordner"},
        {ID_PROJEKTROOT_NEUER_EINTRAG, L"Neuer &Eintrag"},
        {0, nullptr},
        {ID_PROJEKTROOT_KOPIEREN, L"&Kopieren"},
        {ID_PROJEKTROOT_EINFUEGEN, L"&Einf\u00fcgen"}}},
      {IDR_MENU_ORDNER,
       L"Ordner",
       {{ID_ORDNER_NEUER_UNTERORDNER, L"Neuer &Unterordner"},
        {ID_ORDNER_NEUER_EINTRAG, L"Neuer &Eintrag"},
        {0, nullptr},
        {ID_ORDNER_KOPIEREN, L"&Kopieren"},
        {ID_ORDNER_EINFUEGEN, L"&Einf\u00fcgen"},
        {ID_ORDNER_LOESCHEN, L"&L\u00f6schen"}}},
      {IDR_MENU_EINTRAG,
       L"Eintrag",
       {{ID_EINTRAG_KOPIEREN, L"&Kopieren"},
        {ID_EINTRAG_DUPLIZIEREN, L"&Duplizieren"},
        {0, nullptr},
        {ID_EINTRAG_LOESCHEN, L"&L\u00f6schen"}}},
  };
  for (const ExpectedMenu& m : menus) ExpectMenu(*german, m);
  // Catches a menu that was added without an entry in the table above, and a change of order.
  EXPECT_EQ(german->GetMenuIds(), (std::vector<UINT>{IDR_MENU_PROJEKTROOT, IDR_MENU_ORDNER, IDR_MENU_EINTRAG}));
}

// The command numbers are those of the German test; only the texts differ. In the entry's menu
// "D&uplicate" takes the u because "&Delete" already uses the D, so the two keep separate letters.
TEST(ResourceMenusTest, EnglishContextMenusReadAsEnglish) {
  auto english = kvrestest::LoadEnglish();
  const ExpectedMenu menus[] = {
      {IDR_MENU_PROJEKTROOT,
       L"ProjectRoot",
       {{ID_PROJEKTROOT_NEUER_ORDNER, L"New &folder"},
        {ID_PROJEKTROOT_NEUER_EINTRAG, L"New &entry"},
        {0, nullptr},
        {ID_PROJEKTROOT_KOPIEREN, L"&Copy"},
        {ID_PROJEKTROOT_EINFUEGEN, L"&Paste"}}},
      {IDR_MENU_ORDNER,
       L"Folder",
       {{ID_ORDNER_NEUER_UNTERORDNER, L"New &subfolder"},
        {ID_ORDNER_NEUER_EINTRAG, L"New &entry"},
        {0, nullptr},
        {ID_ORDNER_KOPIEREN, L"&Copy"},
        {ID_ORDNER_EINFUEGEN, L"&Paste"},
        {ID_ORDNER_LOESCHEN, L"&Delete"}}},
      {IDR_MENU_EINTRAG,
       L"Entry",
       {{ID_EINTRAG_KOPIEREN, L"&Copy"},
        {ID_EINTRAG_DUPLIZIEREN, L"D&uplicate"},
        {0, nullptr},
        {ID_EINTRAG_LOESCHEN, L"&Delete"}}},
  };
  for (const ExpectedMenu& m : menus) ExpectMenu(*english, m);
}

TEST(ResourceMenusTest, MainFrameKeysAreTheSameInBothLanguages) {
  struct Key {
    BYTE modifiers;
    // Letters are given as upper-case character codes. Function keys are counted on from
    // ResKey::F1, so F1 + 4 is the fifth of them.
    UINT key;
    UINT command;
  } expected[] = {
      {kAccelCtrl, 'N', ID_PROJEKT_NEU},
      {kAccelCtrl, 'O', ID_PROJEKT_OEFFNEN},
      {kAccelCtrl, 'S', ID_PROJEKT_SPEICHERN},
      {kAccelCtrl, 'Q', ID_APP_EXIT},
      {0, ResKey::F1, ID_HILFE},
      {0, ResKey::F1 + 4, ID_ANSICHT_AKTUALISIEREN},  // F5
  };
  // Both modules are held against the one list above, so a key changed in one language alone
  // fails.
  for (const auto& module : {GetGermanResourceModule(), kvrestest::LoadEnglish()}) {
    // The main frame's table must be the only one in the module.
    EXPECT_EQ(module->GetAcceleratorIds(), (std::vector<UINT>{IDR_MAINFRAME}));
    const AcceleratorTable* table = module->FindAccelerators(IDR_MAINFRAME);
    ASSERT_NE(table, nullptr);
    // Stops before the loop if a key was added or dropped, since table->entries is indexed by the
    // length of the expected list.
    ASSERT_EQ(table->entries.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
      // The modifiers are compared exactly: a Shift added to Ctrl+N would fail, and so would a
      // Ctrl on F1, which is expected with 0.
      EXPECT_EQ(table->entries[i].nModifiers, expected[i].modifiers) << i;
      EXPECT_EQ(table->entries[i].nKey, expected[i].key) << i;
      EXPECT_EQ(table->entries[i].nCommandId, expected[i].command) << i;
    }
  }
}
