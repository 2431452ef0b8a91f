#pragma once
// Small text helpers shared across the program: registry keys from object
// addresses, zero-padded numbers, hexadecimal colours, a quoted-field
// splitter, %1..%7 placeholders and an upper-case copy. None keeps state; all
// may be used on any thread.
#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"
#include "platform/mfc/CStringArray.h"

// The address as upper-case hexadecimal, at least twelve digits ("%012llX").
CString GetObjectKey(const void* pObject);

// The value with "%d", then "0" put in front until the length reaches nWidth
// (so -5 with width 3 gives "0-5").
CString FormatIntZeroPadded(int nValue, int nWidth);

// The value of a hexadecimal text, blanks skipped, any case; 0 for an empty
// text, -1 when any other character occurs. More than eight digits wrap
// around in 32 bits.
int ParseHex(const CString& strText);

// "RRGGBB" to a COLORREF; each pair through ParseHex, cut to its low byte (a
// pair that does not parse gives 255).
COLORREF ColorFromHex(const CString& strHex);

// Splits the text at the separator into pTarget (emptied first). A double
// quote at the start of a field opens a quoted part that runs to the next
// double quote, in which separators and blanks are text; a blank ends a field
// that already holds more than nBlankLimit characters. The last field is
// always appended, also when empty. An empty text or a null target changes
// nothing. The separator is a Latin-1 character.
void SplitQuotedFields(const CString& strText, CStringArray* pTarget, char chSeparator, int nBlankLimit);

// Replaces "%1" by a1, "%2" by a2, ... "%7" by a7 in one left-to-right pass:
// text that an argument brings in is never scanned for placeholders again.
// Only the one digit after "%" counts, so "%10" is a1 followed by "0".
CString ReplacePlaceholders(const CString& strText, const CString& a1 = CString(), const CString& a2 = CString(),
                            const CString& a3 = CString(), const CString& a4 = CString(), const CString& a5 = CString(),
                            const CString& a6 = CString(), const CString& a7 = CString());

// An upper-case copy with simple Unicode case mapping (umlauts included).
CString MakeUpperCopy(const CString& strText);
