#pragma once
// Data exchange of the text and date fields with the values of a form.
#include "framework/ui/DataExchange.h"
#include "platform/mfc/CString.h"
#include "platform/mfc/DateTime.h"

// The entry form's date field.
inline constexpr UINT kDateEditControlId = 1248;

// A text field and a value. Loading shows the value, also in a field that
// still shows an older text, so that the next saving cannot write that older
// text back over a newer value; saving takes the field's text.
void ExchangeMemoText(CDataExchange* pDX, UINT nIDC, CString& value);

// A date field and a date. Loading: a valid date in the short form, any
// other as an empty field. Saving: the field's text read as a date with its
// status; an empty field leaves a missing date (null or invalid) as it is
// and makes a valid one invalid; a text of the same day keeps the stored
// time of day. Without the control nothing happens.
void ExchangeDateEdit(CDataExchange* pDX, COleDateTime& date, UINT nIDC = kDateEditControlId);
