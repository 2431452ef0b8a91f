// The project tree's reaction to the document's hints, its commands, keys
// and mouse.
#include <wx/treectrl.h>
#include <wx/utils.h>

#include "framework/model/TreeDocument.h"
#include "framework/model/TreeEntry.h"
#include "framework/model/TreeHints.h"
#include "framework/ui/ProjectTree.h"
#include "framework/ui/TannfeldEvent.h"
#include "framework/ui/TreeFormView.h"
#include "framework/ui/TreeItems.h"
#include "framework/ui/UiGlobals.h"
#include "framework/ui/WxMenu.h"
#include "framework/util/JobList.h"
#include "platform/mfc/Exceptions.h"

namespace {
// The design's command that never commits the form first.
constexpr UINT kNoCommitCommand = 2000;
}  // namespace

// --- Hints -------------------------------------------------------------------------------

void CProjectTree::OnUpdate(CView* /*pSender*/, LPARAM lHint, CObject* pHint) {
  switch (lHint) {
    case kHintModify: {
      // While m_bUpdating is set the hint is dropped, not queued, so the item keeps its old text
      // and image until something else refreshes it.
      if (m_bUpdating) return;
      auto* p = dynamic_cast<CTreeModify*>(pHint);
      CTreeEntry* pEntry = p ? p->GetEntry() : nullptr;
      // Child items are filled lazily, so a changed entry may have no item yet and there is
      // nothing to redraw.
      if (HTREEITEM h = FindItem(pEntry)) {
        m_pTree->SetItemText(h, MarkedItemText(pEntry));
        m_pTree->SetItemImage(h, pEntry->GetImageIndex(), pEntry->GetImageIndex());
      }
      return;
    }
    case kHintAddBehind:
      OnHintAddBehind(pHint);
      return;
    case kHintAddChild:
      OnHintAddChild(pHint);
      return;
    case kHintDelete:
      OnHintDelete(pHint);
      return;
    case kHintMark:
      OnHintMark(pHint);
      return;
    case kHintCommitForm: {
      if (m_bUpdating) return;
      CTreeEntry* pCurrent = GetCurrentTreeEntry();
      // The form is written back first, because the item text and image read below may depend on
      // what was typed.
      if (pCurrent) CommitFormView(FALSE);
      if (HTREEITEM h = FindItem(pCurrent)) {
        m_pTree->SetItemText(h, MarkedItemText(pCurrent));
        m_pTree->SetItemImage(h, pCurrent->GetImageIndex(), pCurrent->GetImageIndex());
      }
      return;
    }
    case kHintRebuild:
      // Announces a group of changes, such as the removal and insertion of a moved entry; the add
      // and mark handlers take the flag back when they finish.
      m_bRebuilding = TRUE;
      return;
    case kHintStoreEdits:
      // A hint has no return value, so a form that cannot be left is reported by an exception that
      // runs through UpdateAllViews to the sender. It is thrown as a pointer, and whoever catches
      // it must call Delete on it.
      if (!CanLeaveForm()) throw new CUserException;
      return;
    default:
      return;
  }
}

void CProjectTree::FinishAddHint(CTreeEntry* pEntry, int nMode) {
  // The caller's NotifyLock has ended by now, so the selection made here is not ignored as the
  // tree's own work. Modes other than 1 leave the selection and the active pane alone.
  if (nMode == 1) {
    if (HTREEITEM h = FindItem(pEntry)) {
      m_pTree->Expand(h, TVE_COLLAPSE);
      m_pTree->SelectItem(h);
      if (m_pSplitter) m_pSplitter->SetActivePane(1);
    }
  }
  m_bRebuilding = FALSE;
}

void CProjectTree::OnHintAddBehind(CObject* pHint) {
  auto* p = dynamic_cast<CTreeAddBehind*>(pHint);
  CTreeEntry* pEntry = p ? p->GetEntry() : nullptr;
  if (m_bUpdating || !pEntry || !pEntry->IsVisibleInTree()) {
    // Cleared on this way out too, or an earlier kHintRebuild would stay in force after an add
    // that shows nothing.
    m_bRebuilding = FALSE;
    return;
  }
  CommitFormView(FALSE);
  ExpandToEntry(pEntry);
  CTreeEntry* pParent = pEntry->GetParentEntry();
  HTREEITEM hParent = FindItem(pParent);
  // ExpandToEntry may already have created the item while filling the parent; without the second
  // test the entry would appear twice.
  if (hParent && !FindItem(pEntry)) {
    NotifyLock lock(this);
    DeleteDummyChildren(*m_pTree, hParent);
    const int image = pEntry->GetImageIndex();
    // With items A and B and previous entry A, the new item lands between them. If the previous
    // entry has no item, the new one goes to the end of the list.
    HTREEITEM hPrev = FindItem(p->GetPrevious());
    HTREEITEM h = m_pTree->InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM,
                                      hPrev ? GetItemText(pEntry) : pEntry->GetDisplayText(), image, image, 0, 0,
                                      reinterpret_cast<LPARAM>(pEntry), hParent, hPrev ? hPrev : TVI_LAST);
    // The placeholder gives the item its expand button; the real children are inserted later. The
    // last test avoids a second one below an item that already has children.
    if (h && pEntry->HasChildren(TRUE) && !m_pTree->GetChildItem(h)) InsertDummyChild(*m_pTree, h);
  }
  FinishAddHint(pEntry, p->GetMode());
}

void CProjectTree::OnHintAddChild(CObject* pHint) {
  auto* p = dynamic_cast<CTreeAddChild*>(pHint);
  CTreeEntry* pChild = p ? p->GetChild() : nullptr;
  if (m_bUpdating || !pChild || !pChild->IsVisibleInTree()) {
    m_bRebuilding = FALSE;
    return;
  }
  CommitFormView(FALSE);
  ExpandToEntry(pChild);
  // The parent comes from the hint here, and the child becomes its first item instead of following
  // a sibling.
  HTREEITEM hParent = FindItem(p->GetParent());
  if (hParent && !FindItem(pChild)) {
    NotifyLock lock(this);
    DeleteDummyChildren(*m_pTree, hParent);
    const int image = pChild->GetImageIndex();
    HTREEITEM h = m_pTree->InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM, MarkedItemText(pChild),
                                      image, image, 0, 0, reinterpret_cast<LPARAM>(pChild), hParent, TVI_FIRST);
    if (h && pChild->HasChildren(TRUE)) InsertDummyChild(*m_pTree, h);
  }
  FinishAddHint(pChild, p->GetMode());
}

void CProjectTree::OnHintDelete(CObject* pHint) {
  auto* p = dynamic_cast<CTreeDelete*>(pHint);
  CTreeEntry* pEntry = p ? p->GetEntry() : nullptr;
  if (m_bUpdating || !pEntry) return;
  RemoveEntryItem(pEntry);
  // Another selected entry is not touched by the removal; the rest finds a new selection for the
  // case that the removed entry was the current one.
  if (GetCurrentTreeEntry() != pEntry) return;
  CTreeEntry* pParent = pEntry->GetParentEntry();
  if (IsValidEntryPointer(pParent)) {
    if (CTreeDocument* pTop = pParent->GetTopDocument()) {
      // The hint goes to all views and so comes back to OnHintMark of this tree, which selects the
      // parent and, by mode 1, activates pane 1.
      CTreeMark mark(1, pParent);
      pTop->UpdateAllViews(nullptr, kHintMark, &mark);
    }
  }
  // Asked again because the hint may have moved the selection. If it is still the removed entry,
  // nobody is notified.
  CTreeEntry* pNow = GetCurrentTreeEntry();
  if (pNow && pNow != pEntry) MarkAndNotify(pNow, TRUE);
  // The remembered handle may belong to the removed item, and the next mark hint or right click
  // looks up an entry through it.
  m_hLastCaret = m_pTree->GetSelectedItem();
}

void CProjectTree::OnHintMark(CObject* pHint) {
  if (m_bUpdating) return;
  auto* p = dynamic_cast<CTreeMark*>(pHint);
  CTreeEntry* pEntry = p ? p->GetEntry() : nullptr;
  // The document of the entry selected last must accept its pending edits before the selection
  // moves; if it refuses, the mark is dropped.
  if (CTreeEntry* pLast = GetItemEntry(m_hLastCaret)) {
    if (CTreeDocument* pDoc = FindDocumentOfEntry(pLast); pDoc && !pDoc->CommitEdits()) return;
  }
  CView* pTarget = p ? p->GetView() : nullptr;
  CTreeFormView* pForm = GetFormView();
  // A hint may be aimed at one view. Without a target, or with this tree or its form as target, it
  // is carried out here.
  if (pTarget && pTarget != static_cast<CView*>(this) && pTarget != static_cast<CView*>(pForm)) {
    m_bRebuilding = FALSE;
    return;
  }
  CommitFormView(FALSE);
  // The old value is put back at the end instead of TRUE, so a caller that had switched filling
  // off finds it still off.
  const BOOL bFill = m_bExpandFill;
  m_bExpandFill = FALSE;
  ExpandToEntry(pEntry);
  if (HTREEITEM h = FindItem(pEntry)) {
    m_pTree->SelectItem(h);
    if (p->GetMode() == 1 && m_pSplitter) m_pSplitter->SetActivePane(1);
    if (p->GetExpand()) {
      CTreeDocument* pDoc = GetTreeDocument();
      // During a bulk change the children are not filled in here; the item is just expanded.
      if (!(pDoc && pDoc->IsBulkChange())) {
        wxBusyCursor wait;
        InsertChildItems(h, pEntry);
        m_pTree->EnsureVisible(h);
        PostScrollLeft();
      }
      // Keeps the expansion below from being treated as the user's, since the children have been
      // dealt with above.
      NotifyLock lock(this);
      m_pTree->Expand(h, TVE_EXPAND);
    }
  }
  m_bExpandFill = bFill;
  m_bRebuilding = FALSE;
}

// --- Commands ---------------------------------------------------------------------------------

BOOL CProjectTree::OnCommand(UINT nID, LPARAM lParam) {
  if (nID == WM_TANNFELD_MODIFIED) {
    // Reported as handled even while updating, so the message does not travel on to the entry as
    // an ordinary command.
    if (m_bUpdating) return TRUE;
    CTreeEntry* pEntry = GetSelectedEntry();
    if (pEntry && m_pSplitter && m_pSplitter->GetColumnCount() >= 2 && m_pSplitter->GetPaneWnd(1)) {
      if (CTreeFormView* pForm = GetFormView()) {
        // StoreFields is skipped when the exchange fails; the item text is refreshed in either
        // case.
        if (pForm->ExchangeData(TRUE)) pForm->StoreFields();
      }
    }
    if (HTREEITEM h = FindItem(pEntry)) {
      m_pTree->SetItemText(h, GetItemText(pEntry));
      m_pTree->SetItemImage(h, pEntry->GetImageIndex(), pEntry->GetImageIndex());
    }
    return TRUE;
  }
  if (nID == WM_TANNFELD_SCROLLLEFT) {
    if (wxTreeCtrl* tree = GetTreeCtrl()) {
      if (auto* scrolled = dynamic_cast<wxScrollHelper*>(tree)) {
        // Only the column is reset: a view starting at (7, 40) moves to (0, 40), so the visible
        // rows stay.
        int x = 0, y = 0;
        scrolled->GetViewStart(&x, &y);
        scrolled->Scroll(0, y);
      }
      tree->Refresh();
    }
    return TRUE;
  }
  CTreeEntry* pEntry = GetSelectedEntry();
  if (pEntry) {
    // The command must find the typed values in the entry, so the form is committed first, except
    // for the two commands named here.
    if (nID != kNoCommitCommand && nID != WM_TANNFELD_MARKEDTREEENTRYCHANGED) CommitSelectedForm();
    // The entry has the first say, then its form. With neither interested, or nothing selected,
    // the result is FALSE and the caller can pass the command on.
    if (pEntry->OnCommand(nID, lParam, dynamic_cast<CTreeDocument*>(GetDocument()))) return TRUE;
    if (CTreeFormView* pForm = GetFormView(); pForm && pForm->OnCommand(nID, lParam)) return TRUE;
  }
  return FALSE;
}

BOOL CProjectTree::OnUpdateCommand(UINT nID, CCmdUI* pCmdUI) {
  CTreeEntry* pEntry = GetSelectedEntry();
  // Asks the entry alone; unlike OnCommand it neither commits the form nor consults it.
  return (pEntry && pEntry->OnUpdateCommand(nID, pCmdUI)) ? TRUE : FALSE;
}

void CProjectTree::HandleCommand(wxCommandEvent& event) {
  if (!OnCommand(GetDesignCommand(event), GetDesignParam(event))) event.Skip();
}

// --- Keys -----------------------------------------------------------------------------------------

void CProjectTree::HandleKeyDown(wxKeyEvent& event) {
  // The generic tree handles Enter and Space itself on key down; the
  // program's commands come first.
  const int key = event.GetKeyCode();
  if (key == WXK_TAB || key == WXK_RETURN || key == WXK_NUMPAD_ENTER || key == WXK_SPACE) {
    // The event is not skipped, so the toolkit's own handling of these keys does not follow. Other
    // keys are skipped and come back to HandleChar as characters, which is how the full stop
    // arrives.
    HandleChar(event);
    return;
  }
  event.Skip();
}

void CProjectTree::HandleChar(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  if (key == WXK_TAB) {
    if (m_pSplitter) m_pSplitter->SetActivePane(1);
  } else if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
    // Return is posted, while the other keys are sent at once.
    SendToMainWindow(WM_TANNFELD_RETURNPRESSED, true);
  } else if (key == WXK_SPACE) {
    SendToMainWindow(wxGetKeyState(WXK_CONTROL) ? WM_TANNFELD_CTRLSPACEPRESSED : WM_TANNFELD_SPACEPRESSED, false);
  } else if (event.GetUnicodeKey() == L'.') {
    SendToMainWindow(WM_TANNFELD_DELETEPRESSED, false);
  } else {
    event.Skip();
  }
}

// --- Mouse ------------------------------------------------------------------------------------------

void CProjectTree::HandleLeftDown(wxMouseEvent& event) {
  // Showing a form can set off further events; a press arriving in the meantime is left to the
  // toolkit instead of starting the same work again.
  if (m_bInButtonDown) {
    event.Skip();
    return;
  }
  m_bInButtonDown = TRUE;
  try {
    CTreeEntry* pSelected = GetSelectedEntry();
    // Brings the form pane in line with the old selection before the click changes it.
    if (pSelected && pSelected != GetFormEntry()) ShowEntryForm(pSelected);
    int flags = 0;
    const wxTreeItemId id = GetTreeCtrl()->HitTest(event.GetPosition(), flags);
    // A click on the expand button or the indent does not select the item.
    if (id.IsOk() &&
        (flags & (wxTREE_HITTEST_ONITEMICON | wxTREE_HITTEST_ONITEMLABEL | wxTREE_HITTEST_ONITEMSTATEICON)))
      m_pTree->SelectItem(CWxTreeCtrl::ItemFromWx(id));
    GetTreeCtrl()->SetFocus();
  } catch (CException* e) {
    // Swallowed here so that the flag below is reset; otherwise each later press would be taken
    // for a nested one.
    e->Delete();
  }
  m_bInButtonDown = FALSE;
  event.Skip();
}

void CProjectTree::HandleLeftUp(wxMouseEvent& event) {
  m_nRefreshDelay = 5000;
  // Each release pushes the full refresh back: one at tick 20000 sets 25000, another at 23000 sets
  // 28000. Before the first release the delay is kInitialRefreshDelay.
  m_nRefreshDeadline = GetJobTickCount() + 5000;
  if (GetTreeCtrl()->HasCapture()) GetTreeCtrl()->ReleaseMouse();
  event.Skip();
}

void CProjectTree::HandleLeftDClick(wxMouseEvent& event) {
  CTreeEntry* pEntry = GetSelectedEntry();
  if (!pEntry) {
    event.Skip();
    return;
  }
  pEntry->MarkModified();
  if (!pEntry->IsModified()) {
    event.Skip();
    return;
  }
  // The event is not skipped here, as a second toggle by the toolkit would undo this one.
  if (HTREEITEM h = FindItem(pEntry)) m_pTree->Expand(h, TVE_TOGGLE);
}

void CProjectTree::HandleRightDown(wxMouseEvent& event) {
  wxTreeCtrl* tree = GetTreeCtrl();
  tree->SetFocus();
  int flags = 0;
  const wxTreeItemId id = tree->HitTest(event.GetPosition(), flags);
  const HTREEITEM h = id.IsOk() ? CWxTreeCtrl::ItemFromWx(id) : nullptr;
  // Moving to another item, or to empty space, first needs the old entry's edits accepted; a
  // refusal ends the click without selection or menu.
  if (h != m_hLastCaret) {
    if (CTreeEntry* pLast = GetItemEntry(m_hLastCaret)) {
      if (CTreeDocument* pDoc = FindDocumentOfEntry(pLast); pDoc && !pDoc->CommitEdits()) return;
    }
  }
  if (!h) return;
  // Wider than for the left button: the indent and the space right of the label count too. The
  // selection matters because OnCommand below acts on the selected entry.
  if (flags & (wxTREE_HITTEST_ONITEMICON | wxTREE_HITTEST_ONITEMLABEL | wxTREE_HITTEST_ONITEMINDENT |
               wxTREE_HITTEST_ONITEMSTATEICON | wxTREE_HITTEST_ONITEMRIGHT))
    m_pTree->SelectItem(h);
  CTreeEntry* pEntry = GetItemEntry(h);
  if (!pEntry) return;
  CMenu* pMenu = pEntry->GetContextMenu();
  if (!pMenu || !pMenu->GetSafeHmenu() || pMenu->GetMenuItemCount() < 1) return;
  // The entries' menus are wrapped: the first item must be a submenu, and that submenu is what
  // pops up.
  const UINT state = pMenu->GetMenuState(0, MF_BYPOSITION);
  CMenu* pPopup = pMenu->GetSubMenu(0);
  if (!(state & MF_POPUP) || !pPopup) return;
  if (tree->HasCapture()) tree->ReleaseMouse();
  const UINT nCommand = TrackPopupMenu(*pPopup, tree, CPoint(event.GetPosition().x, event.GetPosition().y));
  // Released before the command runs, since the command may delete the entry. A result of 0 means
  // that nothing was chosen.
  pEntry->ReleaseContextMenu(pPopup);
  if (nCommand) OnCommand(nCommand, 0);
}

void CProjectTree::HandleWheel(wxMouseEvent& event) {
  // One line per wheel message, whatever its size.
  wxTreeCtrl* tree = GetTreeCtrl();
  if (auto* scrolled = dynamic_cast<wxScrollHelper*>(tree)) {
    int x = 0, y = 0;
    scrolled->GetViewStart(&x, &y);
    // A rotation of 120 and one of 240 both move one line. At the top, 0 - 1 is held at 0, because
    // wxWidgets reads -1 as "leave this position unchanged".
    scrolled->Scroll(x, std::max(0, y + (event.GetWheelRotation() > 0 ? -1 : 1)));
  } else {
    event.Skip();
  }
}
