#include "app/Themes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/ui/WinApp.h"
#include "framework/util/Registry.h"
#include "support/TempDir.h"

namespace {

constexpr COLORREF Hex(DWORD rgb) {
  return RGB(static_cast<BYTE>(rgb >> 16), static_cast<BYTE>(rgb >> 8), static_cast<BYTE>(rgb));
}

std::string HexOf(COLORREF c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
  return buf;
}

// The scheme starts at 0 in every test and is put back afterwards.
struct ThemesTest : testing::Test {
  ThemesTest() { g_nColorScheme = 0; }
  ~ThemesTest() override { g_nColorScheme = 0; }
};

// A registry file and an application object with the program's key.
struct StoredLookTest : ThemesTest {
  kvtest::TempDir dir;
  std::unique_ptr<CWinApp> app;
  StoredLookTest() {
    SetRegistryFile(CString(dir.sub("registry.txt")));
    app = std::make_unique<CWinApp>();
    app->SetRegistryKey(L"Kelvaro");
  }
  ~StoredLookTest() override {
    app.reset();
    SetRegistryFile(CString());
  }
  UINT Stored() { return app->GetProfileInt(L"Settings", L"ApplicationLook", 1); }
};

struct LookCase {
  UINT look;
  DWORD background, surface, border, hover, pressed, accent, menu;
};

const LookCase kLightLooks[] = {
    {32901, 0xF3F3F3, 0xFFFFFF, 0xE0E0E0, 0xE9E9E9, 0xE0EEF9, 0x0067C0, 0xF9F9F9},
    {32902, 0xEBF3FC, 0xFFFFFF, 0xCCDDF0, 0xDCEAF9, 0xCAE1F7, 0x005A9E, 0xF6FAFE},
    {32903, 0xECF5F0, 0xFFFFFF, 0xCCE0D5, 0xDDEDE4, 0xCCE6D7, 0x107C41, 0xF6FBF8},
    {32904, 0xF6F1E8, 0xFFFDF9, 0xE1D8C8, 0xECE5D8, 0xE8DAC6, 0x9A5B13, 0xFCF9F4},
    {32905, 0xF2EEFA, 0xFFFFFF, 0xDAD2EC, 0xE7E0F5, 0xDCD1F2, 0x6B4C9A, 0xF9F7FD},
};

// WCAG relative luminance and contrast ratio.
double Luminance(COLORREF c) {
  auto channel = [](BYTE v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(GetRValue(c)) + 0.7152 * channel(GetGValue(c)) + 0.0722 * channel(GetBValue(c));
}
double Contrast(COLORREF a, COLORREF b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

TEST_F(ThemesTest, EachLightLookPaintsWithItsSchemesColours) {
  for (int scheme = 0; scheme < 5; ++scheme) {
    const LookCase& c = kLightLooks[scheme];
    const ThemePalette& p = GetPaletteForLook(c.look);
    EXPECT_EQ(&p, &GetSchemePalette(scheme)) << c.look;
    EXPECT_EQ(HexOf(p.clrBackground), HexOf(Hex(c.background))) << c.look;
    EXPECT_EQ(HexOf(p.clrSurface), HexOf(Hex(c.surface))) << c.look;
    EXPECT_EQ(HexOf(p.clrBorder), HexOf(Hex(c.border))) << c.look;
    EXPECT_EQ(HexOf(p.clrHover), HexOf(Hex(c.hover))) << c.look;
    EXPECT_EQ(HexOf(p.clrPressed), HexOf(Hex(c.pressed))) << c.look;
    EXPECT_EQ(HexOf(p.clrAccent), HexOf(Hex(c.accent))) << c.look;
    EXPECT_EQ(HexOf(p.clrText), "#1B1B1B") << c.look;
    EXPECT_EQ(HexOf(p.clrSecondaryText), "#616161") << c.look;
    EXPECT_EQ(HexOf(p.clrMenuBackground), HexOf(Hex(c.menu))) << c.look;
    EXPECT_FALSE(p.bDark) << c.look;
    // The caption of a window follows the scheme's background.
    EXPECT_EQ(HexOf(GetCaptionColorForScheme(scheme)), HexOf(Hex(c.background))) << scheme;
  }
  // Numbers that are no scheme, and ids that are no look, are the light scheme.
  for (int scheme : {-1, 5, 1000}) EXPECT_EQ(&GetSchemePalette(scheme), &GetSchemePalette(0)) << scheme;
  for (UINT look : {0u, 32900u, 32907u, 40000u}) EXPECT_EQ(&GetPaletteForLook(look), &GetSchemePalette(0)) << look;
  for (int scheme : {-1, 5}) EXPECT_EQ(HexOf(GetCaptionColorForScheme(scheme)), "#F3F3F3") << scheme;
}

TEST_F(ThemesTest, TheDarkLookIsDarkAndReadable) {
  const ThemePalette& p = GetPaletteForLook(ID_APPLOOK_CARBON);
  EXPECT_EQ(&p, &GetCarbonPalette());
  EXPECT_TRUE(p.bDark);
  EXPECT_EQ(HexOf(p.clrBackground), "#1E1E1E");  // what the job cards paint behind themselves
  for (COLORREF back : {p.clrBackground, p.clrSurface, p.clrHover, p.clrPressed, p.clrMenuBackground}) {
    EXPECT_LT(Luminance(back), 0.08) << HexOf(back);
    EXPECT_GE(Contrast(p.clrText, back), 7.0) << HexOf(back);
    EXPECT_GE(Contrast(p.clrSecondaryText, back), 4.5) << HexOf(back);
  }
  EXPECT_GE(Contrast(p.clrAccent, p.clrBackground), 4.5);
  EXPECT_GE(Contrast(p.clrAccent, p.clrSurface), 4.5);
  // Hover, border and surface are told apart from the background.
  EXPECT_NE(p.clrSurface, p.clrBackground);
  EXPECT_NE(p.clrHover, p.clrBackground);
  EXPECT_GT(Luminance(p.clrBorder), Luminance(p.clrBackground));
}

TEST_F(ThemesTest, ChoosingALookSetsTheSchemeAndTheDarkLookKeepsIt) {
  const struct {
    UINT chosen;
    UINT look;
    int scheme;
  } steps[] = {
      {32903, 32903, 2},  // Mint
      {32906, 32906, 2},  // Dark after Mint keeps the mint scheme
      {32904, 32904, 3}, {32906, 32906, 3}, {32901, 32901, 0},
      {32906, 32906, 0}, {32905, 32905, 4}, {40000, 32901, 0},  // no look: light
      {32902, 32902, 1}, {0, 32901, 0},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(SelectApplicationLook(s.chosen), s.look) << s.chosen;
    EXPECT_EQ(g_nColorScheme, s.scheme) << s.chosen;
  }
}

TEST_F(ThemesTest, ADialogOpenedInTheDarkLookAfterMintGetsTheMintCaption) {
  SelectApplicationLook(ID_APPLOOK_MINT);
  SelectApplicationLook(ID_APPLOOK_CARBON);
  const FrameAttributes a = GetFrameAttributesForScheme(g_nColorScheme);
  EXPECT_EQ(HexOf(a.clrCaption), "#ECF5F0");
  EXPECT_EQ(HexOf(a.clrBorder), "#E0E0E0");
  EXPECT_EQ(HexOf(a.clrCaptionText), "#1B1B1B");
  EXPECT_EQ(a.nCornerPreference, 2);
}

TEST_F(StoredLookTest, AStoredIdThatIsNoLookStartsLightAndStaysStored) {
  for (UINT stored : {0u, 40000u}) {
    ASSERT_TRUE(app->WriteProfileInt(L"Settings", L"ApplicationLook", static_cast<int>(stored)));
    g_nColorScheme = 3;
    EXPECT_EQ(GetStoredApplicationLook(), stored);
    EXPECT_EQ(SelectStoredApplicationLook(), ID_APPLOOK_HELL) << stored;
    EXPECT_EQ(g_nColorScheme, 0) << stored;
    EXPECT_EQ(Stored(), stored);
  }
}

TEST_F(StoredLookTest, NothingStoredIsTheLightLookAndAChoiceIsStoredAsGiven) {
  EXPECT_EQ(GetStoredApplicationLook(), ID_APPLOOK_HELL);
  EXPECT_EQ(SelectStoredApplicationLook(), ID_APPLOOK_HELL);
  EXPECT_EQ(Stored(), 1u);  // starting wrote nothing

  EXPECT_EQ(ChooseApplicationLook(ID_APPLOOK_SAND), ID_APPLOOK_SAND);
  EXPECT_EQ(Stored(), ID_APPLOOK_SAND);
  EXPECT_EQ(g_nColorScheme, 3);
  EXPECT_EQ(ChooseApplicationLook(ID_APPLOOK_CARBON), ID_APPLOOK_CARBON);
  EXPECT_EQ(Stored(), ID_APPLOOK_CARBON);
  EXPECT_EQ(g_nColorScheme, 3);
  // The next start shows the dark look again, over the scheme of this run.
  g_nColorScheme = 0;
  EXPECT_EQ(SelectStoredApplicationLook(), ID_APPLOOK_CARBON);
  EXPECT_EQ(ChooseApplicationLook(40000), ID_APPLOOK_HELL);
  EXPECT_EQ(Stored(), 40000u);
}

TEST_F(ThemesTest, WithoutAnApplicationObjectTheLookIsLightAndNotStored) {
  ASSERT_EQ(AfxGetApp(), nullptr);
  EXPECT_EQ(GetStoredApplicationLook(), ID_APPLOOK_HELL);
  EXPECT_FALSE(StoreApplicationLook(ID_APPLOOK_MINT));
  EXPECT_EQ(ChooseApplicationLook(ID_APPLOOK_MINT), ID_APPLOOK_MINT);
  EXPECT_EQ(g_nColorScheme, 2);
}

TEST_F(ThemesTest, RestylingChildrenResetsTransparentStaticsAndGoesOn) {
  // The handle is only passed on, never used here, so any address stands
  // for a window.
  int windowStandIn = 0;
  auto* hWnd = reinterpret_cast<wxWindow*>(&windowStandIn);
  std::vector<wxWindow*> reset;
  SetTransparentStaticReset([&](wxWindow* w) {
    reset.push_back(w);
    return TRUE;
  });
  EXPECT_TRUE(SubclassWin11Controls(hWnd));
  EXPECT_TRUE(SubclassWin11Controls(nullptr));  // a missing window is skipped, the walk goes on
  SetTransparentStaticReset(nullptr);
  // Without a handler the program's own reset runs; it needs a real window
  // (tests/gui/ThemeRestyleTest.cpp).
  EXPECT_TRUE(SubclassWin11Controls(nullptr));
  EXPECT_EQ(reset, std::vector<wxWindow*>{hWnd});
}

TEST_F(ThemesTest, PagesKeepTheFormsWhiteInEveryLightLookAndLeaveNativeControlsAlone) {
  const struct {
    PageColourRole role;
    const char* back;  // nullptr: the toolkit's own
    const char* text;
  } roles[] = {
      {PageColourRole::Page, "#FFFFFF", "#1B1B1B"}, {PageColourRole::Field, "#FFFFFF", "#1B1B1B"},
      {PageColourRole::Label, nullptr, "#1B1B1B"},  {PageColourRole::List, nullptr, nullptr},
      {PageColourRole::Control, nullptr, nullptr},  {PageColourRole::GroupBox, nullptr, nullptr},
  };
  for (UINT look : {32901u, 32902u, 32903u, 32904u, 32905u, 0u, 40000u}) {
    for (const auto& r : roles) {
      const PageColours c = GetPageColours(look, r.role);
      const int role = static_cast<int>(r.role);
      EXPECT_EQ(c.bOwnBackground != FALSE, r.back != nullptr) << look << " role " << role;
      if (r.back) {
        EXPECT_EQ(HexOf(c.clrBackground), r.back) << look << " role " << role;
      }
      EXPECT_EQ(c.bOwnText != FALSE, r.text != nullptr) << look << " role " << role;
      if (r.text) {
        EXPECT_EQ(HexOf(c.clrText), r.text) << look << " role " << role;
      }
    }
  }
}

TEST_F(ThemesTest, InTheDarkLookEveryPartOfAPageIsDarkWithReadableText) {
  const PageColours page = GetPageColours(ID_APPLOOK_CARBON, PageColourRole::Page);
  ASSERT_TRUE(page.bOwnBackground);
  EXPECT_EQ(HexOf(page.clrBackground), "#1E1E1E");  // the job cards' window background
  const PageColourRole roles[] = {PageColourRole::Page, PageColourRole::Label,   PageColourRole::Field,
                                  PageColourRole::List, PageColourRole::Control, PageColourRole::GroupBox};
  for (PageColourRole role : roles) {
    const PageColours c = GetPageColours(ID_APPLOOK_CARBON, role);
    const int n = static_cast<int>(role);
    // Every text is the look's own, never the toolkit's dark default.
    ASSERT_TRUE(c.bOwnText) << n;
    // A label is drawn on the page itself.
    const COLORREF back = c.bOwnBackground ? c.clrBackground : page.clrBackground;
    EXPECT_LT(Luminance(back), 0.08) << n << " " << HexOf(back);
    EXPECT_GE(Contrast(c.clrText, back), 7.0) << n << " " << HexOf(c.clrText) << " on " << HexOf(back);
    // Labels and group-box captions have no box of their own.
    EXPECT_EQ(c.bOwnBackground == FALSE, role == PageColourRole::Label || role == PageColourRole::GroupBox) << n;
  }
  // Fields stand out from the page, and buttons from the fields.
  const COLORREF field = GetPageColours(ID_APPLOOK_CARBON, PageColourRole::Field).clrBackground;
  const COLORREF button = GetPageColours(ID_APPLOOK_CARBON, PageColourRole::Control).clrBackground;
  EXPECT_GT(Luminance(field), Luminance(page.clrBackground));
  EXPECT_GT(Luminance(button), Luminance(field));
}

// A disabled field or label of a page is told from an enabled one by its
// greyer text, which can still be read, and a field by its fill; what the
// look leaves to the toolkit is left to it disabled too.
TEST_F(ThemesTest, DisabledFieldsAndLabelsAreGreyButReadableInEveryLook) {
  const struct {
    UINT look;
    PageColourRole role;
    const char* back;  // nullptr: no fill of its own
    const char* text;  // nullptr: the toolkit's
  } cases[] = {
      {ID_APPLOOK_HELL, PageColourRole::Field, "#F0F0F0", "#6D6D6D"},
      {ID_APPLOOK_HELL, PageColourRole::Label, nullptr, "#6D6D6D"},
      {ID_APPLOOK_HELL, PageColourRole::GroupBox, nullptr, nullptr},
      {ID_APPLOOK_HELL, PageColourRole::List, nullptr, nullptr},
      {ID_APPLOOK_HELL, PageColourRole::Control, nullptr, nullptr},
      {ID_APPLOOK_HELL, PageColourRole::Page, nullptr, nullptr},
      {ID_APPLOOK_SAND, PageColourRole::Field, "#F0F0F0", "#6D6D6D"},
      {ID_APPLOOK_LAVENDEL, PageColourRole::Label, nullptr, "#6D6D6D"},
      {40000u, PageColourRole::Field, "#F0F0F0", "#6D6D6D"},
      {ID_APPLOOK_CARBON, PageColourRole::Field, "#1E1E1E", "#8C8C8C"},
      {ID_APPLOOK_CARBON, PageColourRole::Label, nullptr, "#8C8C8C"},
      {ID_APPLOOK_CARBON, PageColourRole::GroupBox, nullptr, "#8C8C8C"},
      {ID_APPLOOK_CARBON, PageColourRole::List, nullptr, nullptr},
      {ID_APPLOOK_CARBON, PageColourRole::Control, nullptr, nullptr},
      {ID_APPLOOK_CARBON, PageColourRole::Page, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const int role = static_cast<int>(c.role);
    SCOPED_TRACE(testing::Message() << c.look << " role " << role);
    const PageColours dim = GetDisabledPageColours(c.look, c.role);
    EXPECT_EQ(dim.bOwnBackground != FALSE, c.back != nullptr);
    EXPECT_EQ(dim.bOwnText != FALSE, c.text != nullptr);
    if (c.back) {
      EXPECT_EQ(HexOf(dim.clrBackground), c.back);
    }
    if (!c.text) continue;
    EXPECT_EQ(HexOf(dim.clrText), c.text);
    const PageColours on = GetPageColours(c.look, c.role);
    const COLORREF page = GetPageColours(c.look, PageColourRole::Page).clrBackground;
    const COLORREF back = dim.bOwnBackground ? dim.clrBackground : page;
    const COLORREF onBack = on.bOwnBackground ? on.clrBackground : page;
    EXPECT_GE(Contrast(dim.clrText, back), 4.5) << HexOf(dim.clrText) << " on " << HexOf(back);
    EXPECT_LT(Contrast(dim.clrText, back), Contrast(on.clrText, onBack) / 2) << "as strong as the enabled text";
  }
}

TEST_F(ThemesTest, ALookChangeReachesTheInstalledHandlerOnly) {
  int calls = 0;
  NotifyLookChanged();  // nothing installed: nothing happens
  SetLookChangeHandler([&] { ++calls; });
  NotifyLookChanged();
  NotifyLookChanged();
  EXPECT_EQ(calls, 2);
  SetLookChangeHandler(nullptr);
  NotifyLookChanged();
  EXPECT_EQ(calls, 2);
}
