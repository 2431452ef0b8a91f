// The bars before their windows exist (the main window fills them before it
// places them): nothing is laid out, nothing is hit, nothing is drawn.
#include <gtest/gtest.h>

#include "framework/ui/HeaderBar.h"
#include "framework/ui/NavigationColumn.h"
#include "resources/ActiveResourceModule.h"

TEST(ShellBarsWithoutWindow, NavigationHasNoRectanglesAndHitsNothing) {
  CTopdownNav nav;
  nav.m_labels = {L"Eins", L"Zwei", L"Drei"};
  nav.RecalcItemRects();
  EXPECT_TRUE(nav.GetItemRects().empty());
  EXPECT_EQ(nav.HitTest(CPoint(100, 150)), -1);
  EXPECT_FALSE(nav.Create(nullptr, 58113));
  EXPECT_FALSE(nav.IsWindow());
}

TEST(ShellBarsWithoutWindow, HeaderKeepsItsItemsUnplacedAndTheLightLook) {
  SetActiveResourceModule(nullptr);
  CTopdownHeader header;
  header.RebuildItems();
  ASSERT_EQ(header.GetItems().size(), 5u);
  for (const auto& item : header.GetItems()) EXPECT_TRUE(item.rect.IsRectNull());
  EXPECT_EQ(header.HitTest(CPoint(0, 0)), -1);
  header.SetTitle(L"Projekt");
  EXPECT_EQ(header.GetTitle(), CString(L"Projekt"));
  EXPECT_TRUE(header.GetShownTitle().IsEmpty());
  EXPECT_EQ(header.GetCurrentLook(), 32901u);
  header.SetLookGetter([] { return 32904u; });
  EXPECT_EQ(header.GetCurrentLook(), 32904u);
  // Without a window a click on an item goes nowhere and asks no menu.
  bool asked = false;
  header.SetMenuTracker([&](const CMenu&, int, const CPoint&) -> UINT {
    asked = true;
    return 0;
  });
  header.ActivateItem(0);
  header.ActivateItem(2);
  header.ActivateItem(7);
  EXPECT_FALSE(asked);
}
