#pragma once
// The open and save-as dialog for project files, over the toolkit's file
// dialog: four file types in the active language, the XML type preselected
// for a name that already ends in the XML extension, and the extension of
// the file type added when the user typed a name without one (the toolkit
// on Linux leaves that to the program).
//
// What the dialog is given and what becomes of the name it returns are plain
// functions beside it, so they can be checked without a display; tests can
// also put a function of their own in the dialog's place.
#include <functional>

#include "framework/model/UiInterfaces.h"
#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"

// The file-dialog flags callers pass, with the numbers they have on Windows.
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;

// Title string numbers the framework asks the dialog for; the program's
// string tables hold neither, so the dialog's own titles are shown.
inline constexpr UINT AFX_IDS_OPENFILE = 0xF000;
inline constexpr UINT AFX_IDS_SAVEFILE = 0xF001;

// The file types, in order; the index is the toolkit's filter index.
enum ProjectFileFilter {
  kFilterAllProjects = 0,    // *.kvlprj;*.xkvlprj
  kFilterXmlProject = 1,     // *.xkvlprj
  kFilterBinaryProject = 2,  // *.kvlprj
  kFilterAllFiles = 3,       // *.*
};

struct ProjectFileDialogSpec {
  CString title;
  CString wildcard;  // the toolkit's "text|pattern|text|pattern..." form
  int filterIndex = kFilterAllProjects;
  CString defaultExt;  // without the dot; empty for the open dialog
};

// The dialog for strFileName: the title is the string nIDSTitle of the active
// language when it has one, else "Öffnen"/"Open" or "Speichern unter"/"Save As".
ProjectFileDialogSpec MakeProjectFileDialogSpec(BOOL bOpen, const CString& strFileName, UINT nIDSTitle = 0);

// The name the caller receives for strChosen, picked with file type
// nFilterIndex: cut at a terminating zero; for the save dialog, with the
// extension of the chosen type (the default extension for the two types
// that allow both) when it ends in neither project extension.
CString FinishProjectFileName(const CString& strChosen, BOOL bOpen, int nFilterIndex,
                              const ProjectFileDialogSpec& spec);

// The folder a new project is saved in: the project folder of the options,
// made when it is missing; the home folder when there is none or it cannot
// be made.
CString GetProjectSaveFolder();
// The name the save dialog proposes: the project's file when it has one;
// else its title without the marker of unsaved changes (the document
// type's name, "Projekt" / "Project", when that leaves nothing) with the
// project extension, in GetProjectSaveFolder().
CString ProposeProjectSavePath(const CString& strPathName, const CString& strTitle);

// Stands in for the dialog while set: it receives the name to edit and the
// dialog it replaces and answers as the user would (TRUE for OK), leaving
// the file type as preselected. An empty hook brings the real dialog back.
using FilePromptHook = std::function<BOOL(CString& fileName, BOOL bOpen, const ProjectFileDialogSpec&)>;
void SetFilePromptHook(FilePromptHook hook);

class CKelvaroDocManager {
 public:
  CKelvaroDocManager() = default;
  virtual ~CKelvaroDocManager() = default;

  // Shows the open or save dialog with fileName as the name to edit; TRUE
  // with the chosen name in fileName when the user confirmed, FALSE (and
  // fileName unchanged) otherwise. lFlags: OFN_FILEMUSTEXIST limits the
  // open dialog to existing files; the save dialog always asks before
  // replacing a file, also one whose name got its extension only after the
  // dialog (No shows the dialog again with that name).
  virtual BOOL DoPromptFileName(CString& fileName, UINT nIDSTitle, DWORD lFlags, BOOL bOpenFileDialog);
};

// The model's save prompt over the same save dialog, so that the first save
// of a new project looks like "Save As".
class CKelvaroFilePrompt : public IFileNamePrompt {
 public:
  BOOL PromptSaveFileName(const CString& strProposedName, CString& strPath) override;
};
