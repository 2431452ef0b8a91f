// The real program with project files: a damaged file named on the command
// line, saving, and the recent-file list across runs.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include "KelvaroSession.h"
#include "framework/model/Ordner.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/ProjektRoot.h"
#include "platform/mfc/Collections.h"
#include "platform/os/Encoding.h"
#include "platform/os/SettingsStore.h"

namespace kve2e {
namespace {

const std::string kBox = "Kelvaro";
const std::string kSaveDialog = "Speichern unter";

struct FileState {
  std::string bytes;
  struct timespec mtime {};
  bool operator==(const FileState& o) const {
    return bytes == o.bytes && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

FileState StateOf(const std::string& path) {
  FileState state;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return state;
  state.mtime = st.st_mtim;
  state.bytes = kvtest::ReadBytes(path);
  return state;
}

// What a saved project file holds, read back by the model.
struct SavedProject {
  bool loaded = false;
  CString name;
  std::vector<int> pageKinds;
  unsigned entries = 0;
  size_t backups = 0;
};

SavedProject ReadProject(const std::string& path) {
  SavedProject result;
  CProjektDokument doc;
  result.loaded = doc.OnOpenDocument(CString(kv::os::BytesToWide(path).c_str()));
  if (!result.loaded) return result;
  CProjektRoot* pRoot = doc.GetProjektRoot();
  result.name = pRoot->m_strBezeichnung;
  if (CObArray* pFolders = pRoot->GetFolderArray())
    for (INT_PTR i = 0; i < pFolders->GetSize(); ++i)
      if (auto* pFolder = DYNAMIC_DOWNCAST(COrdner, pFolders->GetAt(i)))
        result.pageKinds.push_back(pFolder->GetPageKind());
  result.entries = pRoot->CountEntries();
  result.backups = pRoot->m_Backups.size();
  return result;
}

// The entries' run-time numbers (iID) are handed out afresh when a binary
// project is read; everything else must come back as it was.
std::string WithoutEntryIds(const std::string& xml) {
  return std::regex_replace(xml, std::regex(" iID=\"[0-9]+\""), "");
}

}  // namespace

class ProjectFileTest : public KelvaroSession {
 protected:
  std::vector<std::wstring> RecentFiles() {
    std::vector<std::wstring> files;
    for (int i = 1; i <= 8; ++i)
      if (auto f = GetTextSetting(L"Recent File List", L"File" + std::to_wstring(i))) files.push_back(*f);
    return files;
  }

  // Names the file in the open save dialog and confirms it.
  // The file dialog takes keys only once its name field has the focus,
  // which can come a while after it is shown on a loaded machine: what was
  // typed before is lost, so the name is typed again while the dialog is
  // still there and nothing was saved.
  void SaveAs(const XWindowInfo& dialog, const std::string& path) {
    std::this_thread::sleep_for(700ms);
    for (int attempt = 0; attempt < 3; ++attempt) {
      PressKeys(dialog.id, "ctrl+a");
      TypeText(dialog.id, path);
      PressKeys(dialog.id, "Return");
      if (WaitUntil([&] { return kvtest::Exists(path); }, attempt < 2 ? 4s : kHungWait) || !IsShown(dialog.id)) return;
    }
  }
};

TEST_F(ProjectFileTest, ADamagedProjectOnTheCommandLineIsReportedAndNeverWrittenOver) {
  const std::string sample = kvtest::ReadBytes((std::string(KV_SOURCE_DIR) + "/Projekt/Backupprogramm.xkvlprj"));
  std::string binary;
  {
    CProjektDokument doc;
    ASSERT_TRUE(doc.LoadXmlProjectBytes(sample.data(), sample.size(), L"sample"));
    const std::vector<BYTE> bytes = doc.StoreBinaryProjectBytes();
    binary.assign(bytes.begin(), bytes.end());
  }
  const struct {
    const char* what;
    const char* name;
    std::string content;
  } cases[] = {
      {"half of an XML project", "damaged.xkvlprj", sample.substr(0, sample.size() / 2)},
      {"half of a binary project", "damaged.kvlprj", binary.substr(0, binary.size() / 2)},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string damaged = m_dir.sub(c.name);
    kvtest::WriteBytes(damaged, c.content);
    const FileState before = StateOf(damaged);
    const std::string saved = m_dir.sub("saved-" + std::to_string(++n) + ".xkvlprj");

    auto program = Start({damaged});
    const auto box = WaitForDialog(*program, kBox, kHungWait);
    ASSERT_TRUE(box) << "no message box about the damaged file";
    // The box comes before the window, which shows nothing of the file yet.
    const auto early = MainWindow(*program);
    EXPECT_FALSE(early && early->viewable);
    Screenshot(std::string("damaged-box-") + std::to_string(n));
    PressKeys(box->id, "Return");
    const auto main = WaitForShownMainWindow(*program);
    ASSERT_TRUE(main) << "the program did not go on after the box";
    EXPECT_TRUE(WaitUntil([&] { return ShownDialogs(*program).empty(); }, kHungWait));
    SettledHeader(main->id);
    EXPECT_EQ(TitleOf(main->id).find(c.name), std::string::npos) << "the window names the damaged file";

    // The project left is a new one without a path: saving asks for a name.
    PressKeys(main->id, "ctrl+s");
    const auto dialog = WaitForDialog(*program, kSaveDialog);
    ASSERT_TRUE(dialog) << "Ctrl+S did not ask for a name";
    EXPECT_EQ(StateOf(damaged), before);
    SaveAs(*dialog, saved);
    EXPECT_TRUE(WaitUntil([&] { return kvtest::Exists(saved) && ShownDialogs(*program).empty(); }, kHungWait));

    program->Signal(SIGTERM);
    ExpectExit(*program, 0, kQuitBound);
    EXPECT_EQ(StateOf(damaged), before) << "the damaged file was written";

    const SavedProject project = ReadProject(saved);
    ASSERT_TRUE(project.loaded);
    EXPECT_EQ(project.pageKinds, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(project.entries, 0u);
    EXPECT_EQ(project.backups, 0u);
    EXPECT_NE(project.name, CString(L"Backupprogramm"));

    // Only what loaded or was saved is listed as recent.
    const auto recent = RecentFiles();
    ASSERT_FALSE(recent.empty());
    EXPECT_EQ(recent.front(), kv::os::BytesToWide(saved));
    for (const auto& f : recent) EXPECT_NE(f, kv::os::BytesToWide(damaged));
  }
}

TEST_F(ProjectFileTest, SaveAsFromTheHeaderWritesAProjectThatLoadsBackEqual) {
  const std::string original = CopySampleProject("original.xkvlprj");
  const FileState before = StateOf(original);
  std::string expected;
  {
    CProjektDokument doc;
    ASSERT_TRUE(doc.OnOpenDocument(CString(kv::os::BytesToWide(original).c_str())));
    expected = doc.StoreXmlProjectText();
  }
  ASSERT_FALSE(expected.empty());
  const struct {
    const char* name;
    const char* start;  // how the file begins
  } cases[] = {
      {"copy.xkvlprj", "<?xml"},
      {"copy.kvlprj", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string copy = m_dir.sub(c.name);
    auto program = Start({original});
    const auto main = WaitForShownMainWindow(*program);
    ASSERT_TRUE(main);
    // The save button is the header's one blue glyph; its menu holds
    // "Projekt speichern" and then "Projekt speichern unter...".
    const auto header = SettledHeader(main->id);
    int left = main->width, right = -1, top = 48, bottom = -1;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < main->width; ++x) {
        const uint32_t p = header[static_cast<size_t>(y) * static_cast<size_t>(main->width) + static_cast<size_t>(x)];
        const int r = static_cast<int>(p >> 16), g = static_cast<int>((p >> 8) & 0xFF), b = static_cast<int>(p & 0xFF);
        if (b > 160 && b - r > 80 && b - g > 40) {
          left = std::min(left, x);
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
      }
    ASSERT_GE(right, left) << "no save glyph in the header";
    ClickAt(main->x + (left + right) / 2, main->y + (top + bottom) / 2);
    ASSERT_TRUE(WaitForMenu(*program, main->id)) << "the save menu did not open";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(RunTool({"xdotool", "key", "Down", "Down", "Return"}), 0);
    const auto dialog = WaitForDialog(*program, kSaveDialog);
    ASSERT_TRUE(dialog) << "no save dialog";
    SaveAs(*dialog, copy);
    EXPECT_TRUE(WaitUntil([&] { return kvtest::Exists(copy) && ShownDialogs(*program).empty(); }, kHungWait));
    program->Signal(SIGTERM);
    ExpectExit(*program, 0, kQuitBound);

    const std::string bytes = kvtest::ReadBytes(copy);
    if (c.start)
      EXPECT_EQ(bytes.rfind(c.start, 0), 0u) << "not the XML form";
    else
      EXPECT_NE(bytes.rfind("<?xml", 0), 0u) << "the binary name got the XML form";
    CProjektDokument doc;
    ASSERT_TRUE(doc.OnOpenDocument(CString(kv::os::BytesToWide(copy).c_str())));
    EXPECT_EQ(WithoutEntryIds(doc.StoreXmlProjectText()), WithoutEntryIds(expected));
    EXPECT_EQ(StateOf(original), before) << "save as wrote the original";
    const auto recent = RecentFiles();
    ASSERT_FALSE(recent.empty());
    EXPECT_EQ(recent.front(), kv::os::BytesToWide(copy));
  }
}

TEST_F(ProjectFileTest, ANewProjectAsksBeforeDroppingChangesMadeOnTheStartPage) {
  // The sample's one backup copies the home's documents folder; it is off
  // until its card's start button turns it on, which changes the project.
  const std::string home = std::getenv("HOME");
  kvtest::MakeDirs(home + "/Documents");
  kvtest::WriteBytes(home + "/Documents/brief.txt", "Hallo");
  // A target root that is missing reads as a drive not plugged in.
  kvtest::MakeDirs(home + "/Kelvaro-Sicherung/Documents");
  const std::string copied = home + "/Kelvaro-Sicherung/Documents/brief.txt";
  const std::string path = CopySampleProject("changed.xkvlprj");
  ASSERT_EQ(RunTool({"touch", "-d", "2020-01-01 12:00:00", path}), 0);
  const FileState before = StateOf(path);
  // The window marks the unsaved changes; the project keeps its file's name.
  const std::string title = "changed.xkvlprj* - Kelvaro";

  auto program = Start({path});
  const auto main = WaitForShownMainWindow(*program);
  ASSERT_TRUE(main);
  // The card's "Sicherung starten" is the page's one button filled #005A9E.
  constexpr uint32_t kStartButtonFill = 0x005A9E;
  constexpr int kNavigationWidth = 230;
  int left = main->width, right = -1, top = main->height, bottom = -1;
  WaitUntil(
      [&] {
        const auto pixels = m_x.Capture(main->id, 0, 0, main->width, main->height);
        if (pixels.empty()) return false;
        for (int y = 48; y < main->height; ++y)
          for (int x = kNavigationWidth; x < main->width; ++x)
            if (pixels[static_cast<size_t>(y) * static_cast<size_t>(main->width) + static_cast<size_t>(x)] ==
                kStartButtonFill) {
              left = std::min(left, x);
              right = std::max(right, x);
              top = std::min(top, y);
              bottom = std::max(bottom, y);
            }
        return right > left + 20 && bottom > top + 10;
      },
      kHungWait);
  ASSERT_GT(right, left + 20) << "no start button on the start page";
  ClickAt(main->x + (left + right) / 2, main->y + (top + bottom) / 2);
  EXPECT_TRUE(WaitUntil([&] { return kvtest::Exists(copied); }, kHungWait)) << "the backup did not run";

  // Cancel at the question keeps the changed project, and its file as it was.
  PressKeys(main->id, "ctrl+n");
  const auto question = WaitForDialog(*program, kBox);
  ASSERT_TRUE(question) << "Ctrl+N dropped the changes without asking";
  Screenshot("new-project-question");
  EXPECT_TRUE(DismissWithEscape(*program, question->id));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(TitleOf(main->id), title);
  EXPECT_EQ(StateOf(path), before);

  // Ctrl+S saves the change; then a new project needs no question.
  PressKeys(main->id, "ctrl+s");
  EXPECT_TRUE(WaitUntil([&] { return !(StateOf(path) == before); }, kHungWait)) << "Ctrl+S did not save";
  EXPECT_TRUE(ShownDialogs(*program).empty());
  PressKeys(main->id, "ctrl+n");
  EXPECT_TRUE(WaitUntil([&] { return TitleOf(main->id) == "Kelvaro"; }, kHungWait))
      << "the window of a new project is titled " << TitleOf(main->id);
  EXPECT_TRUE(ShownDialogs(*program).empty()) << "a question for a saved project";
  program->Signal(SIGTERM);
  ExpectExit(*program, 0, kHungWait);

  CProjektDokument doc;
  ASSERT_TRUE(doc.OnOpenDocument(CString(kv::os::BytesToWide(path).c_str())));
  ASSERT_EQ(doc.GetProjektRoot()->m_Backups.size(), 1u);
  EXPECT_TRUE(doc.GetProjektRoot()->m_Backups[0].pair.enabled);
}

TEST_F(ProjectFileTest, SavingAnUnchangedProjectWithAFileWritesNothing) {
  const std::string path = CopySampleProject("unchanged.xkvlprj");
  // A time in the past, so that a rewrite within the same second shows.
  ASSERT_EQ(RunTool({"touch", "-d", "2020-01-01 12:00:00", path}), 0);
  const FileState before = StateOf(path);

  auto program = Start({path});
  const auto main = WaitForShownMainWindow(*program);
  ASSERT_TRUE(main);
  const auto loadedHeader = SettledHeader(main->id);
  const std::string loadedTitle = HeaderTitle();
  PressKeys(main->id, "ctrl+s");
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(ShownDialogs(*program).empty()) << "Ctrl+S asked something for an unchanged project";
  EXPECT_EQ(StateOf(path), before);

  // An unchanged project is given up without a question; the new one has
  // no file, so Ctrl+S asks for a name.
  PressKeys(main->id, "ctrl+n");
  std::this_thread::sleep_for(1000ms);
  EXPECT_TRUE(ShownDialogs(*program).empty()) << "Ctrl+N asked about an unchanged project";
  EXPECT_TRUE(WaitUntil([&] { return HeaderTitle() != loadedTitle; }, kHungWait, 100ms))
      << "the header's title stays \"" << loadedTitle << "\"";
  // Both keys are handled by now, in order: nothing either asked is left open.
  EXPECT_TRUE(ShownDialogs(*program).empty()) << "Ctrl+S or Ctrl+N asked something";
  EXPECT_NE(SettledHeader(main->id), loadedHeader) << "the header still shows the loaded project";
  PressKeys(main->id, "ctrl+s");
  const auto dialog = WaitForDialog(*program, kSaveDialog);
  ASSERT_TRUE(dialog) << "Ctrl+S on a new project did not ask for a name";
  EXPECT_TRUE(DismissWithEscape(*program, dialog->id));

  program->Signal(SIGTERM);
  ExpectExit(*program, 0, kQuitBound);
  EXPECT_EQ(StateOf(path), before);
}

TEST_F(ProjectFileTest, TheLastProjectIsReopenedAndAMissingOneStartsANewProject) {
  const std::string path = CopySampleProject("recent.xkvlprj");
  const std::wstring wpath = kv::os::BytesToWide(path);

  std::vector<uint32_t> newProjectHeader, loadedHeader;
  std::string newProjectTitle, newProjectHeaderTitle, loadedHeaderTitle;
  const std::string loadedTitle = "recent.xkvlprj - Kelvaro";
  {
    auto program = Start();
    const auto main = WaitForShownMainWindow(*program);
    ASSERT_TRUE(main);
    newProjectHeader = SettledHeader(main->id);
    newProjectHeaderTitle = HeaderTitle();
    newProjectTitle = TitleOf(main->id);
    EXPECT_NE(newProjectTitle, loadedTitle);
    program->Signal(SIGTERM);
    ExpectExit(*program, 0, kQuitBound);
  }
  {
    auto program = Start({path});
    const auto main = WaitForShownMainWindow(*program);
    ASSERT_TRUE(main);
    loadedHeader = SettledHeader(main->id);
    loadedHeaderTitle = HeaderTitle();
    EXPECT_NE(loadedHeaderTitle, newProjectHeaderTitle);
    EXPECT_NE(loadedHeader, newProjectHeader) << "the header does not show the project's name";
    EXPECT_EQ(TitleOf(main->id), loadedTitle);
    program->Signal(SIGTERM);
    ExpectExit(*program, 0, kQuitBound);
  }
  ASSERT_EQ(RecentFiles(), std::vector<std::wstring>{wpath});
  {
    // Without an argument the program opens the project of the last run:
    // the same header, and a file to save to, so Ctrl+S asks nothing.
    auto program = Start();
    const auto main = WaitForShownMainWindow(*program);
    ASSERT_TRUE(main);
    EXPECT_TRUE(HeaderSettlesOn(main->id, loadedHeader)) << "the header is not the loaded project's; its title is \""
                                                         << HeaderTitle() << "\", was \"" << loadedHeaderTitle << "\"";
    EXPECT_EQ(TitleOf(main->id), loadedTitle);
    PressKeys(main->id, "ctrl+s");
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(ShownDialogs(*program).empty());
    Screenshot("recent-reopened");
    program->Signal(SIGTERM);
    ExpectExit(*program, 0, kQuitBound);
  }
  std::filesystem::remove(path);
  {
    // A file deleted meanwhile: a new project, without any message, and
    // the entry stays in the list.
    auto program = Start();
    const auto main = WaitForShownMainWindow(*program);
    ASSERT_TRUE(main);
    EXPECT_TRUE(ShownDialogs(*program).empty());
    EXPECT_TRUE(HeaderSettlesOn(main->id, newProjectHeader))
        << "the header is not a new project's; its title is \"" << HeaderTitle() << "\", was \""
        << newProjectHeaderTitle << "\"";
    EXPECT_EQ(TitleOf(main->id), newProjectTitle);
    EXPECT_TRUE(ShownDialogs(*program).empty());
    program->Signal(SIGTERM);
    ExpectExit(*program, 0, kQuitBound);
  }
  EXPECT_EQ(RecentFiles(), std::vector<std::wstring>{wpath});
  EXPECT_FALSE(kvtest::Exists(path)) << "a file was created at the missing project's name";
}

}  // namespace kve2e

namespace kve2e {

// A start never reopens by itself what it cannot open: a project whose
// open did not end last time (its mark still in the settings, as a load
// killed half-way leaves it), or one that fails to load. It says so, starts
// a new project, and takes the file off the recent list; the file stays.
TEST_F(ProjectFileTest, AProjectThatDidNotOpenIsNotReopenedByItself) {
  const std::string path = CopySampleProject("haengt.xkvlprj");
  const std::wstring wpath = kv::os::BytesToWide(path);
  {
    auto program = Start({path});
    ASSERT_TRUE(WaitForShownMainWindow(*program));
    program->Signal(SIGTERM);
    ExpectExit(*program, 0, kQuitBound);
  }
  ASSERT_EQ(RecentFiles(), std::vector<std::wstring>{wpath});
  EXPECT_FALSE(GetTextSetting(L"Start", L"OpeningProject")) << "the mark outlived an open that ended";
  const std::string content = kvtest::ReadBytes(path);

  const std::string notReopened =
      "\xE2\x80\x9C wurde beim letzten Mal nicht fertig ge\xC3\xB6"
      "ffnet und wird deshalb nicht von selbst wieder ge\xC3\xB6"
      "ffnet. Ein neues Projekt ist angelegt.";
  const std::string notLoaded =
      "\xE2\x80\x9C konnte nicht ge\xC3\xB6"
      "ffnet werden und wird nicht von selbst wieder ge\xC3\xB6"
      "ffnet. Ein neues Projekt ist angelegt.";
  const struct {
    const char* what;
    bool damaged;
    std::vector<std::string> messages;  // the boxes in the order they come
  } cases[] = {
      {"an open that did not end", false, {"Das Projekt \xE2\x80\x9E" + path + notReopened}},
      {"a file that fails to load",
       true,
       {"Fehler beim Laden der XML-Datei: " + path,
        "Das zuletzt ge\xC3\xB6"
        "ffnete Projekt \xE2\x80\x9E" +
            path + notLoaded}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      kv::os::SettingsStore store(kv::os::SettingsStore::DefaultPath());
      ASSERT_TRUE(store.SetValue(kAppKey + L"\\Recent File List", L"File1", kv::os::SettingValue::String(wpath)));
      if (!c.damaged) {
        ASSERT_TRUE(store.SetValue(kAppKey + L"\\Start", L"OpeningProject", kv::os::SettingValue::String(wpath)));
      }
    }
    kvtest::WriteBytes(path, c.damaged ? content.substr(0, content.size() / 2) : content);
    auto program = Start();
    for (const std::string& message : c.messages) {
      const ProbeDump dump = WaitForProbe([&](const ProbeDump& d) { return d.ShowedMessage(message); }, kHungWait,
                                          "the message: " + message);
      ASSERT_TRUE(dump.ShowedMessage(message)) << dump.Texts();
      const auto box = WaitForDialog(*program, kBox, kHungWait);
      ASSERT_TRUE(box);
      Screenshot(std::string("not-reopened-") + (c.damaged ? "damaged-" : "unfinished-") +
                 std::to_string(&message - c.messages.data()));
      PressKeys(box->id, "Return");
      EXPECT_TRUE(WaitUntil([&] { return !IsShown(box->id); }, kHungWait));
    }
    const auto main = WaitForShownMainWindow(*program);
    ASSERT_TRUE(main);
    EXPECT_EQ(TitleOf(main->id).find("haengt"), std::string::npos) << "the window names the project";
    program->Signal(SIGTERM);
    ExpectExit(*program, 0, kQuitBound);
    EXPECT_TRUE(RecentFiles().empty());
    EXPECT_FALSE(GetTextSetting(L"Start", L"OpeningProject"));
    EXPECT_TRUE(kvtest::Exists(path));
  }
}

}  // namespace kve2e
