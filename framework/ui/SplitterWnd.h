#pragma once
// The main window's client area: one row, two columns. Column 0 holds the
// project tree, column 1 the form of the marked entry. In flat mode the bar
// between them is a plain white strip that cannot be dragged. Commands are
// offered to the views of the panes in order.
#include <memory>

#include "framework/model/UiInterfaces.h"
#include "framework/ui/Wnd.h"

class CView;
class CTreeFormView;
class wxWindow;
class wxMouseEvent;

// A pane's view: a document view with a window.
class CPaneView {
 public:
  virtual ~CPaneView() = default;
  virtual CWnd* GetPaneWnd() = 0;
  virtual CView* GetPaneView() = 0;
  // A design command; TRUE when handled.
  virtual BOOL OnPaneCommand(UINT /*nID*/, LPARAM /*lParam*/) { return FALSE; }
};

class CMySplitterWnd : public CWnd {
 public:
  static constexpr int kBarWidth = 4;

  CMySplitterWnd() = default;
  ~CMySplitterWnd() override;

  BOOL Create(wxWindow* pParent, int nColumns = 2);
  int GetColumnCount() const { return m_nColumns; }
  // The pane's view (owned by the splitter), or null.
  CPaneView* GetPane(int nColumn) const;
  CWnd* GetPaneWnd(int nColumn) const;
  // Takes over the view; the previous view of the pane is destroyed.
  void SetPane(int nColumn, std::unique_ptr<CPaneView> pView);
  // Hands the pane's view over to the caller; the pane is empty afterwards.
  std::unique_ptr<CPaneView> TakePane(int nColumn);
  // Column 0's width in pixels (0 hides it; the view lives on).
  void SetColumnWidth(int nWidth);
  int GetColumnWidth() const { return m_nColumnWidth; }
  void RecalcLayout();
  // Gives the pane's window the focus.
  void SetActivePane(int nColumn);

  void SetFlat(bool bFlat) { m_bFlat = bFlat; }
  bool IsFlat() const { return m_bFlat; }

  // Offers the command to every pane's view in order, then FALSE; a missing
  // pane window ends the routing with FALSE.
  BOOL RouteCommand(UINT nID, LPARAM lParam);

 private:
  void OnBarMouse(wxMouseEvent& event);

  int m_nColumns = 0;
  int m_nColumnWidth = 300;
  bool m_bFlat = false;
  bool m_bTracking = false;
  std::unique_ptr<CPaneView> m_panes[2];
};

// Replaces the view in column nColumn by a new one of the named form class
// (created by class name through the run-time class registry), attached to
// the old view's document. The old view is destroyed later, when the
// toolkit is idle, so a window whose own handler led here survives the
// handler. Nothing happens when the pane has no window; when the class
// cannot be created the pane is left empty.
void ReplaceSplitterPane(CMySplitterWnd* pSplitter, int nColumn, const CString& strClassName);

// The form view in column 1, or null.
CTreeFormView* GetSplitterFormView(const CMySplitterWnd* pSplitter);
