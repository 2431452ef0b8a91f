/*
 * Base of a scrolling form whose template controls are placed by a root layout. Controls must
 * exist before ControlItem or RaiseToControlHeight can measure them, and the layout tree must be
 * complete before FinishInitialUpdate, which loads the data, opens the form for sizing and
 * painting, and arranges it. From then on size events lead to ArrangeForm, document hints to
 * OnEntryChanged, and paint events to the root layout's Paint. Until m_bInitialised is set, sizing
 * and painting leave the layout alone.
 */
#include "framework/ui/LayoutFormView.h"

#include <wx/checkbox.h>
#include <wx/dcclient.h>
#include <wx/stattext.h>
#include <wx/scrolwin.h>

#include <cmath>

#include "framework/model/TreeHints.h"
#include "framework/ui/DialogBuilder.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/LayoutItem.h"
#include "framework/ui/TDialogEx.h"
#include "framework/ui/UiGlobals.h"

IMPLEMENT_DYNAMIC(CLayoutFormView, CTreeFormView)

namespace {
// Holds the flag for one scope. exchange returns the old value, so only the scope that turned it
// from false to true is the owner and clears it again; a nested scope leaves it set for the outer
// one.
class GuardScope {
 public:
  explicit GuardScope(std::atomic<bool>& flag) : m_flag(flag), m_bOwner(!flag.exchange(true)) {}
  ~GuardScope() {
    if (m_bOwner) m_flag.store(false);
  }
  bool Owner() const { return m_bOwner; }

 private:
  std::atomic<bool>& m_flag;
  bool m_bOwner;
};
}  // namespace

BOOL CLayoutFormView::Create(wxWindow* pParent) {
  if (!CTreeFormView::Create(pParent)) return FALSE;
  GetSafeHwnd()->Bind(wxEVT_PAINT, &CLayoutFormView::OnPaint, this);
  GetSafeHwnd()->Bind(wxEVT_SET_FOCUS, [](wxFocusEvent& e) {
    // Skip lets the toolkit's own focus handling run as well.
    e.Skip();
    g_strHelpTopic = L"projektbaum.htm";
  });
  return TRUE;
}

BOOL CLayoutFormView::CreateControlsFromTemplate() {
  wxWindow* w = GetSafeHwnd();
  if (!w || !CreateTemplateControls(GetTemplateId(), w)) return FALSE;
  // The font comes before any measuring, because best sizes and text extents depend on it.
  for (wxWindow* child : w->GetChildren()) child->SetFont(GetControlFont());
  return TRUE;
}

// Both limits are raised to the same floor, so a valid pair stays ordered. Rounding up keeps the
// control uncut: a best height of 23 pixels at 1.5 pixels per unit gives 16 units, which is 24
// pixels, where 15 would be too low. A missing control leaves the limits as they are.
void CLayoutFormView::RaiseToControlHeight(UINT nID, int& nMinHeight, int& nMaxHeight) {
  CWnd* pCtrl = GetDlgItem(nID);
  if (!pCtrl || !pCtrl->GetSafeHwnd()) return;
  const double unit = GetLayoutFontUnit(this);
  const int best = pCtrl->GetSafeHwnd()->GetBestSize().y;
  if (unit <= 0 || best <= 0) return;
  const int units = static_cast<int>(std::ceil(best / unit));
  nMinHeight = std::max(nMinHeight, units);
  nMaxHeight = std::max(nMaxHeight, units);
}

CLayoutItem* CLayoutFormView::ControlItem(UINT nID, int nMinWidth, int nMaxWidth, int nMinHeight, int nMaxHeight) {
  RaiseToControlHeight(nID, nMinHeight, nMaxHeight);
  // A label or check box is never narrower than its text (translations and
  // larger fonts are longer than the design's column).
  if (CWnd* pCtrl = GetDlgItem(nID); pCtrl && pCtrl->GetSafeHwnd()) {
    wxWindow* w = pCtrl->GetSafeHwnd();
    const double unit = GetLayoutFontUnit(this);
    // A label made with the template's size reports that size as its best
    // one; its text is what counts.
    int textWidth = 0;
    // and a gap before the field beside it.
    if (dynamic_cast<wxStaticText*>(w))
      textWidth = w->GetTextExtent(w->GetLabel()).x + ScaleForDpi(8, GetWindowDpi(this));
    else if (dynamic_cast<wxCheckBox*>(w))
      textWidth = w->GetTextExtent(w->GetLabel()).x + ScaleForDpi(28, GetWindowDpi(this));  // box and gap
    // Other control types leave textWidth at 0 and keep the design's widths. The maximum rises
    // with the minimum, or the text would still be cut when the item is placed.
    if (unit > 0 && textWidth > 0) {
      const int units = static_cast<int>(std::ceil(textWidth / unit));
      nMinWidth = std::max(nMinWidth, units);
      nMaxWidth = std::max(nMaxWidth, units);
    }
  }
  return new CLayoutDialogId(nID, nMinWidth, nMaxWidth, nMinHeight, nMaxHeight);
}

int CLayoutFormView::GetExtraScrollLength() const { return MulDiv(32, static_cast<int>(GetWindowDpi(this)), 96); }

void CLayoutFormView::FinishInitialUpdate() {
  UpdateFromEntry();
  ApplyFormColours();
  m_bInitialised = TRUE;
  g_strHelpTopic = L"projektbaum.htm";
  ArrangeForm();
}

// Every hint not filtered out here reloads the form, whoever sent it.
void CLayoutFormView::OnUpdate(CView* pSender, LPARAM lHint, CObject* /*pHint*/) {
  if (GetLockoutWindow() == static_cast<CWnd*>(this)) return;
  if (lHint == kHintFrameCommand) return;
  // Hints of code 1 from the program name no view; a form's own commit
  // names it and needs no reload.
  if (lHint == kHintModify && pSender == static_cast<CView*>(this)) return;
  OnEntryChanged();
}

void CLayoutFormView::OnSize(int /*cx*/, int /*cy*/) {
  // Arranging can show or hide scroll bars and so raise another size event; that nested call finds
  // the flag taken and returns.
  GuardScope guard(SizeGuard());
  if (!guard.Owner()) return;
  // The layout's rectangle starts at 0,0, so the view goes back to its origin before the controls
  // are moved.
  if (wxScrolledWindow* w = GetScrolledWindow()) w->Scroll(0, 0);
  if (!m_bInitialised) return;
  ArrangeForm();
}

void CLayoutFormView::ArrangeForm() {
  wxScrolledWindow* w = GetScrolledWindow();
  if (!w) return;
  for (int pass = 0; pass < 3; ++pass) {
    const wxSize client = w->GetClientSize();
    int width = client.x, height = client.y;
    // The maximum is applied last and wins if the limits conflict. A client width of 300 with a
    // minimum of 400 is laid out at 400, and the rest is reached by scrolling.
    width = std::max(width, m_rootLayout.GetMinWidth(this));
    width = std::min(width, m_rootLayout.GetMaxWidth(this));
    height = std::max(height, m_rootLayout.GetMinHeight(this));
    height = std::min(height, m_rootLayout.GetMaxHeight(this));
    CRect rc(0, 0, width, height);
    m_rootLayout.Arrange(this, rc);
    const CRect& content = m_rootLayout.GetBackgroundRect();
    const int extra = GetExtraScrollLength();
    const int cw = std::max(0, static_cast<int>(content.Width()));
    const int ch = std::max(0, static_cast<int>(content.Height()));
    // An empty layout gets no scroll range, not even the extra length.
    w->SetVirtualSize(cw > 0 ? cw + extra : 0, ch > 0 ? ch + extra : 0);
    // A new virtual size may change the scroll bars and with them the client area. An unchanged
    // client size means the layout fits; the limit of three passes ends a bar that keeps switching
    // on and off.
    if (w->GetClientSize() == client) break;
  }
  // Controls are moved without repainting, so one refresh at the end covers them all.
  w->Refresh();
}

void CLayoutFormView::OnPaint(wxPaintEvent& /*event*/) {
  // The paint DC is created even when nothing is drawn, since a paint handler must have one for
  // the window to count as painted.
  wxPaintDC dc(GetSafeHwnd());
  if (!m_bInitialised) return;
  int x = 0, y = 0;
  if (wxScrolledWindow* w = GetScrolledWindow()) w->GetViewStart(&x, &y);
  CDC cdc(&dc, this);
  m_rootLayout.Paint(&cdc, x, y);
}
