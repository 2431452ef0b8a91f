// Drag and drop of entries in the project tree: the drag source, the drop
// target over the toolkit's drag protocol, the auto-scroll near the edges
// and the move or paste that a drop carries out.
#include <wx/app.h>
#include <wx/dataobj.h>
#include <wx/dnd.h>
#include <wx/treectrl.h>
#include <wx/utils.h>

#include <memory>
#include <vector>

#include "framework/model/AppTreeEntry.h"
#include "framework/model/Eintrag.h"
#include "framework/model/Ordner.h"
#include "framework/model/ProjektRoot.h"
#include "framework/model/TreeDocument.h"
#include "framework/model/TreeEntry.h"
#include "framework/model/TreeHints.h"
#include "framework/model/TreeVisitors.h"
#include "framework/ui/ProjectTree.h"
#include "framework/ui/TreeItems.h"
#include "framework/ui/WxText.h"

namespace {

// The tree in which the running drag started (cleared when the drag leaves
// it or is dropped on it) and the entry being dragged.
CProjectTree* g_pDragSourceTree = nullptr;
CTreeEntry* g_pDraggedEntry = nullptr;
CProjectTree::DragLoop g_dragLoop;

// The private formats an entry travels under; a drop offers them in this order.
std::vector<UINT> EntryFormats() {
  return {GetEintragClipboardFormat(), GetOrdnerClipboardFormat(), GetProjektRootClipboardFormat()};
}

wxDataObjectComposite* MakeDataObject(const CClipboardData& data) {
  auto* composite = new wxDataObjectComposite;
  for (const auto& [nFormat, block] : data) {
    const CString name = GetRegisteredName(nFormat);
    if (name.IsEmpty()) continue;
    auto* custom = new wxCustomDataObject(wxDataFormat(ToWx(name)));
    custom->SetData(block.size(), block.data());
    composite->Add(custom);
  }
  return composite;
}

BOOL SameSiblingList(CTreeEntry* pA, CTreeEntry* pB) {
  return pA && pB && pA->GetParentEntry() == pB->GetParentEntry() && pA->GetOwnerArray() == pB->GetOwnerArray() &&
                 pA->GetRuntimeClass() == pB->GetRuntimeClass()
             ? TRUE
             : FALSE;
}

// Whether the target is the dragged entry itself or lies inside it.
BOOL IsTargetInsideDragged(CTreeEntry* pDragged, CTreeEntry* pTarget) {
  if (pDragged == pTarget) return TRUE;
  CEnthaelt contains(pTarget);
  pDragged->AcceptSpider(&contains);
  return contains.IsFound();
}

DROPEFFECT EffectForKeys(DWORD dwKeyState) { return (dwKeyState & MK_CONTROL) ? DROPEFFECT_COPY : DROPEFFECT_MOVE; }

wxDragResult ToWxDrag(DROPEFFECT effect) {
  switch (effect) {
    case DROPEFFECT_COPY:
      return wxDragCopy;
    case DROPEFFECT_MOVE:
      return wxDragMove;
    case DROPEFFECT_LINK:
      return wxDragLink;
    default:
      return wxDragNone;
  }
}

// GTK suggests a copy whenever the source allows one; only Ctrl asks for it.
DWORD KeyStateOf(wxDragResult /*suggested*/) { return wxGetKeyState(WXK_CONTROL) ? MK_CONTROL : 0; }

// The toolkit's drop target of a tree: hands the drag to the tree's own
// handlers with the data as the program's data object.
class CTreeDropTarget : public wxDropTarget {
 public:
  explicit CTreeDropTarget(CProjectTree* pTree) : m_pTree(pTree) {
    m_pComposite = new wxDataObjectComposite;
    for (UINT nFormat : EntryFormats())
      m_pComposite->Add(new wxCustomDataObject(wxDataFormat(ToWx(GetRegisteredName(nFormat)))));
    SetDataObject(m_pComposite);
  }

  wxDragResult OnEnter(wxCoord x, wxCoord y, wxDragResult def) override { return OnDragOver(x, y, def); }

  wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult def) override {
    m_bLeavePending = false;
    // While the pointer moves only the kind of data is known, not the data.
    COleDataObject offered;
    const wxDataFormat format = GetMatchingPair();
    CClipboardData kinds;
    for (UINT nFormat : EntryFormats())
      if (format.GetType() != wxDF_INVALID && format == wxDataFormat(ToWx(GetRegisteredName(nFormat))))
        kinds[nFormat] = {};
    offered.Attach(kinds);
    return ToWxDrag(m_pTree->OnDragOver(&offered, KeyStateOf(def), CPoint(x, y)));
  }

  ~CTreeDropTarget() override { *m_pAlive = false; }

  // GTK tells a target that the drag left it right before the drop: the
  // leave waits for the events in hand, and a drop that follows cancels it.
  void OnLeave() override {
    m_bLeavePending = true;
    std::shared_ptr<bool> alive = m_pAlive;
    wxTheApp->CallAfter([this, alive] {
      if (!*alive || !m_bLeavePending) return;
      m_bLeavePending = false;
      m_pTree->OnDragLeave();
    });
  }

  bool OnDrop(wxCoord, wxCoord) override {
    m_bLeavePending = false;
    return true;
  }

  wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult def) override {
    m_bLeavePending = false;
    if (!GetData()) {
      m_pTree->OnDragLeave();
      return wxDragNone;
    }
    CClipboardData data;
    const wxDataFormat received = m_pComposite->GetReceivedFormat();
    for (UINT nFormat : EntryFormats()) {
      const wxDataFormat format(ToWx(GetRegisteredName(nFormat)));
      if (!(received == format)) continue;
      auto* custom = static_cast<wxCustomDataObject*>(m_pComposite->GetObject(format));
      if (!custom) continue;
      const auto* p = static_cast<const BYTE*>(custom->GetData());
      data[nFormat] = std::vector<BYTE>(p, p + custom->GetSize());
    }
    COleDataObject dropped;
    dropped.Attach(std::move(data));
    const CPoint point(x, y);
    const DROPEFFECT effect = m_pTree->OnDragOver(&dropped, KeyStateOf(def), point);
    if (effect == DROPEFFECT_NONE) {
      m_pTree->OnDragLeave();
      return wxDragNone;
    }
    return m_pTree->OnDrop(&dropped, effect, point) ? ToWxDrag(effect) : wxDragNone;
  }

 private:
  CProjectTree* m_pTree;
  wxDataObjectComposite* m_pComposite;  // owned by the target
  bool m_bLeavePending = false;
  std::shared_ptr<bool> m_pAlive = std::make_shared<bool>(true);
};

DROPEFFECT RunToolkitDrag(CProjectTree& tree, const COleDataSource& source) {
  // The toolkit's source does not own its data.
  std::unique_ptr<wxDataObjectComposite> data(MakeDataObject(source.GetData()));
  wxDropSource drop(tree.GetTreeCtrl());
  drop.SetData(*data);
  switch (drop.DoDragDrop(wxDrag_AllowMove)) {
    case wxDragCopy:
      return DROPEFFECT_COPY;
    case wxDragMove:
      return DROPEFFECT_MOVE;
    case wxDragLink:
      return DROPEFFECT_LINK;
    default:
      return DROPEFFECT_NONE;
  }
}

}  // namespace

void CProjectTree::SetDragLoop(DragLoop loop) { g_dragLoop = std::move(loop); }

CTreeEntry* CProjectTree::GetDraggedEntry() { return g_pDraggedEntry; }

void CProjectTree::RegisterDropTarget() {
  wxTreeCtrl* pTree = GetTreeCtrl();
  if (!pTree) return;
  pTree->SetDropTarget(new CTreeDropTarget(this));  // replaces and deletes an earlier one
  pTree->Bind(wxEVT_TREE_BEGIN_DRAG, &CProjectTree::HandleBeginDrag, this);
  m_dragTimer.SetOwner(pTree, kDragScrollTimerId);
  pTree->Bind(wxEVT_TIMER, [this](wxTimerEvent& e) {
    if (e.GetId() == kDragScrollTimerId)
      OnDragScrollTimer();
    else
      e.Skip();
  });
}

void CProjectTree::HandleBeginDrag(wxTreeEvent& event) {
  // Not allowed to the toolkit's tree: its own drag mode would take the mouse.
  // The toolkit's drag starts from the mouse event that is being handled.
  OnBeginDrag(CWxTreeCtrl::ItemFromWx(event.GetItem()));
}

BOOL CProjectTree::IsDragTimerRunning() const { return m_dragTimer.IsRunning() ? TRUE : FALSE; }

void CProjectTree::OnBeginDrag(HTREEITEM hItem) {
  if (!m_bSelectionSettled || !GetTreeDocument()) return;
  CTreeEntry* pEntry = GetItemEntry(hItem);
  if (!pEntry) pEntry = GetSelectedEntry();
  if (!pEntry) return;
  g_pDraggedEntry = pEntry;
  if (!pEntry->CanDeleteNow()) return;
  CommitFormView(FALSE);
  COleDataSource source;
  if (!pEntry->PutOnClipboardData(&source)) return;
  g_pDragSourceTree = this;
  m_nDragScrollDirection = 0;
  m_dragTimer.Start(kDragScrollTimerMs);
  if (g_dragLoop)
    g_dragLoop(*this, source);
  else
    RunToolkitDrag(*this, source);
  m_nDragScrollDirection = 0;
  m_dragTimer.Stop();
  SetDropHighlight(nullptr);
  // The drag is over, wherever it ended: a later drag from elsewhere must
  // not be taken for one of this tree's entries.
  if (g_pDragSourceTree == this) g_pDragSourceTree = nullptr;
  // The source leaves its entry alone: a move was the drop's own work.
}

HTREEITEM CProjectTree::HitTestItem(CPoint point) const {
  wxTreeCtrl* pTree = GetTreeCtrl();
  if (!pTree) return nullptr;
  int flags = 0;
  const wxTreeItemId id = pTree->HitTest(wxPoint(point.x, point.y), flags);
  if (!id.IsOk() || !(flags & wxTREE_HITTEST_ONITEM)) return nullptr;
  return CWxTreeCtrl::ItemFromWx(id);
}

void CProjectTree::SetDropHighlight(HTREEITEM hItem) {
  wxTreeCtrl* pTree = GetTreeCtrl();
  if (!pTree || hItem == m_hDropHilite) return;
  // The toolkit's tree keeps one highlighted item per call: the old one is
  // taken back first (unless the item went meanwhile).
  if (m_hDropHilite && GetItemEntry(m_hDropHilite))
    pTree->SetItemDropHighlight(CWxTreeCtrl::ItemToWx(m_hDropHilite), false);
  m_hDropHilite = hItem;
  if (hItem) pTree->SetItemDropHighlight(CWxTreeCtrl::ItemToWx(hItem), true);
}

DROPEFFECT CProjectTree::OnDragOver(COleDataObject* pDataObject, DWORD dwKeyState, CPoint point) {
  const int height = GetTreeCtrl() ? GetTreeCtrl()->GetClientSize().y : 0;
  if (point.y < kDragScrollZone)
    m_nDragScrollDirection = 1;
  else if (point.y > height - kDragScrollZone)
    m_nDragScrollDirection = -1;
  else
    m_nDragScrollDirection = 0;

  const HTREEITEM hItem = HitTestItem(point);
  const BOOL bFromHere = g_pDragSourceTree == this && g_pDraggedEntry;
  if (!hItem) {
    SetDropHighlight(nullptr);
    return bFromHere ? DROPEFFECT_NONE : EffectForKeys(dwKeyState);
  }
  CTreeEntry* pTarget = GetItemEntry(hItem);
  if (bFromHere) {
    if (!SameSiblingList(g_pDraggedEntry, pTarget) ||
        (!(dwKeyState & MK_CONTROL) && IsTargetInsideDragged(g_pDraggedEntry, pTarget))) {
      SetDropHighlight(nullptr);
      return DROPEFFECT_NONE;
    }
  } else if (!pTarget) {
    SetDropHighlight(nullptr);
    return DROPEFFECT_NONE;
  }
  if (!pTarget->CanPaste(pDataObject)) {
    SetDropHighlight(nullptr);
    return DROPEFFECT_NONE;
  }
  SetDropHighlight(hItem);
  return EffectForKeys(dwKeyState);
}

void CProjectTree::OnDragLeave() {
  SetDropHighlight(nullptr);
  m_nDragScrollDirection = 0;
  g_pDragSourceTree = nullptr;
}

void CProjectTree::OnDragScrollTimer() {
  wxTreeCtrl* pTree = GetTreeCtrl();
  if (!pTree || m_nDragScrollDirection == 0) return;
  wxScrollWinEvent scroll(m_nDragScrollDirection > 0 ? wxEVT_SCROLLWIN_LINEUP : wxEVT_SCROLLWIN_LINEDOWN, 0,
                          wxVERTICAL);
  scroll.SetEventObject(pTree);
  pTree->GetEventHandler()->ProcessEvent(scroll);
}

BOOL CProjectTree::OnDrop(COleDataObject* pDataObject, DROPEFFECT dropEffect, CPoint point) {
  SetDropHighlight(nullptr);
  m_nDragScrollDirection = 0;
  CTreeEntry* pTarget = GetItemEntry(HitTestItem(point));
  if (!pTarget) {
    g_pDragSourceTree = nullptr;
    return FALSE;
  }
  const BOOL bResult = DropEntry(pTarget, pDataObject, dropEffect);
  g_pDragSourceTree = nullptr;
  if (bResult && IsValidEntryPointer(pTarget)) pTarget->ReportChange(pTarget);
  return bResult;
}

BOOL CProjectTree::DropEntry(CTreeEntry* pTarget, COleDataObject* pDataObject, DROPEFFECT dropEffect) {
  if (!pTarget) return FALSE;
  const BOOL bFromHere = g_pDragSourceTree == this && g_pDraggedEntry;
  if (bFromHere && !SameSiblingList(g_pDraggedEntry, pTarget)) return FALSE;
  if (!bFromHere || dropEffect != DROPEFFECT_MOVE || !g_pDraggedEntry->GetOwnerArray()) {
    return pTarget->PasteAsSibling(pDataObject);
  }

  CTreeEntry* pDragged = g_pDraggedEntry;
  if (IsTargetInsideDragged(pDragged, pTarget)) return TRUE;
  CObArray* pArray = pDragged->GetOwnerArray();
  const INT_PTR i = FindEntryIndex(pArray, pDragged);
  const INT_PTR f = FindEntryIndex(pArray, pTarget);
  if (i < 0 || f < 0 || i == f) return TRUE;

  CTreeDocument* pDoc = pDragged->GetTopDocument();
  if (pDoc) {
    pDoc->UpdateAllViews(nullptr, kHintRebuild, nullptr);
    pDoc->HintDelete(pDragged);
    pDoc->SetModifiedFlag(TRUE);
  }
  pArray->RemoveAt(i);
  g_pDraggedEntry = nullptr;
  if (CTreeEntry* pParent = pDragged->GetParentEntry()) {
    pDragged->SetParentEntry(pParent);
    pDragged->SetOwnerArray(pArray);
    pDragged->AttachToDocument(pParent->GetDocument());
    // f is the target's place before the removal: downwards the entry lands
    // right after the target, upwards right before it.
    pArray->InsertAt(f, pDragged);
    SendInsertHint(pDragged, pParent);
    pDragged->OnInserted();
    ShowChildrenInArrayOrder(pParent);
  }
  if (CTreeDocument* pTop = pDragged->GetTopDocument()) {
    CTreeMark mark(0, pDragged);
    pTop->UpdateAllViews(nullptr, kHintMark, &mark);
  }
  return TRUE;
}

void CProjectTree::ShowChildrenInArrayOrder(CTreeEntry* pParent) {
  // The hints of a removal and an insertion leave the items of the sibling
  // list in an order (and a fill) of their own: the list is shown again as
  // the arrays hold it.
  HTREEITEM hParent = FindItem(pParent);
  if (!hParent) return;
  NotifyLock lock(this);
  DeleteChildItems(*m_pTree, hParent);
  pParent->InsertChildrenIntoTree(m_pTree.get(), hParent, 0);
  m_pTree->Expand(hParent, TVE_EXPAND);
}
