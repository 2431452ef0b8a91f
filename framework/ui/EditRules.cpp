/*
 * Answers questions about text fields from plain values, without touching a window.
 * ReplaceSelection builds the text an edit would give, IsOverMaxLength tests it and CutToMaxLength
 * trims it back. Only the message gate keeps state between calls: the time it last saw and whether
 * the message is up.
 */
#include "framework/ui/EditRules.h"

#include <algorithm>

#include "framework/util/LangText.h"

CString ReplaceSelection(const CString& strText, int nSelStart, int nSelEnd, const CString& strInsert) {
  const int length = strText.GetLength();
  int from = std::min(nSelStart, nSelEnd);
  int to = std::max(nSelStart, nSelEnd);
  from = std::clamp(from, 0, length);
  // Clamped against the clamped start, so Left and Mid never overlap. With a text of 5 characters,
  // a selection of 9 to 12 becomes 5 to 5.
  to = std::clamp(to, from, length);
  return strText.Left(from) + strInsert + strText.Mid(to);
}

BOOL IsOverMaxLength(const CString& strText, int nMaxLength) {
  return nMaxLength >= 0 && strText.GetLength() > nMaxLength ? TRUE : FALSE;
}

EditLengthCut CutToMaxLength(const CString& strBefore, const CString& strAfter, int nMaxLength) {
  EditLengthCut cut;
  cut.strText = strAfter;
  cut.nCaret = strAfter.GetLength();
  if (!IsOverMaxLength(strAfter, nMaxLength)) return cut;

  const int before = strBefore.GetLength();
  const int after = strAfter.GetLength();
  const int common = std::min(before, after);
  int prefix = 0;
  while (prefix < common && strBefore[prefix] == strAfter[prefix]) ++prefix;
  // The suffix must not reach into the prefix. From "aa" to "aaa" the prefix takes 2, leaving 0
  // for the suffix and 1 inserted; counting both fully would give -1.
  int suffix = 0;
  while (suffix < common - prefix && strBefore[before - 1 - suffix] == strAfter[after - 1 - suffix]) ++suffix;
  const int inserted = after - prefix - suffix;
  const int excess = after - nMaxLength;
  if (inserted >= excess) {
    // With limit 5, "abcd" edited to "abXYZcd" has 3 inserted and 2 in excess, so 1 is kept:
    // "abXcd", caret at 3.
    const int kept = inserted - excess;
    cut.strText = strAfter.Left(prefix + kept) + strAfter.Right(suffix);
    cut.nCaret = prefix + kept;
  } else {
    cut.strText = strAfter.Left(nMaxLength);
    cut.nCaret = nMaxLength;
  }
  return cut;
}

CString FormatMaxLengthMessage(int nMaxLength) {
  CString message;
  message.Format(LoadResString(19017).GetString(), nMaxLength);
  return message;
}

BOOL CEditLimitMessageGate::OnOverLength(std::uint64_t nNowMs) {
  // A clock that went backwards counts as no time passed; the unsigned difference would otherwise
  // wrap to a huge pause.
  const std::uint64_t since = nNowMs >= m_nLastMs ? nNowMs - m_nLastMs : 0;
  const BOOL inBurst = m_bOpen || (m_bSeen && since < kQuietMs);
  // Suppressed inputs move the time on too, so a held key keeps extending its own burst.
  m_nLastMs = nNowMs;
  m_bSeen = TRUE;
  if (inBurst) return FALSE;
  m_bOpen = TRUE;
  return TRUE;
}

void CEditLimitMessageGate::MessageClosed(std::uint64_t nNowMs) {
  m_bOpen = FALSE;
  m_bSeen = TRUE;
  m_nLastMs = std::max(m_nLastMs, nNowMs);
}

EditKeyActions ClassifyEditKey(EditKey key, BOOL bAutoRepeat, BOOL bCtrl, BOOL bPlusCommand, BOOL bHasPlusHook,
                               BOOL bHasReturnHook) {
  EditKeyActions actions;
  switch (key) {
    case EditKey::KeypadPlus:
      if (bAutoRepeat) break;
      actions.bPostPlusCommand = bPlusCommand;
      actions.bCallPlusHook = bHasPlusHook;
      actions.bSwallow = bHasPlusHook;
      break;
    case EditKey::MainEnter:
    case EditKey::KeypadEnter:
      if (bCtrl)
        actions.bEmitCtrlReturn = TRUE;
      else
        actions.bEmitReturn = TRUE;
      // Ctrl+Enter types a line feed, not a carriage return: no hook.
      if (key == EditKey::MainEnter && !bAutoRepeat && !bCtrl && bHasReturnHook) {
        actions.bCallReturnHook = TRUE;
        actions.bSwallow = TRUE;
      }
      break;
    case EditKey::Down:
      actions.bEmitDown = TRUE;
      break;
    case EditKey::Other:
      break;
  }
  return actions;
}

CRect ComputeInfoTipRect(const CRect& rcEdit, const CSize& szText) {
  CRect tip;
  tip.left = rcEdit.left;
  tip.right = tip.left + szText.cx + 16;
  tip.bottom = rcEdit.top - 1;
  tip.top = tip.bottom - (szText.cy + 10);
  // With the edit's top at 20 and a text 15 high, bottom is 19 and top is -6, so the tip goes
  // below.
  if (tip.top < 0) {
    tip.top = rcEdit.bottom + 1;
    tip.bottom = tip.top + szText.cy + 10;
  }
  return tip;
}

EditFill ChooseEditFill(BOOL bEnabled, BOOL bReadOnly, BOOL bEmptyRequired) {
  // The order ranks the states: disabled beats read-only, and read-only beats empty and required.
  if (!bEnabled) return EditFill::Normal;  // the toolkit greys it
  if (bReadOnly) return EditFill::ReadOnly;
  if (bEmptyRequired) return EditFill::EmptyRequired;
  return EditFill::Normal;
}

CString RequiredFieldErrorText(const CString& strText, BOOL bRequired) {
  return strText.IsEmpty() && bRequired ? LoadResString(19019) : CString();
}
