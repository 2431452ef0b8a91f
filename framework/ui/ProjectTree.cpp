/*
 * Shows the document's entries in a tree and the selected entry's form in the splitter pane beside
 * it. A selection change first commits the old form, then marks the new entry, shows its form and
 * queues a delayed notification. Child items are filled in on expansion and dropped on collapse,
 * with a dummy child standing in for them. Changes the view makes to the tree itself run under
 * NotifyLock, so that HandleSelChanged does not take them for the user's. m_hLastCaret holds the
 * item to return to when a form cannot be left.
 */
#include "framework/ui/ProjectTree.h"

#include <wx/app.h>
#include <wx/treectrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>

#include "framework/model/Notifications.h"
#include "framework/model/ProgramState.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/TreeDocument.h"
#include "framework/model/TreeEntry.h"
#include "framework/model/TreeHints.h"
#include "framework/ui/ImageList.h"
#include "framework/ui/TannfeldEvent.h"
#include "framework/ui/TreeFormView.h"
#include "framework/ui/TreeItems.h"
#include "framework/ui/UiGlobals.h"
#include "framework/ui/WxMenu.h"
#include "framework/util/JobList.h"
#include "platform/mfc/Exceptions.h"

IMPLEMENT_DYNAMIC(CProjectTree, CObject)

namespace {

// Bounds the walks up the parent chain, so that they end even if the chain runs in a circle.
constexpr int kMaxParentSteps = 10000;
// The job reports this name and the view removes jobs by it, so both must use the same constant.
constexpr const wchar_t* kNotifySelectionJob = L"NotifySelection";

ULONGLONG NowMs() { return GetJobTickCount(); }

bool CtrlHeld() { return wxGetKeyState(WXK_CONTROL); }

// Tells the entry it was selected, 10 ms after the selection settled, when
// it is still the selection then.
class CJobNotifySelection : public CvgJob {
 public:
  CJobNotifySelection(wxWindow* pTreeWindow, CTreeEntry* pEntry) : m_pWindow(pTreeWindow), m_pEntry(pEntry) {}
  CString GetName() const override { return kNotifySelectionJob; }
  int GetDelay() const override { return 10; }
  void Execute() override {
    // The job holds a window and an entry, either of which may have gone during the delay. The
    // view is therefore looked up anew, and the entry is checked before it is used.
    auto* pTree = dynamic_cast<CProjectTree*>(CWnd::FromHandlePermanent(m_pWindow));
    if (!pTree || !IsValidEntryPointer(m_pEntry) || pTree->GetSelectedEntry() != m_pEntry) return;
    pTree->NotifyEntrySelected(m_pEntry);
  }

 private:
  wxWindow* m_pWindow;
  CTreeEntry* m_pEntry;
};

}  // namespace

CProjectTree* GetActiveProjectTree() {
  CTreeDocument* pDoc = GetActiveTreeDocument();
  if (!pDoc || pDoc->GetViews().empty()) return nullptr;
  return dynamic_cast<CProjectTree*>(pDoc->GetViews().front());
}

// Falls back to the document's root entry when no tree is active or nothing is selected in it;
// null only without a document or a root.
CTreeEntry* GetCurrentTreeEntry() {
  if (CProjectTree* pTree = GetActiveProjectTree()) {
    if (CTreeEntry* p = pTree->GetSelectedEntry()) return p;
  }
  CTreeDocument* pDoc = GetActiveTreeDocument();
  return pDoc ? pDoc->GetRootEntry() : nullptr;
}

CProjectTree::CProjectTree() {
  // The callback captures this view; the second argument is the key by which the destructor
  // unregisters it.
  RegisterEntryRemovedNotify([this](CTreeEntry* pEntry, CObject*) { RemoveEntryItem(pEntry); }, this);
}

CProjectTree::~CProjectTree() {
  // Callbacks, jobs and timers are ended first, so that none of them reaches a view half taken
  // down. m_pTree must outlast the drop target's removal, since GetTreeCtrl goes through it.
  UnregisterEntryRemovedNotify(this);
  RemoveJobsByName(kNotifySelectionJob);
  m_refreshTimer.Stop();
  m_dragTimer.Stop();
  // The drop target goes with the window, which may outlive this view.
  if (wxTreeCtrl* pTreeCtrl = GetTreeCtrl()) pTreeCtrl->SetDropTarget(nullptr);
  DeleteClone();
  if (m_pTitleDocument && m_pTitleNotify) m_pTitleDocument->RemoveNotify(m_pTitleNotify, TRUE);
  if (CDocument* pDoc = GetDocument()) pDoc->RemoveView(this);
  m_pTree.reset();
  if (wxWindow* w = Detach()) w->Destroy();
}

BOOL CProjectTree::Create(wxWindow* pParent) {
  if (GetSafeHwnd()) return FALSE;
  auto* tree = new wxTreeCtrl(pParent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                              wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT | wxTR_SINGLE | wxBORDER_SIMPLE);
  Attach(tree);
  m_pTree = std::make_unique<CWxTreeCtrl>(tree);
  tree->Bind(wxEVT_TREE_SEL_CHANGED, &CProjectTree::HandleSelChanged, this);
  tree->Bind(wxEVT_TREE_ITEM_EXPANDING, &CProjectTree::HandleItemExpanding, this);
  tree->Bind(wxEVT_TREE_ITEM_COLLAPSING, &CProjectTree::HandleItemCollapsing, this);
  tree->Bind(wxEVT_CHAR, &CProjectTree::HandleChar, this);
  tree->Bind(wxEVT_KEY_DOWN, &CProjectTree::HandleKeyDown, this);
  tree->Bind(wxEVT_LEFT_DOWN, &CProjectTree::HandleLeftDown, this);
  tree->Bind(wxEVT_LEFT_UP, &CProjectTree::HandleLeftUp, this);
  tree->Bind(wxEVT_LEFT_DCLICK, &CProjectTree::HandleLeftDClick, this);
  tree->Bind(wxEVT_RIGHT_DOWN, &CProjectTree::HandleRightDown, this);
  tree->Bind(wxEVT_MOUSEWHEEL, &CProjectTree::HandleWheel, this);
  tree->Bind(wxEVT_CONTEXT_MENU, [](wxContextMenuEvent&) {});  // the menu key shows nothing
  tree->Bind(KV_EVT_TANNFELD, &CProjectTree::HandleCommand, this);
  tree->Bind(wxEVT_SIZE, [](wxSizeEvent& e) {
    e.Skip();
    NoteTreePaneWidth(e.GetSize().x);
  });
  m_refreshTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { RunFullRefreshIfDue(); });
  RegisterDropTarget();
  if (auto* pDoc = dynamic_cast<CTreeDocument*>(GetDocument())) {
    // The document is kept along with the observer, so that the destructor can remove it from the
    // same document it was installed on.
    m_pTitleDocument = pDoc;
    m_pTitleNotify = InstallTitleObserver(pDoc);
  }
  return TRUE;
}

wxTreeCtrl* CProjectTree::GetTreeCtrl() const { return m_pTree ? m_pTree->GetWxTree() : nullptr; }

// Item data is a bare pointer to an entry. It is checked on each access, so an item whose entry is
// no longer valid yields null.
CTreeEntry* CProjectTree::GetItemEntry(HTREEITEM hItem) const {
  if (!hItem || !m_pTree) return nullptr;
  auto* p = reinterpret_cast<CTreeEntry*>(m_pTree->GetItemData(hItem));
  return IsValidEntryPointer(p) ? p : nullptr;
}

CTreeEntry* CProjectTree::GetSelectedEntry() const {
  return m_pTree ? GetItemEntry(m_pTree->GetSelectedItem()) : nullptr;
}

HTREEITEM CProjectTree::FindItem(CTreeEntry* pEntry) const {
  return (m_pTree && pEntry) ? FindItemOfEntry(*m_pTree, pEntry) : nullptr;
}

CTreeFormView* CProjectTree::GetFormView() const { return GetSplitterFormView(m_pSplitter); }

CTreeEntry* CProjectTree::GetFormEntry() const {
  CTreeFormView* pForm = GetFormView();
  return pForm ? pForm->GetEntry() : nullptr;
}

// Only a form on a valid, changeable entry can object; without one, leaving is allowed.
BOOL CProjectTree::CanLeaveForm() const {
  CTreeEntry* pEntry = GetFormEntry();
  CTreeFormView* pForm = GetFormView();
  if (pForm && IsValidEntryPointer(pEntry) && pEntry->IsChangeable()) return pForm->CanLeave();
  return TRUE;
}

void CProjectTree::DeleteClone() {
  if (!m_pEntryClone) return;
  // The copy is silenced before its deletion, because observers are concerned with the entries in
  // the tree, not with this working copy.
  m_pEntryClone->EnableNotifications(FALSE);
  delete m_pEntryClone;
  m_pEntryClone = nullptr;
}

// Keeps a copy of the entry as the "before" state for the next change report. If the entry is
// invalid or cloning throws, there is no copy and m_pEntryClone is null.
void CProjectTree::ReplaceClone(CTreeEntry* pEntry) {
  DeleteClone();
  if (!IsValidEntryPointer(pEntry)) return;
  try {
    m_pEntryClone = pEntry->Clone();
  } catch (CException* e) {
    e->Delete();
    m_pEntryClone = nullptr;
  }
}

// Stores the form into its entry. TRUE also means there was nothing to store; FALSE means the
// fields did not validate or an exception came up. With bClosing the values are still stored and
// the views updated, but the change is not reported.
BOOL CProjectTree::CommitFormView(BOOL bClosing) {
  try {
    CTreeFormView* pForm = GetFormView();
    CTreeEntry* pEntry = GetFormEntry();
    if (!pForm || !IsValidEntryPointer(pEntry)) return TRUE;
    // A form whose fields do not validate is not stored into its entry.
    if (!pForm->ExchangeData(TRUE)) return FALSE;
    pForm->StoreFields();
    pEntry->OnStoreFormData(pForm);
    if (!bClosing && pEntry->IsChanged()) {
      // The report needs the clone as the old state, so DeleteClone may only come after it.
      pEntry->ReportChange(m_pEntryClone);
      pEntry->NotifyModified();
      pEntry->OnAfterEdit();
    }
    DeleteClone();
    if (CDocument* pDoc = GetDocument()) {
      CTreeModify modify(pEntry);
      // The form goes in as the sender, which by MFC convention is left out of the update: it
      // already shows these values.
      pDoc->UpdateAllViews(pForm, kHintModify, &modify);
    }
    return TRUE;
  } catch (CException* e) {
    e->Delete();
    return FALSE;
  }
}

// Stores the form without reporting a change or touching the clone, so CommitFormView can still
// report against the old state later. Does nothing while the tree is being rebuilt or updated.
void CProjectTree::CommitSelectedForm() {
  if (m_bRebuilding || m_bUpdating) return;
  Busy busy(this);
  CTreeEntry* pEntry = GetSelectedEntry();
  CTreeFormView* pForm = GetFormView();
  if (!pEntry || !pForm) return;
  if (!FindDocumentOfEntry(pEntry)) pEntry->AttachToDocument(GetTreeDocument());
  if (pForm->ExchangeData(TRUE)) pForm->StoreFields();
}

// Needs a splitter with at least two columns; the form always replaces pane 1, and its class comes
// from the entry.
void CProjectTree::ShowEntryForm(CTreeEntry* pEntry) {
  if (!m_pSplitter || m_pSplitter->GetColumnCount() < 2 || !IsValidEntryPointer(pEntry)) return;
  ReplaceSplitterPane(m_pSplitter, 1, pEntry->GetFormViewClass());
  if (CTreeFormView* pForm = GetFormView()) AttachFormView(pEntry, pForm);
}

void CProjectTree::AttachFormView(CTreeEntry* pEntry, CTreeFormView* pForm) {
  try {
    // The entry is set before OnInitialUpdate, so the form knows it when it builds its controls.
    // Disabling comes after that, once there are controls to disable, and the clone is taken last.
    pForm->SetEntry(pEntry);
    pForm->SetTree(this);
    pForm->OnInitialUpdate();
    pForm->RouteChildWheels();
    if (wxWindow* w = pForm->GetSafeHwnd()) {
      const wxSize s = w->GetClientSize();
      pForm->OnSize(s.x, s.y);
    }
    if (!pEntry->IsChangeable()) pForm->EnableControls(FALSE);
    pForm->Invalidate(TRUE);
    ReplaceClone(pEntry);
  } catch (CException* e) {
    e->Delete();
  }
}

CString CProjectTree::GetItemText(CTreeEntry* pEntry) const {
  return IsValidEntryPointer(pEntry) ? pEntry->GetDisplayText() : CString(L"--------");
}

CString CProjectTree::MarkedItemText(CTreeEntry* pEntry) const {
  const bool marked = std::find(m_markedEntries.begin(), m_markedEntries.end(), pEntry) != m_markedEntries.end();
  return marked ? CString(kMarkPrefix) + GetItemText(pEntry) : GetItemText(pEntry);
}

void CProjectTree::AddMarkedEntry(CTreeEntry* pEntry) {
  if (!pEntry) return;
  // The text is built from the entry's own text, not the item's, so marking twice does not double
  // the prefix. The list likewise takes an entry only once.
  if (HTREEITEM h = FindItem(pEntry)) m_pTree->SetItemText(h, CString(kMarkPrefix) + GetItemText(pEntry));
  if (std::find(m_markedEntries.begin(), m_markedEntries.end(), pEntry) == m_markedEntries.end())
    m_markedEntries.push_back(pEntry);
}

void CProjectTree::ClearMarkedEntries() {
  std::vector<CTreeEntry*> marked;
  // The list is emptied before the texts are reset, so MarkedItemText already sees these entries
  // as unmarked.
  marked.swap(m_markedEntries);
  for (CTreeEntry* p : marked)
    if (HTREEITEM h = FindItem(p)) m_pTree->SetItemText(h, GetItemText(p));
}

// Goes through MarkedItemText, so that a refresh keeps the mark of a marked entry.
void CProjectTree::RefreshItem(CTreeEntry* pEntry) {
  HTREEITEM h = FindItem(pEntry);
  if (!h) return;
  m_pTree->SetItemImage(h, pEntry->GetImageIndex(), pEntry->GetImageIndex());
  m_pTree->SetItemText(h, MarkedItemText(pEntry));
}

// Finds the document through the root item's entry, so the result is null until the tree has been
// filled.
CTreeDocument* CProjectTree::GetTreeDocument() const {
  if (!m_pTree) return nullptr;
  CTreeEntry* pRoot = GetItemEntry(m_pTree->GetRootItem());
  return pRoot ? FindDocumentOfEntry(pRoot) : nullptr;
}

void CProjectTree::PostScrollLeft() {
  if (m_bScrollLeftAfterInsert && GetSafeHwnd()) PostDesignCommand(GetSafeHwnd(), WM_TANNFELD_SCROLLLEFT);
}

void CProjectTree::SendToMainWindow(UINT nCommand, bool bPost) {
  CWnd* pMain = AfxGetMainWnd();
  wxWindow* w = pMain ? pMain->GetSafeHwnd() : nullptr;
  if (!w) return;
  if (bPost)
    PostDesignCommand(w, nCommand);
  else
    SendDesignCommand(w, nCommand);
}

// --- Initial update and selection ----------------------------------------------------

void CProjectTree::OnInitialUpdate() {
  if (!m_pTree) return;
  if (wxImageList* pImages = GetApplicationWxImageList()) GetTreeCtrl()->SetImageList(pImages);
  // Keeps CommitSelectedForm from storing the form while the items are replaced.
  m_bRebuilding = TRUE;
  {
    NotifyLock lock(this);
    m_pTree->DeleteAllItems();
  }
  m_markedEntries.clear();
  if (auto* pDoc = dynamic_cast<CTreeDocument*>(GetDocument())) {
    if (CTreeEntry* pRoot = pDoc->GetRootEntry()) pRoot->AttachToDocument(pDoc);
    {
      NotifyLock lock(this);
      pDoc->FillTreeCtrl(m_pTree.get());
    }
    if (auto* pProjekt = dynamic_cast<CProjektDokument*>(pDoc)) SetCurrentProjectDocument(pProjekt);
  }
  // Makes the next selection count as the first one: it goes to InitialSelection, which has no
  // earlier form to commit.
  m_bSelectionInitialized = FALSE;
  m_bExpandFill = TRUE;
  m_bExpandHandled = FALSE;
  m_bRebuilding = FALSE;
  m_nNotifyLock = 0;
  m_bScrollLeftAfterInsert = TRUE;
  m_bSelectionSettled = FALSE;
  // The timer ticks each second, but RunFullRefreshIfDue acts only once this deadline has passed.
  m_nRefreshDeadline = NowMs() + static_cast<ULONGLONG>(m_nRefreshDelay);
  m_refreshTimer.Start(1000);
  if (HTREEITEM hRoot = m_pTree->GetRootItem()) {
    m_pTree->SelectItem(hRoot);
    // If SelectItem already raised the event, HandleSelChanged has done this; otherwise it is made
    // up for here. Neither way shows a form, hence the call below.
    if (!m_bSelectionInitialized) InitialSelection();
    ShowEntryForm(GetSelectedEntry());
  }
}

void CProjectTree::InitialSelection() {
  MarkAndNotify(GetSelectedEntry(), TRUE);
  m_bSelectionSettled = TRUE;
  m_hLastCaret = m_pTree->GetSelectedItem();
  m_bSelectionInitialized = TRUE;
}

void CProjectTree::HandleSelChanged(wxTreeEvent& event) {
  event.Skip();
  try {
    if (!m_bSelectionInitialized) {
      InitialSelection();
      return;
    }
    // The selection was set by the view itself, and whoever holds the lock does the follow-up
    // work.
    if (m_nNotifyLock >= 1) return;
    wxBusyCursor wait;
    m_bSelectionSettled = FALSE;
    if (!CanLeaveForm()) {
      // Without the lock, going back to the old item would enter this handler again.
      NotifyLock lock(this);
      if (m_hLastCaret) m_pTree->SelectItem(m_hLastCaret);
      return;
    }
    // m_hLastCaret still names the item being left; OnSelectionChanged moves it on at the end.
    CTreeEntry* pPrevious = GetItemEntry(m_hLastCaret);
    if (!CommitFormView(FALSE)) {
      // The form's input does not validate: the user stays on it.
      NotifyLock lock(this);
      if (m_hLastCaret) m_pTree->SelectItem(m_hLastCaret);
      m_bSelectionSettled = TRUE;
      return;
    }
    // Only after the commit, which reads IsChanged to decide whether to report.
    if (pPrevious) pPrevious->SetChanged(FALSE);
    if (CTreeFormView* pForm = GetFormView()) pForm->ClearFields();
    OnSelectionChanged();
  } catch (CException* e) {
    e->Delete();
  }
}

void CProjectTree::OnSelectionChanged() {
  CTreeEntry* pEntry = GetSelectedEntry();
  if (!pEntry) return;
  // With Ctrl held the earlier marks stay, so several entries can be marked; otherwise the new one
  // replaces them.
  if (!CtrlHeld()) ClearMarkedEntries();
  AddMarkedEntry(pEntry);
  m_bRebuilding = FALSE;
  m_bSelectionSettled = TRUE;
  ShowEntryForm(pEntry);
  RefreshItem(pEntry);
  m_hLastCaret = m_pTree->GetSelectedItem();
  // The main window is told at once, whereas the entry itself hears of it through the delayed job.
  SendToMainWindow(WM_TANNFELD_MARKEDTREEENTRYCHANGED, false);
  QueueSelectionNotification(pEntry);
}

void CProjectTree::QueueSelectionNotification(CTreeEntry* pEntry) {
  // A waiting job is replaced, so moving quickly over A, B and C notifies C alone.
  RemoveJobsByName(kNotifySelectionJob);
  AddJob(new CJobNotifySelection(GetSafeHwnd(), pEntry));
}

void CProjectTree::NotifyEntrySelected(CTreeEntry* pEntry) {
  if (m_bUpdating || !IsValidEntryPointer(pEntry)) return;
  Busy busy(this);
  // Takes a fresh copy before Activate, so anything that call alters in the entry differs from the
  // "before" state.
  ReplaceClone(pEntry);
  pEntry->Activate();
  int steps = 0;
  // Tells the ancestors from the nearest parent upwards.
  for (CTreeEntry* p = pEntry->GetParentEntry(); p && steps < kMaxParentSteps; p = p->GetParentEntry(), ++steps)
    p->OnChildSelected();
}

void CProjectTree::MarkAndNotify(CTreeEntry* pEntry, BOOL bMark) {
  if (!pEntry || m_bUpdating) return;
  {
    // The block ends Busy before NotifyEntrySelected is called, since that method opens its own
    // and returns at once while m_bUpdating is set.
    Busy busy(this);
    if (bMark) {
      if (!CtrlHeld()) ClearMarkedEntries();
      AddMarkedEntry(pEntry);
    }
    m_bRebuilding = FALSE;
  }
  NotifyEntrySelected(pEntry);
}

// --- Expanding, collapsing -------------------------------------------------------------

void CProjectTree::HandleItemExpanding(wxTreeEvent& event) { HandleExpandingOrCollapsing(event, true); }
void CProjectTree::HandleItemCollapsing(wxTreeEvent& event) { HandleExpandingOrCollapsing(event, false); }

void CProjectTree::HandleExpandingOrCollapsing(wxTreeEvent& event, bool bExpand) {
  event.Skip();
  if (!m_bExpandFill) return;
  // Collapsing deletes the child items, possibly including the selected one, so the form is
  // committed while its item still exists. A form that cannot be left vetoes the collapse.
  if (m_bSelectionInitialized && !bExpand) {
    if (!CanLeaveForm()) {
      event.Veto();
      return;
    }
    CommitFormView(FALSE);
  }
  const HTREEITEM hItem = CWxTreeCtrl::ItemFromWx(event.GetItem());
  {
    wxBusyCursor wait;
    // Tells ExpandToEntry that the event arrived; set even when a bulk change prevents the
    // filling.
    m_bExpandHandled = TRUE;
    CTreeEntry* pEntry = GetItemEntry(hItem);
    CTreeDocument* pDoc = GetTreeDocument();
    if (pEntry && !(pDoc && pDoc->IsBulkChange())) {
      if (bExpand)
        InsertChildItems(hItem, pEntry);
      else
        CollapseItem(hItem, pEntry);
      m_pTree->EnsureVisible(hItem);
      PostScrollLeft();
    }
  }
  // Deleting the children may have moved the selection under the lock, unnoticed by
  // HandleSelChanged. The form, the marks and m_hLastCaret are brought into line with it here.
  if (!bExpand && m_bSelectionInitialized) {
    CTreeEntry* pSelected = GetSelectedEntry();
    if (pSelected != GetFormEntry()) ShowEntryForm(pSelected);
    MarkAndNotify(pSelected, TRUE);
    m_bSelectionSettled = TRUE;
    m_hLastCaret = m_pTree->GetSelectedItem();
    m_bSelectionInitialized = TRUE;
  }
}

void CProjectTree::InsertChildItems(HTREEITEM hItem, CTreeEntry* pEntry) {
  if (!hItem || !pEntry) return;
  // Called on each expansion, whereas the children are inserted only if the dummy shows that they
  // are still to come.
  pEntry->OnExpanding(hItem);
  NotifyLock lock(this);
  if (HasDummyChild(*m_pTree, hItem)) {
    DeleteChildItems(*m_pTree, hItem);
    pEntry->InsertChildrenIntoTree(m_pTree.get(), hItem, 0);
  }
}

void CProjectTree::CollapseItem(HTREEITEM hItem, CTreeEntry* pEntry) {
  if (!hItem) return;
  NotifyLock lock(this);
  // The toolkit collapses the item after this; children come back from the
  // document on the next expansion.
  DeleteChildItems(*m_pTree, hItem);
  // The dummy gives the item a child, so that it keeps its expand button, and lets
  // InsertChildItems recognise it as unfilled.
  if (pEntry && pEntry->HasChildren(TRUE)) InsertDummyChild(*m_pTree, hItem);
}

void CProjectTree::ExpandToEntry(CTreeEntry* pEntry) {
  CTreeDocument* pDoc = GetTreeDocument();
  if ((pDoc && pDoc->IsBulkChange()) || !pEntry || FindItem(pEntry)) return;
  CTreeEntry* pParent = pEntry->GetParentEntry();
  if (!pParent) return;
  // Works from the top down by recursion. If of A > B > C only A has an item, the call for C first
  // calls itself for B; that expands A, which creates B's item, and then B is expanded to create
  // C's.
  ExpandToEntry(pParent);
  HTREEITEM hParent = FindItem(pParent);
  if (!hParent) return;
  // Cleared first to see whether Expand raises the event. If it does not, the children are
  // inserted by hand below and the item is expanded again.
  m_bExpandHandled = FALSE;
  {
    NotifyLock lock(this);
    m_pTree->Expand(hParent, TVE_EXPAND);
  }
  if (m_bExpandHandled) return;
  if (!(pDoc && pDoc->IsBulkChange())) {
    wxBusyCursor wait;
    InsertChildItems(hParent, pParent);
    m_pTree->Expand(hParent, TVE_EXPAND);
    m_pTree->EnsureVisible(hParent);
    PostScrollLeft();
  }
}

// --- Removing ---------------------------------------------------------------------------

bool CProjectTree::LiesAtOrBelow(CTreeEntry* pEntry, CTreeEntry* pAncestor) const {
  // The entry itself counts as lying at its own level, and a null entry lies nowhere.
  int steps = 0;
  for (CTreeEntry* p = pEntry; p && steps < kMaxParentSteps; p = p->GetParentEntry(), ++steps)
    if (p == pAncestor) return true;
  return false;
}

void CProjectTree::RemoveEntryItem(CTreeEntry* pEntry) {
  if (!pEntry || !GetSafeHwnd() || !m_pTree) return;
  // The whole subtree loses its marks. This follows parent links, so the removed entry must still
  // be linked with its descendants when the notification comes.
  std::erase_if(m_markedEntries, [&](CTreeEntry* p) { return LiesAtOrBelow(p, pEntry); });
  RemoveJobsByName(kNotifySelectionJob);
  bool concerned = false;
  CTreeFormView* pForm = GetFormView();
  if (pForm && pForm->GetEntry() && LiesAtOrBelow(pForm->GetEntry(), pEntry)) {
    m_bRebuilding = TRUE;
    // The form is emptied before it loses its entry: with a null entry the folder form, for one,
    // loads nothing and shows whatever its fields hold.
    DeleteClone();
    pForm->ClearFields();
    pForm->SetEntry(nullptr);
    concerned = true;
  }
  if (HTREEITEM h = FindItem(pEntry)) {
    CTreeEntry* pLast = GetItemEntry(m_hLastCaret);
    if (h == m_hLastCaret || (pLast && LiesAtOrBelow(pLast, pEntry))) {
      // The handle would otherwise outlive its item, which is deleted below or goes with its
      // parent.
      m_hLastCaret = nullptr;
      concerned = true;
    }
    // Deleting a selected item can make the toolkit select another; ShowAfterRemoval deals with
    // that instead of HandleSelChanged.
    NotifyLock lock(this);
    m_pTree->DeleteItem(h);
  }
  if (!concerned) return;
  ShowAfterRemoval(pEntry);
}

void CProjectTree::ShowAfterRemoval(CTreeEntry* pRemoved) {
  CTreeEntry* pShow = GetSelectedEntry();
  // The toolkit's new selection is kept if it lies outside the removed subtree; otherwise the
  // removed entry's parent is selected.
  if (!pShow || LiesAtOrBelow(pShow, pRemoved)) {
    pShow = pRemoved->GetParentEntry();
    if (HTREEITEM h = FindItem(pShow)) {
      NotifyLock lock(this);
      m_pTree->SelectItem(h);
    }
  }
  // Follows the steps of OnSelectionChanged, but without a commit, as the form's entry may be the
  // one removed. With no entry left to show, the main window is still told.
  if (IsValidEntryPointer(pShow) && !LiesAtOrBelow(pShow, pRemoved)) {
    m_bRebuilding = FALSE;
    m_bSelectionSettled = TRUE;
    if (!CtrlHeld()) ClearMarkedEntries();
    AddMarkedEntry(pShow);
    ShowEntryForm(pShow);
    RefreshItem(pShow);
    m_hLastCaret = m_pTree->GetSelectedItem();
    SendToMainWindow(WM_TANNFELD_MARKEDTREEENTRYCHANGED, false);
    QueueSelectionNotification(pShow);
  } else {
    m_hLastCaret = m_pTree->GetSelectedItem();
    SendToMainWindow(WM_TANNFELD_MARKEDTREEENTRYCHANGED, false);
  }
}

// --- Refresh ------------------------------------------------------------------------------

void CProjectTree::RunFullRefreshIfDue() {
  if (NowMs() < m_nRefreshDeadline) return;
  RefreshAllItems();
  // After the first run the next one is 9,999,999 ms away, about 2 hours 47 minutes.
  m_nRefreshDelay = 9999999;
  m_nRefreshDeadline = NowMs() + 9999999ull;
}

void CProjectTree::RefreshAllItems() {
  if (!m_pTree) return;
  CTreeEntry* pCurrent = GetCurrentTreeEntry();
  // Goes along siblings in a loop and down to children by recursion, so the call depth follows the
  // nesting, not the number of items. Images and texts are set only where they differ, which
  // spares needless repainting.
  std::function<void(HTREEITEM)> walk = [&](HTREEITEM h) {
    for (; h; h = m_pTree->GetNextSiblingItem(h)) {
      if (CTreeEntry* p = GetItemEntry(h)) {
        wxTreeCtrl* tree = GetTreeCtrl();
        const wxTreeItemId id = CWxTreeCtrl::ItemToWx(h);
        if (tree->GetItemImage(id) != p->GetImageIndex())
          m_pTree->SetItemImage(h, p->GetImageIndex(), p->GetImageIndex());
        // The current entry gets the prefix even if it is not in m_markedEntries, for instance
        // when the root stands in for a missing selection.
        const bool marked =
            p == pCurrent || std::find(m_markedEntries.begin(), m_markedEntries.end(), p) != m_markedEntries.end();
        const CString text = marked ? CString(kMarkPrefix) + p->GetDisplayText() : p->GetDisplayText();
        if (m_pTree->GetItemText(h) != text) m_pTree->SetItemText(h, text);
      }
      walk(m_pTree->GetChildItem(h));
    }
  };
  walk(m_pTree->GetRootItem());
}
