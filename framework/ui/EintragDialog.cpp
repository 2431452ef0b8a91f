/*
 * Edits a CEintrag through copies of its values in the form's members. Loading runs from the entry
 * through LoadFields to the members and then through DoDataExchange to the controls; saving runs
 * back the same way and ends in StoreFields. The status and active handlers take a shortcut and
 * write member and entry at once. Changes are reported to the entry together with a clone taken
 * before the write, so the clone must come first.
 */
#include "framework/ui/EintragDialog.h"

#include <wx/checkbox.h>
#include <wx/choice.h>

#include <memory>

#include "framework/model/Eintrag.h"
#include "framework/ui/DateEdit.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/EditBase.h"
#include "framework/ui/EditExchange.h"
#include "framework/ui/GridLayout.h"
#include "framework/ui/LayoutItem.h"
#include "framework/ui/MemoEdit.h"
#include "framework/ui/WxText.h"
#include "framework/util/LangText.h"

IMPLEMENT_DYNCREATE(CEintrag_Dialog, CLayoutFormView)

namespace {
constexpr UINT IDC_LABEL = 1241, IDC_CATEGORY = 1243, IDC_STATUS = 1245, IDC_ACTIVE = 1246, IDC_DATE = 1248,
               IDC_NOTE = 1250;
}  // namespace

CEintrag_Dialog::CEintrag_Dialog() : CLayoutFormView(IDD_EINTRAG_FORM) { m_Datum = COleDateTime(); }

std::atomic<bool>& CEintrag_Dialog::SizeGuard() {
  // A function static, so all forms of this class share one flag.
  static std::atomic<bool> guard{false};
  return guard;
}

void CEintrag_Dialog::SetEntry(CTreeEntry* pEntry) {
  // An entry of another type gives null here. Loading and storing then do nothing, and the members
  // keep their values. It is set before the base call, so GetTypedEntry already returns the new
  // entry there.
  m_pEintrag = dynamic_cast<CEintrag*>(pEntry);
  CLayoutFormView::SetEntry(pEntry);
  // Before OnInitialUpdate has run there are no controls to fill.
  if (m_bInitialised) UpdateFromEntry();
}

CTreeEntry* CEintrag_Dialog::GetTypedEntry() { return m_pEintrag; }

void CEintrag_Dialog::LoadFields() {
  if (!m_pEintrag) return;
  m_strBezeichnung = m_pEintrag->m_strBezeichnung;
  m_strKategorie = m_pEintrag->m_strKategorie;
  m_nStatus = m_pEintrag->m_nStatus;
  m_bAktiv = m_pEintrag->m_bAktiv;
  m_Datum = m_pEintrag->m_Datum;
  m_strNotiz = m_pEintrag->m_strNotiz;
}

void CEintrag_Dialog::StoreFields() {
  if (!m_pEintrag) return;
  m_pEintrag->m_strBezeichnung = m_strBezeichnung;
  m_pEintrag->m_strKategorie = m_strKategorie;
  m_pEintrag->m_nStatus = m_nStatus;
  m_pEintrag->m_bAktiv = m_bAktiv;
  m_pEintrag->m_Datum = m_Datum;
  m_pEintrag->m_strNotiz = m_strNotiz;
}

void CEintrag_Dialog::ClearFields() {
  m_strBezeichnung.Empty();
  m_strKategorie.Empty();
  m_strNotiz.Empty();
  m_nStatus = 0;
  m_bAktiv = 1;
  // Null status means no date, which the date field shows as empty.
  m_Datum.SetStatus(COleDateTime::null);
}

void CEintrag_Dialog::EnableControls(BOOL bEnable) {
  for (UINT id : {IDC_LABEL, IDC_CATEGORY, IDC_STATUS, IDC_ACTIVE, IDC_DATE, IDC_NOTE})
    if (CWnd* p = GetDlgItem(id); p && p->GetSafeHwnd()) p->GetSafeHwnd()->Enable(bEnable != FALSE);
}

void CEintrag_Dialog::UpdateFromEntry() {
  LoadFields();
  if (!GetSafeHwnd()) return;
  ExchangeData(FALSE);
  // The list has three entries, so the bound 3 must change with the Append calls in
  // OnInitialUpdate. A status outside 0 to 2 shows no selection.
  if (m_pStatus) m_pStatus->SetSelection(m_nStatus >= 0 && m_nStatus < 3 ? m_nStatus : wxNOT_FOUND);
}

void CEintrag_Dialog::DoDataExchange(CDataExchange* pDX) {
  if (!pDX->m_bSaveAndValidate) {
    ExchangeMemoText(pDX, IDC_LABEL, m_strBezeichnung);
    ExchangeMemoText(pDX, IDC_CATEGORY, m_strKategorie);
    ExchangeMemoText(pDX, IDC_NOTE, m_strNotiz);
    DDX_CBIndex(pDX, IDC_STATUS, m_nStatus);
    // A check box knows the states 0 to 2. Another value, such as 5, is shown as 0 through this
    // local copy, and the member stays unchanged while loading.
    int active = (m_bAktiv >= 0 && m_bAktiv <= 2) ? m_bAktiv : 0;
    DDX_Check(pDX, IDC_ACTIVE, active);
    ExchangeDateEdit(pDX, m_Datum, IDC_DATE);
    return;
  }
  DDX_Text(pDX, IDC_LABEL, m_strBezeichnung);
  DDX_Text(pDX, IDC_CATEGORY, m_strKategorie);
  DDX_Text(pDX, IDC_NOTE, m_strNotiz);
  DDX_CBIndex(pDX, IDC_STATUS, m_nStatus);
  int active = m_bAktiv;
  DDX_Check(pDX, IDC_ACTIVE, active);
  m_bAktiv = active;
  ExchangeDateEdit(pDX, m_Datum, IDC_DATE);
  if (!m_pEintrag) return;
  // At this point the members hold the new input but the entry still has its old values. Cloning
  // after StoreFields would make both sides equal, and no change would ever be reported.
  std::unique_ptr<CTreeEntry> before(m_pEintrag->Clone());
  StoreFields();
  if (before && !m_pEintrag->IsEqual(before.get())) m_pEintrag->ReportChange(before.get());
}

void CEintrag_Dialog::OnStatusChanged() {
  if (!m_pEintrag || !m_pStatus) return;
  const int nStatus = m_pStatus->GetSelection();
  // GetSelection gives -1 when nothing is selected. Choosing the current status again is not a
  // change and reports nothing.
  if (nStatus < 0 || nStatus == m_pEintrag->m_nStatus) return;
  std::unique_ptr<CTreeEntry> before(m_pEintrag->Clone());
  // Member and entry change together, so a later StoreFields does not put the old status back.
  m_nStatus = nStatus;
  m_pEintrag->m_nStatus = nStatus;
  m_pEintrag->ReportChange(before.get());
}

void CEintrag_Dialog::OnActiveClicked() {
  if (!m_pEintrag || !m_pActive) return;
  const BOOL bActive = m_pActive->GetValue() ? 1 : 0;
  if (bActive == m_pEintrag->m_bAktiv) return;
  std::unique_ptr<CTreeEntry> before(m_pEintrag->Clone());
  m_bAktiv = bActive;
  m_pEintrag->m_bAktiv = bActive;
  m_pEintrag->ReportChange(before.get());
}

void CEintrag_Dialog::OnInitialUpdate() {
  // A second run would create the controls and bind the handlers again.
  if (m_bInitialised) return;
  SetInitializing(TRUE);
  // The controls must exist before they can be subclassed or found by id below.
  CreateControlsFromTemplate();
  wxWindow* self = GetSafeHwnd();
  (new CNotifyChangeEdit)->SubclassDlgItem(IDC_LABEL, self);
  (new CNotifyChangeEdit)->SubclassDlgItem(IDC_CATEGORY, self);
  (new CDateEdit)->SubclassDlgItem(IDC_DATE, self);
  (new CMemoEdit)->SubclassDlgItem(IDC_NOTE, self);
  m_pStatus = dynamic_cast<wxChoice*>(self->FindWindow(WxIdFromDesign(IDC_STATUS)));
  m_pActive = dynamic_cast<wxCheckBox*>(self->FindWindow(WxIdFromDesign(IDC_ACTIVE)));
  if (m_pStatus) {
    // The position in the list is the stored status: 0 is draft, 1 active, 2 completed. Reordering
    // these calls would change the meaning of saved entries.
    m_pStatus->Clear();
    m_pStatus->Append(ToWx(GetLangText(L"Entwurf", L"Draft")));
    m_pStatus->Append(ToWx(GetLangText(L"Aktiv", L"Active")));
    m_pStatus->Append(ToWx(GetLangText(L"Abgeschlossen", L"Completed")));
    m_pStatus->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnStatusChanged(); });
  }
  if (m_pActive) m_pActive->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnActiveClicked(); });

  m_rootLayout.SetMargins(12, 0, 16, 8);
  m_rootLayout.AddItem(new CLayoutSpace(16));
  // AddItem fills a row from left to right and NewRow starts the next. The label cells have 146 as
  // both width limits, which holds the first column still while the second takes the remaining
  // width.
  auto* grid = new CGridLayout;
  grid->AddItem(ControlItem(1240, 146, 146, 22, 22));
  grid->AddItem(ControlItem(IDC_LABEL, 160, 9999, 22, 22));
  grid->NewRow();
  grid->AddItem(ControlItem(1242, 146, 146, 22, 22));
  grid->AddItem(ControlItem(IDC_CATEGORY, 160, 9999, 22, 22));
  grid->NewRow();
  grid->AddItem(ControlItem(1244, 146, 146, 22, 22));
  {
    int nMinHeight = 22, nMaxHeight = 22;
    // Both limits go in as 22 and can come back larger, so they must be raised before the item is
    // built from them.
    RaiseToControlHeight(IDC_STATUS, nMinHeight, nMaxHeight);
    grid->AddItem(new CLayoutComboBoxWnd(GetDlgItem(IDC_STATUS), 160, 9999, nMinHeight, nMaxHeight));
  }
  grid->NewRow();
  grid->AddItem(ControlItem(1247, 146, 146, 22, 22));
  grid->AddItem(ControlItem(IDC_DATE, 120, 180, 22, 22));
  m_rootLayout.AddItem(new CLayoutLayout(grid));
  m_rootLayout.AddItem(ControlItem(IDC_ACTIVE, 140, 9999, 22, 22));
  m_rootLayout.AddItem(new CLayoutSpace(8));
  m_rootLayout.AddItem(ControlItem(1249, 146, 9999, 22, 22));
  m_rootLayout.AddItem(ControlItem(IDC_NOTE, 200, 9999, 120, 9999));

  FinishInitialUpdate();
  SetInitializing(FALSE);
}
