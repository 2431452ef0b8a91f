/*
 * Shows and edits one project root through a form. Setting an entry carries its text from the root
 * into three strings and on into the controls, followed by the entry count. A saving exchange goes
 * the other way, then compares the root with a copy taken beforehand and reports a difference.
 * Storing and counting need m_pRoot and do nothing without it.
 */
#include "framework/ui/ProjektRootDialog.h"

#include <memory>

#include "framework/model/ProjektRoot.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/EditBase.h"
#include "framework/ui/EditExchange.h"
#include "framework/ui/GridLayout.h"
#include "framework/ui/LayoutItem.h"
#include "framework/ui/MemoEdit.h"
#include "framework/util/LangText.h"

IMPLEMENT_DYNCREATE(CProjektRoot_Dialog, CLayoutFormView)

namespace {
constexpr UINT IDC_NAME = 1201, IDC_AUTHOR = 1203, IDC_DESCRIPTION = 1205, IDC_COUNT = 1207;
}

std::atomic<bool>& CProjektRoot_Dialog::SizeGuard() {
  // A function-local static, so all instances of this form share one flag, which starts as false.
  static std::atomic<bool> guard{false};
  return guard;
}

void CProjektRoot_Dialog::SetEntry(CTreeEntry* pEntry) {
  // The cast gives null for an entry of another type. It comes before the base call, so
  // GetTypedEntry already answers with the new entry during that call.
  m_pRoot = dynamic_cast<CProjektRoot*>(pEntry);
  CLayoutFormView::SetEntry(pEntry);
  if (m_bInitialised) UpdateFromEntry();
}

CTreeEntry* CProjektRoot_Dialog::GetTypedEntry() { return m_pRoot; }

void CProjektRoot_Dialog::LoadFields() {
  if (!m_pRoot) return;
  m_strName = m_pRoot->m_strBezeichnung;
  m_strAutor = m_pRoot->m_strAutor;
  m_strBeschreibung = m_pRoot->m_strBeschreibung;
}

void CProjektRoot_Dialog::StoreFields() {
  if (!m_pRoot) return;
  m_pRoot->m_strBezeichnung = m_strName;
  m_pRoot->m_strAutor = m_strAutor;
  m_pRoot->m_strBeschreibung = m_strBeschreibung;
}

void CProjektRoot_Dialog::ClearFields() {
  m_strName.Empty();
  m_strAutor.Empty();
  m_strBeschreibung.Empty();
}

void CProjektRoot_Dialog::EnableControls(BOOL bEnable) {
  // IDC_COUNT is left out because it only displays a number; controls that do not exist are
  // skipped.
  for (UINT id : {IDC_NAME, IDC_AUTHOR, IDC_DESCRIPTION})
    if (CWnd* p = GetDlgItem(id); p && p->GetSafeHwnd()) p->GetSafeHwnd()->Enable(bEnable != FALSE);
}

void CProjektRoot_Dialog::UpdateFromEntry() {
  LoadFields();
  if (!GetSafeHwnd()) return;
  ExchangeData(FALSE);
  OnUpdateDocument();
}

void CProjektRoot_Dialog::OnUpdateDocument() {
  CWnd* pCount = GetDlgItem(IDC_COUNT);
  if (!pCount || !pCount->GetSafeHwnd() || !m_pRoot) return;
  CString text;
  text.Format(L"%s: %d", GetLangText(L"Eintr\u00e4ge im Projekt", L"Entries in project").GetString(),
              m_pRoot->CountEntries());
  pCount->SetWindowText(text);
}

void CProjektRoot_Dialog::DoDataExchange(CDataExchange* pDX) {
  if (!pDX->m_bSaveAndValidate) {
    ExchangeMemoText(pDX, IDC_NAME, m_strName);
    ExchangeMemoText(pDX, IDC_AUTHOR, m_strAutor);
    ExchangeMemoText(pDX, IDC_DESCRIPTION, m_strBeschreibung);
    return;
  }
  DDX_Text(pDX, IDC_NAME, m_strName);
  DDX_Text(pDX, IDC_AUTHOR, m_strAutor);
  DDX_Text(pDX, IDC_DESCRIPTION, m_strBeschreibung);
  if (!m_pRoot) return;
  // The copy must be taken before StoreFields overwrites the root. If the name changes from A to
  // B, the copy still holds A, so IsEqual can tell the two apart and ReportChange receives the old
  // state. The copy is freed on return.
  std::unique_ptr<CTreeEntry> before(m_pRoot->Clone());
  StoreFields();
  if (before && !m_pRoot->IsEqual(before.get())) m_pRoot->ReportChange(before.get());
}

void CProjektRoot_Dialog::OnInitialUpdate() {
  if (m_bInitialised) return;
  SetInitializing(TRUE);
  // The controls have to exist before SubclassDlgItem can find them by id.
  CreateControlsFromTemplate();
  wxWindow* self = GetSafeHwnd();
  auto* pName = new CNotifyChangeEdit;
  pName->SubclassDlgItem(IDC_NAME, self);
  pName->SetCommittedText(L"CProjektRoot_BEZEICHNUNG");
  (new CNotifyChangeEdit)->SubclassDlgItem(IDC_AUTHOR, self);
  (new CMemoEdit)->SubclassDlgItem(IDC_DESCRIPTION, self);

  m_rootLayout.SetMargins(12, 0, 16, 8);
  m_rootLayout.AddItem(new CLayoutSpace(16));
  auto* grid = new CGridLayout;
  grid->AddItem(ControlItem(1200, 146, 146, 22, 22));
  grid->AddItem(ControlItem(IDC_NAME, 160, 9999, 22, 22));
  grid->NewRow();
  grid->AddItem(ControlItem(1202, 146, 146, 22, 22));
  grid->AddItem(ControlItem(IDC_AUTHOR, 160, 9999, 22, 22));
  grid->NewRow();
  grid->AddItem(ControlItem(1206, 146, 146, 22, 22));
  grid->AddItem(ControlItem(IDC_COUNT, 160, 9999, 22, 22));
  m_rootLayout.AddItem(new CLayoutLayout(grid));
  m_rootLayout.AddItem(new CLayoutSpace(8));
  m_rootLayout.AddItem(ControlItem(1204, 146, 9999, 22, 22));
  m_rootLayout.AddItem(ControlItem(IDC_DESCRIPTION, 200, 9999, 120, 9999));

  FinishInitialUpdate();
  SetInitializing(FALSE);
}
