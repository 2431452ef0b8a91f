#pragma once
// The start page ("Overview & Start"): whether automatic backup is on, a
// summary of all backups, a line that explains the engine's state, the job
// cards, and the buttons that switch automatic backup, pause and resume the
// engine, start every backup, drop tripped deletion guards and create a new
// backup. The engine sends the page nothing: every 500 ms, and at once after
// a command, the page copies the engine's records and hands them to the
// cards.

#include "pages/KvBaseView.h"
#include "pages/MemberTimer.h"
#include "pages/PageLayout.h"
#include "pages/StartCardsWnd.h"

class wxButton;
class wxCommandEvent;
class wxStaticText;

inline constexpr UINT IDC_KV_AUTO_BACKUP = 7601;
inline constexpr UINT IDC_KV_PAUSE = 7602;
inline constexpr UINT IDC_KV_RUN_ALL = 7603;
inline constexpr UINT IDC_KV_SKIP_DELETIONS = 7604;
inline constexpr UINT IDC_KV_NEW_BACKUP = 7605;
inline constexpr UINT IDC_KV_SUMMARY = 7606;
inline constexpr UINT IDC_KV_HINT = 8399;
inline constexpr int kStartPollTimerId = 1;
inline constexpr int kStartPollMs = 500;

class CKvStartView : public CKvBaseView {
  DECLARE_DYNCREATE(CKvStartView)

 public:
  CKvStartView();
  ~CKvStartView() override;

  // The poll step: the engine's state, records and rates to the summary,
  // the buttons and the cards.
  void UpdateStatus();
  // The definitions page, with a backup to select (-1: none) or a new one.
  void ShowDefinitionPage(int nIndex, bool bCreate);
  // The same after the current event handler has returned, so that a click
  // inside this page never destroys the page under its own handler.
  void RequestDefinitionPage(int nIndex, bool bCreate);

  // A command of the page's buttons; TRUE when it is one.
  BOOL OnPageCommand(UINT nID);

  CKvStartCardsWnd& GetCards() { return m_wndCards; }
  wxButton* GetButton(UINT nID) const;
  wxStaticText* GetSummaryControl() const { return m_pSummary; }
  wxStaticText* GetHintControl() const { return m_pHint; }
  // The texts the two lines say (their controls hold them wrapped).
  const CString& GetSummaryText() const { return m_strSummary; }
  const CString& GetHintText() const { return m_strHint; }
  BOOL IsPollTimerRunning() const { return m_timer.IsRunning(); }

 protected:
  void CreateControls() override;
  void Refresh() override;
  void Layout(int left, int top, int width, int bottom) override;

 private:
  void OnButton(wxCommandEvent& event);
  void OnAutoBackup();
  void OnPauseResume();
  void OnRunAll();
  void OnSkipDeletions();
  void OnNewBackup();

  wxButton* m_pButtons[kStartButtonCount] = {};
  wxStaticText* m_pSummary = nullptr;
  wxStaticText* m_pHint = nullptr;
  CString m_strSummary;
  CString m_strSummaryRoom;  // the summary's longest form, whose room it keeps
  CString m_strHint;
  CKvStartCardsWnd m_wndCards;
  BOOL m_bUpdating = FALSE;
  CMemberTimer<CKvStartView, &CKvStartView::UpdateStatus> m_timer;
};
