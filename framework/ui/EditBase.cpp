/*
 * Runs the text fields: window creation or takeover, colours, change reports, the length limit,
 * keys, focus and the error tip. A user's edit arrives in OnText and goes to OnUserChange, which
 * compares it with m_strShown, reports it, validates it, refreshes the look and, if it is too
 * long, queues a cut. Text set by code passes through DoSetValue, whose counter makes OnText
 * ignore it and which resets the remembered texts. OnWindowCreated must run once the window
 * exists, because it takes the first snapshot and binds the handlers. The message handler and its
 * gate are shared by all fields.
 */
#include "framework/ui/EditBase.h"

#include <wx/clipbrd.h>
#include <wx/dcclient.h>
#include <wx/popupwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include <chrono>

#include "framework/model/UiInterfaces.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/TannfeldEvent.h"
#include "framework/ui/UiGlobals.h"
#include "framework/ui/WxMenu.h"
#include "framework/ui/WxText.h"

namespace {

// A local static is built on first use, so a handler can be installed even during static
// initialisation. It starts empty.
EditLimitMessageHandler& LimitMessageHandler() {
  static EditLimitMessageHandler handler;
  return handler;
}

// One gate for the process: the message is modal, so one is up at a time.
CEditLimitMessageGate& LimitMessageGate() {
  static CEditLimitMessageGate gate;
  return gate;
}

// The steady clock does not jump when the system time is changed. Its origin is arbitrary, so only
// differences between two readings mean anything.
std::uint64_t NowMs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

wxColour ToColour(COLORREF clr) { return wxColour(GetRValue(clr), GetGValue(clr), GetBValue(clr)); }

COLORREF FromColour(const wxColour& clr) { return RGB(clr.Red(), clr.Green(), clr.Blue()); }

// The tip's window: it paints its owner's tip text centred in the tool-tip
// colours, in the edit's font.
class CInfoTipWindow : public wxPopupWindow {
 public:
  CInfoTipWindow(wxWindow* pParent, const wxFont& font) : wxPopupWindow(pParent, wxBORDER_SIMPLE) {
    SetFont(font);
    // With this style the toolkit leaves the background alone, which avoids flicker; OnPaint
    // therefore has to fill the whole client area.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CInfoTipWindow::OnPaint, this);
  }
  void SetText(const wxString& text) {
    m_text = text;
    Refresh();
  }

 private:
  void OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    const wxRect rect(GetClientSize());
    dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOBK)));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(rect);
    dc.SetFont(GetFont());
    dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOTEXT));
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.DrawLabel(m_text, rect, wxALIGN_CENTER);
  }
  wxString m_text;
};

}  // namespace

void SetEditLimitMessageHandler(EditLimitMessageHandler handler) { LimitMessageHandler() = std::move(handler); }

// ---------------------------------------------------------------------------
// CEditEx

bool CEditEx::Create(wxWindow* pParent, UINT nID, const wxPoint& pos, const wxSize& size, long nStyle) {
  // A control gets one window in its life; a second call is refused before anything is touched.
  if (GetHandle() || !pParent) return false;
  if (!wxTextCtrl::Create(pParent, WxIdFromDesign(nID), wxString(), pos, size, nStyle | GetCreateStyle())) return false;
  OnWindowCreated(true);
  return true;
}

BOOL CEditEx::SubclassDlgItem(UINT nID, wxWindow* pParent) {
  if (GetHandle() || !pParent) return FALSE;
  const int wxId = WxIdFromDesign(nID);
  auto* old = wxId == wxID_ANY ? nullptr : dynamic_cast<wxTextCtrl*>(pParent->FindWindow(wxId));
  // FindWindow also searches deeper levels, so a match that is not a direct child of pParent is
  // rejected; the tab order and the sizer slot are taken over between siblings.
  if (!old || old == this || old->GetParent() != pParent) return FALSE;
  if (!wxTextCtrl::Create(pParent, wxId, old->GetValue(), old->GetPosition(), old->GetSize(),
                          old->GetWindowStyleFlag()))
    return FALSE;
  SetFont(old->GetFont());
  SetMinSize(old->GetMinSize());
  if (!old->GetToolTipText().empty()) SetToolTip(old->GetToolTipText());
  SetName(old->GetName());
  // IsThisEnabled is the control's own flag. IsEnabled would also be false under a disabled
  // parent, and the field would then stay disabled after the parent is enabled again.
  Enable(old->IsThisEnabled());
  Show(old->IsShown());
  MoveAfterInTabOrder(old);
  // Must come before Destroy: a dying window detaches itself from its sizer, and its slot with
  // proportion, flags and border would be lost.
  if (wxSizer* sizer = old->GetContainingSizer()) sizer->Replace(old, this);
  old->Destroy();
  OnWindowCreated(false);
  return TRUE;
}

void CEditEx::OnWindowCreated(bool) {
  Bind(wxEVT_CONTEXT_MENU, &CEditEx::OnContextMenu, this);
  // Colours chosen before the window existed were only stored; they take effect here.
  if (m_bOwnColors) UpdateBackgroundBrush();
}

void CEditEx::SetEditColors(COLORREF clrBack, COLORREF clrText) {
  m_bOwnColors = TRUE;
  m_clrBack = clrBack;
  m_clrText = clrText;
  if (GetHandle()) UpdateBackgroundBrush();
}

void CEditEx::UpdateBackgroundBrush() {
  if (!GetHandle() || !m_bOwnColors) return;
  SetBackgroundColour(ToColour(m_clrBack));
  SetForegroundColour(ToColour(m_clrText));
  Refresh();
}

void CEditEx::OnContextMenu(wxContextMenuEvent& event) {
  const UINT menuId = m_nContextMenuId & 0xFFFF;
  CMenu menu;
  if (menuId == 0 || !menu.LoadMenu(menuId) || !menu.GetSubMenu(0)) {
    event.Skip();  // the toolkit's own edit menu
    return;
  }
  wxPoint point = event.GetPosition();
  // A menu opened from the keyboard has no position and appears at the field's lower left corner;
  // a mouse position comes in screen coordinates.
  point = point == wxDefaultPosition ? wxPoint(0, GetSize().y) : ScreenToClient(point);
  const UINT command = TrackPopupMenu(*menu.GetSubMenu(0), this, CPoint(point.x, point.y));
  if (command != 0) SendDesignCommand(this, command);
}

// ---------------------------------------------------------------------------
// CNotifyChangeEdit

CNotifyChangeEdit::CNotifyChangeEdit() {
  m_clrBack = RGB(255, 255, 255);
  m_clrText = RGB(0, 0, 0);
}

// The tip's pop-up is normally a child of the top-level window, so it does not disappear with the
// field's own window; destroying the tip object removes it.
CNotifyChangeEdit::~CNotifyChangeEdit() { m_pTip.reset(); }

void CNotifyChangeEdit::OnWindowCreated(bool bCreatedByCode) {
  CEditEx::OnWindowCreated(bCreatedByCode);
  // Taken before the handlers are bound, so the first user change is compared with the text the
  // control was created or taken over with.
  m_strShown = FromWx(GetValue());
  m_strWithinLimit = m_strShown;
  Bind(wxEVT_KEY_DOWN, &CNotifyChangeEdit::OnKeyDown, this);
  Bind(wxEVT_KEY_UP, [this](wxKeyEvent& event) {
    m_nKeyDown = 0;
    event.Skip();
  });
  Bind(wxEVT_CHAR, &CNotifyChangeEdit::OnChar, this);
  Bind(wxEVT_TEXT, &CNotifyChangeEdit::OnText, this);
  Bind(wxEVT_TEXT_PASTE, &CNotifyChangeEdit::OnPaste, this);
  Bind(wxEVT_SET_FOCUS, &CNotifyChangeEdit::OnSetFocus, this);
  Bind(wxEVT_KILL_FOCUS, &CNotifyChangeEdit::OnKillFocus, this);
  // A field made by code starts with its whole text selected.
  if (bCreatedByCode) SelectAll();
  RefreshLook();
}

// SetValue and ChangeValue both end here. A counter, not a flag, keeps nested calls apart: if a
// text handler sets the text again, the count goes 1, 2, 1 and OnText stays quiet until the outer
// call is done. The text is read back from the control, and its length is not checked here.
void CNotifyChangeEdit::DoSetValue(const wxString& value, int flags) {
  ++m_nSettingByCode;
  CEditEx::DoSetValue(value, flags);
  --m_nSettingByCode;
  m_strShown = FromWx(GetValue());
  m_strWithinLimit = m_strShown;
  RefreshLook();
}

CString CNotifyChangeEdit::GetText() const { return FromWx(GetValue()); }

void CNotifyChangeEdit::SetTextNotify(const CString& strText) {
  const CString previous = GetText();
  if (previous == strText) return;
  // The field already shows the new text when the signal goes out. The payload lives on the stack,
  // so receivers must not keep its address.
  ChangeValue(ToWx(strText));
  NewValue<CString> value(previous, strText);
  TextChangedSignal.Emit(&value);
}

// Setting one colour switches on both: after this call alone, the text uses m_clrText, black by
// default, instead of the theme's colour.
void CNotifyChangeEdit::SetBackColor(COLORREF clr) { SetEditColors(clr, m_clrText); }

void CNotifyChangeEdit::SetTextColor(COLORREF clr) { SetEditColors(m_clrBack, clr); }

void CNotifyChangeEdit::SetEditable(bool bEditable) {
  CEditEx::SetEditable(bEditable);
  RefreshLook();
}

bool CNotifyChangeEdit::Enable(bool bEnable) {
  const bool changed = CEditEx::Enable(bEnable);
  RefreshLook();
  return changed;
}

void CNotifyChangeEdit::SetRequired(BOOL bRequired) {
  m_bRequired = bRequired;
  RefreshLook();
}

// Disabled or read-only wins over empty and required. This only answers a query; RefreshLook sets
// the control's actual colours from the EditRules.h constants.
COLORREF CNotifyChangeEdit::GetBackgroundColor() const {
  if (!GetHandle() || !IsEnabled() || !IsEditable())
    return FromColour(wxSystemSettings::GetColour(wxSYS_COLOUR_3DFACE));
  if (IsEmptyRequired()) return RGB(255, 240, 240);
  return FromColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
}

CString CNotifyChangeEdit::GetErrorText() { return RequiredFieldErrorText(GetText(), IsRequired()); }

COLORREF CNotifyChangeEdit::GetNormalTextColor() const {
  return FromColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
}

BOOL CNotifyChangeEdit::IsEmptyRequired() const { return GetHandle() && GetValue().empty() && IsRequired(); }

// Accepts any text; derived fields override it. The result only feeds the valid flag and does not
// hold back the change or its report.
BOOL CNotifyChangeEdit::ValidateText(const CString&) { return TRUE; }

void CNotifyChangeEdit::RefreshLook() {
  if (!GetHandle()) return;
  const EditFill fill = ChooseEditFill(IsEnabled(), !IsEditable(), IsEmptyRequired());
  // Colours are set only when the kind of fill changes, and once at the start through
  // m_bFillApplied. New own colours under an unchanged fill therefore reach the control through
  // UpdateBackgroundBrush, not here.
  if (!m_bFillApplied || fill != m_fill) {
    m_bFillApplied = TRUE;
    m_fill = fill;
    switch (fill) {
      case EditFill::ReadOnly:
        SetBackgroundColour(ToColour(kReadOnlyEditFill));
        SetForegroundColour(*wxBLACK);
        break;
      case EditFill::EmptyRequired:
        SetBackgroundColour(ToColour(kEmptyRequiredEditFill));
        SetForegroundColour(*wxBLACK);
        break;
      case EditFill::Normal:
        if (m_bOwnColors) {
          SetBackgroundColour(ToColour(m_clrBack));
          SetForegroundColour(ToColour(m_clrText));
        } else {
          // A null colour hands the control back to the theme's default.
          SetBackgroundColour(wxNullColour);
          SetForegroundColour(wxNullColour);
        }
        break;
    }
  }
  Refresh();
}

void CNotifyChangeEdit::UpdateErrorTip(const CString& strErrorText) {
  if (!m_pTip) m_pTip = std::make_unique<CInfoTip>();
  // The same text needs no work while its window is still up. If the pop-up has been destroyed in
  // the meantime, the tip is built again even for an unchanged text.
  if (m_pTip->GetTipText() == strErrorText && (strErrorText.IsEmpty() || m_pTip->GetWindow())) return;
  if (!strErrorText.IsEmpty()) {
    m_pTip->ShowTip(this, strErrorText);
    return;
  }
  m_pTip->SetTipText(CString());
  m_pTip->DestroyWindow();
}

wxWindow* CNotifyChangeEdit::GetTipWindow() const { return m_pTip ? m_pTip->GetWindow() : nullptr; }

CString CNotifyChangeEdit::GetTipText() const { return m_pTip ? m_pTip->GetTipText() : CString(); }

void CNotifyChangeEdit::HandleTextChange(const CString& strNewText, const CString& strOldText) {
  if (strNewText == strOldText) return;
  NewValue<CString> value(strOldText, strNewText);
  TextChangedSignal.Emit(&value);
  PostDesignCommand(GetParent(), WM_TANNFELD_MODIFIED, 0);
  if (TextChangedHook) TextChangedHook(strOldText, strNewText);
  // Comes last, so the error text is taken from what the field holds after the signal's receivers
  // and the hook have run.
  UpdateErrorTip(GetErrorText());
}

void CNotifyChangeEdit::EnforceMaxLength(const CString& strText) {
  const int maxLength = GetMaxLength();
  if (!IsOverMaxLength(strText, maxLength)) {
    m_strWithinLimit = strText;
    return;
  }
  const EditLengthCut cut = CutToMaxLength(m_strWithinLimit, strText, maxLength);
  // Goes through DoSetValue, so the cut is not taken for a user change; receivers get
  // TextChangedSignal, but no command is posted. Setting the text can move the caret, so the caret
  // is placed afterwards.
  SetTextNotify(cut.strText);
  SetInsertionPoint(cut.nCaret);
  m_strWithinLimit = cut.strText;
  wxBell();
  CEditLimitMessageGate& gate = LimitMessageGate();
  if (gate.OnOverLength(NowMs())) {
    // The handler may run a modal loop; this field may be gone after it.
    const EditLimitMessageHandler handler = LimitMessageHandler();
    if (handler) handler(FormatMaxLengthMessage(maxLength), CString());
    // Reads the clock again because the message may have been open for a long time. It also runs
    // without a handler, so the gate does not stay open. From the handler call on, only locals and
    // the static gate are used, not the field.
    gate.MessageClosed(NowMs());
  }
}

void CNotifyChangeEdit::OnUserChange() {
  const CString newText = GetText();
  const CString oldText = m_strShown;
  if (newText == oldText) return;
  // Stored before anyone is told: a receiver that sets the text updates m_strShown itself, and a
  // later assignment would overwrite that with the outdated text.
  m_strShown = newText;
  OnCharProcessed();
  // A text over the limit is reported here in full; the later cut then sends a second
  // TextChangedSignal with the shortened text.
  HandleTextChange(newText, oldText);
  SetTextValid(ValidateText(newText));
  RefreshLook();
  if (!IsOverMaxLength(newText, GetMaxLength())) {
    m_strWithinLimit = newText;
  } else if (!m_bCutPending) {
    // Cut once the toolkit has finished the change that made it too long.
    m_bCutPending = TRUE;
    // Several changes before the call runs share one cut, which works on the text of that moment.
    // The toolkit drops the pending call if the field is destroyed first.
    CallAfter([this] {
      m_bCutPending = FALSE;
      EnforceMaxLength(GetText());
    });
  }
}

void CNotifyChangeEdit::OnText(wxCommandEvent& event) {
  event.Skip();
  // Text events travel up from child windows, so only those of this field count.
  if (m_nSettingByCode > 0 || event.GetEventObject() != this) return;
  OnUserChange();
}

void CNotifyChangeEdit::OnPaste(wxClipboardTextEvent& event) {
  if (!HandlePaste()) event.Skip();
}

BOOL CNotifyChangeEdit::AcceptTypedChar(wxKeyEvent&) { return TRUE; }

void CNotifyChangeEdit::OnChar(wxKeyEvent& event) {
  // Without Skip the toolkit never sees the character, which is how it is dropped. Pasted text
  // does not pass through here.
  if (AcceptTypedChar(event)) event.Skip();
}

void CNotifyChangeEdit::OnKeyDown(wxKeyEvent& event) {
  EditKey key = EditKey::Other;
  switch (event.GetKeyCode()) {
    case WXK_NUMPAD_ADD:
      key = EditKey::KeypadPlus;
      break;
    case WXK_RETURN:
      key = EditKey::MainEnter;
      break;
    case WXK_NUMPAD_ENTER:
      key = EditKey::KeypadEnter;
      break;
    case WXK_DOWN:
    case WXK_NUMPAD_DOWN:
      key = EditKey::Down;
      break;
    default:
      break;
  }
  // A key pressed again without having been released is held down. (The
  // toolkit's own repeat flag is not set on every path.)
  const BOOL repeat = event.GetKeyCode() == m_nKeyDown ? TRUE : FALSE;
  m_nKeyDown = event.GetKeyCode();
  // The rules are told which hooks are set, because the calls below do not test them and calling
  // an empty std::function throws.
  const EditKeyActions actions = ClassifyEditKey(key, repeat, event.ControlDown(), GetPlusCommand() != 0,
                                                 PlusHook ? TRUE : FALSE, ReturnHook ? TRUE : FALSE);
  // Copied before the signals go out, so both hooks get the text as it was at the key press even
  // if a receiver changes it.
  const CString text = GetText();
  if (actions.bEmitCtrlReturn) CtrlReturnSignal.Emit(nullptr);
  if (actions.bEmitReturn) ReturnSignal.Emit(nullptr);
  if (actions.bEmitDown) DownKeySignal.Emit(nullptr);
  if (actions.bPostPlusCommand) PostDesignCommand(GetParent(), WM_TANNFELD_PLUSPRESSED, 0);
  if (actions.bCallPlusHook) PlusHook(text);
  if (actions.bCallReturnHook) ReturnHook(text);
  if (!actions.bSwallow) event.Skip();
}

void CNotifyChangeEdit::OnSetFocus(wxFocusEvent& event) {
  event.Skip();
  SetTextValid(ValidateText(GetText()));
  RefreshLook();
  if (GetCaretPos() >= 0) {
    // After the toolkit's own focus handling, which may select the text.
    CallAfter([this] {
      // A position beyond the end is limited to the end: 50 in a text of 12 characters gives 12.
      // It is read again here, so a position made negative in the meantime moves nothing.
      const long pos = std::min<long>(GetCaretPos(), GetLastPosition());
      if (pos >= 0) {
        SetSelection(pos, pos);
        ShowPosition(pos);
      }
    });
  }
  if (GetParent()) SetFocusFlag(1);
  const CString error = GetErrorText();
  if (!error.IsEmpty()) UpdateErrorTip(error);
}

void CNotifyChangeEdit::OnKillFocus(wxFocusEvent& event) {
  event.Skip();
  // The release of a held key goes to the window that now has the focus; without the reset, the
  // next press of that key here would count as a repeat.
  m_nKeyDown = 0;
  // The tip goes with the focus and shows again with it.
  if (m_pTip) {
    m_pTip->DestroyWindow();
    m_pTip->SetTipText(CString());
  }
  ReformatText();
  // After ReformatText, which in a derived field may change the text and with it the fill.
  RefreshLook();
}

// ---------------------------------------------------------------------------
// CInfoTip

CInfoTip::~CInfoTip() { DestroyWindow(); }

// The weak reference turns null by itself when the toolkit destroys the pop-up together with its
// parent.
wxWindow* CInfoTip::GetWindow() const { return m_pWindow.get(); }

void CInfoTip::DestroyWindow() {
  if (wxPopupWindow* window = m_pWindow.get()) {
    // Cleared first, so GetWindow reports no tip from here on, whenever the toolkit actually
    // deletes the window.
    m_pWindow = nullptr;
    window->Destroy();
  }
}

BOOL CInfoTip::ShowTip(CNotifyChangeEdit* pEdit, const CString& strText) {
  if (!pEdit || !pEdit->GetHandle()) return FALSE;
  m_strTipText = strText;
  wxClientDC dc(pEdit);
  // Measured in the edit's font, the one the tip window paints with, so that the computed
  // rectangle fits the text.
  dc.SetFont(pEdit->GetFont());
  const wxSize extent = dc.GetTextExtent(ToWx(strText));
  const wxRect edit = pEdit->GetScreenRect();
  // wxRect's right and bottom are the last pixels inside, CRect's lie one past them: left 100 and
  // width 200 give 299 there and 300 here.
  const CRect tip = ComputeInfoTipRect(CRect(edit.GetLeft(), edit.GetTop(), edit.GetRight() + 1, edit.GetBottom() + 1),
                                       CSize(extent.GetWidth(), extent.GetHeight()));
  auto* window = static_cast<CInfoTipWindow*>(m_pWindow.get());
  // A tip already up keeps its window and the font it was made with; only text and place change.
  // It is sized before Show, so a new one does not appear in the wrong spot first.
  if (!window) {
    wxWindow* owner = wxGetTopLevelParent(pEdit);
    window = new CInfoTipWindow(owner ? owner : pEdit, pEdit->GetFont());
    m_pWindow = window;
  }
  window->SetText(ToWx(strText));
  window->SetSize(tip.left, tip.top, tip.Width(), tip.Height());
  window->Show();
  return TRUE;
}
