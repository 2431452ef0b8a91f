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
#include <vector>

#include "GuiTestSupport.h"
#include "ProjectWindowFixture.h"
#include "app/MainFrame.h"
#include "app/Options.h"
#include "app/ShellGlobals.h"
#include "app/Themes.h"
#include "engine/BackupService.h"
#include "framework/model/Ordner.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/ProjektRoot.h"
#include "framework/model/UiInterfaces.h"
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

using kvwindow::WriteFile;

// Questions and message boxes answered by the test, their texts and types kept.
class ScriptedBoxes : public IMessageBoxService {
 public:
  int MessageBox(const CString& strText, const CString&, UINT nType, UINT) override {
    texts.push_back(strText);
    types.push_back(nType);
    return answer;
  }
  std::vector<CString> texts;
  std::vector<UINT> types;
  int answer = IDYES;
};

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

class StartPageWindow : public kvwindow::ProjectWindow {
 protected:
  StartPageWindow() : ProjectWindow("kv-startpage-") {}

  void Open() {
    ASSERT_NO_FATAL_FAILURE(CreateMainFrame());
    ShowMainFrame();
    ASSERT_TRUE(kvgui::PumpUntil([&] { return Page() != nullptr; }));
    kvgui::Pump(std::chrono::milliseconds(200));
  }

  CKvStartView* Page() const { return dynamic_cast<CKvStartView*>(Form()); }

  // The page open with the engine turned on and paused through its buttons.
  void OpenWithEnginePaused() {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(Press(IDC_KV_AUTO_BACKUP));
    ASSERT_NO_FATAL_FAILURE(Press(IDC_KV_PAUSE));
    ASSERT_EQ(velm::GetBackupService().GetState(), velm::EngineState::Paused);
  }

  void Press(UINT nID) {
    wxButton* b = Page()->GetButton(nID);
    ASSERT_NE(b, nullptr) << nID;
    ASSERT_TRUE(b->IsEnabled()) << nID;
    wxCommandEvent e(wxEVT_BUTTON, b->GetId());
    e.SetEventObject(b);
    b->GetEventHandler()->ProcessEvent(e);
  }
  // The engine turned on and every backup started through the page's
  // buttons; then up to 10 s for the cards to meet the condition.
  void RunAllUntil(const std::function<bool(const std::vector<JobCardModel>&)>& until) {
    ASSERT_NO_FATAL_FAILURE(Press(IDC_KV_AUTO_BACKUP));
    ASSERT_NO_FATAL_FAILURE(Press(IDC_KV_RUN_ALL));
    ASSERT_TRUE(kvgui::PumpUntil([&] { return until(Page()->GetCards().ComputeCards()); }));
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

  // The page in the light look and in the dark one, each shot as name-light
  // and name-dark; the light look is on again afterwards.
  void ShotLightAndDark(const std::string& name) {
    Shot(name + "-light");
    ASSERT_TRUE(frame->OnDesignCommand(ID_KV_LOOK_CARBON));
    Shot(name + "-dark");
    ASSERT_TRUE(frame->OnDesignCommand(ID_KV_LOOK_LIGHT));
  }

  // A mirror that removes extra target files, whose target holds 20 files
  // (weg0.txt to weg19.txt) its source lacks: its first run trips the
  // deletion guard.
  velm::BackupJob& AddGuardedBackup(const std::string& name) {
    velm::BackupJob& job = AddBackup(name, {{"bleibt.txt", "x"}});
    for (int i = 0; i < 20; ++i) WriteFile(dir / ("dst-" + name) / ("weg" + std::to_string(i) + ".txt"), "old");
    job.pair.deleteExtra = true;
    return job;
  }
};

}  // namespace kvstartpage
