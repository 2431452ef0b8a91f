/*
 * Replaces the user interface with objects in memory, so that the model can run without windows
 * and tests can look at what it did. The tree control is created by a test and handed to the
 * model, while the clipboard, message box and main window register themselves as the current
 * service and are reached through it. Tests steer these services through public fields, such as
 * refusals and scripted answers, and read back what was recorded. The recording view gets its
 * hints through OnUpdate and keeps a copy of each one.
 */
#pragma once
// Stand-ins for the user interface that the document model talks to: an
// in-memory tree control, a clipboard, scripted message boxes, a main
// window, a menu loader and a view that records every hint it receives.
// Each installing fake installs itself on construction and uninstalls on
// destruction, so a test cannot leak a service into the next one.
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "framework/model/Document.h"
#include "framework/model/TreeDocument.h"
#include "framework/model/TreeEntry.h"
#include "framework/model/TreeHints.h"
#include "framework/model/UiInterfaces.h"
#include "platform/mfc/Exceptions.h"

namespace kvtest {

// A tree control that keeps its items in memory.
class FakeTreeCtrl : public CTreeCtrl {
 public:
  // A node owns its children and points back to its parent. The node's address serves as its
  // HTREEITEM. It stays valid when the child list grows, because the vector moves the unique_ptrs
  // and not the nodes.
  struct Node {
    CString text;
    int image = 0;
    int selectedImage = 0;
    UINT state = 0;
    DWORD_PTR data = 0;
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
    bool expanded = false;
  };

  using CTreeCtrl::InsertItem;
  // The mask decides which arguments count; fields it leaves out keep the defaults of Node.
  HTREEITEM InsertItem(UINT nMask, LPCTSTR lpszItem, int nImage, int nSelectedImage, UINT nState, UINT nStateMask,
                       LPARAM lParam, HTREEITEM hParent, HTREEITEM hInsertAfter) override {
    // Null and TVI_ROOT both mean the top level. The hidden m_root stands for it, so top-level
    // items are handled like all others.
    Node* parent = (hParent == nullptr || hParent == TVI_ROOT) ? &m_root : ToNode(hParent);
    auto node = std::make_unique<Node>();
    if (nMask & TVIF_TEXT) node->text = lpszItem;
    if (nMask & TVIF_IMAGE) node->image = nImage;
    if (nMask & TVIF_SELECTEDIMAGE) node->selectedImage = nSelectedImage;
    // Bits outside nStateMask are dropped.
    if (nMask & TVIF_STATE) node->state = nState & nStateMask;
    if (nMask & TVIF_PARAM) node->data = static_cast<DWORD_PTR>(lParam);
    node->parent = parent;
    // The pointer is taken before the move below empties the unique_ptr.
    Node* raw = node.get();
    auto& list = parent->children;
    // The TVI_ constants are special values, not node addresses, so they are tested before a
    // handle is treated as a node. TVI_SORT just appends; nothing is sorted here.
    if (hInsertAfter == TVI_FIRST) {
      list.insert(list.begin(), std::move(node));
    } else if (hInsertAfter == TVI_LAST || hInsertAfter == TVI_SORT || hInsertAfter == nullptr) {
      list.push_back(std::move(node));
    } else {
      // Looks for the sibling to insert behind: with A, B, C and A given, the new item gets index
      // 1. If the sibling is not in this list, the item goes to the end.
      auto it = list.begin();
      while (it != list.end() && it->get() != ToNode(hInsertAfter)) ++it;
      list.insert(it == list.end() ? it : it + 1, std::move(node));
    }
    ++m_nInserts;
    return ToHandle(raw);
  }
  BOOL DeleteItem(HTREEITEM hItem) override {
    Node* node = ToNode(hItem);
    if (!node || !node->parent) return FALSE;
    // The selection is checked while the subtree still exists, since IsInside walks the parent
    // pointers. Left alone, m_pSelected would dangle once its node or an ancestor is gone.
    if (m_pSelected && IsInside(m_pSelected, node)) m_pSelected = nullptr;
    auto& list = node->parent->children;
    for (auto it = list.begin(); it != list.end(); ++it)
      if (it->get() == node) {
        // Erasing frees the node with all its descendants, so their handles become invalid too.
        list.erase(it);
        return TRUE;
      }
    return FALSE;
  }
  BOOL DeleteAllItems() override {
    m_root.children.clear();
    m_pSelected = nullptr;
    return TRUE;
  }
  // TVGN_ROOT and TVGN_CARET ignore hItem. The other codes start from it and give null when it is
  // null or there is nothing in that direction.
  HTREEITEM GetNextItem(HTREEITEM hItem, UINT nCode) const override {
    const Node* node = ToNode(hItem);
    switch (nCode) {
      case TVGN_ROOT:
        return m_root.children.empty() ? nullptr : ToHandle(m_root.children.front().get());
      case TVGN_CARET:
        return ToHandle(m_pSelected);
      case TVGN_CHILD:
        if (!node) return nullptr;
        return node->children.empty() ? nullptr : ToHandle(node->children.front().get());
      case TVGN_PARENT:
        // The parent of a top-level item is m_root, which must not leak out as a handle, so the
        // answer is null.
        return (node && node->parent != &m_root) ? ToHandle(node->parent) : nullptr;
      case TVGN_NEXT:
      case TVGN_PREVIOUS: {
        if (!node || !node->parent) return nullptr;
        const auto& list = node->parent->children;
        // Nodes do not store their position, so it is searched for. With A, B the next of A is
        // index 1 and the next of B is null.
        for (std::size_t i = 0; i < list.size(); ++i)
          if (list[i].get() == node) {
            if (nCode == TVGN_NEXT) return i + 1 < list.size() ? ToHandle(list[i + 1].get()) : nullptr;
            return i > 0 ? ToHandle(list[i - 1].get()) : nullptr;
          }
        return nullptr;
      }
      default:
        return nullptr;
    }
  }
  // A null handle yields 0, the same value as an item inserted without a parameter.
  DWORD_PTR GetItemData(HTREEITEM hItem) const override { return hItem ? ToNode(hItem)->data : 0; }
  BOOL SetItemData(HTREEITEM hItem, DWORD_PTR dwData) override {
    if (!hItem) return FALSE;
    ToNode(hItem)->data = dwData;
    return TRUE;
  }
  CString GetItemText(HTREEITEM hItem) const override { return hItem ? ToNode(hItem)->text : CString(); }
  BOOL SetItemText(HTREEITEM hItem, LPCTSTR lpszItem) override {
    if (!hItem) return FALSE;
    ToNode(hItem)->text = lpszItem;
    return TRUE;
  }
  BOOL SetItemImage(HTREEITEM hItem, int nImage, int nSelectedImage) override {
    if (!hItem) return FALSE;
    ToNode(hItem)->image = nImage;
    ToNode(hItem)->selectedImage = nSelectedImage;
    return TRUE;
  }
  BOOL Expand(HTREEITEM hItem, UINT nCode) override {
    if (!hItem) return FALSE;
    Node* node = ToNode(hItem);
    if (nCode == TVE_EXPAND)
      node->expanded = true;
    else if (nCode == TVE_COLLAPSE)
      node->expanded = false;
    else if (nCode == TVE_TOGGLE)
      node->expanded = !node->expanded;
    return TRUE;
  }
  BOOL SelectItem(HTREEITEM hItem) override {
    // A null handle clears the selection.
    m_pSelected = ToNode(hItem);
    return TRUE;
  }
  BOOL EnsureVisible(HTREEITEM) override { return TRUE; }

  // Test helpers.
  bool IsExpanded(HTREEITEM hItem) const { return hItem && ToNode(hItem)->expanded; }
  // The first item (depth first) whose parameter is this entry; null when none.
  HTREEITEM FindItem(const void* pEntry) const { return Find(&m_root, reinterpret_cast<DWORD_PTR>(pEntry)); }
  // Null or TVI_ROOT counts the top-level items.
  int ChildCount(HTREEITEM hItem) const {
    const Node* node = (hItem == nullptr || hItem == TVI_ROOT) ? &m_root : ToNode(hItem);
    return static_cast<int>(node->children.size());
  }
  int InsertCount() const { return m_nInserts; }

  // A plain cast without any check: the handle must come from this tree and its item must still
  // exist.
  static Node* ToNode(HTREEITEM h) { return reinterpret_cast<Node*>(h); }
  static HTREEITEM ToHandle(const Node* n) { return reinterpret_cast<HTREEITEM>(const_cast<Node*>(n)); }

 private:
  // A node counts as inside itself, so deleting the selected item also clears the selection.
  static bool IsInside(const Node* node, const Node* ancestor) {
    for (; node; node = node->parent)
      if (node == ancestor) return true;
    return false;
  }
  HTREEITEM Find(const Node* node, DWORD_PTR data) const {
    for (const auto& child : node->children) {
      // Each child is compared before its own subtree is searched, and that subtree before the
      // next sibling.
      if (child->data == data) return ToHandle(child.get());
      if (HTREEITEM h = Find(child.get(), data)) return h;
    }
    return nullptr;
  }

  Node m_root;
  Node* m_pSelected = nullptr;
  // Counts insertions over the life of the control; deleting items does not lower it.
  int m_nInserts = 0;
};

// A clipboard in memory; installs itself.
class FakeClipboard : public IClipboardService {
 public:
  // There is one current service, and the destructor resets it to null rather than to a previous
  // one. Two such fakes must therefore not overlap.
  FakeClipboard() { SetClipboardService(this); }
  ~FakeClipboard() override { SetClipboardService(nullptr); }
  BOOL SetData(const CClipboardData& data) override {
    // A refusal leaves m_data and m_nSets as they were.
    if (m_bRefuse) return FALSE;
    m_data = data;
    ++m_nSets;
    return TRUE;
  }
  BOOL GetData(CClipboardData& data) override {
    if (m_bRefuse) return FALSE;
    data = m_data;
    return TRUE;
  }
  BOOL IsFormatAvailable(UINT nFormat) override { return m_data.count(nFormat) ? TRUE : FALSE; }

  CClipboardData m_data;
  bool m_bRefuse = false;
  int m_nSets = 0;
};

// Message boxes that answer from a script (default: the given answer) and
// remember what they were asked; installs itself.
class FakeMessageBox : public IMessageBoxService {
 public:
  struct Shown {
    CString text;
    CString caption;
    UINT type;
    UINT help;
  };
  explicit FakeMessageBox(int nDefaultAnswer = IDOK) : m_nDefault(nDefaultAnswer) { SetMessageBoxService(this); }
  ~FakeMessageBox() override { SetMessageBoxService(nullptr); }
  int MessageBox(const CString& strText, const CString& strCaption, UINT nType, UINT nIDHelp) override {
    // The question is recorded before the answer is chosen, so boxes answered by default are
    // remembered too.
    m_shown.push_back({strText, strCaption, nType, nIDHelp});
    if (m_answers.empty()) return m_nDefault;
    const int answer = m_answers.front();
    m_answers.pop_front();
    return answer;
  }

  // Answers are used up from the front, one per box; once empty, m_nDefault answers.
  std::deque<int> m_answers;
  std::vector<Shown> m_shown;
  int m_nDefault;
};

// The main window; records posted commands and status texts; installs itself.
class FakeMainWindow : public IMainWindowService {
 public:
  FakeMainWindow() { SetMainWindowService(this); }
  ~FakeMainWindow() override { SetMainWindowService(nullptr); }
  BOOL PostCommand(UINT nID, LPARAM lParam) override {
    m_posted.push_back({nID, lParam});
    return TRUE;
  }
  void SetStatusText(const CString& strText) override { m_statusTexts.push_back(strText); }
  void SetStatusIndicatorText(const CString& strText) override { m_indicatorTexts.push_back(strText); }
  CTreeDocument* GetActiveTreeDocument() override { return m_pActiveDocument; }

  std::vector<std::pair<UINT, LPARAM>> m_posted;
  std::vector<CString> m_statusTexts;
  std::vector<CString> m_indicatorTexts;
  CTreeDocument* m_pActiveDocument = nullptr;
};

// Installs a menu loader for the test's lifetime.
class ScopedMenuLoader {
 public:
  explicit ScopedMenuLoader(MenuResourceLoader loader) { SetMenuResourceLoader(std::move(loader)); }
  ~ScopedMenuLoader() { SetMenuResourceLoader(nullptr); }
};

// A view that records the hints it receives: the code and the entries the
// record names, copied out while the record is alive.
class RecordingView : public CView {
 public:
  // The pointers are for comparing identity. After a delete hint the entry may be freed, so they
  // must not be followed later.
  struct Hint {
    LPARAM code;
    const CTreeEntry* entry = nullptr;   // CTreeModify, CTreeDelete, CTreeMark; the child of CTreeAddChild
    const CTreeEntry* parent = nullptr;  // CTreeAddChild
    int mode = -1;                       // CTreeAddChild, CTreeMark
    CView* sender = nullptr;
  };

  void OnUpdate(CView* pSender, LPARAM lHint, CObject* pHint) override {
    // Sets the code only; the entries stay null and the mode -1 unless one of the casts below
    // matches.
    Hint h{lHint};
    h.sender = pSender;
    // DYNAMIC_DOWNCAST gives null for a null record or one of another class, so a hint without a
    // record passes through all four tests.
    if (auto* p = DYNAMIC_DOWNCAST(CTreeModify, pHint)) h.entry = p->GetEntry();
    if (auto* p = DYNAMIC_DOWNCAST(CTreeDelete, pHint)) h.entry = p->GetEntry();
    if (auto* p = DYNAMIC_DOWNCAST(CTreeMark, pHint)) {
      h.entry = p->GetEntry();
      h.mode = p->GetMode();
    }
    if (auto* p = DYNAMIC_DOWNCAST(CTreeAddChild, pHint)) {
      h.entry = p->GetChild();
      h.parent = p->GetParent();
      h.mode = p->GetMode();
    }
    // Recorded before the callback and the exception, so a hint that the view refuses still shows
    // up in the list.
    m_hints.push_back(h);
    if (m_onHint) m_onHint(h);
    // Plays a view whose edits cannot be stored: the exception travels back to whoever sent the
    // hint.
    if (lHint == kHintStoreEdits && m_bRefuseToLeave) AfxThrowUserException();
  }

  std::vector<LPARAM> Codes() const {
    std::vector<LPARAM> codes;
    for (const auto& h : m_hints) codes.push_back(h.code);
    return codes;
  }

  std::vector<Hint> m_hints;
  bool m_bRefuseToLeave = false;
  std::function<void(const Hint&)> m_onHint;
};

}  // namespace kvtest
