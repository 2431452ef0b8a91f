#pragma once
// The document of a tree of entries: it hands out the running numbers of the
// entries' data notes, carries the bulk-change flag, tells its observers of
// every change of the modified flag, asks its own save question, and sends
// the view-update hints of TreeHints.h. The project documents derive from it
// and own the root entry.
#include "framework/model/Document.h"
#include "framework/model/TreeHints.h"
#include "platform/mfc/Collections.h"

class CDocumentNotify;
class CSpider;
class CTreeEntry;

class CTreeDocument : public CDocument {
  DECLARE_DYNAMIC(CTreeDocument)

 public:
  CTreeDocument() = default;
  // Empties the observer list without deleting the observers (their
  // registrants own them).
  ~CTreeDocument() override;

  BOOL IsModified() override;
  // Stores the flag, then calls every observer with this document, also
  // when the flag did not change.
  void SetModifiedFlag(BOOL bModified = TRUE) override;
  BOOL OnNewDocument() override;
  // The framework's open; on success a root entry is attached to the document.
  BOOL OnOpenDocument(LPCTSTR lpszPathName) override;
  void OnCloseDocument() override;
  // Sends hint 7, then FALSE for a null frame, else the framework's test.
  BOOL CanCloseFrame(CFrameWnd* pFrame) override;
  // Not modified: TRUE. Otherwise asks "save changes to <name>?" with yes,
  // no and cancel: yes saves (its result), no gives TRUE, cancel FALSE.
  BOOL SaveModified() override;

  // Posts the registered command TANNFELDDOCUMENTCHANGED to the main window.
  virtual void OnDocumentChanged();
  virtual BOOL OnEntryModified(CTreeEntry* pEntry);
  virtual BOOL CanEditEntry(CTreeEntry* pEntry);
  // Called before an entry is deleted or moved; nothing in the base.
  virtual void OnBeforeDeleteEntry(CTreeEntry* pEntry);
  virtual int GetRunningNumber() const { return m_nRunningNumber; }
  virtual void SetRunningNumber(int nNumber) { m_nRunningNumber = nNumber; }
  virtual CTreeDocument* GetParentDocument() const { return m_pParentDocument; }
  virtual void SetParentDocument(CTreeDocument* pParent) { m_pParentDocument = pParent; }
  virtual BOOL IsBulkChange() const { return m_bBulkChange; }
  virtual void SetBulkChange(BOOL bBulk) { m_bBulkChange = bBulk; }
  // The running number becomes nNumber when that is larger.
  virtual void RaiseRunningNumber(int nNumber);
  // Increments the running number and returns the new value (first: 1).
  virtual int NextRunningNumber();
  virtual void SetRootEntry(CTreeEntry* pEntry);
  virtual void FillTreeCtrl(CTreeCtrl* pTree);
  virtual void AcceptAlongPath(const CString& strPath, CSpider* pSpider);
  virtual void AcceptSpider(CSpider* pSpider);
  virtual CTreeEntry* GetRootEntry();
  virtual void ReplaceRootEntry(CTreeEntry* pEntry);
  // Hint 4 for every entry of the subtree, the deepest first and the entry
  // itself last, so that no view keeps a removed descendant selected or
  // marked. Nothing for a null entry.
  virtual void HintDelete(CTreeEntry* pEntry, CView* pSender = nullptr);

  // Hint 14 to every view; FALSE when a view refuses (throws a CException).
  BOOL CommitEdits();

  // Observers. The array holds the registrants' objects; AddNotify appends.
  void AddNotify(CDocumentNotify* pNotify);
  // Takes the observer out (deleting it when asked); TRUE when it was there.
  BOOL RemoveNotify(CDocumentNotify* pNotify, BOOL bDelete);
  const CObArray& GetNotifyArray() const { return m_notifies; }

 private:
  int m_nRunningNumber = 0;
  CTreeDocument* m_pParentDocument = nullptr;
  BOOL m_bBulkChange = FALSE;
  CObArray m_notifies;
};
