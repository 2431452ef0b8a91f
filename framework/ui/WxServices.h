#pragma once
// The toolkit's side of the model's seams (framework/model/UiInterfaces.h):
// clipboard, message boxes, the file-name prompt, the message pump and the
// main window. InstallUiServices installs one instance of each, once, at
// start-up; UninstallUiServices takes them back before the toolkit ends.
// While installed, the toolkit's file and folder choosers open no larger
// than the work area of their screen.
#include <wx/string.h>

#include <functional>

#include "framework/model/UiInterfaces.h"

class wxFrame;
class wxWindow;

// Clipboard over wxClipboard. Private formats travel under their registered
// names; CF_UNICODETEXT and CF_TEXT as the toolkit's text.
class CWxClipboardService : public IClipboardService {
 public:
  BOOL SetData(const CClipboardData& data) override;
  BOOL GetData(CClipboardData& data) override;
  BOOL IsFormatAvailable(UINT nFormat) override;
};

// Message boxes over wxMessageDialog with German/English buttons. A yes/no
// question defaults to No, and any way of closing it other than Yes is No.
// A yes/no/cancel question (the save question) defaults to Yes, and any way
// of closing it other than Yes or No is Cancel.
class CWxMessageBoxService : public IMessageBoxService {
 public:
  int MessageBox(const CString& strText, const CString& strCaption, UINT nType, UINT nIDHelp) override;
};

// The save prompt over wxFileDialog. A name the user typed without one of
// the project extensions gets the extension of the chosen file type.
class CWxFileNamePrompt : public IFileNamePrompt {
 public:
  BOOL PromptSaveFileName(const CString& strProposedName, CString& strPath) override;
};

// The file types of the save prompt ("|"-separated pairs of the toolkit's
// wildcard form) and their extensions, in the active language.
CString GetProjectFileWildcard();

// Where a folder chooser opens: the folder a field names now when it is an
// existing folder, else the home folder (never the toolkit's "Recent" view,
// where a typed path cannot be confirmed).
wxString GetFolderChooserStart(const CString& strField);
// Where a file chooser with no file of its own to start from opens: the
// user's documents folder when it exists, else the home folder (not the
// program's working folder, which the user never chose).
wxString GetFileChooserStart();
// strPath with the extension of file type nFilterIndex (0 binary, 1 XML)
// appended when it ends in neither project extension (compared without regard
// to case); an empty path stays empty.
CString AppendProjectExtension(const CString& strPath, int nFilterIndex);

// The main window as the model reaches it. Commands are posted as menu
// events with the design id's toolkit id and lParam as extra long.
class CWxMainWindowService : public IMainWindowService {
 public:
  using DocumentGetter = std::function<CTreeDocument*()>;
  CWxMainWindowService() = default;
  void SetFrame(wxFrame* pFrame) { m_pFrame = pFrame; }
  void SetDocumentGetter(DocumentGetter getter) { m_getDocument = std::move(getter); }

  BOOL PostCommand(UINT nID, LPARAM lParam) override;
  void SetStatusText(const CString& strText) override;
  void SetStatusIndicatorText(const CString& strText) override;
  CTreeDocument* GetActiveTreeDocument() override;

 private:
  wxFrame* m_pFrame = nullptr;
  DocumentGetter m_getDocument;
};

// One step of the toolkit's message pump: pending events, waiting messages,
// idle processing. Returns 0 (the loop's exit is the main frame's business).
int PumpToolkitMessages();

// Installs (once) and removes the services above, the pump hook and the menu
// loader of the resources. The main-window service is returned so that the
// main frame can give it its window.
CWxMainWindowService& InstallUiServices();
void UninstallUiServices();
