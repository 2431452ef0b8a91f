/*
 * Links documents with their views and carries a document between memory and disk. Each link is
 * held twice, in m_views and in the view's m_pDocument, and adding, removing and destroying keep
 * both sides in step. A save runs from SaveModified or DoFileSave through DoSave to
 * OnSaveDocument, which hands an archive to the virtual Serialize; OnOpenDocument does the same
 * for loading. A CException on the way ends in ReportSaveLoadException and comes back as FALSE.
 * DoSave sets the path after a successful write, while OnOpenDocument leaves the path to its
 * caller.
 */
#include "framework/model/Document.h"

#include <algorithm>
#include <utility>

#include "framework/util/LangText.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/Exceptions.h"
#include "platform/mfc/File.h"
#include "platform/mfc/MirrorFile.h"

IMPLEMENT_DYNAMIC(CDocument, CObject)

CView::~CView() {
  // The derived part of the view is already destroyed here; RemoveView compares the pointer and
  // clears the link but calls no virtual method.
  if (m_pDocument) m_pDocument->RemoveView(this);
}

CDocument::~CDocument() {
  // Without this a view that outlives the document would call RemoveView on a destroyed object.
  for (CView* pView : m_views) pView->m_pDocument = nullptr;
  m_views.clear();
}

void CDocument::AddView(CView* pView) {
  if (!pView || pView->m_pDocument == this) return;
  // Must come before the new link is set: RemoveView nulls m_pDocument and would otherwise wipe
  // out the new owner.
  if (pView->m_pDocument) pView->m_pDocument->RemoveView(pView);
  m_views.push_back(pView);
  pView->m_pDocument = this;
}

void CDocument::RemoveView(CView* pView) {
  // The view is looked up by address before it is touched, so null or a view of another document
  // simply returns.
  auto it = std::find(m_views.begin(), m_views.end(), pView);
  if (it == m_views.end()) return;
  m_views.erase(it);
  pView->m_pDocument = nullptr;
}

void CDocument::UpdateAllViews(CView* pSender, LPARAM lHint, CObject* pHint) {
  // A receiver may add or remove views (its own window closing, say), so the
  // list is copied and each view checked again before it is called.
  const std::vector<CView*> views = m_views;
  for (CView* pView : views) {
    if (pView == pSender) continue;
    if (std::find(m_views.begin(), m_views.end(), pView) == m_views.end()) continue;
    pView->OnUpdate(pSender, lHint, pHint);
  }
}

namespace {
RecentFileAdder& RecentFiles() {
  static RecentFileAdder adder;
  return adder;
}
}  // namespace

void SetRecentFileAdder(RecentFileAdder adder) { RecentFiles() = std::move(adder); }

void CDocument::SetPathName(LPCTSTR lpszPathName, BOOL bAddToMRU) {
  m_strPathName = lpszPathName;
  // ReverseFind gives -1 without a slash, and the whole path becomes the title. For
  // "/home/a/plan.xml" it gives 7, and Mid(8) is "plan.xml".
  const int nSlash = m_strPathName.ReverseFind(L'/');
  SetTitle(nSlash < 0 ? m_strPathName : m_strPathName.Mid(nSlash + 1));
  if (bAddToMRU && !m_strPathName.IsEmpty())
    if (const RecentFileAdder& adder = RecentFiles()) adder(m_strPathName);
}

void CDocument::SetTitle(LPCTSTR lpszTitle) { m_strTitle = lpszTitle; }

BOOL CDocument::IsModified() { return m_bModified; }

void CDocument::SetModifiedFlag(BOOL bModified) { m_bModified = bModified; }

BOOL CDocument::OnNewDocument() {
  DeleteContents();
  m_strPathName.Empty();
  // Cleared after DeleteContents, so an override that marks the document changed while emptying it
  // does not leave the new one modified.
  SetModifiedFlag(FALSE);
  return TRUE;
}

BOOL CDocument::OnOpenDocument(LPCTSTR lpszPathName) {
  CFileException fe;
  CFile file;
  if (!file.Open(lpszPathName, CFile::modeRead | CFile::shareDenyWrite, &fe)) {
    ReportSaveLoadException(lpszPathName, &fe, FALSE);
    return FALSE;
  }
  // Only now, with the file open, are the old contents given up; a file that cannot be opened
  // leaves them alone.
  DeleteContents();
  try {
    CArchive ar(&file, CArchive::load | CArchive::bNoFlushOnDelete);
    // The document owns its objects: a file may not make two of them share one.
    ar.SetObjectReferencesAllowed(FALSE);
    Serialize(ar);
    ar.Close();
    file.Close();
  } catch (CException* e) {
    // The archive lives inside the try block, so it is gone before this runs, and bNoFlushOnDelete
    // keeps its destructor from flushing during the unwinding.
    file.Abort();
    DeleteContents();
    ReportSaveLoadException(lpszPathName, e, FALSE);
    e->Delete();
    return FALSE;
  }
  SetModifiedFlag(FALSE);
  return TRUE;
}

BOOL CDocument::OnSaveDocument(LPCTSTR lpszPathName) {
  CFileException fe;
  CMirrorFile file;
  if (!file.Open(lpszPathName, CFile::modeCreate | CFile::modeWrite, &fe)) {
    ReportSaveLoadException(lpszPathName, &fe, TRUE);
    return FALSE;
  }
  try {
    CArchive ar(&file, CArchive::store | CArchive::bNoFlushOnDelete);
    Serialize(ar);
    // Writes out what the archive still buffers, so it has to precede file.Close. Both are inside
    // the try because a failure at this late point is a failed save too.
    ar.Close();
    file.Close();
  } catch (CException* e) {
    file.Abort();  // the old file stays as it was
    ReportSaveLoadException(lpszPathName, e, TRUE);
    e->Delete();
    return FALSE;
  }
  SetModifiedFlag(FALSE);
  return TRUE;
}

void CDocument::OnCloseDocument() {
  // RemoveView erases from m_views, which would invalidate a loop running over the member itself.
  // The views go first, so nothing DeleteContents sends through UpdateAllViews reaches them.
  const std::vector<CView*> views = m_views;
  for (CView* pView : views) RemoveView(pView);
  DeleteContents();
}

BOOL CDocument::CanCloseFrame(CFrameWnd* /*pFrame*/) { return SaveModified(); }

BOOL CDocument::SaveModified() {
  if (!IsModified()) return TRUE;
  CString strName = m_strPathName.IsEmpty() ? m_strTitle : m_strPathName;
  CString strPrompt;
  strPrompt.Format(GetLangText(L"Änderungen in %s speichern?", L"Save changes to %s?"), strName);
  switch (AfxMessageBox(strPrompt, MB_YESNOCANCEL, AFX_IDP_ASK_TO_SAVE)) {
    case IDCANCEL:
      return FALSE;
    case IDYES:
      // A failed save or a cancelled name prompt gives FALSE as well, so choosing yes does not
      // close the frame over unsaved data.
      return DoFileSave();
    default:
      return TRUE;
  }
}

BOOL CDocument::DoFileSave() { return DoSave(m_strPathName); }

BOOL CDocument::DoSave(LPCTSTR lpszPathName, BOOL bReplace) {
  // A separate string, because the prompt writes the chosen name into it.
  CString strPath(lpszPathName);
  if (strPath.IsEmpty()) {
    IFileNamePrompt* pPrompt = GetFileNamePrompt();
    if (!pPrompt || !pPrompt->PromptSaveFileName(m_strTitle, strPath) || strPath.IsEmpty()) return FALSE;
  }
  if (!OnSaveDocument(strPath)) return FALSE;
  // Reached only after the write succeeded; a failed save keeps the former path and title.
  if (bReplace) SetPathName(strPath);
  return TRUE;
}

namespace {

// The reason of the exception; without its file name when that is the file
// the message names already, so that the path is not said twice.
CString ReasonBesides(CException* e, const CString& strPath) {
  if (!e) return CString();
  if (e->IsKindOf(RUNTIME_CLASS(CFileException))) {
    const auto* fe = static_cast<const CFileException*>(e);
    // A new exception built from cause and system error alone carries no file name, so its message
    // gives just the reason.
    if (fe->m_strFileName == strPath) return CFileException(fe->m_cause, fe->m_lOsError).GetErrorMessage();
  } else if (e->IsKindOf(RUNTIME_CLASS(CArchiveException))) {
    const auto* ae = static_cast<const CArchiveException*>(e);
    if (ae->m_strFileName == strPath) return CArchiveException(ae->m_cause).GetErrorMessage();
  }
  return e->GetErrorMessage();
}

}  // namespace

// Callers also pass a CFileException from their own stack, which is why deleting is left to the
// catch blocks.
void CDocument::ReportSaveLoadException(LPCTSTR lpszPathName, CException* e, BOOL bSaving) {
  CString strText = bSaving
                        ? GetLangText(L"Die Datei konnte nicht gespeichert werden: ", L"The file could not be saved: ")
                        : GetLangText(L"Die Datei konnte nicht geöffnet werden: ", L"The file could not be opened: ");
  strText += lpszPathName;
  const CString strReason = ReasonBesides(e, CString(lpszPathName));
  if (!strReason.IsEmpty()) {
    strText += L"\n";
    strText += strReason;
  }
  AfxMessageBox(strText, MB_OK | MB_ICONEXCLAMATION);
}
