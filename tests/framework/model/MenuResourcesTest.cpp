// The context menus as the model's menus receive them from the resources.
#include <gtest/gtest.h>

#include <string>

#include "FakeUi.h"
#include "ProjektTestSupport.h"
#include "framework/model/UiInterfaces.h"
#include "resources/ActiveResourceModule.h"

namespace {

// Both menus hold the same items: kinds, commands, flags and texts.
void ExpectSameMenu(const CMenu& a, const CMenu& b, const std::string& where) {
  ASSERT_EQ(a.GetMenuItemCount(), b.GetMenuItemCount()) << where;
  for (int i = 0; i < a.GetMenuItemCount(); ++i) {
    const UINT pos = static_cast<UINT>(i);
    const std::string label = where + "/" + std::to_string(i);
    EXPECT_EQ(a.GetMenuItemID(i), b.GetMenuItemID(i)) << label;
    EXPECT_EQ(a.GetMenuState(pos, MF_BYPOSITION), b.GetMenuState(pos, MF_BYPOSITION)) << label;
    EXPECT_EQ(a.GetMenuString(pos, MF_BYPOSITION), b.GetMenuString(pos, MF_BYPOSITION)) << label;
    ASSERT_EQ(a.GetSubMenu(i) != nullptr, b.GetSubMenu(i) != nullptr) << label;
    if (a.GetSubMenu(i)) ExpectSameMenu(*a.GetSubMenu(i), *b.GetSubMenu(i), label);
  }
}

class MenuResourcesTest : public ::testing::Test {
 protected:
  void TearDown() override { SetActiveResourceModule(nullptr); }
};

}  // namespace

TEST_F(MenuResourcesTest, ResourceMenusAreTheOnesTheEntriesExpect) {
  // The entry tests use a hand-written copy of the German menus; it must be
  // what the program really loads.
  for (UINT id : {IDR_MENU_PROJEKTROOT, IDR_MENU_ORDNER, IDR_MENU_EINTRAG}) {
    CMenu fromResources, expected;
    ASSERT_TRUE(LoadMenuFromResources(id, fromResources)) << id;
    ASSERT_TRUE(kvtest::LoadProjectMenu(id, expected)) << id;
    ExpectSameMenu(fromResources, expected, "menu " + std::to_string(id));
    ASSERT_NE(fromResources.GetSubMenu(0), nullptr) << id;  // the popup that is shown
  }
  CMenu none;
  EXPECT_FALSE(LoadMenuFromResources(4711, none));
}

TEST_F(MenuResourcesTest, LoadMenuFollowsTheLanguage) {
  kvtest::ScopedMenuLoader loader{&LoadMenuFromResources};
  CMenu menu;
  ASSERT_TRUE(menu.LoadMenu(IDR_MENU_EINTRAG));
  EXPECT_EQ(menu.GetMenuString(ID_EINTRAG_DUPLIZIEREN, MF_BYCOMMAND).GetStdString(), L"&Duplizieren");
  {
    kvtest::EnglishResources english;
    ASSERT_TRUE(menu.LoadMenu(IDR_MENU_EINTRAG));
    EXPECT_EQ(menu.GetMenuString(ID_EINTRAG_DUPLIZIEREN, MF_BYCOMMAND).GetStdString(), L"D&uplicate");
    EXPECT_EQ(menu.GetMenuString(ID_EINTRAG_LOESCHEN, MF_BYCOMMAND).GetStdString(), L"&Delete");
  }
  EXPECT_FALSE(menu.LoadMenu(4711));
  EXPECT_EQ(menu.GetMenuItemCount(), -1);  // a menu that failed to load does not exist
}
