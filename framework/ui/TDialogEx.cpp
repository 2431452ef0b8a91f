#include "framework/ui/TDialogEx.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/font.h>
#include <wx/settings.h>
#include <wx/weakref.h>

#include <utility>

#include "framework/ui/DesignIds.h"
#include "framework/ui/DialogBuilder.h"
#include "framework/ui/TannfeldEvent.h"
#include "framework/ui/UiGlobals.h"
#include "framework/ui/WxText.h"

IMPLEMENT_DYNAMIC(CTDialogEx, CObject)

namespace {
const wxColour kDialogBackground(255, 255, 255);
const wxColour kDialogText(0x1B, 0x1B, 0x1B);

DialogLookHook& LookHook() {
  static DialogLookHook hook;
  return hook;
}

DialogHelpHook& HelpHook() {
  static DialogHelpHook hook;
  return hook;
}

bool IsHelpKey(const wxKeyEvent& e) { return e.GetKeyCode() == WXK_F1 && e.GetModifiers() == wxMOD_NONE; }

// The dialog's loop may not be the innermost one: a folder chooser or a
// message box of the dialog may run its own loop above it when the program
// ends them both. Exit() refuses such a loop, which would then run on for
// ever; the scheduled exit ends it as soon as the loops above it returned.
// The loop is known only while its Run() is under way.
void EndLoop(wxEventLoopBase* pLoop) {
  if (pLoop) pLoop->ScheduleExit(0);
}
}  // namespace

CTDialogEx::CTDialogEx(UINT nIDTemplate, CWnd* pParent) : m_pParentWnd(pParent), m_nIDTemplate(nIDTemplate) {}

CTDialogEx::~CTDialogEx() {
  *m_pAlive = false;
  EndLoop(m_pLoop);
  if (wxWindow* w = Detach()) w->Destroy();
}

BOOL CTDialogEx::Create(UINT nIDTemplate, CWnd* pParent) {
  m_nIDTemplate = nIDTemplate;
  m_pParentWnd = pParent;
  return TRUE;
}

wxDialog* CTDialogEx::GetDialog() const { return dynamic_cast<wxDialog*>(GetSafeHwnd()); }

wxDialog* CTDialogEx::CreateDialogWindow() {
  // Owned by the main window, as the design's dialogs are: no parent of their own.
  CWnd* pMain = AfxGetMainWnd();
  return BuildDialogFromTemplate(m_nIDTemplate, pMain ? pMain->GetSafeHwnd() : nullptr);
}

void CTDialogEx::BindEvents(wxDialog* pDlg) {
  // A top-level window goes later than its object: events that arrive in
  // between (posted size events among them) must not reach the object.
  std::shared_ptr<bool> alive = m_pAlive;
  pDlg->Bind(wxEVT_SIZE, [this, alive](wxSizeEvent& e) {
    e.Skip();
    if (!*alive) return;
    ++m_nSizeEvents;
    // The size the event carries: the relayout command's events carry none.
    OnSize(e.GetSize().x, e.GetSize().y);
  });
  pDlg->Bind(wxEVT_BUTTON, [this, alive](wxCommandEvent& e) {
    if (!*alive) return;
    const UINT nID = DesignIdFromWx(e.GetId());
    if (nID == IDOK)
      OnOK();
    else if (nID == IDCANCEL)
      OnCancel();
    else if (!OnCommand(nID, 0))
      e.Skip();
  });
  pDlg->Bind(wxEVT_CLOSE_WINDOW, [this, alive](wxCloseEvent&) {
    if (*alive) OnCancel();
  });
  pDlg->Bind(wxEVT_CHAR_HOOK, [this, alive](wxKeyEvent& e) {
    if (*alive && e.GetKeyCode() == WXK_ESCAPE)
      OnCancel();
    else if (*alive && IsHelpKey(e))
      OpenDialogHelp(m_strHelpTopic);
    else
      e.Skip();
  });
  pDlg->Bind(KV_EVT_TANNFELD, [this, alive](wxCommandEvent& e) {
    if (!*alive || !OnCommand(GetDesignCommand(e), GetDesignParam(e))) e.Skip();
  });
  pDlg->Bind(wxEVT_SHOW, [this, alive](wxShowEvent& e) {
    e.Skip();
    if (*alive && !e.IsShown()) EndLoop(m_pLoop);
  });
}

void SetDialogLookHook(DialogLookHook hook) { LookHook() = std::move(hook); }

void SetDialogHelpHook(DialogHelpHook hook) { HelpHook() = std::move(hook); }

void OpenDialogHelp(const CString& strTopic) {
  // A copy: the hook may be replaced while it runs.
  if (const DialogHelpHook hook = HelpHook()) hook(strTopic.IsEmpty() ? g_strHelpTopic : strTopic);
}

void BindDialogHelpKey(wxWindow* pWindow, const CString& strTopic) {
  if (!pWindow) return;
  pWindow->Bind(wxEVT_CHAR_HOOK, [strTopic](wxKeyEvent& e) {
    if (IsHelpKey(e))
      OpenDialogHelp(strTopic);
    else
      e.Skip();
  });
}

void StyleModelessDialog(wxWindow* pDialog) {
  if (!pDialog) return;
  pDialog->SetBackgroundColour(kDialogBackground);
  pDialog->SetForegroundColour(kDialogText);
  if (const DialogLookHook hook = LookHook()) hook(pDialog);
}

INT_PTR CTDialogEx::DoModal() {
  // Disabling the main window takes the keyboard focus from its control;
  // it is given back when the dialog is gone (the control may be destroyed
  // meanwhile). Taken before the dialog's set-up focuses its own controls.
  wxWeakRef<wxWindow> focusBefore(wxWindow::FindFocus());
  wxDialog* pDlg = GetDialog();
  if (!pDlg) {
    pDlg = CreateDialogWindow();
    if (!pDlg) return -1;
    Attach(pDlg);
    pDlg->SetBackgroundColour(kDialogBackground);
    pDlg->SetForegroundColour(kDialogText);
    BindEvents(pDlg);
    OnInitDialog();
  }
  m_bFrameStyled = TRUE;
  OnCreated();
  {
    const wxSize s = pDlg->GetClientSize();
    OnSize(s.x, s.y);
  }
  if (const DialogLookHook hook = LookHook()) hook(pDlg);
  pDlg->Refresh();
  pDlg->Show();
  CWnd* pMain = AfxGetMainWnd();
  wxWindow* pMainWindow = pMain ? pMain->GetSafeHwnd() : nullptr;
  if (pMainWindow && pMainWindow != pDlg) pMainWindow->Enable(false);
  pDlg->Enable(true);
  if (pDlg->IsShown()) {
    wxGUIEventLoop loop;
    m_pLoop = &loop;
    loop.Run();
    m_pLoop = nullptr;
  }
  if (pMainWindow && pMainWindow != pDlg && CWnd::FromHandlePermanent(pMainWindow) == pMain) pMainWindow->Enable(true);
  if (focusBefore && focusBefore != pDlg && !pDlg->IsDescendant(focusBefore) && focusBefore->IsShownOnScreen() &&
      focusBefore->IsEnabled())
    focusBefore->SetFocus();
  return m_nResult;
}

void CTDialogEx::EndDialog(int nResult) {
  m_nResult = nResult;
  if (wxWindow* w = GetSafeHwnd()) w->Hide();
  EndLoop(m_pLoop);
}

BOOL CTDialogEx::UpdateData(BOOL bSaveAndValidate) {
  return UpdateWindowData(this, bSaveAndValidate, [this](CDataExchange* pDX) { DoDataExchange(pDX); });
}

void CTDialogEx::OnOK() {
  m_nResult = IDOK;
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CTDialogEx::OnCancel() { EndDialog(IDCANCEL); }

BOOL CTDialogEx::OnCommand(UINT nID, LPARAM /*lParam*/) {
  if (nID != IDC_RELAYOUT) return FALSE;
  // Two size events, after the sender returns; the dialog measures its client area itself.
  if (wxWindow* w = GetSafeHwnd()) {
    for (int i = 0; i < 2; ++i) {
      auto* ev = new wxSizeEvent(wxSize(0, 0), w->GetId());
      ev->SetEventObject(w);
      wxQueueEvent(w->GetEventHandler(), ev);
    }
  }
  return TRUE;
}

wxFont GetMessageFont() {
  wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  return font.IsOk() ? font : *wxNORMAL_FONT;
}

const wxFont& GetControlFont() {
  static const wxFont font = [] {
    wxFont f = GetMessageFont();
    const double size = f.GetFractionalPointSize() * g_dControlFontZoom;
    if (size > 0) f.SetFractionalPointSize(static_cast<double>(static_cast<int>(size * 100)) / 100.0);
    return f;
  }();
  return font;
}

void SetControlFont(CWnd* pParent, UINT nID) {
  if (!pParent) return;
  CWnd* pCtrl = pParent->GetDlgItem(nID);
  if (!pCtrl || !pCtrl->GetSafeHwnd()) return;
  const wxFont& font = GetControlFont();
  if (!font.IsOk()) return;
  pCtrl->GetSafeHwnd()->SetFont(font);
  pCtrl->GetSafeHwnd()->Refresh();
}
