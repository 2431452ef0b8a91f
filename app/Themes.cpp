#include "app/Themes.h"

#include "framework/ui/TransparentStatic.h"

#include <mutex>
#include <utility>

#include "framework/ui/WinApp.h"

int g_nColorScheme = 0;

namespace {

constexpr COLORREF Hex(DWORD rgb) {
  return RGB(static_cast<BYTE>(rgb >> 16), static_cast<BYTE>(rgb >> 8), static_cast<BYTE>(rgb));
}

constexpr COLORREF kText = Hex(0x1B1B1B);
constexpr COLORREF kSecondaryText = Hex(0x616161);

// background, surface, border, hover, pressed, accent, text, secondary text, menu background
constexpr ThemePalette kSchemes[5] = {
    {Hex(0xF3F3F3), Hex(0xFFFFFF), Hex(0xE0E0E0), Hex(0xE9E9E9), Hex(0xE0EEF9), Hex(0x0067C0), kText, kSecondaryText,
     Hex(0xF9F9F9), FALSE},
    {Hex(0xEBF3FC), Hex(0xFFFFFF), Hex(0xCCDDF0), Hex(0xDCEAF9), Hex(0xCAE1F7), Hex(0x005A9E), kText, kSecondaryText,
     Hex(0xF6FAFE), FALSE},
    {Hex(0xECF5F0), Hex(0xFFFFFF), Hex(0xCCE0D5), Hex(0xDDEDE4), Hex(0xCCE6D7), Hex(0x107C41), kText, kSecondaryText,
     Hex(0xF6FBF8), FALSE},
    {Hex(0xF6F1E8), Hex(0xFFFDF9), Hex(0xE1D8C8), Hex(0xECE5D8), Hex(0xE8DAC6), Hex(0x9A5B13), kText, kSecondaryText,
     Hex(0xFCF9F4), FALSE},
    {Hex(0xF2EEFA), Hex(0xFFFFFF), Hex(0xDAD2EC), Hex(0xE7E0F5), Hex(0xDCD1F2), Hex(0x6B4C9A), kText, kSecondaryText,
     Hex(0xF9F7FD), FALSE},
};

// The dark look: a near-black window background (the job cards' #1E1E1E),
// raised surfaces and menus one step lighter, borders and hover two and
// three steps up, a deep blue for pressed and selected items, a light blue
// accent that stands out on all of them, and light text (contrast above
// 14:1 on the background, and above 7:1 for the secondary text; both stay
// readable on every surface, the pressed blue included).
constexpr ThemePalette kCarbon = {Hex(0x1E1E1E), Hex(0x2B2B2B), Hex(0x3F3F3F), Hex(0x333333), Hex(0x094771),
                                  Hex(0x4CA3FF), Hex(0xF0F0F0), Hex(0xB4B4B4), Hex(0x252526), TRUE};

constexpr COLORREF kFrameBorder = Hex(0xE0E0E0);
constexpr int kRoundCorners = 2;

std::mutex& ResetMutex() {
  static std::mutex m;
  return m;
}
TransparentStaticReset& ResetHandler() {
  static TransparentStaticReset handler;
  return handler;
}

}  // namespace

const ThemePalette& GetSchemePalette(int nScheme) {
  return nScheme >= 0 && nScheme < 5 ? kSchemes[nScheme] : kSchemes[0];
}

const ThemePalette& GetCarbonPalette() { return kCarbon; }

const ThemePalette& GetPaletteForLook(UINT nLookId) {
  if (nLookId == ID_APPLOOK_CARBON) return kCarbon;
  return GetSchemePalette(ColorSchemeForLook(nLookId, 0));
}

UINT EffectiveApplicationLook(UINT nLookId) {
  return nLookId >= ID_APPLOOK_BLAU && nLookId <= ID_APPLOOK_CARBON ? nLookId : ID_APPLOOK_HELL;
}

int ColorSchemeForLook(UINT nLookId, int nCurrentScheme) {
  if (nLookId >= ID_APPLOOK_BLAU && nLookId <= ID_APPLOOK_LAVENDEL) return static_cast<int>(nLookId - ID_APPLOOK_HELL);
  if (nLookId == ID_APPLOOK_CARBON) return nCurrentScheme;
  return 0;
}

UINT SelectApplicationLook(UINT nLookId) {
  g_nColorScheme = ColorSchemeForLook(nLookId, g_nColorScheme);
  return EffectiveApplicationLook(nLookId);
}

UINT GetStoredApplicationLook() {
  CWinApp* pApp = AfxGetApp();
  if (!pApp) return kDefaultApplicationLook;
  return pApp->GetProfileInt(kApplicationLookSection, kApplicationLookEntry, static_cast<int>(kDefaultApplicationLook));
}

BOOL StoreApplicationLook(UINT nLookId) {
  CWinApp* pApp = AfxGetApp();
  if (!pApp) return FALSE;
  return pApp->WriteProfileInt(kApplicationLookSection, kApplicationLookEntry, static_cast<int>(nLookId));
}

UINT ChooseApplicationLook(UINT nLookId) {
  StoreApplicationLook(nLookId);
  return SelectApplicationLook(nLookId);
}

UINT SelectStoredApplicationLook() { return SelectApplicationLook(GetStoredApplicationLook()); }

COLORREF GetCaptionColorForScheme(int nScheme) { return GetSchemePalette(nScheme).clrBackground; }

FrameAttributes GetFrameAttributesForScheme(int nScheme) {
  return {kRoundCorners, kFrameBorder, GetCaptionColorForScheme(nScheme), kText};
}

void ApplyWin11FrameAttributes(wxWindow* /*hWnd*/) {
  // The window manager owns the frame on Linux; there is nothing to set.
}

void SetExplorerTheme(wxWindow* /*hWnd*/) {
  // GTK controls follow the desktop theme; there is no per-control theme.
}

BOOL SubclassWin11Controls(wxWindow* hWnd, LONG_PTR /*lParam*/) {
  // Sunken statics, client edges and control themes have no GTK
  // counterpart; only the transparent static's background is ours.
  if (!hWnd) return TRUE;
  TransparentStaticReset reset;
  {
    std::lock_guard<std::mutex> lock(ResetMutex());
    reset = ResetHandler();
  }
  if (reset) {
    reset(hWnd);
  } else if (auto* pStatic = dynamic_cast<CTransparentStatic*>(hWnd)) {
    pStatic->SetBackgroundColor(RGB(255, 255, 255));
  }
  return TRUE;
}

void SetTransparentStaticReset(TransparentStaticReset reset) {
  std::lock_guard<std::mutex> lock(ResetMutex());
  ResetHandler() = std::move(reset);
}
