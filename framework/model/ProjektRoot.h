#pragma once
// The root entry of every project tree. It holds the project's name, author
// and description, its top-level folders (the navigation pages) and entries,
// and the project's backup configuration: the default options (whose state
// folder is the project's state folder) and the list of backups.
//
// The root creates the five page folders when it has no folder at all
// (EnsureDefaultPages); the main frame asks for that whenever the open
// document or its top-level entries changed.
#include <vector>

#include "engine/BackupJob.h"
#include "engine/MirrorConfig.h"
#include "engine/MirrorOptions.h"
#include "framework/model/AppTreeEntry.h"
#include "platform/mfc/CString.h"
#include "resources/ResourceIds.h"

class COrdner;

// Its context menu is IDR_MENU_PROJEKTROOT with the ID_PROJEKTROOT_* commands
// (resources/ResourceIds.h).

class CProjektRoot : public CAppTreeEntry {
  DECLARE_SERIAL(CProjektRoot)

 public:
  static constexpr int kClassVersion = 2;

  // Empty texts, no children, the user default options, no backups.
  CProjektRoot();
  // Texts, default options and backups; no children and a fresh base part.
  CProjektRoot(const CProjektRoot& other);
  CProjektRoot& operator=(const CProjektRoot&) = delete;
  ~CProjektRoot() override;

  void Serialize(CArchive& ar) override;
  void InsertChildrenIntoTree(CTreeCtrl* pTree, HTREEITEM hParent, UINT nFlags) override;
  void InsertIntoTree(CTreeCtrl* pTree, HTREEITEM hParent, UINT nFlags) override;
  // Texts and the backups (names exactly, definitions field by field); the
  // default options and the children are not compared.
  BOOL IsEqual(const CTreeEntry* pOther) const override;
  CObArray* GetChildArray(const CString& strName) override;
  CString GetChildArrayName(const CObArray* pArray) const override;
  CMenu* GetContextMenu() override;
  CTreeEntry* Clone() const override;
  void AttachToDocument(CDocument* pDocument) override;
  BOOL OnCommand(UINT nID, LPARAM lParam, CTreeDocument* pDocument) override;
  // Dropped folder or entry data becomes the last child of the root.
  BOOL PasteAsSibling(COleDataObject* pDataObject) override;
  BOOL PasteInto() override;
  void CopyToClipboard() override;
  // Name "Kelvaro", empty author and description, the user default options,
  // no backups; the children are not touched.
  void InitNew() override;
  // InitNew, then the page folders when there is no folder.
  void Reset() override;
  BOOL OnUpdateCommand(UINT nID, CCmdUI* pCmdUI) override;
  BOOL HasChildren(BOOL bVisibleOnly) const override;
  CString GetDisplayText() const override;
  CString GetHelpTopic() const override;
  int GetImageIndex() const override { return 0; }
  // Folders, entries and backups; texts and default options stay.
  void DeleteChildren() override;
  UINT GetClipboardFormat() const override;
  BOOL ReadXml(const tinyxml2::XMLElement* pElement, CTreeEntry* pParent) override;
  BOOL CanPaste(COleDataObject* pDataObject) override;
  BOOL WriteXml(tinyxml2::XMLElement* pParent, const CString& strName) override;
  CString GetTypeName() const override;
  CString GetFormViewClass() const override;
  CObArray* GetChildArrayAt(int nIndex) override;

  // The five page folders (kinds 1 to 5, German titles and descriptions),
  // only when the root has no folder at all. No hint, not marked modified.
  void EnsureDefaultPages();
  // Moves a freshly read root's contents into this one (the binary loader
  // keeps the document's root object): texts, options, backups, version
  // read, both child arrays and the data note; other is left empty.
  void TakeOverContents(CProjektRoot* pOther);
  // The root's entries and those of every folder below it.
  UINT CountEntries() const;
  // "%s (%d %s)": the project's file name (its document's title while
  // unsaved, the display text without a document) and the number of
  // backups, "1 Sicherung" / "2 Sicherungen" ("backup" / "backups").
  CString GetStatusCaption() const;
  CString GetStatusCaptionName() const;
  // Writes the caption into the main window's status bar; nothing without one.
  void UpdateStatusBar();

  CObArray* GetFolderArray() const { return m_pOrdner; }
  CObArray* GetEntryArray() const { return m_pEintraege; }

  CString m_strBezeichnung;
  CString m_strAutor;
  CString m_strBeschreibung;
  velm::MirrorOptions m_DefaultOptions;
  std::vector<velm::BackupJob> m_Backups;
  int m_nClassVersion = kClassVersion;
  int m_nReadVersion = kClassVersion;
  // What the last load brought into range, and whether its XML held more
  // backups than a project may (then none were read); for the document to
  // tell the user. Not stored, not copied.
  velm::OutOfRangeValues m_OutOfRange;
  bool m_bTooManyBackups = false;

  // True once after a binary root failed to load on this thread because it
  // holds more backups than a project may (nothing after their count was
  // read); reading clears it. The failed root is gone by then, so the
  // document learns the reason here.
  static bool TakeTooManyBackupsFailure();

 private:
  CObArray* m_pOrdner = nullptr;
  CObArray* m_pEintraege = nullptr;
};

// Entry counts by status: drafts are entries whose status is neither active
// nor completed.
struct EntryStatistics {
  int nTotal = 0;
  int nDrafts = 0;
  int nActive = 0;
  int nCompleted = 0;
};

// The entries below the first folder met on the way up from pEntry (itself
// included), recursively; without such a folder, the whole project of
// pDocument's root; all zero when there is neither.
EntryStatistics GetEntryStatistics(CTreeEntry* pEntry, CTreeDocument* pDocument);

// The registered clipboard format "Kelvaro_ProjektRoot".
UINT GetProjektRootClipboardFormat();
