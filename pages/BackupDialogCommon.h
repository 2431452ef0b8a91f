#pragma once
// What the backup dialogs (default options, preview of changes, excludes
// picker, new-backup wizard, backups as text) share: the in-memory dialog
// template they are built from, the readers of control texts, the join of
// pattern lists, the tooltip set-up and the dialog base they derive from.
//
// Writing a backup dialog on CBackupDialogBase:
//
//   class CMyDlg : public CBackupDialogBase {
//    public:
//     explicit CMyDlg(CWnd* pParent) : CBackupDialogBase(pParent) {
//       // Title, size in dialog units, extra style bits (kDlgStyleThickFrame
//       // for a resizable dialog, kDlgStyleMaximizeBox for a maximise box).
//       InitTemplate(GetLangText(L"Mein Dialog", L"My dialog"), 330, 255, 0);
//     }
//     BOOL OnInitDialog() override {
//       CBackupDialogBase::OnInitDialog();   // background #F5F6F8
//       const CRect rc = GetClientRect();    // pixels of the real window
//       AddLabel(8120, GetLangText(L"Name:", L"Name:"), CRect(Px(20), Px(92), rc.right - Px(20), Px(112)));
//       m_pName = AddEdit(8201, CRect(Px(20), Px(112), rc.right - Px(20), Px(136)));
//       AddButton(IDOK, GetLangText(L"Weiter", L"Next"), CRect(...), true);   // true: the default button
//       return TRUE;
//     }
//     void OnOK() override { ...; EndDialog(IDOK); }         // IDOK button, Enter on it
//     BOOL OnCommand(UINT nID, LPARAM l) override;           // any other button, by design id
//     void OnSelChange(UINT nID) override;                   // a drop-down list's choice changed
//     void OnCheckClicked(UINT nID) override;                // a check box was clicked
//     void OnSize(int cx, int cy) override;                  // resizable dialogs lay out here
//   };
//
//   CMyDlg dlg(pParentWnd);
//   if (dlg.DoModal() == IDOK) ...;   // IDOK or IDCANCEL (Cancel, Escape, close box)
//
// DoModal comes from CTDialogEx: the window is made from the template (its
// title, its size converted from dialog units with the template's font, its
// style), OnInitDialog creates the controls, only the main window is disabled
// and the dialog runs a loop of its own until it ends. Controls are found by
// their design id with GetDlgItem (CWnd) or Ctrl<T>(nID). Every length the
// backup dialogs give in pixels is for 96 DPI and goes through Px(), which
// scales it to the dialog's DPI; the control helpers take rectangles in
// pixels of the dialog's client area (already scaled). Text controls keep at
// least the height the toolkit needs to show their text whole.
//
// Tests answer the folder picker with SetFolderPickerHook and a modal dialog
// from a timer (see tests/gui/BackupWizardTest.cpp).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/ui/TDialogEx.h"
#include "platform/mfc/CString.h"
#include "platform/mfc/Geometry.h"

class wxButton;
class wxCheckBox;
class wxChoice;
class wxStaticText;
class wxTextCtrl;
class wxTimer;
class wxWindow;

// ------------------------------------------------------------ the template

// Style bits of the template, as the window system defines them.
inline constexpr std::uint32_t kDlgBaseStyle = 0x80C800C0;  // popup, caption, system menu, modal frame, set font
inline constexpr std::uint32_t kDlgStyleThickFrame = 0x00040000;
inline constexpr std::uint32_t kDlgStyleMaximizeBox = 0x00010000;
inline constexpr std::uint16_t kDlgTemplatePointSize = 9;
inline constexpr const wchar_t* kDlgTemplateFace = L"Segoe UI";

// Lays a dialog template without items into buffer (its earlier contents
// discarded): style (extra OR the base style), extended style 0, no items,
// position 0/0, the size in dialog units, no menu, the predefined class,
// the title in UTF-16 with its terminating zero at byte 22, the point size 9
// behind it and "Segoe UI" behind that; 2 x (n + 1) + 58 bytes for a title
// of n UTF-16 units, zero-filled, so 16 zero bytes end it. All numbers are
// little-endian. Returns the start of the buffer, which must outlive the
// dialog that uses it.
const std::uint8_t* BuildDialogTemplate(std::vector<std::uint8_t>& buffer, const wchar_t* pszTitle, std::uint16_t cx,
                                        std::uint16_t cy, std::uint32_t extraStyle);

// What a template built above says, read back from its bytes.
struct DialogTemplateInfo {
  std::uint32_t style = 0;
  std::uint16_t cx = 0;
  std::uint16_t cy = 0;
  std::wstring title;
  std::uint16_t pointSize = 0;
  std::wstring face;
};
// FALSE when the buffer is too short or not terminated where it must be.
BOOL ReadDialogTemplate(const std::vector<std::uint8_t>& buffer, DialogTemplateInfo& info);

// ------------------------------------------------------- reading control texts

// The text with white space (blanks, tabs, line breaks and the like) removed
// at the end, then at the start.
CString TrimEditText(const CString& text);
// Empty trimmed text gives nDefault; otherwise its leading decimal integer
// with an optional sign ("12 Tage" gives 12), 0 when it does not begin with
// one. A value beyond the int range is limited to it.
int ParseEditInt(const CString& text, int nDefault);
// The trimmed text as an unsigned decimal number; empty text or text that
// does not begin with a digit gives 0; beyond 64 bits the largest value.
std::uint64_t ParseEditLong(const CString& text);

// The same on a control's text (an edit's value, another control's label);
// a null control reads as empty text.
CString GetControlText(const wxWindow* pCtrl);
int GetEditInt(const wxWindow* pCtrl, int nDefault);
std::uint64_t GetEditLong(const wxWindow* pCtrl);
CString GetEditText(const wxWindow* pCtrl);

// A time of day as the backup dialogs take it: the trimmed text is a
// number, one separator (':' or '.') and a number, nothing else; the hour
// 0 to 23, the minute 0 to 59 ("7.30", "07:05" and "7:5" are accepted;
// "24:00", "12:60", "12-30", "7h30", "12" and "" are not). TRUE and the
// minute of the day in nMinuteOfDay when it is valid.
BOOL ParseTimeOfDay(const CString& text, int& nMinuteOfDay);
// "%02d:%02d" of a minute of the day (the hour taken modulo 24).
CString FormatTimeOfDay(int nMinuteOfDay);

// The patterns in order, separated by "; ". A pattern holding a blank, a tab,
// a line break or ';' is written in double quotes, so that the pattern parser
// reads it back as one pattern; the others are written as they are. A '"'
// inside a pattern cannot be written and is left out. Empty patterns are
// left out; an empty list gives an empty text.
CString JoinPatterns(const std::vector<std::wstring>& patterns);

// ------------------------------------------------------------------ tooltips

// The tooltips of one dialog over the toolkit's tooltips: each tool is the
// control's own tip, wrapped to the maximum width in the control's font.
class CToolTipCtrl {
 public:
  BOOL IsCreated() const { return m_pParent != nullptr; }
  wxWindow* GetParentWindow() const { return m_pParent; }
  int GetMaxTipWidth() const { return m_nMaxWidth; }
  // Sets the control's tip (a null control is left out); FALSE when the
  // tooltips were not set up.
  BOOL AddTool(wxWindow* pCtrl, const CString& strText);
  // The tip as AddTool gives it to the control: lines broken at blanks so
  // that none is wider than the maximum width in the control's font.
  CString WrapTip(wxWindow* pCtrl, const CString& strText) const;

 private:
  friend void SetupToolTips(CToolTipCtrl& tips, wxWindow* pParent, int nMaxWidth);
  wxWindow* m_pParent = nullptr;
  int m_nMaxWidth = 0;
};

// Tips show after 400 ms, also while the dialog is inactive, and stay 20 s;
// they are switched on. nMaxWidth is in pixels (callers pass Px(380)).
void SetupToolTips(CToolTipCtrl& tips, wxWindow* pParent, int nMaxWidth);
inline constexpr long kToolTipInitialMs = 400;
inline constexpr long kToolTipAutoPopMs = 20000;

// -------------------------------------------------------------- folder picker

// Asks for an existing folder with the toolkit's folder dialog, opened in the
// folder strPath names when it exists, else in the home folder; TRUE and the
// folder in strPath when the user chose one.
BOOL PickFolder(wxWindow* pParent, CString& strPath);
// Tests answer the picker: while a hook is set it is called instead of the
// dialog, with the path to fill; its result is the picker's. An empty
// function removes the hook.
void SetFolderPickerHook(std::function<BOOL(CString& strPath)> hook);

// --------------------------------------------------------------- dialog base

// The background of every backup dialog.
inline constexpr std::uint8_t kBackupDialogBackground[3] = {0xF5, 0xF6, 0xF8};

class CBackupDialogBase : public CTDialogEx {
  DECLARE_DYNAMIC(CBackupDialogBase)

 public:
  explicit CBackupDialogBase(CWnd* pParent = nullptr);
  ~CBackupDialogBase() override;

  // Sets the background; derived dialogs call it first, then create their
  // controls. TRUE.
  BOOL OnInitDialog() override;
  // The controls are made and the dialog has its least size: it opens
  // centred on the main window, inside the work area of that window's display.
  void OnCreated() override;

  const std::vector<std::uint8_t>& GetTemplateBuffer() const { return m_template; }
  // A length given for 96 DPI at the dialog's DPI (96 before the window exists).
  int Px(int nLength) const;
  // The control with this design id as the toolkit class asked for; null
  // when there is none or it is of another class.
  template <class T>
  T* Ctrl(UINT nID) const {
    return dynamic_cast<T*>(FindControl(nID));
  }
  wxWindow* FindControl(UINT nID) const;

 protected:
  // Builds the template (see BuildDialogTemplate); call it in the constructor.
  void InitTemplate(const CString& strTitle, std::uint16_t cx, std::uint16_t cy, std::uint32_t extraStyle);
  wxDialog* CreateDialogWindow() override;

  // Controls in client pixels. nStyle takes ResStyle bits (resources/
  // ResourceTemplates.h): SS_CENTERIMAGE centres a label's text vertically
  // in its rectangle; ES_MULTILINE, ES_READONLY, ES_NUMBER (digits only),
  // ES_WANTRETURN, WS_VSCROLL and WS_HSCROLL shape an edit. A label wraps its
  // text at its width.
  wxStaticText* AddLabel(UINT nID, const CString& strText, const CRect& rc, std::uint32_t nStyle = 0);
  wxTextCtrl* AddEdit(UINT nID, const CRect& rc, std::uint32_t nStyle = 0);
  wxButton* AddButton(UINT nID, const CString& strText, const CRect& rc, bool bDefault = false);
  wxCheckBox* AddCheckBox(UINT nID, const CString& strText, const CRect& rc);
  // A drop-down list; rc's bottom is the opened list's extent, the closed
  // box keeps the toolkit's height.
  wxChoice* AddDropList(UINT nID, const CRect& rc);

  // Notifications by design id.
  virtual void OnSelChange(UINT /*nID*/) {}
  virtual void OnCheckClicked(UINT /*nID*/) {}

 private:
  std::vector<std::uint8_t> m_template;
  std::unique_ptr<wxTimer> m_pFitTimer;
  // Events that reach the window after the object went are dropped.
  std::shared_ptr<bool> m_pAlive = std::make_shared<bool>(true);
};

// The tallest client area a dialog at nDpi can have and still lie whole on
// the screen it is on (its title bar and a little air taken off).
int GetDialogClientHeightLimit(wxWindow* pDlg, UINT nDpi);
// Sets the client height of a dialog (width kept, position kept).
void SetDialogClientHeight(wxWindow* pDlg, int nHeight);
