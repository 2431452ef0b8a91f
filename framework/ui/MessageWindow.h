#pragma once
// The small message window "Fehlermeldung" that tells the user about a
// rejected input without stopping the work for long: it shows the time and
// the message, counts down in its title bar and closes itself with OK unless
// the user closes it first.
#include <atomic>
#include <memory>

#include <wx/timer.h>

#include "framework/ui/Layout.h"
#include "framework/ui/TDialogEx.h"
#include "platform/mfc/Object.h"
#include "resources/ResourceIds.h"  // IDD_FEHLERFENSTER

class CFehlerFenster : public CObject {
 public:
  virtual BOOL GetAutoClose() const { return m_bAutoClose; }
  virtual void SetAutoClose(BOOL b) { m_bAutoClose = b; }
  virtual int GetCountdown() const { return m_nCountdown; }
  virtual void SetCountdown(int n) { m_nCountdown = n; }
  virtual CString GetCaptionText() const { return m_strCaption; }
  virtual void SetCaptionText(const CString& s) { m_strCaption = s; }
  virtual CString GetTimeStamp() const { return m_strTimeStamp; }
  virtual void SetTimeStamp(const CString& s) { m_strTimeStamp = s; }
  virtual CString GetMessageText() const { return m_strMessage; }
  virtual void SetMessageText(const CString& s) { m_strMessage = s; }

 private:
  BOOL m_bAutoClose = 0;
  int m_nCountdown = 0;
  CString m_strCaption;
  CString m_strTimeStamp;
  CString m_strMessage;
};

class CFehlerFenster_Dialog : public CTDialogEx {
 public:
  explicit CFehlerFenster_Dialog(CFehlerFenster* pRecord = nullptr);
  ~CFehlerFenster_Dialog() override;

  virtual CString GetTimeText() const { return m_strTime; }
  virtual void SetTimeText(const CString& s) { m_strTime = s; }
  virtual CString GetDescriptionText() const { return m_strDescription; }
  virtual void SetDescriptionText(const CString& s) { m_strDescription = s; }
  virtual int GetUserValue() const { return m_nUserValue; }
  virtual void SetUserValue(int n) { m_nUserValue = n; }
  virtual CFehlerFenster* GetRecord() const { return m_pRecord; }
  virtual void SetRecord(CFehlerFenster* p) { m_pRecord = p; }

  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnCreated() override;
  BOOL OnCommand(UINT nID, LPARAM lParam) override;
  void OnSize(int cx, int cy) override;
  // One tick of the countdown (timer 1).
  void OnTimerTick();
  CVerticalLayout& GetRootLayout() { return m_rootLayout; }

 private:
  CString m_strTime;
  CString m_strDescription;
  int m_nUserValue = 0;
  CFehlerFenster* m_pRecord;
  CVerticalLayout m_rootLayout;
  int m_nSizeCount = 0;
  BOOL m_bInitialised = FALSE;
  wxTimer m_timer;
  // Cleared when the object goes; its window may outlive it a little.
  std::shared_ptr<bool> m_pKeysAlive = std::make_shared<bool>(true);
};

// Shows the window for the record; FALSE unless it ended with OK, after
// which the edited time and message are copied back into the record.
BOOL ShowMessageDialog(CFehlerFenster* pRecord);
// Shows a message (auto-closing) or, with an empty text, the caption as a
// message that stays until the user closes it. Always TRUE.
BOOL ShowMessageWindow(const CString& strText, const CString& strCaption);
// Makes the text fields show their over-length message in this window.
void InstallMessageWindowForEdits();
