/*
 * Lists the project's backup jobs and edits the selected one, working on the vector that the
 * project root holds. A change made by the user passes through OnEditorEvent or OnPageCommand to
 * SaveEditor or a command method, which alters the vector, marks the document modified and hands
 * the jobs to the backup service. LoadEditor takes the opposite way, from the job into the
 * controls. m_nSelected ties list row, vector element and editor together, and m_bFilling mutes
 * the handlers while code sets controls. Folder and filter texts wait under m_bTyped until
 * CommitTyped. OnPoll compares the page with the engine, so that a running backup gets locked.
 */
#include "pages/DefinitionView.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/listctrl.h>
#include <wx/renderer.h>
#include <wx/settings.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "engine/BackupService.h"
#include "engine/EngineTexts.h"
#include "engine/MirrorEngine.h"
#include "engine/PairValidation.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/ProjektRoot.h"
#include "framework/model/TreeHints.h"
#include "framework/model/UiInterfaces.h"
#include "framework/ui/Choosers.h"
#include "framework/ui/WxServices.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/WxText.h"
#include "framework/util/LangText.h"
#include "pages/BackupDefaultsDlg.h"
#include "pages/BackupExcludesDlg.h"
#include "pages/BackupTextDlg.h"
#include "pages/BackupWizardDlg.h"
#include "pages/PreviewWorkers.h"
#include "platform/os/SecretStore.h"

IMPLEMENT_DYNCREATE(CKvDefinitionView, CKvBaseView)

namespace {

// Selects the branch in CreateControls. Edit and Password share one and differ only in the style;
// Static and Warning start without a text, since UpdateModeSummary and UpdateWarning supply it
// later.
enum class Kind { Group, Label, Edit, Password, Check, Button, Choice, Static, Warning };

// One row of the creation table. The id is a design id: it is the key in m_controls, and
// WxIdFromDesign turns it into the id the window itself carries.
struct ControlSpec {
  UINT id;
  Kind kind;
};

// The fields whose text is taken when they are left, not per key.
constexpr UINT kTakenWhenLeft[] = {IDC_KV_DEF_SOURCE, IDC_KV_DEF_TARGET, IDC_KV_DEF_EXCLUDES, IDC_KV_DEF_INCLUDES};

// Creation order, which is also the tab order.
constexpr ControlSpec kEditorControls[] = {
    {IDC_KV_DEF_GROUP_GENERAL, Kind::Group},
    {IDC_KV_DEF_GROUP_MODE, Kind::Group},
    {IDC_KV_DEF_GROUP_ZIP, Kind::Group},
    {IDC_KV_DEF_GROUP_SCHEDULE, Kind::Group},
    {IDC_KV_DEF_GROUP_FILTERS, Kind::Group},
    {IDC_KV_DEF_LABEL_NAME, Kind::Label},
    {IDC_KV_DEF_NAME, Kind::Edit},
    {IDC_KV_DEF_ENABLED, Kind::Check},
    {IDC_KV_DEF_LABEL_SOURCE, Kind::Label},
    {IDC_KV_DEF_SOURCE, Kind::Edit},
    {IDC_KV_DEF_PICK_SOURCE, Kind::Button},
    {IDC_KV_DEF_SWAP, Kind::Button},
    {IDC_KV_DEF_LABEL_TARGET, Kind::Label},
    {IDC_KV_DEF_TARGET, Kind::Edit},
    {IDC_KV_DEF_PICK_TARGET, Kind::Button},
    {IDC_KV_DEF_LABEL_MODE, Kind::Label},
    {IDC_KV_DEF_MODE, Kind::Choice},
    {IDC_KV_DEF_LABEL_CONFLICT, Kind::Label},
    {IDC_KV_DEF_CONFLICT, Kind::Choice},
    {IDC_KV_DEF_LABEL_SCHEDULE, Kind::Label},
    {IDC_KV_DEF_SCHEDULE, Kind::Choice},
    {IDC_KV_DEF_LABEL_VALUE, Kind::Label},
    {IDC_KV_DEF_VALUE, Kind::Edit},
    {IDC_KV_DEF_LABEL_DELETE_EXTRA, Kind::Label},
    {IDC_KV_DEF_DELETE_EXTRA, Kind::Choice},
    {IDC_KV_DEF_LABEL_DELETE_MODE, Kind::Label},
    {IDC_KV_DEF_DELETE_MODE, Kind::Choice},
    {IDC_KV_DEF_LABEL_SPEED, Kind::Label},
    {IDC_KV_DEF_SPEED, Kind::Choice},
    {IDC_KV_DEF_SUMMARY, Kind::Static},
    {IDC_KV_DEF_ZIP, Kind::Check},
    {IDC_KV_DEF_LABEL_ZIP_LEVEL, Kind::Label},
    {IDC_KV_DEF_ZIP_LEVEL, Kind::Choice},
    {IDC_KV_DEF_LABEL_ZIP_PASSWORD, Kind::Label},
    {IDC_KV_DEF_ZIP_PASSWORD, Kind::Password},
    {IDC_KV_DEF_ZIP_SAVE_PASSWORD, Kind::Check},
    {IDC_KV_DEF_ZIP_TIMESTAMP, Kind::Check},
    {IDC_KV_DEF_LABEL_EXCLUDES, Kind::Label},
    {IDC_KV_DEF_EXCLUDES, Kind::Edit},
    {IDC_KV_DEF_PICK_EXCLUDES, Kind::Button},
    {IDC_KV_DEF_LABEL_INCLUDES, Kind::Label},
    {IDC_KV_DEF_INCLUDES, Kind::Edit},
    {IDC_KV_DEF_WARNING, Kind::Warning},
};

// CreateControls and ApplyTexts both take button labels from here, so a language switch finds the
// same wording as the first creation. An id that is not listed gives an empty string.
CString CommandText(UINT id) {
  switch (id) {
    case IDC_KV_DEF_NEW:
      return GetLangText(L"Neue Sicherung", L"New backup");
    case IDC_KV_DEF_DUPLICATE:
      return GetLangText(L"Sicherung duplizieren", L"Duplicate backup");
    case IDC_KV_DEF_DELETE:
      return GetLangText(L"Sicherung l\u00F6schen", L"Delete backup");
    case IDC_KV_DEF_PREVIEW:
      return GetLangText(L"Vorschau anzeigen...", L"Show preview...");
    case IDC_KV_DEF_DEFAULTS:
      return GetLangText(L"Standard-Optionen...", L"Default options...");
    case IDC_KV_DEF_EDIT_TEXT:
      return GetLangText(L"Als Text bearbeiten...", L"Edit as text...");
    default:
      return CString();
  }
}

// The fixed text of an editor control; empty for those without one.
CString ControlText(UINT id) {
  switch (id) {
    // A doubled ampersand shows as a single one in a wx label; a lone one would mark the next
    // character as a keyboard shortcut. The leading numbers are plain text and follow neither the
    // order of these cases nor the creation order, so moving a group on the page means editing its
    // number here.
    case IDC_KV_DEF_GROUP_GENERAL:
      return GetLangText(L"1. Allgemein && Verzeichnisse", L"1. General && Folders");
    case IDC_KV_DEF_GROUP_MODE:
      return GetLangText(L"3. Sicherungsart && Verhalten", L"3. Backup Mode && Rules");
    case IDC_KV_DEF_GROUP_ZIP:
      return GetLangText(L"4. ZIP-Archivierung", L"4. ZIP Archiving");
    case IDC_KV_DEF_GROUP_SCHEDULE:
      return GetLangText(L"2. Zeitplan", L"2. Schedule");
    case IDC_KV_DEF_GROUP_FILTERS:
      return GetLangText(L"5. Filter && Ausnahmen", L"5. Filters && Excludes");
    case IDC_KV_DEF_LABEL_NAME:
      return L"Name:";
    case IDC_KV_DEF_ENABLED:
      return GetLangText(L"Sicherung aktiv", L"Backup active");
    case IDC_KV_DEF_LABEL_SOURCE:
      return GetLangText(L"Quelle:", L"Source:");
    case IDC_KV_DEF_PICK_SOURCE:
    case IDC_KV_DEF_PICK_TARGET:
    case IDC_KV_DEF_PICK_EXCLUDES:
      return L"...";
    case IDC_KV_DEF_SWAP:
      return L"\u21C4";
    case IDC_KV_DEF_LABEL_TARGET:
      return GetLangText(L"Ziel:", L"Target:");
    case IDC_KV_DEF_LABEL_MODE:
      return GetLangText(L"Betriebsart:", L"Mode:");
    case IDC_KV_DEF_LABEL_CONFLICT:
      return GetLangText(L"Konflikt:", L"Conflict:");
    case IDC_KV_DEF_LABEL_SCHEDULE:
      return GetLangText(L"Zeitplan:", L"Schedule:");
    case IDC_KV_DEF_LABEL_VALUE:
      return GetLangText(L"Wert:", L"Value:");
    case IDC_KV_DEF_LABEL_DELETE_EXTRA:
      return GetLangText(L"Im Ziel l\u00F6schen:", L"Delete in target:");
    case IDC_KV_DEF_LABEL_DELETE_MODE:
      return GetLangText(L"L\u00F6schmodus:", L"Delete mode:");
    case IDC_KV_DEF_LABEL_SPEED:
      return GetLangText(L"Tempo:", L"Speed:");
    case IDC_KV_DEF_ZIP:
      return GetLangText(L"Als ZIP-Archiv sichern", L"Backup as ZIP archive");
    case IDC_KV_DEF_LABEL_ZIP_LEVEL:
      return GetLangText(L"Komprimierung:", L"Compression:");
    case IDC_KV_DEF_LABEL_ZIP_PASSWORD:
      return GetLangText(L"Passwort:", L"Password:");
    case IDC_KV_DEF_ZIP_SAVE_PASSWORD:
      return GetLangText(L"Passwort speichern", L"Save password");
    case IDC_KV_DEF_ZIP_TIMESTAMP:
      return GetLangText(L"Datum und Uhrzeit an Dateinamen anh\u00E4ngen (z.B. _2026-12-02_104530)",
                         L"Append date and time to filename (e.g. _2026-12-02_104530)");
    case IDC_KV_DEF_LABEL_EXCLUDES:
      return GetLangText(L"Ausnahmen:", L"Excludes:");
    case IDC_KV_DEF_LABEL_INCLUDES:
      return GetLangText(L"Einschl\u00FCsse:", L"Includes:");
    default:
      return CString();
  }
}

// Hints shown in text fields while they are empty. A field without a case, such as the schedule
// value, gets an empty string, which ApplyTexts takes as "leave the hint alone". The password's
// hint comes through PasswordCue, which falls back to the text here.
CString CueText(UINT id) {
  switch (id) {
    case IDC_KV_DEF_NAME:
      return GetLangText(L"z.B. Dokumente auf NAS", L"e.g. Documents to NAS");
    case IDC_KV_DEF_SOURCE:
      return GetLangText(L"Quellordner (z.B. /home/anna/Daten)", L"Source folder (e.g. /home/anna/Data)");
    case IDC_KV_DEF_TARGET:
      return GetLangText(L"Zielordner (z.B. /media/backup)", L"Target folder (e.g. /media/backup)");
    case IDC_KV_DEF_ZIP_PASSWORD:
      return GetLangText(L"Optionales Archivpasswort", L"Optional archive password");
    case IDC_KV_DEF_EXCLUDES:
      return GetLangText(L"z.B. *.tmp; *Debug* (oder ... f\u00FCr Auswahl)", L"e.g. *.tmp; *Debug* (or ... to pick)");
    case IDC_KV_DEF_INCLUDES:
      return GetLangText(L"leer = alle Dateien (z.B. *.docx; *.xlsx)", L"empty = all files (e.g. *.docx; *.xlsx)");
    default:
      return CString();
  }
}

// An empty result keeps ApplyTexts from touching a control's tooltip. The warning line depends on
// that: UpdateWarning gives it a tooltip of its own, which must outlast a refresh of the texts.
CString ToolTipText(UINT id) {
  switch (id) {
    case IDC_KV_DEF_MODE:
      return GetLangText(
          L"Spiegeln: Das Ziel wird zum exakten Abbild der Quelle.\nAktualisieren: Es wird nur kopiert, "
          L"nichts gel\u00F6scht.\nZwei-Wege: \u00C4nderungen auf beiden Seiten werden abgeglichen.",
          L"Mirror: the target becomes an exact copy of the source.\nUpdate: only copies, never "
          L"deletes.\nTwo-way: changes on both sides are synchronized.");
    case IDC_KV_DEF_CONFLICT:
      return GetLangText(
          L"Gilt nur bei Zwei-Wege: Wurde eine Datei auf beiden Seiten ge\u00E4ndert, gewinnt die neuere "
          L"Fassung, die Quelle, oder beide bleiben erhalten.",
          L"Two-way only: if a file changed on both sides, the newer version wins, the source wins, or "
          L"both are kept.");
    case IDC_KV_DEF_DELETE_EXTRA:
      return GetLangText(
          L"Ja: Dateien, die im Zielordner liegen, in der Quelle aber fehlen, werden aus dem Ziel "
          L"entfernt.",
          L"Yes: files that exist in the target but not in the source are removed from the target.");
    case IDC_KV_DEF_DELETE_MODE:
      return GetLangText(
          L"Wie Dateien im Zielordner entfernt werden: endg\u00FCltig, in den Papierkorb oder in den "
          L"Ordner _Versionen. Nur die beiden letzten Wege lassen sich wiederherstellen.",
          L"How files are removed from the target: permanently, to the recycle bin, or into the "
          L"_Versionen folder. Only the last two can be restored.");
    case IDC_KV_DEF_SPEED:
      return GetLangText(L"Niedrig schont Computer und Netzwerk. Voll sichert so schnell wie m\u00F6glich.",
                         L"Low saves resources on the computer and network. Full backs up as fast as possible.");
    case IDC_KV_DEF_ZIP_PASSWORD:
      // The archive uses the ZIP format's traditional encryption, which is weak.
      return GetLangText(
          L"Das Passwort nutzt die herk\u00F6mmliche ZIP-Verschl\u00FCsselung: Sie sch\u00FCtzt vor "
          L"neugierigen Blicken, nicht vor Angriffen.",
          L"The password uses the ZIP format's traditional encryption: it keeps out the curious, not "
          L"an attacker.");
    default:
      return CString();
  }
}

// The position of an entry is its value: ChoiceOf passes the index on in BackupEditorFields, so
// reordering or inserting entries changes what a selection means. In the mode list, for example,
// index 2 is "Update". Both languages must keep the same order, because ApplyTexts restores a
// selection by its index.
std::vector<CString> ChoiceItems(UINT id) {
  const CString def = GetLangText(L"(Standard)", L"(Default)");
  switch (id) {
    case IDC_KV_DEF_MODE:
      return {def, GetLangText(L"Spiegeln", L"Mirror"), GetLangText(L"Aktualisieren", L"Update"),
              GetLangText(L"Zwei-Wege", L"Two-way")};
    case IDC_KV_DEF_CONFLICT:
      return {def, GetLangText(L"Neuere gewinnt", L"Newer wins"), GetLangText(L"Quelle gewinnt", L"Source wins"),
              GetLangText(L"Beide behalten", L"Keep both")};
    case IDC_KV_DEF_SCHEDULE:
      return {def,
              GetLangText(L"Laufend", L"Continuous"),
              GetLangText(L"Intervall (Min.)", L"Interval (min)"),
              GetLangText(L"T\u00E4glich (HH:MM)", L"Daily (HH:MM)"),
              GetLangText(L"Beim Start", L"At start"),
              GetLangText(L"Nur manuell", L"Manual only")};
    case IDC_KV_DEF_DELETE_EXTRA:
      return {def, GetLangText(L"Ja", L"Yes"), GetLangText(L"Nein", L"No")};
    case IDC_KV_DEF_DELETE_MODE:
      return {def, GetLangText(L"Endg\u00FCltig", L"Permanent"), GetLangText(L"Papierkorb", L"Recycle bin"),
              GetLangText(L"Versionen", L"Versions")};
    case IDC_KV_DEF_SPEED:
      return {def, GetLangText(L"Niedrig", L"Low"), CString(L"Normal"), GetLangText(L"Voll", L"Full")};
    // This list has no "(Default)" entry in front, and its index is not the level in brackets:
    // index 3 reads "Maximum (9)".
    case IDC_KV_DEF_ZIP_LEVEL:
      return {GetLangText(L"Keine (0)", L"None (0)"), GetLangText(L"Schnell (1)", L"Fast (1)"),
              GetLangText(L"Normal (Standard)", L"Normal (Default)"), GetLangText(L"Maximal (9)", L"Maximum (9)")};
    default:
      return {};
  }
}

// Both languages are kept side by side and one is picked at the time of use, so that the headings
// can follow a language switch while the page is open.
struct Column {
  const wchar_t* de;
  const wchar_t* en;
};
// Their widths: kDefinitionColumnWidths.
constexpr Column kColumns[kDefinitionColumnCount] = {
    {L"Aktiv", L"Active"},     {L"Name", L"Name"},         {L"Quelle", L"Source"},       {L"Ziel", L"Target"},
    {L"Betriebsart", L"Mode"}, {L"Zeitplan", L"Schedule"}, {L"L\u00F6schen", L"Delete"}, {L"Hinweis", L"Warning"}};

// A control keeps its measured size otherwise, and a longer text of the
// other language would be cut.
void SetLabelIfChanged(wxWindow* w, const CString& text) {
  // Layout comes through here on every run by way of ApplyTexts, so an equal text has to leave
  // early instead of discarding the measured size each time.
  if (!w || w->GetLabel() == ToWx(text)) return;
  w->SetLabel(ToWx(text));
  w->InvalidateBestSize();
}

// This reader and the helpers after it accept whatever GetControl returns. If the window is null
// or of another class, the cast fails: readers then give an empty string, false or 0, and writers
// do nothing.
CString TextOf(wxWindow* w) {
  if (auto* t = dynamic_cast<wxTextCtrl*>(w)) return FromWx(t->GetValue());
  return CString();
}
// ChangeValue sends no text event, unlike SetValue, so loading a job does not look like typing. An
// equal text is not set again, which leaves the caret and the selection of the field where they
// are.
void SetTextOf(wxWindow* w, const CString& s) {
  if (auto* t = dynamic_cast<wxTextCtrl*>(w))
    if (t->GetValue() != ToWx(s)) t->ChangeValue(ToWx(s));
}
bool CheckOf(wxWindow* w) {
  auto* c = dynamic_cast<wxCheckBox*>(w);
  return c && c->GetValue();
}
// SetValue on a check box sends no check box event, so no save follows from it.
void SetCheckOf(wxWindow* w, bool b) {
  if (auto* c = dynamic_cast<wxCheckBox*>(w)) c->SetValue(b);
}
// GetSelection gives -1 when nothing is selected; that becomes 0, the first entry of the list.
int ChoiceOf(wxWindow* w) {
  auto* c = dynamic_cast<wxChoice*>(w);
  return c ? std::max(0, c->GetSelection()) : 0;
}
// An index outside the list leaves the selection as it was: in a list of four entries, 3 is taken
// and 4 is ignored.
void SetChoiceOf(wxWindow* w, int i) {
  if (auto* c = dynamic_cast<wxChoice*>(w))
    if (i >= 0 && i < static_cast<int>(c->GetCount())) c->SetSelection(i);
}

}  // namespace

// Only the timer is tied to the view here. The controls come later in CreateControls, which is why
// many methods test m_pList before they do anything.
CKvDefinitionView::CKvDefinitionView() : m_timer(this) {}

// The timer is stopped first, so that no tick arrives while the view is being taken apart.
CKvDefinitionView::~CKvDefinitionView() { m_timer.Stop(); }

// Takes design ids, not window ids. The command buttons sit in an array, the toggle and the list
// in members of their own and the editor's controls in the map, so all three places are searched.
// Null means that the id was found in none of them.
wxWindow* CKvDefinitionView::GetControl(UINT nID) const {
  for (int i = 0; i < kDefinitionButtonCount; ++i)
    if (kDefinitionButtonIds[i] == nID) return m_pCommands[i];
  if (nID == IDC_KV_DEF_TOGGLE_ADVANCED) return m_pToggle;
  if (nID == IDC_KV_DEF_LIST) return m_pList;
  const auto it = m_controls.find(nID);
  return it == m_controls.end() ? nullptr : it->second;
}

// Gives the project's own vector, not a copy, and null without a project. Methods fetch it anew
// each time; a reference to one of its elements does not survive an insertion or the replacement
// of the list.
std::vector<velm::BackupJob>* CKvDefinitionView::Jobs() const {
  CProjektRoot* pRoot = GetProjectRoot();
  return pRoot ? &pRoot->m_Backups : nullptr;
}

// m_nSelected can be -1, or point past the end after the list was replaced, so it has to pass here
// before it is used as an index. A true result also means that Jobs() is not null, and several
// methods dereference it on that ground alone.
bool CKvDefinitionView::HasSelection() const {
  const std::vector<velm::BackupJob>* jobs = Jobs();
  return jobs && m_nSelected >= 0 && m_nSelected < static_cast<int>(jobs->size());
}

void CKvDefinitionView::CreateControls() {
  wxWindow* self = GetSafeHwnd();
  // A set m_pList marks the controls as made, so a second call does not create them twice.
  if (!self || m_pList) return;
  const wxFont font = self->GetFont();
  for (int i = 0; i < kDefinitionButtonCount; ++i) {
    // The parent window owns the children made here and deletes them along with itself; the
    // members only point to them.
    m_pCommands[i] = new wxButton(self, WxIdFromDesign(kDefinitionButtonIds[i]),
                                  ToWx(CommandText(kDefinitionButtonIds[i])), wxDefaultPosition, wxDefaultSize);
    m_pCommands[i]->SetFont(font);
  }
  m_pList = new wxListCtrl(self, WxIdFromDesign(IDC_KV_DEF_LIST), wxDefaultPosition, wxDefaultSize,
                           wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_SUNKEN);
  m_pList->SetFont(font);
  // The check boxes appear in column 0, which stays without text. That is why the texts of a row
  // start at column 1.
  m_pList->EnableCheckBoxes(true);
  // Designed widths count for 96 dpi: a width of 100 becomes 150 at 144 dpi. They are only the
  // starting point, since FitColumns spreads the columns over the list once a layout exists.
  for (int c = 0; c < static_cast<int>(std::size(kColumns)); ++c)
    m_pList->InsertColumn(c, ToWx(GetLangText(kColumns[c].de, kColumns[c].en)), wxLIST_FORMAT_LEFT,
                          MulDiv(kDefinitionColumnWidths[c], static_cast<int>(GetPageDpi()), 96));

  // Choices are created without entries and text fields without hints; the call to ApplyTexts
  // after the loop supplies both.
  for (const ControlSpec& spec : kEditorControls) {
    const wxWindowID id = WxIdFromDesign(spec.id);
    const wxString text = ToWx(ControlText(spec.id));
    wxWindow* w = nullptr;
    switch (spec.kind) {
      case Kind::Group:
        w = new wxStaticBox(self, id, text, wxDefaultPosition, wxDefaultSize);
        break;
      // Without auto-resizing, a label keeps the size Layout gave it when its text changes.
      // Otherwise each new text would resize the control and upset the row.
      case Kind::Label:
        w = new wxStaticText(self, id, text, wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
        break;
      case Kind::Static:
        w = new wxStaticText(self, id, wxString(), wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
        break;
      case Kind::Warning:
        // Wrapped, not cut: the end of a finding says what happens.
        w = new wxStaticText(self, id, wxString(), wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
        break;
      case Kind::Edit:
      case Kind::Password: {
        long style = spec.kind == Kind::Password ? wxTE_PASSWORD : 0;
        // Enter takes what such a field holds (see CommitTyped).
        if (std::find(std::begin(kTakenWhenLeft), std::end(kTakenWhenLeft), spec.id) != std::end(kTakenWhenLeft))
          style |= wxTE_PROCESS_ENTER;
        w = new wxTextCtrl(self, id, wxString(), wxDefaultPosition, wxDefaultSize, style);
        break;
      }
      case Kind::Check:
        w = new wxCheckBox(self, id, text, wxDefaultPosition, wxDefaultSize);
        break;
      // The exact-fit style lets the small buttons, such as "...", shrink to their label instead
      // of taking the platform's usual minimum width.
      case Kind::Button:
        w = new wxButton(self, id, text, wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
        break;
      case Kind::Choice:
        w = new wxChoice(self, id, wxDefaultPosition, wxDefaultSize);
        break;
    }
    w->SetFont(font);
    m_controls[spec.id] = w;
  }
  m_pToggle =
      new wxButton(self, WxIdFromDesign(IDC_KV_DEF_TOGGLE_ADVANCED), wxString(), wxDefaultPosition, wxDefaultSize);
  m_pToggle->SetFont(font);
  // Entries, hints and labels go in before the handlers are bound, so nothing that the filling may
  // send is taken for the user's input.
  ApplyTexts();

  // Command events travel from a child up to its parent, so one binding on the page serves all its
  // buttons, check boxes, choices and text fields. The handlers tell the controls apart by id.
  self->Bind(wxEVT_BUTTON, &CKvDefinitionView::OnButton, this);
  self->Bind(wxEVT_CHECKBOX, &CKvDefinitionView::OnEditorEvent, this);
  self->Bind(wxEVT_CHOICE, &CKvDefinitionView::OnEditorEvent, this);
  self->Bind(wxEVT_TEXT, &CKvDefinitionView::OnEditorEvent, this);
  for (UINT id : kTakenWhenLeft) {
    wxWindow* field = GetControl(id);
    // wx sends this event only to a field created with wxTE_PROCESS_ENTER, so a field has to be in
    // kTakenWhenLeft both when it is created and here.
    field->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { CommitTyped(); });
    // Focus events do not travel to the parent, which is why each field gets a binding of its own.
    field->Bind(wxEVT_KILL_FOCUS, [this, field](wxFocusEvent& e) {
      // The event is skipped so that the toolkit's own focus handling still takes place.
      e.Skip();
      // Destroying the page can take the focus from a field as well; no save may start from a
      // control that is going away.
      if (!field->IsBeingDeleted()) CommitTyped();
    });
  }
  m_pList->Bind(wxEVT_LIST_ITEM_CHECKED, [this](wxListEvent& e) { OnListChecked(e, true); });
  m_pList->Bind(wxEVT_LIST_ITEM_UNCHECKED, [this](wxListEvent& e) { OnListChecked(e, false); });
  m_pList->Bind(wxEVT_LIST_ITEM_SELECTED, &CKvDefinitionView::OnListSelected, this);
  // The timer starts last, when the controls that a poll touches exist.
  m_timer.Start(kDefinitionPollMs);
}

// Every text of the page in the active language; a text that did not change
// is not set again, so that a refresh after a language switch is cheap.
void CKvDefinitionView::ApplyTexts() {
  for (int i = 0; i < kDefinitionButtonCount; ++i)
    SetLabelIfChanged(m_pCommands[i], CommandText(kDefinitionButtonIds[i]));
  // The label names what the next click does, not the present state: with the options shown, it
  // offers to hide them.
  SetLabelIfChanged(m_pToggle, m_bAdvanced ? GetLangText(L"Erweiterte Optionen ausblenden", L"Hide advanced options")
                                           : GetLangText(L"Erweiterte Optionen anzeigen (Betriebsart, Archiv, Filter)",
                                                         L"Show advanced options (mode, archive, filters)"));
  if (m_pList) {
    for (int c = 0; c < static_cast<int>(std::size(kColumns)); ++c) {
      wxListItem item;
      // GetColumn fills in only what the mask asks for; without the text flag the comparison below
      // would have no text to look at.
      item.SetMask(wxLIST_MASK_TEXT);
      m_pList->GetColumn(c, item);
      const wxString want = ToWx(GetLangText(kColumns[c].de, kColumns[c].en));
      if (item.GetText() != want) {
        item.SetText(want);
        m_pList->SetColumn(c, item);
      }
    }
  }
  for (const ControlSpec& spec : kEditorControls) {
    wxWindow* w = GetControl(spec.id);
    if (!w) continue;
    const CString text = ControlText(spec.id);
    // ControlText is empty for controls whose content comes from elsewhere, such as the summary
    // and the warning. Setting that empty text would wipe them at each refresh.
    if (!text.IsEmpty()) SetLabelIfChanged(w, text);
    if (auto* t = dynamic_cast<wxTextCtrl*>(w)) {
      // The password's hint depends on the selected backup as well as on the language, so it is
      // not taken straight from CueText.
      const CString cue = spec.id == IDC_KV_DEF_ZIP_PASSWORD ? PasswordCue() : CueText(spec.id);
      if (!cue.IsEmpty() && t->GetHint() != ToWx(cue)) t->SetHint(ToWx(cue));
    }
    if (auto* c = dynamic_cast<wxChoice*>(w)) {
      const std::vector<CString> items = ChoiceItems(spec.id);
      // The counts are compared first, then the entries up to the first difference. A freshly
      // created choice has no entries, fails at the count and is filled by the same code that
      // serves a language switch.
      bool same = c->GetCount() == items.size();
      for (unsigned k = 0; same && k < items.size(); ++k) same = c->GetString(k) == ToWx(items[k]);
      if (!same) {
        // Clear drops the selection, so the index is kept and set again on the translated entries.
        // On the first fill there is none, GetSelection gives -1 and the first entry is selected.
        const int sel = c->GetSelection();
        c->Clear();
        for (const CString& s : items) c->Append(ToWx(s));
        c->SetSelection(sel >= 0 && sel < static_cast<int>(items.size()) ? sel : 0);
      }
    }
    const CString tip = ToolTipText(spec.id);
    if (!tip.IsEmpty() && w->GetToolTipText() != ToWx(tip)) w->SetToolTip(ToWx(tip));
  }
}

void CKvDefinitionView::Layout(int left, int top, int width, int bottom) {
  // Works in a fixed order: measure the controls, compute all rectangles, show or hide the
  // advanced controls, place everything, then wrap the summary and fit the columns to the new
  // widths. The later steps read m_layout and would otherwise use the rectangles of the previous
  // run.
  if (!m_pList) return;
  // The texts first: their widths are measured below.
  ApplyTexts();
  DefinitionPageMetrics m;
  // Each button has its own minimum width, but they share one height, that of the tallest, so the
  // row stays even.
  for (int i = 0; i < kDefinitionButtonCount; ++i) {
    const wxSize best = m_pCommands[i]->GetBestSize();
    m.buttonMinWidth[i] = best.x;
    m.buttonMinHeight = std::max(m.buttonMinHeight, best.y);
  }
  m.toggleMinWidth = m_pToggle->GetBestSize().x;
  // Every field of a row, since GTK's entries, combo boxes and buttons differ in height.
  for (const auto& [id, w] : m_controls) {
    // Labels and group boxes do not count towards the common height; only controls that the user
    // operates do.
    const bool field = dynamic_cast<wxTextCtrl*>(w) || dynamic_cast<wxChoice*>(w) || dynamic_cast<wxCheckBox*>(w) ||
                       dynamic_cast<wxButton*>(w);
    if (field) m.fieldMinHeight = std::max(m.fieldMinHeight, w->GetBestSize().y);
  }
  m.textMinHeight = m_pList->GetCharHeight() + 4;
  // The warning is wrapped at the full page width before any rectangle is known, since its number
  // of lines decides how much room it gets. The number is also remembered, so that UpdateWarning
  // can tell when a new text needs another layout.
  m_nWarningLines = m.warningLines = WrapWarning(width);
  for (const auto& [id, w] : m_controls) {
    // A static text counts as a label if its id is at or above IDC_KV_DEF_LABEL_NAME and it is not
    // the summary. The placing loop below uses the same test to centre labels, so the id given to
    // a new static text decides how it is treated in both places.
    const bool label = dynamic_cast<wxStaticText*>(w) && id >= IDC_KV_DEF_LABEL_NAME && id != IDC_KV_DEF_SUMMARY;
    if (label || dynamic_cast<wxCheckBox*>(w)) m.minWidth[id] = w->GetBestSize().x;
  }
  if (wxWindow* w = GetControl(IDC_KV_DEF_ZIP_LEVEL)) m.minWidth[IDC_KV_DEF_ZIP_LEVEL] = w->GetBestSize().x;
  // An empty password field shows its hint: the field is as wide as the hint.
  if (auto* w = dynamic_cast<wxTextCtrl*>(GetControl(IDC_KV_DEF_ZIP_PASSWORD)))
    m.minWidth[IDC_KV_DEF_ZIP_PASSWORD] = w->GetSizeFromTextSize(w->GetTextExtent(w->GetHint()).x).x;
  // Read before m_layout is overwritten; the comparison at the end needs the height from the
  // previous run.
  const int oldListHeight = m_layout.Get(IDC_KV_DEF_LIST).Height();
  m_layout = LayoutDefinitionPage(left, top, width, bottom, GetPageDpi(), m_bAdvanced, m);

  for (UINT id : kDefinitionAdvancedIds)
    if (wxWindow* w = GetControl(id)) w->Show(m_bAdvanced);
  for (const auto& [id, r] : m_layout.rects) {
    wxWindow* w = GetControl(id);
    if (!w) continue;
    CRect rc = r;
    // A label's text sits in the middle of its row.
    if (auto* label = dynamic_cast<wxStaticText*>(w);
        label && id >= IDC_KV_DEF_LABEL_NAME && id != IDC_KV_DEF_SUMMARY) {
      // A text 16 high in a row of 24 moves down by (24 - 16) / 2 = 4. A text higher than its row
      // is limited to the row's height and stays at the top.
      const int h = std::min(rc.Height(), label->GetBestSize().y);
      rc.top += (rc.Height() - h) / 2;
      rc.bottom = rc.top + h;
    }
    // Scrolled down, -1 is a place like any other, not "leave as it is".
    w->SetSize(rc.left, rc.top, rc.Width(), rc.Height(), wxSIZE_ALLOW_MINUS_ONE);
  }
  if (auto* summary = dynamic_cast<wxStaticText*>(GetControl(IDC_KV_DEF_SUMMARY))) {
    // Wrap writes line breaks into the label, so each run has to start from the unwrapped
    // m_strSummary; wrapping the old result would keep breaks made for another width. SetLabelText
    // also shows an ampersand in the text as it is.
    summary->SetLabelText(ToWx(m_strSummary));
    // The lower bound of 1 matters because Wrap takes a negative width as "do not wrap", and a
    // narrow or empty rectangle less the margin would give one.
    summary->Wrap(std::max(1, m_layout.Get(IDC_KV_DEF_SUMMARY).Width() - summary->FromDIP(8)));
  }
  FitColumns();
  // A shorter list (the advanced groups shown, a lower window) keeps the
  // backup being edited in view, whole, rather than cut by the group below.
  if (m_layout.Get(IDC_KV_DEF_LIST).Height() != oldListHeight) KeepSelectedRowInView();
}

void CKvDefinitionView::KeepSelectedRowInView() {
  if (!m_pList) return;
  // The list learns its new height when the toolkit has placed it.
  m_pList->CallAfter([this] {
    // This runs later from the event loop, when the selection or the number of rows may have
    // changed, so both are checked again at that time.
    if (m_pList && m_nSelected >= 0 && m_nSelected < m_pList->GetItemCount()) m_pList->EnsureVisible(m_nSelected);
  });
}

// The columns end at the list's right edge, whatever the window's width and
// the language: the room is the list's width inside its border, less a
// vertical scroll bar, so that more rows do not make them run past it.
void CKvDefinitionView::FitColumns() {
  // The width comes from the computed layout and not from the window, which may not have its new
  // size yet. Before the first layout it is 0 and the columns stay as created.
  const int width = m_layout.Get(IDC_KV_DEF_LIST).Width();
  if (width <= 0) return;
  // For a list 800 wide with borders of 4 in total and a scroll bar of 17, the columns share 779.
  // The bar's width is taken off even while no bar is visible.
  const int room = width - m_pList->GetWindowBorderSize().x - wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, m_pList);
  std::vector<int> least(kDefinitionColumnCount);
  // A heading needs its text and the header's padding; the first column its check box.
  const int padding = m_pList->FromDIP(16);
  for (int c = 0; c < kDefinitionColumnCount; ++c)
    least[static_cast<std::size_t>(c)] =
        m_pList->GetTextExtent(ToWx(GetLangText(kColumns[c].de, kColumns[c].en))).x + padding;
  // Column 0 has to fit whichever is wider, its heading or the check box drawn in each row.
  least[0] = std::max(least[0], wxRendererNative::Get().GetCheckBoxSize(m_pList).x + padding);
  // The mode column shows one of a few fixed texts: it fits the widest of
  // them, so that switching a backup to a ZIP archive with a password does
  // not cut its cell.
  for (const CString& text : DefinitionModeTexts())
    least[kDefinitionModeColumn] =
        std::max(least[kDefinitionModeColumn], m_pList->GetTextExtent(ToWx(text)).x + padding);
  // A note is read whole where the list has room: the paths beside it give
  // way first, up to twice the column's designed width, and never so far
  // that the columns would run past the list's edge.
  const int noteCap =
      std::min(2 * MulDiv(kDefinitionColumnWidths[kDefinitionNoteColumn], static_cast<int>(GetPageDpi()), 96),
               DefinitionNoteRoom(room, GetPageDpi(), least));
  // The note column grows to its widest note, but not past the cap. With a designed width of 200
  // at 144 dpi, twice the scaled width is 600; if DefinitionNoteRoom allows 450, the cap is 450
  // and a note of 700 counts as 450. The texts are read from the list, so the rows have to be
  // filled before this runs.
  for (int row = 0; row < m_pList->GetItemCount(); ++row)
    least[kDefinitionNoteColumn] = std::max(
        least[kDefinitionNoteColumn],
        std::min(noteCap, m_pList->GetTextExtent(m_pList->GetItemText(row, kDefinitionNoteColumn)).x + padding));
  const std::vector<int> widths = FitDefinitionColumns(room, GetPageDpi(), least);
  // Columns that already have their width are left alone, since this runs at each layout and after
  // changed notes.
  for (int c = 0; c < kDefinitionColumnCount; ++c)
    if (m_pList->GetColumnWidth(c) != widths[static_cast<std::size_t>(c)])
      m_pList->SetColumnWidth(c, widths[static_cast<std::size_t>(c)]);
}

void CKvDefinitionView::Refresh() {
  // A request left in the globals is used once and then reset, so that the next refresh does not
  // jump again. It must be taken before FillJobList, which selects the row m_nSelected names and
  // pulls an index beyond the end back to the last row.
  if (g_nPendingDefinitionIndex >= 0) {
    m_nSelected = g_nPendingDefinitionIndex;
    g_nPendingDefinitionIndex = -1;
  }
  ApplyTexts();
  FillJobList();
  if (g_bPendingDefinitionCreate) {
    g_bPendingDefinitionCreate = false;
    // The wizard is modal: it opens after the page's own set-up has returned.
    if (wxWindow* w = GetSafeHwnd()) w->CallAfter([this] { OnNewBackup(); });
  }
}

void CKvDefinitionView::FillJobList() {
  if (!IsPageInitialized() || !m_pList) return;
  // Rebuilding the list selects and ticks rows, which sends list events; this flag keeps them from
  // being taken as clicks. m_bFillingList is separate and only stops FillJobRow from fitting the
  // columns once per row.
  m_bFilling = true;
  m_bFillingList = true;
  m_pList->Freeze();
  m_pList->DeleteAllItems();
  if (std::vector<velm::BackupJob>* jobs = Jobs()) {
    const int n = static_cast<int>(jobs->size());
    for (int i = 0; i < n; ++i) {
      m_pList->InsertItem(i, wxString());
      FillJobRow(i);
    }
    // The selection is brought into range: index 4 with three backups becomes 2, and with none it
    // becomes -1. The next line turns -1 into 0 as soon as there is a backup to select.
    if (m_nSelected >= n) m_nSelected = n - 1;
    if (m_nSelected < 0 && n > 0) m_nSelected = 0;
    if (m_nSelected >= 0) {
      m_pList->SetItemState(m_nSelected, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                            wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
      KeepSelectedRowInView();
    }
  } else {
    m_nSelected = -1;
  }
  // Cleared before the single call to FitColumns, which then measures all rows together.
  m_bFillingList = false;
  FitColumns();
  m_pList->Thaw();
  m_bFilling = false;
  // The selection event was muted during the rebuild, so the editor has to be loaded explicitly.
  // LoadEditor raises and lowers m_bFilling by itself.
  LoadEditor();
}

void CKvDefinitionView::FillJobRow(int nRow) {
  std::vector<velm::BackupJob>* jobs = Jobs();
  CProjektRoot* pRoot = GetProjectRoot();
  // A row has to exist both in the vector and in the list, which can differ in length for a
  // moment. An index of -1 is ignored too, so OnPoll may pass m_nSelected without a check.
  if (!jobs || !pRoot || nRow < 0 || nRow >= static_cast<int>(jobs->size()) || nRow >= m_pList->GetItemCount()) return;
  TargetFoldsCase folds;
  ReadEngine(nullptr, &folds);
  const velm::BackupJob& job = (*jobs)[static_cast<std::size_t>(nRow)];
  // Only a count the editor has made is shown: the list never walks a target.
  const std::optional<std::uint64_t> targetOnly =
      m_targetOnly.Known(velm::EffectiveOptions(pRoot->m_DefaultOptions, job.pair), job.pair);
  const DefinitionRowTexts t =
      MakeDefinitionRow(*jobs, static_cast<std::size_t>(nRow), pRoot->m_DefaultOptions, folds, targetOnly);
  // The earlier value is restored instead of false, because FillJobList calls this while it is
  // filling itself; clearing the flag here would let list events through for the rest of its loop.
  const bool wasFilling = m_bFilling;
  m_bFilling = true;
  m_pList->CheckItem(nRow, t.checked);
  // The order has to match kColumns from its second entry on: the name goes to column 1 and the
  // warning to column 7, while column 0 belongs to the check box.
  const CString cells[] = {t.name, t.source, t.target, t.mode, t.schedule, t.deletion, t.warning};
  // Compared before the cells are overwritten. The note is the one text in a row whose length
  // changes the column widths, so only a new note calls for another fit.
  const bool noteChanged = m_pList->GetItemText(nRow, kDefinitionNoteColumn) != ToWx(t.warning);
  for (int c = 0; c < 7; ++c)
    if (m_pList->GetItemText(nRow, c + 1) != ToWx(cells[c])) m_pList->SetItem(nRow, c + 1, ToWx(cells[c]));
  m_bFilling = wasFilling;
  if (noteChanged && !m_bFillingList) FitColumns();
}

// Columns are counted with the check box column, so the name is column 1. A row outside the list
// gives an empty string.
CString CKvDefinitionView::GetCellText(int nRow, int nColumn) const {
  if (!m_pList || nRow < 0 || nRow >= m_pList->GetItemCount()) return CString();
  return FromWx(m_pList->GetItemText(nRow, nColumn));
}

bool CKvDefinitionView::IsRowChecked(int nRow) const {
  return m_pList && nRow >= 0 && nRow < m_pList->GetItemCount() && m_pList->IsItemChecked(nRow);
}

// Reads the state of the jobs from one engine snapshot into one or both vectors; a null pointer
// means that the caller does not want that part.
void CKvDefinitionView::ReadEngine(std::vector<bool>* pRunning, TargetFoldsCase* pFolds) {
  std::vector<velm::BackupJob>* jobs = Jobs();
  const std::size_t n = jobs ? jobs->size() : 0;
  // The results are sized and set to false before any early return, so a caller can index them by
  // job even if the service has been shut down.
  if (pRunning) pRunning->assign(n, false);
  if (pFolds) pFolds->assign(n, false);
  if (!jobs || velm::BackupServiceIsShutDown()) return;
  velm::BackupService& service = velm::GetBackupService();
  // A stopped engine runs nothing, so the running flags can stay false without a snapshot. The
  // case-folding flags are still read in that state.
  const bool stopped = service.GetState() == velm::EngineState::Stopped;
  if (stopped && !pFolds) return;
  const velm::MirrorEngine::Snapshot snap = service.GetSnapshot();
  // The map gives the engine's index for each job, negative if the engine has no such pair. With a
  // map of 0, -1, 1 the second job keeps false and the third reads entry 1 of the snapshot.
  const std::vector<int> map = MapBackupsToEngine(*jobs, snap.pairs);
  for (std::size_t i = 0; i < n; ++i) {
    const int k = map[i];
    if (k < 0) continue;
    const auto ku = static_cast<std::size_t>(k);
    if (pRunning && !stopped && ku < snap.status.size()) (*pRunning)[i] = IsRecordRunning(snap.status[ku]);
    // Only the value 1 counts as folding case; anything else leaves the flag false.
    if (pFolds && ku < snap.targetFoldsCase.size()) (*pFolds)[i] = snap.targetFoldsCase[ku] == 1;
  }
}

// Asks the engine at each call instead of using m_bLocked, which holds what the editor last
// showed. A run can begin between two polls, and the methods that change a job need the present
// state.
bool CKvDefinitionView::IsJobRunning(int nIndex) {
  if (nIndex < 0) return false;
  std::vector<bool> running;
  ReadEngine(&running, nullptr);
  return nIndex < static_cast<int>(running.size()) && running[static_cast<std::size_t>(nIndex)];
}

void CKvDefinitionView::OnPoll() {
  if (!IsPageInitialized() || !GetSafeHwnd()) return;
  // Outdated counts are dropped before the steps below show anything based on them.
  ForgetCountsOfNewRuns();
  // A difference from m_bLocked means that a run of the selected backup began or ended since the
  // editor was loaded. LoadEditor then enables or disables the controls and renews the warning
  // itself, so the other branch is not needed as well.
  if (IsJobRunning(m_nSelected) != m_bLocked) {
    LoadEditor();
  } else if (m_targetOnly.TakeFinished()) {
    UpdateWarning();
    FillJobRow(m_nSelected);
  }
}

// Finds runs that began or ended since the last poll by comparing each pair's start and end times
// with those remembered. Going from start 1000, end 500 to start 1000, end 2000, for example,
// tells that the run has ended, and the count made for that target is dropped.
void CKvDefinitionView::ForgetCountsOfNewRuns() {
  std::vector<velm::BackupJob>* jobs = Jobs();
  CProjektRoot* pRoot = GetProjectRoot();
  if (!jobs || !pRoot || velm::BackupServiceIsShutDown()) return;
  const velm::MirrorEngine::Snapshot snap = velm::GetBackupService().GetSnapshot();
  const std::vector<int> map = MapBackupsToEngine(*jobs, snap.pairs);
  // The first look only takes the stamps: what was counted before it was
  // counted after the runs it finds.
  const bool first = !m_bRunStampsTaken;
  m_bRunStampsTaken = true;
  for (std::size_t i = 0; i < jobs->size(); ++i) {
    const int k = map[i];
    if (k < 0 || static_cast<std::size_t>(k) >= snap.status.size()) continue;
    const velm::PairStatus& st = snap.status[static_cast<std::size_t>(k)];
    const velm::BackupJob& job = (*jobs)[i];
    const RunStamp stamp{st.runStartMs, st.lastRunEndMs};
    // The times are kept by source and target and not by row, so they still belong to the right
    // pair after jobs were inserted, deleted or duplicated.
    const auto folders = std::make_pair(job.pair.src, job.pair.dst);
    const auto it = m_runStamps.find(folders);
    // A pair not seen before is compared with an empty stamp, so it counts as unchanged until the
    // engine reports a time for it.
    const RunStamp before = it != m_runStamps.end() ? it->second : RunStamp{};
    // Stored before the test below, because the first pass skips the rest of the loop but still
    // has to leave its stamps for the next one.
    m_runStamps[folders] = stamp;
    if (first || stamp == before) continue;
    // A run that began or ended since has changed what its target holds.
    m_targetOnly.Forget(velm::EffectiveOptions(pRoot->m_DefaultOptions, job.pair), job.pair);
    FillJobRow(static_cast<int>(i));
    // A running backup is counted once its run is over.
    if (static_cast<int>(i) == m_nSelected && !IsRecordRunning(st)) UpdateWarning();
  }
}

// Selects a row from code; an index outside the list is ignored. Setting the state can already
// send the selection event, whose handler sets m_nSelected and loads the editor. The comparison at
// the end covers the case where that did not happen and avoids a second load where it did.
void CKvDefinitionView::Select(int nIndex) {
  if (!m_pList || nIndex < 0 || nIndex >= m_pList->GetItemCount()) return;
  m_pList->SetItemState(nIndex, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                        wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  m_pList->EnsureVisible(nIndex);
  if (m_nSelected != nIndex) {
    m_nSelected = nIndex;
    LoadEditor();
  }
}

// Has to be kept in step with GetEditorFields: a field that is only written here would be lost at
// the next save. The fields passwordInFile and valueEnabled have no control of their own, so
// LoadEditor deals with them.
void CKvDefinitionView::SetEditorFields(const BackupEditorFields& f) {
  SetTextOf(GetControl(IDC_KV_DEF_NAME), f.name);
  SetCheckOf(GetControl(IDC_KV_DEF_ENABLED), f.enabled);
  SetTextOf(GetControl(IDC_KV_DEF_SOURCE), f.source);
  SetTextOf(GetControl(IDC_KV_DEF_TARGET), f.target);
  SetChoiceOf(GetControl(IDC_KV_DEF_MODE), f.mode);
  SetChoiceOf(GetControl(IDC_KV_DEF_CONFLICT), f.conflict);
  SetChoiceOf(GetControl(IDC_KV_DEF_SCHEDULE), f.schedule);
  SetTextOf(GetControl(IDC_KV_DEF_VALUE), f.value);
  SetChoiceOf(GetControl(IDC_KV_DEF_DELETE_EXTRA), f.deleteExtra);
  SetChoiceOf(GetControl(IDC_KV_DEF_DELETE_MODE), f.deleteMode);
  SetChoiceOf(GetControl(IDC_KV_DEF_SPEED), f.speed);
  SetCheckOf(GetControl(IDC_KV_DEF_ZIP), f.zip);
  SetChoiceOf(GetControl(IDC_KV_DEF_ZIP_LEVEL), f.zipLevel);
  SetTextOf(GetControl(IDC_KV_DEF_ZIP_PASSWORD), f.password);
  SetCheckOf(GetControl(IDC_KV_DEF_ZIP_SAVE_PASSWORD), f.savePassword);
  SetCheckOf(GetControl(IDC_KV_DEF_ZIP_TIMESTAMP), f.timestamp);
  SetTextOf(GetControl(IDC_KV_DEF_EXCLUDES), f.excludes);
  SetTextOf(GetControl(IDC_KV_DEF_INCLUDES), f.includes);
}

BackupEditorFields CKvDefinitionView::GetEditorFields() const {
  BackupEditorFields f;
  f.name = TextOf(GetControl(IDC_KV_DEF_NAME));
  f.enabled = CheckOf(GetControl(IDC_KV_DEF_ENABLED));
  f.source = TextOf(GetControl(IDC_KV_DEF_SOURCE));
  f.target = TextOf(GetControl(IDC_KV_DEF_TARGET));
  f.mode = ChoiceOf(GetControl(IDC_KV_DEF_MODE));
  f.conflict = ChoiceOf(GetControl(IDC_KV_DEF_CONFLICT));
  f.schedule = ChoiceOf(GetControl(IDC_KV_DEF_SCHEDULE));
  f.value = TextOf(GetControl(IDC_KV_DEF_VALUE));
  f.deleteExtra = ChoiceOf(GetControl(IDC_KV_DEF_DELETE_EXTRA));
  f.deleteMode = ChoiceOf(GetControl(IDC_KV_DEF_DELETE_MODE));
  f.speed = ChoiceOf(GetControl(IDC_KV_DEF_SPEED));
  f.zip = CheckOf(GetControl(IDC_KV_DEF_ZIP));
  f.zipLevel = ChoiceOf(GetControl(IDC_KV_DEF_ZIP_LEVEL));
  f.password = TextOf(GetControl(IDC_KV_DEF_ZIP_PASSWORD));
  f.savePassword = CheckOf(GetControl(IDC_KV_DEF_ZIP_SAVE_PASSWORD));
  // The answer about keeping the password in the file has no control; it is carried in a member
  // from LoadEditor or ConfirmPasswordSaving to the next save.
  f.passwordInFile = m_bPasswordInFile;
  f.timestamp = CheckOf(GetControl(IDC_KV_DEF_ZIP_TIMESTAMP));
  f.excludes = TextOf(GetControl(IDC_KV_DEF_EXCLUDES));
  f.includes = TextOf(GetControl(IDC_KV_DEF_INCLUDES));
  return f;
}

// Shows the selected job and decides which controls can be used. Without a selection the fields
// are blank and the editing controls are disabled.
void CKvDefinitionView::LoadEditor() {
  if (!m_pList) return;
  m_bFilling = true;
  CProjektRoot* pRoot = GetProjectRoot();
  bool editable = false;
  bool zipOn = false;
  bool valueEnabled = false;
  if (HasSelection() && pRoot) {
    BackupEditorFields f = LoadEditorFields((*Jobs())[static_cast<std::size_t>(m_nSelected)], pRoot->m_DefaultOptions);
    m_bLocked = IsJobRunning(m_nSelected);
    editable = !m_bLocked;
    // What is being typed stays in its field while the same backup is
    // shown again with the values it was typed over.
    const bool keepTyped = m_bTyped && editable && f.source == m_loaded.source && f.target == m_loaded.target &&
                           f.excludes == m_loaded.excludes && f.includes == m_loaded.includes;
    // Remembered as the job's own values, before typed texts replace four of them below. The next
    // call compares against these to see whether the job underneath is still the same.
    m_loaded = f;
    if (keepTyped) {
      f.source = TextOf(GetControl(IDC_KV_DEF_SOURCE));
      f.target = TextOf(GetControl(IDC_KV_DEF_TARGET));
      f.excludes = TextOf(GetControl(IDC_KV_DEF_EXCLUDES));
      f.includes = TextOf(GetControl(IDC_KV_DEF_INCLUDES));
    } else {
      m_bTyped = false;
    }
    SetEditorFields(f);
    m_bPasswordInFile = f.passwordInFile;
    // Kept for the next save, where ApplyEditorFields receives it beside the text now in the
    // field.
    m_strLoadedValue = f.value;
    valueEnabled = f.valueEnabled;
    // False while a run locks the page, so the archive fields are disabled then even for a ZIP
    // backup.
    zipOn = editable && f.zip;
  } else {
    SetEditorFields(BackupEditorFields());
    m_bPasswordInFile = false;
    m_strLoadedValue.Empty();
    m_loaded = BackupEditorFields();
    m_bTyped = false;
    m_bLocked = IsJobRunning(m_nSelected);
  }
  // A problem belongs to the text tried in the last save, and the value field now shows the stored
  // one again. The notes on refused folders stay as long as typed folder texts are kept, because
  // those are still on the screen.
  m_valueProblem = EditorValueProblem::None;
  if (!m_bTyped) {
    m_bFoldersRefused = false;
    m_bFoldersOnPseudoFileSystem = false;
  }
  for (UINT id : {IDC_KV_DEF_NAME, IDC_KV_DEF_ENABLED, IDC_KV_DEF_SOURCE, IDC_KV_DEF_PICK_SOURCE, IDC_KV_DEF_SWAP,
                  IDC_KV_DEF_TARGET, IDC_KV_DEF_PICK_TARGET, IDC_KV_DEF_ZIP, IDC_KV_DEF_SCHEDULE, IDC_KV_DEF_SPEED,
                  IDC_KV_DEF_EXCLUDES, IDC_KV_DEF_PICK_EXCLUDES, IDC_KV_DEF_INCLUDES})
    if (wxWindow* w = GetControl(id)) w->Enable(editable);
  // A ZIP backup swaps two groups: these four settings and the preview are disabled, and the four
  // archive fields below are enabled. Without ZIP it is the reverse.
  for (UINT id : {IDC_KV_DEF_MODE, IDC_KV_DEF_CONFLICT, IDC_KV_DEF_DELETE_EXTRA, IDC_KV_DEF_DELETE_MODE})
    if (wxWindow* w = GetControl(id)) w->Enable(editable && !zipOn);
  for (UINT id :
       {IDC_KV_DEF_ZIP_LEVEL, IDC_KV_DEF_ZIP_PASSWORD, IDC_KV_DEF_ZIP_SAVE_PASSWORD, IDC_KV_DEF_ZIP_TIMESTAMP})
    if (wxWindow* w = GetControl(id)) w->Enable(zipOn);
  if (wxWindow* w = GetControl(IDC_KV_DEF_VALUE)) w->Enable(editable && valueEnabled);
  // ApplyTexts does not run on each change of selection, so the hint for a missing password is
  // renewed here.
  if (auto* t = dynamic_cast<wxTextCtrl*>(GetControl(IDC_KV_DEF_ZIP_PASSWORD)))
    if (t->GetHint() != ToWx(PasswordCue())) t->SetHint(ToWx(PasswordCue()));
  // Duplicating only reads the job and stays available during its run; deleting needs an editable
  // one.
  if (wxWindow* w = GetControl(IDC_KV_DEF_DUPLICATE)) w->Enable(HasSelection());
  if (wxWindow* w = GetControl(IDC_KV_DEF_DELETE)) w->Enable(editable);
  if (wxWindow* w = GetControl(IDC_KV_DEF_PREVIEW)) w->Enable(editable && !zipOn);
  for (UINT id : {IDC_KV_DEF_NEW, IDC_KV_DEF_DEFAULTS, IDC_KV_DEF_EDIT_TEXT})
    if (wxWindow* w = GetControl(id)) w->Enable(true);
  m_bFilling = false;
  UpdateWarning();
  UpdateModeSummary();
}

// Writes the editor into the selected job. With bReadValue false the value field is not read, as
// needed right after the schedule kind changed; with bTakeTyped false the typed folder and filter
// texts are left out. Nothing is stored while controls are being filled or while the backup runs.
void CKvDefinitionView::SaveEditor(bool bReadValue, bool bTakeTyped) {
  if (m_bFilling || !HasSelection() || IsJobRunning(m_nSelected)) return;
  CProjektRoot* pRoot = GetProjectRoot();
  if (!pRoot) return;
  velm::BackupJob& stored = (*Jobs())[static_cast<std::size_t>(m_nSelected)];
  BackupEditorFields fields = GetEditorFields();
  if (bTakeTyped) {
    m_bTyped = false;
  } else {
    // A save set off by another control must not pick up a half-typed path, so these four fields
    // go back to what the job already holds. A filter the job does not have becomes an empty
    // string.
    fields.source = CString(stored.pair.src);
    fields.target = CString(stored.pair.dst);
    fields.excludes = stored.pair.excludes ? CString(*stored.pair.excludes) : CString();
    fields.includes = stored.pair.includes ? CString(*stored.pair.includes) : CString();
  }
  const EditorApplyResult r = ApplyEditorFields(stored, fields, pRoot->m_DefaultOptions, bReadValue, m_strLoadedValue,
                                                EditorDefaultName(*Jobs(), static_cast<std::size_t>(m_nSelected)));
  // Only folders that were taken can have been refused.
  const bool refused = bTakeTyped ? r.foldersRefused : m_bFoldersRefused;
  const bool pseudo = bTakeTyped ? r.foldersOnPseudoFileSystem : m_bFoldersOnPseudoFileSystem;
  const bool problemChanged =
      r.problem != m_valueProblem || refused != m_bFoldersRefused || pseudo != m_bFoldersOnPseudoFileSystem;
  m_valueProblem = r.problem;
  m_bFoldersRefused = refused;
  m_bFoldersOnPseudoFileSystem = pseudo;
  // An input that leaves the job as it was does not mark the document modified and does not reach
  // the service. The warning may still need an update, since a refused folder or value leaves the
  // job unchanged but has to be reported.
  if (SameBackup(r.job, stored)) {
    if (problemChanged) UpdateWarning();
    return;
  }
  stored = r.job;
  MarkModified();
  // Another backup's warning may follow from this one's folders.
  const int n = m_pList->GetItemCount();
  for (int i = 0; i < n; ++i) FillJobRow(i);
  UpdateWarning();
  UpdateModeSummary();
  // Comes after the job was stored, since PushJobs sends what the vector holds.
  PushJobs();
}

// Does nothing unless text is waiting. SaveEditor clears m_bTyped when it takes the texts, so
// pressing Enter and then leaving the field saves once, not twice.
void CKvDefinitionView::CommitTyped() {
  if (m_bFilling || !m_bTyped) return;
  SaveEditor(true, true);
}

void CKvDefinitionView::StoreFields() { CommitTyped(); }

void CKvDefinitionView::OnUpdate(CView* pSender, LPARAM lHint, CObject* pHint) {
  // A save, the end or a new language takes what the folder fields hold
  // before the page is filled anew.
  if (lHint == kHintStoreEdits || lHint == kHintCommitForm) CommitTyped();
  CKvBaseView::OnUpdate(pSender, lHint, pHint);
}

void CKvDefinitionView::UpdateModeSummary() {
  CProjektRoot* pRoot = GetProjectRoot();
  m_strSummary = (HasSelection() && pRoot)
                     ? BackupSummaryText((*Jobs())[static_cast<std::size_t>(m_nSelected)], pRoot->m_DefaultOptions)
                     : CString();
  if (auto* summary = dynamic_cast<wxStaticText*>(GetControl(IDC_KV_DEF_SUMMARY))) {
    if (summary->GetLabelText() != ToWx(m_strSummary)) {
      summary->SetLabelText(ToWx(m_strSummary));
      // Before the first layout the width is 0 and the text stays unwrapped; Layout sets and wraps
      // it again.
      const int width = m_layout.Get(IDC_KV_DEF_SUMMARY).Width();
      if (width > 0) summary->Wrap(std::max(1, width - summary->FromDIP(8)));
    }
  }
}

// Builds the status text below the editor: the lock message alone during a run, otherwise the
// findings on the selected backup, or a tick if there are none. Without a selection the text is
// empty.
void CKvDefinitionView::UpdateWarning() {
  CProjektRoot* pRoot = GetProjectRoot();
  CString text;
  if (m_bLocked && HasSelection()) {
    text = GetLangText(L"Sicherung l\u00E4uft f\u00FCr dieses Paar \u2013 Bearbeitung ist w\u00E4hrenddessen gesperrt.",
                       L"Backup running for this pair \u2013 editing is locked while in progress.");
  } else if (HasSelection() && pRoot) {
    const std::vector<velm::BackupJob>& jobs = *Jobs();
    const velm::BackupJob& job = jobs[static_cast<std::size_t>(m_nSelected)];
    std::vector<CString> findings;
    // These two come from the last save attempt. The refused input is not in the job, so the
    // checks of the stored job further down could not find it.
    if (m_bFoldersRefused) findings.push_back(EditorFoldersRefusedText(m_bFoldersOnPseudoFileSystem));
    if (m_valueProblem != EditorValueProblem::None) findings.push_back(EditorValueProblemText(m_valueProblem));
    const velm::MirrorOptions eff = velm::EffectiveOptions(pRoot->m_DefaultOptions, job.pair);
    // Counted apart from this call; the poll shows the count once it is there.
    if (const std::optional<std::uint64_t> files = m_targetOnly.Get(eff, job.pair); files && *files > 0)
      findings.push_back(FormatTargetOnlyFiles(*files, eff.deleteMode));
    // What the first run will do is no fault of the configuration.
    CString notice;
    // The note about a target still to be created is kept apart from the findings. If it is the
    // only issue, the list stays empty and the text begins with the tick, followed by this note.
    for (velm::PairIssue issue : velm::ValidatePair(eff, job.pair, true)) {
      if (issue == velm::PairIssue::TargetCreated)
        notice = CString(L" ") + velm::PairIssueText(issue);
      else
        findings.push_back(CString(velm::PairIssueText(issue)));
    }
    TargetFoldsCase folds;
    ReadEngine(nullptr, &folds);
    for (const CString& s : CrossBackupFindings(jobs, static_cast<std::size_t>(m_nSelected), folds))
      findings.push_back(s);
    // Put in front of everything collected so far, so that the missing password is read first.
    if (velm::ZipPasswordMissing(job.pair))
      findings.insert(findings.begin(),
                      CString(velm::ErrorText(static_cast<std::uint32_t>(velm::kZipPasswordMissingError))));
    if (findings.empty()) {
      text = GetLangText(L"\u2713 Konfiguration g\u00FCltig und einsatzbereit.",
                         L"\u2713 Configuration valid and ready.") +
             notice;
    } else {
      text = GetLangText(L"\u26A0 Hinweis: ", L"\u26A0 Warning: ");
      // Two findings A and B give "Warning: A  |  B". The notice already begins with a space,
      // which is why only a bar without a trailing space goes before it.
      for (std::size_t i = 0; i < findings.size(); ++i) {
        if (i) text += L"  |  ";
        text += findings[i];
      }
      if (!notice.IsEmpty()) text += L"  |" + notice;
    }
    // Whoever relies on the password should know what it does not protect.
    if (job.pair.archiveToZip && velm::WantsZipPassword(job.pair)) {
      // The encryption note follows on a line of its own, after a valid configuration as well as
      // after findings, so it does not influence which of the two texts is shown.
      text += L"\n";
      text += ZipEncryptionNote();
    }
  }
  // Compared before the member is overwritten. Only a changed text is wrapped again below, and
  // that call also puts the text into the control; if the number of lines differs from the last
  // layout, the page is placed anew.
  const bool changed = m_strWarning != text;
  m_strWarning = text;
  if (wxWindow* w = GetControl(IDC_KV_DEF_WARNING)) {
    w->SetToolTip(text.IsEmpty() ? wxString() : ToWx(text));
    // A text that needs another number of lines moves what is below it.
    if (changed && WrapWarning(m_layout.Get(IDC_KV_DEF_WARNING).Width()) != m_nWarningLines) PlaceFromClient();
  }
}

// Puts the warning into its control, wraps it and returns the number of lines. Two line breaks in
// the wrapped text mean 3 lines, and an empty text still counts as 1, so the row does not vanish
// from the layout.
int CKvDefinitionView::WrapWarning(int nWidth) {
  auto* st = dynamic_cast<wxStaticText*>(GetControl(IDC_KV_DEF_WARNING));
  if (!st) return 1;
  // Starts from the unwrapped text, because the label still holds the breaks of the previous
  // width.
  st->SetLabelText(ToWx(m_strWarning));
  if (nWidth > 0) st->Wrap(nWidth);
  const wxString shown = st->GetLabelText();
  return std::max(1, static_cast<int>(shown.Freq(L'\n')) + 1);
}

void CKvDefinitionView::MarkModified() {
  if (CProjektDokument* pDoc = GetProjectDocument()) pDoc->SetModifiedFlag(TRUE);
}

// For changes to the list as a whole or to the default options. The caller sets m_nSelected first,
// since FillJobList selects that row and loads it into the editor.
void CKvDefinitionView::AfterListChange() {
  MarkModified();
  FillJobList();
  PushJobs();
}

void CKvDefinitionView::PushJobs() {
  CProjektRoot* pRoot = GetProjectRoot();
  // The shutdown test comes before the service is fetched, so a late change during the program's
  // end does not reach for it.
  if (!pRoot || velm::BackupServiceIsShutDown()) return;
  velm::GetBackupService().SetJobs(pRoot->m_Backups, pRoot->m_DefaultOptions);
}

void CKvDefinitionView::OnButton(wxCommandEvent& event) {
  // A button the page does not know is skipped, so that its event can travel on to the parent
  // windows.
  if (!OnPageCommand(DesignIdFromWx(event.GetId()))) event.Skip();
}

// Expects a design id, which is why OnButton converts the window's id first. FALSE means that the
// command is not one of this page.
BOOL CKvDefinitionView::OnPageCommand(UINT nID) {
  switch (nID) {
    case IDC_KV_DEF_NEW:
      OnNewBackup();
      break;
    case IDC_KV_DEF_DUPLICATE:
      OnDuplicateBackup();
      break;
    case IDC_KV_DEF_DELETE:
      OnDeleteBackup();
      break;
    case IDC_KV_DEF_PREVIEW:
      OnPreview();
      break;
    case IDC_KV_DEF_DEFAULTS:
      OnDefaultOptions();
      break;
    case IDC_KV_DEF_EDIT_TEXT:
      OnEditAsText();
      break;
    case IDC_KV_DEF_TOGGLE_ADVANCED:
      OnToggleAdvanced();
      break;
    case IDC_KV_DEF_PICK_SOURCE:
      OnPickSource();
      break;
    case IDC_KV_DEF_PICK_TARGET:
      OnPickTarget();
      break;
    case IDC_KV_DEF_SWAP:
      OnSwapFolders();
      break;
    case IDC_KV_DEF_PICK_EXCLUDES:
      OnPickExcludes();
      break;
    default:
      return FALSE;
  }
  return TRUE;
}

CString CKvDefinitionView::PasswordCue() const {
  // HasSelection has to come first, as it is what makes the access to the vector valid.
  if (HasSelection() && velm::ZipPasswordMissing((*Jobs())[static_cast<std::size_t>(m_nSelected)].pair))
    return GetLangText(L"Passwort fehlt \u2013 bitte eingeben", L"Password missing \u2013 please enter it");
  return CueText(IDC_KV_DEF_ZIP_PASSWORD);
}

bool CKvDefinitionView::ConfirmPasswordSaving() {
  // Asked once per backup: a keyring found later takes the password over.
  if (m_bPasswordInFile || kv::os::SecretServiceAnswers()) return true;
  // A yes is remembered in m_bPasswordInFile, which GetEditorFields passes on with the save that
  // follows, so the question has to come before that save. A no returns false, and the caller
  // clears the check box.
  if (!AskYesNo(PasswordInFileQuestion())) return false;
  m_bPasswordInFile = true;
  return true;
}

void CKvDefinitionView::OnEditorEvent(wxCommandEvent& event) {
  if (m_bFilling) return;
  const UINT id = DesignIdFromWx(event.GetId());
  // The job is stored first and then loaded again, so the new state of the controls follows from
  // what was saved. With a switch from daily at 22:30 to an interval, the text 22:30 is not read
  // as a number of minutes.
  if (id == IDC_KV_DEF_SCHEDULE || id == IDC_KV_DEF_ZIP) {
    // These change what the value field shows and what is enabled; a new
    // schedule kind is stored without the old kind's value.
    SaveEditor(id != IDC_KV_DEF_SCHEDULE);
    LoadEditor();
    return;
  }
  switch (id) {
    case IDC_KV_DEF_SOURCE:
    case IDC_KV_DEF_TARGET:
    case IDC_KV_DEF_EXCLUDES:
    case IDC_KV_DEF_INCLUDES:
      // Taken when the field is left: each key gives another folder or filter.
      m_bTyped = true;
      break;
    case IDC_KV_DEF_NAME:
    case IDC_KV_DEF_VALUE:
    case IDC_KV_DEF_ZIP_PASSWORD:
    case IDC_KV_DEF_ZIP_SAVE_PASSWORD:
      // The question is asked before anything is saved, so that the password does not go into the
      // file without consent. With the box unticked nothing is asked, because the left side
      // already fails.
      if (CheckOf(GetControl(IDC_KV_DEF_ZIP_SAVE_PASSWORD)) && !ConfirmPasswordSaving()) {
        SetCheckOf(GetControl(IDC_KV_DEF_ZIP_SAVE_PASSWORD), false);
        break;
      }
      SaveEditor();
      break;
    case IDC_KV_DEF_ENABLED:
    case IDC_KV_DEF_ZIP_TIMESTAMP:
    case IDC_KV_DEF_MODE:
    case IDC_KV_DEF_CONFLICT:
    case IDC_KV_DEF_DELETE_EXTRA:
    case IDC_KV_DEF_DELETE_MODE:
    case IDC_KV_DEF_SPEED:
    case IDC_KV_DEF_ZIP_LEVEL:
      SaveEditor();
      break;
    default:
      event.Skip();
      break;
  }
}

// Works on any row, not just the selected one, so it writes the enabled flag straight into the job
// instead of going through SaveEditor, which knows only the selected backup.
void CKvDefinitionView::OnListChecked(wxListEvent& event, bool bChecked) {
  if (m_bFilling) return;
  const int index = static_cast<int>(event.GetIndex());
  std::vector<velm::BackupJob>* jobs = Jobs();
  if (index < 0) return;
  if (IsJobRunning(index)) {
    // A running backup cannot be switched: the tick goes back to its former state. CheckItem sends
    // the same event again, so the flag has to be up or this handler would call itself.
    m_bFilling = true;
    m_pList->CheckItem(index, !bChecked);
    m_bFilling = false;
    return;
  }
  if (!jobs || index >= static_cast<int>(jobs->size())) return;
  (*jobs)[static_cast<std::size_t>(index)].pair.enabled = bChecked;
  MarkModified();
  // The editor shows the same flag in its own check box and has to follow, or the next save would
  // write the old state back.
  if (index == m_nSelected) {
    m_bFilling = true;
    SetCheckOf(GetControl(IDC_KV_DEF_ENABLED), bChecked);
    m_bFilling = false;
  }
  PushJobs();
}

void CKvDefinitionView::OnListSelected(wxListEvent& event) {
  if (m_bFilling) return;
  const int index = static_cast<int>(event.GetIndex());
  if (index < 0) return;
  m_nSelected = index;
  LoadEditor();
}

void CKvDefinitionView::OnNewBackup() {
  CProjektRoot* pRoot = GetProjectRoot();
  if (!pRoot) return;
  // The wizard receives the number the new backup would have: with three in the list, 4.
  CBackupWizardDlg dlg(pRoot->m_DefaultOptions, static_cast<int>(pRoot->m_Backups.size()) + 1, this);
  if (dlg.DoModal() != IDOK) return;
  pRoot->m_Backups.push_back(dlg.GetJob());
  // The new backup is at the end and becomes the selected one before the list is rebuilt, so the
  // editor shows it.
  m_nSelected = static_cast<int>(pRoot->m_Backups.size()) - 1;
  AfterListChange();
  if (auto* name = dynamic_cast<wxTextCtrl*>(GetControl(IDC_KV_DEF_NAME))) {
    // The name is focused and fully selected, so that typing replaces what the wizard gave.
    name->SetFocus();
    name->SelectAll();
    name->ShowPosition(name->GetLastPosition());
  }
}

void CKvDefinitionView::OnDuplicateBackup() {
  std::vector<velm::BackupJob>* jobs = Jobs();
  if (!HasSelection() || !jobs) return;
  // A true copy and not a reference, because inserting into the vector can move its elements.
  velm::BackupJob copy = (*jobs)[static_cast<std::size_t>(m_nSelected)];
  copy.name += GetLangText(L" (Kopie)", L" (Copy)");
  // The copy goes directly behind its original and is then selected: with row 1 selected it
  // becomes row 2, and later rows move down by one.
  jobs->insert(jobs->begin() + m_nSelected + 1, std::move(copy));
  ++m_nSelected;
  AfterListChange();
}

void CKvDefinitionView::OnDeleteBackup() {
  std::vector<velm::BackupJob>* jobs = Jobs();
  if (!HasSelection() || !jobs || IsJobRunning(m_nSelected)) return;
  // The selection is held by the job itself while the question is open.
  const velm::BackupJob chosen = (*jobs)[static_cast<std::size_t>(m_nSelected)];
  CString question = GetLangText(L"Sicherung \"%s\" wirklich l\u00F6schen?", L"Delete backup \"%s\"?");
  // The name is put in by replacing the placeholder and not by formatting, so a percent sign in
  // the name stays ordinary text.
  question.Replace(L"%s", chosen.name.GetString());
  if (!AskYesNo(question)) return;
  // The event loop goes on while the question is open, so the selection may have moved, the job
  // may have changed or a run may have begun. The deletion goes ahead only if the same job is
  // still selected and idle.
  if (!HasSelection() || !SameBackup((*jobs)[static_cast<std::size_t>(m_nSelected)], chosen) ||
      IsJobRunning(m_nSelected))
    return;
  jobs->erase(jobs->begin() + m_nSelected);
  // Deleting the last of three moves the selection from 2 to 1; deleting the only one gives -1. In
  // other cases the index stays and now names the following backup.
  if (m_nSelected >= static_cast<int>(jobs->size())) m_nSelected = static_cast<int>(jobs->size()) - 1;
  AfterListChange();
}

void CKvDefinitionView::OnPreview() {
  CProjektRoot* pRoot = GetProjectRoot();
  if (!pRoot || !HasSelection() || IsJobRunning(m_nSelected)) return;
  ShowPreviewDialog(pRoot->m_Backups, pRoot->m_DefaultOptions, m_nSelected, this);
  // What the preview ran changed the targets: their counts are made anew.
  m_targetOnly.ForgetAll();
  // Rows show only counts already known, so redrawing removes the dropped ones. UpdateWarning then
  // asks for the selected backup's count again.
  if (m_pList)
    for (int i = 0; i < m_pList->GetItemCount(); ++i) FillJobRow(i);
  UpdateWarning();
}

void CKvDefinitionView::OnDefaultOptions() {
  CProjektRoot* pRoot = GetProjectRoot();
  if (!pRoot) return;
  CBackupDefaultsDlg dlg(pRoot->m_DefaultOptions, this);
  if (dlg.DoModal() != IDOK) return;
  pRoot->m_DefaultOptions = dlg.GetResult();
  // Each row shows options combined with the defaults, so new defaults call for a rebuild of the
  // whole list and not just of one row.
  AfterListChange();
}

void CKvDefinitionView::OnEditAsText() {
  CProjektRoot* pRoot = GetProjectRoot();
  if (!pRoot) return;
  CBackupTextDlg dlg(pRoot->m_Backups, this);
  if (dlg.DoModal() != IDOK) return;
  pRoot->m_Backups = dlg.GetResult();
  // The list was replaced as a whole and the old index may name another backup, so the selection
  // starts at the first one, or at -1 for an empty list.
  m_nSelected = pRoot->m_Backups.empty() ? -1 : 0;
  AfterListChange();
}

void CKvDefinitionView::OnToggleAdvanced() {
  m_bAdvanced = !m_bAdvanced;
  // The flag alone changes nothing on the screen. The layout that follows shows or hides the
  // advanced controls and gives the toggle its new label.
  PlaceFromClient();
}

void CKvDefinitionView::OnPickSource() {
  auto* source = dynamic_cast<wxTextCtrl*>(GetControl(IDC_KV_DEF_SOURCE));
  CFolderChooserDialog dlg(GetSafeHwnd(), ToWx(GetLangText(L"Quellordner w\u00E4hlen", L"Choose the source folder")),
                           GetFolderChooserStart(source ? FromWx(source->GetValue()) : CString()),
                           wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
  if (dlg.ShowModal() != wxID_OK) return;
  // SetValue is used here because it sends a text event: OnEditorEvent then sets m_bTyped, without
  // which the CommitTyped below would do nothing.
  if (source) source->SetValue(dlg.GetPath());
  CommitTyped();
}

void CKvDefinitionView::OnPickTarget() {
  auto* target = dynamic_cast<wxTextCtrl*>(GetControl(IDC_KV_DEF_TARGET));
  if (!target) return;
  // The target is a folder for a plain backup but a file for an archive, so the check box decides
  // which chooser opens.
  if (!CheckOf(GetControl(IDC_KV_DEF_ZIP))) {
    CFolderChooserDialog dlg(GetSafeHwnd(), ToWx(GetLangText(L"Zielordner w\u00E4hlen", L"Choose the target folder")),
                             GetFolderChooserStart(FromWx(target->GetValue())),
                             wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (dlg.ShowModal() == wxID_OK) {
      target->SetValue(dlg.GetPath());
      CommitTyped();
    }
    return;
  }
  // An empty field suggests Backup.zip. Otherwise the path is split for the chooser:
  // /media/backup/a.zip gives the folder /media/backup and the file name a.zip.
  const wxFileName current(target->GetValue().empty() ? wxString(L"Backup.zip") : target->GetValue());
  // A bare name has no folder: the chooser would open in the working folder.
  const wxString folder = current.GetPath().empty() ? GetFileChooserStart() : current.GetPath();
  CFileChooserDialog dlg(GetSafeHwnd(), ToWx(GetLangText(L"ZIP-Archiv speichern unter", L"Save ZIP archive as")),
                         folder, current.GetFullName(),
                         ToWx(GetLangText(L"ZIP-Archive (*.zip)|*.zip|Alle Dateien (*.*)|*",
                                          L"ZIP Archives (*.zip)|*.zip|All Files (*.*)|*")),
                         wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dlg.ShowModal() != wxID_OK) return;
  // With the first filter active, a typed name such as data becomes data.zip. With the filter for
  // all files the name stays as typed.
  wxFileName chosen(dlg.GetPath());
  // The archive's extension when the user typed a name without one.
  if (!chosen.HasExt() && dlg.GetFilterIndex() == 0) chosen.SetExt(L"zip");
  target->SetValue(chosen.GetFullPath());
  CommitTyped();
}

void CKvDefinitionView::OnSwapFolders() {
  if (!HasSelection() || IsJobRunning(m_nSelected)) return;
  auto* source = dynamic_cast<wxTextCtrl*>(GetControl(IDC_KV_DEF_SOURCE));
  auto* target = dynamic_cast<wxTextCtrl*>(GetControl(IDC_KV_DEF_TARGET));
  if (!source || !target) return;
  // Both texts are read before either is written, and they are the texts in the fields, so typed
  // folders not yet stored are swapped too.
  const wxString a = source->GetValue();
  const wxString b = target->GetValue();
  // ChangeValue under the flag keeps the two steps silent, so the state in between, with both
  // fields holding the same folder, is not taken as input. As m_bTyped is not set this way,
  // SaveEditor is called directly with typed texts included.
  m_bFilling = true;
  source->ChangeValue(b);
  target->ChangeValue(a);
  m_bFilling = false;
  SaveEditor(true, true);
}

void CKvDefinitionView::OnPickExcludes() {
  // The result is stored in the selected job, so without one, or while it runs, the picker does
  // not open.
  if (!HasSelection() || IsJobRunning(m_nSelected)) return;
  auto* excludes = dynamic_cast<wxTextCtrl*>(GetControl(IDC_KV_DEF_EXCLUDES));
  if (!excludes) return;
  // Both fields as typed: the picker pre-sets itself from the text.
  CBackupExcludesDlg dlg(TextOf(GetControl(IDC_KV_DEF_SOURCE)), FromWx(excludes->GetValue()), this);
  if (dlg.DoModal() != IDOK) return;
  // As with the swap, the field is set silently and saved directly. That save also takes the
  // folders and the include filter as they stand in their fields.
  m_bFilling = true;
  excludes->ChangeValue(ToWx(dlg.GetResultText()));
  m_bFilling = false;
  SaveEditor(true, true);
}
