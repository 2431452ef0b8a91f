/*
 * Lays out one or two panes on a white panel, lets the user drag the bar between them, and swaps
 * the view in a pane at run time. Changes of width, panel size or pane content end in
 * RecalcLayout, which derives the window positions from m_nColumnWidth. Each pane's view is owned
 * through m_panes, and ReplaceSplitterPane takes it out, retires it and puts a new form in its
 * place.
 */
#include "framework/ui/SplitterWnd.h"

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/panel.h>

#include "framework/model/Document.h"
#include "framework/ui/TreeFormView.h"
#include "platform/mfc/Exceptions.h"
#include "platform/mfc/Object.h"

CMySplitterWnd::~CMySplitterWnd() {
  for (auto& pane : m_panes) pane.reset();
}

BOOL CMySplitterWnd::Create(wxWindow* pParent, int nColumns) {
  // A second call fails once the window exists; the upper limit of two matches the size of
  // m_panes.
  if (GetSafeHwnd() || nColumns < 1 || nColumns > 2) return FALSE;
  auto* panel = new wxPanel(pParent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxNO_BORDER | wxCLIP_CHILDREN);
  panel->SetBackgroundColour(*wxWHITE);
  Attach(panel);
  m_nColumns = nColumns;
  panel->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    RecalcLayout();
  });
  panel->Bind(wxEVT_LEFT_DOWN, &CMySplitterWnd::OnBarMouse, this);
  panel->Bind(wxEVT_LEFT_UP, &CMySplitterWnd::OnBarMouse, this);
  panel->Bind(wxEVT_MOTION, &CMySplitterWnd::OnBarMouse, this);
  // The capture is already gone here, so only the flag is reset; otherwise later dragging would
  // still move the bar.
  panel->Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { m_bTracking = false; });
  return TRUE;
}

CPaneView* CMySplitterWnd::GetPane(int nColumn) const {
  return (nColumn >= 0 && nColumn < m_nColumns) ? m_panes[nColumn].get() : nullptr;
}

CWnd* CMySplitterWnd::GetPaneWnd(int nColumn) const {
  CPaneView* p = GetPane(nColumn);
  CWnd* w = p ? p->GetPaneWnd() : nullptr;
  // Also null when the window no longer exists, so callers need just one test before using it.
  return (w && w->IsWindow()) ? w : nullptr;
}

void CMySplitterWnd::SetPane(int nColumn, std::unique_ptr<CPaneView> pView) {
  if (nColumn < 0 || nColumn >= m_nColumns) return;
  m_panes[nColumn] = std::move(pView);
  RecalcLayout();
}

std::unique_ptr<CPaneView> CMySplitterWnd::TakePane(int nColumn) {
  if (nColumn < 0 || nColumn >= m_nColumns) return nullptr;
  // No layout happens here; the caller places a new view or calls RecalcLayout itself.
  return std::move(m_panes[nColumn]);
}

void CMySplitterWnd::SetColumnWidth(int nWidth) {
  m_nColumnWidth = nWidth < 0 ? 0 : nWidth;
  RecalcLayout();
}

void CMySplitterWnd::RecalcLayout() {
  wxWindow* self = GetSafeHwnd();
  if (!self) return;
  const wxSize client = self->GetClientSize();
  if (m_nColumns == 1) {
    if (CWnd* w = GetPaneWnd(0)) w->MoveWindow(CRect(0, 0, client.x, client.y), TRUE);
    return;
  }
  // With a client width of 1000 and a column width of 300, the tree gets 0 to 300, the bar 300 to
  // 304 and the form the rest. A column width of 1200 is cut to 1000 for this pass only;
  // m_nColumnWidth keeps its value for when the window grows.
  const int left = std::min(m_nColumnWidth, std::max(0, client.x));
  // A hidden tree column takes no bar either.
  const int bar = left > 0 ? kBarWidth : 0;
  if (CWnd* w = GetPaneWnd(0)) {
    w->ShowWindow(left > 0);
    if (left > 0) w->MoveWindow(CRect(0, 0, left, client.y), TRUE);
  }
  // The right edge never falls below the left one, so a narrow window gives the form zero width,
  // not a negative one.
  if (CWnd* w = GetPaneWnd(1)) w->MoveWindow(CRect(left + bar, 0, std::max(left + bar, client.x), client.y), TRUE);
  self->Refresh();
}

void CMySplitterWnd::SetActivePane(int nColumn) {
  if (CWnd* w = GetPaneWnd(nColumn)) w->GetSafeHwnd()->SetFocus();
}

void CMySplitterWnd::OnBarMouse(wxMouseEvent& event) {
  wxWindow* self = GetSafeHwnd();
  if (m_bFlat || m_nColumns < 2 || !self) {
    event.Skip();
    return;
  }
  const int x = event.GetX();
  const bool onBar = x >= m_nColumnWidth && x < m_nColumnWidth + kBarWidth;
  if (event.LeftDown() && onBar) {
    m_bTracking = true;
    self->CaptureMouse();
  } else if (event.LeftUp() && m_bTracking) {
    m_bTracking = false;
    // wxWidgets expects ReleaseMouse only from the window that holds the capture.
    if (self->HasCapture()) self->ReleaseMouse();
  } else if (event.Dragging() && m_bTracking) {
    SetColumnWidth(std::max(0, x));
  } else {
    event.Skip();
  }
}

BOOL CMySplitterWnd::RouteCommand(UINT nID, LPARAM lParam) {
  for (int c = 0; c < m_nColumns; ++c) {
    CPaneView* pane = GetPane(c);
    if (!pane || !GetPaneWnd(c)) return FALSE;
    if (pane->OnPaneCommand(nID, lParam)) return TRUE;
  }
  return FALSE;
}

CTreeFormView* GetSplitterFormView(const CMySplitterWnd* pSplitter) {
  if (!pSplitter || pSplitter->GetColumnCount() < 2 || !pSplitter->GetPaneWnd(1)) return nullptr;
  return dynamic_cast<CTreeFormView*>(pSplitter->GetPane(1));
}

void ReplaceSplitterPane(CMySplitterWnd* pSplitter, int nColumn, const CString& strClassName) {
  if (!pSplitter || !pSplitter->GetPaneWnd(nColumn)) return;
  CPaneView* pOldPane = pSplitter->GetPane(nColumn);
  // Read before the pane is taken, because the old view leaves its document below and the new form
  // needs the same one.
  CDocument* pDoc = pOldPane->GetPaneView() ? pOldPane->GetPaneView()->GetDocument() : nullptr;

  // The old view leaves the document now and its window disappears; the
  // object itself goes when the toolkit is idle.
  if (std::unique_ptr<CPaneView> taken = pSplitter->TakePane(nColumn)) {
    if (CView* v = taken->GetPaneView(); v && v->GetDocument()) v->GetDocument()->RemoveView(v);
    if (CWnd* w = taken->GetPaneWnd(); w && w->IsWindow()) w->ShowWindow(FALSE);
    // A raw pointer keeps the lambda copyable, which CallAfter needs. Without an application
    // object there is no queue, so the pane is deleted at once.
    CPaneView* doomed = taken.release();
    if (wxTheApp) {
      wxTheApp->CallAfter([doomed] { delete doomed; });
    } else {
      delete doomed;
    }
  }

  CObject* pObject = CRuntimeClass::CreateObject(strClassName.GetString());
  auto* pForm = dynamic_cast<CTreeFormView*>(pObject);
  if (!pForm) {
    delete pObject;
    pSplitter->RecalcLayout();
    return;
  }
  // From here a failed Create frees the form on return and leaves the pane empty.
  std::unique_ptr<CTreeFormView> form(pForm);
  if (!form->Create(pSplitter->GetSafeHwnd())) {
    pSplitter->RecalcLayout();
    return;
  }
  // The document gets its pointer before the move below empties form.
  if (pDoc) pDoc->AddView(form.get());
  pSplitter->SetPane(nColumn, std::move(form));
}
