#pragma once
// Process-wide values that several windows share: the registered command ids
// through which the framework's windows talk to each other, the interface
// ids, two colours, the control-font zoom and the width of the tree column.
// All exist before the application starts (static initialisation) and are
// used on the user-interface thread.
//
// A registered command travels as the whole command id (notification code
// 0); receivers compare the whole id, so a command whose low word matches
// but which carries a notification code is not taken for it.
#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"

// The text changed in a change-signalling edit; the project tree writes the
// form back (lParam: the form view when forwarded by it).
extern const UINT WM_TANNFELD_MODIFIED;
extern const UINT WM_TANNFELD_PLUSPRESSED;
extern const UINT WM_TANNFELD_DOCUMENTCHANGED;
extern const UINT WM_TANNFELD_MARKEDTREEENTRYCHANGED;
extern const UINT WM_TANNFELD_RETURNPRESSED;
extern const UINT WM_TANNFELD_SPACEPRESSED;
extern const UINT WM_TANNFELD_CTRLSPACEPRESSED;
extern const UINT WM_TANNFELD_DELETEPRESSED;
extern const UINT WM_TANNFELD_SCROLLLEFT;

// Interface ids come from one counter that begins at 1; the signal handler
// registers first, so its id is 1. An interface map keys by the decimal text.
int RegisterInterfaceId();
extern const int g_nISignalHandlerId;

extern const COLORREF g_clrBlack;
extern const COLORREF g_clrWhite;
// The factor applied to the control font's height when it is created.
extern double g_dControlFontZoom;
// Width of the project-tree column in pixels; follows the user's last
// positive tree width.
extern int g_nTreePaneWidth;
// What the tree reports on a size change: only a positive width is kept.
void NoteTreePaneWidth(int nClientWidth);

// The help page of the form or page that is shown (the help command opens it).
extern CString g_strHelpTopic;
// The product name, shown under the logo of the navigation column.
extern CString g_strAppName;
