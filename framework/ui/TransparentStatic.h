#pragma once
// A static text without a background of its own: inside its rectangle it
// paints what lies behind it in the parent (the parent's background, the
// layout painted there, the group boxes below it) and then its text,
// vertically centred. A toolkit control has a window of its own that covers
// its siblings, so a label over a group box would otherwise cut the box's
// frame.
#include <wx/control.h>

#include "framework/ui/ParentBackground.h"
#include "platform/mfc/AfxTypes.h"

class CTransparentStatic : public wxControl {
 public:
  CTransparentStatic() = default;
  CTransparentStatic(wxWindow* pParent, wxWindowID id, const wxString& strLabel, const wxPoint& pos = wxDefaultPosition,
                     const wxSize& size = wxDefaultSize, long nStyle = 0,
                     const wxString& strName = wxT("transparentStatic")) {
    Create(pParent, id, strLabel, pos, size, nStyle, strName);
  }
  bool Create(wxWindow* pParent, wxWindowID id, const wxString& strLabel, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long nStyle = 0, const wxString& strName = wxT("transparentStatic"));

  // A new text is drawn over a fresh background at once.
  void SetLabel(const wxString& strLabel) override;

  // Used only where the parent has no background to show.
  COLORREF GetBackgroundColor() const { return m_crBackground; }
  void SetBackgroundColor(COLORREF cr);
  BOOL IsRightAligned() const { return m_bRightAligned; }
  void SetRightAligned(BOOL bRightAligned);

  bool AcceptsFocus() const override { return false; }
  bool HasTransparentBackground() override { return true; }

 protected:
  wxSize DoGetBestSize() const override;

 private:
  void OnPaint(wxPaintEvent& event);
  void OnEraseBackground(wxEraseEvent& event);
  void DrawControl(wxDC& dc);

  COLORREF m_crBackground = RGB(0xFF, 0xFF, 0xFF);
  BOOL m_bRightAligned = FALSE;

  wxDECLARE_DYNAMIC_CLASS(CTransparentStatic);
};

// The toolkit's side of PaintParentBackground: the parent's children with
// the last made on top, group boxes (wxStaticBox) drawn by hand, since a
// native control cannot be asked to draw itself into another window's
// context.
class CWxParentBackgroundPainter : public CParentBackgroundPainter {
 public:
  std::vector<CWnd*> GetChildrenTopDown(CWnd* pParent) override;
  BOOL IsGroupBox(CWnd* pWnd) override;
  void SaveDC(CDC* pDC) override;
  void RestoreDC(CDC* pDC) override;
  void SetViewportOrg(CDC* pDC, CPoint ptOrigin) override;
  void IntersectClipRect(CDC* pDC, const CRect& rect) override;
  void PrintClient(CWnd* pWnd, CDC* pDC) override;

 private:
  struct State {
    CPoint ptOrigin;
    BOOL bClipped = FALSE;
    CRect rcClipDevice;
  };
  void Apply(CDC* pDC) const;

  State m_state;
  std::vector<State> m_saved;
};

// Draws a group box's frame and caption as the toolkit shows it, its
// top-left corner at the context's origin.
void DrawGroupBoxFrame(wxDC& dc, wxWindow* pBox);
