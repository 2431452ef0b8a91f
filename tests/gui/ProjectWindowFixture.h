#pragma once
// The main frame with a real project document and the real engine: the
// set-up and clean-up the tests of the main window and its pages share.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "GuiTestSupport.h"
#include "app/MainFrame.h"
#include "app/Options.h"
#include "app/ShellGlobals.h"
#include "engine/BackupService.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/ProjektRoot.h"
#include "framework/ui/ProjectTree.h"
#include "framework/ui/TreeFormView.h"
#include "framework/ui/WinApp.h"
#include "framework/ui/WxServices.h"
#include "framework/util/JobList.h"
#include "framework/util/UiThread.h"
#include "platform/os/Encoding.h"
#include "resources/ActiveResourceModule.h"

namespace kvwindow {

namespace fs = std::filesystem;

inline void WriteFile(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// The program's globals, its UI services and a new project document, and
// the main frame on that document once a test makes one. Every global a
// test may have changed is put back in TearDown, so that one test's
// settings, services or engine jobs never reach the next.
class MainWindowHost : public ::testing::Test {
 protected:
  void SetUp() override {
    SetActiveResourceModule(nullptr);
    g_Options = COptions();
    app = std::make_unique<CWinApp>(L"Kelvaro");
    app->SetRegistryKey(L"Kelvaro");
    InitImageListAndMenus();
    service = &InstallUiServices();
    service->SetDocumentGetter([this]() -> CTreeDocument* { return doc.get(); });
    doc = std::make_unique<CProjektDokument>();
    ASSERT_TRUE(doc->OnNewDocument());
  }
  void TearDown() override {
    velm::GetBackupService().Engine().Stop();
    if (frame) {
      frame->Close(true);
      kvgui::Pump();
    }
    velm::GetBackupService().SetJobs({}, velm::MirrorOptions());
    doc.reset();
    UninstallUiServices();
    GetJobList().RunAllJobs();
    SetUiThreadId(std::thread::id());
    SetActiveResourceModule(nullptr);
    g_Options = COptions();
    ResetGlobals();
    app.reset();
  }
  // The fixture's own globals, put back once the options are.
  virtual void ResetGlobals() {}

  // The main frame on the document at the screen's corner, not shown yet.
  void CreateMainFrame() {
    frame = new CMainFrame(doc.get());
    AfxSetMainWnd(frame);
    service->SetFrame(frame);
    ASSERT_TRUE(frame->CreateFrame());
    frame->SetPosition(wxPoint(0, 0));
  }
  void ShowMainFrame() {
    frame->OnDocumentReloaded();
    frame->Show(true);
  }
  // Made, shown and on its first page, which it chooses by itself a few ticks later.
  void OpenAtFirstPage() {
    ASSERT_NO_FATAL_FAILURE(CreateMainFrame());
    ShowMainFrame();
    ASSERT_TRUE(kvgui::PumpUntil([&] { return frame->GetNavigation().m_nSelected == 0; }));
  }

  CTreeFormView* Form() const { return frame && frame->GetTreeView() ? frame->GetTreeView()->GetFormView() : nullptr; }

  std::unique_ptr<CWinApp> app;
  CWxMainWindowService* service = nullptr;
  std::unique_ptr<CProjektDokument> doc;
  CMainFrame* frame = nullptr;
};

// The main window on a project named "Familienfotos" whose runs keep their
// state below a temporary folder of the test, removed again in TearDown.
class ProjectWindow : public MainWindowHost {
 protected:
  // The temporary folder is named after the prefix and the process.
  explicit ProjectWindow(std::string dirPrefix) : m_dirPrefix(std::move(dirPrefix)) {}

  void SetUp() override {
    dir = fs::temp_directory_path() / (m_dirPrefix + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_NO_FATAL_FAILURE(MainWindowHost::SetUp());
    doc->GetProjektRoot()->m_strBezeichnung = L"Familienfotos";
    // The state files of the runs go below the test's folder.
    doc->GetProjektRoot()->m_DefaultOptions.stateFolder = kv::os::BytesToWide((dir / "state").string());
  }
  void TearDown() override {
    MainWindowHost::TearDown();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // A mirror backup of a source with these files into a new target.
  velm::BackupJob& AddBackup(const std::string& name, const std::map<std::string, std::string>& files) {
    velm::BackupJob job;
    job.name = kv::os::BytesToWide(name);
    const fs::path src = dir / ("src-" + name), dst = dir / ("dst-" + name);
    fs::create_directories(src);
    for (const auto& [rel, content] : files) WriteFile(src / rel, content);
    job.pair.src = kv::os::BytesToWide(src.string());
    job.pair.dst = kv::os::BytesToWide(dst.string());
    doc->GetProjektRoot()->m_Backups.push_back(job);
    return doc->GetProjektRoot()->m_Backups.back();
  }

  fs::path dir;

 private:
  std::string m_dirPrefix;
};

}  // namespace kvwindow
