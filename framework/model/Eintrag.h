#pragma once
// The leaf node of the project tree: a general record with a label, a
// category, a status (draft, active, completed), an active flag, a date and
// a note. Entries live in the entry arrays of folders and of the project
// root and have no children.
//
// This file also holds the reader that builds an entry from clipboard or
// drop data.
#include "framework/model/AppTreeEntry.h"
#include "platform/mfc/CString.h"
#include "platform/mfc/DateTime.h"
#include "resources/ResourceIds.h"

// Its context menu is IDR_MENU_EINTRAG with the ID_EINTRAG_* commands
// (resources/ResourceIds.h).

// Status values.
inline constexpr int kStatusEntwurf = 0;
inline constexpr int kStatusAktiv = 1;
inline constexpr int kStatusAbgeschlossen = 2;

class CEintrag : public CAppTreeEntry {
  DECLARE_SERIAL(CEintrag)

 public:
  static constexpr int kClassVersion = 1;

  // Empty texts, Status 0, Aktiv 1, Datum now (whole seconds).
  CEintrag();
  // The six fields; a fresh base part (no note, parent or document) and
  // fresh version fields.
  CEintrag(const CEintrag& other);
  CEintrag& operator=(const CEintrag&) = delete;
  ~CEintrag() override = default;

  void Serialize(CArchive& ar) override;
  void InsertIntoTree(CTreeCtrl* pTree, HTREEITEM hParent, UINT nFlags) override;
  BOOL IsEqual(const CTreeEntry* pOther) const override;
  CMenu* GetContextMenu() override;
  CTreeEntry* Clone() const override;
  BOOL OnCommand(UINT nID, LPARAM lParam, CTreeDocument* pDocument) override;
  BOOL PasteAsSibling(COleDataObject* pDataObject) override;
  void CopyToClipboard() override;
  void InitNew() override;
  BOOL OnUpdateCommand(UINT nID, CCmdUI* pCmdUI) override;
  CString GetDisplayText() const override;
  CString GetHelpTopic() const override;
  int GetImageIndex() const override { return 2; }
  UINT GetClipboardFormat() const override;
  BOOL ReadXml(const tinyxml2::XMLElement* pElement, CTreeEntry* pParent) override;
  BOOL CanPaste(COleDataObject* pDataObject) override;
  BOOL WriteXml(tinyxml2::XMLElement* pParent, const CString& strName) override;
  CString GetTypeName() const override;
  CString GetFormViewClass() const override;

  // Inserts a copy with the label suffix " (Kopie)" / " (Copy)" right after
  // this entry, selects it and marks the document modified.
  void Duplicate();

  // "Entwurf"/"Draft", "Aktiv"/"Active", "Abgeschlossen"/"Completed"; any
  // other value reads as a draft.
  static CString GetStatusText(int nStatus);

  CString m_strBezeichnung;
  CString m_strKategorie;
  int m_nStatus = kStatusEntwurf;
  BOOL m_bAktiv = TRUE;
  COleDateTime m_Datum;
  CString m_strNotiz;
  int m_nClassVersion = kClassVersion;
  int m_nReadVersion = kClassVersion;
};

// The registered clipboard format "Kelvaro_Eintrag".
UINT GetEintragClipboardFormat();

// A new entry read from the data's "Eintrag" element (the first one inside
// the first top-level element), with pParent as its parent but in no array
// and without a document; null when the data holds no readable entry.
CEintrag* CreateEintragFromDataObject(COleDataObject* pDataObject, CTreeEntry* pParent);
