/*
 * Defines the values that the framework's windows share, all set by static initialisation. Equal
 * names give the same command id throughout the session, so the spelling of each name is part of
 * the contract.
 */
#include "framework/ui/UiGlobals.h"

#include "framework/model/UiInterfaces.h"
#include "framework/util/StringHelpers.h"

// The names are registered exactly as written, mixed case included.
const UINT WM_TANNFELD_MODIFIED = RegisterWindowMessageW(L"TANNFELDMODIFIED");
const UINT WM_TANNFELD_PLUSPRESSED = RegisterWindowMessageW(L"TANNFELDPLUSPRESSED");
const UINT WM_TANNFELD_DOCUMENTCHANGED = RegisterWindowMessageW(kTannfeldDocumentChanged);
const UINT WM_TANNFELD_MARKEDTREEENTRYCHANGED = RegisterWindowMessageW(L"TANNFELDMARKEDTREEENTRYCHANGED");
const UINT WM_TANNFELD_RETURNPRESSED = RegisterWindowMessageW(L"TANNFELDReturnPressed");
const UINT WM_TANNFELD_SPACEPRESSED = RegisterWindowMessageW(L"TANNFELDSpacePressed");
const UINT WM_TANNFELD_CTRLSPACEPRESSED = RegisterWindowMessageW(L"TANNFELDCtrlSpacePressed");
const UINT WM_TANNFELD_DELETEPRESSED = RegisterWindowMessageW(L"TANNFELDDeletePressed");
const UINT WM_TANNFELD_SCROLLLEFT = RegisterWindowMessageW(L"TANNFELDScrollLeft");

// The counter lives inside the function, so it is ready even when a static initialiser of another
// source file calls this first. Counting before returning gives 1, 2, 3 and so on, which leaves 0
// free.
int RegisterInterfaceId() {
  static int s_nNext = 0;
  return ++s_nNext;
}
const int g_nISignalHandlerId = RegisterInterfaceId();

const COLORREF g_clrBlack = ColorFromHex(L"000000");
const COLORREF g_clrWhite = ColorFromHex(L"FFFFFF");
double g_dControlFontZoom = 1.0;
int g_nTreePaneWidth = 300;

// After a report of 420, a report of 0 leaves 420 in place.
void NoteTreePaneWidth(int nClientWidth) {
  if (nClientWidth > 0) g_nTreePaneWidth = nClientWidth;
}

CString g_strHelpTopic;
CString g_strAppName = L"Kelvaro";
