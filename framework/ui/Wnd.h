#pragma once
// A program window as the program's classes see it: a C++ object attached to
// a toolkit window (its "handle"), found again from that window, with the
// few operations that the layout, the drawing helpers and the forms need.
// The operations are virtual so that code which only places or measures
// windows runs in tests against fakes, without a display.
//
// A CWnd never owns its toolkit window: the toolkit destroys windows with
// their parents. When the toolkit window goes, the CWnd forgets it
// (IsWindow() becomes FALSE); a CWnd that is destroyed first detaches.
#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"
#include "platform/mfc/Geometry.h"

class wxWindow;
class wxDC;

class CWnd {
 public:
  CWnd() = default;
  explicit CWnd(wxWindow* pWindow) { Attach(pWindow); }
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  // The CWnd attached to a toolkit window; a wrapper that lives as long as
  // the window when none is attached. Null for null.
  static CWnd* FromHandle(wxWindow* pWindow);
  // The CWnd attached to the window, or null (no wrapper is made).
  static CWnd* FromHandlePermanent(wxWindow* pWindow);

  // Attaches to a toolkit window (FALSE when it has a CWnd already).
  BOOL Attach(wxWindow* pWindow);
  wxWindow* Detach();
  wxWindow* GetSafeHwnd() const { return m_hWnd; }

  virtual BOOL IsWindow() const { return m_hWnd != nullptr ? TRUE : FALSE; }
  virtual BOOL IsWindowVisible() const;
  // The child with this design id (searched below this window), or null.
  virtual CWnd* GetDlgItem(UINT nID) const;
  virtual UINT GetDlgCtrlID() const;
  virtual CWnd* GetParent() const;
  // In the parent's client coordinates (a top-level window: the screen's).
  virtual void MoveWindow(const CRect& rect, BOOL bRepaint = TRUE);
  virtual CRect GetWindowRectInParent() const;
  virtual CRect GetClientRect() const;
  virtual void ShowWindow(BOOL bShow);
  virtual void SetWindowText(const CString& strText);
  virtual CString GetWindowText() const;
  virtual void Invalidate(BOOL bErase = TRUE);
  // The dots per inch the window is drawn with: 96 without a window.
  virtual UINT GetDpi() const;
  // The height in pixels of the text "0" in the program's 8-point control
  // font at nDpi, or a value below 1 when it cannot be measured.
  virtual int MeasureControlFontDigitHeight(UINT nDpi) const;

 protected:
  wxWindow* m_hWnd = nullptr;

 private:
  friend struct WndDestroyWatch;
  BOOL m_bTemporary = FALSE;
};

// The device context a window paints with, and the window it belongs to
// (what the design finds with WindowFromDC). The wx context may be null
// where only the bookkeeping matters (tests).
class CDC {
 public:
  CDC() = default;
  CDC(wxDC* pDC, CWnd* pWnd) : m_pDC(pDC), m_pWnd(pWnd) {}
  virtual ~CDC() = default;
  wxDC* GetWxDC() const { return m_pDC; }
  CWnd* GetWindow() const { return m_pWnd; }

 private:
  wxDC* m_pDC = nullptr;
  CWnd* m_pWnd = nullptr;
};

// The application's main window (null before the main frame exists).
CWnd* AfxGetMainWnd();
void AfxSetMainWnd(CWnd* pWnd);

// The dots per inch of a window, 96 when it has no window or reports less
// than 1. A forced value (tests, the KELVARO_DPI variable) wins over what the
// display says.
UINT GetWindowDpi(const CWnd* pWnd);
// 0 removes the override.
void SetForcedDpi(UINT nDpi);
UINT GetForcedDpi();
// A length given for 96 DPI, at nDpi.
inline int ScaleForDpi(int nLength, UINT nDpi) { return MulDiv(nLength, static_cast<int>(nDpi), 96); }
