#pragma once
// What a number field decides without a window: whether an input keeps the
// text a number that can still end in range, when the text is in error and
// what the tip says, and the form the number takes when the field is left.
// Texts typed may use ',' or '.' as decimal separator; shown numbers use the
// separator passed in (the user's, see NumberText.h).
#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"

inline constexpr int kNumEditDefaultDecimals = 2;
inline constexpr double kNumEditDefaultMaximum = 9e99;
inline constexpr double kNumEditDefaultMinimum = -9e99;
// A maximum above this means the field has no real upper bound.
inline constexpr double kNumEditUnboundedMaximum = 999999999999.0;

enum class NumInput {
  Accept,
  NotANumber,  // refused with the exclamation beep
  OutOfRange,  // refused without beep; the tip names the range
};

// The text that an input would make (a typed character or a pasted text put
// in place of the selection). Accepted: an empty text, a lone sign, and an
// optionally signed number of digits with at most one decimal separator and
// at least one digit, whose value lies in [dMin, dMax] or can still reach it
// by typing more digits at its end (so with 10..99 the "1" of "15" is taken).
// Blanks, exponents and anything after the number are refused.
NumInput CheckNumberInput(const CString& strCandidate, double dMin, double dMax);

// The control characters a number field lets through: Backspace, Tab, Enter,
// Escape and the clipboard and select-all keys (Ctrl+A, C, V, X). Others
// are refused with the beep.
BOOL IsNumEditControlCharAllowed(int nCharCode);

// The pasted text as a number field takes it: its first line, without
// surrounding blanks.
CString NumberPasteText(const CString& strClipboard);

// The value of a field's text (',' or '.' as separator, see ParseDouble).
double NumberTextValue(const CString& strText);

// An error: a text whose value lies outside [dMin, dMax], or that holds a
// minus sign while dMin is 0 or more. An empty text is none.
BOOL IsNumberTextInError(const CString& strText, double dMin, double dMax);

// The tip for a text in error: "Der Wert muss zwischen %1 und %2 liegen.",
// or with no real upper bound "Mindestens einen Wert von %1 eingeben.";
// empty when the text is not in error.
CString NumberErrorText(const CString& strText, double dMin, double dMax, int nDecimals, const CString& strSeparator);

// The tip when an input was refused as out of range: "Wert außerhalb von
// Bereich %1-%2".
CString NumberRangeRefusalText(double dMin, double dMax, int nDecimals, const CString& strSeparator);

// The number in the form it takes when the field is left: nDecimals
// decimals and the separator given; an empty text stays empty.
CString FormatNumberText(const CString& strText, int nDecimals, const CString& strSeparator);
