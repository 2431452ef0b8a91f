#pragma once
// The base of every view that edits or shows one tree entry in the form
// pane: the data-exchange frame, the reaction to the document's hints, the
// forwarding of the change command to the project tree, wheel scrolling and
// the white background with dark text of its controls.
//
// A form is a document view (it receives the document's hints) and a window
// (a scrolled panel the form lays out itself). The project tree creates a new
// one in the form pane for every newly marked entry, by the class name the
// entry gives, hands it the entry and itself, and later writes it back into
// the entry (ExchangeData with TRUE, then StoreFields).
#include "framework/model/Document.h"
#include "framework/ui/DataExchange.h"
#include "framework/ui/SplitterWnd.h"
#include "framework/ui/Wnd.h"
#include "platform/mfc/Object.h"

class CProjectTree;
class CTreeEntry;
class wxCommandEvent;
class wxMouseEvent;
class wxScrolledWindow;
class wxSizeEvent;
class wxWindow;

// The amount a wheel turn scrolls, in pixels (positive: down or right), and
// the part of a notch left over for the next turn. lines is the desktop's
// lines per notch, -1 for a page per notch.
struct WheelScroll {
  int amount = 0;
  int remainder = 0;  // in units of delta x step x lines, carried to the next turn
};
WheelScroll ComputeWheelScroll(int delta, int lines, UINT dpi, int clientHeight, int carried = 0);

class CTreeFormView : public CObject, public CView, public CWnd, public CPaneView, public IFormView {
  DECLARE_DYNAMIC(CTreeFormView)

 public:
  explicit CTreeFormView(UINT nIDTemplate);
  ~CTreeFormView() override;

  // Creates the view's window (a scrolled panel) in the parent.
  virtual BOOL Create(wxWindow* pParent);
  UINT GetTemplateId() const { return m_nIDTemplate; }
  wxScrolledWindow* GetScrolledWindow() const;

  virtual BOOL IsInitializing() const { return m_bInitializing; }
  virtual void SetInitializing(BOOL b) { m_bInitializing = b; }
  virtual CProjectTree* GetTree() const { return m_pTree; }
  virtual void SetTree(CProjectTree* pTree) { m_pTree = pTree; }
  virtual CTreeEntry* GetEntry() const { return m_pEntry; }
  virtual void SetEntry(CTreeEntry* pEntry) { m_pEntry = pEntry; }
  virtual BOOL IsExchanging() const { return m_bExchanging; }
  virtual void SetExchanging(BOOL b) { m_bExchanging = b; }
  virtual void OnUpdateDocument() {}
  virtual BOOL CanLeave() { return TRUE; }
  virtual void ClearFields() {}
  virtual void EnableControls(BOOL /*bEnable*/) {}
  virtual CTreeEntry* GetTypedEntry() { return nullptr; }
  virtual void StoreFields() {}
  virtual void UpdateFromEntry() {}
  virtual void LoadFields() {}
  // Saving: UpdateData(TRUE), then StoreFields when it succeeded; loading:
  // UpdateData(FALSE). TRUE at once inside an exchange, FALSE without entry,
  // FALSE when the exchange failed.
  virtual BOOL ExchangeData(BOOL bSave);
  virtual void OnEntryChanged();

  virtual void DoDataExchange(CDataExchange* /*pDX*/) {}
  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

  void OnUpdate(CView* pSender, LPARAM lHint, CObject* pHint) override;
  void OnInitialUpdate() override {}
  // A design command for the form; TRUE when handled. The change command is
  // passed on to the project tree with the form as parameter.
  virtual BOOL OnCommand(UINT nID, LPARAM lParam);
  CWnd* GetPaneWnd() override { return this; }
  CView* GetPaneView() override { return this; }
  BOOL OnPaneCommand(UINT nID, LPARAM lParam) override { return OnCommand(nID, lParam); }
  // The client size changed (also sent once by the tree after attaching).
  virtual void OnSize(int /*cx*/, int /*cy*/) {}
  // Scrolls by the wheel; FALSE when it did not.
  virtual BOOL OnMouseWheel(UINT nFlags, int zDelta, int nLinesPerNotch);
  // Scrolls the form's content; FALSE when it could not move.
  virtual BOOL OnScrollBy(CSize sizeScroll, BOOL bDoScroll = TRUE);
  // The scrollable extent of the content (the forms' layout background).
  void SetScrollExtent(CSize size);

  // Lets the wheel over the form's child controls scroll the form, except
  // over controls that scroll themselves (multi-line edits, lists, trees,
  // an open combo box). Called once the controls exist.
  void RouteChildWheels();
  // White background and dark text for the form and its controls.
  void ApplyFormColours();

 protected:
  virtual wxWindow* CreateViewWindow(wxWindow* pParent);

  BOOL m_bInitializing = FALSE;
  CProjectTree* m_pTree = nullptr;
  CTreeEntry* m_pEntry = nullptr;
  BOOL m_bExchanging = FALSE;
  BOOL m_bControlsThemed = FALSE;

 private:
  void HandleWheel(wxMouseEvent& event);
  void HandleSize(wxSizeEvent& event);
  void HandleCommand(wxCommandEvent& event);

  UINT m_nIDTemplate;
  int m_nWheelCarry = 0;
};
