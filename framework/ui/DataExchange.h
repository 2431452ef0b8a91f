#pragma once
// Data exchange between a window's controls and the values of its object,
// in both directions: loading shows the values, saving (with validation)
// takes them back. A failed validation tells the user, puts the focus on the
// control concerned and ends the exchange with FALSE.
#include <functional>

#include "framework/ui/Wnd.h"
#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"

class wxWindow;

class CDataExchange {
 public:
  CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate) : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}

  // The control of the exchanged window with this design id (remembered for
  // Fail); null when the window has no such control.
  wxWindow* PrepareCtrl(UINT nID);
  // Ends a saving exchange: the focus goes to the last prepared control and
  // a CUserException is thrown (the message was shown by the caller).
  [[noreturn]] void Fail();

  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;

 private:
  wxWindow* m_pLastCtrl = nullptr;
};

// Runs the exchange with the window as the notification lock-out window
// (GetLockoutWindow): hints it causes itself are not echoed back to it.
// FALSE when the exchange failed (a CException thrown by it is caught).
BOOL UpdateWindowData(CWnd* pWnd, BOOL bSaveAndValidate, const std::function<void(CDataExchange*)>& exchange);
// The window whose exchange is running on this thread, or null.
CWnd* GetLockoutWindow();

// Texts, numbers, check boxes and combo boxes. A missing control leaves the
// value as it is.
void DDX_Text(CDataExchange* pDX, UINT nIDC, CString& value);
void DDX_Text(CDataExchange* pDX, UINT nIDC, int& value);
void DDX_Check(CDataExchange* pDX, UINT nIDC, int& value);
void DDX_CBIndex(CDataExchange* pDX, UINT nIDC, int& index);
void DDX_CBString(CDataExchange* pDX, UINT nIDC, CString& value);
// Saving: the text may not be longer than nChars characters.
void DDV_MaxChars(CDataExchange* pDX, const CString& value, int nChars);
