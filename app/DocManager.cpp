/*
 * Asks for the name of a project file and turns the answer into a finished path. DoPromptFileName
 * builds a spec of title, filters and default extension, takes the choice from the file dialog or
 * from an installed hook, and has FinishProjectFileName settle the extension; if that leads to a
 * different file that exists, it asks before accepting. CKelvaroFilePrompt first proposes a path
 * in the project folder and then runs the same prompt. No project is read or written here, but the
 * project folder may be created.
 */
#include "app/DocManager.h"

#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <sys/stat.h>

#include <utility>

#include "app/Options.h"
#include "framework/ui/Choosers.h"
#include "framework/ui/TreeItems.h"
#include "framework/ui/WxServices.h"
#include "framework/ui/WxText.h"
#include "framework/util/LangText.h"
#include "platform/os/Encoding.h"

namespace {

// A local static is built at first use, so the hook can be set at any time, even during static
// initialization. While it is empty, the real dialog is shown.
FilePromptHook& Hook() {
  static FilePromptHook hook;
  return hook;
}

bool HasXmlExtension(const CString& strFileName) {
  const int dot = strFileName.ReverseFind(L'.');
  const int slash = strFileName.ReverseFind(L'/');
  // A dot before the last slash belongs to a folder: "/a.xkvlprj/demo" has no extension.
  if (dot < 0 || dot < slash) return false;
  return strFileName.Mid(dot).CompareNoCase(L".xkvlprj") == 0;
}

bool PathExists(const CString& strPath) {
  struct stat st;
  // A folder of that name counts as existing too.
  return ::stat(kv::os::WideToBytes(strPath.GetStdString()).c_str(), &st) == 0;
}

}  // namespace

ProjectFileDialogSpec MakeProjectFileDialogSpec(BOOL bOpen, const CString& strFileName, UINT nIDSTitle) {
  ProjectFileDialogSpec spec;
  spec.title = nIDSTitle != 0 ? LoadResString(nIDSTitle) : CString();
  if (spec.title.IsEmpty())
    spec.title = bOpen ? GetLangText(L"Öffnen", L"Open") : GetLangText(L"Speichern unter", L"Save As");
  // Pairs of description and pattern, split by bars as wxWidgets expects. Their order must agree
  // with the kFilter constants, since the dialog reports the choice as an index into this list.
  spec.wildcard = GetLangText(L"Projektdateien (*.kvlprj;*.xkvlprj)", L"Project files (*.kvlprj;*.xkvlprj)");
  spec.wildcard += L"|*.kvlprj;*.xkvlprj|";
  spec.wildcard += GetLangText(L"XML-Projektdateien (*.xkvlprj)", L"XML Project files (*.xkvlprj)");
  spec.wildcard += L"|*.xkvlprj|";
  spec.wildcard += GetLangText(L"Binäre Projektdateien (*.kvlprj)", L"Binary Project files (*.kvlprj)");
  spec.wildcard += L"|*.kvlprj|";
  spec.wildcard += GetLangText(L"Alle Dateien (*.*)", L"All Files (*.*)");
  spec.wildcard += L"|*.*";
  if (!bOpen) {
    // Saving "demo.xkvlprj" preselects the XML filter; a name with another extension, or none,
    // gets all projects with kvlprj as the default.
    const bool xml = !strFileName.IsEmpty() && HasXmlExtension(strFileName);
    spec.filterIndex = xml ? kFilterXmlProject : kFilterAllProjects;
    spec.defaultExt = xml ? L"xkvlprj" : L"kvlprj";
  }
  return spec;
}

CString FinishProjectFileName(const CString& strChosen, BOOL bOpen, int nFilterIndex,
                              const ProjectFileDialogSpec& spec) {
  CString name = strChosen;
  // Cut at an embedded null first, or the extension would be added behind it and be lost to calls
  // that stop at the null.
  const int zero = name.Find(L'\0');
  if (zero >= 0) name.Truncate(zero);
  if (bOpen) return name;
  int typeIndex = 0;  // AppendProjectExtension: 0 binary, 1 XML
  switch (nFilterIndex) {
    case kFilterXmlProject:
      typeIndex = 1;
      break;
    case kFilterBinaryProject:
      typeIndex = 0;
      break;
    default:
      // The other filters name no single format, so the default extension decides. It came from
      // the proposed name: "demo.xkvlprj" saved under all projects stays XML.
      typeIndex = spec.defaultExt.CompareNoCase(L"xkvlprj") == 0 ? 1 : 0;
      break;
  }
  return AppendProjectExtension(name, typeIndex);
}

CString GetProjectSaveFolder() {
  const CString strFolder = g_Options.m_strVerzeichnisProjekte;
  if (!strFolder.IsEmpty()) {
    const wxString folder = ToWx(strFolder);
    // A missing folder is made along with its parents; if that fails, the home folder serves
    // instead.
    if (wxFileName::DirExists(folder) || wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL))
      return strFolder;
  }
  return FromWx(wxGetHomeDir());
}

CString ProposeProjectSavePath(const CString& strPathName, const CString& strTitle) {
  // A project that has a file is saved again where it lives.
  if (!strPathName.IsEmpty()) return strPathName;
  // The title names the project; a marker of unsaved changes is no part of it.
  CString name = strTitle;
  // Only asterisks at the end go: "demo**" becomes "demo", while "a*b" stays.
  int n = name.GetLength();
  while (n > 0 && name[n - 1] == L'*') --n;
  name = name.Left(n);
  // The folder is put in front below, so only the last part is kept: "work/demo" gives "demo". A
  // title that ends in a slash leaves nothing and falls to the defaults that follow.
  const int slash = name.ReverseFind(L'/');
  if (slash >= 0) name = name.Mid(slash + 1);
  if (name.IsEmpty()) name = GetDocumentTypeName();
  if (name.IsEmpty()) name = LoadResString(19058);
  name = AppendProjectExtension(name, HasXmlExtension(name) ? 1 : 0);
  CString folder = GetProjectSaveFolder();
  if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != L'/') folder += L"/";
  return folder + name;
}

void SetFilePromptHook(FilePromptHook hook) { Hook() = std::move(hook); }

BOOL CKelvaroDocManager::DoPromptFileName(CString& fileName, UINT nIDSTitle, DWORD lFlags, BOOL bOpenFileDialog) {
  const ProjectFileDialogSpec spec = MakeProjectFileDialogSpec(bOpenFileDialog, fileName, nIDSTitle);
  CString start = fileName;
  // Runs again only after a No to the replace question; every other way leaves the function, and
  // fileName changes only on success.
  for (;;) {
    CString chosen = start;
    int nFilterIndex = spec.filterIndex;
    // A hook stands in for the dialog alone: its answer still gets the extension and the replace
    // question, with the filter index taken from the spec.
    if (const FilePromptHook& hook = Hook()) {
      if (!hook(chosen, bOpenFileDialog, spec)) return FALSE;
    } else {
      // When saving, the dialog asks before replacing whatever lFlags holds; when opening, a
      // missing file is refused only if the caller's flags say so.
      long style = bOpenFileDialog ? wxFD_OPEN : (wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
      if (bOpenFileDialog && (lFlags & OFN_FILEMUSTEXIST)) style |= wxFD_FILE_MUST_EXIST;
      const wxFileName initial(ToWx(start));
      wxWindow* pParent = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
      CFileChooserDialog dlg(pParent, ToWx(spec.title), initial.GetPath(), initial.GetFullName(), ToWx(spec.wildcard),
                             style);
      dlg.SetFilterIndex(spec.filterIndex);
      if (dlg.ShowModal() != wxID_OK) return FALSE;
      chosen = FromWx(dlg.GetPath());
      nFilterIndex = dlg.GetFilterIndex();
    }
    const CString finished = FinishProjectFileName(chosen, bOpenFileDialog, nFilterIndex, spec);
    if (finished.IsEmpty()) return FALSE;
    // The dialog asked before replacing the name the user typed, not the
    // one with the extension added here: a file of that name is asked
    // about now, and No goes back to the dialog.
    if (!bOpenFileDialog && finished != chosen && PathExists(finished)) {
      CString question;
      question.Format(GetLangText(L"Die Datei %s ist bereits vorhanden.\nMöchten Sie sie ersetzen?",
                                  L"The file %s already exists.\nDo you want to replace it?"),
                      finished);
      if (!AskYesNo(question)) {
        // The dialog comes back with the extended name, so the user sees which file was in
        // question.
        start = finished;
        continue;
      }
    }
    fileName = finished;
    return TRUE;
  }
}

BOOL CKelvaroFilePrompt::PromptSaveFileName(const CString& strProposedName, CString& strPath) {
  CKelvaroDocManager manager;
  // The empty path makes the proposal come from the title instead of a file the project already
  // has. strPath is left alone when the user cancels.
  CString name = ProposeProjectSavePath(CString(), strProposedName);
  if (!manager.DoPromptFileName(name, AFX_IDS_SAVEFILE, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, FALSE)) return FALSE;
  strPath = name;
  return TRUE;
}
