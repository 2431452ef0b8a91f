/*
 * Edits one COrdner through a form, with the member fields as a buffer between the folder and the
 * controls. SetEntry and LoadFields bring values towards the controls; DoDataExchange brings them
 * back, stores them and reports a difference. The sort box takes a shorter way and changes the
 * folder at once.
 */
#include "framework/ui/OrdnerDialog.h"

#include <wx/checkbox.h>

#include <memory>

#include "framework/model/Ordner.h"
#include "framework/model/TreeVisitors.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/EditBase.h"
#include "framework/ui/EditExchange.h"
#include "framework/ui/GridLayout.h"
#include "framework/ui/LayoutItem.h"
#include "framework/ui/MemoEdit.h"

IMPLEMENT_DYNCREATE(COrdner_Dialog, CLayoutFormView)

namespace {
constexpr UINT IDC_NAME = 1221, IDC_DESCRIPTION = 1223, IDC_SORT = 1224;
}

// The flag is a function static, so every instance of this form shares it.
std::atomic<bool>& COrdner_Dialog::SizeGuard() {
  static std::atomic<bool> guard{false};
  return guard;
}

void COrdner_Dialog::SetEntry(CTreeEntry* pEntry) {
  // Another kind of entry, or null, leaves m_pOrdner null; LoadFields and StoreFields then do
  // nothing, and the fields keep what they held.
  m_pOrdner = dynamic_cast<COrdner*>(pEntry);
  CLayoutFormView::SetEntry(pEntry);
  if (m_bInitialised) UpdateFromEntry();
}

CTreeEntry* COrdner_Dialog::GetTypedEntry() { return m_pOrdner; }

void COrdner_Dialog::LoadFields() {
  if (!m_pOrdner) return;
  m_strName = m_pOrdner->m_strBezeichnung;
  m_strBeschreibung = m_pOrdner->m_strBeschreibung;
  m_bSortieren = m_pOrdner->m_bAlphabetischSortieren;
}

void COrdner_Dialog::StoreFields() {
  if (!m_pOrdner) return;
  m_pOrdner->m_strBezeichnung = m_strName;
  m_pOrdner->m_strBeschreibung = m_strBeschreibung;
  m_pOrdner->m_bAlphabetischSortieren = m_bSortieren;
}

// Empties the buffer only; the controls follow with the next exchange towards them.
void COrdner_Dialog::ClearFields() {
  m_strName.Empty();
  m_strBeschreibung.Empty();
  m_bSortieren = 0;
}

void COrdner_Dialog::EnableControls(BOOL bEnable) {
  for (UINT id : {IDC_NAME, IDC_DESCRIPTION, IDC_SORT})
    if (CWnd* p = GetDlgItem(id); p && p->GetSafeHwnd()) p->GetSafeHwnd()->Enable(bEnable != FALSE);
}

void COrdner_Dialog::UpdateFromEntry() {
  LoadFields();
  if (GetSafeHwnd()) ExchangeData(FALSE);
}

void COrdner_Dialog::DoDataExchange(CDataExchange* pDX) {
  int sort = m_bSortieren;
  if (!pDX->m_bSaveAndValidate) {
    ExchangeMemoText(pDX, IDC_NAME, m_strName);
    ExchangeMemoText(pDX, IDC_DESCRIPTION, m_strBeschreibung);
    DDX_Check(pDX, IDC_SORT, sort);
    return;
  }
  DDX_Text(pDX, IDC_NAME, m_strName);
  DDX_Text(pDX, IDC_DESCRIPTION, m_strBeschreibung);
  DDX_Check(pDX, IDC_SORT, sort);
  m_bSortieren = sort;
  if (!m_pOrdner) return;
  // The copy must be taken before StoreFields overwrites the folder: it serves both for the
  // comparison and as the old state in the report. Equal values report nothing.
  std::unique_ptr<CTreeEntry> before(m_pOrdner->Clone());
  StoreFields();
  if (before && !m_pOrdner->IsEqual(before.get())) m_pOrdner->ReportChange(before.get());
}

void COrdner_Dialog::OnSortClicked() {
  if (!m_pOrdner || !m_pSort) return;
  const BOOL bSort = m_pSort->GetValue() ? 1 : 0;
  // A flag the folder already has is neither reported nor passed up the tree.
  if (bSort == m_pOrdner->m_bAlphabetischSortieren) return;
  std::unique_ptr<CTreeEntry> before(m_pOrdner->Clone());
  // The buffer follows the folder, so that a later StoreFields does not write the old flag back.
  m_bSortieren = bSort;
  m_pOrdner->m_bAlphabetischSortieren = bSort;
  m_pOrdner->ReportChange(before.get());
  if (CTreeEntry* pParent = m_pOrdner->GetParentEntry()) {
    CTree_modified visitor;
    pParent->AcceptToTop(&visitor);
  }
}

void COrdner_Dialog::OnInitialUpdate() {
  // A repeated call would create and bind the controls twice.
  if (m_bInitialised) return;
  SetInitializing(TRUE);
  CreateControlsFromTemplate();
  wxWindow* self = GetSafeHwnd();
  (new CNotifyChangeEdit)->SubclassDlgItem(IDC_NAME, self);
  (new CMemoEdit)->SubclassDlgItem(IDC_DESCRIPTION, self);
  m_pSort = dynamic_cast<wxCheckBox*>(self->FindWindow(WxIdFromDesign(IDC_SORT)));
  if (m_pSort) m_pSort->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnSortClicked(); });

  m_rootLayout.SetMargins(12, 0, 16, 8);
  m_rootLayout.AddItem(new CLayoutSpace(16));
  auto* grid = new CGridLayout;
  grid->AddItem(ControlItem(1220, 146, 146, 22, 22));
  grid->AddItem(ControlItem(IDC_NAME, 160, 9999, 22, 22));
  m_rootLayout.AddItem(new CLayoutLayout(grid));
  m_rootLayout.AddItem(ControlItem(IDC_SORT, 180, 9999, 22, 22));
  m_rootLayout.AddItem(new CLayoutSpace(8));
  m_rootLayout.AddItem(ControlItem(1222, 146, 9999, 22, 22));
  m_rootLayout.AddItem(ControlItem(IDC_DESCRIPTION, 200, 9999, 120, 9999));

  FinishInitialUpdate();
  SetInitializing(FALSE);
}
