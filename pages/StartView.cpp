#include "pages/StartView.h"

#include "app/ShellGlobals.h"

#include <wx/button.h>
#include <wx/stattext.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <system_error>
#include <vector>

#include "engine/BackupService.h"
#include "framework/model/Ordner.h"
#include "framework/model/ProjektRoot.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/WxText.h"
#include "framework/util/LangText.h"

IMPLEMENT_DYNCREATE(CKvStartView, CKvBaseView)

namespace {

constexpr UINT kButtonIds[kStartButtonCount] = {IDC_KV_AUTO_BACKUP, IDC_KV_PAUSE, IDC_KV_RUN_ALL, IDC_KV_SKIP_DELETIONS,
                                                IDC_KV_NEW_BACKUP};

// The texts of the on/off and pause buttons while the engine is on, paused.
CString ChangedButtonText(int i) {
  return i == 0 ? GetLangText(L"Automatische Sicherung ausschalten", L"Turn off automatic backup")
                : GetLangText(L"Fortsetzen", L"Resume");
}

CString InitialButtonText(int i) {
  switch (i) {
    case 0:
      return GetLangText(L"Automatische Sicherung einschalten", L"Turn on automatic backup");
    case 1:
      return GetLangText(L"Pausieren", L"Pause");
    case 2:
      return GetLangText(L"Alle Sicherungen starten", L"Start all backups");
    case 3:
      return GetLangText(L"L\u00F6schungen nicht ausf\u00FChren", L"Skip deletions");
    default:
      return GetLangText(L"+ Neue Sicherung", L"+ New backup");
  }
}

// True when the text changed: the button then needs another width.
bool SetLabelIfChanged(wxWindow* w, const CString& text) {
  if (!w || w->GetLabel() == ToWx(text)) return false;
  w->SetLabel(ToWx(text));
  w->InvalidateBestSize();
  return true;
}

// A line cut with an ellipsis on a narrow page shows its whole text as the
// tooltip.
// The text wrapped to the width (the words are never cut off); the height
// it then needs.
int WrapToWidth(wxStaticText* w, const CString& text, int nWidth) {
  if (!w) return 0;
  w->SetLabelText(ToWx(text));
  // A little narrower than the control, so that GTK, which measures the text
  // itself, never breaks a line a second time.
  const int nMargin = w->FromDIP(8);
  if (nWidth > nMargin) w->Wrap(nWidth - nMargin);
  // A control that does not resize itself keeps its old best size otherwise.
  w->InvalidateBestSize();
  return w->GetBestSize().y;
}

// The hint line for an engine state.
CString HintText(velm::EngineState state) {
  if (state == velm::EngineState::Stopped)
    return GetLangText(
        L"Die automatische Sicherung ist aus: Zeitpl\u00E4ne und 'Laufend' werden nicht ausgef\u00FChrt. "
        L"Mit 'Sicherung starten' sichern Sie jederzeit von Hand.",
        L"Automatic backup is off: schedules and 'Continuously' do not run. Use 'Start backup' to "
        L"back up manually at any time.");
  if (state == velm::EngineState::Paused)
    return GetLangText(
        L"Die automatische Sicherung ist pausiert. Mit 'Fortsetzen' laufen die Sicherungen wieder "
        L"nach Zeitplan.",
        L"Automatic backup is paused. Use 'Resume' to run backups on schedule again.");
  return GetLangText(L"Die automatische Sicherung ist an: Ihre Sicherungen laufen nach dem eingestellten Zeitplan.",
                     L"Automatic backup is on: your backups run on their configured schedule.");
}

// The summary broken between its parts ("  |  "), never inside one, so that
// a count stays with its name; a part wider than the line on its own wraps
// at its blanks.
int WrapBetweenParts(wxStaticText* w, const CString& text, int nWidth) {
  if (!w) return 0;
  const int nRoom = nWidth - w->FromDIP(8);
  const wchar_t kPartSeparator[] = L"  |  ";
  std::vector<CString> parts;
  for (int start = 0;;) {
    const int at = text.Find(kPartSeparator, start);
    if (at < 0) {
      parts.push_back(text.Mid(start));
      break;
    }
    parts.push_back(text.Mid(start, at - start));
    start = at + static_cast<int>(std::size(kPartSeparator)) - 1;
  }
  const auto width = [&](const CString& t) { return w->GetTextExtent(ToWx(t)).x; };
  CString lines, row;
  bool bPartTooWide = false;
  for (const CString& part : parts) {
    const CString joined = row.IsEmpty() ? part : row + kPartSeparator + part;
    if (row.IsEmpty() || width(joined) <= nRoom) {
      row = joined;
    } else {
      lines += (lines.IsEmpty() ? L"" : L"\n") + row;
      row = part;
    }
    bPartTooWide = bPartTooWide || width(part) > nRoom;
  }
  lines += (lines.IsEmpty() ? L"" : L"\n") + row;
  if (nRoom < 1 || bPartTooWide) return WrapToWidth(w, text, nWidth);
  w->SetLabelText(ToWx(lines));
  w->InvalidateBestSize();
  return w->GetBestSize().y;
}

// The height of the tallest of the texts wrapped to the width by wrap; the
// control then shows the first one.
int TallestWrap(wxStaticText* w, const std::vector<CString>& texts, int nWidth,
                int (*wrap)(wxStaticText*, const CString&, int) = WrapToWidth) {
  int height = 0;
  for (auto it = texts.rbegin(); it != texts.rend(); ++it) height = std::max(height, wrap(w, *it, nWidth));
  return height;
}

void Place(wxWindow* w, const CRect& r) {
  if (w) w->SetSize(r.left, r.top, r.Width(), r.Height());
}

}  // namespace

CKvStartView::CKvStartView() : m_timer(this) { m_wndCards.SetOwner(this); }

CKvStartView::~CKvStartView() {
  m_timer.Stop();
  m_wndCards.SetOwner(nullptr);
}

wxButton* CKvStartView::GetButton(UINT nID) const {
  for (int i = 0; i < kStartButtonCount; ++i)
    if (kButtonIds[i] == nID) return m_pButtons[i];
  return nullptr;
}

void CKvStartView::CreateControls() {
  wxWindow* self = GetSafeHwnd();
  if (!self || m_pSummary) return;
  for (int i = 0; i < kStartButtonCount; ++i) {
    m_pButtons[i] =
        new wxButton(self, WxIdFromDesign(kButtonIds[i]), ToWx(InitialButtonText(i)), wxPoint(0, 0), wxSize(10, 10));
    m_pButtons[i]->SetFont(self->GetFont());
  }
  m_pSummary = new wxStaticText(self, WxIdFromDesign(IDC_KV_SUMMARY), wxString(), wxPoint(0, 0), wxSize(10, 10),
                                wxST_NO_AUTORESIZE);
  m_pHint = new wxStaticText(self, WxIdFromDesign(IDC_KV_HINT), wxString(), wxPoint(0, 0), wxSize(10, 10),
                             wxST_NO_AUTORESIZE);
  m_pSummary->SetFont(self->GetFont());
  m_pHint->SetFont(self->GetFont());
  m_wndCards.Create(self);
  self->Bind(wxEVT_BUTTON, &CKvStartView::OnButton, this);
  // The timer has no owner window: it stops with the page, and a tick after
  // the window went finds no window and does nothing.
  m_timer.Start(kStartPollMs);
}

void CKvStartView::Layout(int left, int top, int width, int bottom) {
  StartPageMetrics metrics;
  for (int i = 0; i < kStartButtonCount; ++i) {
    if (!m_pButtons[i]) continue;
    const wxSize best = m_pButtons[i]->GetBestSize();
    metrics.buttonMinWidth[i] = best.x;
    metrics.buttonMinHeight = std::max(metrics.buttonMinHeight, best.y);
    // The on/off and pause buttons are as wide as the longer of their two
    // texts, so that a click that changes the engine's state does not wrap
    // the row anew and move the cards under the pointer.
    if (i < 2) {
      const int padding = best.x - m_pButtons[i]->GetTextExtent(m_pButtons[i]->GetLabel()).x;
      for (const CString& text : {InitialButtonText(i), ChangedButtonText(i)})
        metrics.buttonMinWidth[i] =
            std::max(metrics.buttonMinWidth[i], padding + m_pButtons[i]->GetTextExtent(ToWx(text)).x);
    }
  }
  if (m_pSummary) metrics.textMinHeight = m_pSummary->GetCharHeight() + 2;
  // GTK's font is wider than the design's: a line that does not fit wraps
  // instead of losing its end. Both lines change with the engine's state and
  // the queue; each takes the room of its longest form, for the same reason.
  metrics.summaryHeight = TallestWrap(m_pSummary, {m_strSummary, m_strSummaryRoom}, width, WrapBetweenParts);
  std::vector<CString> hints{m_strHint};
  if (!m_strHint.IsEmpty()) {
    for (velm::EngineState state : {velm::EngineState::Stopped, velm::EngineState::Running, velm::EngineState::Paused})
      hints.push_back(HintText(state));
  }
  metrics.hintHeight = TallestWrap(m_pHint, hints, width);
  const StartPageLayout l = LayoutStartPage(left, top, width, bottom, GetPageDpi(), metrics);
  for (int i = 0; i < kStartButtonCount; ++i) Place(m_pButtons[i], l.buttons[i]);
  Place(m_pSummary, l.summary);
  Place(m_pHint, l.hint);
  m_wndCards.MoveWindow(l.cards, FALSE);
  m_wndCards.UpdateScrollBar();
}

void CKvStartView::Refresh() {
  if (CProjektRoot* pRoot = GetProjectRoot()) {
    velm::BackupService& service = velm::GetBackupService();
    if (service.GetState() == velm::EngineState::Stopped) service.SetJobs(pRoot->m_Backups, pRoot->m_DefaultOptions);
  }
  UpdateStatus();
}

void CKvStartView::UpdateStatus() {
  // A page whose folder went with the old project is about to be replaced.
  if (!IsPageInitialized() || m_bUpdating || !GetSafeHwnd() || (GetFolder() && !GetLiveFolder())) return;
  m_bUpdating = TRUE;
  velm::BackupService& service = velm::GetBackupService();
  CProjektRoot* pRoot = GetProjectRoot();
  const velm::EngineState state = service.GetState();
  std::vector<velm::PairStatus> status = service.GetStatus();
  const std::int64_t nowMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  service.SampleRates(nowMs, status);
  std::vector<velm::BackupJob> jobs = pRoot ? pRoot->m_Backups : service.GetJobs();
  velm::MirrorOptions defaults = pRoot ? pRoot->m_DefaultOptions : service.GetDefaults();

  const int n = static_cast<int>(jobs.size());
  int enabled = 0, copied = 0, deleted = 0, failed = 0, queued = 0;
  bool guardTripped = false;
  std::vector<float> rates(jobs.size(), 0.0f);
  for (int i = 0; i < n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (jobs[k].pair.enabled) ++enabled;
    rates[k] = service.CurrentRate(k);
    if (k >= status.size()) continue;
    const velm::PairStatus& s = status[k];
    copied += s.copied;
    deleted += s.deleted;
    failed += s.failed;
    if (s.guardTripped) guardTripped = true;
    const bool active = s.activity == velm::PairActivity::Scanning || s.activity == velm::PairActivity::Copying;
    if (state != velm::EngineState::Stopped && !s.disabled && !active && !s.paused && (s.queuePos > 0 || s.pending))
      ++queued;
  }
  m_wndCards.SetContent(std::move(jobs), std::move(defaults), std::move(status), static_cast<int>(state),
                        std::move(rates));
  // A click on a backup's notification asked for its card.
  if (g_nPendingCardJob >= 0) {
    m_wndCards.ScrollToJob(g_nPendingCardJob);
    g_nPendingCardJob = -1;
  }

  CString summary;
  CString summaryRoom;  // the longest the summary reads with these counts
  CString hint;
  if (n == 0) {
    // The empty card below names the state; this line says where to begin.
    summary = GetLangText(L"Legen Sie mit \"+ Neue Sicherung\" Ihre erste Sicherung an.",
                          L"Create your first backup with \"+ New backup\".");
  } else {
    auto format = [&](const CString& word, int nQueued) {
      CString text;
      text.Format(GetLangText(L"Automatische Sicherung: %s  |  Sicherungen: %d (%d aktiv)  |  Kopiert: %d  |  "
                              L"Gel\u00F6scht: %d  |  Fehler: %d",
                              L"Automatic backup: %s  |  Backups: %d (%d active)  |  Copied: %d  |  Deleted: %d  "
                              L"|  Errors: %d")
                      .GetString(),
                  word.GetString(), n, enabled, copied, deleted, failed);
      if (nQueued > 0) {
        CString part;
        part.Format(GetLangText(L"  |  Warteschlange: %d", L"  |  Queued: %d").GetString(), nQueued);
        text += part;
      }
      return text;
    };
    const CString word = state == velm::EngineState::Running  ? GetLangText(L"an", L"on")
                         : state == velm::EngineState::Paused ? GetLangText(L"pausiert", L"paused")
                                                              : GetLangText(L"aus", L"off");
    summary = format(word, queued);
    summaryRoom = format(GetLangText(L"pausiert", L"paused"), n);
    hint = HintText(state);
  }
  bool relabelled = SetLabelIfChanged(
      m_pButtons[0], state != velm::EngineState::Stopped ? ChangedButtonText(0) : InitialButtonText(0));
  relabelled |= SetLabelIfChanged(m_pButtons[1],
                                  state == velm::EngineState::Paused ? ChangedButtonText(1) : InitialButtonText(1));
  // The other texts follow a change of the language.
  for (int i = 2; i < kStartButtonCount; ++i) relabelled |= SetLabelIfChanged(m_pButtons[i], InitialButtonText(i));
  // The layout measures the buttons' new texts: each is as wide as its text
  // needs (a German text is longer than the design's width at any dpi).
  if (relabelled || summary != m_strSummary || summaryRoom != m_strSummaryRoom || hint != m_strHint) {
    m_strSummary = summary;
    m_strSummaryRoom = summaryRoom;
    m_strHint = hint;
    PlaceFromClient();
  }
  RefreshHeaderTexts();
  if (m_pButtons[0]) m_pButtons[0]->Enable(n > 0);
  if (m_pButtons[1]) m_pButtons[1]->Enable(state != velm::EngineState::Stopped);
  if (m_pButtons[2]) m_pButtons[2]->Enable(state == velm::EngineState::Running);
  if (m_pButtons[3]) m_pButtons[3]->Enable(guardTripped);
  if (m_pButtons[4]) m_pButtons[4]->Enable(true);
  m_bUpdating = FALSE;
}

void CKvStartView::OnButton(wxCommandEvent& event) {
  if (!OnPageCommand(DesignIdFromWx(event.GetId()))) event.Skip();
}

BOOL CKvStartView::OnPageCommand(UINT nID) {
  switch (nID) {
    case IDC_KV_AUTO_BACKUP:
      OnAutoBackup();
      break;
    case IDC_KV_PAUSE:
      OnPauseResume();
      break;
    case IDC_KV_RUN_ALL:
      OnRunAll();
      break;
    case IDC_KV_SKIP_DELETIONS:
      OnSkipDeletions();
      break;
    case IDC_KV_NEW_BACKUP:
      OnNewBackup();
      return TRUE;
    default:
      return FALSE;
  }
  UpdateStatus();
  return TRUE;
}

void CKvStartView::OnAutoBackup() {
  velm::BackupService& service = velm::GetBackupService();
  if (service.GetState() != velm::EngineState::Stopped) {
    service.Stop();
    return;
  }
  if (CProjektRoot* pRoot = GetProjectRoot()) service.SetJobs(pRoot->m_Backups, pRoot->m_DefaultOptions);
  try {
    service.Start();
  } catch (const std::system_error&) {
    // Without a scheduler thread the engine stays off, which the page shows.
  }
}

void CKvStartView::OnPauseResume() {
  velm::BackupService& service = velm::GetBackupService();
  const velm::EngineState state = service.GetState();
  if (state == velm::EngineState::Paused)
    service.Resume();
  else if (state == velm::EngineState::Running)
    service.PauseAll();
}

void CKvStartView::OnRunAll() { velm::GetBackupService().RunAll(); }

void CKvStartView::OnSkipDeletions() { velm::GetBackupService().SkipHeldDeletes(); }

void CKvStartView::OnNewBackup() { RequestDefinitionPage(-1, true); }

void CKvStartView::RequestDefinitionPage(int nIndex, bool bCreate) {
  if (wxWindow* w = GetSafeHwnd()) w->CallAfter([this, nIndex, bCreate] { ShowDefinitionPage(nIndex, bCreate); });
}

void CKvStartView::ShowDefinitionPage(int nIndex, bool bCreate) {
  CProjektRoot* pRoot = GetProjectRoot();
  if (!pRoot || !pRoot->GetFolderArray()) return;
  g_nPendingDefinitionIndex = nIndex;
  g_bPendingDefinitionCreate = bCreate;
  ShowPageOfKind(2);
}
