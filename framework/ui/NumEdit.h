#pragma once
// Number fields: every typed or pasted input is checked against the text it
// would make (NumEditRules.h), so the field holds a number that is in range
// or can still get there as it is typed; when the field is left the number
// is shown with its decimals and the user's decimal separator; the error tip
// names the range.
#include "framework/ui/EditBase.h"
#include "framework/ui/NumEditRules.h"

// The base of the number fields: numeric, its text colour left to the field.
class CBaseNumEdit : public CNotifyChangeEdit {
 public:
  BOOL IsNumeric() const override { return TRUE; }
  COLORREF GetNormalTextColor() const override = 0;
};

class CNumEdit : public CBaseNumEdit {
 public:
  CNumEdit() = default;

  // Kept for the owner; the field does not read it.
  virtual int GetNumberStyle() const { return m_nNumberStyle; }
  virtual void SetNumberStyle(int nStyle) { m_nNumberStyle = nStyle; }
  virtual int GetDecimals() const { return m_nDecimals; }
  virtual void SetDecimals(int nDecimals) { m_nDecimals = nDecimals; }
  virtual double GetMaximum() const { return m_dMaximum; }
  virtual void SetMaximum(double dMaximum) { m_dMaximum = dMaximum; }
  virtual double GetMinimum() const { return m_dMinimum; }
  virtual void SetMinimum(double dMinimum) { m_dMinimum = dMinimum; }

  // The number the text reads as (',' or '.' as separator). (GetValue is
  // the toolkit's text.)
  double GetNumberValue() const;

  CString FormatText(const CString& strText) override;
  void ReformatText() override;
  CString GetErrorText() override;
  // Red while the number is outside the range; for the owner to use.
  COLORREF GetNormalTextColor() const override;
  BOOL IsEmptyRequired() const override;

 protected:
  // A number field made by code is right-aligned.
  long GetCreateStyle() const override { return wxTE_RIGHT; }
  BOOL AcceptTypedChar(wxKeyEvent& event) override;
  BOOL HandlePaste() override;

 private:
  // Tells the user why an input was refused; FALSE when it was.
  BOOL CheckInput(const CString& strCandidate);
  CString Separator() const;

  int m_nNumberStyle = 0;
  int m_nDecimals = kNumEditDefaultDecimals;
  double m_dMaximum = kNumEditDefaultMaximum;
  double m_dMinimum = kNumEditDefaultMinimum;
};
