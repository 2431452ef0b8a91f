// Two projects, each with its own automatic backup: switching between them
// through "Open project", the command line and the most recent project
// brings each back with the state it was left in, from the first look at
// its start page.
#include <thread>

#include "WorkflowFixture.h"
#include "engine/BackupJob.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/ProjektRoot.h"
#include "pages/StartView.h"
#include "platform/os/Encoding.h"

namespace kve2e {

class ProjectStateWorkflow : public WorkflowTest {
 protected:
  // A project file with one backup that runs only when started.
  std::string WriteProject(const std::string& file, const std::string& name) {
    const std::string path = m_dir.sub(file);
    kvtest::MakeDirs(m_dir.sub(name + "-src"));
    CProjektDokument doc;
    EXPECT_TRUE(doc.OnNewDocument());
    doc.GetProjektRoot()->m_strBezeichnung = CString(kv::os::BytesToWide(name));
    velm::BackupJob job;
    job.name = CString(kv::os::BytesToWide(name));
    job.pair.src = kv::os::BytesToWide(m_dir.sub(name + "-src"));
    job.pair.dst = kv::os::BytesToWide(m_dir.sub(name + "-dst"));
    job.pair.run = velm::Schedule::Manual;
    doc.GetProjektRoot()->m_Backups.push_back(job);
    EXPECT_TRUE(doc.OnSaveDocument(CString(kv::os::BytesToWide(path))));
    return path;
  }
  std::string On() const { return T("Die automatische Sicherung ist an", "Automatic backup is on"); }
  std::string Off() const { return T("Die automatische Sicherung ist aus", "Automatic backup is off"); }
  // The start page of the project in the file (empty: a new one) once the
  // window names it; its hint line as first shown must read so.
  void ExpectHint(const std::string& file, const std::string& wanted) {
    const std::string title = (file.empty() ? std::string() : file.substr(file.rfind('/') + 1)) + " - Kelvaro";
    if (!file.empty()) {
      ASSERT_TRUE(WaitUntil([&] { return TitleOf(m_main->id) == title; }, kHungWait)) << TitleOf(m_main->id);
    }
    const ProbeDump dump = WaitForProbe(
        [](const ProbeDump& d) {
          const ProbeWindow* hint = d.Control(IDC_KV_HINT);
          return hint && hint->shown && !hint->label.empty();
        },
        kHungWait, "the start page's hint line");
    const ProbeWindow* hint = dump.Control(IDC_KV_HINT);
    ASSERT_TRUE(hint);
    EXPECT_NE(OneLine(hint->label).find(wanted), std::string::npos) << file << ": " << OneLine(hint->label);
  }
  // "Open project" in the header, and the file typed into the chooser.
  void OpenFromTheHeader(const ChildProcess& program, const std::string& path) {
    const ProbeDump dump = Probe();
    const auto items = dump.Items("header");
    ASSERT_GE(items.size(), 2u);
    Click(*items[1]);
    const auto dialog = WaitForDialog(program, T("Öffnen", "Open"));
    ASSERT_TRUE(dialog) << "no open dialog";
    // The chooser takes keys only once it has the focus: typed again while
    // it is still there.
    for (int attempt = 0; attempt < 5 && IsShown(dialog->id); ++attempt) {
      std::this_thread::sleep_for(500ms);
      PressKeys(dialog->id, "ctrl+l");
      PressKeys(dialog->id, "ctrl+a");
      TypeText(dialog->id, path);
      PressKeys(dialog->id, "Return");
      if (WaitUntil([&] { return !IsShown(dialog->id); }, attempt < 4 ? 3s : kHungWait)) return;
    }
    ADD_FAILURE() << "the open dialog did not take " << path;
  }
  std::optional<uint32_t> StoredState(const std::string& path) {
    return GetDwordSetting(L"ProjectEngineStates", kv::os::BytesToWide(path));
  }
};

TEST_P(ProjectStateWorkflow, EachProjectComesBackWithItsOwnAutomaticBackup) {
  const std::string work = WriteProject("arbeit.xkvlprj", "Arbeit");
  const std::string photos = WriteProject("fotos.xkvlprj", "Fotos");
  {
    auto program = StartShown({work});
    GoToPage(0);
    ExpectHint(work, Off());
    ClickControl(IDC_KV_AUTO_BACKUP);
    ExpectHint(work, On());

    OpenFromTheHeader(*program, photos);
    GoToPage(0);
    ExpectHint(photos, Off());
    WorkflowScreenshot("project-state-other-off");

    OpenFromTheHeader(*program, work);
    GoToPage(0);
    ExpectHint(work, On());
    WorkflowScreenshot("project-state-back-on");

    Quit(*program);
  }
  EXPECT_EQ(StoredState(work), std::optional<uint32_t>(1u));
  EXPECT_EQ(StoredState(photos), std::optional<uint32_t>(0u));

  // The command line and the most recent project at a plain start.
  {
    auto program = StartShown({photos});
    GoToPage(0);
    ExpectHint(photos, Off());
    Quit(*program);
  }
  {
    auto program = StartShown({work});
    GoToPage(0);
    ExpectHint(work, On());
    Quit(*program);
  }
  {
    auto program = StartShown();
    GoToPage(0);
    ExpectHint(work, On());
    Quit(*program);
  }
}

KV_WORKFLOW_IN_BOTH_LANGUAGES(ProjectStateWorkflow);

}  // namespace kve2e
