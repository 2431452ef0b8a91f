#pragma once
// The main frame's settings commands: the options dialog (32920), the
// export (32921), import (32922) and reset (32923) of the settings as JSON.
// Import and reset reload the options and the tree width but leave the
// navigation layout as it is: a hidden tree column stays hidden; the
// language and the look they set take effect at once.
#include <functional>

#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"

class CMainFrame;
class COptions;

// The file dialogs of export and import (tests answer them): bOpen for the
// import; the proposed name comes in, the chosen path goes out; false for
// Cancel. Null: the toolkit's file dialog.
using SettingsFilePrompt = std::function<bool(bool bOpen, CString& strPath)>;
void SetSettingsFilePrompt(SettingsFilePrompt prompt);

// TRUE after OK; the caller then hands the open project's backups to the
// engine again, so that a changed shadow-copy choice takes effect.
BOOL OnGeneralSettings(CMainFrame& frame);
void OnExportSettings(CMainFrame& frame);
void OnImportSettings(CMainFrame& frame);
void OnResetSettings(CMainFrame& frame);

// The reset's question: what the reset changes from the options now and the
// look now (the start at log-in first, since turning it off ends automatic
// backups after the next log-in), always with the window layout.
CString DescribeSettingsReset(const COptions& now, UINT nLookNow);
