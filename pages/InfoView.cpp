/*
 * Shows a page with three buttons above one read-only text. CreateControls makes the controls
 * once. Refresh gathers the project's facts, has FormatInfoText build the text, and sets the
 * labels again through ApplyTexts. Layout measures the buttons and leaves the arithmetic to
 * LayoutInfoPage. The text control is created last, so a non-null m_pInfo tells the other methods
 * that the buttons exist too. LayoutInfoPage and FormatInfoText touch no window or member and can
 * be called without a page.
 */
#include "pages/InfoView.h"

#include <wx/button.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "app/ShellHelpers.h"
#include "engine/MirrorOptions.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/ProjektRoot.h"
#include "framework/model/UiInterfaces.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/WxText.h"
#include "framework/util/LangText.h"

// Pairs with DECLARE_DYNCREATE in the class; creating the page from its run-time class needs the
// default constructor.
IMPLEMENT_DYNCREATE(CKvInfoView, CKvBaseView)

namespace {

// Scales a 96 DPI length to nDpi, so Px(28, 144) gives 42. A DPI of 0 counts as 96.
int Px(int n, UINT nDpi) { return MulDiv(n, nDpi < 1 ? 96 : static_cast<int>(nDpi), 96); }

// SetSize wants a position and a size, not two corners. A null window is skipped.
void Place(wxWindow* w, const CRect& r) {
  if (w) w->SetSize(r.left, r.top, r.Width(), r.Height());
}

// The lines after the project's facts; the same in both languages' order.
const wchar_t* const kGermanGuide[] = {
    L"So funktioniert Kelvaro:",
    L"  1. Unter 'Sicherungen einrichten' legen Sie fest, was gesichert wird: Quellordner, Zielordner und Zeitplan.",
    L"  2. Unter '\u00DCbersicht & Start' starten Sie eine Sicherung von Hand oder schalten die automatische "
    L"Sicherung ein.",
    L"  3. Unter 'Sicherungsverlauf' sehen Sie, was gesichert wurde und ob Fehler aufgetreten sind.",
    L"  4. Unter 'Daten wiederherstellen' holen Sie Dateien oder fr\u00FChere Versionen zur\u00FCck.",
    L"  Ihre Sicherungen sind im Projekt gespeichert; speichern Sie es mit Strg+S.",
    L"",
    L"1. Betriebsarten:",
    L"  - Spiegeln: Ziel wird zum exakten Abbild der Quelle (inkl. L\u00F6schen \u00FCberz\u00E4hliger Dateien nach "
    L"Einstellung).",
    L"  - Aktualisieren: Nur neue und ge\u00E4nderte Dateien kopieren; im Ziel wird nichts gel\u00F6scht.",
    L"  - Zwei-Wege: \u00C4nderungen und L\u00F6schungen werden in beiden Richtungen abgeglichen.",
    L"",
    L"2. ZIP-Archivierung:",
    L"  - Ausgabe direkt in eine ZIP-Datei (Komprimierungsstufe w\u00E4hlbar, optional mit Passwortschutz).",
    L"  - Optionaler Zeitstempel im Dateinamen (z. B. Dokumente_2026-12-02_104530.zip) f\u00FCr l\u00FCckenlose "
    L"St\u00E4nde.",
    L"",
    L"3. L\u00F6schmodi, Warteschlange & Schutzfunktionen:",
    L"  - Serielle Warteschlange: Mehrere Sicherungen laufen geordnet nacheinander ohne Dateikonflikte.",
    L"  - Versionsordner (_Versionen): Gel\u00F6schte/ersetzte Dateien werden mit Zeitstempel archiviert.",
    L"  - Papierkorb: Verschiebt gel\u00F6schte Dateien auf lokalen Laufwerken in den Papierkorb der "
    L"Arbeitsumgebung.",
    L"  - L\u00F6schschutz: H\u00E4lt unerwartet viele L\u00F6schungen zur Best\u00E4tigung an.",
    L"",
    L"4. Pfad-Platzhalter:",
    L"  - Umgebungsvariablen wie %HOME%/Dokumente (%HOME% ist Ihr pers\u00F6nlicher Ordner, also ~/Dokumente)",
    L"  - Datentr\u00E4gername unabh\u00E4ngig vom Einh\u00E4ngepunkt: [BackupDisk]/Ordner",
};
// FormatInfoText ends each entry with CR LF, so an entry holds no line break of its own.
// Neighbouring literals without a comma between them join into one entry, as in the German list; a
// lost comma would merge two lines of the page.
const wchar_t* const kEnglishGuide[] = {
    L"How Kelvaro works:",
    L"  1. Under 'Configure Backups' you define what is backed up: source folder, target folder and schedule.",
    L"  2. Under 'Overview & Start' you start a backup manually or turn on automatic backup.",
    L"  3. Under 'Backup History' you see what was backed up and whether errors occurred.",
    L"  4. Under 'Restore Data' you bring back files or earlier versions.",
    L"  Your backups are stored in the project; save it with Ctrl+S.",
    L"",
    L"1. Backup modes:",
    L"  - Mirror: Target becomes an exact replica of source (deletes extra files if configured).",
    L"  - Update: Copies new and modified files only; nothing is deleted in target.",
    L"  - Two-way: Changes and deletions are synchronized in both directions.",
    L"",
    L"2. ZIP archiving:",
    L"  - Output directly to a ZIP file (selectable compression level, optional password protection).",
    L"  - Optional timestamp in filename (e.g. Documents_2026-12-02_104530.zip) for versioned archives.",
    L"",
    L"3. Delete modes, queue & safety:",
    L"  - Serial queue: Multiple backups run sequentially without file conflicts.",
    L"  - Version folder (_Versionen): Deleted/replaced files are archived with a timestamp.",
    L"  - Recycle bin: Moves deleted files on local drives to the desktop's trash.",
    L"  - Delete guard: Holds unexpectedly large deletions for manual confirmation.",
    L"",
    L"4. Path placeholders:",
    L"  - Environment variables such as %HOME%/Documents (%HOME% is your home folder, so this is ~/Documents)",
    L"  - Volume label independent of the mount point: [BackupDisk]/Folder",
};

}  // namespace

// Sets the buttons from left to right and gives the text what remains below them. At 96 DPI with a
// width of 400 and no metrics, the first two take 0 to 160 and 168 to 298; the third would end at
// 456, so it moves to a second row 36 lower, and the text starts 76 below top.
InfoPageLayout LayoutInfoPage(int left, int top, int width, int bottom, UINT nDpi, const InfoPageMetrics& metrics) {
  InfoPageLayout r;
  const int h = std::max(Px(28, nDpi), metrics.rowMinHeight);
  constexpr int kWidths[3] = {160, 130, 150};
  CRect* cells[3] = {&r.logFolder, &r.help, &r.about};
  int x = left;
  int y = top;
  for (int i = 0; i < 3; ++i) {
    const int w = std::max(Px(kWidths[i], nDpi), metrics.minWidth[i]);
    // A button that already stands at the left edge stays there even if it is wider than the page;
    // wrapping it would only leave an empty row. The gap after a button is not part of the test.
    if (x != left && x + w > left + width) {
      x = left;
      y += h + Px(8, nDpi);
    }
    *cells[i] = CRect(x, y, x + w, y + h);
    x += w + Px(8, nDpi);
  }
  // Here y is the top of the last row used, so a wrapped row pushes the text down.
  const int textTop = y + h + Px(12, nDpi);
  // The text keeps a height of 100 (scaled) even where that takes it past bottom; its rectangle
  // never turns empty or negative in a low window.
  r.text = CRect(left, textTop, left + width, textTop + std::max(Px(100, nDpi), bottom - textTop));
  return r;
}

CString FormatInfoText(const CString& strProject, const CString& strFile, int nBackups, int nActive,
                       const CString& strStateFolder) {
  const bool german = IsGermanUI() != FALSE;
  CString text;
  auto line = [&text](const CString& s) {
    text += s;
    text += L"\r\n";
  };
  line(german ? L"Kelvaro \u2013 Datensicherung & Ordnersynchronisation"
              : L"Kelvaro \u2013 Data Backup & Folder Synchronization");
  line(L"=====================================================");
  line(L"");
  CString s;
  // Names and paths go in as arguments, never as part of the format, so a percent sign in them
  // prints as it is.
  s.Format(german ? L"Projekt: %s" : L"Project: %s", strProject);
  line(s);
  s.Format(german ? L"Datei: %s" : L"File: %s", strFile);
  line(s);
  s.Format(german ? L"Sicherungen: %d (%d aktiv)" : L"Backups: %d (%d active)", nBackups, nActive);
  line(s);
  s.Format(german ? L"Status- & Protokollordner: %s" : L"State & log folder: %s", strStateFolder);
  line(s);
  line(L"");
  // The guide goes through line and not through Format: it contains %HOME%, which a format string
  // would read as a conversion.
  if (german)
    for (const wchar_t* l : kGermanGuide) line(l);
  else
    for (const wchar_t* l : kEnglishGuide) line(l);
  return text;
}

CKvInfoView::CKvInfoView() = default;
CKvInfoView::~CKvInfoView() = default;

// Takes the design ids, not the toolkit's. The result is null for any other id, and for these
// three until CreateControls has run.
wxButton* CKvInfoView::GetButton(UINT nID) const {
  switch (nID) {
    case IDC_KV_INFO_LOG_FOLDER:
      return m_pLogFolder;
    case IDC_KV_INFO_HELP:
      return m_pHelp;
    case IDC_KV_INFO_ABOUT:
      return m_pAbout;
    default:
      return nullptr;
  }
}

void CKvInfoView::CreateControls() {
  wxWindow* self = GetSafeHwnd();
  // Without a window there is no parent to create on; with m_pInfo set, a second call would make a
  // second set of controls.
  if (!self || m_pInfo) return;
  const wxPoint p(0, 0);
  // Placeholder position and size: Layout sets the real ones.
  const wxSize s(10, 10);
  // The parent window owns its children and deletes them with itself, so the page holds plain
  // pointers and its destructor frees nothing.
  m_pLogFolder = new wxButton(self, WxIdFromDesign(IDC_KV_INFO_LOG_FOLDER), wxString(), p, s);
  m_pHelp = new wxButton(self, WxIdFromDesign(IDC_KV_INFO_HELP), wxString(), p, s);
  m_pAbout = new wxButton(self, WxIdFromDesign(IDC_KV_INFO_ABOUT), wxString(), p, s);
  m_pInfo = new wxTextCtrl(self, WxIdFromDesign(IDC_KV_INFO_TEXT), wxString(), p, s,
                           wxTE_MULTILINE | wxTE_READONLY | wxVSCROLL | wxBORDER_SIMPLE);
  for (wxWindow* w : std::initializer_list<wxWindow*>{m_pLogFolder, m_pHelp, m_pAbout, m_pInfo})
    w->SetFont(self->GetFont());
  ApplyTexts();
  // Button events travel up to the parent, so one handler on the page's window serves all three
  // buttons.
  self->Bind(wxEVT_BUTTON, &CKvInfoView::OnCommand, this);
}

// Runs at creation and again on every refresh, so that the labels are asked for in the current
// language each time.
void CKvInfoView::ApplyTexts() {
  if (!m_pInfo) return;
  m_pLogFolder->SetLabel(ToWx(GetLangText(L"Protokollordner \u00F6ffnen", L"Open log folder")));
  m_pHelp->SetLabel(ToWx(GetLangText(L"Hilfe \u00F6ffnen (F1)", L"Open help (F1)")));
  m_pAbout->SetLabel(ToWx(GetLangText(L"\u00DCber Kelvaro...", L"About Kelvaro...")));
}

void CKvInfoView::Layout(int left, int top, int width, int bottom) {
  if (!m_pInfo) return;
  InfoPageMetrics m;
  wxButton* buttons[3] = {m_pLogFolder, m_pHelp, m_pAbout};
  // The array's order must match kWidths and cells in LayoutInfoPage. The best size comes from the
  // label and font, so a longer translation widens its button instead of being cut.
  for (int i = 0; i < 3; ++i) {
    const wxSize best = buttons[i]->GetBestSize();
    m.minWidth[i] = best.x;
    m.rowMinHeight = std::max(m.rowMinHeight, best.y);
  }
  const InfoPageLayout l = LayoutInfoPage(left, top, width, bottom, GetPageDpi(), m);
  Place(m_pLogFolder, l.logFolder);
  Place(m_pHelp, l.help);
  Place(m_pAbout, l.about);
  Place(m_pInfo, l.text);
}

CString CKvInfoView::GetStateFolder() const {
  if (CProjektRoot* pRoot = GetProjectRoot())
    if (!pRoot->m_DefaultOptions.stateFolder.empty()) return CString(pRoot->m_DefaultOptions.stateFolder);
  return CString(velm::GetDefaultStateFolder());
}

void CKvInfoView::Refresh() {
  if (!m_pInfo) return;
  ApplyTexts();
  // Either may be null. Without a root the text shows the program's name and 0 backups; a document
  // without a path counts as not saved yet.
  CProjektRoot* pRoot = GetProjectRoot();
  CProjektDokument* pDoc = GetProjectDocument();
  // Named by its file, as the window's title and the status bar name it.
  const CString project = pRoot ? pRoot->GetStatusCaptionName() : CString(L"Kelvaro");
  const CString file = pDoc && !pDoc->GetPathName().IsEmpty()
                           ? pDoc->GetPathName()
                           : GetLangText(L"(noch nicht gespeichert)", L"(not saved yet)");
  int backups = 0, active = 0;
  if (pRoot) {
    backups = static_cast<int>(pRoot->m_Backups.size());
    for (const velm::BackupJob& job : pRoot->m_Backups)
      if (job.pair.enabled) ++active;
  }
  const wxString text = ToWx(FormatInfoText(project, file, backups, active, GetStateFolder()));
  // Text that has not changed is not set again. ChangeValue, unlike SetValue, sends no text event.
  if (m_pInfo->GetValue() != text) m_pInfo->ChangeValue(text);
}

void CKvInfoView::OnCommand(wxCommandEvent& event) {
  switch (DesignIdFromWx(event.GetId())) {
    case IDC_KV_INFO_LOG_FOLDER:
      OnOpenLogFolder();
      break;
    case IDC_KV_INFO_HELP:
      OnOpenHelp();
      break;
    case IDC_KV_INFO_ABOUT:
      OnAbout();
      break;
    default:
      // An id from another control is passed on, so that handlers further up still get it.
      event.Skip();
      break;
  }
}

// Opens the folder that the text names, since Refresh asks GetStateFolder too.
void CKvInfoView::OnOpenLogFolder() { OpenWithDesktop(GetStateFolder()); }

// The button promises what F1 does on this page.
void CKvInfoView::OnOpenHelp() { ShowHelpTopic(GetPageHelpTopic(5)); }

void CKvInfoView::OnAbout() {
  // Posted to the main window as a command; without a main window service the button does nothing.
  if (IMainWindowService* pMain = GetMainWindowService()) pMain->PostCommand(kInfoAboutCommand, 0);
}
