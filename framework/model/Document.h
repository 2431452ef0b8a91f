#pragma once
// The framework's document and the views attached to it, without windows:
// a document holds its path, title and modified flag, stores and loads
// itself through an archive, and tells its views of changes with
// UpdateAllViews (a hint code and an optional record). The views of the
// user-interface layer derive from CView.
//
// Lifetime: a view detaches itself from its document when it is destroyed,
// and a destroyed document detaches its views, so neither side ever calls
// the other after it is gone. UpdateAllViews skips a view that was removed
// while the hint travelled.
#include <functional>
#include <vector>

#include "framework/model/UiInterfaces.h"
#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"
#include "platform/mfc/Object.h"

class CArchive;
class CDocument;
class CException;

class CView {
 public:
  CView() = default;
  CView(const CView&) = delete;
  CView& operator=(const CView&) = delete;
  virtual ~CView();

  CDocument* GetDocument() const { return m_pDocument; }
  // A change of the document: lHint is the hint code, pHint its record
  // (null for the codes that travel without one). pSender is the view that
  // caused the change, or null.
  virtual void OnUpdate(CView* pSender, LPARAM lHint, CObject* pHint) = 0;
  virtual void OnInitialUpdate() {}

 private:
  friend class CDocument;
  CDocument* m_pDocument = nullptr;
};

// The program's list of recent files: a document whose path is set with
// bAddToMRU (every save under a name, whatever asked for it) hands the path
// to it. Without one nothing is listed. An empty function uninstalls it.
using RecentFileAdder = std::function<void(const CString&)>;
void SetRecentFileAdder(RecentFileAdder adder);

class CDocument : public CObject {
  DECLARE_DYNAMIC(CDocument)

 public:
  CDocument() = default;
  CDocument(const CDocument&) = delete;
  CDocument& operator=(const CDocument&) = delete;
  ~CDocument() override;

  // A view belongs to at most one document; adding it here takes it from
  // its former one.
  void AddView(CView* pView);
  void RemoveView(CView* pView);
  const std::vector<CView*>& GetViews() const { return m_views; }
  void UpdateAllViews(CView* pSender, LPARAM lHint = 0, CObject* pHint = nullptr);

  const CString& GetPathName() const { return m_strPathName; }
  // Also makes the file's name (without folder) the title; with bAddToMRU
  // the path goes to the recent-file list (SetRecentFileAdder).
  virtual void SetPathName(LPCTSTR lpszPathName, BOOL bAddToMRU = TRUE);
  const CString& GetTitle() const { return m_strTitle; }
  virtual void SetTitle(LPCTSTR lpszTitle);

  virtual BOOL IsModified();
  virtual void SetModifiedFlag(BOOL bModified = TRUE);

  // Empties the document's contents; nothing in the base.
  virtual void DeleteContents() {}
  // DeleteContents, not modified, no path.
  virtual BOOL OnNewDocument();
  // Reads the file through an archive (back references refused) after
  // DeleteContents; a failure is shown in a message box, the contents are
  // emptied again and FALSE comes back.
  virtual BOOL OnOpenDocument(LPCTSTR lpszPathName);
  // Writes the document through an archive into a file that replaces the
  // old one only when it is complete; clears the modified flag on success.
  // A failure is shown in a message box and gives FALSE.
  virtual BOOL OnSaveDocument(LPCTSTR lpszPathName);
  // Detaches the views and empties the contents.
  virtual void OnCloseDocument();
  // SaveModified; FALSE keeps the frame open.
  virtual BOOL CanCloseFrame(CFrameWnd* pFrame);
  // Asks whether to save the changes (yes, no, cancel); TRUE when the
  // document may be closed.
  virtual BOOL SaveModified();

  // Saves under the path name, or asks for one when there is none.
  virtual BOOL DoFileSave();
  // Saves under lpszPathName; an empty one asks for a name first. With
  // bReplace the document takes the new path.
  virtual BOOL DoSave(LPCTSTR lpszPathName, BOOL bReplace = TRUE);

 protected:
  // Shows a failed load or save; the exception is not deleted here.
  virtual void ReportSaveLoadException(LPCTSTR lpszPathName, CException* e, BOOL bSaving);

  CString m_strPathName;
  CString m_strTitle;
  BOOL m_bModified = FALSE;

 private:
  std::vector<CView*> m_views;
};
