#pragma once
// View-update hints of the tree document: the codes that travel with
// CDocument::UpdateAllViews and the small records that name the entries
// concerned. A record lives on the sender's stack for the duration of the
// call; receivers read it through its getters and never keep the pointers.
#include "framework/model/UiInterfaces.h"
#include "platform/mfc/Object.h"

class CTreeEntry;
class CView;

enum TreeHintCode : int {
  kHintModify = 1,        // CTreeModify: refresh the entry's text / reload forms
  kHintAddBehind = 2,     // CTreeAddBehind (not sent by the program)
  kHintAddChild = 3,      // CTreeAddChild: insert the child's item under the parent
  kHintDelete = 4,        // CTreeDelete: drop the entry's item and forget it
  kHintMark = 5,          // CTreeMark: select the entry (mode 1: activate the form pane)
  kHintFrameCommand = 6,  // no record; no view reacts
  kHintCommitForm = 7,    // no record; write the shown form back, refresh the selected text
  kHintRebuild = 11,      // no record; the tree enters its rebuilding state
  kHintStoreEdits = 14,   // no record; store pending form edits, throw CUserException to refuse
};

class CTreeModify : public CObject {
  DECLARE_DYNAMIC(CTreeModify)

 public:
  explicit CTreeModify(CTreeEntry* pEntry = nullptr) : m_pEntry(pEntry) {}
  CTreeEntry* GetEntry() const { return m_pEntry; }

 private:
  CTreeEntry* m_pEntry;
};

class CTreeAddBehind : public CObject {
  DECLARE_DYNAMIC(CTreeAddBehind)

 public:
  CTreeAddBehind(int nMode = 0, CTreeEntry* pPrevious = nullptr, CTreeEntry* pEntry = nullptr)
      : m_nMode(nMode), m_pPrevious(pPrevious), m_pEntry(pEntry) {}
  int GetMode() const { return m_nMode; }
  CTreeEntry* GetPrevious() const { return m_pPrevious; }
  CTreeEntry* GetEntry() const { return m_pEntry; }

 private:
  int m_nMode;
  CTreeEntry* m_pPrevious;
  CTreeEntry* m_pEntry;
};

class CTreeAddChild : public CObject {
  DECLARE_DYNAMIC(CTreeAddChild)

 public:
  CTreeAddChild(int nMode = 0, CTreeEntry* pParent = nullptr, CTreeEntry* pChild = nullptr)
      : m_nMode(nMode), m_pParent(pParent), m_pChild(pChild) {}
  int GetMode() const { return m_nMode; }
  CTreeEntry* GetParent() const { return m_pParent; }
  CTreeEntry* GetChild() const { return m_pChild; }

 private:
  int m_nMode;
  CTreeEntry* m_pParent;
  CTreeEntry* m_pChild;
};

class CTreeDelete : public CObject {
  DECLARE_DYNAMIC(CTreeDelete)

 public:
  explicit CTreeDelete(CTreeEntry* pEntry = nullptr) : m_pEntry(pEntry) {}
  CTreeEntry* GetEntry() const { return m_pEntry; }

 private:
  CTreeEntry* m_pEntry;
};

class CTreeMark : public CObject {
  DECLARE_DYNAMIC(CTreeMark)

 public:
  CTreeMark(int nMode = 0, CTreeEntry* pEntry = nullptr, int nExpand = 0, CView* pView = nullptr)
      : m_nMode(nMode), m_pEntry(pEntry), m_nExpand(nExpand), m_pView(pView) {}
  // 0: select only; 1: select and make the form pane active.
  int GetMode() const { return m_nMode; }
  CTreeEntry* GetEntry() const { return m_pEntry; }
  // Set: the entry's children are inserted and its item expanded.
  int GetExpand() const { return m_nExpand; }
  // The view the hint is meant for; null for all views.
  CView* GetView() const { return m_pView; }

 private:
  int m_nMode;
  CTreeEntry* m_pEntry;
  int m_nExpand;
  CView* m_pView;
};
