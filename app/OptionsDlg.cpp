#include "app/OptionsDlg.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>

#include <algorithm>
#include <cmath>

#include "app/Autostart.h"
#include "app/Options.h"
#include "framework/model/UiInterfaces.h"
#include "framework/ui/Choosers.h"
#include "framework/ui/WxServices.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/NumEdit.h"
#include "framework/ui/WxText.h"
#include "framework/util/LangText.h"

namespace {

OptionsFolderPicker& Picker() {
  static OptionsFolderPicker picker;
  return picker;
}

wxWindow* Item(wxWindow* pDlg, UINT nID) { return pDlg ? pDlg->FindWindow(WxIdFromDesign(nID)) : nullptr; }

wxCheckBox* CheckBox(wxWindow* pDlg, UINT nID) { return dynamic_cast<wxCheckBox*>(Item(pDlg, nID)); }

void MoveDown(wxWindow* pDlg, UINT nID, int dy) {
  if (wxWindow* w = Item(pDlg, nID)) w->Move(w->GetPosition().x, w->GetPosition().y + dy);
}

// The interval as a whole number of seconds within the options' bounds.
// While automatic saving is off the field is disabled: a text that does not
// fit then keeps the value it held, since the user cannot correct it there.
void ExchangeInterval(CDataExchange* pDX, int& nInterval, BOOL bAutoSave) {
  wxWindow* w = pDX->PrepareCtrl(IDC_OPT_INTERVAL);
  if (!w) return;
  auto* pEdit = dynamic_cast<CNumEdit*>(w);
  if (!pDX->m_bSaveAndValidate) {
    CString text;
    text.Format(L"%d", nInterval);
    if (pEdit) pEdit->ChangeValue(ToWx(text));
    return;
  }
  const CString text = pEdit ? pEdit->GetText() : CString();
  CString trimmed = text;
  trimmed.Trim();
  const double value = pEdit && !trimmed.IsEmpty() ? pEdit->GetNumberValue() : NAN;
  const bool bFits = std::isfinite(value) && value == std::floor(value) && value >= COptions::kMinAutoSaveSeconds &&
                     value <= COptions::kMaxAutoSaveSeconds;
  if (bFits) {
    nInterval = static_cast<int>(value);
    return;
  }
  if (!bAutoSave) return;
  CString message;
  message.Format(GetLangText(L"Bitte geben Sie eine ganze Zahl zwischen %d und %d ein.",
                             L"Please enter an integer between %d and %d."),
                 COptions::kMinAutoSaveSeconds, COptions::kMaxAutoSaveSeconds);
  AfxMessageBox(message, MB_OK | MB_ICONEXCLAMATION);
  pDX->Fail();
}

}  // namespace

void SetOptionsFolderPicker(OptionsFolderPicker picker) { Picker() = std::move(picker); }

COptions_Dialog::COptions_Dialog(CWnd* pParent) : CTDialogEx(kOptionsDialogTemplate, pParent) {
  // Its settings that need explaining: the notification area and the start at log-in.
  SetHelpTopic(L"automatik.htm");
}

void COptions_Dialog::CopyFromOptions(const COptions& options) {
  m_nLanguage = options.m_nSprache;
  m_bSaveLayout = options.m_bLayoutBeimBeendenSpeichern;
  m_bAutoSave = options.m_bAutomatischesSpeichern;
  m_nInterval = options.m_nAutomatischSpeichernNachSekunden;
  m_bUseVss = options.m_bUseVss;
  m_bCloseToTray = options.m_bCloseToTray;
  m_bAutoStart = options.m_bAutoStart;
  m_strProjectFolder = options.m_strVerzeichnisProjekte;
  m_nShownLanguage = m_nLanguage;
  m_strShownProjectFolder = m_strProjectFolder;
}

void COptions_Dialog::DoDataExchange(CDataExchange* pDX) {
  DDX_Check(pDX, IDC_OPT_SAVE_LAYOUT, m_bSaveLayout);
  DDX_Check(pDX, IDC_OPT_AUTOSAVE, m_bAutoSave);
  ExchangeInterval(pDX, m_nInterval, m_bAutoSave);
  DDX_Text(pDX, IDC_OPT_FOLDER, m_strProjectFolder);
}

BOOL COptions_Dialog::OnInitDialog() {
  wxWindow* self = GetSafeHwnd();
  // The interval is a whole number of seconds; the field's own range is
  // left wide, so the bounds are told by the exchange's message.
  auto* pInterval = new CNumEdit;
  if (pInterval->SubclassDlgItem(IDC_OPT_INTERVAL, self))
    pInterval->SetDecimals(0);
  else
    delete pInterval;
  UpdateData(FALSE);

  if (auto* pLanguage = dynamic_cast<wxItemContainer*>(Item(self, IDC_OPT_LANGUAGE))) {
    pLanguage->Clear();
    pLanguage->Append(wxString::FromUTF8("Deutsch"));
    pLanguage->Append(wxString::FromUTF8("English"));
    if (auto* pChoice = dynamic_cast<wxChoice*>(pLanguage)) pChoice->SetSelection(m_nLanguage == 1 ? 1 : 0);
  }
  AddRunTimeCheckBoxes();
  OnClickedAutoSave();
  if (wxCheckBox* pAutoSave = CheckBox(self, IDC_OPT_AUTOSAVE))
    pAutoSave->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnClickedAutoSave(); });
  return TRUE;
}

void COptions_Dialog::AddRunTimeCheckBoxes() {
  wxWindow* self = GetSafeHwnd();
  wxWindow* pFolder = Item(self, IDC_OPT_FOLDER);
  wxWindow* pHint = Item(self, IDC_OPT_HINT);
  if (!pFolder || !pHint) return;
  const UINT dpi = GetWindowDpi(this);
  auto s = [dpi](int n) { return ScaleForDpi(n, dpi); };
  const wxRect folder = pFolder->GetRect();
  const wxRect hint = pHint->GetRect();
  // The browse button beside the folder can be the taller of the two.
  int bottom = folder.GetBottom() + 1;
  if (wxWindow* pBrowse = Item(self, IDC_OPT_BROWSE)) bottom = std::max(bottom, pBrowse->GetRect().GetBottom() + 1);
  struct Box {
    UINT id;
    const wchar_t* german;
    const wchar_t* english;
    int checked;
  };
  const Box boxes[] = {
      {IDC_OPT_USE_VSS, L"Schattenkopie (VSS) für gesperrte Dateien verwenden (unter Linux nicht verfügbar)",
       L"Use shadow copy (VSS) for locked files (not available on Linux)", m_bUseVss},
      {IDC_OPT_CLOSE_TO_TRAY, L"Beim Schließen im Infobereich (neben der Uhr) weiterlaufen",
       L"Keep running in notification area (system tray) on close", m_bCloseToTray},
      {IDC_OPT_AUTOSTART, L"Beim Anmelden am Desktop automatisch im Infobereich starten",
       L"Start automatically in notification area when logging in to the desktop", m_bAutoStart},
  };
  const wxFont font = Item(self, IDC_OPT_AUTOSAVE) ? Item(self, IDC_OPT_AUTOSAVE)->GetFont() : self->GetFont();
  int top = bottom + s(6);
  int h = s(18);
  std::vector<wxCheckBox*> made;
  for (const Box& box : boxes) {
    auto* pBox = new wxCheckBox(self, WxIdFromDesign(box.id), ToWx(GetLangText(box.german, box.english)));
    pBox->SetFont(font);
    pBox->SetValue(box.checked != 0);
    // The toolkit's check box may need more than the design's row.
    h = std::max(h, pBox->GetBestSize().y);
    made.push_back(pBox);
  }
  // A text longer than the row goes on in a second line (the reason beside
  // the shadow-copy box in German).
  std::vector<int> heights;
  for (wxCheckBox* pBox : made) {
    const wxString label = pBox->GetLabel();
    const size_t open = label.rfind(" (");
    if (pBox->GetBestSize().x > hint.GetWidth() && open != wxString::npos) {
      pBox->SetLabel(label.Left(open) + "\n" + label.Mid(open + 1));
      pBox->InvalidateBestSize();
    }
    heights.push_back(std::max(h, pBox->GetBestSize().y));
  }
  for (size_t i = 0; i < made.size(); ++i) {
    made[i]->SetSize(hint.GetLeft(), top, hint.GetWidth(), heights[i]);
    top += heights[i] + s(4);
  }
  // Nothing to choose on Linux; the stored value stays as it is, and the box
  // is shown unticked so that it promises nothing a run does not do.
  made[0]->SetValue(false);
  made[0]->Enable(false);
  // The dialog's own text colour would reach the disabled state too: the
  // toolkit's colours let it draw the box as disabled.
  made[0]->SetForegroundColour(wxNullColour);
  made[0]->SetToolTip(ToWx(GetLangText(
      L"Schattenkopien (VSS) gibt es nur unter Windows. Linux sperrt keine Dateien, die ein Programm geöffnet hält; "
      L"sie werden direkt gelesen. Der gespeicherte Wert bleibt erhalten.",
      L"Shadow copies (VSS) exist only on Windows. Linux does not lock files that a program holds open, so they are "
      L"read directly. The stored value is kept.")));
  if (wxWindow* pPrev = Item(self, IDC_OPT_BROWSE)) {
    for (wxCheckBox* pBox : made) {
      pBox->MoveAfterInTabOrder(pPrev);
      pPrev = pBox;
    }
  }
  const int lastBottom = top - s(4);
  const int shift = lastBottom + s(8) - hint.GetTop();
  if (shift > 0) {
    for (UINT id : {IDC_OPT_HINT, UINT(IDOK), UINT(IDCANCEL)}) MoveDown(self, id, shift);
    const wxSize size = self->GetClientSize();
    self->SetClientSize(size.x, size.y + shift);
  }
}

void COptions_Dialog::OnClickedAutoSave() {
  wxWindow* self = GetSafeHwnd();
  wxCheckBox* pAutoSave = CheckBox(self, IDC_OPT_AUTOSAVE);
  wxWindow* pInterval = Item(self, IDC_OPT_INTERVAL);
  if (pAutoSave && pInterval) pInterval->Enable(pAutoSave->GetValue());
}

void COptions_Dialog::OnBrowseFolder() {
  CString chosen;
  bool bChosen = false;
  if (const OptionsFolderPicker& picker = Picker()) {
    bChosen = picker(m_strProjectFolder, chosen);
  } else {
    CString strField = m_strProjectFolder;
    if (wxWindow* w = Item(GetSafeHwnd(), IDC_OPT_FOLDER))
      if (auto* pText = dynamic_cast<wxTextEntry*>(w)) strField = FromWx(pText->GetValue());
    CFolderChooserDialog dlg(GetSafeHwnd(), ToWx(GetLangText(L"Projektverzeichnis wählen", L"Choose project folder")),
                             GetFolderChooserStart(strField), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (dlg.ShowModal() == wxID_OK) {
      chosen = FromWx(dlg.GetPath());
      bChosen = true;
    }
  }
  if (!bChosen) return;
  m_strProjectFolder = chosen;
  if (wxWindow* w = Item(GetSafeHwnd(), IDC_OPT_FOLDER)) {
    if (auto* pText = dynamic_cast<wxTextEntry*>(w)) pText->ChangeValue(ToWx(chosen));
  }
}

BOOL COptions_Dialog::OnCommand(UINT nID, LPARAM lParam) {
  if (nID == IDC_OPT_BROWSE) {
    OnBrowseFolder();
    return TRUE;
  }
  return CTDialogEx::OnCommand(nID, lParam);
}

void COptions_Dialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  wxWindow* self = GetSafeHwnd();
  if (auto* pLanguage = dynamic_cast<wxChoice*>(Item(self, IDC_OPT_LANGUAGE));
      pLanguage && pLanguage->GetSelection() >= 0)
    m_nLanguage = pLanguage->GetSelection();
  if (wxCheckBox* p = CheckBox(self, IDC_OPT_CLOSE_TO_TRAY)) m_bCloseToTray = p->GetValue() ? 1 : 0;
  if (wxCheckBox* p = CheckBox(self, IDC_OPT_AUTOSTART)) m_bAutoStart = p->GetValue() ? 1 : 0;

  g_Options.m_nSprache = m_nLanguage;
  g_Options.m_bLayoutBeimBeendenSpeichern = m_bSaveLayout;
  g_Options.m_bAutomatischesSpeichern = m_bAutoSave;
  g_Options.m_nAutomatischSpeichernNachSekunden = m_nInterval;
  g_Options.m_bUseVss = m_bUseVss;
  g_Options.m_bCloseToTray = m_bCloseToTray;
  g_Options.m_bAutoStart = m_bAutoStart;
  g_Options.m_strVerzeichnisProjekte = m_strProjectFolder;
  // A folder left as the program proposed it follows a new language.
  if (m_strProjectFolder == m_strShownProjectFolder) g_Options.FollowLanguage(m_nShownLanguage);
  g_Options.SaveOptions();
  // The entry follows the option from every OK on; a failure to write it is
  // not reported, as the options themselves are saved.
  ApplyAutostart(g_Options.m_bAutoStart);
  EndDialog(IDOK);
}
