#pragma once
// The main frame with a real project document and the real engine on
// temporary folders, its start page shown: the fixture of the start page's
// and the preview's window tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <wx/button.h>
#include <wx/image.h>
#include <wx/stattext.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "GuiTestSupport.h"
#include "app/MainFrame.h"
#include "app/Options.h"
#include "app/ShellGlobals.h"
#include "app/Themes.h"
#include "engine/BackupService.h"
#include "framework/model/Ordner.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/ProjektRoot.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/HeaderLayout.h"
#include "framework/ui/ProjectTree.h"
#include "framework/ui/TreeFormView.h"
#include "framework/ui/WinApp.h"
#include "framework/ui/WxServices.h"
#include "framework/ui/WxText.h"
#include "framework/util/JobList.h"
#include "framework/util/LangText.h"
#include "framework/util/UiThread.h"
#include "pages/StartView.h"
#include "platform/os/Encoding.h"
#include "resources/ActiveResourceModule.h"

namespace kvstartpage {

namespace fs = std::filesystem;

inline void WriteFile(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// Every regular file below the folder with its content, by relative path.
inline std::map<std::string, std::string> ReadTree(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    files[fs::relative(e.path(), root).string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

// The tree without the versions folder; what it holds is counted in kept.
inline std::map<std::string, std::string> WithoutVersions(std::map<std::string, std::string> tree, int* kept) {
  int n = 0;
  for (auto it = tree.begin(); it != tree.end();) {
    if (it->first.rfind("_Versionen/", 0) == 0) {
      ++n;
      it = tree.erase(it);
    } else {
      ++it;
    }
  }
  if (kept) *kept = n;
  return tree;
}

inline bool HasColour(const wxImage& image, const wxRect& area, COLORREF clr) {
  for (int y = std::max(0, area.y); y < std::min(image.GetHeight(), area.GetBottom() + 1); ++y)
    for (int x = std::max(0, area.x); x < std::min(image.GetWidth(), area.GetRight() + 1); ++x)
      if (image.GetRed(x, y) == GetRValue(clr) && image.GetGreen(x, y) == GetGValue(clr) &&
          image.GetBlue(x, y) == GetBValue(clr))
        return true;
  return false;
}

class StartPageWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    SetActiveResourceModule(nullptr);
    g_Options = COptions();
    app = std::make_unique<CWinApp>(L"Kelvaro");
    app->SetRegistryKey(L"Kelvaro");
    dir = fs::temp_directory_path() / ("kv-startpage-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    InitImageListAndMenus();
    service = &InstallUiServices();
    service->SetDocumentGetter([this]() -> CTreeDocument* { return doc.get(); });
    doc = std::make_unique<CProjektDokument>();
    ASSERT_TRUE(doc->OnNewDocument());
    doc->GetProjektRoot()->m_strBezeichnung = L"Familienfotos";
    // The state files of the runs go below the test's folder.
    doc->GetProjektRoot()->m_DefaultOptions.stateFolder = kv::os::BytesToWide((dir / "state").string());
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
    app.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // A mirror backup of a source with these files into a new target.
  void AddBackup(const std::string& name, const std::map<std::string, std::string>& files) {
    velm::BackupJob job;
    job.name = kv::os::BytesToWide(name);
    const fs::path src = dir / ("src-" + name), dst = dir / ("dst-" + name);
    fs::create_directories(src);
    for (const auto& [rel, content] : files) WriteFile(src / rel, content);
    job.pair.src = kv::os::BytesToWide(src.string());
    job.pair.dst = kv::os::BytesToWide(dst.string());
    doc->GetProjektRoot()->m_Backups.push_back(job);
  }

  void Open() {
    frame = new CMainFrame(doc.get());
    AfxSetMainWnd(frame);
    service->SetFrame(frame);
    ASSERT_TRUE(frame->CreateFrame());
    frame->SetPosition(wxPoint(0, 0));
    frame->OnDocumentReloaded();
    frame->Show(true);
    ASSERT_TRUE(kvgui::PumpUntil([&] { return Page() != nullptr; }));
    kvgui::Pump(std::chrono::milliseconds(200));
  }

  CTreeFormView* Form() const {
    return frame && frame->GetTreeView() ? frame->GetTreeView()->GetFormView() : nullptr;
  }
  CKvStartView* Page() const { return dynamic_cast<CKvStartView*>(Form()); }

  void Press(UINT nID) {
    wxButton* b = Page()->GetButton(nID);
    ASSERT_NE(b, nullptr) << nID;
    ASSERT_TRUE(b->IsEnabled()) << nID;
    wxCommandEvent e(wxEVT_BUTTON, b->GetId());
    e.SetEventObject(b);
    b->GetEventHandler()->ProcessEvent(e);
  }
  CString Label(UINT nID) { return FromWx(Page()->GetButton(nID)->GetLabel()); }
  CString Summary() { return Page()->GetSummaryText(); }
  CString Hint() { return Page()->GetHintText(); }
  std::vector<CString> Badges() {
    std::vector<CString> out;
    for (const JobCardModel& c : Page()->GetCards().ComputeCards()) out.push_back(c.statusText);
    return out;
  }
  wxImage CardsImage() { return Page()->GetCards().RenderToBitmap().ConvertToImage(); }
  int S(int n) const { return ScaleForDpi(n, GetWindowDpi(&Page()->GetCards())); }

  void SwitchLanguage(bool english) {
    ASSERT_TRUE(frame->OnDesignCommand(english ? ID_KV_LANGUAGE_ENGLISH : ID_KV_LANGUAGE_GERMAN));
    ASSERT_EQ(IsGermanUI() == FALSE, english);
    kvgui::Pump(std::chrono::milliseconds(300));
  }

  std::string Shot(const std::string& name) {
    kvgui::Pump(std::chrono::milliseconds(600));
    const std::string path = kvgui::TakeScreenshot(name);
    EXPECT_FALSE(path.empty()) << name;
    return path;
  }

  std::unique_ptr<CWinApp> app;
  fs::path dir;
  CWxMainWindowService* service = nullptr;
  std::unique_ptr<CProjektDokument> doc;
  CMainFrame* frame = nullptr;
};

}  // namespace kvstartpage
