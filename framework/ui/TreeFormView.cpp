/*
 * Ties a scrolled window to one tree entry: values pass between controls and entry, document hints
 * refresh the fields, and wheel turns move the content. Create has to come first, because the
 * handlers it binds turn window events into the virtual methods and the scrolling works on the
 * attached window. A save reads the controls through DoDataExchange and calls StoreFields only if
 * that succeeded. The exchanging flag is held during ExchangeData, so a nested call returns at
 * once. The wheel carry lives between turns, so small turns add up.
 */
#include "framework/ui/TreeFormView.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include <cstdlib>

#include "framework/model/TreeDocument.h"
#include "framework/model/TreeEntry.h"
#include "framework/model/TreeHints.h"
#include "framework/ui/ProjectTree.h"
#include "framework/ui/TannfeldEvent.h"
#include "framework/ui/UiGlobals.h"
#include "platform/mfc/Exceptions.h"

IMPLEMENT_DYNAMIC(CTreeFormView, CObject)

namespace {
constexpr int kNotch = 120;
const wxColour kFormBackground(255, 255, 255);
const wxColour kFormText(0x1B, 0x1B, 0x1B);

// A control that scrolls itself keeps the wheel.
bool KeepsWheel(wxWindow* w) {
  // Single-line edits have nothing to scroll vertically, so over them the wheel moves the form.
  if (auto* t = dynamic_cast<wxTextCtrl*>(w)) return t->IsMultiLine();
  if (dynamic_cast<wxListBox*>(w) || dynamic_cast<wxListCtrl*>(w) || dynamic_cast<wxTreeCtrl*>(w)) return true;
  return false;
}
}  // namespace

WheelScroll ComputeWheelScroll(int delta, int lines, UINT dpi, int clientHeight, int carried) {
  WheelScroll r;
  // The empty result also drops what was carried from earlier turns.
  if (lines == 0) return r;
  if (lines < 0) {
    // A page per notch, in the wheel's direction; part-notches add up.
    const int total = carried + delta;
    // Division cuts toward zero, so the remainder keeps the sign of the total: 60 carried plus a
    // turn of 90 is 150, which gives one page and leaves 30.
    const int notches = total / kNotch;
    r.remainder = total - notches * kNotch;
    r.amount = -notches * clientHeight;
    return r;
  }
  // A line is 16 pixels at 96 dpi and grows with the resolution: at 144 dpi it is 24.
  const int step = MulDiv(16, static_cast<int>(dpi), 96);
  // -delta x step x lines / 120, with what a smaller turn left behind.
  const long long scaled = -static_cast<long long>(delta) * step * lines + carried;
  // With a step of 16 and one line per notch, a delta of -50 scales to 800: 6 pixels now and 80
  // carried. Three further turns of -20 would then lose nothing to rounding.
  r.amount = static_cast<int>(scaled / kNotch);
  r.remainder = static_cast<int>(scaled - static_cast<long long>(r.amount) * kNotch);
  return r;
}

CTreeFormView::CTreeFormView(UINT nIDTemplate) : m_nIDTemplate(nIDTemplate) {}

CTreeFormView::~CTreeFormView() {
  // The view leaves the document's list before its window goes, so that no hint arrives for a
  // half-destroyed form.
  if (CDocument* pDoc = GetDocument()) pDoc->RemoveView(this);
  if (wxWindow* w = Detach()) w->Destroy();
}

wxWindow* CTreeFormView::CreateViewWindow(wxWindow* pParent) {
  auto* w = new wxScrolledWindow(pParent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                 wxVSCROLL | wxHSCROLL | wxTAB_TRAVERSAL | wxNO_BORDER);
  // One scroll unit is one pixel. OnScrollBy relies on this when it compares GetViewStart with
  // pixel sizes and passes pixels to Scroll.
  w->SetScrollRate(1, 1);
  return w;
}

BOOL CTreeFormView::Create(wxWindow* pParent) {
  // A form has at most one window at a time; a second call fails and leaves the first window as it
  // is.
  if (GetSafeHwnd()) return FALSE;
  wxWindow* w = CreateViewWindow(pParent);
  if (!w) return FALSE;
  Attach(w);
  w->SetBackgroundColour(kFormBackground);
  w->SetForegroundColour(kFormText);
  w->Bind(wxEVT_MOUSEWHEEL, &CTreeFormView::HandleWheel, this);
  w->Bind(wxEVT_SIZE, &CTreeFormView::HandleSize, this);
  w->Bind(KV_EVT_TANNFELD, &CTreeFormView::HandleCommand, this);
  return TRUE;
}

// Null before Create, and also when a derived form's CreateViewWindow supplies another kind of
// window; the scrolling methods then do nothing.
wxScrolledWindow* CTreeFormView::GetScrolledWindow() const { return dynamic_cast<wxScrolledWindow*>(GetSafeHwnd()); }

BOOL CTreeFormView::UpdateData(BOOL bSaveAndValidate) {
  return UpdateWindowData(this, bSaveAndValidate, [this](CDataExchange* pDX) { DoDataExchange(pDX); });
}

BOOL CTreeFormView::ExchangeData(BOOL bSave) {
  if (IsExchanging()) return TRUE;
  if (!GetEntry()) return FALSE;
  const BOOL bWas = m_bExchanging;
  SetExchanging(TRUE);
  BOOL result = FALSE;
  try {
    if (bSave) {
      // Fields that did not validate never reach the entry.
      result = UpdateData(TRUE);
      if (result) StoreFields();
    } else {
      result = UpdateData(FALSE);
    }
  } catch (CException* e) {
    // The exception ends here and becomes FALSE, whether the exchange or StoreFields threw it, so
    // the flag below is still restored.
    e->Delete();
    result = FALSE;
  }
  SetExchanging(bWas);
  return result;
}

void CTreeFormView::OnEntryChanged() {
  if (!IsValidEntryPointer(GetEntry())) return;
  UpdateFromEntry();
  ExchangeData(TRUE);
}

// A modify hint reloads the fields even when this form sent it; everything after that is for hints
// from elsewhere. Of those, a modify hint goes on only if it names the tree's current entry, a
// frame command stops, and the rest reach OnEntryChanged.
void CTreeFormView::OnUpdate(CView* pSender, LPARAM lHint, CObject* pHint) {
  if (GetLockoutWindow() == static_cast<CWnd*>(this)) return;  // caused by our own exchange
  if (lHint == kHintModify) {
    UpdateFromEntry();
    UpdateWindowData(this, FALSE, [this](CDataExchange* pDX) { DoDataExchange(pDX); });
  }
  if (pSender == this) return;
  if (lHint == kHintModify) {
    CTreeEntry* pCurrent = GetCurrentTreeEntry();
    auto* pModify = dynamic_cast<CTreeModify*>(pHint);
    if (!pModify || pModify->GetEntry() != pCurrent) return;
  } else if (lHint == kHintFrameCommand) {
    return;
  }
  OnEntryChanged();
}

BOOL CTreeFormView::OnCommand(UINT nID, LPARAM /*lParam*/) {
  if (nID == WM_TANNFELD_MODIFIED) {
    // Posted, not sent, so the tree reacts only after the current handler has returned. Without a
    // tree window the command still counts as handled.
    if (m_pTree && m_pTree->GetSafeHwnd())
      PostDesignCommand(m_pTree->GetSafeHwnd(), WM_TANNFELD_MODIFIED, reinterpret_cast<LPARAM>(this));
    return TRUE;
  }
  return FALSE;
}

void CTreeFormView::HandleCommand(wxCommandEvent& event) {
  if (!OnCommand(GetDesignCommand(event), GetDesignParam(event))) event.Skip();
}

void CTreeFormView::HandleSize(wxSizeEvent& event) {
  // Skipped so that the scrolled window's own size handling still runs.
  event.Skip();
  if (wxWindow* w = GetSafeHwnd()) {
    const wxSize s = w->GetClientSize();
    OnSize(s.x, s.y);
  }
}

BOOL CTreeFormView::OnScrollBy(CSize sizeScroll, BOOL bDoScroll) {
  wxScrolledWindow* w = GetScrolledWindow();
  if (!w) return FALSE;
  int x = 0, y = 0;
  w->GetViewStart(&x, &y);
  int vw = 0, vh = 0;
  w->GetVirtualSize(&vw, &vh);
  const wxSize client = w->GetClientSize();
  // The position stays between 0 and the extent minus the visible part. With an extent of 1000, a
  // client width of 400 and a start of 580, a step of 48 stops at 600, and the next one returns
  // FALSE. Content smaller than the window has a limit of 0.
  const int nx = std::max(0, std::min(x + static_cast<int>(sizeScroll.cx), std::max(0, vw - client.x)));
  const int ny = std::max(0, std::min(y + static_cast<int>(sizeScroll.cy), std::max(0, vh - client.y)));
  if (nx == x && ny == y) return FALSE;
  if (bDoScroll) w->Scroll(nx, ny);
  return TRUE;
}

void CTreeFormView::SetScrollExtent(CSize size) {
  if (wxScrolledWindow* w = GetScrolledWindow()) w->SetVirtualSize(size.cx, size.cy);
}

BOOL CTreeFormView::OnMouseWheel(UINT nFlags, int zDelta, int nLinesPerNotch) {
  wxScrolledWindow* w = GetScrolledWindow();
  if (!w) return FALSE;
  const WheelScroll s =
      ComputeWheelScroll(zDelta, nLinesPerNotch, GetWindowDpi(this), w->GetClientSize().y, m_nWheelCarry);
  // Stored before any return below, so a turn too small for a whole pixel yields FALSE but still
  // counts toward the next.
  m_nWheelCarry = s.remainder;
  if (nLinesPerNotch == 0) return FALSE;
  const bool hasV = w->HasScrollbar(wxVERTICAL);
  const bool hasH = w->HasScrollbar(wxHORIZONTAL);
  const bool shift = (nFlags & 0x0004) != 0;  // MK_SHIFT
  // Shift, or a missing vertical bar, turns the movement sideways. A vertical bar already at its
  // end does not fall through to the horizontal one.
  if (hasV && !shift) return OnScrollBy(CSize(0, s.amount), TRUE);
  if (hasH) return OnScrollBy(CSize(s.amount, 0), TRUE);
  return FALSE;
}

void CTreeFormView::HandleWheel(wxMouseEvent& event) {
  if (event.ControlDown() || event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL) {
    event.Skip();
    return;
  }
  const UINT flags = event.ShiftDown() ? 0x0004 : 0;
  // A page per notch is passed as -1, which ComputeWheelScroll recognises by its sign.
  const int lines = event.IsPageScroll() ? -1 : event.GetLinesPerAction();
  if (!OnMouseWheel(flags, event.GetWheelRotation(), lines)) event.Skip();
}

void CTreeFormView::RouteChildWheels() {
  wxWindow* self = GetSafeHwnd();
  if (!self) return;
  // Walks all levels of children, leaving out top-level windows and what they contain. Controls
  // created after this call get no handler.
  std::function<void(wxWindow*)> hook = [&](wxWindow* parent) {
    for (wxWindow* child : parent->GetChildren()) {
      if (child->IsTopLevel()) continue;
      // The child is captured by value because the handler outlives this loop.
      child->Bind(wxEVT_MOUSEWHEEL, [this, child](wxMouseEvent& event) {
        // An open combo box list is a window of its own and gets the wheel itself.
        if (KeepsWheel(child)) {
          event.Skip();
          return;
        }
        HandleWheel(event);
      });
      hook(child);
    }
  };
  hook(self);
}

void CTreeFormView::ApplyFormColours() {
  wxWindow* self = GetSafeHwnd();
  if (!self) return;
  m_bControlsThemed = TRUE;
  self->SetBackgroundColour(kFormBackground);
  // Only direct children are coloured, unlike the wheel routing, which descends further.
  for (wxWindow* child : self->GetChildren()) {
    if (dynamic_cast<wxTextCtrl*>(child) || dynamic_cast<wxListBox*>(child)) {
      child->SetBackgroundColour(kFormBackground);
      child->SetForegroundColour(kFormText);
    } else if (dynamic_cast<wxStaticText*>(child) || dynamic_cast<wxCheckBox*>(child) ||
               dynamic_cast<wxRadioButton*>(child)) {
      child->SetForegroundColour(kFormText);
    }
  }
  self->Refresh();
}
