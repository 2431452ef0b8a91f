#pragma once
// The date field: a text in the user's short date form, checked on every
// change, with the weekday and the distance from today (or "Ungültiges
// Datum") in the tip; Up and Down and the mouse wheel step the day, month or
// year under the caret, Space enters today, and leaving the field rewrites the
// date in its short form. An empty field holds no date and stays empty.
// The rules themselves are in DateEditRules.h.
#include "framework/ui/DateEditRules.h"
#include "framework/ui/EditBase.h"

class CDateEdit : public CNotifyChangeEdit {
 public:
  CDateEdit() = default;

  // Records the selection of an invalid text, updates the tip; FALSE when the
  // text reads as no date.
  BOOL ValidateText(const CString& strText) override;
  // The tip the text calls for (weekday and distance, or the error), or the
  // required-field text for a required empty field.
  CString GetErrorText() override;
  // The date the field shows; null for an empty field.
  COleDateTime GetDate() const;

  // Which part of the date each character of the shown text belongs to.
  CString GetDateEditPattern(const COleDateTime& date) const;
  // Up (VK_UP) steps the part at the caret back, Down forward.
  void StepDatePart(int nKeyCode);
  // The wheel: a distance below 1 steps forward, like Down.
  void StepDatePartByWheel(int nWheelRotation, int nCaret);

 protected:
  void ReformatText() override;
  void OnKeyDown(wxKeyEvent& event) override;
  void OnWindowCreated(bool bCreatedByCode) override;

 private:
  void OnMouseWheel(wxMouseEvent& event);
  void StepAt(int nStep, long nSelStart, long nSelEnd);
};
