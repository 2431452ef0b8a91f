/*
 * Checks the file dialogs for projects without opening one: a hook takes the dialog's place,
 * records what it was offered and returns a scripted answer. The tests first look at the dialog's
 * description, with its title, file types and default extension, and at how a chosen name is
 * completed. They then run the whole prompt, including the proposed folder and the question before
 * an existing file is replaced. Hook, message boxes, resource module and options are global state,
 * which the fixture or the test itself puts back.
 */
#include "app/DocManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/Options.h"
#include "framework/model/UiInterfaces.h"
#include "framework/util/LangText.h"
#include "platform/os/Encoding.h"
#include "support/TempDir.h"

namespace {

// Runs the body once with the German and once with the English resources.
struct DocManagerTest : testing::TestWithParam<bool> {
  // German needs no module, as it is the language without one. The check is a nonfatal EXPECT
  // because ASSERT returns from the function, which a constructor does not permit.
  DocManagerTest() {
    if (GetParam()) {
      CString error;
      const bool loaded =
          ActivateResourceModuleFile(CString(std::string(KV_BINARY_DIR) + "/language/english.res"), &error);
      EXPECT_TRUE(loaded) << kv::os::WideToBytes(error.GetStdString());
    }
  }
  // The hooks refer to local variables of a finished test and must not outlive it. Without the
  // reset of the module, a German test that follows an English one would run in English.
  ~DocManagerTest() override {
    SetFilePromptHook(nullptr);
    SetActiveResourceModule(nullptr);
  }
  bool English() const { return GetParam(); }
  const wchar_t* Lang(const wchar_t* german, const wchar_t* english) const { return English() ? english : german; }
};

// The part after the last bar is kept even when it is empty: "a|b" gives two parts, "a|b|" three.
// Comparing the list therefore also catches a stray bar at the end.
std::vector<std::wstring> Split(const CString& wildcard) {
  std::vector<std::wstring> parts;
  std::wstring part;
  for (wchar_t c : wildcard.GetStdString()) {
    if (c == L'|') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  return parts;
}

}  // namespace

TEST_P(DocManagerTest, TheFourFileTypesInTheActiveLanguage) {
  // Stops at once if the language did not switch, since each text compared below would then
  // mislead.
  ASSERT_EQ(IsGermanUI() ? false : true, English());
  const std::vector<std::wstring> expected = {
      Lang(L"Projektdateien (*.kvlprj;*.xkvlprj)", L"Project files (*.kvlprj;*.xkvlprj)"),
      L"*.kvlprj;*.xkvlprj",
      Lang(L"XML-Projektdateien (*.xkvlprj)", L"XML Project files (*.xkvlprj)"),
      L"*.xkvlprj",
      Lang(L"Binäre Projektdateien (*.kvlprj)", L"Binary Project files (*.kvlprj)"),
      L"*.kvlprj",
      Lang(L"Alle Dateien (*.*)", L"All Files (*.*)"),
      L"*.*",
  };
  for (BOOL bOpen : {TRUE, FALSE}) EXPECT_EQ(Split(MakeProjectFileDialogSpec(bOpen, L"").wildcard), expected);
}

TEST_P(DocManagerTest, TitleFileTypeAndDefaultExtensionFollowTheDialogAndTheName) {
  const std::wstring open = Lang(L"Öffnen", L"Open");
  const std::wstring save = Lang(L"Speichern unter", L"Save As");
  // When saving, a name that ends in .xkvlprj selects the XML type and its extension; other names,
  // and no name, lead to the binary extension. When opening, the name changes nothing and the
  // default extension stays empty. The title numbers used here, zero included, all give the
  // dialog's own title.
  const struct {
    BOOL bOpen;
    const wchar_t* name;
    UINT nTitle;
    std::wstring title;
    int filter;
    const wchar_t* ext;
  } cases[] = {
      {TRUE, L"", 0, open, kFilterAllProjects, L""},
      {TRUE, L"/p/a.xkvlprj", AFX_IDS_OPENFILE, open, kFilterAllProjects, L""},  // the open dialog keeps its default
      {FALSE, L"", AFX_IDS_SAVEFILE, save, kFilterAllProjects, L"kvlprj"},
      {FALSE, L"Projekt", 0, save, kFilterAllProjects, L"kvlprj"},
      {FALSE, L"/p/a.kvlprj", 0, save, kFilterAllProjects, L"kvlprj"},
      {FALSE, L"/p/a.xkvlprj", 0, save, kFilterXmlProject, L"xkvlprj"},
      {FALSE, L"/p/A.XKVLPRJ", 0, save, kFilterXmlProject, L"xkvlprj"},  // any case
      {FALSE, L"/p/a.XKvlPrj", 0, save, kFilterXmlProject, L"xkvlprj"},
      {FALSE, L"/p/a.xkvlprj.bak", 0, save, kFilterAllProjects, L"kvlprj"},
      {FALSE, L"/p/x.xkvlprj/a", 0, save, kFilterAllProjects, L"kvlprj"},  // a folder's extension is not the name's
      {FALSE, L"/p/axkvlprj", 0, save, kFilterAllProjects, L"kvlprj"},
  };
  for (const auto& c : cases) {
    const ProjectFileDialogSpec spec = MakeProjectFileDialogSpec(c.bOpen, c.name, c.nTitle);
    const std::string what = std::string(c.bOpen ? "open " : "save ") + kv::os::WideToBytes(c.name);
    EXPECT_EQ(spec.title.GetStdString(), c.title) << what;
    EXPECT_EQ(spec.filterIndex, c.filter) << what;
    EXPECT_EQ(spec.defaultExt.GetStdString(), c.ext) << what;
  }
}

TEST_P(DocManagerTest, ATitleStringThatExistsIsShownInsteadOfTheDialogsOwn) {
  const UINT nExisting = 19058;  // a text the string tables hold
  const CString text = LoadResString(nExisting);
  // An empty text would make the comparisons below say nothing about the given title.
  ASSERT_FALSE(text.IsEmpty());
  EXPECT_EQ(MakeProjectFileDialogSpec(TRUE, L"", nExisting).title, text);
  EXPECT_EQ(MakeProjectFileDialogSpec(FALSE, L"", nExisting).title, text);
}

TEST_P(DocManagerTest, TheSavedNameGetsTheExtensionOfItsFileTypeWhenItHasNone) {
  // The two descriptions differ in their default extension, kvlprj and xkvlprj. It is used when
  // the chosen file type is "all projects" or "all files"; the XML and binary types bring their
  // own. An extension that is not a project's stays part of the name, so neu.txt becomes
  // neu.txt.kvlprj.
  const ProjectFileDialogSpec binary = MakeProjectFileDialogSpec(FALSE, L"Projekt");
  const ProjectFileDialogSpec xml = MakeProjectFileDialogSpec(FALSE, L"/p/a.xkvlprj");
  const struct {
    const wchar_t* chosen;
    int filter;
    const ProjectFileDialogSpec* spec;
    const wchar_t* result;
  } cases[] = {
      {L"/p/neu", kFilterAllProjects, &binary, L"/p/neu.kvlprj"},
      {L"/p/neu", kFilterAllProjects, &xml, L"/p/neu.xkvlprj"},
      {L"/p/neu", kFilterAllFiles, &xml, L"/p/neu.xkvlprj"},
      {L"/p/neu", kFilterAllFiles, &binary, L"/p/neu.kvlprj"},
      {L"/p/neu", kFilterXmlProject, &binary, L"/p/neu.xkvlprj"},  // the chosen type wins
      {L"/p/neu", kFilterBinaryProject, &xml, L"/p/neu.kvlprj"},
      {L"/p/neu.kvlprj", kFilterXmlProject, &xml, L"/p/neu.kvlprj"},  // already a project name
      {L"/p/neu.XKVLPRJ", kFilterBinaryProject, &binary, L"/p/neu.XKVLPRJ"},
      {L"/p/neu.txt", kFilterAllProjects, &binary, L"/p/neu.txt.kvlprj"},
      {L"", kFilterAllProjects, &binary, L""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FinishProjectFileName(c.chosen, FALSE, c.filter, *c.spec).GetStdString(), c.result)
        << kv::os::WideToBytes(c.chosen) << " type " << c.filter;

  // A name to open is taken as it stands; a terminating zero ends any name.
  const ProjectFileDialogSpec open = MakeProjectFileDialogSpec(TRUE, L"");
  EXPECT_EQ(FinishProjectFileName(L"/p/neu", TRUE, kFilterXmlProject, open), CString(L"/p/neu"));
  // The explicit lengths carry the zero and the text behind it into the string: 11 characters, the
  // zero and "rest" make 16. In the next line the name is cut to /p/b first and then gets its
  // extension, so the one behind the zero does not count.
  EXPECT_EQ(FinishProjectFileName(CString(L"/p/a.kvlprj\0rest", 16), TRUE, 0, open), CString(L"/p/a.kvlprj"));
  EXPECT_EQ(FinishProjectFileName(CString(L"/p/b\0.kvlprj", 12), FALSE, 0, binary), CString(L"/p/b.kvlprj"));
}

TEST_P(DocManagerTest, ThePromptEditsTheNameInPlaceAndLeavesItOnCancel) {
  struct Seen {
    CString name;
    // Neither TRUE nor FALSE, so the checks fail if the hook was not called.
    BOOL bOpen = -1;
    ProjectFileDialogSpec spec;
  } seen;
  CString answer;
  BOOL confirm = TRUE;
  SetFilePromptHook([&](CString& fileName, BOOL bOpen, const ProjectFileDialogSpec& spec) {
    // The offered name has to be recorded before the next line overwrites it, because the answer
    // comes back through the same variable.
    seen = {fileName, bOpen, spec};
    fileName = answer;
    return confirm;
  });
  CKelvaroDocManager manager;

  CString name = L"/p/alt.xkvlprj";
  answer = L"/p/neu";
  ASSERT_TRUE(manager.DoPromptFileName(name, AFX_IDS_SAVEFILE, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, FALSE));
  EXPECT_EQ(seen.name, CString(L"/p/alt.xkvlprj"));
  EXPECT_EQ(seen.bOpen, FALSE);
  EXPECT_EQ(seen.spec.title.GetStdString(), Lang(L"Speichern unter", L"Save As"));
  EXPECT_EQ(seen.spec.filterIndex, kFilterXmlProject);
  EXPECT_EQ(name, CString(L"/p/neu.xkvlprj"));  // the preselected XML type's extension

  name = L"";
  answer = L"/p/vorhanden.kvlprj";
  ASSERT_TRUE(manager.DoPromptFileName(name, AFX_IDS_OPENFILE, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST, TRUE));
  EXPECT_EQ(seen.bOpen, TRUE);
  EXPECT_EQ(seen.spec.title.GetStdString(), Lang(L"Öffnen", L"Open"));
  EXPECT_EQ(name, CString(L"/p/vorhanden.kvlprj"));

  // Two ways to choose nothing: a name that was cancelled, and an empty name that was confirmed.
  // In both the caller's name must survive, although the hook has already written to the one it
  // was given.
  for (const auto& [reply, ok] : {std::pair<const wchar_t*, BOOL>{L"/p/egal", FALSE}, {L"", TRUE}}) {
    name = L"/p/bleibt.kvlprj";
    answer = reply;
    confirm = ok;
    EXPECT_FALSE(manager.DoPromptFileName(name, 0, 0, FALSE)) << kv::os::WideToBytes(reply);
    EXPECT_EQ(name, CString(L"/p/bleibt.kvlprj"));  // untouched by a cancelled or empty answer
  }
}

TEST_P(DocManagerTest, TheFirstSaveOfADocumentUsesTheSameSaveDialog) {
  CString seenName;
  BOOL seenOpen = -1;
  ProjectFileDialogSpec seenSpec;
  CString answer = L"/p/Erster";
  BOOL confirm = TRUE;
  SetFilePromptHook([&](CString& fileName, BOOL bOpen, const ProjectFileDialogSpec& spec) {
    seenName = fileName;
    seenOpen = bOpen;
    seenSpec = spec;
    fileName = answer;
    return confirm;
  });
  kvtest::TempDir dir;
  const CString savedFolder = g_Options.m_strVerzeichnisProjekte;
  // No level of this folder exists yet, so the prompt has to create the parents as well.
  g_Options.m_strVerzeichnisProjekte = CString(dir.wsub(L"Dokumente/Kelvaro/Projekt"));
  CKelvaroFilePrompt prompt;
  // A value that no dialog would return, to show whether the path was written.
  CString path = L"unverändert";
  ASSERT_TRUE(prompt.PromptSaveFileName(L"Projekt", path));
  // In the project folder of the options, which is made for it.
  EXPECT_EQ(seenName, CString(dir.wsub(L"Dokumente/Kelvaro/Projekt/Projekt.kvlprj")));
  EXPECT_TRUE(kvtest::Exists(dir.sub("Dokumente/Kelvaro/Projekt")));
  EXPECT_EQ(seenOpen, FALSE);
  EXPECT_EQ(seenSpec.title.GetStdString(), Lang(L"Speichern unter", L"Save As"));
  // Four file types, each with a label and a pattern.
  EXPECT_EQ(Split(seenSpec.wildcard).size(), 8u);
  EXPECT_EQ(path, CString(L"/p/Erster.kvlprj"));

  confirm = FALSE;
  path = L"unverändert";
  EXPECT_FALSE(prompt.PromptSaveFileName(L"Projekt", path));
  EXPECT_EQ(path, CString(L"unverändert"));
  g_Options.m_strVerzeichnisProjekte = savedFolder;
}

TEST_P(DocManagerTest, TheProposedNameHasNoChangeMarkerAndLivesInTheProjectFolder) {
  kvtest::TempDir dir;
  // A plain file in the place of a folder: nothing can be created below it, which forces the
  // fallback to the home folder.
  kvtest::WriteBytes(dir.sub("eine-datei"), "x");
  const CString savedFolder = g_Options.m_strVerzeichnisProjekte;
  const CString home = CString(kv::os::BytesToWide(std::getenv("HOME")).c_str());
  const CString projects = CString(dir.wsub(L"Projekte"));
  const CString typeName = Lang(L"Projekt", L"Project");
  // The change markers are cut from the end of the title first, and an empty rest is replaced by
  // the type name: "**" becomes Projekt or Project. An extension is added where none is left, so
  // Familie.xkvlprj* keeps its XML form. An existing path comes before both title and folder.
  const struct {
    const char* what;
    CString folder, path, title, expected;
  } cases[] = {
      {"a new project's empty title", projects, L"", L"", projects + L"/" + typeName + L".kvlprj"},
      {"the marker of unsaved changes", projects, L"", L"Projekt*", projects + L"/Projekt.kvlprj"},
      {"a title of markers only", projects, L"", L"**", projects + L"/" + typeName + L".kvlprj"},
      {"an XML name keeps its form", projects, L"", L"Familie.xkvlprj*", projects + L"/Familie.xkvlprj"},
      {"a project with a file stays where it is", projects, L"/p/Alt.kvlprj", L"Alt.kvlprj", CString(L"/p/Alt.kvlprj")},
      {"no project folder: the home folder", CString(), L"", L"Projekt*", home + L"/Projekt.kvlprj"},
      {"a folder that cannot be made: the home folder", CString(dir.wsub(L"eine-datei/Projekte")), L"", L"",
       home + L"/" + typeName + L".kvlprj"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_Options.m_strVerzeichnisProjekte = c.folder;
    // EXPECT goes on after a failure, so the loop reaches the line that restores the global
    // folder.
    EXPECT_EQ(ProposeProjectSavePath(c.path, c.title), c.expected);
  }
  g_Options.m_strVerzeichnisProjekte = savedFolder;
}

// Also covers the TEST_P further down, since the cases are put together when the test program
// starts and not at this point.
INSTANTIATE_TEST_SUITE_P(Languages, DocManagerTest, testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("English") : std::string("German"); });

namespace {

// Answers every message box with a given button and keeps the texts.
struct ScriptedBoxes : IMessageBoxService {
  std::vector<CString> texts;
  std::vector<UINT> types;
  // The default the boxes return to when a scenario resets them; the cancelled one below relies on
  // it.
  int answer = IDNO;
  int MessageBox(const CString& strText, const CString&, UINT nType, UINT) override {
    texts.push_back(strText);
    types.push_back(nType);
    return answer;
  }
};

}  // namespace

TEST_P(DocManagerTest, ANameThatBecomesAnExistingFileOnlyWithItsExtensionIsAskedAbout) {
  kvtest::TempDir dir;
  kvtest::WriteBytes(dir.sub("vorhanden.kvlprj"), "alt");
  kvtest::WriteBytes(dir.sub("auch.xkvlprj"), "alt");
  ScriptedBoxes boxes;
  // The service keeps pointing at this object. The resets below assign to it in place, so the
  // address stays valid, and the last line of the test removes it before it goes out of scope.
  SetMessageBoxService(&boxes);
  std::vector<CString> typed;    // the user's answers to the dialog, in turn
  std::vector<CString> offered;  // the names the dialog started with
  SetFilePromptHook([&](CString& fileName, BOOL, const ProjectFileDialogSpec&) {
    offered.push_back(fileName);
    // A used-up list acts as the cancel button. It also ends the repeated prompting after a "no".
    if (typed.empty()) return FALSE;
    fileName = typed.front();
    typed.erase(typed.begin());
    return TRUE;
  });
  const CString existing(dir.wsub(L"vorhanden.kvlprj"));
  // The question must name the file with the added extension, as that is the one to be replaced,
  // not the name as typed.
  const CString question =
      CString(Lang(L"Die Datei ", L"The file ")) + existing +
      Lang(L" ist bereits vorhanden.\nMöchten Sie sie ersetzen?", L" already exists.\nDo you want to replace it?");
  CKelvaroDocManager manager;

  // Yes: the existing file is the answer.
  boxes.answer = IDYES;
  // Typed without extension, the name matches no file; the conflict appears once .kvlprj has been
  // added.
  typed = {CString(dir.wsub(L"vorhanden"))};
  CString name = L"Projekt";
  ASSERT_TRUE(manager.DoPromptFileName(name, AFX_IDS_SAVEFILE, OFN_OVERWRITEPROMPT, FALSE));
  EXPECT_EQ(name, existing);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], question);
  // The lower four bits hold the set of buttons; the mask leaves out icon and default button.
  EXPECT_EQ(boxes.types[0] & 0x0F, static_cast<UINT>(MB_YESNO));

  // No: the dialog comes back with that name, and the next name is taken.
  boxes = ScriptedBoxes{};
  boxes.answer = IDNO;
  offered.clear();
  // The first answer becomes vorhanden.kvlprj, which exists, and is turned down. The dialog starts
  // again with that full name, and neu becomes neu.kvlprj, which is free. That makes two dialogs
  // and one question.
  typed = {CString(dir.wsub(L"vorhanden")), CString(dir.wsub(L"neu"))};
  name = L"Projekt";
  ASSERT_TRUE(manager.DoPromptFileName(name, AFX_IDS_SAVEFILE, OFN_OVERWRITEPROMPT, FALSE));
  EXPECT_EQ(name, CString(dir.wsub(L"neu.kvlprj")));
  EXPECT_EQ(offered, (std::vector<CString>{L"Projekt", existing}));
  EXPECT_EQ(boxes.texts.size(), 1u);

  // No, then cancel: nothing is chosen and the name stays.
  boxes = ScriptedBoxes{};
  typed = {CString(dir.wsub(L"auch"))};
  // The XML name preselects the XML type, so auch turns into the existing auch.xkvlprj. After the
  // "no" the list is empty and the second dialog is cancelled.
  name = dir.wsub(L"x.xkvlprj").c_str();
  EXPECT_FALSE(manager.DoPromptFileName(name, AFX_IDS_SAVEFILE, OFN_OVERWRITEPROMPT, FALSE));
  EXPECT_EQ(name, CString(dir.wsub(L"x.xkvlprj")));
  EXPECT_EQ(boxes.texts.size(), 1u);  // about auch.xkvlprj, the XML type's extension

  // A name typed in full was asked about by the dialog itself; a name to
  // open is never a question.
  boxes = ScriptedBoxes{};
  // The name already has its extension, so completing it changes nothing and no second question
  // follows.
  typed = {existing};
  EXPECT_TRUE(manager.DoPromptFileName(name, AFX_IDS_SAVEFILE, OFN_OVERWRITEPROMPT, FALSE));
  // vorhanden.kvlprj exists, but a name to open gets no extension and comes back as typed.
  typed = {CString(dir.wsub(L"vorhanden"))};
  EXPECT_TRUE(manager.DoPromptFileName(name, AFX_IDS_OPENFILE, OFN_FILEMUSTEXIST, TRUE));
  EXPECT_EQ(name, CString(dir.wsub(L"vorhanden")));
  EXPECT_TRUE(boxes.texts.empty());
  SetMessageBoxService(nullptr);
}
