// The main window's settings commands with a real project document: export,
// import and reset of the settings as JSON and the options command, with the
// file dialogs and message boxes answered by the test.
#include <gtest/gtest.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/statusbr.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "GuiTestSupport.h"
#include "ProjectWindowFixture.h"
#include "app/KelvaroApp.h"
#include "app/MainFrame.h"
#include "app/Options.h"
#include "app/SettingsCommands.h"
#include "app/SettingsJson.h"
#include "app/ShellGlobals.h"
#include "app/Themes.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/ProjektRoot.h"
#include "framework/ui/HeaderLayout.h"
#include "framework/ui/UiGlobals.h"
#include "framework/ui/WinApp.h"
#include "framework/ui/WxServices.h"
#include "framework/util/JobList.h"
#include "framework/util/Registry.h"
#include "framework/util/UiThread.h"
#include "platform/os/Encoding.h"
#include "platform/os/SettingsStore.h"
#include "resources/ActiveResourceModule.h"
#include "support/EnvGuard.h"
#include "support/TempDir.h"

namespace {

// Records each box and answers it at once, so a command that asks a question runs through without
// blocking. A box adds one entry to texts and one to types. The tests empty texts between steps
// but not types, so the two indexes match only until the first clear.
class AnsweredBoxes : public IMessageBoxService {
 public:
  int MessageBox(const CString& strText, const CString&, UINT nType, UINT) override {
    texts.push_back(strText);
    types.push_back(nType);
    // The mask strips the icon and default-button bits, so a yes/no box with an icon still counts
    // as a question: 0x24 & 0x0F is 4, which is MB_YESNO. Boxes of other kinds get IDOK. yesNo
    // starts as IDNO, so a test that wants consent has to set it.
    return (nType & MB_TYPEMASK) == MB_YESNO ? yesNo : IDOK;
  }
  std::vector<CString> texts;
  std::vector<UINT> types;
  int yesNo = IDNO;
};

// Member order matters: dir comes first because the two environment guards and the registry path
// are built from it. Destruction runs in reverse, so the guards go before the folder they point
// into.
struct SettingsCommands : kvwindow::MainWindowHost {
  kvtest::TempDir dir;
  kvtest::EnvGuard config{"XDG_CONFIG_HOME", dir.sub("config")};
  kvtest::EnvGuard documents{"XDG_DOCUMENTS_DIR", dir.sub("Dokumente")};
  std::string registry = dir.sub("registry.txt");
  AnsweredBoxes boxes;
  std::vector<CString> prompted;  // "open" or "save" and the proposed name
  CString answerPath;             // empty: the dialog is cancelled

  void SetUp() override {
    // The store is redirected before the host's set-up and before the frame is created, so
    // settings read or written from there on use the test's own file.
    SetRegistryFile(CString(registry));
    // A fatal assertion inside a called function leaves only that function; the wrapper makes this
    // set-up stop as well.
    ASSERT_NO_FATAL_FAILURE(MainWindowHost::SetUp());
    SetMessageBoxService(&boxes);
    // strPath arrives holding the proposed name and leaves holding the chosen path. The call is
    // logged before the answer is decided, so a cancelled dialog is in prompted too.
    SetSettingsFilePrompt([this](bool bOpen, CString& strPath) {
      prompted.push_back(CString(bOpen ? L"open " : L"save ") + strPath);
      if (answerPath.IsEmpty()) return false;
      strPath = answerPath;
      return true;
    });
    ASSERT_NO_FATAL_FAILURE(CreateMainFrame());
    ShowMainFrame();
    kvgui::Pump(std::chrono::milliseconds(300));
  }
  void TearDown() override {
    // The prompt captures this fixture, so it is taken out before anything is torn down. The store
    // keeps pointing at the test's file until the host has finished.
    SetSettingsFilePrompt(nullptr);
    MainWindowHost::TearDown();
    SetRegistryFile(CString());
  }
  // The service pointer refers to the member boxes, which dies with the fixture, so it must not
  // stay installed.
  void ResetGlobals() override { SetMessageBoxService(nullptr); }

  // Puts the content in a file below dir and returns its path as wide text, ready to be used as
  // answerPath.
  CString Write(const std::string& name, const std::string& content) const {
    kvtest::WriteBytes(dir.sub(name), content);
    return CString(kv::os::BytesToWide(dir.sub(name)));
  }
  // A store file that does not exist yet reads as an empty string, so before and after can be
  // compared even when nothing was saved.
  std::string StoreText() const { return kvtest::Exists(registry) ? kvtest::ReadBytes(registry) : std::string(); }
};

TEST_F(SettingsCommands, ImportReloadsTheOptionsKeepsTheTreeColumnHiddenAndSaysSo) {
  ASSERT_EQ(frame->GetSplitter().GetColumnWidth(), 0) << "the tree column starts hidden";
  // The file carries a column width of 250 although the column is hidden. The import has to take
  // the number into g_nTreePaneWidth while the splitter stays at 0.
  answerPath = Write("in.json", R"({"main_window": {"MainFrame": {"ProjektTreeSizeX": 250}},)"
                                R"( "parameter": {"COptions": {"CloseToTray": 0, "Hilfedatei": "Andere.chm"}}})");
  EXPECT_TRUE(frame->OnDesignCommand(ID_KV_IMPORT_SETTINGS));
  ASSERT_EQ(prompted.size(), 1u);
  EXPECT_EQ(prompted[0], CString(L"open StdConfig.json"));
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], CString(L"Einstellungen geladen."));
  EXPECT_EQ(g_Options.m_bCloseToTray, 0);
  EXPECT_EQ(g_Options.m_strHilfedatei, CString(L"Andere.chm"));
  EXPECT_EQ(g_nTreePaneWidth, 250);
  // Lets events queued by the import run first, so a late layout that opened the column would be
  // noticed.
  kvgui::Pump();
  EXPECT_EQ(frame->GetSplitter().GetColumnWidth(), 0) << "the navigation layout stays";
}

TEST_F(SettingsCommands, RefusedImportShowsTheErrorAndChangesNoSetting) {
  // The option is 1 in memory and in the store while the file says 0, so a partly applied import
  // would show in either place.
  g_Options.m_bCloseToTray = 1;
  g_Options.SaveOptions();
  const std::string before = StoreText();
  // nan is not a JSON value. It stands after a valid CloseToTray, so a reader that applied values
  // while still parsing would already have changed the option.
  answerPath = Write("bad.json", R"({"parameter": {"COptions": {"CloseToTray": 0, "UseVss": nan}}})");
  frame->OnDesignCommand(ID_KV_IMPORT_SETTINGS);
  ASSERT_EQ(boxes.texts.size(), 1u);
  // The expected sentence is 23 characters long; comparing just that prefix leaves the text behind
  // it free.
  EXPECT_EQ(boxes.texts[0].Left(23), CString(L"Ungültiges JSON-Format."));
  // 0xF0 keeps the icon bits of the box type and drops the buttons.
  EXPECT_EQ(boxes.types[0] & 0xF0, MB_ICONSTOP);
  EXPECT_EQ(g_Options.m_bCloseToTray, 1);
  EXPECT_EQ(StoreText(), before);

  // A cancelled file dialog does nothing at all.
  answerPath.Empty();
  boxes.texts.clear();
  frame->OnDesignCommand(ID_KV_IMPORT_SETTINGS);
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_EQ(StoreText(), before);
}

TEST_F(SettingsCommands, ExportWritesTheStoreAndAnUnwritablePathIsReported) {
  // The value is saved as well as set, so the 0 looked for in the exported text is in the store
  // before the export runs.
  g_Options.m_bCloseToTray = 0;
  g_Options.SaveOptions();
  answerPath = CString(kv::os::BytesToWide(dir.sub("out.json")));
  frame->OnDesignCommand(ID_KV_EXPORT_SETTINGS);
  ASSERT_EQ(prompted.size(), 1u);
  EXPECT_EQ(prompted[0], CString(L"save StdConfig.json"));
  // The user is told where the file went.
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0],
            CString(L"Einstellungen gespeichert in:\n") + CString(kv::os::BytesToWide(dir.sub("out.json"))));
  boxes.texts.clear();
  ASSERT_TRUE(kvtest::Exists(dir.sub("out.json")));
  const std::string text = kvtest::ReadBytes(dir.sub("out.json"));
  // Pins the file's layout along with the value: six spaces of indentation, a comma because
  // another entry follows, and a CRLF line end.
  EXPECT_NE(text.find("      \"CloseToTray\": 0,\r\n"), std::string::npos) << text;

  // The folder "missing" is never created, so the file cannot be opened for writing and the
  // command has to report it.
  answerPath = CString(kv::os::BytesToWide(dir.sub("missing/out.json")));
  frame->OnDesignCommand(ID_KV_EXPORT_SETTINGS);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_NE(boxes.texts[0].Find(L"konnte nicht geschrieben werden"), -1);
}

// The real export and import choosers open in the documents folder (made by
// the fixture's XDG_DOCUMENTS_DIR), not in the folder the program was started
// from; the spy cancels each before it shows.
TEST_F(SettingsCommands, TheChoosersOpenInTheDocumentsFolder) {
  // A modal dialog hook is asked before a dialog shows. It is registered for the lifetime of the
  // object, so spy must exist before the commands run and unregisters itself at the end of the
  // test.
  struct ChooserSpy : wxModalDialogHook {
    ChooserSpy() { Register(); }
    ~ChooserSpy() override { Unregister(); }
    std::vector<wxString> opened;  // folder and file name of each chooser
    int Enter(wxDialog* dlg) override {
      auto* chooser = wxDynamicCast(dlg, wxFileDialog);
      // wxID_NONE lets a dialog that is not a file chooser carry on as usual.
      if (!chooser) return wxID_NONE;
      // What the chooser was given: the toolkit's own chooser is not asked
      // before it has shown.
      opened.push_back(chooser->wxFileDialogBase::GetDirectory() + "|" + chooser->wxFileDialogBase::GetFilename());
      // Any result other than wxID_NONE becomes the dialog's result without it being shown, so the
      // command sees a cancelled chooser.
      return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
  };
  // Removes the fixture's scripted prompt, which would otherwise answer before a real chooser is
  // made.
  SetSettingsFilePrompt(nullptr);
  std::filesystem::create_directories(dir.sub("Dokumente"));
  std::filesystem::create_directories(dir.sub("started"));
  const std::filesystem::path started = std::filesystem::current_path();
  // The working folder is moved to a folder other than the documents folder, so a chooser that
  // fell back on it would record a different path.
  std::filesystem::current_path(dir.sub("started"));
  ChooserSpy spy;
  frame->OnDesignCommand(ID_KV_EXPORT_SETTINGS);
  frame->OnDesignCommand(ID_KV_IMPORT_SETTINGS);
  // Put back before the checks, since the working folder belongs to the whole process and this one
  // lies inside the temporary folder.
  std::filesystem::current_path(started);
  const wxString expected = wxString(dir.sub("Dokumente")) + "|StdConfig.json";
  EXPECT_EQ(spy.opened, (std::vector<wxString>{expected, expected}));
  EXPECT_TRUE(boxes.texts.empty()) << "a cancelled chooser does nothing";
}

TEST_F(SettingsCommands, ResetAsksFirstAndThenRestoresTheShippedDefaults) {
  // All three values differ from the defaults of 1, 300 and 0 checked further down, so the
  // question has to list each of them.
  g_Options.m_bCloseToTray = 0;
  g_Options.m_nAutomatischSpeichernNachSekunden = 900;
  g_Options.m_bAutoStart = 1;
  g_Options.SaveOptions();
  const std::string before = StoreText();

  boxes.yesNo = IDNO;
  frame->OnDesignCommand(ID_KV_RESET_SETTINGS);
  ASSERT_EQ(boxes.texts.size(), 1u);
  // Position 0 means that the text begins with the question; the searches below accept any
  // position from 0 up, as Find gives -1 when nothing matches.
  EXPECT_EQ(boxes.texts[0].Find(L"Möchten Sie alle Einstellungen auf die Standardwerte zurücksetzen?"), 0);
  // What the reset changes is said before it is done, the start at log-in first.
  EXPECT_GE(boxes.texts[0].Find(L"\u2022 Start bei der Anmeldung: aus"), 0) << boxes.texts[0];
  EXPECT_GE(boxes.texts[0].Find(L"\u2022 Beim Schließen in den Infobereich: an"), 0) << boxes.texts[0];
  EXPECT_GE(boxes.texts[0].Find(L"\u2022 Speichern alle: 300 Sekunden"), 0) << boxes.texts[0];
  EXPECT_EQ(StoreText(), before);
  EXPECT_EQ(g_Options.m_bCloseToTray, 0);

  boxes.texts.clear();
  boxes.yesNo = IDYES;
  frame->OnDesignCommand(ID_KV_RESET_SETTINGS);
  // Two boxes after a yes: the question at index 0 and the confirmation at index 1.
  ASSERT_EQ(boxes.texts.size(), 2u);
  EXPECT_EQ(boxes.texts[1], CString(L"Standardeinstellungen wiederhergestellt."));
  EXPECT_EQ(g_Options.m_bCloseToTray, 1);
  EXPECT_EQ(g_Options.m_nAutomatischSpeichernNachSekunden, 300);
  EXPECT_EQ(g_Options.m_bAutoStart, 0);
  // The default project folder follows XDG_DOCUMENTS_DIR, which the fixture points at its own
  // Dokumente folder.
  EXPECT_EQ(g_Options.m_strVerzeichnisProjekte, CString(kv::os::BytesToWide(dir.sub("Dokumente/Kelvaro/Projekt"))));
  EXPECT_FALSE(kvtest::Exists(dir.sub("config/autostart/kelvaro.desktop")));
  kvgui::Pump();
  EXPECT_EQ(frame->GetSplitter().GetColumnWidth(), 0) << "the navigation layout stays";
}

// The question names only what changes, and the reset does each thing it
// names: language and look too, at once, with the menu's marks following.
TEST_F(SettingsCommands, ResetListsWhatItChangesAndDoesIt) {
  // The state to set up before a reset, with fragments that the question must contain and
  // fragments that it must not.
  struct Case {
    const char* what;
    int language;
    UINT look;
    int autoStart;
    std::vector<const wchar_t*> listed;
    std::vector<const wchar_t*> notListed;
  } cases[] = {
      {"as shipped", 0, ID_APPLOOK_HELL, 0, {L"Breite der Projektspalte"}, {L"Sprache", L"Design", L"Anmeldung"}},
      {"English, dark, at log-in",
       1,
       ID_APPLOOK_CARBON,
       1,
       {L"Start at log-in: off", L"Language: Deutsch", L"Theme: Light"},
       {L"Close to the notification area"}},
  };
  // The cases share one window, so the second begins from the defaults that the first one's reset
  // has restored.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxes.texts.clear();
    if (c.language != g_Options.m_nSprache)
      frame->OnDesignCommand(c.language ? ID_KV_LANGUAGE_ENGLISH : ID_KV_LANGUAGE_GERMAN);
    frame->OnDesignCommand(c.look);
    // Set directly and then saved after the commands, so memory and store agree when the reset
    // compares them with the defaults.
    g_Options.m_bAutoStart = c.autoStart;
    g_Options.SaveOptions();
    boxes.yesNo = IDYES;
    frame->OnDesignCommand(ID_KV_RESET_SETTINGS);
    ASSERT_EQ(boxes.texts.size(), 2u);
    for (const wchar_t* item : c.listed) EXPECT_GE(boxes.texts[0].Find(item), 0) << item << " in " << boxes.texts[0];
    for (const wchar_t* item : c.notListed) EXPECT_LT(boxes.texts[0].Find(item), 0) << item << " in " << boxes.texts[0];
    // The confirmation is German in the English case too: the question was asked in English, but
    // the language is already back to German when the second box appears.
    EXPECT_EQ(boxes.texts[1], CString(L"Standardeinstellungen wiederhergestellt."));
    EXPECT_EQ(g_Options.m_nSprache, 0);
    EXPECT_TRUE(IsGermanUI());
    EXPECT_EQ(frame->GetLook(), ID_APPLOOK_HELL);
    EXPECT_EQ(g_Options.m_bAutoStart, 0);
    // The menu is built anew after the reset, so its marks come from the current language and the
    // look passed in.
    const CMenu menu = BuildHeaderSettingsMenu(frame->GetLook());
    EXPECT_TRUE(menu.GetMenuState(ID_KV_LANGUAGE_GERMAN, MF_BYCOMMAND) & MF_CHECKED);
    EXPECT_TRUE(menu.GetMenuState(ID_APPLOOK_HELL, MF_BYCOMMAND) & MF_CHECKED);
  }
}

// An import applies language and look as the menu's commands do: the window
// speaks the file's language at once (the message already), the menu marks
// it, and the other language can be chosen straight away.
TEST_F(SettingsCommands, ImportAppliesLanguageAndLookAtOnce) {
  ASSERT_TRUE(IsGermanUI());
  // 32906 has to be the number of ID_APPLOOK_CARBON and Sprache 1 has to mean English for the
  // checks below to hold.
  answerPath = Write("english-dark.json", R"({"panels": {"Settings": {"ApplicationLook": 32906}},)"
                                          R"( "parameter": {"COptions": {"Sprache": 1}}})");
  frame->OnDesignCommand(ID_KV_IMPORT_SETTINGS);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], CString(L"Settings loaded."));
  EXPECT_FALSE(IsGermanUI());
  EXPECT_EQ(frame->GetLook(), ID_APPLOOK_CARBON);
  const CMenu menu = BuildHeaderSettingsMenu(frame->GetLook());
  EXPECT_TRUE(menu.GetMenuState(ID_KV_LANGUAGE_ENGLISH, MF_BYCOMMAND) & MF_CHECKED);
  EXPECT_FALSE(menu.GetMenuState(ID_KV_LANGUAGE_GERMAN, MF_BYCOMMAND) & MF_CHECKED);
  EXPECT_TRUE(menu.GetMenuState(ID_APPLOOK_CARBON, MF_BYCOMMAND) & MF_CHECKED);
  frame->OnDesignCommand(ID_KV_LANGUAGE_GERMAN);
  EXPECT_TRUE(IsGermanUI()) << "the menu's other language did nothing";
  // The toolkit's dark look is the process's: the next test starts light.
  frame->OnDesignCommand(ID_APPLOOK_HELL);
}

// A help path outside the program's help and a folder that is not the
// user's are left out and named; the rest of the file applies.
TEST_F(SettingsCommands, ImportLeavesOutForeignHelpAndFoldersAndSaysWhich) {
  const CString helpBefore = g_Options.m_strHilfedatei;
  const CString folderBefore = g_Options.m_strVerzeichnisProjekte;
  // The help file really exists, so its absence cannot be the reason for leaving it out.
  kvtest::MakeDirs(dir.sub("evil"));
  kvtest::WriteBytes(dir.sub("evil/help.html"), "<html></html>");
  // The path is spliced into the JSON text without escaping, which works as long as it holds no
  // quotes or backslashes.
  answerPath = Write("hostile.json", R"({"parameter": {"COptions": {"CloseToTray": 0, "Hilfedatei": ")" +
                                         dir.sub("evil/help.html") + R"(", "Verzeichnis_Projekte": "/etc"}}})");
  frame->OnDesignCommand(ID_KV_IMPORT_SETTINGS);
  ASSERT_EQ(boxes.texts.size(), 1u);
  // A reference into the vector: it stays valid only while no further box is recorded.
  const CString& text = boxes.texts[0];
  EXPECT_EQ(text.Find(L"Einstellungen geladen.\n\nNicht übernommen:"), 0) << text;
  EXPECT_GE(text.Find(CString(L"\"Hilfedatei\" (") + CString(kv::os::BytesToWide(dir.sub("evil/help.html")))), 0)
      << text;
  EXPECT_GE(text.Find(L"\"Verzeichnis_Projekte\" (/etc)"), 0) << text;
  EXPECT_EQ(boxes.types[0] & 0xF0, MB_ICONEXCLAMATION);
  EXPECT_EQ(g_Options.m_bCloseToTray, 0) << "the rest of the file was not applied";
  EXPECT_EQ(g_Options.m_strHilfedatei, helpBefore);
  EXPECT_EQ(g_Options.m_strVerzeichnisProjekte, folderBefore);
}

}  // namespace
