/*
 * Guards a number field by testing the text an edit would produce before the edit happens. Typing
 * and pasting both build that candidate and pass it to CheckInput, which lets it through, rings
 * the bell or shows the range. The field's text is the only store of the number: value, colour and
 * error text are worked out from it on each call.
 */
#include "framework/ui/NumEdit.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/settings.h>
#include <wx/utils.h>

#include <algorithm>
#include <cwctype>

#include "framework/ui/WxText.h"
#include "framework/util/NumberText.h"

namespace {

// The control character a key gives: the code itself below 32, a letter with
// Ctrl as its control code; -1 for a character that is typed.
int ControlCodeOf(const wxKeyEvent& event, wxChar ch) {
  if (ch < 32 || ch == 127) return static_cast<int>(ch);
  // Upper and lower case give the same code: Ctrl with v or V is 22. Ctrl with a digit falls
  // through to -1 and is checked as typed.
  if (event.ControlDown() && std::iswalpha(static_cast<wint_t>(ch))) {
    return static_cast<int>(std::towupper(static_cast<wint_t>(ch)) - L'A' + 1);
  }
  return -1;
}

CString ClipboardText() {
  CString text;
  // A clipboard that cannot be opened gives the same empty text as one without text; Close is due
  // only after a successful Open.
  if (!wxTheClipboard->Open()) return text;
  if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) || wxTheClipboard->IsSupported(wxDF_TEXT)) {
    wxTextDataObject data;
    if (wxTheClipboard->GetData(data)) text = FromWx(data.GetText());
  }
  wxTheClipboard->Close();
  return text;
}

}  // namespace

CString CNumEdit::Separator() const { return CString(GetDecimalSeparator()); }

double CNumEdit::GetNumberValue() const { return NumberTextValue(GetText()); }

CString CNumEdit::FormatText(const CString& strText) {
  // Negative decimals become 0 before the cast, which would otherwise turn -1 into a huge count.
  return FormatDouble(ParseDouble(strText), static_cast<unsigned>(std::max(0, GetDecimals())), Separator());
}

void CNumEdit::ReformatText() {
  const CString text = GetText();
  // An empty field stays empty instead of turning into a number.
  if (text.IsEmpty()) return;
  const CString formatted = FormatNumberText(text, GetDecimals(), Separator());
  if (formatted != text) SetTextNotify(formatted);
}

CString CNumEdit::GetErrorText() {
  return NumberErrorText(GetText(), GetMinimum(), GetMaximum(), GetDecimals(), Separator());
}

COLORREF CNumEdit::GetNormalTextColor() const {
  const double value = GetNumberValue();
  // Both limits themselves count as inside the range.
  if (value < GetMinimum() || value > GetMaximum()) return RGB(255, 0, 0);
  const wxColour clr = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
  return RGB(clr.Red(), clr.Green(), clr.Blue());
}

BOOL CNumEdit::IsEmptyRequired() const { return IsNumberTextInError(GetText(), GetMinimum(), GetMaximum()); }

BOOL CNumEdit::CheckInput(const CString& strCandidate) {
  switch (CheckNumberInput(strCandidate, GetMinimum(), GetMaximum())) {
    case NumInput::Accept:
      return TRUE;
    case NumInput::NotANumber:
      // Only the bell here, while a number outside the range gets a tip naming the limits.
      wxBell();
      return FALSE;
    case NumInput::OutOfRange:
      UpdateErrorTip(NumberRangeRefusalText(GetMinimum(), GetMaximum(), GetDecimals(), Separator()));
      return FALSE;
  }
  return FALSE;
}

BOOL CNumEdit::AcceptTypedChar(wxKeyEvent& event) {
  const wxChar ch = event.GetUnicodeKey();
  if (ch == WXK_NONE) return TRUE;  // arrows, Home, Delete: no character
  const int control = ControlCodeOf(event, ch);
  if (control >= 0) {
    if (IsNumEditControlCharAllowed(control)) return TRUE;
    wxBell();
    return FALSE;
  }
  // Without a selection both ends are equal and the character is inserted there. With "125" and
  // the 2 selected, typing 9 checks "195".
  long from = 0, to = 0;
  GetSelection(&from, &to);
  return CheckInput(
      ReplaceSelection(GetText(), static_cast<int>(from), static_cast<int>(to), CString(static_cast<wchar_t>(ch))));
}

// TRUE means the paste is dealt with, even if nothing usable was on the clipboard or the input was
// refused. The candidate serves the check alone; WriteText puts just the pasted part over the
// selection.
BOOL CNumEdit::HandlePaste() {
  if (!IsEditable()) return FALSE;
  const CString pasted = NumberPasteText(ClipboardText());
  if (pasted.IsEmpty()) return TRUE;
  long from = 0, to = 0;
  GetSelection(&from, &to);
  // The toolkit's change event reports it like a typed one.
  if (CheckInput(ReplaceSelection(GetText(), static_cast<int>(from), static_cast<int>(to), pasted)))
    WriteText(ToWx(pasted));
  return TRUE;
}
