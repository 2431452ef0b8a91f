// The statements of resource files: dialogs, menus and accelerator tables
// beside the string entries, and the line-numbered refusal of anything
// malformed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ResourceTestSupport.h"
#include "resources/ActiveResourceModule.h"
#include "resources/ResourceIds.h"
#include "resources/ResourceModule.h"

namespace {

using kvrestest::FromText;

// The active module is shared by the whole process and decides the language of the loader's
// messages. Clearing it makes the German resources the ones in use, which the tests expecting
// "Zeile" rely on.
class ResourceFormatTest : public ::testing::Test {
 protected:
  void SetUp() override { SetActiveResourceModule(nullptr); }
  // Runs after a failed ASSERT too, so a test that switched to English or to its own module does
  // not pass that on to the next one.
  void TearDown() override { SetActiveResourceModule(nullptr); }
};

// Builds inputs that go just past a limit; the line must bring its own line break if the copies
// are to count as separate lines.
std::string Repeat(const std::string& line, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += line;
  return s;
}

// A dialog whose body lines are given; the header is line 1.
std::string Dialog(const std::string& body) { return "DIALOG 7 0 0 100 50\n" + body + "END\n"; }
const std::string kChild = "  STYLE WS_CHILD\n";

std::string Menu(const std::string& body) { return "MENU 9\n  POPUP \"P\"\n" + body + "  END\nEND\n"; }

}  // namespace

TEST_F(ResourceFormatTest, ReadsDialogsMenusAndAcceleratorsBesideStrings) {
  // The strings 5 and 6 stand before and after the dialog block, and the menu and accelerator
  // blocks follow. This shows that END brings the reader back to the top level. Leading tabs and
  // spaces are mixed on purpose of the same check.
  const std::string text =
      "5\tfive\n"
      "# a dialog\n"
      "DIALOG 3 10 20 200 100\n"
      "  STYLE WS_POPUP WS_CAPTION WS_SYSMENU DS_MODALFRAME DS_SETFONT\n"
      "  CAPTION \"Titel \\\"quoted\\\" \\\\ end\"\n"
      "  FONT 9 \"Segoe UI\"\n"
      "\tCONTROL -1 LTEXT 4 6 50 8 \"&Name:\"\n"
      "  CONTROL 11 EDITTEXT 60 4 120 12 \"\" ES_AUTOHSCROLL WS_TABSTOP\n"
      "  CONTROL -1 ICON 4 20 24 24 \"128\"\n"
      "  CONTROL 12 STATIC 0 0 0 0 \"Zeit\" SS_OWNERDRAW SS_CENTERIMAGE\n"
      "  CONTROL 1 DEFPUSHBUTTON 140 80 50 14 \"OK\" WS_TABSTOP\n"
      "  CONTROL 13 LINK 4 50 100 10 \"<a>Home & away</a>\"\n"
      "END\n"
      "6\tsix\n"
      "MENU 9\n"
      "  POPUP \"Top\"\n"
      "    ITEM 100 \"&Open\\tCtrl+O\"\n"
      "    SEPARATOR\n"
      "    POPUP \"&More\" GRAYED\n"
      "      ITEM 101 \"Fish && &chips\" CHECKED DISABLED\n"
      "    END\n"
      "  END\n"
      "  ITEM 102 \"Bar\"\n"
      "END\n"
      "ACCELERATORS 4\n"
      "  KEY Ctrl+Shift+Alt+F12 300\n"
      "  KEY Delete 301\n"
      "  KEY 7 302\n"
      "  KEY Shift+7 303\n"
      "END\n";
  auto m = FromText(text);
  EXPECT_EQ(m->GetStringIds(), (std::vector<UINT>{5, 6}));
  // The three ASSERT lines guarantee that the blocks exist, since the lookups further down are
  // dereferenced without another check.
  ASSERT_EQ(m->GetDialogIds(), (std::vector<UINT>{3}));
  ASSERT_EQ(m->GetMenuIds(), (std::vector<UINT>{9}));
  ASSERT_EQ(m->GetAcceleratorIds(), (std::vector<UINT>{4}));
  // Each kind has its own set of numbers: 4 is an accelerator table, 3 a dialog and 9 a menu, and
  // none of them is found as another kind.
  EXPECT_EQ(m->FindDialog(4), nullptr);
  EXPECT_EQ(m->FindMenu(3), nullptr);
  EXPECT_EQ(m->FindAccelerators(9), nullptr);

  const DialogTemplate& d = *m->FindDialog(3);
  EXPECT_EQ(d.nID, 3u);
  EXPECT_EQ(d.nStyle, ResStyle::WS_POPUP | ResStyle::WS_CAPTION | ResStyle::WS_SYSMENU | ResStyle::DS_MODALFRAME |
                          ResStyle::DS_SETFONT);
  EXPECT_EQ(d.strCaption.GetStdString(), L"Titel \"quoted\" \\ end");
  EXPECT_EQ(d.strFontName.GetStdString(), L"Segoe UI");
  EXPECT_EQ(d.nFontPointSize, 9);
  // The statement gives position and size, the template keeps corners: 10 + 200 = 210 and 20 + 100
  // = 120.
  EXPECT_EQ(d.rect, CRect(10, 20, 210, 120));
  ASSERT_EQ(d.controls.size(), 6u);
  // A -1 in the file is stored as kStaticControlId, the number shared by controls nobody needs to
  // look up.
  EXPECT_EQ(d.controls[0].nID, kStaticControlId);
  EXPECT_EQ(d.controls[0].kind, DialogControlKind::LText);
  EXPECT_EQ(d.controls[0].strText.GetStdString(), L"&Name:");
  EXPECT_EQ(d.controls[0].rect, CRect(4, 6, 54, 14));
  EXPECT_EQ(d.controls[1].kind, DialogControlKind::EditText);
  // Equality and not a bit test, so the reader may not add default styles of its own to a control.
  EXPECT_EQ(d.controls[1].nStyle, ResStyle::ES_AUTOHSCROLL | ResStyle::WS_TABSTOP);
  EXPECT_TRUE(d.controls[1].HasStyle(ResStyle::WS_TABSTOP));
  EXPECT_FALSE(d.controls[1].HasStyle(ResStyle::ES_MULTILINE));
  EXPECT_EQ(d.controls[2].kind, DialogControlKind::Icon);
  // For an ICON the quoted "128" is read as a number, and the text is left empty.
  EXPECT_EQ(d.controls[2].nImageId, 128u);
  EXPECT_TRUE(d.controls[2].strText.IsEmpty());
  // A control may have no size, for a layout to place later, whereas a dialog with a zero extent
  // is refused.
  EXPECT_EQ(d.controls[3].rect, CRect(0, 0, 0, 0));
  EXPECT_EQ(d.controls[3].nStyle, ResStyle::SS_OWNERDRAW | ResStyle::SS_CENTERIMAGE);
  EXPECT_EQ(d.controls[4].kind, DialogControlKind::DefPushButton);
  EXPECT_EQ(d.controls[5].strText.GetStdString(), L"<a>Home & away</a>");  // links take '&' as it stands
  // Comparing addresses shows that the lookup returns the element inside the template and not a
  // copy, so the pointer lives no longer than the template does.
  EXPECT_EQ(d.FindControl(11), &d.controls[1]);
  EXPECT_EQ(d.FindControl(99), nullptr);

  const MenuTemplate& menu = *m->FindMenu(9);
  ASSERT_EQ(menu.items.size(), 2u);
  const MenuTemplateItem& top = menu.items[0];
  EXPECT_EQ(top.kind, MenuItemKind::Popup);
  EXPECT_EQ(top.strText.GetStdString(), L"Top");
  ASSERT_EQ(top.items.size(), 3u);
  EXPECT_EQ(top.items[0].kind, MenuItemKind::Command);
  EXPECT_EQ(top.items[0].nCommandId, 100u);
  // The file holds a backslash and a t, which the reader turns into a real tab between the label
  // and the shortcut text.
  EXPECT_EQ(top.items[0].strText.GetStdString(), L"&Open\tCtrl+O");
  EXPECT_EQ(top.items[1].kind, MenuItemKind::Separator);
  EXPECT_TRUE(top.items[1].strText.IsEmpty());
  EXPECT_EQ(top.items[2].kind, MenuItemKind::Popup);
  // A popup can carry flags like a command, but CHECKED is refused on it, as the malformed cases
  // below show.
  EXPECT_EQ(top.items[2].nFlags, kMenuItemGrayed);
  ASSERT_EQ(top.items[2].items.size(), 1u);
  EXPECT_EQ(top.items[2].items[0].nCommandId, 101u);
  // The flags are combined as bits, so the order in which the file names them does not matter.
  EXPECT_EQ(top.items[2].items[0].nFlags, kMenuItemChecked | kMenuItemDisabled);
  // The bar takes a plain command beside a popup. Finding it at this level also shows that the two
  // inner ENDs closed the right popups.
  EXPECT_EQ(menu.items[1].nCommandId, 102u);

  const AcceleratorTable& accel = *m->FindAccelerators(4);
  ASSERT_EQ(accel.entries.size(), 4u);
  // The function keys are numbered in a row from F1, so F12 is F1 + 11.
  EXPECT_EQ(accel.entries[0].nKey, ResKey::F1 + 11);
  EXPECT_EQ(accel.entries[0].nModifiers, kAccelCtrl | kAccelShift | kAccelAlt);
  EXPECT_EQ(accel.entries[0].nCommandId, 300u);
  EXPECT_EQ(accel.entries[1].nKey, ResKey::Delete);
  EXPECT_EQ(accel.entries[1].nModifiers, 0);
  // A digit's key code is its character code, so KEY 7 is the key '7' and must not be read as the
  // number 7.
  EXPECT_EQ(accel.entries[2].nKey, static_cast<UINT>('7'));
  EXPECT_EQ(accel.entries[3].nModifiers, kAccelShift);
}

// Names are written by one function and read by another, so each name is fed back to show that the
// two agree.
TEST_F(ResourceFormatTest, KeyAndKindNamesGoBothWays) {
  // Goes through the key codes 0 to 255; a code without a name is skipped, as it cannot be written
  // in a resource file.
  for (UINT key = 0; key < 256; ++key) {
    const wchar_t* name = AcceleratorKeyName(key);
    if (!name) continue;
    UINT back = 0;
    EXPECT_TRUE(AcceleratorKeyFromName(name, back)) << name;
    EXPECT_EQ(back, key) << name;
  }
  EXPECT_STREQ(AcceleratorKeyName('N'), L"N");
  EXPECT_STREQ(AcceleratorKeyName(ResKey::F1 + 4), L"F5");
  EXPECT_STREQ(AcceleratorKeyName(ResKey::F1 + 23), L"F24");
  // F24 is the last function key with a name, so the code after it must give null and not "F25".
  EXPECT_EQ(AcceleratorKeyName(ResKey::F1 + 24), nullptr);
  // Letters are known by the code of the capital only.
  EXPECT_EQ(AcceleratorKeyName('a'), nullptr);
  UINT key = 0;
  // Names are matched whole and with their case: "delete" and "a" fail, F0 and F25 lie just
  // outside the range, and F1x has a trailing character.
  for (const wchar_t* bad : {L"", L"a", L"F0", L"F25", L"F1x", L"delete", L"AB"}) {
    EXPECT_FALSE(AcceleratorKeyFromName(bad, key)) << bad;
  }
  for (DialogControlKind kind :
       {DialogControlKind::LText, DialogControlKind::Static, DialogControlKind::Icon, DialogControlKind::EditText,
        DialogControlKind::ComboBox, DialogControlKind::AutoCheckBox, DialogControlKind::PushButton,
        DialogControlKind::DefPushButton, DialogControlKind::Link}) {
    DialogControlKind back = DialogControlKind::LText;
    // The name goes straight into the reverse lookup below, so a null has to stop the test here.
    ASSERT_NE(DialogControlKindName(kind), nullptr);
    EXPECT_TRUE(DialogControlKindFromName(DialogControlKindName(kind), back));
    EXPECT_EQ(back, kind);
  }
  EXPECT_STREQ(ResStyleName(ResStyle::ES_MULTILINE), L"ES_MULTILINE");
  // A name belongs to a single style; a combination of two has none and yields null.
  EXPECT_EQ(ResStyleName(ResStyle::ES_MULTILINE | ResStyle::WS_TABSTOP), nullptr);
}

TEST_F(ResourceFormatTest, MalformedStatementsFailWholeAndNameTheLine) {
  // Each case is one faulty input and a piece of the message it must cause. The colon after most
  // line numbers ties them to the start of the message. The two duplicate cases without it look
  // for the line of the earlier entry, which the message mentions further on.
  struct Case {
    std::string text;
    const wchar_t* expect;  // part of the message
  } cases[] = {
      // Top level and tokens.
      {"1\tok\nFOO 1\n", L"Zeile 2:"},
      {"DIALOG 1 0 0 10\n", L"Zeile 1:"},
      {"DIALOG 1 0 0 10 0\nSTYLE WS_CHILD\nEND\n", L"Zeile 1:"},  // a dialog has a size
      {"DIALOG 1 0 0 4097 10\n", L"Zeile 1:"},
      {"DIALOG 0 0 0 10 10\n", L"Zeile 1:"},
      {"DIALOG 65536 0 0 10 10\n", L"Zeile 1:"},
      {"DIALOG \"1\" 0 0 10 10\n", L"Zeile 1:"},
      {"DIALOG 1 0 0 10 10 " + Repeat("x ", 70) + "\n", L"Zeile 1:"},
      {"DIALOG 1 0 0 10 10\n  CAPTION \"gr\xC3\xBCn\" x\xC3\xBC\n", L"Zeile 2:"},  // only ASCII outside quotes
      {"1\tok\nDIALOG 5 0 0 10 10\n  STYLE WS_CHILD\n", L"Zeile 2:"},              // no END: the block's first line
      {Dialog(kChild) + Dialog(kChild), L"Zeile 4:"},                              // the same dialog twice
      {Dialog(kChild) + "END\n", L"Zeile 4:"},                                     // END outside a block
      {Dialog(kChild + "  5\tstring\n"), L"Zeile 3:"},
      {Dialog(kChild + "  MENU 3\n"), L"Zeile 3:"},
      // Dialog statements.
      {Dialog(""), L"Zeile 2:"},  // no STYLE
      {Dialog("  STYLE WS_CHILD WS_POPUP\n"), L"Zeile 2:"},
      {Dialog("  STYLE WS_VISIBLE\n"), L"Zeile 2:"},
      {Dialog("  STYLE WS_CHILD ES_MULTILINE\n"), L"Zeile 2:"},
      {Dialog("  STYLE WS_CHILD WS_BOGUS\n"), L"Zeile 2:"},
      {Dialog("  STYLE WS_CHILD WS_CHILD\n"), L"Zeile 2:"},
      {Dialog(kChild + kChild), L"Zeile 3:"},
      {Dialog("  STYLE WS_CHILD DS_SETFONT\n"), L"Zeile 3:"},     // DS_SETFONT without FONT, at END
      {Dialog(kChild + "  FONT 9 \"Segoe UI\"\n"), L"Zeile 4:"},  // FONT without DS_SETFONT
      {Dialog("  STYLE WS_CHILD DS_SETFONT\n  FONT 0 \"Segoe UI\"\n"), L"Zeile 3:"},
      {Dialog("  STYLE WS_CHILD DS_SETFONT\n  FONT 73 \"Segoe UI\"\n"), L"Zeile 3:"},
      {Dialog("  STYLE WS_CHILD DS_SETFONT\n  FONT 9 \"\"\n"), L"Zeile 3:"},
      {Dialog("  STYLE WS_CHILD DS_SETFONT\n  FONT 9 \"" + std::string(65, 'f') + "\"\n"), L"Zeile 3:"},
      {Dialog("  STYLE WS_CHILD DS_SETFONT\n  FONT 9 Segoe\n"), L"Zeile 3:"},
      {Dialog(kChild + "  CAPTION \"a\"\n  CAPTION \"b\"\n"), L"Zeile 4:"},
      {Dialog(kChild + "  CAPTION a\n"), L"Zeile 3:"},
      {Dialog(kChild + "  TEXT 1\n"), L"Zeile 3:"},
      // Controls.
      {Dialog(kChild + "  CONTROL 0 LTEXT 0 0 1 1 \"x\"\n"), L"Zeile 3:"},
      {Dialog(kChild + "  CONTROL 65535 LTEXT 0 0 1 1 \"x\"\n"), L"Zeile 3:"},
      {Dialog(kChild + "  CONTROL -2 LTEXT 0 0 1 1 \"x\"\n"), L"Zeile 3:"},
      {Dialog(kChild + "  CONTROL 1 BUTTON 0 0 1 1 \"x\"\n"), L"Zeile 3:"},
      {Dialog(kChild + "  CONTROL 1 LTEXT 0 0 4097 1 \"x\"\n"), L"Zeile 3:"},
      {Dialog(kChild + "  CONTROL 1 LTEXT 0 -1 1 1 \"x\"\n"), L"Zeile 3:"},
      {Dialog(kChild + "  CONTROL 1 LTEXT 0 0 1 1\n"), L"Zeile 3:"},
      {Dialog(kChild + "  CONTROL 1 LTEXT 0 0 1 1 x\n"), L"Zeile 3:"},
      {Dialog(kChild + "  CONTROL 1 LTEXT 0 0 1 1 \"x\" ES_MULTILINE\n"), L"Zeile 3:"},
      {Dialog(kChild + "  CONTROL 1 EDITTEXT 0 0 1 1 \"\" WS_POPUP\n"), L"Zeile 3:"},
      {Dialog(kChild + "  CONTROL 1 EDITTEXT 0 0 1 1 \"\" CBS_DROPDOWNLIST\n"), L"Zeile 3:"},
      {Dialog(kChild + "  CONTROL 1 EDITTEXT 0 0 1 1 \"text\"\n"), L"Zeile 3:"},
      {Dialog(kChild + "  CONTROL 1 ICON 0 0 1 1 \"icon\"\n"), L"Zeile 3:"},
      {Dialog(kChild + "  CONTROL 1 ICON 0 0 1 1 \"0\"\n"), L"Zeile 3:"},
      {Dialog(kChild + "  CONTROL 1 LTEXT 0 0 1 1 \"end &\"\n"), L"Zeile 3:"},
      {Dialog(kChild + "  CONTROL 1 PUSHBUTTON 0 0 1 1 \"&two &marks\"\n"), L"Zeile 3:"},
      {Dialog(kChild + "  CONTROL 4 LTEXT 0 0 1 1 \"a\"\n  CONTROL -1 LTEXT 0 0 1 1 \"b\"\n"
                       "  CONTROL 4 LTEXT 0 0 1 1 \"c\"\n"),
       L"Zeile 3"},  // the second 4 names the first one's line
      {Dialog(kChild + Repeat("  CONTROL -1 LTEXT 0 0 1 1 \"x\"\n", CResourceModule::kMaxControls + 1)), L"Zeile 259:"},
      // Quoted texts.
      {Dialog(kChild + "  CAPTION \"open\n"), L"Zeile 3:"},
      {Dialog(kChild + "  CAPTION \"bad \\x\"\n"), L"Zeile 3:"},
      {Dialog(kChild + "  CAPTION \"ends in \\\n"), L"Zeile 3:"},
      {Dialog(kChild + "  CAPTION \"raw\ttab\"\n"), L"Zeile 3:"},
      {Dialog(kChild + "  CAPTION \"a\"\"b\"\n"), L"Zeile 3:"},
      {Dialog(kChild + "  CAPTION \"not utf-8 \xFF\"\n"), L"UTF-8"},
      {Dialog(kChild + "  CAPTION \"" + std::string(CResourceModule::kMaxTextLength + 1, 'c') + "\"\n"), L"Zeile 3:"},
      // Menus.
      {"MENU 9\nEND\n", L"Zeile 2:"},
      {Menu(""), L"Zeile 3:"},  // an empty popup: its END names its own line
      {"MENU 9\n  ITEM 1 \"a\"\nEND\nMENU 9\n", L"Zeile 4:"},
      {"MENU 9\n  ITEM 1 \"a\"\n", L"Zeile 1:"},
      {Menu("    ITEM 0 \"a\"\n"), L"Zeile 3:"},
      {Menu("    ITEM 65536 \"a\"\n"), L"Zeile 3:"},
      {Menu("    ITEM 1 a\n"), L"Zeile 3:"},
      {Menu("    ITEM 1 \"\"\n"), L"Zeile 3:"},
      {Menu("    ITEM 1 \"a&\"\n"), L"Zeile 3:"},
      {Menu("    ITEM 1 \"&a &b\"\n"), L"Zeile 3:"},
      {Menu("    ITEM 1 \"a\" BOLD\n"), L"Zeile 3:"},
      {Menu("    ITEM 1 \"a\" GRAYED GRAYED\n"), L"Zeile 3:"},
      {Menu("    POPUP \"a\" CHECKED\n"), L"Zeile 3:"},
      {Menu("    SEPARATOR x\n"), L"Zeile 3:"},
      {Menu("    MENUITEM 1 \"a\"\n"), L"Zeile 3:"},
      {Menu("    12\tstring\n"), L"Zeile 3:"},
      {Menu(Repeat("    SEPARATOR\n", CResourceModule::kMaxMenuItems + 1)), L"Zeile 259:"},
      {"MENU 9\n" + Repeat("POPUP \"p\"\n", CResourceModule::kMaxMenuDepth + 1), L"Zeile 10:"},
      // Accelerator tables.
      {"ACCELERATORS 1\nEND\n", L"Zeile 2:"},
      {"ACCELERATORS 1\n  KEY F25 5\nEND\n", L"Zeile 2:"},
      {"ACCELERATORS 1\n  KEY Ctrl+Ctrl+A 5\nEND\n", L"Zeile 2:"},
      {"ACCELERATORS 1\n  KEY Meta+A 5\nEND\n", L"Zeile 2:"},
      {"ACCELERATORS 1\n  KEY ctrl+n 5\nEND\n", L"Zeile 2:"},
      {"ACCELERATORS 1\n  KEY Ctrl+ 5\nEND\n", L"Zeile 2:"},
      {"ACCELERATORS 1\n  KEY Ctrl+N\nEND\n", L"Zeile 2:"},
      {"ACCELERATORS 1\n  KEY Ctrl+N 0\nEND\n", L"Zeile 2:"},
      {"ACCELERATORS 1\n  KEY \"N\" 5\nEND\n", L"Zeile 2:"},
      {"ACCELERATORS 1\n  ITEM 1 \"a\"\nEND\n", L"Zeile 2:"},
      {"ACCELERATORS 1\n  KEY Ctrl+N 5\n  KEY Shift+N 6\n  KEY Ctrl+N 7\nEND\n", L"Zeile 2"},
      {"ACCELERATORS 1\n" + Repeat("  KEY A 1\n", 1) + "END\nACCELERATORS 1\n", L"Zeile 4:"},
      {"ACCELERATORS 1\n" +
           [] {
             // Distinct keys: eight modifier sets on each of the letters and digits.
             const std::string keys = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
             std::string s;
             for (std::size_t i = 0; i <= CResourceModule::kMaxAccelerators; ++i) {
               // The low three bits of i choose the modifiers and i / 8 the key: 0 gives "A", 7
               // gives "Shift+Ctrl+Alt+A" and 8 gives "B". Without distinct combinations the
               // duplicate check would strike before the limit. The command is i + 1 because 0 is
               // refused.
               s += "  KEY " + std::string(i & 1 ? "Shift+" : "") + (i & 2 ? "Ctrl+" : "") + (i & 4 ? "Alt+" : "") +
                    keys[i / 8] + " " + std::to_string(i + 1) + "\n";
             }
             return s;
           }() +
           "END\n",
       L"Zeile 258:"},
  };
  for (const auto& c : cases) {
    // A new module for each case, so no case depends on what an earlier one left behind.
    CResourceModule m;
    CString error;
    // Loads valid content first; without it the checks at the end could not tell an untouched
    // module from an emptied one.
    ASSERT_TRUE(m.LoadFromText("7\tbefore\nMENU 3\n  ITEM 1 \"x\"\nEND\n", L"src.txt", &error)) << error;
    // The cases built with Repeat are very long, so only the beginning goes into the failure
    // output.
    EXPECT_FALSE(m.LoadFromText(c.text, L"src.txt", &error)) << c.text.substr(0, 120);
    EXPECT_NE(error.Find(c.expect), -1) << error << "\n--- for ---\n" << c.text.substr(0, 200);
    // The message has to start with the source name passed to LoadFromText, so position 0 is
    // demanded and not just a match somewhere.
    EXPECT_EQ(error.Find(L"src.txt"), 0) << error;
    // Nothing half-loaded: the previous content is untouched.
    EXPECT_EQ(m.GetStringIds(), (std::vector<UINT>{7}));
    EXPECT_EQ(m.GetMenuIds(), (std::vector<UINT>{3}));
    // Some cases hold a complete dialog before the faulty line, such as the one that defines the
    // same dialog twice. That first dialog must not get in either.
    EXPECT_TRUE(m.GetDialogIds().empty());
    EXPECT_TRUE(m.GetAcceleratorIds().empty());
  }
}

// One block too many must be refused at its own header line, while the exact limit must load.
TEST_F(ResourceFormatTest, CountsOfBlocksAreBounded) {
  std::string dialogs, tables;
  for (std::size_t i = 1; i <= CResourceModule::kMaxDialogs + 1; ++i) {
    // The smallest valid dialog, three lines long, which makes the line number of each header easy
    // to work out.
    dialogs += "DIALOG " + std::to_string(i) + " 0 0 1 1\nSTYLE WS_CHILD\nEND\n";
  }
  for (std::size_t i = 1; i <= CResourceModule::kMaxAcceleratorTables + 1; ++i) {
    // The single KEY line is needed, because an empty table is an error itself and would be
    // reported first.
    tables += "ACCELERATORS " + std::to_string(i) + "\nKEY A 1\nEND\n";
  }
  CResourceModule m;
  CString error;
  EXPECT_FALSE(m.LoadFromText(dialogs, L"src.txt", &error));
  EXPECT_NE(error.Find((L"Zeile " + std::to_wstring(3 * CResourceModule::kMaxDialogs + 1) + L":").c_str()), -1)
      << error;
  EXPECT_FALSE(m.LoadFromText(tables, L"src.txt", &error));
  EXPECT_NE(error.Find((L"Zeile " + std::to_wstring(3 * CResourceModule::kMaxAcceleratorTables + 1) + L":").c_str()),
            -1)
      << error;
  // Exactly at the bounds is fine.
  dialogs.resize(dialogs.rfind("DIALOG"));
  // Cutting the text at its last "DIALOG" removes just the surplus block. The same module is used
  // again, so this also shows that it can still load after two refusals.
  EXPECT_TRUE(m.LoadFromText(dialogs, L"src.txt", &error)) << error;
  EXPECT_EQ(m.GetDialogIds().size(), CResourceModule::kMaxDialogs);
}

TEST_F(ResourceFormatTest, MessagesFollowTheActiveLanguage) {
  // The language comes from the active module, not from the module being loaded, which is a fresh
  // one in each case below.
  SetActiveResourceModule(kvrestest::LoadEnglish());
  // These cases check the wording as well as the line. Columns count from 1 and include the
  // indentation: in "  CONTROL 0" the zero stands in column 11, and in "    ITEM 1 a" the a stands
  // in column 12.
  struct Case {
    std::string text;
    const wchar_t* expect;
  } cases[] = {
      {Dialog(kChild + "  CONTROL 0 LTEXT 0 0 1 1 \"x\"\n"), L"line 3: The control number (or -1) in column 11"},
      {Dialog("  STYLE WS_CHILD WS_POPUP\n"), L"line 2: exactly one of the styles WS_CHILD and WS_POPUP"},
      {Menu("    ITEM 1 a\n"), L"line 3: The text in column 12 must be written in \"...\""},
      {"ACCELERATORS 1\n  KEY Ctrl+N 5\n  KEY Ctrl+N 7\nEND\n", L"line 3: the key Ctrl+N already appears in line 2"},
      {"MENU 9\n  ITEM 1 \"a\"\n", L"line 1: the block has no END"},
  };
  for (const auto& c : cases) {
    CResourceModule m;
    CString error;
    EXPECT_FALSE(m.LoadFromText(c.text, L"src.txt", &error));
    EXPECT_NE(error.Find(c.expect), -1) << error;
  }
}

// The Load functions fill an object of the caller's from the active module, so the result must
// follow a switch of modules and yet not depend on the module afterwards.
TEST_F(ResourceFormatTest, ActiveModuleHandsOutCopiesOfItsTemplates) {
  auto german = GetGermanResourceModule();
  // The numbers 3101 and 128 must equal IDR_MENU_PROJEKTROOT and IDR_MAINFRAME, because the same
  // constants are looked up again after the switch. If those constants change, this text has to
  // change with them.
  auto other = FromText(
      "MENU 3101\n  POPUP \"other\"\n    ITEM 1 \"x\"\n  END\nEND\n"
      "DIALOG 50 0 0 10 10\n  STYLE WS_POPUP\n  CAPTION \"c\"\nEND\n"
      "ACCELERATORS 128\n  KEY Return 9\nEND\n");
  MenuTemplate menu;
  // No module has been set at this point, so the templates come from the German one.
  ASSERT_TRUE(LoadMenuTemplate(IDR_MENU_PROJEKTROOT, menu));
  EXPECT_EQ(menu.items.size(), german->FindMenu(IDR_MENU_PROJEKTROOT)->items.size());
  AcceleratorTable accel;
  ASSERT_TRUE(LoadAcceleratorTable(IDR_MAINFRAME, accel));
  EXPECT_EQ(accel.entries.size(), german->FindAccelerators(IDR_MAINFRAME)->entries.size());

  SetActiveResourceModule(other);
  // The target still holds the German menu. One item afterwards means that loading replaces the
  // old content instead of adding to it.
  ASSERT_TRUE(LoadMenuTemplate(IDR_MENU_PROJEKTROOT, menu));
  ASSERT_EQ(menu.items.size(), 1u);
  EXPECT_EQ(menu.items[0].strText.GetStdString(), L"other");
  DialogTemplate dialog;
  ASSERT_TRUE(LoadDialogTemplate(50, dialog));
  EXPECT_EQ(dialog.strCaption.GetStdString(), L"c");
  ASSERT_TRUE(LoadAcceleratorTable(IDR_MAINFRAME, accel));
  ASSERT_EQ(accel.entries.size(), 1u);
  EXPECT_EQ(accel.entries[0].nKey, ResKey::Return);

  // A number the module lacks leaves the target as it was.
  EXPECT_FALSE(LoadMenuTemplate(IDR_MENU_ORDNER, menu));
  EXPECT_EQ(menu.items[0].strText.GetStdString(), L"other");
  EXPECT_FALSE(LoadDialogTemplate(51, dialog));
  // Still number 50 from the load before, so a caller has to look at the return value to know
  // whether the target is new.
  EXPECT_EQ(dialog.nID, 50u);
  EXPECT_FALSE(LoadAcceleratorTable(129, accel));
  EXPECT_EQ(accel.entries.size(), 1u);

  // The copy outlives the module it came from.
  SetActiveResourceModule(nullptr);
  // The active module is cleared first and then the test's own pointer, so neither of them keeps
  // the source alive when the caption is read.
  other.reset();
  EXPECT_EQ(dialog.strCaption.GetStdString(), L"c");
}
