#include "pages/RestoreProgressDlg.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <memory>
#include <utility>

#include "framework/ui/TDialogEx.h"
#include "framework/ui/WxText.h"
#include "framework/util/LangText.h"
#include "pages/RestoreWorker.h"
#include "platform/os/Clock.h"

namespace {

CString TitleText() { return GetLangText(L"Dateien werden wiederhergestellt", L"Restoring files"); }

CRestoreProgressDlg* g_pRunning = nullptr;
RestoreOutcome g_lastOutcome;
constexpr int kPollMs = 50;

}  // namespace

CRestoreProgressDlg* CRestoreProgressDlg::Running() { return g_pRunning; }
const RestoreOutcome& CRestoreProgressDlg::LastOutcome() { return g_lastOutcome; }

CRestoreProgressDlg* CRestoreProgressDlg::Start(wxWindow* parent, std::vector<RestoreFile> files,
                                                std::wstring destination, bool copyAcl, EndFn onEnd) {
  if (g_pRunning) return nullptr;
  const RestoreSummary summary = SummarizeRestoreRows(files);
  auto* dlg = new CRestoreProgressDlg(parent, std::move(onEnd));
  g_pRunning = dlg;
  dlg->m_nStartMs = kv::os::TickCountMs();
  dlg->m_task.Start([dlg, files = std::move(files), destination = std::move(destination), copyAcl](CPageTask& task) {
    auto outcome = std::make_shared<RestoreOutcome>(
        RestoreFileList(files, destination, copyAcl, &task.Control(), [dlg, &task](const velm::RestoreProgress& p) {
          task.Progress(
              [dlg, p] { dlg->ShowProgress(p, static_cast<std::int64_t>(kv::os::TickCountMs() - dlg->m_nStartMs)); });
        }));
    task.Finish([dlg, outcome] { dlg->End(std::move(*outcome)); });
  });
  velm::RestoreProgress first;
  first.filesTotal = summary.files;
  first.bytesTotal = summary.bytes;
  dlg->ShowProgress(first, 0);
  dlg->CentreOnParent();
  dlg->Show();
  dlg->m_timer.Start(kPollMs);
  return dlg;
}

CRestoreProgressDlg::~CRestoreProgressDlg() {
  m_timer.Stop();
  // The files copied so far go in place; nothing reaches the window afterwards.
  m_task.Cancel();
  if (g_pRunning == this) g_pRunning = nullptr;
}

void CRestoreProgressDlg::End(RestoreOutcome outcome) {
  m_timer.Stop();
  Hide();
  g_pRunning = nullptr;
  g_lastOutcome = std::move(outcome);
  // Told before the window goes: the message box it may show runs its own loop.
  if (m_onEnd) m_onEnd(g_lastOutcome);
  Destroy();
}

CRestoreProgressDlg::CRestoreProgressDlg(wxWindow* parent, EndFn onEnd)
    : wxDialog(parent, wxID_ANY, ToWx(TitleText()), wxDefaultPosition, wxDefaultSize, wxCAPTION),
      m_onEnd(std::move(onEnd)) {
  m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { m_task.Deliver(); });
  auto* column = new wxBoxSizer(wxVERTICAL);
  // Lengths from the font, which follows the screen's DPI.
  const int em = GetCharHeight();
  const int gap = em * 3 / 4;
  // Wide enough for a long path's start and end; a longer one is cut in its middle.
  const int width = GetCharWidth() * 64;
  m_pCounts = new wxStaticText(this, wxID_ANY, L"0", wxDefaultPosition, wxSize(width, -1),
                               wxALIGN_LEFT | wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
  m_pCurrent = new wxStaticText(this, wxID_ANY, L"0", wxDefaultPosition, wxSize(width, -1),
                                wxALIGN_LEFT | wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
  m_pGauge = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxSize(width, em));
  m_pTimeLeft = new wxStaticText(this, wxID_ANY, L"0", wxDefaultPosition, wxSize(width, -1),
                                 wxALIGN_LEFT | wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
  m_pCancel = new wxButton(this, wxID_CANCEL, wxString());
  // One left edge for every line; the space above each is its own.
  const std::pair<wxWindow*, int> lines[] = {
      {m_pCounts, gap}, {m_pCurrent, gap / 2}, {m_pGauge, gap}, {m_pTimeLeft, gap / 2}};
  for (const auto& [line, above] : lines) {
    column->AddSpacer(above);
    column->Add(line, 0, wxLEFT | wxRIGHT | wxEXPAND, gap);
  }
  column->Add(m_pCancel, 0, wxALL | wxALIGN_RIGHT, gap);
  SetSizer(column);
  m_pCancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { PressCancel(); });
  // Escape and the window's close ask to stop as Cancel does; the window
  // goes when the restore has ended.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    if (e.CanVeto()) e.Veto();
    PressCancel();
  });
  // F1 explains the restore; the main window's accelerators do not reach here.
  BindDialogHelpKey(this, L"wiederherstellung.htm");
  ApplyTexts();
  // As large as its content from the start.
  column->SetSizeHints(this);
  StyleModelessDialog(this);
}

void CRestoreProgressDlg::PressCancel() {
  if (m_bCancelling) return;
  m_bCancelling = true;
  m_pCancel->Enable(false);
  ApplyTexts();
  m_task.RequestCancel();
}

void CRestoreProgressDlg::ShowProgress(const velm::RestoreProgress& progress, std::int64_t elapsedMs) {
  m_last = progress;
  m_lastElapsedMs = elapsedMs;
  ApplyTexts();
}

void CRestoreProgressDlg::ApplyTexts() {
  SetTitle(ToWx(TitleText()));
  const RestoreProgressTexts texts = FormatRestoreProgress(m_last, m_lastElapsedMs);
  m_pCounts->SetLabelText(ToWx(texts.counts));
  m_pCurrent->SetLabelText(ToWx(texts.current));
  m_pGauge->SetValue(texts.percent);
  m_pTimeLeft->SetLabelText(ToWx(
      m_bCancelling ? GetLangText(L"Wird nach der aktuellen Datei beendet...", L"Stopping after the current file...")
                    : texts.timeLeft));
  m_pCancel->SetLabel(ToWx(GetLangText(L"Abbrechen", L"Cancel")));
  GrowToTexts();
}

void CRestoreProgressDlg::GrowToTexts() {
  // Grows to its texts, never shrinks while it shows: a window that jumps with
  // every number is hard to read.
  const wxSize best = GetSizer()->GetMinSize();
  const wxSize now = GetClientSize();
  if (best.x > now.x || best.y > now.y) SetClientSize(std::max(best.x, now.x), std::max(best.y, now.y));
  Layout();
}
