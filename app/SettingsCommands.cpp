/*
 * Runs the menu's settings commands. The options dialog works on g_Options, while export, import
 * and reset go through the application's registry key and the JSON functions. After an import or a
 * reset the store holds the new values first; g_Options is then loaded from it and
 * ApplyReloadedSettings brings the window into line. That step needs the language from before the
 * load, so each caller saves it first. A failure reported on the way ends the command before
 * g_Options is touched.
 */
#include "app/SettingsCommands.h"

#include <wx/filedlg.h>
#include <wx/filename.h>

#include "app/Autostart.h"
#include "app/KelvaroApp.h"
#include "app/MainFrame.h"
#include "app/Options.h"
#include "app/OptionsDlg.h"
#include "app/SettingsJson.h"
#include "app/Themes.h"
#include "framework/model/UiInterfaces.h"
#include "framework/ui/Choosers.h"
#include "framework/ui/WinApp.h"
#include "framework/ui/WxServices.h"
#include "framework/ui/WxText.h"
#include "framework/util/LangText.h"
#include "framework/util/Registry.h"

namespace {

// Holds the one replaceable file prompt. As a local static it is built at first use, so setting it
// does not depend on the start-up order of other files; until something is set it is empty and
// tests as false.
SettingsFilePrompt& Prompt() {
  static SettingsFilePrompt prompt;
  return prompt;
}

// strPath carries the proposed name in and the choice out. After Cancel it may still hold the
// proposal, so callers must go by the return value alone.
bool AskForSettingsFile(CMainFrame& frame, bool bOpen, CString& strPath) {
  strPath = kSettingsExportFileName;
  // An installed prompt answers in place of the dialog, and its path is used exactly as given: the
  // "json" ending below is not added to it.
  if (const SettingsFilePrompt& prompt = Prompt()) return prompt(bOpen, strPath);
  const long style = bOpen ? (wxFD_OPEN | wxFD_FILE_MUST_EXIST) : (wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  const CString title = bOpen ? GetLangText(L"Einstellungen importieren", L"Import settings")
                              : GetLangText(L"Einstellungen exportieren", L"Export settings");
  CFileChooserDialog dlg(&frame, ToWx(title), GetFileChooserStart(), ToWx(strPath), wxS("JSON Config (*.json)|*.json"),
                         style);
  if (dlg.ShowModal() != wxID_OK) return false;
  wxFileName name(dlg.GetPath());
  // Only a name to be saved without any extension is completed: "mine" becomes "mine.json", while
  // "mine.txt" stays. A name to be opened is left alone because it must match an existing file.
  if (!bOpen && !name.HasExt()) name.SetExt(wxS("json"));
  strPath = FromWx(name.GetFullPath());
  return true;
}

// The application's key, created when the store has none yet.
bool OpenAppKey(CRegistryKey& key, CString* pError) {
  CWinApp* pApp = AfxGetApp();
  if (!pApp) {
    if (pError)
      *pError = GetLangText(L"Anwendungsobjekt ist nicht verfügbar.", L"Application object is not available.");
    return false;
  }
  const CString strPath = pApp->GetAppRegistryKeyPath();
  // The empty path is tested first, so Open is never called without a key to name. TRUE lets a
  // first run start with a new key.
  if (strPath.IsEmpty() || key.Open(strPath, CString(), TRUE) != 0) {
    if (pError)
      *pError = GetLangText(L"Registry-Schlüssel der Anwendung konnte nicht geöffnet werden.",
                            L"Could not open application registry key.");
    return false;
  }
  return true;
}

void ShowError(const CString& strText) {
  if (!strText.IsEmpty()) AfxMessageBox(strText, MB_OK | MB_ICONSTOP);
}

// After the stored settings changed under the running program: the options
// and the tree width are read again. The tree column is shown again only
// when it was shown; the autostart entry follows the loaded option; the
// language and the look take effect at once, as when chosen from the menu
// (whose marks are made from them).
void ApplyReloadedSettings(CMainFrame& frame, int nLanguageBefore) {
  // g_Options already holds the new language here, so the change shows only against the value the
  // caller saved before loading. The resources must be switched before RefreshUiTexts, which would
  // otherwise fetch the old texts.
  if (g_Options.m_nSprache != nLanguageBefore) {
    if (CKelvaroApp* pApp = GetKelvaroApp())
      pApp->LoadLanguageResources(g_Options.m_nSprache);
    else
      ActivateLanguageResources(g_Options.m_nSprache);
    frame.RefreshUiTexts();
  }
  const UINT nLook = GetStoredApplicationLook();
  // The effective looks are compared, not the stored number, so a stored value that leads to the
  // look already shown causes no switch.
  if (EffectiveApplicationLook(nLook) != frame.GetLook()) frame.ApplyApplicationLook(nLook);
  frame.LoadTreeWidth();
  CMySplitterWnd& splitter = frame.GetSplitter();
  // Fewer than two columns or a width of zero means that the tree is hidden. The width has been
  // read by then but is not applied, since applying it would bring the column back.
  if (splitter.GetColumnCount() >= 2 && splitter.GetColumnWidth() > 0) frame.ApplyTreeWidth();
  ApplyAutostart(g_Options.m_bAutoStart);
  frame.RecalcLayout();
  frame.Refresh();
  frame.Update();
}

// An id without a case of its own gets the name of the light look, so the result is never empty.
CString LookName(UINT nLook) {
  switch (nLook) {
    case ID_APPLOOK_BLAU:
      return GetLangText(L"Blau", L"Blue");
    case ID_APPLOOK_MINT:
      return GetLangText(L"Mint", L"Mint");
    case ID_APPLOOK_SAND:
      return GetLangText(L"Sand", L"Sand");
    case ID_APPLOOK_LAVENDEL:
      return GetLangText(L"Lavendel", L"Lavender");
    case ID_APPLOOK_CARBON:
      return GetLangText(L"Dunkel (Carbon)", L"Dark (Carbon)");
    default:
      return GetLangText(L"Hell", L"Light");
  }
}

CString OnOff(int bOn) { return bOn ? GetLangText(L"an", L"on") : GetLangText(L"aus", L"off"); }

}  // namespace

// Compares the current options with a freshly constructed COptions and adds a line for each one
// that differs. The lines give the value after the reset, not the present one. An option added to
// the reset needs its own comparison here, or the question will not mention it.
CString DescribeSettingsReset(const COptions& now, UINT nLookNow) {
  const COptions defaults;
  std::vector<CString> lines;
  auto add = [&lines](const CString& strLabel, const CString& strValue) { lines.push_back(strLabel + strValue); };
  if (now.m_bAutoStart != defaults.m_bAutoStart)
    lines.push_back(defaults.m_bAutoStart
                        ? GetLangText(L"Start bei der Anmeldung: an", L"Start at log-in: on")
                        : GetLangText(L"Start bei der Anmeldung: aus (Kelvaro startet nicht mehr von selbst, "
                                      L"automatische Sicherungen laufen erst nach einem Start von Hand)",
                                      L"Start at log-in: off (Kelvaro no longer starts by itself; automatic backups "
                                      L"run only after you start it)"));
  if (now.m_nSprache != defaults.m_nSprache) add(GetLangText(L"Sprache: ", L"Language: "), L"Deutsch");
  // Compared by effect, as in ApplyReloadedSettings: a stored number that already shows the
  // default look is not announced as a change.
  if (EffectiveApplicationLook(nLookNow) != kDefaultApplicationLook)
    add(GetLangText(L"Design: ", L"Theme: "), LookName(kDefaultApplicationLook));
  if (now.m_bCloseToTray != defaults.m_bCloseToTray)
    add(GetLangText(L"Beim Schließen in den Infobereich: ", L"Close to the notification area: "),
        OnOff(defaults.m_bCloseToTray));
  if (now.m_bAutomatischesSpeichern != defaults.m_bAutomatischesSpeichern)
    add(GetLangText(L"Automatisches Speichern: ", L"Automatic saving: "), OnOff(defaults.m_bAutomatischesSpeichern));
  if (now.m_nAutomatischSpeichernNachSekunden != defaults.m_nAutomatischSpeichernNachSekunden) {
    CString value;
    value.Format(GetLangText(L"%d Sekunden", L"%d seconds").GetString(), defaults.m_nAutomatischSpeichernNachSekunden);
    add(GetLangText(L"Speichern alle: ", L"Save every: "), value);
  }
  if (now.m_bUseVss != defaults.m_bUseVss)
    add(GetLangText(L"Schattenkopie für geöffnete Dateien: ", L"Shadow copy for open files: "),
        OnOff(defaults.m_bUseVss));
  if (now.m_bLayoutBeimBeendenSpeichern != defaults.m_bLayoutBeimBeendenSpeichern)
    add(GetLangText(L"Layout beim Beenden speichern: ", L"Save the layout on exit: "),
        OnOff(defaults.m_bLayoutBeimBeendenSpeichern));
  if (now.m_strVerzeichnisProjekte != defaults.m_strVerzeichnisProjekte)
    add(GetLangText(L"Projektordner: ", L"Project folder: "), defaults.m_strVerzeichnisProjekte);
  // Added without a comparison, so the list below the heading has at least one point even when
  // every option is at its default.
  lines.push_back(
      GetLangText(L"Breite der Projektspalte und Fensteraufteilung", L"Project column width and window layout"));

  CString text = GetLangText(L"Möchten Sie alle Einstellungen auf die Standardwerte zurücksetzen?",
                             L"Reset all settings to defaults?");
  text += GetLangText(L"\n\nDabei ändert sich:", L"\n\nThis changes:");
  for (const CString& line : lines) text += CString(L"\n\u2022 ") + line;
  return text;
}

void SetSettingsFilePrompt(SettingsFilePrompt prompt) { Prompt() = std::move(prompt); }

BOOL OnGeneralSettings(CMainFrame& frame) {
  // Saved before the dialog opens, because after OK g_Options is compared with it to see whether
  // the texts must be loaded again.
  const int nLanguage = g_Options.m_nSprache;
  COptions_Dialog dlg(&frame);
  dlg.CopyFromOptions(g_Options);
  if (dlg.DoModal() != IDOK) return FALSE;
  if (g_Options.m_nSprache != nLanguage) {
    // The application object does the switch when there is one; without it the resources are
    // activated directly, so the command also works where no CKelvaroApp exists.
    if (CKelvaroApp* pApp = GetKelvaroApp())
      pApp->LoadLanguageResources(g_Options.m_nSprache);
    else
      ActivateLanguageResources(g_Options.m_nSprache);
    frame.RefreshUiTexts();
  }
  return TRUE;
}

void OnExportSettings(CMainFrame& frame) {
  CString strPath;
  if (!AskForSettingsFile(frame, false, strPath)) return;
  CString error;
  CRegistryKey key;
  // The order matters: if the key cannot be opened, the export is not tried and the error holds
  // OpenAppKey's text. Either way one message is shown.
  if (!OpenAppKey(key, &error) || !ExportSettingsJson(strPath, &key, &error)) {
    ShowError(error);
    return;
  }
  CString text;
  text.Format(GetLangText(L"Einstellungen gespeichert in:\n%s", L"Settings saved to:\n%s").GetString(),
              strPath.GetString());
  AfxMessageBox(text, MB_OK | MB_ICONINFORMATION);
}

void OnImportSettings(CMainFrame& frame) {
  CString strPath;
  if (!AskForSettingsFile(frame, true, strPath)) return;
  CRegistryKey key;
  if (!OpenAppKey(key, nullptr)) return;
  CString error;
  std::vector<CString> ignored;
  if (!ImportSettingsJson(strPath, &key, TRUE, &error, &ignored)) {
    ShowError(error);
    return;
  }
  key.Close();
  // LoadOptions overwrites the language, so the old one is taken first.
  const int nLanguage = g_Options.m_nSprache;
  g_Options.LoadOptions();
  ApplyReloadedSettings(frame, nLanguage);
  CString text = GetLangText(L"Einstellungen geladen.", L"Settings loaded.");
  if (!ignored.empty()) {
    text += GetLangText(L"\n\nNicht übernommen:", L"\n\nNot taken over:");
    for (const CString& line : ignored) text += CString(L"\n\u2022 ") + line;
  }
  // Values left out do not make the import fail. The rest has been applied, and only the icon
  // changes to draw attention to the list.
  AfxMessageBox(text, MB_OK | (ignored.empty() ? MB_ICONINFORMATION : MB_ICONEXCLAMATION));
}

void OnResetSettings(CMainFrame& frame) {
  if (!AskYesNo(DescribeSettingsReset(g_Options, frame.GetLook()))) return;
  CString error;
  // On failure the function returns with g_Options and the window as they were, so the running
  // program keeps its present settings.
  if (!ResetSettingsToDefaults(&error)) {
    ShowError(error);
    return;
  }
  const int nLanguage = g_Options.m_nSprache;
  // The reset deletes some stored values, such as the language. The defaults are therefore put in
  // before LoadOptions reads the store, so that nothing from the old settings remains in memory
  // for them.
  g_Options.SetDefaults();
  g_Options.LoadOptions();
  ApplyReloadedSettings(frame, nLanguage);
  AfxMessageBox(GetLangText(L"Standardeinstellungen wiederhergestellt.", L"Default settings restored."),
                MB_OK | MB_ICONINFORMATION);
}
