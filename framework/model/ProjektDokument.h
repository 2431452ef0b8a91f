#pragma once
// The project document: the tree document that owns the project's root entry
// and stores the whole project, backup configuration included, in one file.
// The file form follows the path at every open and save: ".xkvlprj" (any
// case) is the XML form, every other name the binary archive form
// ("KELVARO_DOC", the document version, then the root as an archive object).
//
// Loading never leaves a half-read project: both forms read into a fresh
// root that is checked whole (classes, nesting) before the document's root
// takes over its contents. A file that does not load leaves the document
// emptied, unmodified and without a path, so that no later save can write an
// empty project over the file. Saving writes a temporary file beside the
// target and renames it over the old one only when it is complete; a project
// that keeps a ZIP password is written readable by its owner only (0600).
//
// The program may run twice with one project. A save over a file that
// another program changed since this document read or wrote it (its size,
// time or inode differ) asks first, No being the cautious answer; autosave
// never overwrites such a file.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "framework/model/TreeDocument.h"
#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"
#include "platform/mfc/MirrorFile.h"

struct ZipPasswordPlacement;

namespace tinyxml2 {
class XMLDocument;
}

class CArchive;
class CProjektRoot;

class CProjektDokument : public CTreeDocument {
  DECLARE_SERIAL(CProjektDokument)

 public:
  // The document format version written (without NOUPDATE).
  static constexpr int kCurrentVersion = 1;

  // A new root attached to the document; versions 1.
  CProjektDokument();
  // Deletes the root and with it the whole tree.
  ~CProjektDokument() override;

  // Storing: magic, version (the read one under NOUPDATE), root. Loading:
  // checks magic and version (own messages, badSchema), reads the root into
  // a fresh object (badClass for anything but a project root, a tree holding
  // other classes, or nesting deeper than kMaxProjectNesting) and lets the
  // document's root take over its contents.
  void Serialize(CArchive& ar) override;
  // The root's children and backup list go; the root object, its texts and
  // default options stay.
  void DeleteContents() override;
  // The framework's new document, then a root (created when missing) reset
  // to a new project with its page folders; versions back to the current ones.
  BOOL OnNewDocument() override;
  // XML or binary by the path; TRUE when loaded. The document then carries
  // the path. On failure the document is emptied and has no path.
  BOOL OnOpenDocument(LPCTSTR lpszPathName) override;
  // XML or binary by the path; TRUE when written completely. The old file
  // stays as it was on every failure, and when it was changed by another
  // program and the user does not want it overwritten.
  BOOL OnSaveDocument(LPCTSTR lpszPathName) override;
  // Empties the deferred job queue, then closes as a tree document.
  void OnCloseDocument() override;
  // Sets the modified flag and refreshes the root's status-bar caption.
  void OnDocumentChanged() override;
  // The entry becomes the root when it is a project root (null otherwise),
  // is attached and marked (hint 5, mode 0); a previous other root is deleted.
  void SetRootEntry(CTreeEntry* pEntry) override;
  // Empties the tree control and lets the root insert itself at the top.
  void FillTreeCtrl(CTreeCtrl* pTree) override;
  void AcceptAlongPath(const CString& strPath, CSpider* pSpider) override;
  void AcceptSpider(CSpider* pSpider) override;
  CTreeEntry* GetRootEntry() override;
  // SetRootEntry without the mark hint.
  void ReplaceRootEntry(CTreeEntry* pEntry) override;

  // What AutoSave did.
  enum class AutoSaveResult {
    Saved,          // written
    NothingToSave,  // not modified, or no path yet (only the user can name one)
    FileChanged,    // another program changed the file: left as it is
    Failed,         // the file could not be written; the old one stays
  };
  // The save of autosave: a modified document with a path is written under
  // that path in its form, without a question or a message box. A file that
  // another program changed is left alone. FileChanged and Failed are told
  // in the status bar (IMainWindowService::SetStatusText); the document then
  // stays modified.
  AutoSaveResult AutoSave();

  // TRUE when lpszPathName is a file this document read or wrote and the
  // file there now is another one (size, modification time or inode
  // differ). A path it never read or wrote, or a file that is gone, is no
  // change.
  BOOL IsFileChangedOnDisk(LPCTSTR lpszPathName) const;

  // The XML form. Load: "Fehler beim Laden der XML-Datei: <path>" /
  // "Error loading XML file: <path>" for a file that cannot be read, is
  // empty, does not parse, holds no element or nests too deeply. Save: FALSE
  // without a message; the document stays modified then.
  BOOL LoadXmlProject(LPCTSTR lpszPathName);
  BOOL SaveXmlProject(LPCTSTR lpszPathName);
  // The binary form, as OnOpenDocument / OnSaveDocument run it for a
  // binary path (framework's messages included).
  BOOL LoadBinaryProject(LPCTSTR lpszPathName);
  BOOL SaveBinaryProject(LPCTSTR lpszPathName);

  // The same loads from bytes in memory; strName stands for the file in
  // messages. The path is not changed on success and cleared on failure.
  BOOL LoadXmlProjectBytes(const void* pData, std::size_t nSize, const CString& strName);
  BOOL LoadBinaryProjectBytes(const void* pData, std::size_t nSize, const CString& strName);
  // The file contents a save would write. Binary: archive exceptions
  // (CException*) pass to the caller, e.g. for a tree nested too deeply.
  // XML: empty when the tree is nested too deeply.
  std::vector<BYTE> StoreBinaryProjectBytes();
  std::string StoreXmlProjectText();

  // Takes over the project that loaded into another document: its root's
  // contents, path, file and versions, and whether it is modified. This
  // root object stays (views keep pointing at it); loaded is left empty.
  // So a project is replaced only once its successor has loaded.
  void TakeOverProject(CProjektDokument& loaded);
  // TRUE when the last load brought values into range: the project differs
  // from its file and stays modified after opening.
  BOOL AdjustedOnLoad() const { return m_bAdjustedOnLoad; }

  CProjektRoot* GetProjektRoot() const { return m_pRoot; }
  int GetReadVersion() const { return m_nReadVersion; }

  // TRUE when the path's extension is ".xkvlprj", without regard to case.
  static BOOL IsXmlProjectPath(const CString& strPath);

 private:
  void StoreHeader(CArchive& ar);
  void LoadHeader(CArchive& ar);
  // Under NOUPDATE: versions that would lose data or make the file unreadable
  // are raised to the least version that holds what is written.
  void RaiseVersionsForStore();
  // The fresh root replaces the document's contents and is attached.
  void AdoptLoadedRoot(CProjektRoot* pLoaded);
  // After a failed load: nothing of it stays, and no path.
  void ForgetFailedLoad();
  // Builds the XML document of the project; FALSE when the tree is nested
  // too deeply to be read back.
  BOOL BuildXml(tinyxml2::XMLDocument& xml);
  // Writes bytes through a file that replaces the target only when complete.
  BOOL WriteProjectFile(LPCTSTR lpszPathName, const void* pData, std::size_t nSize, BOOL bReport);
  BOOL HoldsSavedPassword() const;
  // Saved ZIP passwords into the desktop's secret store before a save, and
  // after it the stale ones out and the user told of any that was not kept.
  ZipPasswordPlacement PlacePasswords(LPCTSTR lpszPathName);
  void AfterPasswordsPlaced(LPCTSTR lpszPathName, const ZipPasswordPlacement& placement);
  // FALSE when the file was changed by another program and is to stay: the
  // user said No, or autosave is saving.
  BOOL MayOverwrite(LPCTSTR lpszPathName);
  // The files read and written: a loaded one replaces them all.
  void RememberFile(LPCTSTR lpszPathName, const CFileIdentity& identity, BOOL bForgetOthers);

 protected:
  // During autosave no message box is shown; the reason goes to the status bar.
  void ReportSaveLoadException(LPCTSTR lpszPathName, CException* e, BOOL bSaving) override;

 private:
  CProjektRoot* m_pRoot = nullptr;
  int m_nCurrentVersion = kCurrentVersion;
  int m_nReadVersion = kCurrentVersion;
  // Whether a binary open got as far as emptying the document: a file that
  // could not even be opened leaves the document (and its path) as it was.
  BOOL m_bInBinaryOpen = FALSE;
  // A failed binary load whose own message was shown: the generic report of
  // the failure is left out.
  BOOL m_bLoadFailureShown = FALSE;
  BOOL m_bEmptiedByOpen = FALSE;
  // The files as this document last read or wrote them, by path.
  std::map<std::wstring, CFileIdentity> m_knownFiles;
  BOOL m_bAutoSaving = FALSE;
  BOOL m_bRefusedChangedFile = FALSE;
  CString m_strAutoSaveError;
  BOOL m_bAdjustedOnLoad = FALSE;
  // The backups (and whether the default options) of the last load that had
  // values out of range; said once, and the project is then modified.
  std::vector<CString> m_outOfRangeBackups;
  BOOL m_bOutOfRangeDefaults = FALSE;
  void NoteOutOfRange(const CProjektRoot& loaded);
  void ReportOutOfRange();
};

// A project document that always uses the XML form, whatever the extension.
class CXMLProjektDokument : public CProjektDokument {
  DECLARE_SERIAL(CXMLProjektDokument)

 public:
  CXMLProjektDokument() = default;
  BOOL OnOpenDocument(LPCTSTR lpszPathName) override;
  BOOL OnSaveDocument(LPCTSTR lpszPathName) override;
};
