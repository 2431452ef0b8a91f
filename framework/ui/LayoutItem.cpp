/*
 * Gives layouts the pixel limits of their items and puts the items in place. A layout asks for
 * minimum and maximum lengths, then hands each item a rectangle through Place; control items cut
 * it to their maximum and move their window, while a nested layout arranges its own items inside
 * it. Control limits are scaled by a font unit cached per DPI, gaps by the main window's DPI.
 * Place takes the rectangle by reference, so a cut is visible to the caller.
 */
#include "framework/ui/LayoutItem.h"

#include <algorithm>
#include <map>

#include "framework/ui/Layout.h"

namespace {

// The height of "0" in the font the design's font units were made for, at 96 DPI.
constexpr double kDesignDigitHeight = 13.0;
// Allocated once and not destroyed, so it stays usable while other static objects are torn down.
// The key is the DPI alone: the first window measured at a DPI sets the unit for all windows at
// that DPI.
std::map<UINT, double>& FontUnitCache() {
  static auto* cache = new std::map<UINT, double>;
  return *cache;
}

// Adding 0.5 before the cast rounds to the nearest pixel for lengths of zero or more: 20 units at
// 16/13 are 24.6 and become 25.
int ScaleToFontUnit(int nUnits, CWnd* pParent) { return static_cast<int>(nUnits * GetLayoutFontUnit(pParent) + 0.5); }

}  // namespace

double GetLayoutFontUnit(CWnd* pWnd) {
  if (!pWnd) return 1.0;
  // Zero stands for "no window yet"; the cache is then neither read nor written.
  const UINT nDpi = pWnd->IsWindow() ? GetWindowDpi(pWnd) : 0;
  if (nDpi != 0) {
    auto it = FontUnitCache().find(nDpi);
    if (it != FontUnitCache().end()) return it->second;
  }
  // Without a window of its own the font is measured as the screen shows it.
  UINT nMeasureDpi = nDpi;
  // The forced DPI comes first, the main window's only if none is forced.
  if (nMeasureDpi == 0) nMeasureDpi = GetForcedDpi();
  if (nMeasureDpi == 0) nMeasureDpi = GetWindowDpi(AfxGetMainWnd());
  int nHeight = pWnd->MeasureControlFontDigitHeight(nMeasureDpi);
  // A failed measurement counts as the design height, which makes the unit exactly 1.0.
  if (nHeight < 1) nHeight = static_cast<int>(kDesignDigitHeight);
  const double dUnit = nHeight / kDesignDigitHeight;
  // Stored only under the window's own DPI, not under one borrowed from the main window. The value
  // stays until ResetLayoutFontUnitCache is called.
  if (nDpi != 0) FontUnitCache()[nDpi] = dUnit;
  return dUnit;
}

void ResetLayoutFontUnitCache() { FontUnitCache().clear(); }

double GetLayoutScaleFactor() {
  CWnd* pMain = AfxGetMainWnd();
  if (!pMain || !pMain->IsWindow()) return 1.0;
  const UINT nDpi = GetWindowDpi(pMain);
  // Lengths are never scaled below their design size; a DPI of 0 also ends here. 144 DPI gives
  // 1.5.
  if (nDpi <= 95) return 1.0;
  return nDpi / 96.0;
}

int ScaleLayoutLength(int nLength, double dFactor) { return static_cast<int>(nLength * dFactor + 0.5); }

// CLayoutControl

int CLayoutControl::GetMaxHeight(CWnd* pParent) { return ScaleToFontUnit(m_nMaxHeight, pParent); }
int CLayoutControl::GetMaxWidth(CWnd* pParent) { return ScaleToFontUnit(m_nMaxWidth, pParent); }
int CLayoutControl::GetMinHeight(CWnd* pParent) { return ScaleToFontUnit(m_nMinHeight, pParent); }
int CLayoutControl::GetMinWidth(CWnd* pParent) { return ScaleToFontUnit(m_nMinWidth, pParent); }

// The top left corner stays and only the right and bottom edges move in. The cut happens even when
// there is no window to move, so the caller still gets the item's real extent.
void CLayoutControl::MoveControl(CWnd* pParent, CWnd* pControl, CRect& rect) {
  rect.bottom = std::min<LONG>(rect.bottom, rect.top + GetMaxHeight(pParent));
  rect.right = std::min<LONG>(rect.right, rect.left + GetMaxWidth(pParent));
  if (pControl && pControl->IsWindow()) pControl->MoveWindow(rect, FALSE);
}

// CLayoutWnd

BOOL CLayoutWnd::IsVisible(CWnd* /*pParent*/) {
  return (m_pWnd && m_pWnd->IsWindow() && m_pWnd->IsWindowVisible()) ? TRUE : FALSE;
}

void CLayoutWnd::Place(CWnd* pParent, CRect& rect) {
  if (!pParent) return;
  MoveControl(pParent, m_pWnd, rect);
}

// CLayoutDialogId

BOOL CLayoutDialogId::IsVisible(CWnd* pParent) {
  CWnd* pControl = GetWindow(pParent);
  return (pControl && pControl->IsWindowVisible()) ? TRUE : FALSE;
}

void CLayoutDialogId::Place(CWnd* pParent, CRect& rect) {
  CWnd* pControl = GetWindow(pParent);
  // When the parent has no such control, the rectangle is left uncut.
  if (!pControl) return;
  MoveControl(pParent, pControl, rect);
}

CWnd* CLayoutDialogId::GetWindow(CWnd* pParent) { return pParent ? pParent->GetDlgItem(m_nID) : nullptr; }

// CLayoutComboBoxWnd

BOOL CLayoutComboBoxWnd::IsVisible(CWnd* /*pParent*/) {
  return (m_pComboBox && m_pComboBox->IsWindow() && m_pComboBox->IsWindowVisible()) ? TRUE : FALSE;
}

void CLayoutComboBoxWnd::Place(CWnd* pParent, CRect& rect) {
  if (!m_pComboBox || !m_pComboBox->IsWindow()) return;
  // A Windows combo box is given the height of its opened list; a toolkit
  // combo box opens its list by itself, so it keeps its own field height.
  const LONG nHeight = m_pComboBox->GetWindowRectInParent().Height();
  // Only the width is limited; the height limits play no part here. A rectangle 300 wide with a
  // maximum of 200 and a field 23 high gives 200 by 23. Unlike MoveControl, this leaves the
  // caller's rectangle unchanged.
  const CRect rcCombo(rect.left, rect.top, rect.left + std::min<LONG>(rect.Width(), GetMaxWidth(pParent)),
                      rect.top + nHeight);
  m_pComboBox->MoveWindow(rcCombo, FALSE);
}

// CLayoutLayout

CLayoutLayout::~CLayoutLayout() { delete m_pLayout; }

BOOL CLayoutLayout::IsVisible(CWnd* pParent) { return (m_pLayout && m_pLayout->IsVisible(pParent)) ? TRUE : FALSE; }

// The nested layout's own margins act as the item's margins towards the outer layout.
CDistanceDefinition CLayoutLayout::GetMargins() {
  return m_pLayout ? m_pLayout->GetScaledMargins() : CDistanceDefinition();
}

// The nested layout already answers in pixels, so nothing is scaled here. Without a layout the
// item takes no length.
int CLayoutLayout::GetMaxHeight(CWnd* pParent) { return m_pLayout ? m_pLayout->GetMaxHeight(pParent) : 0; }
int CLayoutLayout::GetMaxWidth(CWnd* pParent) { return m_pLayout ? m_pLayout->GetMaxWidth(pParent) : 0; }
int CLayoutLayout::GetMinHeight(CWnd* pParent) { return m_pLayout ? m_pLayout->GetMinHeight(pParent) : 0; }
int CLayoutLayout::GetMinWidth(CWnd* pParent) { return m_pLayout ? m_pLayout->GetMinWidth(pParent) : 0; }

void CLayoutLayout::Place(CWnd* pParent, CRect& rect) {
  if (!pParent || !m_pLayout) return;
  rect.bottom = std::min<LONG>(rect.bottom, rect.top + m_pLayout->GetMaxHeight(pParent));
  rect.right = std::min<LONG>(rect.right, rect.left + m_pLayout->GetMaxWidth(pParent));
  // Arrange takes its rectangle by reference; the copy keeps the caller's at the cut size whatever
  // Arrange does with it.
  CRect rcInner = rect;
  m_pLayout->Arrange(pParent, rcInner);
}

void CLayoutLayout::Paint(CDC* pDC, int nOffsetX, int nOffsetY) {
  if (m_pLayout) m_pLayout->Paint(pDC, nOffsetX, nOffsetY);
}

// CLayoutSpace

int CLayoutSpace::GetScaledGap() const { return ScaleLayoutLength(m_nGap, GetLayoutScaleFactor()); }
// Minimum and maximum are the same, so sharing out free length can neither stretch nor shrink the
// gap: 8 is 12 pixels at 144 DPI.
int CLayoutSpace::GetMaxHeight(CWnd* /*pParent*/) { return GetScaledGap(); }
int CLayoutSpace::GetMaxWidth(CWnd* /*pParent*/) { return GetScaledGap(); }
int CLayoutSpace::GetMinHeight(CWnd* /*pParent*/) { return GetScaledGap(); }
int CLayoutSpace::GetMinWidth(CWnd* /*pParent*/) { return GetScaledGap(); }
