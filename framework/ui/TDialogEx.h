#pragma once
// The base of the program's dialog boxes (the options dialog, the about box,
// the message window). DoModal creates the window, lets the derived class
// fill it, sizes and shows it, disables only the main window and runs a loop
// of its own until the dialog is hidden: every other window keeps receiving
// its events, timers included. The window lives until the object goes.
//
// Command 9999 (IDC_RELAYOUT) makes the dialog lay itself out again: it posts
// two size events, which the dialog answers from its client rectangle.
#include <functional>
#include <memory>

#include "framework/model/UiInterfaces.h"
#include "framework/ui/DataExchange.h"
#include "framework/ui/Wnd.h"
#include "platform/mfc/CString.h"
#include "platform/mfc/Object.h"
#include "resources/ResourceIds.h"

class wxDialog;
class wxWindow;
class wxEventLoopBase;

inline constexpr UINT IDC_RELAYOUT = 9999;

// Called with every dialog's window once it is filled, before it shows:
// the program's look colours it (an empty function removes the hook).
using DialogLookHook = std::function<void(wxWindow* pDialog)>;
void SetDialogLookHook(DialogLookHook hook);
// Colours a dialog that is shown without DoModal (a progress window) as
// DoModal colours the program's dialogs: the base colours, then the look.
void StyleModelessDialog(wxWindow* pDialog);

// Opens the help at a topic page; the shell supplies it, so that F1 works in
// the dialogs, which the main window's accelerators do not reach.
using DialogHelpHook = std::function<void(const CString& strTopic)>;
void SetDialogHelpHook(DialogHelpHook hook);
// F1 in a dialog: the help at the dialog's own topic, or at the topic of the
// page behind it when the dialog has none. Nothing without a hook.
void OpenDialogHelp(const CString& strTopic);
// Lets F1 in a window that is no CTDialogEx (a progress window) open the
// topic as OpenDialogHelp does.
void BindDialogHelpKey(wxWindow* pWindow, const CString& strTopic);

class CTDialogEx : public CObject, public CWnd {
  DECLARE_DYNAMIC(CTDialogEx)

 public:
  CTDialogEx(UINT nIDTemplate, CWnd* pParent = nullptr);
  ~CTDialogEx() override;

  // Remembers the template and the parent; no window comes into being here.
  virtual BOOL Create(UINT nIDTemplate, CWnd* pParent = nullptr);
  // -1 when the window cannot be created; otherwise 1 after OK, 2 after
  // Cancel, 0 when the window was hidden in another way.
  virtual INT_PTR DoModal();
  // OK: result 1, data exchange with validation, then the dialog ends.
  virtual void OnOK();
  // Cancel: result 2, the dialog ends.
  virtual void OnCancel();
  // Called right after the window exists and OnInitDialog ran, before it is
  // sized and shown.
  virtual void OnCreated() {}
  // The controls exist; TRUE.
  virtual BOOL OnInitDialog() { return TRUE; }
  virtual void DoDataExchange(CDataExchange* /*pDX*/) {}
  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
  // A design command; TRUE when handled. 9999 posts two size events.
  virtual BOOL OnCommand(UINT nID, LPARAM lParam);
  // The size changed (also called once with the client size before the
  // dialog is shown); the relayout command's events carry 0 x 0, so a dialog
  // takes its size from its client rectangle.
  virtual void OnSize(int /*cx*/, int /*cy*/) {}
  // Ends the dialog with the result: hides it, the loop ends.
  void EndDialog(int nResult);

  UINT GetTemplateId() const { return m_nIDTemplate; }
  // The help page F1 opens in the dialog; empty: the page behind it.
  const CString& GetHelpTopic() const { return m_strHelpTopic; }
  void SetHelpTopic(const CString& strTopic) { m_strHelpTopic = strTopic; }
  CWnd* GetParentWnd() const { return m_pParentWnd; }
  int GetResult() const { return m_nResult; }
  wxDialog* GetDialog() const;
  // Size events received so far (tests).
  int GetSizeEventCount() const { return m_nSizeEvents; }

 protected:
  // Creates the window and its controls (from the template of the active
  // language); null when that is not possible.
  virtual wxDialog* CreateDialogWindow();

 private:
  void BindEvents(wxDialog* pDlg);

  CWnd* m_pParentWnd;
  UINT m_nIDTemplate;
  CString m_strHelpTopic;
  int m_nResult = 0;
  BOOL m_bFrameStyled = FALSE;
  int m_nSizeEvents = 0;
  wxEventLoopBase* m_pLoop = nullptr;
  std::shared_ptr<bool> m_pAlive = std::make_shared<bool>(true);
};

// The system's message font and the program's control font (the message
// font scaled by the control-font zoom, made once per process).
class wxFont;
wxFont GetMessageFont();
const wxFont& GetControlFont();
// Gives the parent's control that font and redraws it; nothing for a
// missing parent or control.
void SetControlFont(CWnd* pParent, UINT nID);

// The date-edit and memo exchanges of the forms are in EditExchange.h.
