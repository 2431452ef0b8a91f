#pragma once
// The view of the project document in the main window's left column: it
// shows the entry tree, keeps the marked entries ("-> "), decides which
// entry's form the form pane shows, writes the form back into its entry
// before anything else happens to the entry, fills child items lazily,
// follows the document's hints, routes the entries' commands and reacts to
// keys and mouse. In the page layout its column is zero pixels wide; it still
// exists, keeps the selection and drives the form pane.
#include <functional>
#include <memory>
#include <vector>

#include <wx/timer.h>

#include "framework/model/Document.h"
#include "framework/ui/SplitterWnd.h"
#include "framework/ui/WindowTimer.h"
#include "framework/ui/WxTreeCtrl.h"
#include "platform/mfc/Object.h"

class CDocumentNotify;
class CTreeDocument;
class CTreeEntry;
class CTreeFormView;
class wxCommandEvent;
class wxKeyEvent;
class wxMouseEvent;
class wxTreeCtrl;
class wxTreeEvent;

// Drop effects of a drag, and the key state's Ctrl bit.
using DROPEFFECT = DWORD;
inline constexpr DROPEFFECT DROPEFFECT_NONE = 0;
inline constexpr DROPEFFECT DROPEFFECT_COPY = 1;
inline constexpr DROPEFFECT DROPEFFECT_MOVE = 2;
inline constexpr DROPEFFECT DROPEFFECT_LINK = 4;
inline constexpr DWORD MK_CONTROL = 0x0008;
// The tree's drag timer and its period.
inline constexpr int kDragScrollTimerId = 1;
inline constexpr int kDragScrollTimerMs = 200;
// Height of the zones at the top and bottom edge in which a drag scrolls.
inline constexpr int kDragScrollZone = 15;

class CProjectTree : public CObject, public CView, public CWnd, public CPaneView {
  DECLARE_DYNAMIC(CProjectTree)

 public:
  static constexpr const wchar_t* kMarkPrefix = L"-> ";
  static constexpr int kInitialRefreshDelay = 999999999;

  CProjectTree();
  ~CProjectTree() override;

  // Creates the tree control in the parent and installs the title observer
  // in the document the view belongs to (add the view to it first).
  BOOL Create(wxWindow* pParent);
  wxTreeCtrl* GetTreeCtrl() const;
  CWxTreeCtrl* GetTree() { return m_pTree.get(); }

  CMySplitterWnd* GetSplitter() const { return m_pSplitter; }
  void SetSplitter(CMySplitterWnd* pSplitter) { m_pSplitter = pSplitter; }

  BOOL IsExpandFillEnabled() const { return m_bExpandFill; }
  void SetExpandFillEnabled(BOOL b) { m_bExpandFill = b; }
  BOOL IsExpandHandled() const { return m_bExpandHandled; }
  void SetExpandHandled(BOOL b) { m_bExpandHandled = b; }
  BOOL GetScrollLeftAfterInsert() const { return m_bScrollLeftAfterInsert; }
  void SetScrollLeftAfterInsert(BOOL b) { m_bScrollLeftAfterInsert = b; }
  BOOL IsSelectionSettled() const { return m_bSelectionSettled; }
  void SetSelectionSettled(BOOL b) { m_bSelectionSettled = b; }
  BOOL IsUpdating() const { return m_bUpdating; }
  void SetUpdating(BOOL b) { m_bUpdating = b; }
  BOOL IsRebuilding() const { return m_bRebuilding; }
  void SetRebuilding(BOOL b) { m_bRebuilding = b; }
  int GetNotifyLock() const { return m_nNotifyLock; }
  void SetNotifyLock(int n) { m_nNotifyLock = n; }
  int GetRefreshDelay() const { return m_nRefreshDelay; }
  void SetRefreshDelay(int n) { m_nRefreshDelay = n; }
  ULONGLONG GetRefreshDeadline() const { return m_nRefreshDeadline; }

  CTreeEntry* GetSelectedEntry() const;
  CTreeEntry* GetItemEntry(HTREEITEM hItem) const;
  const std::vector<CTreeEntry*>& GetMarkedEntries() const { return m_markedEntries; }

  CTreeFormView* GetFormView() const;
  CTreeEntry* GetFormEntry() const;
  BOOL CanLeaveForm() const;
  BOOL CommitFormView(BOOL bClosing);
  void CommitSelectedForm();
  void ShowEntryForm(CTreeEntry* pEntry);
  void AttachFormView(CTreeEntry* pEntry, CTreeFormView* pForm);

  CString GetItemText(CTreeEntry* pEntry) const;
  CString MarkedItemText(CTreeEntry* pEntry) const;
  void AddMarkedEntry(CTreeEntry* pEntry);
  void ClearMarkedEntries();
  void RefreshItem(CTreeEntry* pEntry);
  void ExpandToEntry(CTreeEntry* pEntry);
  void InsertChildItems(HTREEITEM hItem, CTreeEntry* pEntry);
  void CollapseItem(HTREEITEM hItem, CTreeEntry* pEntry);
  void RemoveEntryItem(CTreeEntry* pEntry);
  void NotifyEntrySelected(CTreeEntry* pEntry);
  void MarkAndNotify(CTreeEntry* pEntry, BOOL bMark);
  CTreeDocument* GetTreeDocument() const;
  HTREEITEM FindItem(CTreeEntry* pEntry) const;

  // Document view.
  void OnInitialUpdate() override;
  void OnUpdate(CView* pSender, LPARAM lHint, CObject* pHint) override;
  // A design command for the tree (registered commands and the entries'
  // context-menu commands); TRUE when handled.
  virtual BOOL OnCommand(UINT nID, LPARAM lParam);
  // The command's state from the selected entry; FALSE when it has no say.
  BOOL OnUpdateCommand(UINT nID, CCmdUI* pCmdUI);
  // The full refresh of item texts and images when it is due (timer 2).
  void RunFullRefreshIfDue();
  // One full refresh now.
  void RefreshAllItems();

  // Drag and drop of entries (ProjectTreeDrag.cpp). Inside the tree a drag
  // moves an entry among its siblings, or with Ctrl pastes a copy after a
  // sibling; the data is the entry's clipboard form, so data from elsewhere
  // is pasted after the target when the target accepts it. Points are in
  // the tree's client coordinates.
  void OnBeginDrag(HTREEITEM hItem);
  DROPEFFECT OnDragOver(COleDataObject* pDataObject, DWORD dwKeyState, CPoint point);
  void OnDragLeave();
  BOOL OnDrop(COleDataObject* pDataObject, DROPEFFECT dropEffect, CPoint point);
  BOOL DropEntry(CTreeEntry* pTarget, COleDataObject* pDataObject, DROPEFFECT dropEffect);
  // +1 scrolling up, -1 down, 0 not, while a drag is over the tree.
  int GetDragScrollDirection() const { return m_nDragScrollDirection; }
  BOOL IsDragTimerRunning() const;
  // One tick of the drag timer: a line up or down in the scroll zones.
  void OnDragScrollTimer();
  HTREEITEM GetDropHighlight() const { return m_hDropHilite; }
  // The toolkit's drag of the data, from its start to the drop or the
  // cancel; tests put a scripted drag in its place (null: the toolkit's).
  using DragLoop = std::function<DROPEFFECT(CProjectTree& tree, const COleDataSource& source)>;
  static void SetDragLoop(DragLoop loop);
  // The entry of the drag that runs or ran last (null after a move).
  static CTreeEntry* GetDraggedEntry();

  CWnd* GetPaneWnd() override { return this; }
  CView* GetPaneView() override { return this; }
  BOOL OnPaneCommand(UINT nID, LPARAM lParam) override { return OnCommand(nID, lParam); }

 private:
  // The tree's own operations on the control: its notifications are ignored meanwhile.
  class NotifyLock {
   public:
    explicit NotifyLock(CProjectTree* p) : m_p(p) { ++m_p->m_nNotifyLock; }
    ~NotifyLock() { --m_p->m_nNotifyLock; }

   private:
    CProjectTree* m_p;
  };
  class Busy {
   public:
    explicit Busy(CProjectTree* p) : m_p(p) { m_p->m_bUpdating = TRUE; }
    ~Busy() { m_p->m_bUpdating = FALSE; }

   private:
    CProjectTree* m_p;
  };
  void InitialSelection();
  void OnSelectionChanged();
  void HandleSelChanged(wxTreeEvent& event);
  void HandleItemExpanding(wxTreeEvent& event);
  void HandleItemCollapsing(wxTreeEvent& event);
  void HandleExpandingOrCollapsing(wxTreeEvent& event, bool bExpand);
  void HandleChar(wxKeyEvent& event);
  void HandleKeyDown(wxKeyEvent& event);
  void HandleLeftDown(wxMouseEvent& event);
  void HandleLeftUp(wxMouseEvent& event);
  void HandleLeftDClick(wxMouseEvent& event);
  void HandleRightDown(wxMouseEvent& event);
  void HandleWheel(wxMouseEvent& event);
  void HandleCommand(wxCommandEvent& event);
  void QueueSelectionNotification(CTreeEntry* pEntry);
  void ReplaceClone(CTreeEntry* pEntry);
  void DeleteClone();
  void SendToMainWindow(UINT nCommand, bool bPost);
  void OnHintAddBehind(CObject* pHint);
  void OnHintAddChild(CObject* pHint);
  void OnHintDelete(CObject* pHint);
  void OnHintMark(CObject* pHint);
  void FinishAddHint(CTreeEntry* pEntry, int nMode);
  bool LiesAtOrBelow(CTreeEntry* pEntry, CTreeEntry* pAncestor) const;
  void ShowAfterRemoval(CTreeEntry* pRemoved);
  void PostScrollLeft();
  void RegisterDropTarget();
  void HandleBeginDrag(wxTreeEvent& event);
  HTREEITEM HitTestItem(CPoint point) const;
  void SetDropHighlight(HTREEITEM hItem);
  void ShowChildrenInArrayOrder(CTreeEntry* pParent);

  std::unique_ptr<CWxTreeCtrl> m_pTree;
  std::vector<CTreeEntry*> m_markedEntries;
  BOOL m_bExpandFill = TRUE;
  BOOL m_bExpandHandled = FALSE;
  BOOL m_bScrollLeftAfterInsert = TRUE;
  CMySplitterWnd* m_pSplitter = nullptr;
  BOOL m_bSelectionSettled = FALSE;
  BOOL m_bUpdating = FALSE;
  BOOL m_bRebuilding = FALSE;
  int m_nNotifyLock = 0;
  int m_nRefreshDelay = kInitialRefreshDelay;
  BOOL m_bSelectionInitialized = FALSE;
  HTREEITEM m_hLastCaret = nullptr;
  BOOL m_bInButtonDown = FALSE;
  CTreeEntry* m_pEntryClone = nullptr;
  ULONGLONG m_nRefreshDeadline = 0;
  CDocumentNotify* m_pTitleNotify = nullptr;
  CTreeDocument* m_pTitleDocument = nullptr;
  CWindowTimer m_refreshTimer;  // the window's own: it sleeps while the window is hidden
  int m_nDragScrollDirection = 0;
  HTREEITEM m_hDropHilite = nullptr;
  wxTimer m_dragTimer;
};

// The project tree of the active document (its first view), or null.
CProjectTree* GetActiveProjectTree();
// The selected entry of the active project tree; when it has no selection,
// the root entry of the active document; null without an active tree.
CTreeEntry* GetCurrentTreeEntry();
