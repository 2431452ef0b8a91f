#pragma once
// Windows without a display for the layout tests: each has a "handle",
// a visibility, a DPI, a rectangle in its parent that MoveWindow changes,
// children found by design id, and a font whose digit height scales with
// the DPI it is measured at.
#include <map>
#include <vector>

#include "framework/ui/Wnd.h"

class FakeWnd : public CWnd {
 public:
  explicit FakeWnd(FakeWnd* pParent = nullptr, UINT nID = 0) : m_pParent(pParent), m_nID(nID) {
    if (pParent) pParent->m_children.push_back(this);
  }
  ~FakeWnd() override {
    if (m_pParent) std::erase(m_pParent->m_children, this);
  }

  BOOL IsWindow() const override { return m_bExists; }
  BOOL IsWindowVisible() const override { return (m_bExists && m_bVisible) ? TRUE : FALSE; }
  CWnd* GetDlgItem(UINT nID) const override {
    for (FakeWnd* p : m_children)
      if (p->m_nID == nID && p->m_bExists) return p;
    return nullptr;
  }
  UINT GetDlgCtrlID() const override { return m_nID; }
  CWnd* GetParent() const override { return m_pParent; }
  void MoveWindow(const CRect& rect, BOOL bRepaint) override {
    m_rect = rect;
    ++m_nMoves;
    m_bLastMoveRepainted = bRepaint;
  }
  CRect GetWindowRectInParent() const override { return m_rect; }
  CRect GetClientRect() const override { return CRect(0, 0, m_rect.Width(), m_rect.Height()); }
  void ShowWindow(BOOL bShow) override { m_bVisible = bShow; }
  void SetWindowText(const CString& strText) override { m_strText = strText; }
  CString GetWindowText() const override { return m_strText; }
  void Invalidate(BOOL /*bErase*/) override {}
  UINT GetDpi() const override { return m_nDpi; }
  int MeasureControlFontDigitHeight(UINT nDpi) const override {
    ++m_nMeasurements;
    return m_nDigitHeightAt96 <= 0 ? m_nDigitHeightAt96 : MulDiv(m_nDigitHeightAt96, static_cast<int>(nDpi), 96);
  }

  const std::vector<FakeWnd*>& Children() const { return m_children; }

  FakeWnd* m_pParent;
  UINT m_nID;
  std::vector<FakeWnd*> m_children;
  BOOL m_bExists = TRUE;
  BOOL m_bVisible = TRUE;
  UINT m_nDpi = 96;
  int m_nDigitHeightAt96 = 13;
  mutable int m_nMeasurements = 0;
  CRect m_rect;
  int m_nMoves = 0;
  BOOL m_bLastMoveRepainted = TRUE;
  CString m_strText;
};

// Sets the main window for a test and removes it again, with the font-unit
// cache emptied on both sides so that no test sees another's measurements.
class MainWndScope {
 public:
  explicit MainWndScope(UINT nDpi) : m_main(nullptr) {
    m_main.m_nDpi = nDpi;
    m_pPrevious = AfxGetMainWnd();
    m_nPreviousForced = GetForcedDpi();
    SetForcedDpi(0);
    AfxSetMainWnd(&m_main);
  }
  ~MainWndScope() {
    AfxSetMainWnd(m_pPrevious);
    SetForcedDpi(m_nPreviousForced);
  }
  MainWndScope(const MainWndScope&) = delete;
  MainWndScope& operator=(const MainWndScope&) = delete;

  FakeWnd m_main;

 private:
  CWnd* m_pPrevious;
  UINT m_nPreviousForced;
};
