#include "framework/model/TreeDocument.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "framework/model/Notifications.h"
#include "framework/model/TreeEntry.h"
#include "framework/model/TreeVisitors.h"
#include "platform/mfc/Exceptions.h"
#include "resources/ActiveResourceModule.h"

IMPLEMENT_DYNAMIC(CTreeDocument, CDocument)

CTreeDocument::~CTreeDocument() { m_notifies.RemoveAll(); }

BOOL CTreeDocument::IsModified() { return CDocument::IsModified(); }

void CTreeDocument::SetModifiedFlag(BOOL bModified) {
  CDocument::SetModifiedFlag(bModified);
  // An observer may take itself (or another) out while it runs; copy the
  // list and call only those still in it.
  std::vector<CObject*> notifies(m_notifies.begin(), m_notifies.end());
  for (CObject* pObject : notifies) {
    if (std::find(m_notifies.begin(), m_notifies.end(), pObject) == m_notifies.end()) continue;
    auto* pNotify = static_cast<CDocumentNotify*>(pObject);
    DocumentNotifyFunction fn = pNotify->GetFunction();
    if (fn) fn(this);
  }
}

BOOL CTreeDocument::OnNewDocument() { return CDocument::OnNewDocument(); }

BOOL CTreeDocument::OnOpenDocument(LPCTSTR lpszPathName) {
  if (!CDocument::OnOpenDocument(lpszPathName)) return FALSE;
  if (CTreeEntry* pRoot = GetRootEntry()) pRoot->AttachToDocument(this);
  return TRUE;
}

void CTreeDocument::OnCloseDocument() { CDocument::OnCloseDocument(); }

BOOL CTreeDocument::CanCloseFrame(CFrameWnd* pFrame) {
  UpdateAllViews(nullptr, kHintCommitForm, nullptr);
  if (!pFrame) return FALSE;
  return CDocument::CanCloseFrame(pFrame) ? TRUE : FALSE;
}

BOOL CTreeDocument::SaveModified() {
  if (!IsModified()) return TRUE;
  CString strName = GetPathName();
  if (strName.IsEmpty()) {
    // A marker of unsaved changes is no part of the name asked about.
    strName = GetTitle();
    int n = strName.GetLength();
    while (n > 0 && strName[n - 1] == L'*') --n;
    strName = strName.Left(n);
  }
  if (strName.IsEmpty()) strName = LoadResString(19058);
  CString strPrompt;
  strPrompt.Format(LoadResString(19059), strName);
  switch (AfxMessageBox(strPrompt, MB_YESNOCANCEL, AFX_IDP_ASK_TO_SAVE)) {
    case IDCANCEL:
      return FALSE;
    case IDYES:
      return DoFileSave();
    default:
      return TRUE;
  }
}

void CTreeDocument::OnDocumentChanged() {
  IMainWindowService* pMain = GetMainWindowService();
  if (!pMain) return;
  pMain->PostCommand(RegisterWindowMessageW(kTannfeldDocumentChanged), 0);
}

BOOL CTreeDocument::OnEntryModified(CTreeEntry* /*pEntry*/) { return TRUE; }

BOOL CTreeDocument::CanEditEntry(CTreeEntry* /*pEntry*/) { return TRUE; }

void CTreeDocument::OnBeforeDeleteEntry(CTreeEntry* /*pEntry*/) {}

void CTreeDocument::RaiseRunningNumber(int nNumber) {
  if (nNumber > m_nRunningNumber) m_nRunningNumber = nNumber;
}

int CTreeDocument::NextRunningNumber() {
  // A file can carry numbers up to the largest int; past it the counter stays
  // there rather than overflow (no project holds that many entries).
  if (m_nRunningNumber < INT_MAX) ++m_nRunningNumber;
  return m_nRunningNumber;
}

void CTreeDocument::SetRootEntry(CTreeEntry* /*pEntry*/) {}

void CTreeDocument::FillTreeCtrl(CTreeCtrl* /*pTree*/) {}

void CTreeDocument::AcceptAlongPath(const CString& /*strPath*/, CSpider* /*pSpider*/) {}

void CTreeDocument::AcceptSpider(CSpider* /*pSpider*/) {}

CTreeEntry* CTreeDocument::GetRootEntry() { return nullptr; }

void CTreeDocument::ReplaceRootEntry(CTreeEntry* pEntry) { SetRootEntry(pEntry); }

void CTreeDocument::HintDelete(CTreeEntry* pEntry, CView* pSender) {
  if (!pEntry) return;
  // Descendants first: a view that shows or marks one of them lets go of it
  // while its parent still exists to fall back to.
  ForEachDescendant(pEntry, [&](CTreeEntry* pDescendant) {
    CTreeDelete hint(pDescendant);
    UpdateAllViews(pSender, kHintDelete, &hint);
  });
  CTreeDelete hint(pEntry);
  UpdateAllViews(pSender, kHintDelete, &hint);
}

BOOL CTreeDocument::CommitEdits() {
  try {
    UpdateAllViews(nullptr, kHintStoreEdits, nullptr);
  } catch (CException* e) {
    e->Delete();
    return FALSE;
  }
  return TRUE;
}

void CTreeDocument::AddNotify(CDocumentNotify* pNotify) {
  if (pNotify) m_notifies.Add(pNotify);
}

BOOL CTreeDocument::RemoveNotify(CDocumentNotify* pNotify, BOOL bDelete) {
  for (INT_PTR i = 0; i < m_notifies.GetSize(); ++i) {
    if (m_notifies[i] == pNotify) {
      m_notifies.RemoveAt(i);
      if (bDelete) delete pNotify;
      return TRUE;
    }
  }
  return FALSE;
}
