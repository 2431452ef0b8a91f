// The user-interface seams of the model: menus, command states, clipboard
// data, registered ids and message boxes without a user interface.
#include <gtest/gtest.h>

#include "FakeUi.h"
#include "framework/model/UiInterfaces.h"

TEST(RegisteredIds, OneNameOneIdSharedByMessagesAndFormats) {
  const UINT a = RegisterWindowMessageW(L"KV_TEST_NAME_A");
  const UINT b = RegisterClipboardFormatW(L"KV_TEST_NAME_B");
  // Registered ids start at 0xC000, which keeps them apart from the predefined formats and
  // messages.
  EXPECT_GE(a, 0xC000u);
  EXPECT_NE(a, b);
  // Both functions draw from one table: the name registered as a message gives the same id when
  // asked for as a format.
  EXPECT_EQ(RegisterClipboardFormatW(L"KV_TEST_NAME_A"), a);
  EXPECT_EQ(GetRegisteredName(b), CString(L"KV_TEST_NAME_B"));
  // CF_TEXT is a predefined format and was never registered, so it has no name here.
  EXPECT_TRUE(GetRegisteredName(CF_TEXT).IsEmpty());
  // 0 is the failure value, given for an empty name and for null alike.
  EXPECT_EQ(RegisterWindowMessageW(L""), 0u);
  EXPECT_EQ(RegisterWindowMessageW(nullptr), 0u);
}

TEST(Menu, LoadThroughTheLoaderEnableAndCheckByCommandInPopups) {
  CMenu menu;
  EXPECT_FALSE(menu.LoadMenu(3103));  // no loader
  EXPECT_EQ(menu.GetSafeHmenu(), nullptr);
  // The loader fills the menu by code in place of a resource and says FALSE for any id but 3103,
  // which makes LoadMenu fail in the same way as an unknown resource.
  kvtest::ScopedMenuLoader loader([](UINT id, CMenu& m) {
    if (id != 3103) return FALSE;
    CMenu* popup = m.AppendPopup(L"Eintrag");
    popup->AppendMenu(MF_STRING, 32020, L"&Kopieren");
    popup->AppendMenu(MF_STRING | MF_GRAYED, 32022, L"&Duplizieren");
    popup->AppendMenu(MF_SEPARATOR);
    popup->AppendMenu(MF_STRING, 32021, L"&Löschen");
    return TRUE;
  });
  EXPECT_FALSE(menu.LoadMenu(1));
  ASSERT_TRUE(menu.LoadMenu(3103));
  EXPECT_NE(menu.GetSafeHmenu(), nullptr);
  ASSERT_EQ(menu.GetMenuItemCount(), 1);
  // A popup has no command of its own and reports -1, while the separator further down reports 0.
  EXPECT_EQ(menu.GetMenuItemID(0), static_cast<UINT>(-1));
  CMenu* popup = menu.GetSubMenu(0);
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->GetMenuItemCount(), 4);
  EXPECT_EQ(popup->GetMenuItemID(2), 0u);
  EXPECT_EQ(popup->GetMenuItemID(3), 32021u);
  // Command 32021 stands only in the popup, so a search by command must go down into submenus.
  EXPECT_EQ(menu.GetMenuString(32021, MF_BYCOMMAND), CString(L"&Löschen"));

  // The return value is the state before the call: 32022 was loaded grayed and gives MF_GRAYED,
  // 32021 was enabled and gives 0. An unknown command needs its own value to be told from both.
  EXPECT_EQ(menu.EnableMenuItem(32022, MF_BYCOMMAND | MF_ENABLED), MF_GRAYED);
  EXPECT_EQ(menu.GetMenuState(32022, MF_BYCOMMAND) & MF_GRAYED, 0u);
  EXPECT_EQ(menu.EnableMenuItem(32021, MF_BYCOMMAND | MF_GRAYED), 0u);
  EXPECT_EQ(menu.GetMenuState(32021, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
  EXPECT_EQ(menu.EnableMenuItem(99999, MF_GRAYED), kMenuItemNotFound);
  EXPECT_EQ(menu.CheckMenuItem(32020, MF_CHECKED), 0u);
  EXPECT_EQ(menu.GetMenuState(32020, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);

  // Reloading starts from the resource again.
  CMenu copy(menu);
  // The copy was made before this reload and keeps its grayed item, so a copy shares no item
  // states with its source.
  ASSERT_TRUE(menu.LoadMenu(3103));
  EXPECT_EQ(menu.GetMenuState(32021, MF_BYCOMMAND) & MF_GRAYED, 0u);
  EXPECT_EQ(copy.GetMenuState(32021, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
  EXPECT_TRUE(menu.DestroyMenu());
  // A destroyed menu answers -1, which differs from the 0 of an empty one.
  EXPECT_EQ(menu.GetMenuItemCount(), -1);
}

TEST(CmdUI, RecordsWhatTheHandlerSets) {
  CCmdUI cmd(32001);
  // -1 stands for untouched, so a caller can tell a handler that disabled the command (0) from one
  // that did nothing.
  EXPECT_EQ(cmd.m_nEnabled, -1);
  cmd.Enable(FALSE);
  cmd.SetCheck();
  EXPECT_EQ(cmd.m_nEnabled, 0);
  EXPECT_EQ(cmd.m_nChecked, 1);
}

TEST(ClipboardData, Utf16BlocksRoundTripAndStopAtTheZero) {
  // The emoji lies above U+FFFF and needs two UTF-16 units, so the round trip also covers
  // surrogate pairs.
  const CString text(L"Grüße \U0001F600 <x/>");
  const std::vector<BYTE> block = TextToUtf16Block(text);
  EXPECT_EQ(Utf16BlockToText(block), text);
  std::vector<BYTE> withTail = block;
  // The two bytes form one more UTF-16 unit, a Z behind the terminating zero, which must not reach
  // the text.
  withTail.push_back('Z');
  withTail.push_back(0);
  EXPECT_EQ(Utf16BlockToText(withTail), text);
  EXPECT_TRUE(Utf16BlockToText({}).IsEmpty());
  EXPECT_TRUE(Utf16BlockToText({0x41}).IsEmpty());  // an odd byte alone is no character
}

TEST(ClipboardData, SourceToClipboardAndBackWithFallbacks) {
  const UINT format = RegisterClipboardFormatW(L"KV_TEST_PRIVATE");
  COleDataSource source;
  // The source keeps its data when SetClipboard fails; the same object is offered again once a
  // clipboard exists.
  source.CacheGlobalData(format, TextToUtf16Block(L"privat"));
  EXPECT_FALSE(source.SetClipboard());  // no clipboard service
  COleDataObject none;
  EXPECT_FALSE(none.AttachClipboard());

  kvtest::FakeClipboard clipboard;
  ASSERT_TRUE(source.SetClipboard());
  COleDataObject data;
  ASSERT_TRUE(data.AttachClipboard());
  EXPECT_TRUE(data.IsDataAvailable(format));
  EXPECT_FALSE(data.IsDataAvailable(CF_UNICODETEXT));
  CString text;
  ASSERT_TRUE(data.GetTextWithFallback(format, text));
  EXPECT_EQ(text, CString(L"privat"));

  // Plain text only: the private format is missing, the fallbacks answer.
  ASSERT_TRUE(SetClipboardText(L"nur Text ä"));
  // The data object is attached again after the clipboard has changed, and now no longer offers
  // the private format.
  ASSERT_TRUE(data.AttachClipboard());
  EXPECT_FALSE(data.IsDataAvailable(format));
  ASSERT_TRUE(data.GetTextWithFallback(format, text));
  EXPECT_EQ(text, CString(L"nur Text ä"));
  CClipboardData only8;
  // C3 A4 is the UTF-8 form of U+00E4, so the 8-bit text is read as UTF-8.
  only8[CF_TEXT] = {0xC3, 0xA4, 0};
  data.Attach(only8);
  ASSERT_TRUE(data.GetTextWithFallback(format, text));
  EXPECT_EQ(text, CString(L"ä"));
  data.Attach({});
  EXPECT_FALSE(data.GetTextWithFallback(format, text));

  // A clipboard that is present but refuses fails both writing and reading, like a missing one.
  clipboard.m_bRefuse = true;
  EXPECT_FALSE(source.SetClipboard());
  EXPECT_FALSE(GetClipboardText(text));
}

TEST(MessageBoxes, WithoutAUserInterfaceTheCautiousAnswerComesBack) {
  // The answers below hold only while no service is registered. A box with a choice gives No or
  // Cancel, so nothing is confirmed that nobody saw.
  ASSERT_EQ(GetMessageBoxService(), nullptr);
  EXPECT_EQ(AfxMessageBox(L"x", MB_OK), IDOK);
  EXPECT_EQ(AfxMessageBox(L"x", MB_YESNO), IDNO);
  EXPECT_EQ(AfxMessageBox(L"x", MB_YESNOCANCEL), IDCANCEL);
  EXPECT_FALSE(AskYesNo(L"Wirklich?"));
}

TEST(MessageBoxes, AskYesNoAsksTheServiceWithAYesNoBox) {
  kvtest::FakeMessageBox box;
  // The answers are used up in order, the first question getting yes and the second no.
  box.m_answers = {IDYES, IDNO};
  EXPECT_TRUE(AskYesNo(L"Eintrag wirklich löschen?"));
  EXPECT_FALSE(AskYesNo(L"Eintrag wirklich löschen?"));
  ASSERT_EQ(box.m_shown.size(), 2u);
  // The mask leaves only the button set, so an icon flag in the type would not disturb the
  // comparison.
  EXPECT_EQ(box.m_shown[0].type & MB_TYPEMASK, MB_YESNO);
  EXPECT_EQ(box.m_shown[0].text, CString(L"Eintrag wirklich löschen?"));
}
