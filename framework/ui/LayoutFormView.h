#pragma once
// What the entry, folder and project-root forms share: the controls come
// from a dialog template, a root layout places them, the form scrolls over
// the layout's extent, reloads on the document's hints, records its layout
// when it paints (for the transparent controls) and sets the help topic.
#include <atomic>

#include "framework/ui/Layout.h"
#include "framework/ui/TreeFormView.h"

class CGridLayout;
class wxPaintEvent;

class CLayoutFormView : public CTreeFormView {
  DECLARE_DYNAMIC(CLayoutFormView)

 public:
  explicit CLayoutFormView(UINT nIDTemplate) : CTreeFormView(nIDTemplate) {}

  BOOL Create(wxWindow* pParent) override;
  void OnUpdate(CView* pSender, LPARAM lHint, CObject* pHint) override;
  void OnEntryChanged() override { UpdateFromEntry(); }
  void OnSize(int cx, int cy) override;

  BOOL IsInitialised() const { return m_bInitialised; }
  CVerticalLayout& GetRootLayout() { return m_rootLayout; }
  // The scroll range beyond the content, in pixels.
  virtual int GetExtraScrollLength() const;
  // Lays the form out in its client area (up to three passes while showing
  // the scroll bars changes the client size).
  void ArrangeForm();

  // A layout item for a control of the template with limits in font units.
  // The toolkit's controls are taller than the design's rows: a height limit
  // below the control's own best height is raised to it, so nothing is cut.
  CLayoutItem* ControlItem(UINT nID, int nMinWidth, int nMaxWidth, int nMinHeight, int nMaxHeight);
  // The same raise for an item made by hand.
  void RaiseToControlHeight(UINT nID, int& nMinHeight, int& nMaxHeight);

 protected:
  // The process-wide guard of the form class against nested size handling.
  virtual std::atomic<bool>& SizeGuard() = 0;
  // Creates the template's controls; FALSE when the template is missing.
  BOOL CreateControlsFromTemplate();
  void FinishInitialUpdate();

  CVerticalLayout m_rootLayout;
  BOOL m_bInitialised = FALSE;

 private:
  void OnPaint(wxPaintEvent& event);
};
