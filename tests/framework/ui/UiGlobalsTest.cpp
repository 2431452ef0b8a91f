/*
 * Checks values shared by the whole process: the ids of named window messages, an interface id
 * counter, colours, the font zoom and the remembered width of the tree pane. Tests in one process
 * see the same globals, so the test that changes the width puts the old value back.
 */
#include "framework/ui/UiGlobals.h"

#include <gtest/gtest.h>

#include "framework/model/UiInterfaces.h"

TEST(UiGlobals, CommandsAreRegisteredUnderTheirExactNames) {
  const std::pair<UINT, const wchar_t*> names[] = {
      {WM_TANNFELD_MODIFIED, L"TANNFELDMODIFIED"},
      {WM_TANNFELD_PLUSPRESSED, L"TANNFELDPLUSPRESSED"},
      {WM_TANNFELD_DOCUMENTCHANGED, L"TANNFELDDOCUMENTCHANGED"},
      {WM_TANNFELD_MARKEDTREEENTRYCHANGED, L"TANNFELDMARKEDTREEENTRYCHANGED"},
      {WM_TANNFELD_RETURNPRESSED, L"TANNFELDReturnPressed"},
      {WM_TANNFELD_SPACEPRESSED, L"TANNFELDSpacePressed"},
      {WM_TANNFELD_CTRLSPACEPRESSED, L"TANNFELDCtrlSpacePressed"},
      {WM_TANNFELD_DELETEPRESSED, L"TANNFELDDeletePressed"},
      {WM_TANNFELD_SCROLLLEFT, L"TANNFELDScrollLeft"}};
  for (auto [id, name] : names) {
    // Registered messages lie in 0xC000..0xFFFF; a failed registration would give 0 and be caught
    // here.
    EXPECT_GE(id, 0xC000u) << CString(name).GetString();
    EXPECT_EQ(GetRegisteredName(id), CString(name));
    EXPECT_EQ(RegisterWindowMessageW(name), id) << "a name gives one id";
  }
  // Mixed case counts: the upper-case form is another name.
  EXPECT_NE(RegisterWindowMessageW(L"TANNFELDRETURNPRESSED"), WM_TANNFELD_RETURNPRESSED);
}

TEST(UiGlobals, SharedValuesStartAsDesigned) {
  EXPECT_EQ(g_nISignalHandlerId, 1);
  // The id 1 is already taken by g_nISignalHandlerId, so a newly registered one must be higher.
  EXPECT_GT(RegisterInterfaceId(), 1);
  EXPECT_EQ(g_clrBlack, RGB(0, 0, 0));
  EXPECT_EQ(g_clrWhite, RGB(255, 255, 255));
  EXPECT_DOUBLE_EQ(g_dControlFontZoom, 1.0);
}

TEST(UiGlobals, TreePaneWidthFollowsOnlyPositiveWidths) {
  const int before = g_nTreePaneWidth;
  // Zero and negative widths are ignored, so the last usable width survives.
  NoteTreePaneWidth(0);
  EXPECT_EQ(g_nTreePaneWidth, before);
  NoteTreePaneWidth(-5);
  EXPECT_EQ(g_nTreePaneWidth, before);
  NoteTreePaneWidth(240);
  EXPECT_EQ(g_nTreePaneWidth, 240);
  g_nTreePaneWidth = before;
}
