#pragma once
// The program's text fields, as toolkit text controls:
//
// - CEditEx: a text control with optional colours of its own and an optional
//   context menu from the menu resources.
// - CNotifyChangeEdit: follows every change the user makes (typing,
//   deleting, pasting, cutting, dropping) and reports it: TextChangedSignal
//   with the old and the new text, the command TANNFELDMODIFIED posted to
//   its parent window only (KV_EVT_TANNFELD, TannfeldEvent.h), and
//   TextChangedHook. It validates the text, colours a required empty field,
//   keeps the text within its maximum length (a beep and one message per
//   burst, through the handler set with SetEditLimitMessageHandler), reports
//   Enter, Ctrl+Enter and Down through signals, offers the keypad's plus key
//   as the command TANNFELDPLUSPRESSED and shows the current error text in a
//   tip beside the field.
// - CInfoTip: that tip.
//
// Texts that code puts into a field (SetValue, ChangeValue, SetLabel, the
// data exchange) are not user changes: they are neither reported nor
// validated; SetTextNotify emits TextChangedSignal only.
//
// A field is a toolkit window: it is created on the heap and destroyed with
// its parent (or as a member of its parent's window class). Everything runs
// on the user-interface thread.
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <functional>
#include <memory>

#include "framework/model/Signals.h"
#include "framework/ui/EditRules.h"
#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"

class wxPopupWindow;
class CInfoTip;
class CNotifyChangeEdit;

// The payload of TextChangedSignal: the text before and after the change.
template <class T>
class NewValue : public CSignalParameter {
 public:
  NewValue(const T& oldValue, const T& newValue) : m_oldValue(oldValue), m_newValue(newValue) {}
  const T& GetOldValue() const { return m_oldValue; }
  const T& GetNewValue() const { return m_newValue; }

  T m_oldValue;
  T m_newValue;
};

// Shows the over-length message (text, caption; the caption is empty). The
// message window installs itself here; without a handler only the beep
// sounds.
using EditLimitMessageHandler = std::function<void(const CString& strText, const CString& strCaption)>;
void SetEditLimitMessageHandler(EditLimitMessageHandler handler);

class CEditEx : public wxTextCtrl {
 public:
  CEditEx() = default;
  ~CEditEx() override = default;

  // Creates the control with a design id (WxIdFromDesign) at the toolkit's
  // default size unless one is given.
  virtual bool Create(wxWindow* pParent, UINT nID, const wxPoint& pos = wxDefaultPosition,
                      const wxSize& size = wxDefaultSize, long nStyle = 0);
  // Takes the place of the text control with this design id below pParent (a
  // control that a dialog template built): same parent, id, position, size,
  // styles, text, font, tab position, sizer slot and state; the old control
  // is destroyed. FALSE when there is no such text control or this control
  // has a window already.
  BOOL SubclassDlgItem(UINT nID, wxWindow* pParent);

  // Colours the owner chose; until it does, the toolkit's (and the theme's)
  // colours apply.
  void SetEditColors(COLORREF clrBack, COLORREF clrText);
  COLORREF GetEditBackColor() const { return m_clrBack; }
  COLORREF GetEditTextColor() const { return m_clrText; }
  // Applies the colours again (after the owner changed them).
  virtual void UpdateBackgroundBrush();

  // A menu resource whose first popup replaces the standard edit menu; its
  // command goes to this control as a design command (KV_EVT_TANNFELD). 0:
  // the standard menu. Only the low 16 bits count.
  void SetContextMenuId(UINT nID) { m_nContextMenuId = nID; }
  UINT GetContextMenuId() const { return m_nContextMenuId; }

  // A text control's label is its text (so CWnd::SetWindowText reaches it).
  void SetLabel(const wxString& label) override { ChangeValue(label); }
  wxString GetLabel() const override { return GetValue(); }

 protected:
  // The style this class adds when it creates its window (not when it takes a
  // template control's place).
  virtual long GetCreateStyle() const { return 0; }
  // Called once the window exists, created or taken over.
  virtual void OnWindowCreated(bool bCreatedByCode);

  BOOL m_bOwnColors = FALSE;
  COLORREF m_clrBack = RGB(255, 255, 255);
  COLORREF m_clrText = RGB(0, 0, 0);

 private:
  void OnContextMenu(wxContextMenuEvent& event);
  UINT m_nContextMenuId = 0;
};

class CNotifyChangeEdit : public CEditEx {
 public:
  CNotifyChangeEdit();
  ~CNotifyChangeEdit() override;

  virtual CString GetCommittedText() const { return m_strCommittedText; }
  virtual void SetCommittedText(const CString& strText) { m_strCommittedText = strText; }
  // Called after each change the user made, before it is reported.
  virtual void OnCharProcessed() {}
  // The text in its display form (unchanged here).
  virtual CString FormatText(const CString& strText) { return strText; }
  virtual BOOL IsNumeric() const { return FALSE; }
  // Shows the text when it differs from the shown one and emits
  // TextChangedSignal; posts nothing, calls no hook, does not validate.
  virtual void SetTextNotify(const CString& strText);
  // Reformats the shown text when the field is left (nothing here).
  virtual void ReformatText() {}

  virtual int GetPlusCommand() const { return m_nPlusCommand; }
  virtual void SetPlusCommand(int nPlusCommand) { m_nPlusCommand = nPlusCommand; }
  virtual int GetFocusFlag() const { return m_nFocusFlag; }
  virtual void SetFocusFlag(int nFocusFlag) { m_nFocusFlag = nFocusFlag; }
  virtual BOOL IsTextValid() const { return m_bTextValid; }
  virtual void SetTextValid(BOOL bValid) { m_bTextValid = bValid; }
  virtual int GetUserFlag() const { return m_nUserFlag; }
  virtual void SetUserFlag(int nUserFlag) { m_nUserFlag = nUserFlag; }
  virtual COLORREF GetBackColor() const { return m_clrBack; }
  virtual void SetBackColor(COLORREF clr);
  virtual COLORREF GetTextColor() const { return m_clrText; }
  virtual void SetTextColor(COLORREF clr);
  virtual int GetSelStart() const { return m_nSelStart; }
  virtual void SetSelStart(int nStart) { m_nSelStart = nStart; }
  virtual BOOL IsRequired() const { return m_bRequired; }
  virtual void SetRequired(BOOL bRequired);
  virtual int GetSelEnd() const { return m_nSelEnd; }
  virtual void SetSelEnd(int nEnd) { m_nSelEnd = nEnd; }
  // Characters the field holds at most; negative: no limit.
  virtual int GetMaxLength() const { return m_nMaxLength; }
  // (Hides the toolkit's own limit, which this field does not use.)
  virtual void SetMaxLength(int nMaxLength) { m_nMaxLength = nMaxLength; }
  // Where the caret goes when the field gains the focus; negative: where the
  // toolkit puts it.
  virtual int GetCaretPos() const { return m_nCaretPos; }
  virtual void SetCaretPos(int nPos) { m_nCaretPos = nPos; }
  // The fill the field's background asks for (see EditRules.h).
  virtual COLORREF GetBackgroundColor() const;
  // "Eingabe erforderlich" for a required, empty field; else empty.
  virtual CString GetErrorText();
  virtual COLORREF GetNormalTextColor() const;
  virtual BOOL IsEmptyRequired() const;
  virtual BOOL ValidateText(const CString& strText);

  // A read-only or disabled field changes its look.
  void SetEditable(bool bEditable) override;
  bool Enable(bool bEnable = true) override;

  // Shows, refreshes or (for an empty text) removes the error tip.
  void UpdateErrorTip(const CString& strErrorText);
  // Reports a change (signal, command to the parent, hook, error tip) unless
  // both texts are equal.
  void HandleTextChange(const CString& strNewText, const CString& strOldText);
  // Cuts a text over the maximum length back (keeping the text the field held
  // before the change whole), beeps and opens the length message unless one
  // is open or was opened for this burst.
  void EnforceMaxLength(const CString& strText);
  CString GetText() const;
  // The tip window, for tests; null while no tip is shown.
  wxWindow* GetTipWindow() const;
  CString GetTipText() const;

  std::function<void(const CString& strOld, const CString& strNew)> TextChangedHook;
  CSignal CtrlReturnSignal;
  CSignal DownKeySignal;
  CSignal ReturnSignal;
  std::function<void(const CString& strText)> ReturnHook;
  std::function<void(const CString& strText)> PlusHook;
  CSignal TextChangedSignal;

 protected:
  void OnWindowCreated(bool bCreatedByCode) override;
  void DoSetValue(const wxString& value, int flags) override;
  // A typed character before the toolkit applies it: FALSE drops it.
  virtual BOOL AcceptTypedChar(wxKeyEvent& event);
  // A paste (keyboard or menu): TRUE when handled here; else the toolkit
  // pastes and the change is followed like any other.
  virtual BOOL HandlePaste() { return FALSE; }
  // Key presses; derived fields take keys here and pass the others on.
  virtual void OnKeyDown(wxKeyEvent& event);
  // Re-applies the fill and redraws.
  void RefreshLook();

 private:
  friend class CInfoTip;
  void OnChar(wxKeyEvent& event);
  void OnText(wxCommandEvent& event);
  void OnPaste(wxClipboardTextEvent& event);
  void OnSetFocus(wxFocusEvent& event);
  void OnKillFocus(wxFocusEvent& event);
  void OnUserChange();

  CString m_strCommittedText;
  int m_nPlusCommand = 0;
  int m_nFocusFlag = 1;
  BOOL m_bTextValid = FALSE;
  int m_nUserFlag = 0;
  int m_nSelStart = 0;
  BOOL m_bRequired = FALSE;
  int m_nSelEnd = 0;
  int m_nMaxLength = kDefaultEditMaxLength;
  int m_nCaretPos = -1;

  // The text as last seen (the old text of the next change), and the last
  // text within the maximum length (what a cut keeps).
  CString m_strShown;
  CString m_strWithinLimit;
  int m_nSettingByCode = 0;
  BOOL m_bCutPending = FALSE;
  int m_nKeyDown = 0;
  EditFill m_fill = EditFill::Normal;
  BOOL m_bFillApplied = FALSE;
  std::unique_ptr<CInfoTip> m_pTip;
};

// The error tip: a borderless pop-up in the tool-tip colours above (or below)
// its edit.
class CInfoTip {
 public:
  CInfoTip() = default;
  ~CInfoTip();
  CInfoTip(const CInfoTip&) = delete;
  CInfoTip& operator=(const CInfoTip&) = delete;

  virtual CString GetTipText() const { return m_strTipText; }
  virtual void SetTipText(const CString& strText) { m_strTipText = strText; }
  // FALSE when the edit is null or has no window, or the tip cannot be made.
  BOOL ShowTip(CNotifyChangeEdit* pEdit, const CString& strText);
  void DestroyWindow();
  wxWindow* GetWindow() const;

 private:
  CString m_strTipText;
  wxWeakRef<wxPopupWindow> m_pWindow;
};
