#pragma once
// The options dialog "Einstellungen" (template 141): language, saving the
// layout, automatic saving with its interval, the default project folder,
// and three check boxes added at run time below the folder row (shadow copy,
// closing to the notification area, starting with the desktop session). The
// options change only on OK, which also writes or removes the autostart
// entry.
//
// Linux has no shadow-copy service to choose: its check box shows the stored
// value, disabled, and OK keeps that value.
#include <functional>

#include "framework/ui/TDialogEx.h"
#include "platform/mfc/CString.h"

class COptions;

// Template 141 (IDD_OPTIONS of the resources).
inline constexpr UINT kOptionsDialogTemplate = 141;
inline constexpr UINT IDC_OPT_LANGUAGE = 1300;
inline constexpr UINT IDC_OPT_SAVE_LAYOUT = 1301;
inline constexpr UINT IDC_OPT_AUTOSAVE = 1302;
inline constexpr UINT IDC_OPT_INTERVAL = 1303;
inline constexpr UINT IDC_OPT_FOLDER = 1304;
inline constexpr UINT IDC_OPT_BROWSE = 1305;
inline constexpr UINT IDC_OPT_HINT = 1307;
inline constexpr UINT IDC_OPT_USE_VSS = 1399;
inline constexpr UINT IDC_OPT_CLOSE_TO_TRAY = 1400;
inline constexpr UINT IDC_OPT_AUTOSTART = 1401;

class COptions_Dialog : public CTDialogEx {
 public:
  explicit COptions_Dialog(CWnd* pParent = nullptr);

  // The members from the options (what the creator does before DoModal).
  void CopyFromOptions(const COptions& options);

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  void OnOK() override;
  BOOL OnCommand(UINT nID, LPARAM lParam) override;
  void OnClickedAutoSave();
  void OnBrowseFolder();

  int m_nLanguage = 0;
  int m_bSaveLayout = 1;
  int m_bAutoSave = 0;
  int m_nInterval = 300;
  int m_bUseVss = 1;
  int m_bCloseToTray = 1;
  int m_bAutoStart = 0;
  CString m_strProjectFolder;
  // What the dialog opened with: a project folder left untouched follows a
  // change of the language.
  int m_nShownLanguage = 0;
  CString m_strShownProjectFolder;

 private:
  void AddRunTimeCheckBoxes();
};

// The folder picker (tests answer it): gets the start folder, fills the
// chosen one; false for Cancel. Null: the toolkit's folder dialog.
using OptionsFolderPicker = std::function<bool(const CString& strStart, CString& strChosen)>;
void SetOptionsFolderPicker(OptionsFolderPicker picker);
