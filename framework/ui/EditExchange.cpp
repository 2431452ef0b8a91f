/*
 * Moves texts and dates between form fields and variables, with m_bSaveAndValidate choosing the
 * direction.
 */
#include "framework/ui/EditExchange.h"

#include <wx/textctrl.h>

#include "framework/ui/DateEditRules.h"
#include "framework/ui/WxText.h"

void ExchangeMemoText(CDataExchange* pDX, UINT nIDC, CString& value) { DDX_Text(pDX, nIDC, value); }

void ExchangeDateEdit(CDataExchange* pDX, COleDateTime& date, UINT nIDC) {
  auto* edit = dynamic_cast<wxTextCtrl*>(pDX->PrepareCtrl(nIDC));
  if (!edit) return;
  const CLocaleFormat& locale = GetUserDateLocale();
  if (pDX->m_bSaveAndValidate) {
    StoreDateText(FromWx(edit->GetValue()), date, locale, COleDateTime::GetCurrentTime());
    return;
  }
  const wxString text = ToWx(DateTextForValue(date, locale));
  // ChangeValue, unlike SetValue, sends no text event, so loading a date is not taken for typing.
  if (edit->GetValue() != text) edit->ChangeValue(text);
}
