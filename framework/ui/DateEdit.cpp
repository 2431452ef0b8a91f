/*
 * Lets the user type a date or step its parts with the arrow keys and the wheel. The text is the
 * only state kept here: each operation reads it, passes it with the user's locale and the current
 * time to the date text routines, and writes a changed text back through SetTextNotify. The key
 * and wheel handlers then validate the result and refresh the look.
 */
#include "framework/ui/DateEdit.h"

#include "framework/util/DateText.h"

namespace {
COleDateTime Now() { return COleDateTime::GetCurrentTime(); }
}  // namespace

void CDateEdit::OnWindowCreated(bool bCreatedByCode) {
  CNotifyChangeEdit::OnWindowCreated(bCreatedByCode);
  Bind(wxEVT_MOUSEWHEEL, &CDateEdit::OnMouseWheel, this);
}

BOOL CDateEdit::ValidateText(const CString& strText) {
  const DateCheck check = CheckDateText(strText, GetUserDateLocale(), Now());
  if (!check.bValid) {
    SetSelStart(0);
    SetSelEnd(strText.GetLength() - 1);
  }
  // The tip is updated for valid text as well, since the check may have something to say about
  // either; without a tip of its own the base class's text is used.
  UpdateErrorTip(check.strTip.IsEmpty() ? CNotifyChangeEdit::GetErrorText() : check.strTip);
  return check.bValid;
}

CString CDateEdit::GetErrorText() {
  const CString tip = CheckDateText(GetText(), GetUserDateLocale(), Now()).strTip;
  return tip.IsEmpty() ? CNotifyChangeEdit::GetErrorText() : tip;
}

COleDateTime CDateEdit::GetDate() const {
  const CString text = GetText();
  // An empty field is no date rather than a parse error, so it gets the null status without being
  // parsed.
  if (text.IsEmpty()) {
    COleDateTime none;
    none.SetStatus(COleDateTime::null);
    return none;
  }
  return ParseDateText(text, GetUserDateLocale(), Now());
}

CString CDateEdit::GetDateEditPattern(const COleDateTime& date) const {
  // The leading colons are needed: the member of the same name hides the free function.
  return ::GetDateEditPattern(date, GetUserDateLocale());
}

void CDateEdit::StepAt(int nStep, long nSelStart, long nSelEnd) {
  // The start of the selection decides which part is stepped. The selection is set again after the
  // text, so the next key press acts at the same position.
  const DateStepResult step = StepDateText(GetText(), static_cast<int>(nSelStart), nStep, GetUserDateLocale(), Now());
  if (!step.bChanged) return;
  SetTextNotify(step.strText);
  SetSelection(nSelStart, nSelEnd);
  ShowPosition(nSelStart);
}

void CDateEdit::StepDatePart(int nKeyCode) {
  long from = 0, to = 0;
  GetSelection(&from, &to);
  // Up steps by -1 and Down by +1.
  StepAt(nKeyCode == WXK_UP || nKeyCode == WXK_NUMPAD_UP ? -1 : +1, from, to);
}

void CDateEdit::StepDatePartByWheel(int nWheelRotation, int nCaret) {
  StepAt(DateWheelStep(nWheelRotation), nCaret, nCaret);
}

void CDateEdit::ReformatText() { SetTextNotify(DateTextOnLeave(GetText(), GetUserDateLocale(), Now())); }

void CDateEdit::OnKeyDown(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  // An event that is not skipped ends here, so other keys do nothing in a read-only field.
  if (!IsEditable()) {
    // Only the keys that leave the field or end the dialog.
    if (key == WXK_TAB || key == WXK_ESCAPE || key == WXK_RETURN || key == WXK_NUMPAD_ENTER) event.Skip();
    return;
  }
  switch (key) {
    // Space replaces the whole text with today's date and is not itself entered.
    case WXK_SPACE:
      SetTextNotify(TodayDateText(GetUserDateLocale(), Now()));
      break;
    case WXK_UP:
    case WXK_DOWN:
    case WXK_NUMPAD_UP:
    case WXK_NUMPAD_DOWN:
      StepDatePart(key);
      break;
    default:
      CNotifyChangeEdit::OnKeyDown(event);
      break;
  }
  SetTextValid(ValidateText(GetText()));
  RefreshLook();
}

void CDateEdit::OnMouseWheel(wxMouseEvent& event) {
  if (!IsEditable()) return;
  if (event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL) {
    event.Skip();
    return;
  }
  long from = 0, to = 0;
  GetSelection(&from, &to);
  // The selection's start serves when the pointer is outside the client area or the hit test gives
  // no position.
  int caret = static_cast<int>(from);
  const wxPoint point = event.GetPosition();
  if (wxRect(GetClientSize()).Contains(point)) {
    // The part under the pointer, whatever the caret was on.
    long pos = 0;
    if (HitTest(point, &pos) != wxTE_HT_UNKNOWN) {
      caret = static_cast<int>(std::max(0L, pos));
      SetSelection(caret, caret);
    }
  }
  StepDatePartByWheel(event.GetWheelRotation(), caret);
  // Validation comes after the step because it judges the new text, and on invalid text it also
  // changes the selection.
  SetTextValid(ValidateText(GetText()));
  RefreshLook();
}
