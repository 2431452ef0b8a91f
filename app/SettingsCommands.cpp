#include "app/SettingsCommands.h"

#include <wx/filedlg.h>
#include <wx/filename.h>

#include "app/Autostart.h"
#include "app/KelvaroApp.h"
#include "app/MainFrame.h"
#include "app/Options.h"
#include "app/OptionsDlg.h"
#include "app/SettingsJson.h"
#include "framework/model/UiInterfaces.h"
#include "framework/ui/Choosers.h"
#include "framework/ui/WinApp.h"
#include "framework/ui/WxServices.h"
#include "framework/ui/WxText.h"
#include "framework/util/LangText.h"
#include "framework/util/Registry.h"

namespace {

SettingsFilePrompt& Prompt() {
  static SettingsFilePrompt prompt;
  return prompt;
}

bool AskForSettingsFile(CMainFrame& frame, bool bOpen, CString& strPath) {
  strPath = kSettingsExportFileName;
  if (const SettingsFilePrompt& prompt = Prompt()) return prompt(bOpen, strPath);
  const long style = bOpen ? (wxFD_OPEN | wxFD_FILE_MUST_EXIST) : (wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  const CString title = bOpen ? GetLangText(L"Einstellungen importieren", L"Import settings")
                              : GetLangText(L"Einstellungen exportieren", L"Export settings");
  CFileChooserDialog dlg(&frame, ToWx(title), GetFileChooserStart(), ToWx(strPath), wxS("JSON Config (*.json)|*.json"),
                         style);
  if (dlg.ShowModal() != wxID_OK) return false;
  wxFileName name(dlg.GetPath());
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
// when it was shown; the autostart entry follows the loaded option.
void ApplyReloadedSettings(CMainFrame& frame) {
  frame.LoadTreeWidth();
  CMySplitterWnd& splitter = frame.GetSplitter();
  if (splitter.GetColumnCount() >= 2 && splitter.GetColumnWidth() > 0) frame.ApplyTreeWidth();
  ApplyAutostart(g_Options.m_bAutoStart);
  frame.RecalcLayout();
  frame.Refresh();
  frame.Update();
}

}  // namespace

void SetSettingsFilePrompt(SettingsFilePrompt prompt) { Prompt() = std::move(prompt); }

BOOL OnGeneralSettings(CMainFrame& frame) {
  const int nLanguage = g_Options.m_nSprache;
  COptions_Dialog dlg(&frame);
  dlg.CopyFromOptions(g_Options);
  if (dlg.DoModal() != IDOK) return FALSE;
  if (g_Options.m_nSprache != nLanguage) {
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
  if (!OpenAppKey(key, &error) || !ExportSettingsJson(strPath, &key, &error)) ShowError(error);
}

void OnImportSettings(CMainFrame& frame) {
  CString strPath;
  if (!AskForSettingsFile(frame, true, strPath)) return;
  CRegistryKey key;
  if (!OpenAppKey(key, nullptr)) return;
  CString error;
  if (!ImportSettingsJson(strPath, &key, TRUE, &error)) {
    ShowError(error);
    return;
  }
  key.Close();
  g_Options.LoadOptions();
  ApplyReloadedSettings(frame);
  AfxMessageBox(GetLangText(L"Einstellungen geladen.", L"Settings loaded."), MB_OK | MB_ICONINFORMATION);
}

void OnResetSettings(CMainFrame& frame) {
  if (!AskYesNo(GetLangText(L"Möchten Sie alle Einstellungen auf die Standardwerte zurücksetzen?",
                            L"Reset all settings to defaults?")))
    return;
  CString error;
  if (!ResetSettingsToDefaults(&error)) {
    ShowError(error);
    return;
  }
  g_Options.SetDefaults();
  g_Options.LoadOptions();
  ApplyReloadedSettings(frame);
  AfxMessageBox(GetLangText(L"Standardeinstellungen wiederhergestellt.", L"Default settings restored."),
                MB_OK | MB_ICONINFORMATION);
}
