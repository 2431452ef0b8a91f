/*
 * Carries values between controls and variables for one window at a time. UpdateWindowData builds
 * a CDataExchange and hands it to the caller's function, which calls the DDX and DDV routines.
 * Each DDX routine finds its control through PrepareCtrl and copies in the direction given by
 * m_bSaveAndValidate. A rejected input goes through Fail, whose exception skips the remaining
 * steps and becomes FALSE in UpdateWindowData; values taken before it are not rolled back.
 */
#include "framework/ui/DataExchange.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>
#include <wx/window.h>

#include <cwchar>

#include "framework/model/UiInterfaces.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/WxText.h"
#include "framework/util/LangText.h"
#include "platform/mfc/Exceptions.h"

namespace {
thread_local CWnd* t_pLockout = nullptr;

wxString TextOf(wxWindow* w) {
  if (auto* t = dynamic_cast<wxTextCtrl*>(w)) return t->GetValue();
  // On GTK wxComboBox derives from wxChoice, so it is tested first; as a choice it would lose
  // typed text that is not in its list.
  if (auto* c = dynamic_cast<wxComboBox*>(w)) return c->GetValue();
  if (auto* c = dynamic_cast<wxChoice*>(w)) return c->GetStringSelection();
  return w->GetLabel();
}

void SetTextOf(wxWindow* w, const wxString& s) {
  if (auto* t = dynamic_cast<wxTextCtrl*>(w)) {
    // ChangeValue: showing a value is no edit of the user's.
    if (t->GetValue() != s) t->ChangeValue(s);
  } else if (auto* c = dynamic_cast<wxComboBox*>(w)) {
    if (c->GetValue() != s) c->ChangeValue(s);
  } else if (auto* c = dynamic_cast<wxChoice*>(w)) {
    // A text that matches no item leaves the selection as it was.
    c->SetStringSelection(s);
  } else {
    w->SetLabel(s);
  }
}
}  // namespace

wxWindow* CDataExchange::PrepareCtrl(UINT nID) {
  if (!m_pDlgWnd || !m_pDlgWnd->GetSafeHwnd()) return nullptr;
  const int wxId = WxIdFromDesign(nID);
  wxWindow* w = wxId == wxID_ANY ? nullptr : m_pDlgWnd->GetSafeHwnd()->FindWindow(wxId);
  // A missing control does not replace the remembered one, so Fail would then go to the last
  // control that was found.
  if (w) m_pLastCtrl = w;
  return w;
}

void CDataExchange::Fail() {
  if (m_bSaveAndValidate && m_pLastCtrl) {
    m_pLastCtrl->SetFocus();
    if (auto* t = dynamic_cast<wxTextCtrl*>(m_pLastCtrl)) t->SelectAll();
  }
  // Thrown as a pointer in the MFC manner; the handler in UpdateWindowData frees it with Delete.
  throw new CUserException;
}

CWnd* GetLockoutWindow() { return t_pLockout; }

BOOL UpdateWindowData(CWnd* pWnd, BOOL bSaveAndValidate, const std::function<void(CDataExchange*)>& exchange) {
  // The previous window is put back at the end, so an exchange nested in another returns the
  // lock-out to the outer one.
  CWnd* pOld = t_pLockout;
  t_pLockout = pWnd;
  BOOL ok = TRUE;
  CDataExchange dx(pWnd, bSaveAndValidate);
  try {
    exchange(&dx);
  } catch (CException* e) {
    e->Delete();
    ok = FALSE;
  }
  t_pLockout = pOld;
  return ok;
}

void DDX_Text(CDataExchange* pDX, UINT nIDC, CString& value) {
  wxWindow* w = pDX->PrepareCtrl(nIDC);
  if (!w) return;
  if (pDX->m_bSaveAndValidate)
    value = FromWx(TextOf(w));
  else
    SetTextOf(w, ToWx(value));
}

void DDX_Text(CDataExchange* pDX, UINT nIDC, int& value) {
  wxWindow* w = pDX->PrepareCtrl(nIDC);
  if (!w) return;
  if (!pDX->m_bSaveAndValidate) {
    SetTextOf(w, wxString::Format("%d", value));
    return;
  }
  const wxString text = TextOf(w).Strip(wxString::both);
  long v = 0;
  // Empty text and "12a" fail to parse. Where long has 64 bits, 3000000000 parses but exceeds
  // 2147483647, so the range is checked before the cast. On failure value keeps its old number.
  if (!text.ToLong(&v) || v < INT32_MIN || v > INT32_MAX) {
    AfxMessageBox(GetLangText(L"Bitte eine ganze Zahl eingeben.", L"Please enter an integer."),
                  MB_OK | MB_ICONEXCLAMATION);
    pDX->Fail();
  }
  value = static_cast<int>(v);
}

void DDX_Check(CDataExchange* pDX, UINT nIDC, int& value) {
  // The cast of a null pointer is null too, so this covers a missing control and one of another
  // kind.
  auto* c = dynamic_cast<wxCheckBox*>(pDX->PrepareCtrl(nIDC));
  if (!c) return;
  if (pDX->m_bSaveAndValidate)
    value = c->GetValue() ? 1 : 0;
  else
    c->SetValue(value != 0);
}

void DDX_CBIndex(CDataExchange* pDX, UINT nIDC, int& index) {
  wxWindow* w = pDX->PrepareCtrl(nIDC);
  // Saving with nothing selected gives wxNOT_FOUND (-1). Loading -1, or 5 into a list of three,
  // clears the selection.
  auto* items = dynamic_cast<wxItemContainerImmutable*>(w);
  if (!items) return;
  if (pDX->m_bSaveAndValidate)
    index = items->GetSelection();
  else
    items->SetSelection(index >= 0 && static_cast<unsigned>(index) < items->GetCount() ? index : wxNOT_FOUND);
}

void DDX_CBString(CDataExchange* pDX, UINT nIDC, CString& value) { DDX_Text(pDX, nIDC, value); }

void DDV_MaxChars(CDataExchange* pDX, const CString& value, int nChars) {
  // The limit itself is allowed: with nChars 10, ten characters pass and eleven fail. Call this
  // right after the DDX call for the same control, since Fail focuses the last one prepared.
  if (!pDX->m_bSaveAndValidate || value.GetLength() <= nChars) return;
  CString msg;
  msg.Format(LoadResString(19017).GetString(), nChars);
  AfxMessageBox(msg, MB_OK | MB_ICONEXCLAMATION);
  pDX->Fail();
}
