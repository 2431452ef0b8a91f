/*
 * Shows a short introduction to the program, one page at a time, from a table that holds each page
 * in German and English. Open raises the window already there or has CreateTour build a new one,
 * which ends by showing the first page. Buttons and keys both lead to ShowTourPage, which clamps
 * the page number and refreshes texts, counter and button states, or to CloseTour. A file-wide
 * pointer names the current window; CloseTour clears it ahead of the deletion, so a new tour can
 * exist while the old object waits to go.
 */
#include "app/GuidedTour.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/stattext.h>

#include <algorithm>

#include "app/KelvaroApp.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/WxText.h"
#include "framework/util/LangText.h"

namespace {

// Does not own the window. Open sets it only after CreateTour succeeded; CloseTour or the
// destructor clears it.
CRundgang* g_pTour = nullptr;

struct TourPage {
  const wchar_t* pszTitleDe;
  const wchar_t* pszTitleEn;
  const wchar_t* pszTextDe;
  const wchar_t* pszTextEn;
};

// The counter and the buttons go by kTourPageCount, not by this table: with fewer entries than
// that, the remaining pages would have null texts.
const TourPage kPages[kTourPageCount] = {
    {L"1. \u00DCbersicht & Start", L"1. Overview & Start",
     L"Auf der Startseite sehen Sie den Live-Status, den Fortschritt und die Warteschlange aller eingerichteten "
     L"Sicherungen. Mehrere Sicherungen laufen seriell nacheinander; laufende Vorg\u00E4nge lassen sich pausieren "
     L"oder abbrechen.",
     L"On the Start page you see live status, progress, and queue order for all configured backups. Multiple "
     L"backups run serially one after another; active runs can be paused or canceled."},
    {L"2. Sicherungen einrichten", L"2. Configure backups",
     L"W\u00E4hlen Sie Quell- und Zielordner, Betriebsart (Spiegeln, Aktualisieren, Zwei-Wege), Zeitplan sowie "
     L"Ausnahmen. Optional sichern Sie direkt in ein passwortgesch\u00FCtztes ZIP-Archiv mit automatischem "
     L"Zeitstempel.",
     L"Choose source and target folders, backup mode (Mirror, Update, Two-way), schedule, and filters. Optionally "
     L"back up into a password-protected ZIP archive with an automatic timestamp."},
    {L"3. Sicherungsverlauf", L"3. Backup History",
     L"Im Sicherungsverlauf pr\u00FCfen Sie alle durchgef\u00FChrten L\u00E4ufe, Kopier-/L\u00F6schzahlen sowie "
     L"eventuelle Fehlerdetails. Bei Bedarf exportieren Sie das vollst\u00E4ndige Protokoll als Textdatei.",
     L"In Backup History you inspect all completed runs, copy/delete counts, and any error details. If needed, you "
     L"can export the complete log as a text file."},
    {L"4. Daten wiederherstellen", L"4. Restore Data",
     L"\u00DCber \"Daten wiederherstellen\" stellen Sie Dateien aus _Versionen-St\u00E4nden oder dem Zielordner "
     L"gezielt in die Quelle oder einen beliebigen Zielordner wieder her.",
     L"Via \"Restore Data\" you selectively recover files from _Versionen snapshots or the target folder back to "
     L"the source or any chosen folder."},
    {L"5. Einstellungen, Design & Hilfe", L"5. Settings, Theme & Help",
     L"\u00DCber \"Einstellungen\" in der Kopfleiste passen Sie allgemeine Optionen, Design (Hell/Dunkel) und "
     L"Sprache an. Mit F1 \u00F6ffnen Sie jederzeit das Handbuch.",
     L"Use \"Settings\" in the header bar to adjust general options, theme (Light/Dark), and language. Press F1 "
     L"anytime to open the manual."},
};

// Keeps table lookups in range: -1 gives 0 and 5 gives 4, so stepping past either end stays on
// that end's page.
int ClampPage(int nPage) { return std::clamp(nPage, 0, kTourPageCount - 1); }

// The window's own fonts: the desktop's font, never smaller than the sizes
// the tour is laid out for (9 points for the text, 11 for the title).
wxFont BodyFont() {
  wxFont f = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  f.SetPointSize(std::max(9, f.GetPointSize()));
  return f;
}

// Built on BodyFont, so it grows with the desktop's font: 12 points there give a 14-point title.
wxFont TitleFont() {
  wxFont f = BodyFont();
  f.SetPointSize(f.GetPointSize() + 2);
  f.SetWeight(wxFONTWEIGHT_SEMIBOLD);
  return f;
}

}  // namespace

CString GetTourPageTitle(int nPage) {
  const TourPage& p = kPages[ClampPage(nPage)];
  return GetLangText(p.pszTitleDe, p.pszTitleEn);
}

CString GetTourPageText(int nPage) {
  const TourPage& p = kPages[ClampPage(nPage)];
  return GetLangText(p.pszTextDe, p.pszTextEn);
}

CString FormatTourCounter(int nPage) {
  CString s;
  s.Format(L"%d / %d", ClampPage(nPage) + 1, kTourPageCount);
  return s;
}

CRundgang* CRundgang::GetInstance() { return g_pTour; }

CRundgang* CRundgang::Open(CWnd* pOwner) {
  if (g_pTour && g_pTour->IsWindow() && !g_pTour->m_bClosing) {
    g_pTour->Show(true);
    g_pTour->Raise();
    return g_pTour;
  }
  auto* pTour = new CRundgang(pOwner);
  // Nothing was registered or shown yet, so a failed window is deleted directly and g_pTour keeps
  // its value.
  if (!pTour->CreateTour()) {
    delete pTour;
    return nullptr;
  }
  g_pTour = pTour;
  pTour->Show(true);
  pTour->Raise();
  return pTour;
}

CRundgang::CRundgang(CWnd* pOwner) : m_pOwner(pOwner) {}

CRundgang::~CRundgang() {
  // A newer tour may already be registered when this one is finally deleted; clearing without the
  // comparison would lose it.
  if (g_pTour == this) g_pTour = nullptr;
  Detach();
}

BOOL CRundgang::CreateTour() {
  wxWindow* pOwnerWindow = m_pOwner ? m_pOwner->GetSafeHwnd() : nullptr;
  const UINT dpi = GetWindowDpi(m_pOwner);
  auto s = [dpi](int n) { return ScaleForDpi(n, dpi); };
  const int W = s(420), H = s(210);
  // Floating on the parent is requested only with an owner, because the toolkit requires a parent
  // for that style.
  if (!Create(
          pOwnerWindow, wxID_ANY, ToWx(GetLangText(L"Rundgang durch Kelvaro", L"Kelvaro Tour")), wxDefaultPosition,
          wxDefaultSize,
          wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxFRAME_TOOL_WINDOW | (pOwnerWindow ? wxFRAME_FLOAT_ON_PARENT : 0)))
    return FALSE;
  Attach(this);
  SetClientSize(W, H);
  if (pOwnerWindow) {
    const wxRect owner = pOwnerWindow->GetScreenRect();
    // Centred across the owner, using the outer size that SetClientSize has just settled: an owner
    // at x 100, 1000 wide, puts a 420 wide tour at 390.
    SetPosition(wxPoint(owner.x + (owner.width - GetSize().x) / 2, owner.y + s(120)));
  }

  // A panel gives the controls the window colour and keyboard navigation.
  auto* pPanel = new wxPanel(this, wxID_ANY, wxPoint(0, 0), wxSize(W, H), wxTAB_TRAVERSAL);
  pPanel->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
  pPanel->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
  const wxFont body = BodyFont();
  const int m = s(14);
  auto rect = [](int l, int t, int r, int b) { return std::pair(wxPoint(l, t), wxSize(r - l, b - t)); };
  auto [titlePos, titleSize] = rect(m, m, W - m, m + s(24));
  // The labels start empty and keep their given size whatever text they get; ShowTourPage relies
  // on that when it wraps the body to its current width.
  m_pTitle = new wxStaticText(pPanel, wxID_ANY, wxEmptyString, titlePos, titleSize, wxST_NO_AUTORESIZE);
  m_pTitle->SetFont(TitleFont());
  auto [bodyPos, bodySize] = rect(m, m + s(30), W - m, H - s(52));
  m_pBody = new wxStaticText(pPanel, wxID_ANY, wxEmptyString, bodyPos, bodySize, wxST_NO_AUTORESIZE);
  m_pBody->SetFont(body);
  auto [counterPos, counterSize] = rect(m, H - s(38), s(120), H - s(14));
  m_pCounter = new wxStaticText(pPanel, wxID_ANY, wxEmptyString, counterPos, counterSize, wxST_NO_AUTORESIZE);
  m_pCounter->SetFont(body);

  const int g = s(6), top = H - s(42);
  int a = s(86);
  auto button = [&](UINT nID, const wchar_t* de, const wchar_t* en) {
    auto* b = new wxButton(pPanel, WxIdFromDesign(nID), ToWx(GetLangText(de, en)), wxPoint(0, top), wxSize(a, s(26)));
    b->SetFont(body);
    // The handler outlives CreateTour, so it copies nID instead of referring to the lambda's
    // parameter.
    b->Bind(wxEVT_BUTTON, [this, nID](wxCommandEvent&) {
      if (nID == IDC_TOUR_BACK)
        ShowTourPage(m_nPage - 1);
      else if (nID == IDC_TOUR_NEXT)
        ShowTourPage(m_nPage + 1);
      else
        CloseTour();
    });
    return b;
  };
  m_pBack = button(IDC_TOUR_BACK, L"Zur\u00FCck", L"Back");
  m_pNext = button(IDC_TOUR_NEXT, L"Weiter", L"Next");
  m_pClose = button(IDC_TOUR_CLOSE, L"Schlie\u00DFen", L"Close");
  // GTK's buttons need more room than the design's: never cut a label off.
  int h = s(26);
  for (wxButton* b : {m_pBack, m_pNext, m_pClose}) {
    a = std::max(a, b->GetBestSize().x);
    h = std::max(h, b->GetBestSize().y);
  }
  // Placed from the right edge with one common width. Unscaled, with a = 86, Back starts at 136,
  // Next at 228 and Close at 320, which leaves the margin of 14 at the right.
  m_pBack->SetSize(W - 3 * a - 2 * g - m, top, a, h);
  m_pNext->SetSize(W - 2 * a - g - m, top, a, h);
  m_pClose->SetSize(W - a - m, top, a, h);
  // The counter ends before the buttons begin.
  m_pCounter->SetSize(std::min(counterSize.x, W - 3 * a - 3 * g - 2 * m), counterSize.y);
  m_pNext->SetDefault();

  // The hook sees a key before the focused control does, so Enter turns the page forward even
  // while Back has the focus.
  Bind(wxEVT_CHAR_HOOK, &CRundgang::OnCharHook, this);
  // The tour of the first start takes the focus: the program's shortcuts
  // work here as in the main window, which gets their commands.
  if (const CKelvaroApp* pApp = GetKelvaroApp(); pApp && pApp->GetAccelerators().IsOk() && pOwnerWindow) {
    SetAcceleratorTable(pApp->GetAccelerators());
    Bind(wxEVT_MENU, [pOwnerWindow](wxCommandEvent& event) {
      auto* pCommand = static_cast<wxCommandEvent*>(event.Clone());
      pCommand->SetEventObject(pOwnerWindow);
      // The queue takes ownership of the clone, and the command runs in the main window after this
      // handler has returned.
      wxQueueEvent(pOwnerWindow->GetEventHandler(), pCommand);
    });
  }
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { CloseTour(); });
  ShowTourPage(0);
  m_pNext->SetFocus();
  return TRUE;
}

void CRundgang::ShowTourPage(int nPage) {
  m_nPage = ClampPage(nPage);
  // The page number is kept even before the controls exist. The title stands for all of them, as
  // CreateTour makes every control before its first call here.
  if (!m_pTitle) return;
  m_pTitle->SetLabelText(ToWx(GetTourPageTitle(m_nPage)));
  m_pBody->SetLabelText(ToWx(GetTourPageText(m_nPage)));
  // Wrapping writes line breaks into the label, so it must follow setting the full text anew for
  // each page.
  m_pBody->Wrap(m_pBody->GetSize().x);
  m_pCounter->SetLabelText(ToWx(FormatTourCounter(m_nPage)));
  // A button about to be disabled would leave the keys nowhere.
  wxWindow* pFocus = wxWindow::FindFocus();
  m_pBack->Enable(m_nPage > 0);
  m_pNext->Enable(m_nPage < kTourPageCount - 1);
  // Reaching the last page with Next moves the focus to Close; reaching the first with Back moves
  // it to Next.
  if (pFocus && !pFocus->IsEnabled()) (m_pNext->IsEnabled() ? m_pNext : m_pClose)->SetFocus();
}

wxButton* CRundgang::GetButton(UINT nID) const {
  switch (nID) {
    case IDC_TOUR_BACK:
      return m_pBack;
    case IDC_TOUR_NEXT:
      return m_pNext;
    case IDC_TOUR_CLOSE:
      return m_pClose;
    default:
      return nullptr;
  }
}

BOOL CRundgang::HandleKey(int nKeyCode) {
  switch (nKeyCode) {
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
    case WXK_RIGHT:
      // Enter and Right on the last page end the tour. Left on the first page changes nothing but
      // still counts as taken.
      if (m_nPage < kTourPageCount - 1)
        ShowTourPage(m_nPage + 1);
      else
        CloseTour();
      return TRUE;
    case WXK_ESCAPE:
      CloseTour();
      return TRUE;
    case WXK_LEFT:
      ShowTourPage(m_nPage - 1);
      return TRUE;
    default:
      return FALSE;
  }
}

void CRundgang::OnCharHook(wxKeyEvent& event) {
  // Skipped keys go on to normal handling, which lets the program's shortcuts and Tab work. Once
  // closing, no key reaches HandleKey.
  if (m_bClosing || event.HasAnyModifiers() || !HandleKey(event.GetKeyCode())) event.Skip();
}

void CRundgang::CloseTour() {
  // A second call, such as a close event after the button, must not hide and destroy the window
  // again.
  if (m_bClosing) return;
  m_bClosing = TRUE;
  // From here on the command opens a new tour, even before this object goes.
  if (g_pTour == this) g_pTour = nullptr;
  Hide();
  // Deletion is left to the toolkit because this often runs inside a handler of the window's own
  // button, which must still return.
  Destroy();
}
