#include "framework/ui/MessageWindow.h"

#include <dlfcn.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/scrolbar.h>
#include <wx/stattext.h>

#include "framework/ui/DesignIds.h"
#include "framework/ui/EditBase.h"
#include "framework/ui/EditExchange.h"
#include "framework/ui/GridLayout.h"
#include "framework/ui/LayoutItem.h"
#include "framework/ui/MemoEdit.h"
#include "framework/ui/TannfeldEvent.h"
#include "framework/ui/TransparentStatic.h"
#include "framework/ui/WxText.h"
#include "framework/util/DateText.h"
#include "framework/util/StringHelpers.h"
#include "platform/mfc/DateTime.h"
#include "resources/ActiveResourceModule.h"

namespace {
constexpr UINT IDC_TIME = 1000, IDC_TIME_LABEL = 1001, IDC_DESCRIPTION = 1002, IDC_DESCRIPTION_LABEL = 1003,
               IDC_CANCEL_BUTTON = 1004, IDC_OK_BUTTON = 1005;

// Centred on the main window, and never beyond the screen's top-left corner.
void CentreOnMainWindow(wxWindow* pDlg) {
  CWnd* pMain = AfxGetMainWnd();
  if (!pMain || !pMain->GetSafeHwnd()) return;
  const wxRect main = pMain->GetSafeHwnd()->GetScreenRect();
  const wxSize size = pDlg->GetSize();
  pDlg->Move(std::max(0, (main.GetLeft() + main.GetRight() - size.x) / 2),
             std::max(0, (main.GetTop() + main.GetBottom() - size.y) / 2));
}

std::atomic<bool>& SizeGuard() {
  static std::atomic<bool> guard{false};
  return guard;
}

// A template static replaced by a transparent one at the same place.
void MakeTransparent(wxWindow* pDlg, UINT nID) {
  wxWindow* old = pDlg->FindWindow(WxIdFromDesign(nID));
  if (!old) return;
  auto* label = new CTransparentStatic(pDlg, old->GetId(), old->GetLabel(), old->GetPosition(), old->GetSize());
  label->MoveAfterInTabOrder(old);
  old->Destroy();
}
}  // namespace

CFehlerFenster_Dialog::CFehlerFenster_Dialog(CFehlerFenster* pRecord)
    : CTDialogEx(IDD_FEHLERFENSTER, nullptr), m_pRecord(pRecord) {
  m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnTimerTick(); });
}

CFehlerFenster_Dialog::~CFehlerFenster_Dialog() {
  *m_pKeysAlive = false;
  m_timer.Stop();
}

void CFehlerFenster_Dialog::OnCreated() {
  if (!m_pRecord) return;
  m_strTime = m_pRecord->GetTimeStamp();
  m_strDescription = m_pRecord->GetMessageText();
}

void CFehlerFenster_Dialog::DoDataExchange(CDataExchange* pDX) {
  if (wxWindow* w = GetSafeHwnd()) SendDesignCommand(w, IDC_RELAYOUT);
  ExchangeMemoText(pDX, IDC_TIME, m_strTime);
  ExchangeMemoText(pDX, IDC_DESCRIPTION, m_strDescription);
}

BOOL CFehlerFenster_Dialog::OnInitDialog() {
  OnCreated();
  m_rootLayout.SetMargins(8, 8, 8, 8);
  wxWindow* self = GetSafeHwnd();
  MakeTransparent(self, IDC_TIME_LABEL);
  MakeTransparent(self, IDC_DESCRIPTION_LABEL);
  (new CNotifyChangeEdit)->SubclassDlgItem(IDC_TIME, self);
  (new CMemoEdit)->SubclassDlgItem(IDC_DESCRIPTION, self);
  // The description is two lines high, lower than the toolkit's vertical
  // scroll bar can be: a longer text scrolls with the wheel and the keys,
  // without a bar that would not fit.
  if (wxWindow* description = self->FindWindow(WxIdFromDesign(IDC_DESCRIPTION))) {
    using PolicyFn = void (*)(void*, int, int);
    static const auto policy = reinterpret_cast<PolicyFn>(::dlsym(RTLD_DEFAULT, "gtk_scrolled_window_set_policy"));
    // GTK_POLICY_NEVER across (the text wraps), GTK_POLICY_EXTERNAL down.
    if (policy && description->GetHandle()) policy(description->GetHandle(), 2, 3);
  }
  for (UINT id : {IDC_TIME, IDC_TIME_LABEL, IDC_DESCRIPTION, IDC_DESCRIPTION_LABEL, IDC_CANCEL_BUTTON, IDC_OK_BUTTON})
    SetControlFont(this, id);

  // The toolkit's fields and buttons are taller than the design's rows.
  const auto height = [&](UINT id, int nHeight) {
    CWnd* p = GetDlgItem(id);
    const double unit = GetLayoutFontUnit(this);
    if (!p || !p->GetSafeHwnd() || unit <= 0) return nHeight;
    return std::max(nHeight, static_cast<int>(p->GetSafeHwnd()->GetBestSize().y / unit + 0.999));
  };
  auto* grid = new CGridLayout;
  const int hTime = height(IDC_TIME, 18);
  // The label's row is the design's 4 units taller than the time field, so
  // that the field stands apart from the description below it.
  const int hTimeRow = std::max(22, hTime + 4);
  grid->AddItem(new CLayoutDialogId(IDC_TIME_LABEL, 140, 140, hTimeRow, hTimeRow));
  grid->AddItem(new CLayoutWnd(GetDlgItem(IDC_TIME), 80, 9999, hTime, hTime));
  grid->NewRow();
  grid->AddItem(new CLayoutDialogId(IDC_DESCRIPTION_LABEL, 140, 140, 22, 22));
  // A description longer than the field shows the toolkit's vertical scroll
  // bar inside the field's frame; the field leaves the bar its least height
  // (GTK complains of a bar squeezed below it and draws it cut).
  int hDescription = 40;
  if (CWnd* p = GetDlgItem(IDC_DESCRIPTION); p && p->GetSafeHwnd() && GetLayoutFontUnit(this) > 0) {
    wxWindow* field = p->GetSafeHwnd();
    const wxScrollBar bar(self, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSB_VERTICAL);
    const int frame = std::max(0, field->GetSize().y - field->GetClientSize().y);
    hDescription =
        std::max(hDescription, static_cast<int>((bar.GetBestSize().y + frame) / GetLayoutFontUnit(this) + 0.999));
  }
  grid->AddItem(new CLayoutWnd(GetDlgItem(IDC_DESCRIPTION), 80, 9999, hDescription, hDescription));
  m_rootLayout.AddItem(new CLayoutLayout(grid));

  if (auto* b = dynamic_cast<wxButton*>(self->FindWindow(WxIdFromDesign(IDC_CANCEL_BUTTON))))
    b->SetToolTip(ToWx(LoadResString(19157)));
  if (auto* b = dynamic_cast<wxButton*>(self->FindWindow(WxIdFromDesign(IDC_OK_BUTTON))))
    b->SetToolTip(ToWx(LoadResString(19158)));
  auto* row = new CHorizontalLayout;
  row->SetMargins(8, 8, 8, 8);
  row->AddItem(new CLayoutStretch);
  const int hButton = height(IDC_OK_BUTTON, 18);
  row->AddItem(new CLayoutDialogId(IDC_CANCEL_BUTTON, 80, 120, hButton, hButton));
  // The toolkit draws its buttons edge to edge: a gap keeps them two.
  row->AddItem(new CLayoutSpace(6));
  row->AddItem(new CLayoutDialogId(IDC_OK_BUTTON, 80, 120, hButton, hButton));
  m_rootLayout.AddItem(new CLayoutLayout(row));

  // Enter is OK, as in every dialog of the program; the description keeps
  // its own Enter for a new line, a focused button its own click.
  if (auto* b = dynamic_cast<wxButton*>(self->FindWindow(WxIdFromDesign(IDC_OK_BUTTON)))) b->SetDefault();
  std::shared_ptr<bool> alive = m_pKeysAlive;
  self->Bind(wxEVT_CHAR_HOOK, [this, self, alive](wxKeyEvent& e) {
    const int key = e.GetKeyCode();
    wxWindow* focus = wxWindow::FindFocus();
    const bool ownEnter =
        focus && (focus->GetId() == WxIdFromDesign(IDC_DESCRIPTION) || dynamic_cast<wxButton*>(focus));
    if (*alive && (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !e.HasAnyModifiers() && !ownEnter &&
        self->IsShown()) {
      m_timer.Stop();
      OnOK();
      return;
    }
    e.Skip();
  });

  m_timer.Start(1000);
  UpdateData(FALSE);

  CentreOnMainWindow(self);
  m_bInitialised = TRUE;
  return TRUE;
}

BOOL CFehlerFenster_Dialog::OnCommand(UINT nID, LPARAM lParam) {
  if (nID == IDC_CANCEL_BUTTON) {
    OnCancel();
    return TRUE;
  }
  if (nID == IDC_OK_BUTTON) {
    m_timer.Stop();
    OnOK();
    return TRUE;
  }
  return CTDialogEx::OnCommand(nID, lParam);
}

void CFehlerFenster_Dialog::OnTimerTick() {
  wxDialog* pDlg = GetDialog();
  if (!pDlg) return;
  if (m_pRecord && m_pRecord->GetAutoClose()) {
    const int n = m_pRecord->GetCountdown();
    if (n < 0) {
      m_timer.Stop();
      OnOK();
      return;
    }
    m_pRecord->SetCountdown(n - 1);
    pDlg->SetTitle(ToWx(FormatIntZeroPadded(n, 2) + L" " + m_pRecord->GetCaptionText()));
  } else {
    pDlg->SetTitle(m_pRecord ? ToWx(m_pRecord->GetCaptionText()) : wxString());
  }
}

void CFehlerFenster_Dialog::OnSize(int /*cx*/, int cy) {
  if (SizeGuard().exchange(true)) return;
  struct Clear {
    ~Clear() { SizeGuard().store(false); }
  } clear;
  wxDialog* pDlg = GetDialog();
  if (!m_bInitialised || !pDlg) return;
  if (++m_nSizeCount < 3) return;
  const wxSize client = pDlg->GetClientSize();
  int width = 0, height = 0;
  const int minW = m_rootLayout.GetMinWidth(this), maxW = m_rootLayout.GetMaxWidth(this);
  const int minH = m_rootLayout.GetMinHeight(this), maxH = m_rootLayout.GetMaxHeight(this);
  if (cy == 0) {
    // The caps are lengths at 96 DPI, like every length of the design.
    const UINT dpi = GetWindowDpi(this);
    width = std::max(std::min((minW + maxW) / 2, ScaleForDpi(500, dpi)), minW);
    height = std::max(std::min((minH + maxH) / 2, ScaleForDpi(600, dpi)), minH);
  } else {
    width = std::min(std::max(client.x, minW), maxW);
    height = std::min(std::max(client.y, minH), maxH);
  }
  if (client.x != width || client.y != height) {
    pDlg->SetClientSize(width, height);
    if (cy == 0) CentreOnMainWindow(pDlg);
  }
  CRect rc(0, 0, width, height);
  m_rootLayout.Arrange(this, rc);
  pDlg->Refresh();
}

BOOL ShowMessageDialog(CFehlerFenster* pRecord) {
  CFehlerFenster_Dialog dlg(pRecord);
  if (dlg.DoModal() != IDOK) return FALSE;
  if (pRecord) {
    pRecord->SetTimeStamp(dlg.GetTimeText());
    pRecord->SetMessageText(dlg.GetDescriptionText());
  }
  return TRUE;
}

BOOL ShowMessageWindow(const CString& strText, const CString& strCaption) {
  CFehlerFenster record;
  if (!strText.IsEmpty()) {
    record.SetAutoClose(1);
    record.SetMessageText(strText);
    record.SetCaptionText(strCaption);
  } else {
    record.SetMessageText(strCaption);
  }
  record.SetCountdown(5);
  const COleDateTime now = COleDateTime::GetCurrentTime();
  record.SetTimeStamp(FormatShortDate(now) + L" " + now.Format(L"%H:%M:%S"));
  ShowMessageDialog(&record);
  return TRUE;
}

void InstallMessageWindowForEdits() {
  SetEditLimitMessageHandler(
      [](const CString& strText, const CString& strCaption) { ShowMessageWindow(strText, strCaption); });
}
