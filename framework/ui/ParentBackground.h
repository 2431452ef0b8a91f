#pragma once
// Painting what lies behind a control in its parent, for controls without a
// background of their own (CTransparentStatic): the layout last painted into
// the parent, then the group boxes below the control in the z-order that it
// overlaps. The rules (which siblings, in which order, at which offsets and
// clips) live here; the toolkit's part is behind CParentBackgroundPainter,
// so that tests can follow the painting without a display.
//
// Z-order: the toolkit draws a parent's children in creation order, each
// over those made before it, so a group box made before a label lies below
// it (and the label's own window would hide its frame), while one made
// after it is drawn over the label by the toolkit itself.
#include <vector>

#include "framework/ui/Wnd.h"

class CParentBackgroundPainter {
 public:
  virtual ~CParentBackgroundPainter() = default;

  // The parent's children from the top of the z-order down.
  virtual std::vector<CWnd*> GetChildrenTopDown(CWnd* pParent) = 0;
  // A frame with a caption around other controls.
  virtual BOOL IsGroupBox(CWnd* pWnd) = 0;

  // Device-context state: saved and restored as a stack; the origin is in
  // device pixels; the clip (in logical coordinates) only ever narrows.
  virtual void SaveDC(CDC* pDC) = 0;
  virtual void RestoreDC(CDC* pDC) = 0;
  virtual void SetViewportOrg(CDC* pDC, CPoint ptOrigin) = 0;
  virtual void IntersectClipRect(CDC* pDC, const CRect& rect) = 0;
  // Draws the window's client area and background, its top-left corner at
  // the context's origin.
  virtual void PrintClient(CWnd* pWnd, CDC* pDC) = 0;
};

// FALSE when the control, the device context or the parent is missing.
BOOL PaintParentBackground(CWnd* pControl, CDC* pDC, CParentBackgroundPainter& painter);
// With the toolkit's painter (the device context must have a toolkit context).
BOOL PaintParentBackground(CWnd* pControl, CDC* pDC);

// Where a transparent static draws its text of this size in a client area
// of this size: flush left or flush right, centred one pixel above the middle.
CPoint GetTransparentTextOrigin(CSize sizeClient, CSize sizeText, BOOL bRightAligned);
// The text a transparent static draws: its window text without leading blanks.
CString GetTransparentText(const CString& strWindowText);
